#include "cluster/subscriber.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "chat/hub.hpp"
#include "cluster/node_metrics.hpp"
#include "cluster/redis_link.hpp"
#include "cluster/server_replies.hpp"
#include "cluster/stream_entry.hpp"

namespace {

// Entries per read: the history comes in batches of this size, and a read
// that returns fewer has reached the end of the stream.
constexpr std::size_t batch = 1000;
// How long one read waits for a new entry, in milliseconds, once the node
// has caught up (before, a read returns at once, so reaching the end is
// seen at once). Well under the connection's I/O timeout, so a quiet stream
// never looks like a dead server.
constexpr std::string_view blockMs = "2000";
// Messages handed to the hub at once, the subscriber waiting only for the
// last of them to be taken: the hub seldom waits for the subscriber.
constexpr std::size_t runLength = 64;
// How long one WAIT waits for the replicas before the subscriber looks
// again at them and at whether its server is still the primary.
constexpr std::string_view waitMs = "500";
// The read position outlives its node by an hour, then goes: each node's
// process is a new node, and the keys of old ones would pile up.
constexpr std::string_view readKeySeconds = "3600";

}  // namespace

Subscriber::Subscriber(RedisTarget target, std::string stream, std::string node, int minReplicas,
                       std::shared_ptr<Hub> hub)
    : target_(std::move(target)),
      stream_(std::move(stream)),
      node_(std::move(node)),
      minReplicas_(minReplicas),
      readKey_(stream_ + ":read:" + node_),
      hub_(std::move(hub)),
      lastRead_(Clock::now()) {}

void Subscriber::run() {
    RedisLink link(target_, "subscriber");
    ReplicaQuorum quorum(minReplicas_);
    NodeMetrics& metrics = nodeMetrics();
    std::string lastId = "0-0";  // before the first entry there can be
    bool caughtUp = false;
    bool lagStarted = false;
    bool behind = false;  // the last read filled a batch
    const std::string batchText = std::to_string(batch);
    auto failed = [&](const Error& error) {
        metrics.caughtUp.store(false, std::memory_order_relaxed);
        link.failed(error);
    };
    for (;;) {
        RedisConn& conn = link.connected();
        if (!lagStarted) {
            auto started = startLag(conn);
            if (!started) {
                failed(started.error());
                continue;
            }
            lagStarted = true;
        }
        auto read = caughtUp ? conn.command({"XREAD", "COUNT", batchText, "BLOCK", blockMs, "STREAMS", stream_, lastId})
                             : conn.command({"XREAD", "COUNT", batchText, "STREAMS", stream_, lastId});
        if (!read) {
            failed(read.error());
            continue;
        }
        auto entries = streamEntries(**read);
        if (!entries) {
            failed(entries.error());
            continue;
        }
        link.worked();
        if (!caughtUp) progressed(false);
        if (!entries->empty() && minReplicas_ > 0 && !confirm(link, conn, quorum, entries->back().id)) {
            metrics.caughtUp.store(false, std::memory_order_relaxed);
            continue;
        }
        auto messages = messagesOf(*entries);
        const bool atEnd = entries->size() < batch;
        if (!entries->empty()) {
            lastId = entries->back().id;
            lag_.read(entries->size(), lastId);
        }
        // Behind: how far, while this batch goes on. Back at the end after
        // being behind: the count starts afresh from the stream's, so
        // entries trimmed or deleted before they were read count no more.
        if (!atEnd) measureLag(conn);
        else if (behind) resyncLag(conn);
        behind = !atEnd;
        handOn(messages);
        if (atEnd) {
            metrics.lagEntries.store(0, std::memory_order_relaxed);
            metrics.lagSeconds.store(0, std::memory_order_relaxed);
            metrics.caughtUp.store(true, std::memory_order_relaxed);
        }
        if (!caughtUp) {
            caughtUp = atEnd;
            progressed(caughtUp);
        }
    }
}

