// Publisher: appends the messages of a node's participants to the stream,
// one XADD each, in the order they were offered, on a thread of its own.
// Each entry carries the message's identity (see stream_entry.hpp): the
// node's identifier and the message's number, 1 for the first message
// offered, one more for each next.
//
// Offering never waits, whether or not Redis is reachable: a message joins
// a bounded queue, and a full queue refuses it with a log line. The thread
// keeps each message until it is confirmed (PendingMessages), reconnecting
// as long as it takes, so nothing accepted is lost while the process
// lives. Without replicas to wait for, an acknowledged append confirms
// it; with them, the node's own subscriber confirms what it delivered
// (confirmed()), and every message it did not is appended again on each
// new connection: after a failover, the new primary may not have it. The
// stream may then hold a message twice; readers deliver it once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "chat/message.hpp"
#include "cluster/pending_messages.hpp"
#include "cluster/redis_link.hpp"

class Publisher {
public:
    // `node`: this node's identifier, in the form of a client identifier.
    // `confirmedByDelivery`: the subscriber confirms, not the append.
    Publisher(RedisTarget target, std::string stream, std::string node, std::size_t capacity, bool confirmedByDelivery);

    // Queues `message` for the stream; false, and a log line, when full.
    // Any thread.
    bool offer(std::shared_ptr<const Message> message);

    // The node's subscriber delivered this node's messages up to `seq`.
    // Any thread.
    void confirmed(std::uint64_t seq);

    // Trims the stream as it appends, to about the newest `entries` (XADD
    // MAXLEN ~: Redis keeps at least that many, and lets go of the older
    // ones a node of its storage at a time). Before run().
    void keepNewest(std::size_t entries) { maxLen_ = std::to_string(entries); }

    // Waits until every message offered so far is confirmed (on Redis,
    // and on the replicas where the room waits for them), or until
    // `deadline`; whether they all are.
    bool waitAppended(std::chrono::steady_clock::time_point deadline) { return pending_.waitDrained(deadline); }

    // The publisher's thread: connects, then appends for ever.
    [[noreturn]] void run();

private:
    RedisTarget target_;
    std::string stream_;
    std::string node_;
    bool confirmedByDelivery_;
    PendingMessages pending_;
    std::string maxLen_;  // empty: the stream keeps everything
};
