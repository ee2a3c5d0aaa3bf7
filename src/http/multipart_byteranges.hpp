// The framing of a multipart/byteranges body: one part per range, each with
// its "Content-Range" and "Content-Type" headers, the range's bytes and a
// line break, then the closing delimiter:
//
//   --BOUNDARY\r\n
//   Content-Range: bytes A-B/SIZE\r\n
//   Content-Type: TYPE\r\n
//   \r\n
//   <bytes A..B>\r\n
//   ...
//   --BOUNDARY--\r\n
//
// Only the framing text is made here; the range bytes are copied from the
// file between the pieces, so the body is never assembled whole.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "http/byte_range.hpp"

// 60 lowercase hexadecimal digits from 30 bytes of the system's
// cryptographic random source.
Result<std::string> newMultipartBoundary();

// "bytes A-B/SIZE", the value of a Content-Range for one range.
std::string contentRangeValue(ByteRange range, std::int64_t size);

class MultipartByteranges {
public:
    MultipartByteranges(std::string boundary, std::string_view partType, std::int64_t fileSize);

    // The reply's Content-Type.
    std::string contentType() const;
    // What comes before the bytes of one part.
    std::string partHead(ByteRange range) const;
    // What follows the bytes of every part.
    static constexpr std::string_view partTail() { return "\r\n"; }
    // The closing delimiter after the last part.
    std::string closing() const;
    // The exact length of the whole body for these ranges.
    std::int64_t bodyLength(std::span<const ByteRange> ranges) const;

private:
    std::string boundary_;
    std::string partType_;
    std::int64_t fileSize_;
};
