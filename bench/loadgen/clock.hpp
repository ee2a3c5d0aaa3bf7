// The one clock of the load generator: monotonic nanoseconds. Send times,
// receive times and run lengths are all read from it, so latencies never
// mix clocks.
#pragma once

#include <cstdint>
#include <ctime>

inline std::int64_t nowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

inline double secondsBetween(std::int64_t from, std::int64_t to) { return double(to - from) / 1e9; }
