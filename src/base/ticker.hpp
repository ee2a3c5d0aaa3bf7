// Ticker: the schedule of a periodic tick with a tick queue that holds one.
//
// Ticks fall on the grid start + k * period (k = 1, 2, ...). A tick that is
// not taken before the next one comes is not duplicated: at most one tick is
// pending. A late observer sees one tick and the next one on the first grid
// point still ahead; missed ticks are not made up. The ticker owns no timer:
// its user sleeps until nextTick() and polls, so one timer can serve several
// wake-up sources.
#pragma once

#include <chrono>

class Ticker {
public:
    using Clock = std::chrono::steady_clock;

    Ticker(Clock::time_point start, Clock::duration period) : period_(period), next_(start + period) {}

    // Moves every tick due by `now` into the tick queue (which holds one).
    void advance(Clock::time_point now) {
        if (stopped_ || now < next_) return;
        pending_ = true;
        auto missed = (now - next_) / period_;  // whole periods already past
        next_ += period_ * (missed + 1);
    }

    // Takes the pending tick, if any.
    bool take() {
        bool had = pending_;
        pending_ = false;
        return had;
    }

    bool pending() const { return pending_; }
    Clock::time_point nextTick() const { return stopped_ ? Clock::time_point::max() : next_; }

    // No further ticks; a pending one stays takeable, as a queue would keep it.
    void stop() { stopped_ = true; }

private:
    Clock::duration period_;
    Clock::time_point next_;
    bool pending_ = false;
    bool stopped_ = false;
};
