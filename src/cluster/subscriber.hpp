// Subscriber: reads the stream on a thread of its own, from its first entry
// on, and hands each chat message to the hub's `broadcast` in stream order.
// So the hub's history is the stream and every node delivers one order.
//
// Each entry is read as stream_entry.hpp says; one that is no chat message,
// or that repeats a message already delivered (DeliveredMessages), is
// skipped with one log line:
//   redis: entry 1700000000000-0 skipped: no clientID
// Every node reads the same entries and decides alike, so every history
// holds the same messages. Messages go on a run of them at a time: the hub
// takes a run in order, as from as many senders waiting at once, at the
// pace its clients take them, and the subscriber waits only for the last.
//
// What it reads, skips and delivers, whether it is caught up and how far
// it is behind go to the node's metrics (node_metrics.hpp).
//
// It remembers the id of the last entry it read and reads after it, so a
// lost connection or a restarted Redis costs neither a gap nor a
// duplicate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "chat/message.hpp"
#include "cluster/delivered_messages.hpp"
#include "cluster/redis_address.hpp"
#include "cluster/stream_fields.hpp"
#include "cluster/stream_lag.hpp"

class Hub;
class RedisConn;

class Subscriber {
public:
    Subscriber(RedisAddress address, std::string stream, std::shared_ptr<Hub> hub);

    // The subscriber's thread: follows the stream for ever.
    [[noreturn]] void run();

    // Returns once every entry that was on the stream at the subscriber's
    // first read has gone to the hub (the node then has the room's
    // history), or once `quiet` has passed without a read that worked:
    // Redis is out of reach, and the history will come when it is back.
    void waitCaughtUp(std::chrono::milliseconds quiet);

private:
    using Clock = std::chrono::steady_clock;

    // The messages of `entries`, in order, without the entries that hold
    // none or repeat one (each logged).
    std::vector<std::shared_ptr<const Message>> messagesOf(const std::vector<StreamEntry>& entries);
    Result<Message> messageOf(const StreamEntry& entry);
    void handOn(std::vector<std::shared_ptr<const Message>>& messages);
    Result<void> startLag(RedisConn& conn);
    void measureLag(RedisConn& conn);
    void resyncLag(RedisConn& conn);

    // A read worked, or has been handed on in full (`caughtUp` when it
    // reached the end of the stream).
    void progressed(bool caughtUp);

    RedisAddress address_;
    std::string stream_;
    std::shared_ptr<Hub> hub_;
    DeliveredMessages delivered_;
    StreamLag lag_;  // the subscriber's thread's
    bool lagMeasured_ = true;

    std::mutex mu_;
    std::condition_variable progress_;
    bool caughtUp_ = false;            // under mu_
    Clock::time_point lastRead_;        // under mu_: the last read that worked, or the start
};
