/*
 * Frames a multipart/byteranges reply around a random boundary. bodyLength adds up the sizes of
 * the same strings that partHead, partTail and closing return, so the length is right only if the
 * sender writes exactly these pieces: head, range bytes and tail for each range, then the closing
 * once.
 */
#include "http/multipart_byteranges.hpp"

#include <array>

#include "base/random.hpp"

Result<std::string> newMultipartBoundary() {
    std::array<std::uint8_t, 30> bytes{};
    // Without random bytes there is no boundary, so the error goes back to the caller.
    if (Result<void> filled = fillRandom(bytes); !filled) return filled.error();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string boundary;
    boundary.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        boundary.push_back(kHex[b >> 4]);
        boundary.push_back(kHex[b & 0xf]);
    }
    return boundary;
}

std::string contentRangeValue(ByteRange range, std::int64_t size) {
    // The last position is inclusive, hence the minus one: start 500, length 100 and size 1000
    // give "bytes 500-599/1000". A length below 1 would put the end before the start.
    return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.start + range.length - 1) +
           "/" + std::to_string(size);
}

MultipartByteranges::MultipartByteranges(std::string boundary, std::string_view partType,
                                         std::int64_t fileSize)
    : boundary_(std::move(boundary)), partType_(partType), fileSize_(fileSize) {}

std::string MultipartByteranges::contentType() const {
    return "multipart/byteranges; boundary=" + boundary_;
}

std::string MultipartByteranges::partHead(ByteRange range) const {
    return "--" + boundary_ + "\r\nContent-Range: " + contentRangeValue(range, fileSize_) +
           "\r\nContent-Type: " + partType_ + "\r\n\r\n";
}

std::string MultipartByteranges::closing() const { return "--" + boundary_ + "--\r\n"; }

std::int64_t MultipartByteranges::bodyLength(std::span<const ByteRange> ranges) const {
    std::int64_t total = 0;
    for (const ByteRange& r : ranges)
        total += static_cast<std::int64_t>(partHead(r).size()) + r.length +
                 static_cast<std::int64_t>(partTail().size());
    return total + static_cast<std::int64_t>(closing().size());
}
