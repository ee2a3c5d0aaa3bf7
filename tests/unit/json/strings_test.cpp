// The text a string member stands for: escapes decoded, surrogate pairs
// joined, lone surrogates and invalid UTF-8 replaced by U+FFFD.
#include <gtest/gtest.h>

#include <string>

#include "json/message_record.hpp"

namespace json_test {
namespace {

// Checks the text decoded from a string member, byte for byte, with this constant as the UTF-8
// form of U+FFFD wherever a replacement is expected. Each row supplies only what stands between
// the quotes; the shared test body wraps it in a one-member object and requires success, because
// bad surrogates and bad UTF-8 are replaced, not refused. A separate test applies the same
// decoding to a member name.
const std::string kFFFD = "\xef\xbf\xbd";

struct StringRow {
    std::string name;
    // Pasted in without escaping, so a quote or backslash here acts as JSON syntax.
    std::string literalBody;  // between the quotes of the "text" member
    std::string text;
};

void PrintTo(const StringRow& row, std::ostream* os) { *os << row.name; }

class StringValue : public testing::TestWithParam<StringRow> {};

TEST_P(StringValue, DecodesIntoText) {
    const StringRow& row = GetParam();
    const Decoded d = decodeMessage("{\"text\":\"" + row.literalBody + "\"}");
    EXPECT_FALSE(d.failure.has_value()) << d.failure.value_or("");
    EXPECT_EQ(d.record.Text, row.text);
}

// The expected text for Nul needs its explicit length 3, since building it from the bare literal
// would stop after "a". The surrogate pair d83d de00 joins as 0x10000 + (0x3d << 10) + 0x200 =
// 0x1f600, which takes four UTF-8 bytes.
INSTANTIATE_TEST_SUITE_P(Escapes, StringValue, testing::Values(
    StringRow{"Quote", R"(a\"b)", "a\"b"},
    StringRow{"Backslash", R"(a\\b)", "a\\b"},
    StringRow{"Slash", R"(a\/b)", "a/b"},
    StringRow{"Controls", R"(\b\f\n\r\t)", "\b\f\n\r\t"},
    StringRow{"AsciiByCode", R"(\u0041\u0062)", "Ab"},
    StringRow{"Nul", R"(a\u0000b)", std::string("a\0b", 3)},
    StringRow{"TwoByteCode", R"(\u00e9)", "\xc3\xa9"},
    StringRow{"ThreeByteCodeUpperHex", R"(\u4E2D)", "\xe4\xb8\xad"},
    StringRow{"SurrogatePair", R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},
    StringRow{"SurrogatePairUpperHex", R"(\uD83D\uDE00)", "\xf0\x9f\x98\x80"},
    StringRow{"HtmlStaysAsSent", "<b>&amp;</b>", "<b>&amp;</b>"}
), rowName<StringRow>);

INSTANTIATE_TEST_SUITE_P(LoneSurrogates, StringValue, testing::Values(
    StringRow{"HighAtEnd", R"(a\ud83d)", "a" + kFFFD},
    StringRow{"LowAlone", R"(\ude00b)", kFFFD + "b"},
    StringRow{"HighThenLetter", R"(\ud83dx)", kFFFD + "x"},
    StringRow{"HighThenOtherEscape", R"(\ud83d\n)", kFFFD + "\n"},
    StringRow{"HighThenNonSurrogateCode", R"(\ud83d\u0041)", kFFFD + "A"},
    StringRow{"HighThenPair", R"(\ud83d\ud83d\ude00)", kFFFD + "\xf0\x9f\x98\x80"},
    StringRow{"LowThenHigh", R"(\ude00\ud83d)", kFFFD + kFFFD}
), rowName<StringRow>);

// Well-formed UTF-8 passes unchanged; every byte that does not begin a
// well-formed sequence becomes one U+FFFD.
INSTANTIATE_TEST_SUITE_P(Utf8, StringValue, testing::Values(
    StringRow{"WellFormed", "\xc3\xa9\xe4\xb8\xad\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe4\xb8\xad\xe2\x82\xac\xf0\x9f\x98\x80"},
    StringRow{"LargestCodePoint", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    StringRow{"DeleteIsAllowed", "a\x7f", "a\x7f"},
    StringRow{"InvalidByte", "a\xff" "b", "a" + kFFFD + "b"},
    StringRow{"LoneContinuation", "\x80", kFFFD},
    StringRow{"LeadAtEnd", "x\xc3", "x" + kFFFD},
    StringRow{"LeadThenAscii", "\xc3" "A", kFFFD + "A"},
    StringRow{"TruncatedThreeBytes", "\xe2\x82", kFFFD + kFFFD},
    StringRow{"Overlong", "\xc0\xaf", kFFFD + kFFFD},
    StringRow{"OverlongThreeBytes", "\xe0\x80\xaf", kFFFD + kFFFD + kFFFD},
    StringRow{"EncodedSurrogate", "\xed\xa0\x80", kFFFD + kFFFD + kFFFD},
    StringRow{"AboveUnicode", "\xf4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
    StringRow{"InvalidBetweenValid", "\xc3\xa9\xfe\xc3\xa9", "\xc3\xa9" + kFFFD + "\xc3\xa9"}
), rowName<StringRow>);

// A member name is matched by the text it stands for, invalid bytes included.
TEST(MemberName, InvalidUtf8NameMatchesReplacementCharacter) {
    std::string field;
    // The key ends in U+FFFD itself, which is what the invalid byte 0xff in the payload's name
    // decodes to.
    const json::StringField fields[] = {{"a\xef\xbf\xbd", &field}};
    ASSERT_TRUE(json::decode("{\"a\xff\":\"v\"}", {"R", "R", fields}).ok());
    EXPECT_EQ(field, "v");
}

}  // namespace
}  // namespace json_test
