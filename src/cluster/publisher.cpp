#include "cluster/publisher.hpp"

#include <cstdint>

#include "base/log.hpp"
#include "cluster/node_metrics.hpp"
#include "cluster/redis_link.hpp"
#include "cluster/stream_entry.hpp"

Publisher::Publisher(RedisAddress address, std::string stream, std::string node, std::size_t capacity)
    : address_(std::move(address)), stream_(std::move(stream)), node_(std::move(node)), pending_(capacity) {}

bool Publisher::offer(std::shared_ptr<const Message> message) {
    std::string sender = message->ClientID;
    if (pending_.offer(std::move(message))) return true;
    logLine("redis: queue full, message from " + sender + " refused");
    return false;
}

void Publisher::run() {
    RedisLink link(address_, "publisher");
    link.connected();  // at once, so the log shows the state from the start
    for (std::uint64_t seq = 1;; ++seq) {
        std::shared_ptr<const Message> message = pending_.waitFront();
        const std::string seqText = std::to_string(seq);
        for (;;) {
            RedisConn& conn = link.connected();
            auto added = maxLen_.empty()
                             ? conn.command({"XADD", stream_, "*", senderField, message->ClientID, textField,
                                             message->Text, nodeField, node_, seqField, seqText})
                             : conn.command({"XADD", stream_, "MAXLEN", "~", maxLen_, "*", senderField,
                                             message->ClientID, textField, message->Text, nodeField, node_, seqField,
                                             seqText});
            if (added) break;
            link.failed(added.error());
        }
        link.worked();
        nodeMetrics().appended.fetch_add(1, std::memory_order_relaxed);
        pending_.popFront();
    }
}
