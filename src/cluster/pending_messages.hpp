// PendingMessages: the bounded queue between the read pumps of a node and
// its publisher. Pumps offer without waiting; the publisher looks at the
// oldest message and removes it only once it is on the stream, so a message
// whose append failed is tried again before any later one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "chat/message.hpp"

class PendingMessages {
public:
    explicit PendingMessages(std::size_t capacity) : capacity_(capacity) {}

    // Queues `message` at the back; false, and nothing queued, when full.
    bool offer(std::shared_ptr<const Message> message);

    // The oldest message, waiting until there is one.
    std::shared_ptr<const Message> waitFront();

    // Removes the oldest message (the one waitFront returned).
    void popFront();

    // Waits until every message queued has been removed, or until
    // `deadline`; whether they all were.
    bool waitDrained(std::chrono::steady_clock::time_point deadline);

private:
    const std::size_t capacity_;
    std::mutex mu_;
    std::condition_variable nonEmpty_;
    std::condition_variable drained_;
    std::deque<std::shared_ptr<const Message>> messages_;
};
