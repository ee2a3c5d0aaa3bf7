/*
 * Sizes the next run: 200 left gives 64 below 128 waiting, else one after a timed sleep.
 */
#include "cluster/feed_pace.hpp"

#include <algorithm>
#include <thread>

std::size_t FeedPace::nextRun(std::size_t mostWaiting, std::size_t left) {
    if (mostWaiting < farBehind) return std::min(left, runLength);
    std::this_thread::sleep_until(lastSlow_ + slowInterval);
    lastSlow_ = Clock::now();
    return std::min<std::size_t>(left, 1);
}
