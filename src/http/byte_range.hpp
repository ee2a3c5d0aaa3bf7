// Byte ranges: the value of a "Range" header read against a file of a given
// size. Pure text-to-ranges work, no I/O.
//
// The outcome is one of:
//   - a failure with the text the 416 reply carries: kInvalidRange, or
//     kRangeNotSatisfiable when every piece began beyond the end of the file
//     (that reply also names the file size in "Content-Range");
//   - no ranges: the header is to be ignored and the whole file sent with 200
//     (the ranges add up to more than the file, the file is empty, or the
//     header held no pieces at all);
//   - one or more ranges, in the order and form requested: not sorted, not
//     merged, overlaps allowed.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"

struct ByteRange {
    std::int64_t start = 0;   // offset of the first byte
    std::int64_t length = 0;  // number of bytes

    bool operator==(const ByteRange&) const = default;
};

inline constexpr std::string_view kInvalidRange = "invalid range";
inline constexpr std::string_view kRangeNotSatisfiable = "invalid range: failed to overlap";

Result<std::vector<ByteRange>> parseByteRanges(std::string_view header, std::int64_t size);
