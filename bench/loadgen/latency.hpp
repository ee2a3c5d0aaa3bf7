// Delivery latencies: a histogram of microseconds in buckets about 1.6 %
// wide, so millions of deliveries cost a few kilobytes and percentiles
// stay accurate to well within the noise of a shared machine.
#pragma once

#include <cstdint>
#include <vector>

class LatencyHistogram {
public:
    LatencyHistogram();
    void add(std::int64_t nanoseconds);
    std::uint64_t count() const { return count_; }
    // The latency below which `fraction` of the deliveries fall, in ms.
    double percentileMs(double fraction) const;
    double maxMs() const { return double(maxUs_) / 1000.0; }

private:
    std::vector<std::uint64_t> buckets_;
    std::uint64_t count_ = 0;
    std::uint64_t maxUs_ = 0;
};
