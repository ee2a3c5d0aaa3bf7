#include "cluster/publisher.hpp"

#include <chrono>

#include "base/log.hpp"
#include "cluster/node_metrics.hpp"
#include "cluster/stream_entry.hpp"

namespace {

// How long the thread waits for a new message while some it sent are not
// confirmed yet: it then asks for the connection again, which is how it
// hears that the primary they went to is not the primary any more.
constexpr std::chrono::milliseconds unconfirmedWait{250};

}  // namespace

Publisher::Publisher(RedisTarget target, std::string stream, std::string node, std::size_t capacity,
                     bool confirmedByDelivery)
    : target_(std::move(target)),
      stream_(std::move(stream)),
      node_(std::move(node)),
      confirmedByDelivery_(confirmedByDelivery),
      pending_(capacity) {}

bool Publisher::offer(std::shared_ptr<const Message> message) {
    // Copied first, because the move below leaves message null even when the queue refuses it.
    std::string sender = message->ClientID;
    if (pending_.offer(std::move(message))) return true;
    logLine("redis: queue full, message from " + sender + " refused");
    return false;
}

void Publisher::confirmed(std::uint64_t seq) { pending_.confirmUpTo(seq); }

void Publisher::run() {
    RedisLink link(target_, "publisher");
    link.connected();  // at once, so the log shows the state from the start
    std::uint64_t connection = link.connection();
    for (;;) {
        std::optional<PendingMessage> next = pending_.nextToSend(unconfirmedWait);
        RedisConn& conn = link.connected();
        if (link.connection() != connection) {
            connection = link.connection();
            pending_.resendAll();
            continue;
        }
        if (!next) continue;
        const std::string seqText = std::to_string(next->seq);
        const Message& message = *next->message;
        auto added = maxLen_.empty()
                         ? conn.command({"XADD", stream_, "*", senderField, message.ClientID, textField, message.Text,
                                         nodeField, node_, seqField, seqText})
                         : conn.command({"XADD", stream_, "MAXLEN", "~", maxLen_, "*", senderField, message.ClientID,
                                         textField, message.Text, nodeField, node_, seqField, seqText});
        if (!added) {
            link.failed(added.error());
            continue;
        }
        link.worked();
        nodeMetrics().appended.fetch_add(1, std::memory_order_relaxed);
        pending_.sent(next->seq);
        if (!confirmedByDelivery_) pending_.confirmUpTo(next->seq);
    }
}
