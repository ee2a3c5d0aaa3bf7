// Valid payloads: which members fill which fields, null, type mismatches
// reported after assignment, whole payloads that are not objects, and bytes
// after the first value that are never read.
#include <gtest/gtest.h>

#include <string>

#include "json/message_record.hpp"

namespace json_test {
namespace {

// Decodes payloads whose first value is valid JSON and checks the resulting fields together with
// the failure text. Rows of the first kind start from an empty record and expect exact fields and
// text, with an empty text standing for success. Rows of the second kind start from a filled
// record, which shows whether a field was left alone or overwritten with an empty string. The last
// tests call json::decode directly with their own field tables, to tell apart names that the
// Message record spells the same.
struct AssignRow {
    std::string name;
    std::string payload;
    std::string text;
    std::string clientID;
    std::string failure;  // empty: no failure
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AssignRow. Failed rows are then shown by name instead of as raw bytes.
void PrintTo(const AssignRow& row, std::ostream* os) { *os << row.name; }

class Assignment : public testing::TestWithParam<AssignRow> {};

// Both fields are compared even when a failure is expected, because a type mismatch does not stop
// the decoding: {"clientID":5,"text":"hi"} reports the number and still sets Text to "hi".
TEST_P(Assignment, FillsFieldsAndReportsFirstMismatch) {
    const AssignRow& row = GetParam();
    const Decoded d = decodeMessage(row.payload);
    EXPECT_EQ(d.record.Text, row.text);
    EXPECT_EQ(d.record.ClientID, row.clientID);
    EXPECT_EQ(d.failure.value_or(""), row.failure);
}

INSTANTIATE_TEST_SUITE_P(Members, Assignment, testing::Values(
    AssignRow{"Text", R"({"text":"hi"})", "hi", "", ""},
    AssignRow{"WhiteSpaceEverywhere", " \t\r\n{ \"text\" :\n\"hi\" , \"x\" : [ 1 , 2 ] }\t", "hi", "", ""},
    AssignRow{"BothFields", R"({"clientID":"c1","text":"hi"})", "hi", "c1", ""},
    AssignRow{"UpperCase", R"({"TEXT":"a"})", "a", "", ""},
    AssignRow{"TitleCase", R"({"Text":"a"})", "a", "", ""},
    AssignRow{"MixedCase", R"({"tExT":"a"})", "a", "", ""},
    AssignRow{"ClientIdAnyCase", R"({"CLIENTid":"c"})", "", "c", ""},
    AssignRow{"LaterTitleCaseWins", R"({"text":"a","Text":"b"})", "b", "", ""},
    AssignRow{"LaterExactWins", R"({"Text":"b","text":"a"})", "a", "", ""},
    AssignRow{"LastOfThreeWins", R"({"text":"a","TEXT":"b","text":"c"})", "c", "", ""},
    AssignRow{"EscapedMemberName", R"({"te\u0078t":"esc"})", "esc", "", ""},
    AssignRow{"EscapedMemberNameAnyCase", R"({"T\u0045XT":"esc"})", "esc", "", ""},
    AssignRow{"NearMissNamesSkipped", R"({"texts":"a","tex":"b","te xt":"c","":"d"})", "", "", ""},
    AssignRow{"NestedMembersSkipped", R"({"other":{"text":5},"list":[{"text":"no"}],"text":"ok"})", "ok", "", ""},
    AssignRow{"UnselectedValuesOfEveryKind", R"({"a":1,"b":true,"c":null,"d":[],"e":{},"f":"s","text":"ok"})", "ok", "", ""},
    AssignRow{"EmptyObject", "{}", "", "", ""},
    AssignRow{"EmptyString", R"({"text":""})", "", "", ""}
), rowName<AssignRow>);

// Null is accepted for the whole payload and for a string member, and it changes nothing. It does
// not clear the field either: after "text":"a", a later "text":null leaves "a".
INSTANTIATE_TEST_SUITE_P(Null, Assignment, testing::Values(
    AssignRow{"WholePayload", "null", "", "", ""},
    AssignRow{"WholePayloadWithSpace", " null\n", "", "", ""},
    AssignRow{"TextNull", R"({"text":null})", "", "", ""},
    AssignRow{"NullAfterStringKeepsIt", R"({"text":"a","text":null})", "a", "", ""}
), rowName<AssignRow>);

// Only the first mismatch is kept, but later strings are still assigned. In FirstMismatchReported,
// true sets the bool failure, [1] is a second mismatch that goes unreported, and "z" and "c" then
// fill the fields. The text names the kind of value and not its content, so 5 and -1.5e+3 give the
// same message.
INSTANTIATE_TEST_SUITE_P(FieldMismatch, Assignment, testing::Values(
    AssignRow{"Number", R"({"text":5})", "", "", "json: cannot unmarshal number into field Message.text of type string"},
    AssignRow{"FullNumber", R"({"text":-1.5e+3})", "", "", "json: cannot unmarshal number into field Message.text of type string"},
    AssignRow{"True", R"({"text":true})", "", "", "json: cannot unmarshal bool into field Message.text of type string"},
    AssignRow{"False", R"({"text":false})", "", "", "json: cannot unmarshal bool into field Message.text of type string"},
    AssignRow{"Array", R"({"text":["a"]})", "", "", "json: cannot unmarshal array into field Message.text of type string"},
    AssignRow{"Object", R"({"text":{"text":"a"}})", "", "", "json: cannot unmarshal object into field Message.text of type string"},
    // The field is named by its own key, not by the member name as sent.
    AssignRow{"NamedByFieldKey", R"({"TEXT":1})", "", "", "json: cannot unmarshal number into field Message.text of type string"},
    AssignRow{"ClientIdNumberNextToText", R"({"clientID":5,"text":"hi"})", "hi", "",
              "json: cannot unmarshal number into field Message.clientID of type string"},
    AssignRow{"MismatchKeepsEarlierString", R"({"text":"a","text":7})", "a", "",
              "json: cannot unmarshal number into field Message.text of type string"},
    AssignRow{"FirstMismatchReported", R"({"text":true,"clientID":[1],"text":"z","clientID":"c"})", "z", "c",
              "json: cannot unmarshal bool into field Message.text of type string"}
), rowName<AssignRow>);

// With no member involved, the text names the type instead of a field. An array is refused as a
// whole: the object inside [{"text":"a"}] is not searched, so Text stays empty.
INSTANTIATE_TEST_SUITE_P(WholePayloadNotObject, Assignment, testing::Values(
    AssignRow{"String", R"("hi")", "", "", "json: cannot unmarshal string into value of type Message"},
    AssignRow{"Number", "42", "", "", "json: cannot unmarshal number into value of type Message"},
    AssignRow{"NegativeZero", "-0", "", "", "json: cannot unmarshal number into value of type Message"},
    AssignRow{"True", "true", "", "", "json: cannot unmarshal bool into value of type Message"},
    AssignRow{"False", "false", "", "", "json: cannot unmarshal bool into value of type Message"},
    AssignRow{"EmptyArray", "[]", "", "", "json: cannot unmarshal array into value of type Message"},
    AssignRow{"ArrayOfMessages", R"([{"text":"a"}])", "", "", "json: cannot unmarshal array into value of type Message"}
), rowName<AssignRow>);

// Whatever follows the first value is not read, so it cannot fail.
INSTANTIATE_TEST_SUITE_P(AfterFirstValue, Assignment, testing::Values(
    AssignRow{"Letters", R"({"text":"a"}xyz)", "a", "", ""},
    AssignRow{"SecondObject", R"({"text":"a"} {"text":"b"})", "a", "", ""},
    AssignRow{"ExtraClose", R"({"text":"a"}}])", "a", "", ""},
    AssignRow{"UnfinishedValue", R"({"text":"a"}{"text":)", "a", "", ""},
    AssignRow{"InvalidBytes", std::string(R"({"text":"a"})") + "\xff\xfe" + std::string(1, '\0'), "a", "", ""},
    AssignRow{"LineFeed", "{\"text\":\"a\"}\n", "a", "", ""},
    AssignRow{"NullThenGarbage", "null garbage", "", "", ""},
    AssignRow{"StringThenGarbage", R"("s"x)", "", "", "json: cannot unmarshal string into value of type Message"},
    AssignRow{"NumberThenLetters", "12abc", "", "", "json: cannot unmarshal number into value of type Message"},
    AssignRow{"ZeroThenDigit", "01", "", "", "json: cannot unmarshal number into value of type Message"},
    AssignRow{"NumberThenBadExponentStart", "1]e", "", "", "json: cannot unmarshal number into value of type Message"},
    AssignRow{"TrueThenLetter", "truex", "", "", "json: cannot unmarshal bool into value of type Message"},
    AssignRow{"ArrayThenClose", "[]]", "", "", "json: cannot unmarshal array into value of type Message"}
), rowName<AssignRow>);

// Null and mismatches leave a field as it was; so does a syntax failure.
struct KeepRow {
    std::string name;
    std::string payload;
    // Expected fields after the decode; "old-text" or "old-id" in a row means that the starting
    // value survived.
    std::string text;
    std::string clientID;
};

void PrintTo(const KeepRow& row, std::ostream* os) { *os << row.name; }

class KeepsEarlierValue : public testing::TestWithParam<KeepRow> {};

// Checks only the fields, not the failure, since the rows mix payloads that decode, mismatch and
// break off.
TEST_P(KeepsEarlierValue, OnlyStringsOverwrite) {
    const KeepRow& row = GetParam();
    // The braces fill MessageRecord in declaration order, ClientID before Text. Both are strings,
    // so reordering the struct would swap the two starting values without a compile error.
    const Decoded d = decodeMessage(row.payload, MessageRecord{"old-id", "old-text"});
    EXPECT_EQ(d.record.Text, row.text);
    EXPECT_EQ(d.record.ClientID, row.clientID);
}

// In SyntaxFailureAfterText the string "new" is complete before the input ends, yet "old-text"
// remains: a syntax failure anywhere in the value undoes or prevents every assignment. A mismatch
// only spares its own field.
INSTANTIATE_TEST_SUITE_P(Fields, KeepsEarlierValue, testing::Values(
    KeepRow{"NullMember", R"({"text":null,"clientID":null})", "old-text", "old-id"},
    KeepRow{"NullPayload", "null", "old-text", "old-id"},
    KeepRow{"MismatchedMembers", R"({"text":1,"clientID":{}})", "old-text", "old-id"},
    KeepRow{"NotAnObject", R"(["text","new"])", "old-text", "old-id"},
    KeepRow{"SyntaxFailureAfterText", R"({"text":"new",)", "old-text", "old-id"},
    KeepRow{"OneFieldSent", R"({"clientID":"new"})", "old-text", "new"},
    KeepRow{"EmptyStringOverwrites", R"({"text":""})", "", "old-id"}
), rowName<KeepRow>);

// The record's name and its type name appear each in its own texts.
TEST(RecordNames, MemberMismatchUsesRecordNameWholeValueUsesTypeName) {
    std::string title;
    // The key is "Title" while the payload sends "title", so the expected text also shows that the
    // table's spelling is the one reported.
    const json::StringField fields[] = {{"Title", &title}};
    const json::RecordSpec record{"Book", "library.Book", fields};

    // A member mismatch is labelled with the record name and the key, giving "Book.Title".
    Result<void> member = json::decode(R"({"title":3})", record);
    ASSERT_FALSE(member.ok());
    EXPECT_EQ(member.error().text, "json: cannot unmarshal number into field Book.Title of type string");

    // The bare 3 has no member to name, so the type name "library.Book" appears instead.
    Result<void> whole = json::decode("3", record);
    ASSERT_FALSE(whole.ok());
    EXPECT_EQ(whole.error().text, "json: cannot unmarshal number into value of type library.Book");
}

// An exact match wins over a field that only matches ignoring case, and a
// member that matches two fields ignoring case goes to the first of them.
TEST(RecordNames, ExactKeyBeatsCaseInsensitiveKey) {
    std::string lower, upper;
    // The two keys differ only in case, so ignoring case either one would match any spelling of
    // the name. The table order matters for the last member below.
    const json::StringField fields[] = {{"name", &lower}, {"NAME", &upper}};
    const json::RecordSpec record{"R", "R", fields};

    // "NAME" matches the second key exactly and sets upper to "u", although the first key would
    // match ignoring case. "name" sets lower to "l". "Name" matches neither exactly, so it goes to
    // the first key and replaces "l" with "x".
    ASSERT_TRUE(json::decode(R"({"NAME":"u","name":"l","Name":"x"})", record).ok());
    EXPECT_EQ(upper, "u");
    EXPECT_EQ(lower, "x");
}

}  // namespace
}  // namespace json_test
