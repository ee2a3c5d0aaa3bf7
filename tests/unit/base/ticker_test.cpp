// The ticker's grid and its one-tick queue.
#include <gtest/gtest.h>

#include "base/ticker.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = Ticker::Clock;

TEST(Ticker, FirstTickComesOnePeriodAfterStart) {
    Clock::time_point start{};
    Ticker t(start, 54s);
    EXPECT_EQ(t.nextTick(), start + 54s);
    // One second short of the tick queues nothing, while reaching it exactly does: the boundary
    // counts as due.
    t.advance(start + 53s);
    EXPECT_FALSE(t.take());
    t.advance(start + 54s);
    EXPECT_TRUE(t.take());
    EXPECT_FALSE(t.take());
    EXPECT_EQ(t.nextTick(), start + 108s);
}

TEST(Ticker, MissedTicksCoalesceAndStayOnTheGrid) {
    Clock::time_point start{};
    Ticker t(start, 54s);
    t.advance(start + 200s);  // ticks at 54, 108 and 162 were all missed
    EXPECT_TRUE(t.take());
    EXPECT_FALSE(t.take());  // only one was kept
    // The next tick is 4 * 54, counted from the start; counting from the late advance would give
    // 254.
    EXPECT_EQ(t.nextTick(), start + 216s);
}

TEST(Ticker, StoppedTickerTicksNoMore) {
    Clock::time_point start{};
    Ticker t(start, 1s);
    t.stop();
    t.advance(start + 10s);
    EXPECT_FALSE(t.take());
    // The largest time point stands for no further tick, so a stopped ticker still gives a
    // comparable deadline.
    EXPECT_EQ(t.nextTick(), Clock::time_point::max());
}

}  // namespace