// The stream's figures before its first read, so the lag counts from the
// right entry. A stream not there yet starts from nothing. One whose
// figures cannot be had (a user without XINFO, a Redis before 7) leaves
// the lag unmeasured, with one line.
Result<void> Subscriber::startLag(RedisConn& conn) {
    auto info = conn.command({"XINFO", "STREAM", stream_});
    if (!info && conn.broken()) return info.error();
    if (!info && info.error().text.starts_with("ERR no such key")) return {};
    Result<StreamInfo> figures = info ? streamInfoOf(**info) : Result<StreamInfo>(info.error());
    if (figures) {
        lag_.start(*figures);
        return {};
    }
    lagMeasured_ = false;
    logLine("redis: subscriber cannot measure how far behind the stream it is: " + figures.error().text);
    return {};
}

// An entry appended between the read and this look counts as read: the
// figure may be a few entries low until the next catch-up, never negative.
void Subscriber::resyncLag(RedisConn& conn) {
    if (!lagMeasured_) return;
    auto info = conn.command({"XINFO", "STREAM", stream_});
    if (!info) return;
    if (auto figures = streamInfoOf(**info)) lag_.caughtUp(*figures);
}

// A failed look leaves the figures as they were: the next read tries again.
void Subscriber::measureLag(RedisConn& conn) {
    if (!lagMeasured_) return;
    auto info = conn.command({"XINFO", "STREAM", stream_});
    if (!info) return;
    auto figures = streamInfoOf(**info);
    if (!figures) return;
    NodeMetrics& metrics = nodeMetrics();
    metrics.lagEntries.store(lag_.entriesBehind(*figures), std::memory_order_relaxed);
    metrics.lagSeconds.store(lag_.secondsBehind(*figures), std::memory_order_relaxed);
}

std::vector<std::shared_ptr<const Message>> Subscriber::messagesOf(const std::vector<StreamEntry>& entries) {
    std::vector<std::shared_ptr<const Message>> messages;
    messages.reserve(entries.size());
    for (const StreamEntry& entry : entries) {
        auto message = messageOf(entry);
        if (!message) {
            logLine("redis: entry " + std::string(entry.id) + " skipped: " + message.error().text);
            continue;
        }
        messages.push_back(std::make_shared<const Message>(std::move(*message)));
    }
    return messages;
}

Result<Message> Subscriber::messageOf(const StreamEntry& entry) {
    NodeMetrics& metrics = nodeMetrics();
    auto chat = readChatEntry(entry);
    if (!chat) {
        metrics.skipped.fetch_add(1, std::memory_order_relaxed);
        return chat.error();
    }
    if (chat->origin) {
        if (auto first = delivered_.admit(*chat->origin); !first) {
            metrics.repeats.fetch_add(1, std::memory_order_relaxed);
            return first.error();
        }
        if (ownDelivered && chat->origin->node == node_) ownDelivered(chat->origin->seq);
    }
    return std::move(chat->message);
}

void Subscriber::handOn(std::vector<std::shared_ptr<const Message>>& messages) {
    for (std::size_t i = 0; i < messages.size();) {
        std::size_t last = std::min(messages.size(), i + runLength) - 1;
        for (; i < last; ++i) hub_->broadcast.put(std::move(messages[i]), nullptr);
        hub_->broadcast.putBlocking(std::move(messages[i++]));
    }
    nodeMetrics().delivered.fetch_add(messages.size(), std::memory_order_relaxed);
}

