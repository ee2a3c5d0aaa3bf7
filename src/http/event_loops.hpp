// EventLoops: one Asio event loop per hardware thread, each run by exactly
// one OS thread. A connection is pinned to one loop for its whole life, so
// everything it owns is touched by one thread only and needs no locks.
//
// Loop 0 belongs to the thread that calls runFirst() (the main thread, which
// also runs the accept loop); the others get threads of their own that run
// until the process ends.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <memory>
#include <vector>

class EventLoops {
public:
    explicit EventLoops(unsigned count);

    asio::io_context& first() { return *loops_.front(); }

    std::size_t size() const { return loops_.size(); }

    // The loop for the next connection, in turn (the accept loop's choice).
    asio::any_io_executor next();

    // One of the first `count` loops, in turn; safe from any thread.
    asio::io_context& nextAmongFirst(std::size_t count);

    // Starts a thread for each loop but the first; they never end.
    void startOthers();

    // Runs loop 0 on the calling thread until it is stopped.
    void runFirst();

private:
    std::vector<std::unique_ptr<asio::io_context>> loops_;
    std::size_t next_ = 0;  // used by the accept loop only
    std::atomic<std::size_t> nextAmong_{0};
};
