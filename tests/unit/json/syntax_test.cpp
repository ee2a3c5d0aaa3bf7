// Payloads that are not one complete JSON value: the exact failure text, and
// no field assigned, even when a "text" member came before the fault.
#include <gtest/gtest.h>

#include <string>

#include "json/message_record.hpp"

namespace json_test {
namespace {

// Feeds payloads that break JSON syntax to decodeMessage and checks the exact failure text and
// that no field was filled. Every row runs through one test body, which starts from an empty
// record, so a field that is still empty shows that nothing was left behind. The suites split by
// how the input goes wrong: no value at all, an end inside a value, a byte the grammar does not
// allow there, and how that byte is printed. Running out of input and meeting a wrong byte are
// separate failures: "fals" gives the first, "fals0" the second.
struct SyntaxRow {
    std::string name;
    // Held as std::string so that a payload can contain a NUL byte, but the row must then use the
    // s suffix. Without it the conversion stops at the NUL: "\0" would become an empty payload and
    // fail with "EOF", and the RawNulInString payload would be cut inside its string and fail with
    // "unexpected EOF".
    std::string payload;
    // The complete text, compared for equality. Control bytes appear in it as written-out escapes,
    // which is why many rows use raw strings: R"('\t')" is a quote, a backslash, a t and a quote,
    // not a tab. The byte named is the first one that cannot continue the input: in "[01]" the 0
    // is already a whole number, so the 1 is reported after an array element.
    std::string failure;
};

// Has to stay in the namespace of SyntaxRow, where GoogleTest's lookup finds it. Printing the name
// alone also keeps control bytes and invalid UTF-8 from the payloads out of the test output.
void PrintTo(const SyntaxRow& row, std::ostream* os) { *os << row.name; }

// Holds no state; the record under test is built anew by decodeMessage for each row.
class SyntaxFailure : public testing::TestWithParam<SyntaxRow> {};

// A syntax failure is stricter than a type mismatch, which still lets other members fill their
// fields. Here one bad byte anywhere in the value means that no member counts, including those
// already read in full.
TEST_P(SyntaxFailure, ReportsTextAndAssignsNothing) {
    const SyntaxRow& row = GetParam();
    const Decoded d = decodeMessage(row.payload);
    // ASSERT, not EXPECT: the next line dereferences the optional, which is undefined when it is
    // empty, so a payload that wrongly decodes must end the test here.
    ASSERT_TRUE(d.failure.has_value());
    EXPECT_EQ(*d.failure, row.failure);
    // This matters for payloads such as {"text":"hi","x":}, where "hi" is complete and valid
    // before the stray brace is reached. The field must still be empty, so a decoder that stored
    // members as it met them would fail here.
    EXPECT_EQ(d.record.Text, "");
    EXPECT_EQ(d.record.ClientID, "");
}

using namespace std::string_literals;

// "EOF" is kept for input in which no value has begun. White space does not begin one, so the
// second row, which uses all four JSON white space characters, fails like the empty payload. A
// single opening brace is enough to change the text to "unexpected EOF".
INSTANTIATE_TEST_SUITE_P(Empty, SyntaxFailure, testing::Values(
    SyntaxRow{"Nothing", "", "EOF"},
    SyntaxRow{"OnlyWhiteSpace", " \t\r\n ", "EOF"}
), rowName<SyntaxRow>);

// Each payload is the beginning of some valid value, so no byte in it is wrong and only the end
// can be reported. In "[1" the number could stand alone but the array is still open, and in "[[]"
// the one bracket closes the inner array. "1." and "1e-" lack a required digit. In the raw strings
// the final )" belongs to the C++ literal: R"("ab\)" holds a quote, ab and a backslash, so the
// input stops before the escaped character.
INSTANTIATE_TEST_SUITE_P(EndsInsideValue, SyntaxFailure, testing::Values(
    SyntaxRow{"ObjectNotClosed", R"({"text":"hi")", "unexpected EOF"},
    SyntaxRow{"AfterComma", R"({"text":"hi",)", "unexpected EOF"},
    SyntaxRow{"AfterColon", R"({"text":)", "unexpected EOF"},
    SyntaxRow{"AfterKey", R"({"text")", "unexpected EOF"},
    SyntaxRow{"InsideKey", R"({"te)", "unexpected EOF"},
    SyntaxRow{"OpenBraceAndSpace", "{ ", "unexpected EOF"},
    SyntaxRow{"OpenBracket", "[", "unexpected EOF"},
    SyntaxRow{"InnerArrayClosedOnly", "[[]", "unexpected EOF"},
    SyntaxRow{"ArrayAfterComma", "[1,", "unexpected EOF"},
    SyntaxRow{"ArrayAfterNumber", "[1", "unexpected EOF"},
    SyntaxRow{"InsideString", R"("abc)", "unexpected EOF"},
    SyntaxRow{"AfterBackslash", R"("ab\)", "unexpected EOF"},
    SyntaxRow{"InsideUnicodeEscape", R"("\u00)", "unexpected EOF"},
    SyntaxRow{"InsideTrue", "tr", "unexpected EOF"},
    SyntaxRow{"InsideFalse", "fals", "unexpected EOF"},
    SyntaxRow{"InsideNull", "nu", "unexpected EOF"},
    SyntaxRow{"MinusOnly", "-", "unexpected EOF"},
    SyntaxRow{"AfterDecimalPoint", "1.", "unexpected EOF"},
    SyntaxRow{"AfterExponentMark", "1e", "unexpected EOF"},
    SyntaxRow{"AfterExponentSign", "1e-", "unexpected EOF"}
), rowName<SyntaxRow>);

// One row at least for every place a byte can break the grammar.
INSTANTIATE_TEST_SUITE_P(InvalidCharacter, SyntaxFailure, testing::Values(
    SyntaxRow{"LetterH", "hello", "invalid character 'h' looking for beginning of value"},
    SyntaxRow{"MemberValueMissing", R"({"text":"hi","x":})",
              "invalid character '}' looking for beginning of value"},
    SyntaxRow{"ArrayTrailingComma", "[1,]", "invalid character ']' looking for beginning of value"},
    SyntaxRow{"ObjectTrailingComma", R"({"text":"hi",})",
              "invalid character '}' looking for beginning of object key string"},
    SyntaxRow{"KeyNotString", "{1:2}", "invalid character '1' looking for beginning of object key string"},
    SyntaxRow{"KeySingleQuoted", "{'text':1}",
              R"(invalid character '\'' looking for beginning of object key string)"},
    SyntaxRow{"ColonMissing", R"({"text" "hi"})", R"(invalid character '"' after object key)"},
    SyntaxRow{"EqualsForColon", R"({"text"="hi"})", "invalid character '=' after object key"},
    SyntaxRow{"CommaMissingInObject", R"({"text":"hi" "x":1})",
              R"(invalid character '"' after object key:value pair)"},
    SyntaxRow{"ObjectClosedByBracket", R"({"text":"hi"])",
              "invalid character ']' after object key:value pair"},
    SyntaxRow{"CommaMissingInArray", "[1 2]", "invalid character '2' after array element"},
    SyntaxRow{"ArrayClosedByBrace", "[1}", "invalid character '}' after array element"},
    SyntaxRow{"LeadingZero", "[01]", "invalid character '1' after array element"},
    SyntaxRow{"QuoteAfterElement", R"([1"a"])", R"(invalid character '"' after array element)"},
    SyntaxRow{"RawTabInString", "{\"text\":\"a\tb\"}", R"(invalid character '\t' in string literal)"},
    SyntaxRow{"RawLineFeedInString", "{\"text\":\"a\nb\"}", R"(invalid character '\n' in string literal)"},
    SyntaxRow{"RawControlInString", "{\"text\":\"a\x01\"}", R"(invalid character '\x01' in string literal)"},
    SyntaxRow{"RawNulInString", "{\"text\":\"a\0\"}"s, R"(invalid character '\x00' in string literal)"},
    SyntaxRow{"UnknownEscape", R"({"text":"\x"})", "invalid character 'x' in string escape code"},
    SyntaxRow{"EscapedSingleQuote", R"("\'")", R"(invalid character '\'' in string escape code)"},
    SyntaxRow{"BadHexDigit", R"({"text":"\u12g4"})",
              R"(invalid character 'g' in \u hexadecimal character escape)"},
    SyntaxRow{"ShortUnicodeEscape", R"("\u"")", R"(invalid character '"' in \u hexadecimal character escape)"},
    SyntaxRow{"MinusThenLetter", "-a", "invalid character 'a' in numeric literal"},
    SyntaxRow{"MinusThenSpace", "- 1", "invalid character ' ' in numeric literal"},
    SyntaxRow{"MinusThenLineFeed", "-\n", R"(invalid character '\n' in numeric literal)"},
    SyntaxRow{"MinusInObject", R"({"text":-})", "invalid character '}' in numeric literal"},
    SyntaxRow{"DecimalPointThenExponent", "1.e5",
              "invalid character 'e' after decimal point in numeric literal"},
    SyntaxRow{"DecimalPointThenBracket", "[1.]",
              "invalid character ']' after decimal point in numeric literal"},
    SyntaxRow{"ExponentSignThenLetter", "1e+x", "invalid character 'x' in exponent of numeric literal"},
    SyntaxRow{"ExponentThenBracket", "[1E]", "invalid character ']' in exponent of numeric literal"},
    SyntaxRow{"DoubleExponentSign", "1e+-2", "invalid character '-' in exponent of numeric literal"},
    SyntaxRow{"TrueSecondLetter", "tave", "invalid character 'a' in literal true (expecting 'r')"},
    SyntaxRow{"TrueUppercase", "tRUE", "invalid character 'R' in literal true (expecting 'r')"},
    SyntaxRow{"TrueThirdLetter", "trUe", "invalid character 'U' in literal true (expecting 'u')"},
    SyntaxRow{"TrueLastLetter", "[tru]", "invalid character ']' in literal true (expecting 'e')"},
    SyntaxRow{"FalseSecondLetter", "fAlse", "invalid character 'A' in literal false (expecting 'a')"},
    SyntaxRow{"FalseThirdLetter", "fa1se", "invalid character '1' in literal false (expecting 'l')"},
    SyntaxRow{"FalseFourthLetter", "falze", "invalid character 'z' in literal false (expecting 's')"},
    SyntaxRow{"FalseLastLetter", "fals0", "invalid character '0' in literal false (expecting 'e')"},
    SyntaxRow{"NullSecondLetter", "nil", "invalid character 'i' in literal null (expecting 'u')"},
    SyntaxRow{"NullThirdLetter", "nuLl", "invalid character 'L' in literal null (expecting 'l')"},
    SyntaxRow{"NullLastLetterInObject", R"({"text":nul})",
              "invalid character '}' in literal null (expecting 'l')"}
), rowName<SyntaxRow>);

// How the offending byte is shown: printable characters as themselves,
// others as an escape, a byte of 0x80 and above as the character with that
// code point.
INSTANTIATE_TEST_SUITE_P(QuotedByte, SyntaxFailure, testing::Values(
    SyntaxRow{"SingleQuote", "'", R"(invalid character '\'' looking for beginning of value)"},
    SyntaxRow{"Backslash", "\\", R"(invalid character '\\' looking for beginning of value)"},
    SyntaxRow{"ClosingBrace", "}", "invalid character '}' looking for beginning of value"},
    SyntaxRow{"AfterLeadingSpace", "  x", "invalid character 'x' looking for beginning of value"},
    SyntaxRow{"Nul", "\0"s, R"(invalid character '\x00' looking for beginning of value)"},
    SyntaxRow{"Escape", "\x1b", R"(invalid character '\x1b' looking for beginning of value)"},
    SyntaxRow{"Delete", "\x7f", R"(invalid character '\x7f' looking for beginning of value)"},
    SyntaxRow{"Bell", "\a", R"(invalid character '\a' looking for beginning of value)"},
    SyntaxRow{"Backspace", "\b", R"(invalid character '\b' looking for beginning of value)"},
    SyntaxRow{"FormFeed", "\f", R"(invalid character '\f' looking for beginning of value)"},
    SyntaxRow{"VerticalTab", "\v", R"(invalid character '\v' looking for beginning of value)"},
    SyntaxRow{"CarriageReturnInNumber", "-\r", R"(invalid character '\r' in numeric literal)"},
    SyntaxRow{"C1Control", "\x80", R"(invalid character '\u0080' looking for beginning of value)"},
    SyntaxRow{"LastC1Control", "\x9f", R"(invalid character '\u009f' looking for beginning of value)"},
    SyntaxRow{"NoBreakSpace", "\xa0", R"(invalid character '\u00a0' looking for beginning of value)"},
    SyntaxRow{"SoftHyphen", "\xad", R"(invalid character '\u00ad' looking for beginning of value)"},
    SyntaxRow{"InvertedExclamation", "\xa1", "invalid character '\xc2\xa1' looking for beginning of value"},
    SyntaxRow{"EAcute", "\xe9", "invalid character '\xc3\xa9' looking for beginning of value"},
    SyntaxRow{"YDiaeresis", "\xff", "invalid character '\xc3\xbf' looking for beginning of value"},
    // UTF-8 is not decoded: the first byte of "é" (0xC3) is reported as 'Ã'.
    SyntaxRow{"FirstByteOfUtf8", "\xc3\xa9", "invalid character '\xc3\x83' looking for beginning of value"}
), rowName<SyntaxRow>);

}  // namespace
}  // namespace json_test
