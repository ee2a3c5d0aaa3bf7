#include "chat/wake_batch.hpp"

#include <asio/post.hpp>

#include "chat/client.hpp"
#include "websocket/conn.hpp"

namespace {

// Clients woken before the rest of a batch goes back into the loop's queue.
constexpr std::size_t sliceSize = 4;

// Wakes one loop's batch a slice at a time, posting the rest after each
// slice: the loop's other work runs in between, above all a read pump
// handing the next message to the hub. Clients still waiting in the batch
// then find several renderings queued and take them in one write.
struct WakeRun {
    std::vector<std::shared_ptr<Client>> clients;
    std::size_t next = 0;

    void operator()() {
        std::size_t end = std::min(clients.size(), next + sliceSize);
        for (; next < end; ++next) clients[next]->wakeWritePump();
        if (next == clients.size()) return;
        asio::io_context& context = clients[next]->conn->executor().context();
        asio::post(context, std::move(*this));
    }
};

}  // namespace

void WakeBatch::add(std::shared_ptr<Client> client) {
    // A client without a connection (the hub's tests) has no pump to wake.
    if (!client->conn) return;
    asio::io_context* context = &client->conn->executor().context();
    for (Loop& loop : loops_) {
        if (loop.context == context) {
            loop.clients.push_back(std::move(client));
            return;
        }
    }
    loops_.push_back(Loop{context, {std::move(client)}});
}

void WakeBatch::post() {
    for (Loop& loop : loops_) {
        if (loop.clients.empty()) continue;
        std::size_t count = loop.clients.size();
        asio::post(*loop.context, WakeRun{std::move(loop.clients)});
        // Moved from: a valid empty vector again, with room for a batch like this one.
        loop.clients.clear();
        loop.clients.reserve(count);
    }
}
