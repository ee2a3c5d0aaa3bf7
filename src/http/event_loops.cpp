#include "http/event_loops.hpp"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/steady_timer.hpp>
#include <exception>
#include <thread>

#include "base/log.hpp"

namespace {

// An exception out of a loop is a fault of the program, not of a peer.
void runLoop(asio::io_context& loop) {
    try {
        loop.run();
    } catch (const std::exception& e) {
        panic(e.what());
    } catch (...) {
        panic("unknown exception in an event loop");
    }
}

}  // namespace

EventLoops::EventLoops(unsigned count) {
    if (count == 0) count = 1;
    for (unsigned i = 0; i < count; ++i) {
        loops_.push_back(std::make_unique<asio::io_context>(1));
        // A loop makes its reactor (three descriptors) when first used, on
        // whichever thread uses it; left to the first connection the accept
        // loop gives it, that would be on a table that may be full by then.
        // A timer makes it now.
        asio::steady_timer makesReactor(*loops_.back());
    }
}

asio::any_io_executor EventLoops::next() {
    asio::io_context& loop = *loops_[next_];
    next_ = (next_ + 1) % loops_.size();
    return loop.get_executor();
}

asio::io_context& EventLoops::nextAmongFirst(std::size_t count) {
    // The clamp keeps the divisor between 1 and size(): with 4 loops, a count of 0 gives loop 0
    // every time and a count of 9 takes turns over all 4.
    count = std::clamp<std::size_t>(count, 1, loops_.size());
    return *loops_[nextAmong_.fetch_add(1, std::memory_order_relaxed) % count];
}

void EventLoops::startOthers() {
    for (std::size_t i = 1; i < loops_.size(); ++i) {
        asio::io_context* loop = loops_[i].get();
        std::thread([loop] {
            // Without the guard, run() would return as soon as the loop had no work left, and its
            // thread would end.
            auto work = asio::make_work_guard(*loop);
            runLoop(*loop);
        }).detach();
    }
}

void EventLoops::runFirst() { runLoop(first()); }
