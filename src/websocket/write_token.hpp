// WriteToken: the right to put one frame on a connection's socket.
//
// Both writers of a connection (the outbound message writer and the control
// replies of the read side) run as coroutines on the connection's executor
// and interleave at their co_await points; whoever holds the token finishes
// its whole frame before the next holder starts, so frames never mix on the
// wire. Waiters are served first come, first served. No locks: everything
// happens on one thread.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>

class WriteToken {
public:
    using Clock = std::chrono::steady_clock;

    WriteToken() = default;
    WriteToken(const WriteToken&) = delete;
    WriteToken& operator=(const WriteToken&) = delete;

    // Waits until the token is free or `deadline` has passed (never, for
    // Clock::time_point::max()). True when the caller now holds the token.
    asio::awaitable<bool> acquire(Clock::time_point deadline);

    // Takes the token if it is free, without waiting.
    bool tryAcquire() { return !held_ && (held_ = true); }

    // Hands the token to the longest waiter, or frees it.
    void release();

private:
    // One waiting coroutine; lives in that coroutine's frame while it waits.
    struct Waiter {
        asio::steady_timer timer;  // wakes the waiter: cancelled on hand-over, expires at its deadline
        bool granted = false;
        Waiter* prev = nullptr;
        Waiter* next = nullptr;
    };

    void unlink(Waiter* w);

    bool held_ = false;  // while held, waiters may queue; a free token has none
    Waiter* first_ = nullptr;
    Waiter* last_ = nullptr;
};
