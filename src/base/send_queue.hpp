// SendQueue: a client's outbound queue of rendered messages.
//
// Bounded (room for 256), closeable, with one producer and closer (the hub
// thread) and one consumer (the client's write pump). The producer either
// offers without waiting (broadcasts) or puts and waits for room (history
// replays). After close the consumer still takes every queued item in order
// and then sees the end of the queue.
//
// The consumer lives on an event loop and must not block: it polls with
// tryTake() and, when that reports Empty, has armed a wake-up that the
// producer fires (once) when an item arrives or the queue closes.
//
// When the consumer ends for good it abandons the queue; a producer that
// would have to wait for room then gives up instead of waiting for ever.
// While there is room, an abandoned queue takes items as before.
//
// Storage grows with the items waiting and is released once they are taken,
// so an idle client's queue holds no buffer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class SendQueue {
public:
    static constexpr std::size_t capacity = 256;

    enum class Take { Item, Empty, Ended };

    SendQueue() = default;
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // --- producer side (the hub thread) ---

    // Adds an item if there is room; false when the queue is full.
    bool offer(std::string item);

    // Adds an item, waiting for room. False, with nothing added, when the
    // queue is full and its consumer has abandoned it (before or while
    // waiting): nobody would ever make room.
    bool putWaiting(std::string item);

    // Closes the queue. Items already in it stay takeable.
    void close();

    // --- consumer side (the write pump) ---

    // Sets what the producer calls, on its own thread, to wake the consumer.
    void setWakeup(std::function<void()> wakeup);

    // Takes the next item. Empty means nothing is waiting yet and the wake-up
    // is armed: it will be called once when an item arrives or on close.
    Take tryTake(std::string& out);

    // Number of items waiting at this moment.
    std::size_t size() const;

    // The consumer is gone: producers that would wait for room give up.
    void abandon();

private:
    void push(std::string item);  // lock held, room checked
    void wakeConsumer(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mu_;
    std::condition_variable room_;
    std::function<void()> wakeup_;
    std::unique_ptr<std::string[]> ring_;  // allocated while items wait
    std::size_t ringSize_ = 0;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    bool closed_ = false;
    bool abandoned_ = false;
    bool armed_ = false;
};
