#include "chat/wake_batch.hpp"

#include <asio/post.hpp>
#include <utility>

#include "base/send_queue.hpp"
#include "chat/client.hpp"
#include "websocket/conn.hpp"

namespace {

// Clients woken before the loop's other work gets a turn again.
constexpr std::size_t sliceSize = 4;
// A client woken with this many renderings waiting had to wait too long for
// its turn: messages come in faster than the loop goes round its clients.
constexpr std::size_t farBehind = SendQueue::capacity / 8;

}  // namespace

void WakeBatch::add(std::shared_ptr<Client> client) {
    // A client without a connection (the hub's tests) has no pump to wake.
    if (!client->conn) return;
    asio::io_context& context = client->conn->executor().context();
    for (const std::shared_ptr<Loop>& loop : loops_) {
        if (&loop->context == &context) {
            loop->collected.push_back(std::move(client));
            return;
        }
    }
    loops_.push_back(std::make_shared<Loop>(context));
    loops_.back()->collected.push_back(std::move(client));
}

void WakeBatch::post() {
    for (const std::shared_ptr<Loop>& loop : loops_) {
        if (loop->collected.empty()) continue;
        bool start;
        {
            std::lock_guard lock(loop->mu);
            loop->handedOver.insert(loop->handedOver.end(), std::make_move_iterator(loop->collected.begin()),
                                    std::make_move_iterator(loop->collected.end()));
            start = !std::exchange(loop->draining, true);
        }
        loop->collected.clear();
        if (start) asio::post(loop->context, [loop] { drain(loop); });
    }
}

void WakeBatch::wakeNow(std::shared_ptr<Client> client) {
    if (!client->conn) return;
    auto loop = client->conn->executor();
    asio::post(loop, [client = std::move(client)] { client->wakeWritePump(); });
}

// A slice at a time, re-posting after each: the loop's other work runs in
// between, above all a read pump handing the next message to the hub.
// Clients further down the list then find several renderings queued and
// take them in one write. Clients woken by later events go to the back, so
// every ready client is served once per round, in turn.
//
// A slice goes on past its size while the clients it wakes are far behind:
// when senders outpace the round (a flood, many senders at once), the loop
// gives more of its time to writing and less to reading, instead of letting
// queues fill up and their clients be dropped.
void WakeBatch::drain(std::shared_ptr<Loop> loop) {
    for (std::size_t woken = 0;;) {
        if (loop->next == loop->current.size()) {
            loop->current.clear();
            loop->next = 0;
            std::lock_guard lock(loop->mu);
            std::swap(loop->current, loop->handedOver);
            if (loop->current.empty()) {
                loop->draining = false;
                return;
            }
        }
        // Let go of the client once woken: it may be its last reference.
        std::shared_ptr<Client> client = std::move(loop->current[loop->next++]);
        std::size_t waiting = client->wakeWritePump();
        if (++woken >= sliceSize && waiting < farBehind) break;
    }
    asio::io_context& context = loop->context;
    asio::post(context, [loop = std::move(loop)] { drain(loop); });
}
