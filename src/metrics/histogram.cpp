/*
 * Puts each observation in a single bucket with relaxed atomic adds and leaves the accumulating to
 * snapshot().
 */
#include "metrics/histogram.hpp"

#include <algorithm>

Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)), buckets_(std::make_unique<std::atomic<std::uint64_t>[]>(bounds_.size() + 1)) {}

void Histogram::observe(double value) {
    // Finds the first bound not less than the value, so bounds are inclusive: with 1 and 5, a 5
    // lands in bucket 1 and a 6 in the extra bucket 2.
    std::size_t bucket = std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin();
    buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
    sum_.fetch_add(value, std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::snapshot() const {
    Snapshot snap{.bounds = bounds_, .atOrBelow = {}, .count = 0, .sum = sum_.load(std::memory_order_relaxed)};
    snap.atOrBelow.reserve(bounds_.size());
    for (std::size_t i = 0; i <= bounds_.size(); ++i) {
        snap.count += buckets_[i].load(std::memory_order_relaxed);
        if (i < bounds_.size()) snap.atOrBelow.push_back(snap.count);
    }
    return snap;
}
