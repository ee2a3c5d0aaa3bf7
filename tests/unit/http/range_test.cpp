// The "Range" header parser: every rule, and the cases of a 100-byte page.
#include <gtest/gtest.h>

#include <string>

#include "http/byte_range.hpp"

namespace {

using Ranges = std::vector<ByteRange>;

struct RangeCase {
    const char* header;
    std::int64_t size;
    Ranges want;             // when `error` is empty
    const char* error = "";  // the failure text, if the header must fail
};

std::ostream& operator<<(std::ostream& os, const RangeCase& c) {
    return os << "[" << c.header << "] size " << c.size;
}

class ParseByteRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ParseByteRanges, Parses) {
    const RangeCase& c = GetParam();
    Result<Ranges> got = parseByteRanges(c.header, c.size);
    if (*c.error) {
        ASSERT_FALSE(got.ok()) << "got " << got->size() << " ranges";
        EXPECT_EQ(got.error().text, c.error);
    } else {
        ASSERT_TRUE(got.ok()) << got.error().text;
        EXPECT_EQ(*got, c.want);
    }
}

constexpr const char* kInvalid = "invalid range";
constexpr const char* kNoOverlap = "invalid range: failed to overlap";

INSTANTIATE_TEST_SUITE_P(
    HundredBytePage, ParseByteRanges,
    ::testing::Values(RangeCase{"bytes=0-9", 100, {{0, 10}}},
                      RangeCase{"bytes=-10", 100, {{90, 10}}},
                      RangeCase{"bytes=90-200", 100, {{90, 10}}},
                      RangeCase{"bytes=100-", 100, {}, kNoOverlap},
                      RangeCase{"bytes=5-2", 100, {}, kInvalid},
                      RangeCase{"items=0-1", 100, {}, kInvalid},
                      RangeCase{"bytes=0-1,5-6", 100, {{0, 2}, {5, 2}}},
                      RangeCase{"bytes=0-99,0-99", 100, {}}));

INSTANTIATE_TEST_SUITE_P(
    Rules, ParseByteRanges,
    ::testing::Values(
        // 1: the unit, exactly.
        RangeCase{"Bytes=0-1", 100, {}, kInvalid}, RangeCase{"bytes 0-1", 100, {}, kInvalid},
        RangeCase{"", 100, {}, kInvalid}, RangeCase{" bytes=0-1", 100, {}, kInvalid},
        // 2: pieces trimmed, empty ones skipped, each needs a dash.
        RangeCase{"bytes= 0-1 ,\t, 3 - 4\r\n", 100, {{0, 2}, {3, 2}}},
        RangeCase{"bytes=", 100, {}}, RangeCase{"bytes=,,", 100, {}},
        RangeCase{"bytes=5", 100, {}, kInvalid}, RangeCase{"bytes=0-1,7", 100, {}, kInvalid},
        // 3: suffix ranges, clamped to the file.
        RangeCase{"bytes=-100", 100, {{0, 100}}}, RangeCase{"bytes=-500", 100, {{0, 100}}},
        RangeCase{"bytes=-", 100, {}, kInvalid},
        // A suffix of nothing overlaps nothing; on an empty file every suffix is one.
        RangeCase{"bytes=-0", 100, {}, kNoOverlap}, RangeCase{"bytes=-0,0-1", 100, {{0, 2}}},
        RangeCase{"bytes=-5", 0, {}},
        RangeCase{"bytes=-x", 100, {}, kInvalid}, RangeCase{"bytes=--5", 100, {}, kInvalid},
        RangeCase{"bytes=-+5", 100, {}, kInvalid},
        // 4: open and closed ranges; starts beyond the end are dropped.
        RangeCase{"bytes=0-", 100, {{0, 100}}}, RangeCase{"bytes=99-", 100, {{99, 1}}},
        RangeCase{"bytes=99-99", 100, {{99, 1}}}, RangeCase{"bytes=5-5", 100, {{5, 1}}},
        RangeCase{"bytes=0-100", 100, {{0, 100}}},
        RangeCase{"bytes=x-5", 100, {}, kInvalid}, RangeCase{"bytes=1x-5", 100, {}, kInvalid},
        RangeCase{"bytes=5-x", 100, {}, kInvalid}, RangeCase{"bytes=5--6", 100, {}, kInvalid},
        RangeCase{"bytes=99999999999999999999-", 100, {}, kInvalid},
        RangeCase{"bytes=0-99999999999999999999", 100, {}, kInvalid},
        RangeCase{"bytes=0-9223372036854775807", 100, {{0, 100}}},
        // A dropped piece is dropped before its end is looked at.
        RangeCase{"bytes=200-100", 100, {}, kNoOverlap},
        RangeCase{"bytes=200-x", 100, {}, kNoOverlap},
        // 5: a failure only when nothing is left; an empty file is sent.
        RangeCase{"bytes=100-,0-1", 100, {{0, 2}}},
        RangeCase{"bytes=100-,200-300", 100, {}, kNoOverlap},
        RangeCase{"bytes=0-", 0, {}}, RangeCase{"bytes=5-9", 0, {}},
        // A syntax failure wins over dropped pieces, wherever it is.
        RangeCase{"bytes=100-,x", 100, {}, kInvalid},
        // 6: more than the file in total means the whole file; otherwise the
        // ranges stay as requested, overlapping and out of order.
        RangeCase{"bytes=0-49,50-99", 100, {{0, 50}, {50, 50}}},
        RangeCase{"bytes=0-49,50-99,99-", 100, {}},
        RangeCase{"bytes=50-59,0-9,5-14", 100, {{50, 10}, {0, 10}, {5, 10}}},
        RangeCase{"bytes=-60,-60", 100, {}}));

}  // namespace
