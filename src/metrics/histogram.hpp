// Histogram: how many observed values fell at or below each of a fixed set
// of bounds, with their count and sum, as a metrics scraper reads a
// histogram. Any thread observes without a lock; a reader takes a
// snapshot while observations go on, so a snapshot taken mid-observation
// may have its sum a step behind its counts, never its counts inconsistent
// with each other (the count is the sum of the buckets).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class Histogram {
public:
    // `bounds`: the buckets' upper bounds, ascending; a bucket above the
    // last holds everything greater.
    explicit Histogram(std::vector<double> bounds);

    void observe(double value);

    struct Snapshot {
        std::vector<double> bounds;
        std::vector<std::uint64_t> atOrBelow;  // per bound, cumulative
        std::uint64_t count = 0;               // every observation (the +Inf bucket)
        double sum = 0;
    };
    Snapshot snapshot() const;

private:
    std::vector<double> bounds_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> buckets_;  // bounds_.size() + 1, not cumulative
    std::atomic<double> sum_{0};
};
