// Publisher: appends the messages of a node's participants to the stream,
// one XADD each, in the order they were offered, on a thread of its own.
// Each entry carries the message's identity (see stream_entry.hpp): the
// node's identifier and the message's number, 1 for the first message
// appended, one more for each next.
//
// Offering never waits, whether or not Redis is reachable: a message joins
// a bounded queue, and a full queue refuses it with a log line. The thread
// keeps the oldest message until Redis has taken it, reconnecting as long
// as it takes, so nothing accepted is lost while the process lives. An
// append whose reply was lost is sent again with the same number, so the
// stream may hold it twice; readers deliver it once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "chat/message.hpp"
#include "cluster/pending_messages.hpp"
#include "cluster/redis_address.hpp"

class Publisher {
public:
    // `node`: this node's identifier, in the form of a client identifier.
    Publisher(RedisAddress address, std::string stream, std::string node, std::size_t capacity);

    // Queues `message` for the stream; false, and a log line, when full.
    // Any thread.
    bool offer(std::shared_ptr<const Message> message);

    // Trims the stream as it appends, to about the newest `entries` (XADD
    // MAXLEN ~: Redis keeps at least that many, and lets go of the older
    // ones a node of its storage at a time). Before run().
    void keepNewest(std::size_t entries) { maxLen_ = std::to_string(entries); }

    // Waits until Redis has every message offered so far, or until
    // `deadline`; whether it has them all.
    bool waitAppended(std::chrono::steady_clock::time_point deadline) { return pending_.waitDrained(deadline); }

    // The publisher's thread: connects, then appends for ever.
    [[noreturn]] void run();

private:
    RedisAddress address_;
    std::string stream_;
    std::string node_;
    PendingMessages pending_;
    std::string maxLen_;  // empty: the stream keeps everything
};
