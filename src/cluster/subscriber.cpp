#include "cluster/subscriber.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "chat/hub.hpp"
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
    std::string lastId = "0-0";  // before the first entry there can be
    bool caughtUp = false;
    const std::string batchText = std::to_string(batch);
    for (;;) {
        RedisConn& conn = link.connected();
        auto read = caughtUp ? conn.command({"XREAD", "COUNT", batchText, "BLOCK", blockMs, "STREAMS", stream_, lastId})
                             : conn.command({"XREAD", "COUNT", batchText, "STREAMS", stream_, lastId});
        if (!read) {
            link.failed(read.error());
            continue;
        }
        auto entries = streamEntries(**read);
        if (!entries) {
            link.failed(entries.error());
            continue;
        }
        link.worked();
        if (!caughtUp) progressed(false);
        auto messages = messagesOf(*entries);
        handOn(messages);
        if (!entries->empty()) lastId = entries->back().id;
        if (!caughtUp) {
            caughtUp = entries->size() < batch;
            progressed(caughtUp);
        }
    }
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
    auto chat = readChatEntry(entry);
    if (!chat) return chat.error();
    if (chat->origin) {
        if (auto first = delivered_.admit(*chat->origin); !first) return first.error();
    }
    return std::move(chat->message);
}

void Subscriber::handOn(std::vector<std::shared_ptr<const Message>>& messages) {
    for (std::size_t i = 0; i < messages.size();) {
        std::size_t last = std::min(messages.size(), i + runLength) - 1;
        for (; i < last; ++i) hub_->broadcast.put(std::move(messages[i]), nullptr);
        hub_->broadcast.putBlocking(std::move(messages[i++]));
    }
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
