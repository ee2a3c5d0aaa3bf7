#include "chat/client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <random>
#include <stdexcept>

#include "base/handoff_await.hpp"
#include "base/log.hpp"
#include "base/uuid.hpp"
#include "chat/hub.hpp"
#include "json/decode.hpp"
#include "websocket/conn.hpp"
#include "websocket/upgrader.hpp"

const Upgrader upgrader{.readBufferSize = 1024, .writeBufferSize = 1024, .checkOrigin = nullptr};

namespace {

using Clock = std::chrono::steady_clock;

// A pump that fails unexpectedly takes the process down with it, as any
// thread but a request's would: the failure leaves the event loop, which
// reports it as a panic.
void panicOnFailure(std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
}

bool coinFlip() {
    thread_local std::minstd_rand rng{std::random_device{}()};
    return (rng() & 1) != 0;
}

}  // namespace

asio::awaitable<void> serveWs(std::shared_ptr<Hub> hub, ResponseWriter& w, Request& r) {
    auto conn = co_await upgrade(w, r, upgrader);
    if (!conn) {
        logLine(conn.error().text);
        co_return;
    }
    auto id = newUuidV4();
    // Only the request fails: the server logs it and closes the upgraded
    // connection, which goes with this frame's last reference.
    if (!id) throw std::runtime_error(id.error().text);

    auto client = std::make_shared<Client>();
    client->id = std::move(*id);
    client->hub = std::move(hub);
    client->conn = std::move(*conn);
    co_await handoffPut(client->hub->register_, client);

    client->writePump();
    asio::co_spawn(client->conn->executor(), [client] { return client->readPump(); }, panicOnFailure);
}

asio::awaitable<void> Client::readPump() {
    auto self = shared_from_this();
    conn->setReadLimit(maxMessageSize);
    conn->setReadDeadline(Clock::now() + pongWait);
    conn->setPongHandler([c = conn.get()] { c->setReadDeadline(Clock::now() + pongWait); });

    for (;;) {
        ReadResult read = co_await conn->readMessage();
        logLine("value: " + read.payload);
        if (read.error) {
            // A peer that closes with a code says why; going away (1001) and
            // a vanished peer (1006) are ordinary and not worth a line.
            const std::optional<int>& code = read.error->closeCode;
            if (code && *code != 1001 && *code != 1006) logLine("error: " + read.error->text);
            break;
        }
        co_await handOver(std::move(read.payload));
    }

    co_await handoffPut(hub->unregister, self);
    conn->close();
}

// Decodes one payload and hands the message to the hub. Whatever the
// payload holds, a message goes out: a payload that is not the expected
// JSON gives an empty text, and the failure is logged.
asio::awaitable<void> Client::handOver(std::string payload) {
    Message scratch;
    const json::StringField fields[] = {{"clientID", &scratch.ClientID}, {"text", &scratch.Text}};
    if (auto decoded = json::decode(payload, {"Message", "Message", fields}); !decoded)
        logLine("error: " + decoded.error().text);

    // The sender is always this connection, whatever the payload claims.
    auto message = std::make_shared<const Message>(Message{id, std::move(scratch.Text)});
    co_await handoffPut(hub->broadcast, std::move(message));
}

// The write side is not one long coroutine: an idle client would keep its
// frame (and the frame that starts it) for as long as it stays connected.
// Instead it waits with a plain timer handler, and each piece of work (a
// ping, one outbound message, the close frame) runs as a short coroutine.
void Client::writePump() {
    writeSide_.emplace(WriteSide{WakeTimer(conn->executor()), Ticker(Clock::now(), pingPeriod)});
    send.setWakeup([this] { wakeWritePump(); });
    awaitWork();
}

// Waits on `send` and on the ticker at once, then hands what came to
// writeWork and comes back here when that is done.
void Client::awaitWork() {
    WriteSide& side = *writeSide_;
    side.ticker.advance(Clock::now());
    std::string first;
    SendQueue::Take taken = send.tryTake(first);
    if (taken == SendQueue::Take::Empty && !side.ticker.pending()) {
        side.timer.expires_at(side.ticker.nextTick());
        // Cancelled by the hub or expired at a tick: either way, look again.
        side.timer.async_wait([self = shared_from_this()](std::error_code) { self->awaitWork(); });
        return;
    }
    asio::co_spawn(conn->executor(), writeWork(taken, std::move(first)),
                   [self = shared_from_this()](std::exception_ptr failure, bool goOn) {
                       panicOnFailure(failure);
                       if (goOn) self->awaitWork();
                       else self->endWritePump();
                   });
}

// One piece of the write pump's work: a ping that is due, and the rendering
// that came with everything already waiting behind it as one text message,
// or the close frame at the end of the queue. False when the pump ends.
asio::awaitable<bool> Client::writeWork(SendQueue::Take taken, std::string first) {
    Ticker& ticker = writeSide_->ticker;
    // A tick and a rendering ready together: either may go first.
    if (ticker.pending() && (taken == SendQueue::Take::Empty || coinFlip())) {
        ticker.take();
        conn->setWriteDeadline(Clock::now() + writeWait);
        auto pinged = co_await conn->writePing();
        if (!pinged) co_return false;
    }
    if (taken == SendQueue::Take::Empty) co_return true;

    conn->setWriteDeadline(Clock::now() + writeWait);
    if (taken == SendQueue::Take::Ended) {
        (void)co_await conn->writeClose();  // the peer's answer is not awaited
        co_return false;
    }

    auto writer = co_await conn->beginText();
    if (!writer) co_return false;
    co_await writer->append(first);
    // Renderings that arrive after this count wait for the next message.
    // Taking these never waits, even if the hub closes the queue meanwhile:
    // a closed queue still yields what it holds.
    for (std::size_t n = send.size(); n > 0; --n) {
        std::string next;
        send.tryTake(next);
        co_await writer->append(next);
    }
    auto finished = co_await writer->finish();
    co_return finished.ok();
}

void Client::endWritePump() {
    send.setWakeup(nullptr);
    writeSide_.reset();  // stops the ticker
    send.abandon();      // a replay waiting for room gives up on this client
    conn->close();
}

// Called by the hub thread, while it holds the client, when it queues into
// an empty queue or closes it: the timer is cancelled on the connection's
// own event loop, if the write side still waits by then.
void Client::wakeWritePump() {
    asio::post(conn->executor(), [weak = weak_from_this()] {
        auto client = weak.lock();
        if (client && client->writeSide_) client->writeSide_->timer.cancel();
    });
}
