// HTTP dates: the IMF-fixdate formatter and the parser for the three forms a
// client may send.
#include <gtest/gtest.h>

#include "http/http_date.hpp"

namespace {

// 1994-11-06 08:49:37 UTC, the example date of the HTTP standard.
constexpr std::time_t kExample = 784111777;

// The instants sit at edges of the calendar arithmetic. 951782400 is 29 February in 2000, a
// century year that is a leap year because 400 divides it. -1 lies before the epoch, so days and
// seconds must be rounded down, not toward zero, to give 23:59:59 of the day before. 4102444799
// needs more than 32 signed bits.
TEST(FormatHttpDate, ImfFixdate) {
    EXPECT_EQ(formatHttpDate(kExample), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(formatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(formatHttpDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
    EXPECT_EQ(formatHttpDate(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT");
}

struct ParseCase {
    const char* text;
    // Empty when the text must be refused. An optional is needed because -1 is itself a valid
    // result, for the last second of 1969.
    std::optional<std::time_t> want;
};

class ParseHttpDate : public ::testing::TestWithParam<ParseCase> {};

// The text is streamed into the message because a failed comparison alone would show only the two
// time values.
TEST_P(ParseHttpDate, Parses) {
    EXPECT_EQ(parseHttpDate(GetParam().text), GetParam().want) << GetParam().text;
}

// The day of the month has a fixed width: two digits, or in the asctime form a space and a digit.
// So "Nov  6" and "Nov 06" parse, while "Nov 6" with one space does not. Nothing may stand before
// or after the date.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseHttpDate,
    ::testing::Values(
        // The three accepted forms of the same instant.
        ParseCase{"Sun, 06 Nov 1994 08:49:37 GMT", kExample},
        ParseCase{"Sunday, 06-Nov-94 08:49:37 GMT", kExample},
        ParseCase{"Sun Nov  6 08:49:37 1994", kExample},
        ParseCase{"Sun Nov 06 08:49:37 1994", kExample},
        ParseCase{"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        ParseCase{"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
        // Two-digit years: 69..99 are the 1900s, 00..68 the 2000s.
        ParseCase{"Thursday, 01-Jan-70 00:00:00 GMT", 0},
        ParseCase{"Saturday, 01-Jan-00 00:00:00 GMT", 946684800},
        ParseCase{"Wednesday, 31-Dec-69 23:59:59 GMT", -1},
        // Not a date.
        ParseCase{"", std::nullopt},
        ParseCase{"yesterday", std::nullopt},
        ParseCase{"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        ParseCase{"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
        ParseCase{" Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        ParseCase{"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        ParseCase{"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
        ParseCase{"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
        ParseCase{"Sun 06 Nov 1994 08:49:37 GMT", std::nullopt},
        ParseCase{"Sun, 06 Nov 1994 8:49:37 GMT", std::nullopt},
        ParseCase{"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
        ParseCase{"Sun, 29 Feb 1900 08:49:37 GMT", std::nullopt},
        ParseCase{"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        ParseCase{"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        ParseCase{"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt},
        ParseCase{"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
        ParseCase{"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
        ParseCase{"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
        ParseCase{"Sun Nov 6 08:49:37 1994", std::nullopt},
        ParseCase{"Sun Nov  6 08:49:37 1994 GMT", std::nullopt}));

// 253402300799 is 9999-12-31 23:59:59, the last second whose year fits the four digits of the
// format.
TEST(HttpDate, RoundTrip) {
    for (std::time_t t : {std::time_t{0}, kExample, std::time_t{1700000000}, std::time_t{253402300799}})
        EXPECT_EQ(parseHttpDate(formatHttpDate(t)), t) << t;
}

}  // namespace
