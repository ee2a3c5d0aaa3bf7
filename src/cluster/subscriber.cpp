#include "cluster/subscriber.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "chat/hub.hpp"
#include "cluster/node_metrics.hpp"
#include "cluster/redis_link.hpp"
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

}  // namespace

Subscriber::Subscriber(RedisAddress address, std::string stream, std::shared_ptr<Hub> hub)
    : address_(std::move(address)), stream_(std::move(stream)), hub_(std::move(hub)), lastRead_(Clock::now()) {}

void Subscriber::run() {
    RedisLink link(address_, "subscriber");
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
