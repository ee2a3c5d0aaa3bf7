// PendingMessages: the bounded queue between the read pumps of a node and
// its publisher. Pumps offer without waiting, and each message accepted
// gets its number among the node's messages (1, 2, 3, ...). The publisher
// appends them in that order and a message leaves the queue only once it
// is confirmed: at once when its append is acknowledged, or, where the
// room waits for replicas, once the node's own subscriber has delivered
// it (so it is on the replicas too). Until then it can be appended again:
// a message whose append failed is tried again before any later one, and
// after a new connection every unconfirmed message is sent again, oldest
// first, since the server may not have it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "chat/message.hpp"

struct PendingMessage {
    std::uint64_t seq = 0;
    std::shared_ptr<const Message> message;
};

class PendingMessages {
public:
    explicit PendingMessages(std::size_t capacity) : capacity_(capacity) {}

    // Queues `message` at the back, numbered; false, and nothing queued,
    // when full (confirmed messages leave room).
    bool offer(std::shared_ptr<const Message> message);

    // The oldest message not yet sent, waiting until there is one; while
    // some sent messages wait for their confirmation, waiting at most
    // `unconfirmedWait` (none, then), so that the caller can look after
    // them.
    std::optional<PendingMessage> nextToSend(std::chrono::milliseconds unconfirmedWait);

    // The message numbered `seq`, which nextToSend returned, was appended.
    // (By number: the subscriber may have confirmed it, and others,
    // meanwhile.)
    void sent(std::uint64_t seq);

    // Every message numbered up to `seq` is confirmed: they leave the queue.
    // Any thread.
    void confirmUpTo(std::uint64_t seq);

    // The next message to send is the oldest unconfirmed one again.
    void resendAll();

    // Waits until every message queued has been confirmed, or until
    // `deadline`; whether they all were.
    bool waitDrained(std::chrono::steady_clock::time_point deadline);

private:
    const std::size_t capacity_;
    std::mutex mu_;
    std::condition_variable changed_;
    // Under mu_: oldest first, numbered in order, without gaps.
    std::deque<PendingMessage> messages_;
    std::uint64_t nextToSend_ = 1;  // the number of the next to send
    std::uint64_t lastSeq_ = 0;

    bool someUnsent() const { return !messages_.empty() && messages_.back().seq >= nextToSend_; }
    bool someUnconfirmed() const { return !messages_.empty() && messages_.front().seq < nextToSend_; }
};
