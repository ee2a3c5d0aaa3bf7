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
// It remembers the id of the last entry it delivered and reads after it,
// so a lost connection, a restarted Redis or a new primary costs neither a
// gap nor a duplicate.
//
// Where the room waits for replicas (--min-replicas N), a read's entries
// are delivered only once replicas hold them: after each read that
// returned entries, the subscriber writes its node's read position (the
// key STREAM:read:NODE, the id of the read's last entry, which operators
// can watch) and WAITs until as many replicas as ReplicaQuorum requires
// have it. WAIT covers the writes of its own connection, and Redis
// replicates in the order it executes, so that covers every entry the read
// returned. Entries not confirmed are neither delivered nor counted as
// read: when the primary changes meanwhile, they are read afresh from the
// new one, and those it lacks (they existed only on a primary that was
// lost) never reach a participant. While fewer replicas than required
// acknowledge, delivery waits, with one line when it starts and one when
// it ends:
//   redis: delivery waits for replicas: 0 of 1 acknowledged on 10.0.0.5:6379
//   redis: delivery goes on: 1 of 1 replicas acknowledged on 10.0.0.5:6379, after 5.3 s
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "chat/message.hpp"
#include "cluster/delivered_messages.hpp"
#include "cluster/redis_link.hpp"
#include "cluster/replica_quorum.hpp"
#include "cluster/stream_fields.hpp"
#include "cluster/stream_lag.hpp"

class Hub;
class RedisConn;

class Subscriber {
public:
    // `node`: this node's identifier; `minReplicas`: --min-replicas.
    Subscriber(RedisTarget target, std::string stream, std::string node, int minReplicas, std::shared_ptr<Hub> hub);

    // Called, on the subscriber's thread, with the number of each message
    // of this node it delivers. Set before run().
    std::function<void(std::uint64_t)> ownDelivered;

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

    // Whether the replicas the quorum requires hold everything `conn` has
    // read up to the entry `lastId`; false when the connection had to go
    // (the entries are then read again from the next one).
    bool confirm(RedisLink& link, RedisConn& conn, ReplicaQuorum& quorum, std::string_view lastId);
    bool writePosition(RedisLink& link, RedisConn& conn, ReplicaQuorum& quorum, std::string_view lastId);
    // How many replicas acknowledged the position, WAITing for `asked`;
    // with sentinels, `quorum` learns the replicas attached meanwhile.
    Result<long long> acknowledgements(RedisLink& link, RedisConn& conn, ReplicaQuorum& quorum, int asked);
    void holding(long long acknowledged, int required, const std::string& server);
    void released(long long acknowledged, int required, const std::string& server);

    // A read worked, or has been handed on in full (`caughtUp` when it
    // reached the end of the stream).
    void progressed(bool caughtUp);

    RedisTarget target_;
    std::string stream_;
    std::string node_;
    int minReplicas_;
    std::string readKey_;  // STREAM:read:NODE
    std::shared_ptr<Hub> hub_;
    DeliveredMessages delivered_;
    std::optional<Clock::time_point> heldSince_;  // delivery waits for replicas since
    StreamLag lag_;  // the subscriber's thread's
    bool lagMeasured_ = true;

    std::mutex mu_;
    std::condition_variable progress_;
    bool caughtUp_ = false;            // under mu_
    Clock::time_point lastRead_;        // under mu_: the last read that worked, or the start
};