bool Subscriber::confirm(RedisLink& link, RedisConn& conn, ReplicaQuorum& quorum, std::string_view lastId) {
    const std::string server = link.server().text();
    quorum.on(server);
    if (!writePosition(link, conn, quorum, lastId)) return false;
    for (;;) {
        const int asked = quorum.required();
        auto acknowledged = acknowledgements(link, conn, quorum, asked);
        if (!acknowledged) {
            // The connection broke, or the server is not a primary any more.
            if (auto still = link.recheck(); !still) {
                link.failed(still.error());
            } else {
                link.failed(acknowledged.error());
            }
            return false;
        }
        if (*acknowledged >= quorum.required()) {
            released(*acknowledged, quorum.required(), server);
            return true;
        }
        holding(*acknowledged, quorum.required(), server);
        if (quorum.required() > asked) continue;  // one more replica came: wait for it at once
        // Look again: a replica may have gone down, or the server may not be
        // the primary any more (its entries then never count).
        if (auto still = link.recheck(); !still) {
            link.failed(still.error());
            return false;
        }
        quorum.attached(link.attachedReplicas());
        if (quorum.missing() && link.sentinels() != nullptr) {
            if (auto known = link.sentinels()->replicas()) quorum.known(*known);
        }
    }
}

bool Subscriber::writePosition(RedisLink& link, RedisConn& conn, ReplicaQuorum& quorum, std::string_view lastId) {
    // A primary with min-replicas-to-write refuses the write itself while
    // it lacks replicas: that is a wait for replicas too.
    for (;;) {
        auto written = conn.command({"SET", readKey_, lastId, "EX", readKeySeconds});
        if (written) return true;
        if (!written.error().text.starts_with("NOREPLICAS")) {
            link.failed(written.error());
            return false;
        }
        holding(0, quorum.required(), link.server().text());
        link.failed(written.error());
        if (auto still = link.recheck(); !still) {
            link.failed(still.error());
            return false;
        }
    }
}

Result<long long> Subscriber::acknowledgements(RedisLink& link, RedisConn& conn, ReplicaQuorum& quorum, int asked) {
    std::vector<std::string> wait{"WAIT", std::to_string(asked), std::string(waitMs)};
    if (link.sentinels() == nullptr) {
        auto replies = conn.pipeline({wait});
        if (!replies[0]) return replies[0].error();
        return acknowledgedOf(**replies[0]);
    }
    // With sentinels, the replicas attached before the wait and after it: a
    // replica that attached meanwhile may be one that acknowledged, and it
    // counts from now on (if the one it stands in for has just been
    // promoted, it will lose what it holds). All in one round trip.
    auto replies = conn.pipeline({{"ROLE"}, wait, {"ROLE"}});
    for (std::size_t i : {0, 2}) {
        if (!replies[i]) return replies[i].error();
        auto role = roleOf(**replies[i]);
        if (!role) return role.error();
        if (!role->primary) return Error{link.server().text() + " is not a primary (ROLE " + role->name + ")"};
        quorum.attached(role->replicas);
    }
    if (!replies[1]) return replies[1].error();
    return acknowledgedOf(**replies[1]);
}

void Subscriber::holding(long long acknowledged, int required, const std::string& server) {
    if (heldSince_) return;
    heldSince_ = Clock::now();
    logLine("redis: delivery waits for replicas: " + std::to_string(acknowledged) + " of " + std::to_string(required) +
            " acknowledged on " + server);
}

void Subscriber::released(long long acknowledged, int required, const std::string& server) {
    if (!heldSince_) return;
    auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *heldSince_).count() / 100;
    heldSince_.reset();
    logLine("redis: delivery goes on: " + std::to_string(acknowledged) + " of " + std::to_string(required) +
            " replicas acknowledged on " + server + ", after " + std::to_string(tenths / 10) + "." +
            std::to_string(tenths % 10) + " s");
}

void Subscriber::progressed(bool caughtUp) {
    {
        std::lock_guard lock(mu_);
        caughtUp_ = caughtUp;
        lastRead_ = Clock::now();
    }
    progress_.notify_all();
}

void Subscriber::waitCaughtUp(std::chrono::milliseconds quiet) {
    std::unique_lock lock(mu_);
    while (!caughtUp_) {
        Clock::time_point deadline = lastRead_ + quiet;
        if (Clock::now() >= deadline) return;
        progress_.wait_until(lock, deadline);
    }
}
