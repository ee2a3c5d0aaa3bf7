// LoopTimers: every deadline of one event loop on one timer.
//
// A participant's deadlines are nearly always far off: its next ping
// (54 s), the pong it waits for (60 s), a write the peer does not take
// (10 s). An Asio timer of its own for each would cost the timer and a
// pending wait, some 150 bytes, per deadline and participant. Instead each
// event loop keeps the next wake-up of each of its waiters in one heap, with
// one Asio timer set for the earliest.
//
// A Waiter has one wake-up at a time: setting it again moves it, clearing
// it takes it out. Once its time has passed, the waiter's due() runs on the
// loop (it may set the next wake-up), its owner held alive meanwhile.
// Waiters set and clear on their loop's thread; one destroyed elsewhere
// (the hub may hold the last reference to a participant) leaves the heap
// under its lock in its destructor, and one whose owner is on its way out
// is never called.
#pragma once

#include <asio/basic_waitable_timer.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class LoopTimers : public asio::io_context::service {
public:
    using Clock = std::chrono::steady_clock;

    class Waiter {
    public:
        Waiter() = default;
        Waiter(const Waiter&) = delete;
        Waiter& operator=(const Waiter&) = delete;

        // Wakes this waiter on `context`'s loop (always the same one) once
        // `at` has passed, instead of when it was to wake before. `owner`
        // is the object the waiter belongs to.
        void wakeAt(asio::io_context& context, Clock::time_point at, std::weak_ptr<void> owner);
        // No wake-up any more.
        void cancelWake();

    protected:
        ~Waiter();
        // Runs on the loop once the wake-up's time has passed.
        virtual void due() = 0;

    private:
        friend class LoopTimers;
        LoopTimers* home_ = nullptr;  // the loop's timers, from the first wake-up on
        std::weak_ptr<void> owner_;
        std::size_t slot_ = 0;  // under home_'s lock: its place in the heap
        Clock::time_point at_{};
        bool queued_ = false;  // under home_'s lock: in the heap
    };

    static asio::io_context::id id;
    explicit LoopTimers(asio::io_context& context);
    void shutdown() override;

private:
    void set(Waiter& waiter, Clock::time_point at);  // lock held
    void remove(Waiter& waiter);                      // lock held
    void siftUp(std::size_t slot);
    void siftDown(std::size_t slot);
    void place(Waiter* waiter, std::size_t slot);
    void arm();  // lock held
    void fire();

    using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, asio::io_context::executor_type>;

    std::mutex mu_;
    std::vector<Waiter*> heap_;  // a binary min-heap by wake-up time
    Timer timer_;
    Clock::time_point armedFor_ = Clock::time_point::max();
};
