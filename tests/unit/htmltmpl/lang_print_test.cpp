// The plain text form of values, quoting, and verb-driven formatting.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "htmltmpl/print.hpp"

namespace htmltmpl {
namespace {

// The first string is the name that rec.field() looks up, the second is the JSON key and the third
// the value, so field("Text") finds the second entry.
const RecordField fields[] = {{"ClientID", "clientID", "0f3c-a1"}, {"Text", "text", "hi"}};
const Record rec{"chat::Message", fields};

// This is the project's sprintf, which takes a format, the values and an output string; it is not
// the C function of the same name.
std::string fmt(std::string_view format, std::vector<Value> args = {}) {
    std::string out;
    sprintf(format, args, out);
    return out;
}

struct FmtCase {
    const char* format;
    std::vector<Value> args;
    const char* want;
};

class Sprintf : public testing::TestWithParam<FmtCase> {};

// The format is streamed so that a failing row names itself in the test output.
TEST_P(Sprintf, Formats) { EXPECT_EQ(fmt(GetParam().format, GetParam().args), GetParam().want) << GetParam().format; }

Value I(std::int64_t i) { return Value::integer(i); }
Value D(double d) { return Value::real(d); }
// The value points at the caller's bytes; string literals live for the whole program, so the
// parameter tables can hold such values.
Value S(const char* s) { return Value::borrowed(s); }

// Width counts the sign, and zero padding goes after it: "%05d" of -42 gives -0042. A negative
// number in hex is a sign and a magnitude, so -255 is -ff. "%c" writes UTF-8, which makes 0xE9 two
// bytes. The smallest int64 is here because its magnitude does not fit in an int64, so plain
// negation would overflow.
INSTANTIATE_TEST_SUITE_P(Integers, Sprintf, testing::Values(
    FmtCase{"%d", {I(42)}, "42"},
    FmtCase{"%v", {I(-7)}, "-7"},
    FmtCase{"[%5d]", {I(42)}, "[   42]"},
    FmtCase{"[%-5d]", {I(42)}, "[42   ]"},
    FmtCase{"%05d", {I(-42)}, "-0042"},
    FmtCase{"%+d %+d", {I(5), I(-5)}, "+5 -5"},
    FmtCase{"%.3d", {I(7)}, "007"},
    FmtCase{"%x %X %#x %o %#o %O %b", {I(255), I(255), I(255), I(8), I(8), I(8), I(5)}, "ff FF 0xff 10 010 0o10 101"},
    FmtCase{"%x", {I(-255)}, "-ff"},
    FmtCase{"%c%c", {I(65), I(0xE9)}, "A\xC3\xA9"},
    FmtCase{"%q", {I(65)}, "'A'"},
    FmtCase{"%U", {I(0x41)}, "U+0041"},
    FmtCase{"%d", {I(std::numeric_limits<std::int64_t>::min())}, "-9223372036854775808"}));

// Precision counts characters, not bytes: "%.2s" keeps h and the two-byte é, three bytes in total.
// With "%.3q" the text is cut before it is quoted, so the quotes are not counted. A record passes
// the verb on to its fields, which is why "%q" quotes them one by one inside the braces.
INSTANTIATE_TEST_SUITE_P(Strings, Sprintf, testing::Values(
    FmtCase{"%s|%v", {S("hi"), S("there")}, "hi|there"},
    FmtCase{"[%4s][%-4s]", {S("ab"), S("ab")}, "[  ab][ab  ]"},
    FmtCase{"%.2s", {S("h\xC3\xA9llo")}, "h\xC3\xA9"},
    FmtCase{"%q", {S("a\"b\n")}, "\"a\\\"b\\n\""},
    FmtCase{"%.3q", {S("abcdef")}, "\"abc\""},
    FmtCase{"%x %X % x", {S("hi"), S("hi"), S("hi")}, "6869 6869 68 69"},
    FmtCase{"%v %s %q", {Value::record(rec), Value::record(rec), Value::record(rec)},
            "{0f3c-a1 hi} {0f3c-a1 hi} {\"0f3c-a1\" \"hi\"}"}));

// "%g" without a precision prints the shortest digits, while "%.3g" rounds 1234.5678 to 1.23e+03.
// In "%06.2f" the sign, the point and the zeros share the six columns: -01.50.
INSTANTIATE_TEST_SUITE_P(Floats, Sprintf, testing::Values(
    FmtCase{"%v %v %v", {D(1.0), D(0.1), D(2.5)}, "1 0.1 2.5"},
    FmtCase{"%v %v", {D(1e21), D(1234567.0)}, "1e+21 1.234567e+06"},
    FmtCase{"%f %.2f %8.3f", {D(3.14159), D(3.14159), D(3.14159)}, "3.141590 3.14    3.142"},
    FmtCase{"%e %E", {D(1234.5678), D(1234.5678)}, "1.234568e+03 1.234568E+03"},
    FmtCase{"%g %G %.3g", {D(1234.5678), D(1e-7), D(1234.5678)}, "1234.5678 1E-07 1.23e+03"},
    FmtCase{"%+.1f %06.2f", {D(2.0), D(-1.5)}, "+2.0 -01.50"}));

// A mismatch between format and arguments is reported inside the output, and the text around it
// still prints. A star takes its width from the arguments first: "[%*d]" uses 4 as the width and 1
// as the value. When that width is a string, it is used up, the marker is printed and the 1
// follows unpadded. Leftover arguments share a single EXTRA marker.
INSTANTIATE_TEST_SUITE_P(Markers, Sprintf, testing::Values(
    FmtCase{"%t %5t", {Value::boolean(true), Value::boolean(false)}, "true false"},
    FmtCase{"%v|%d", {Value(), Value()}, "<nil>|%!d(<nil>)"},
    FmtCase{"%d", {S("x")}, "%!d(string=x)"},
    FmtCase{"%s", {I(5)}, "%!s(int=5)"},
    FmtCase{"%f", {I(5)}, "%!f(int=5)"},
    FmtCase{"%d", {D(1.5)}, "%!d(float64=1.5)"},
    FmtCase{"%t", {I(1)}, "%!t(int=1)"},
    FmtCase{"%z", {I(1)}, "%!z(int=1)"},
    FmtCase{"%d %d", {I(1)}, "1 %!d(MISSING)"},
    FmtCase{"%d", {I(1), I(2), S("x")}, "1%!(EXTRA int=2, string=x)"},
    FmtCase{"no verbs", {Value()}, "no verbs%!(EXTRA <nil>)"},
    FmtCase{"100%", {}, "100%!(NOVERB)"},
    FmtCase{"100%%", {}, "100%"},
    FmtCase{"[%*d] [%-*d]", {I(4), I(1), I(3), I(2)}, "[   1] [2  ]"},
    FmtCase{"%.*f", {I(1), D(3.14159)}, "3.1"},
    FmtCase{"%*d", {S("x"), I(1)}, "%!(BADWIDTH)1"}));

// The width has eleven digits, more than a 32-bit int holds, and honouring it would mean about 100
// GB of padding.
TEST(Sprintf, HugeWidthIsRefusedNotAllocated) {
    std::string out = fmt("%99999999999d", {I(1)});
    EXPECT_LT(out.size(), 100u);
    EXPECT_NE(out.find("%!(BADWIDTH)"), std::string::npos);
}

// ---- plain form ----

std::string plain(const Value& v) {
    std::string out;
    printValue(v, out);
    return out;
}

TEST(PrintValue, EveryKind) {
    EXPECT_EQ(plain(Value()), "<nil>");
    EXPECT_EQ(plain(Value::boolean(true)), "true");
    EXPECT_EQ(plain(I(-12)), "-12");
    // Markup characters come through unchanged, as the plain form does no HTML escaping.
    EXPECT_EQ(plain(S("as is <&>")), "as is <&>");
    EXPECT_EQ(plain(Value::record(rec)), "{0f3c-a1 hi}");
}

// The switch to exponent form falls between 1e5 and 1e6 at the large end (100000 stays, 123456789
// does not) and between 1e-4 and 1e-5 at the small end. Digits are the fewest that read back as
// the same double, and negative zero keeps its sign.
TEST(PrintValue, FloatsShortestWithExponentOutsideTheUsualRange) {
    EXPECT_EQ(plain(D(100000.0)), "100000");
    EXPECT_EQ(plain(D(123456789.0)), "1.23456789e+08");
    EXPECT_EQ(plain(D(0.0001)), "0.0001");
    EXPECT_EQ(plain(D(0.00001)), "1e-05");
    EXPECT_EQ(plain(D(0.000123)), "0.000123");
    EXPECT_EQ(plain(D(-0.0)), "-0");
    EXPECT_EQ(plain(D(1.0 / 3)), "0.3333333333333333");
    EXPECT_EQ(plain(D(std::nan(""))), "NaN");
    EXPECT_EQ(plain(D(-INFINITY)), "-Inf");
}

TEST(PrintValue, RecordWithEmptyFieldKeepsTheSpace) {
    const RecordField f[] = {{"ClientID", "clientID", "id"}, {"Text", "text", ""}};
    const Record r{"chat::Message", f};
    EXPECT_EQ(plain(Value::record(r)), "{id }");
}

// sprint puts a space only where neither neighbour is a string: between 1 and 2 and between true
// and nil, but not around "b". sprintln separates all its arguments and ends the line.
TEST(Sprint, SpacesOnlyBetweenTwoNonStrings) {
    std::vector<Value> args{S("a"), I(1), I(2), S("b"), Value::boolean(true), Value()};
    std::string out;
    sprint(args, out);
    EXPECT_EQ(out, "a1 2btrue <nil>");
    out.clear();
    sprintln(args, out);
    EXPECT_EQ(out, "a 1 2 b true <nil>\n");
}

// ---- quoting ----

struct QuoteCase {
    const char* in;
    const char* want;
};

class Quote : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quote, Escapes) { EXPECT_EQ(quote(GetParam().in), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Table, Quote, testing::Values(
    QuoteCase{"", "\"\""},
    QuoteCase{"plain text", "\"plain text\""},
    QuoteCase{"q\" b\\", "\"q\\\" b\\\\\""},
    QuoteCase{"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
    QuoteCase{"\x01\x1f\x7f", "\"\\x01\\x1f\\x7f\""},
    QuoteCase{"\xff" "a\xC3", "\"\\xffa\\xc3\""},
    QuoteCase{"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
    QuoteCase{"\xC2\xA0\xE2\x80\xA8\xEF\xBB\xBF", "\"\\u00a0\\u2028\\ufeff\""},
    QuoteCase{"\xF3\xA0\x80\x81", "\"\\U000e0001\""},
    QuoteCase{"<'>", "\"<'>\""}));

// The limit applies to the text before quoting, and a limit beyond the end changes nothing. A cut
// leaves no mark: forty x with a limit of 32 give exactly 32 in quotes.
TEST(Quote, PrefixCountsCharacters) {
    EXPECT_EQ(quotePrefix("abcdef", 3), "\"abc\"");
    EXPECT_EQ(quotePrefix("h\xC3\xA9llo", 2), "\"h\xC3\xA9\"");
    EXPECT_EQ(quotePrefix("ab", 32), "\"ab\"");
    EXPECT_EQ(quotePrefix(std::string(40, 'x'), 32), "\"" + std::string(32, 'x') + "\"");
}

// ---- values ----

TEST(ValueTruth, FalseValuesAndRecords) {
    EXPECT_FALSE(Value().truth());
    EXPECT_FALSE(Value::boolean(false).truth());
    EXPECT_FALSE(I(0).truth());
    EXPECT_FALSE(D(0.0).truth());
    EXPECT_FALSE(S("").truth());
    // A string is judged by whether it is empty, not by what it says, so "0" is true.
    EXPECT_TRUE(S("0").truth());
    EXPECT_TRUE(I(-1).truth());
    EXPECT_TRUE(Value::record(rec).truth());
}

TEST(ValueStrings, BorrowedAndOwned) {
    // The string must outlive b, whose data pointer is the very address of these bytes.
    std::string backing = "borrowed bytes";
    Value b = Value::borrowed(backing);
    EXPECT_FALSE(b.ownsString());
    EXPECT_EQ(b.asString().data(), backing.data());
    Value o = Value::string("owned");
    EXPECT_TRUE(o.ownsString());
    // Taking the string moves it out of the value, so o is not read after this.
    EXPECT_EQ(std::move(o).takeString(), "owned");
    EXPECT_EQ(Value::record(rec).typeName(), "chat::Message");
    EXPECT_EQ(rec.field("Text")->jsonKey, "text");
    // Lookup goes by the field name and is case-sensitive; the JSON key "text" finds nothing and
    // gives a null pointer.
    EXPECT_EQ(rec.field("text"), nullptr);
}

}  // namespace
}  // namespace htmltmpl
