#include "latency.hpp"

#include <algorithm>
#include <bit>

namespace {

// Values below 128 µs have a bucket each; above, every power of two is
// split into 64 buckets.
constexpr int exact = 128;
constexpr int perOctave = 64;
constexpr int octaves = 40;  // beyond 2^46 µs nothing is measured

int bucketOf(std::uint64_t us) {
    if (us < std::uint64_t(exact)) return int(us);
    const int shift = std::min(int(std::bit_width(us)) - 7, octaves);
    return exact + (shift - 1) * perOctave + int((us >> shift) - perOctave) % perOctave;
}

// The upper edge of a bucket, in µs.
double upperEdge(int bucket) {
    if (bucket < exact) return bucket + 1;
    const int shift = (bucket - exact) / perOctave + 1;
    const int step = (bucket - exact) % perOctave;
    return double(std::uint64_t(perOctave + step + 1) << shift);
}

}  // namespace

LatencyHistogram::LatencyHistogram() : buckets_(exact + octaves * perOctave, 0) {}

void LatencyHistogram::add(std::int64_t nanoseconds) {
    const std::uint64_t us = nanoseconds > 0 ? std::uint64_t(nanoseconds) / 1000 : 0;
    ++buckets_[std::size_t(bucketOf(us))];
    ++count_;
    maxUs_ = std::max(maxUs_, us);
}

double LatencyHistogram::percentileMs(double fraction) const {
    if (count_ == 0) return 0;
    const auto rank = std::uint64_t(fraction * double(count_ - 1)) + 1;
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < buckets_.size(); ++b) {
        seen += buckets_[b];
        if (seen >= rank) return std::min(upperEdge(int(b)), double(maxUs_)) / 1000.0;
    }
    return maxMs();
}
