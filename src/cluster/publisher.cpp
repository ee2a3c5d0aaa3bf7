/*
 * Moves messages from a bounded queue to the Redis stream: offer fills the queue from the callers'
 * threads, and run drains it on its own thread, one XADD at a time.
 */
#include "cluster/publisher.hpp"

#include "base/log.hpp"
#include "cluster/redis_link.hpp"
#include "cluster/stream_fields.hpp"

Publisher::Publisher(RedisAddress address, std::string stream, std::size_t capacity)
    : address_(std::move(address)), stream_(std::move(stream)), pending_(capacity) {}

bool Publisher::offer(std::shared_ptr<const Message> message) {
    // Copied first, because the move below leaves message null even when the queue refuses it.
    std::string sender = message->ClientID;
    if (pending_.offer(std::move(message))) return true;
    logLine("redis: queue full, message from " + sender + " refused");
    return false;
}

void Publisher::run() {
    RedisLink link(address_, "publisher");
    link.connected();  // at once, so the log shows the state from the start
    for (;;) {
        std::shared_ptr<const Message> message = pending_.waitFront();
        auto added = link.connected().command(
            {"XADD", stream_, "*", senderField, message->ClientID, textField, message->Text});
        if (!added) {
            link.failed(added.error());
            // The message is still at the front, so the next turn sends the same one again.
            continue;
        }
        link.worked();
        pending_.popFront();
    }
}
