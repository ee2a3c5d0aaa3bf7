// UTF-8 decoding, encoding, checking and mending at the edges of well-formedness.
#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace {

// The bytes are passed as a C string, so no case can contain a NUL.
struct DecodeCase {
    const char* bytes;
    char32_t cp;
    int size;
};

class DecodeRune : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRune, GivesCodePointAndLength) {
    Rune r = decodeRune(GetParam().bytes);
    EXPECT_EQ(r.cp, GetParam().cp);
    EXPECT_EQ(r.size, GetParam().size);
    // U+FFFD alone does not mean an error, since it has a three-byte encoding of its own; only
    // together with length 1 does it mark malformed input. Each case holds a single sequence, so
    // the first rune decides for the whole string.
    EXPECT_EQ(validUtf8(GetParam().bytes), !(r.cp == 0xFFFD && r.size == 1));
}

// Decoded without range checks, the overlong forms would give 0 and 0x7FF, the surrogate 0xD800
// and the last four-byte case 0x110000.
INSTANTIATE_TEST_SUITE_P(Edges, DecodeRune,
                         ::testing::Values(DecodeCase{"a", U'a', 1}, DecodeCase{"\xc2\x80", 0x80, 2},
                                           DecodeCase{"\xef\xbf\xbd", 0xFFFD, 3},  // a real U+FFFD
                                           DecodeCase{"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
                                           DecodeCase{"\xc0\x80", 0xFFFD, 1},           // overlong
                                           DecodeCase{"\xe0\x9f\xbf", 0xFFFD, 1},       // overlong
                                           DecodeCase{"\xed\xa0\x80", 0xFFFD, 1},       // surrogate
                                           DecodeCase{"\xf4\x90\x80\x80", 0xFFFD, 1},   // above U+10FFFF
                                           DecodeCase{"\xe2\x82", 0xFFFD, 1},           // cut short
                                           DecodeCase{"\x80", 0xFFFD, 1}));

TEST(AppendRune, EncodesAndReplacesWhatCannotBeEncoded) {
    std::string out;
    // One code point for each encoded length from 1 to 4, then two that have no encoding and each
    // come out as EF BF BD.
    for (char32_t cp : {U'a', char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}, char32_t{0xD800},
                        char32_t{0x110000}})
        appendRune(cp, out);
    EXPECT_EQ(out, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(MendUtf8, ReplacesEachByteThatBeginsNoWellFormedSequence) {
    // Well-formed text, a literal U+FFFD included, comes back as it was.
    EXPECT_EQ(mendUtf8("caf\xc3\xa9 \xef\xbf\xbd \xf0\x9f\x98\x80"), "caf\xc3\xa9 \xef\xbf\xbd \xf0\x9f\x98\x80");
    const std::string fffd = "\xef\xbf\xbd";
    // A lone lead byte, an encoded surrogate (three bytes, three
    // replacements), a sequence cut short at the end.
    EXPECT_EQ(mendUtf8("caf\xe9 \xed\xa0\x80 ok \xf0\x9f\x98"),
              "caf" + fffd + " " + fffd + fffd + fffd + " ok " + fffd + fffd + fffd);
    EXPECT_EQ(mendUtf8(std::string_view("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(mendUtf8(""), "");
    EXPECT_TRUE(validUtf8(mendUtf8("\xff\xfe\xc0\x80\xf4\x90\x80\x80")));
}

}  // namespace
