#include "http/byte_range.hpp"

#include <limits>
#include <optional>
#include <string>

namespace {

constexpr std::string_view kUnit = "bytes=";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A non-empty run of decimal digits that fits in 64 bits.
std::optional<std::int64_t> decimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const int d = c - '0';
        if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

Error invalid() { return Error{std::string(kInvalidRange)}; }

}  // namespace

Result<std::vector<ByteRange>> parseByteRanges(std::string_view header, std::int64_t size) {
    if (header.substr(0, kUnit.size()) != kUnit) return invalid();
    std::string_view rest = header.substr(kUnit.size());

    std::vector<ByteRange> ranges;
    bool droppedBeyondEnd = false;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = trim(rest.substr(0, comma));
        const bool last = comma == std::string_view::npos;
        if (!last) rest.remove_prefix(comma + 1);

        if (!piece.empty()) {
            const std::size_t dash = piece.find('-');
            if (dash == std::string_view::npos) return invalid();
            const std::string_view first = trim(piece.substr(0, dash));
            const std::string_view second = trim(piece.substr(dash + 1));

            if (first.empty()) {
                // "-N": the last N bytes, or the whole file when it is shorter.
                std::optional<std::int64_t> n = decimal(second);
                if (!n) return invalid();
                const std::int64_t len = *n > size ? size : *n;
                // A suffix of no bytes (or of an empty file) selects nothing
                // and overlaps nothing: it is dropped like a start beyond the
                // end, rather than sent as the impossible range "100-99".
                if (len == 0) droppedBeyondEnd = true;
                else ranges.push_back(ByteRange{size - len, len});
            } else {
                std::optional<std::int64_t> a = decimal(first);
                if (!a) return invalid();
                if (*a >= size) {
                    droppedBeyondEnd = true;
                } else if (second.empty()) {
                    // "A-": to the end of the file.
                    ranges.push_back(ByteRange{*a, size - *a});
                } else {
                    std::optional<std::int64_t> b = decimal(second);
                    if (!b || *b < *a) return invalid();
                    const std::int64_t end = *b >= size ? size - 1 : *b;
                    ranges.push_back(ByteRange{*a, end - *a + 1});
                }
            }
        }
        if (last) break;
    }

    if (droppedBeyondEnd && ranges.empty()) {
        // An empty file has nothing to overlap with: it is simply sent.
        if (size == 0) return ranges;
        return Error{std::string(kRangeNotSatisfiable)};
    }

    // More bytes than the file holds is not worth the ranges' overhead: the
    // whole file is cheaper for both sides.
    std::int64_t total = 0;
    for (const ByteRange& r : ranges) {
        if (r.length > size - total) return std::vector<ByteRange>{};
        total += r.length;
    }
    return ranges;
}
