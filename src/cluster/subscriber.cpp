#include "cluster/subscriber.hpp"

#include "chat/hub.hpp"
#include "cluster/redis_link.hpp"
#include "cluster/stream_fields.hpp"

namespace {

// Entries per read: the history comes in batches of this size.
constexpr std::string_view batch = "1000";
// How long one read waits for a new entry, in milliseconds. Well under the
// connection's I/O timeout, so a quiet stream never looks like a dead server.
constexpr std::string_view blockMs = "2000";

}  // namespace

Subscriber::Subscriber(RedisAddress address, std::string stream, std::shared_ptr<Hub> hub)
    : address_(std::move(address)), stream_(std::move(stream)), hub_(std::move(hub)) {}

void Subscriber::run() {
    RedisLink link(address_, "subscriber");
    std::string lastId = "0-0";  // before the first entry there can be
    for (;;) {
        auto read = link.connected().command({"XREAD", "COUNT", batch, "BLOCK", blockMs, "STREAMS", stream_, lastId});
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
        for (StreamEntry& entry : *entries) {
            hub_->broadcast.putBlocking(std::make_shared<const Message>(std::move(entry.message)));
            lastId = std::move(entry.id);
        }
    }
}
