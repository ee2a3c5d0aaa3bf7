#include "chat/client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <random>
#include <stdexcept>

#include "base/handoff_await.hpp"
#include "base/log.hpp"
#include "base/ticker.hpp"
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

    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, [client] { return client->writePump(); }, panicOnFailure);
    asio::co_spawn(executor, [client] { return client->readPump(); }, panicOnFailure);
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

asio::awaitable<void> Client::writePump() {
    auto self = shared_from_this();

    // One timer serves both wake-up sources: it expires at the next tick and
    // is cancelled when the hub queues something for an empty queue.
    WakeTimer timer(conn->executor());
    writePumpTimer_ = &timer;
    send.setWakeup([this] { wakeWritePump(); });
    Ticker ticker(Clock::now(), pingPeriod);

    for (;;) {
        ticker.advance(Clock::now());
        std::string first;
        SendQueue::Take taken = send.tryTake(first);
        if (taken == SendQueue::Take::Empty && !ticker.pending()) {
            timer.expires_at(ticker.nextTick());
            std::error_code ignored;  // cancelled or expired: either way look again
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            continue;
        }

        // A tick and a rendering ready together: either may go first.
        if (ticker.pending() && (taken == SendQueue::Take::Empty || coinFlip())) {
            ticker.take();
            conn->setWriteDeadline(Clock::now() + writeWait);
            if (!co_await conn->writePing()) break;
        }
        if (taken == SendQueue::Take::Empty) continue;

        conn->setWriteDeadline(Clock::now() + writeWait);
        if (taken == SendQueue::Take::Ended) {
            (void)co_await conn->writeClose();  // the peer's answer is not awaited
            break;
        }
        if (!co_await writeQueued(std::move(first))) break;
    }

    ticker.stop();
    send.setWakeup(nullptr);
    writePumpTimer_ = nullptr;
    send.abandon();  // a replay waiting for room gives up on this client
    conn->close();
}

// Writes `first` and every rendering already waiting as one text message.
// Renderings that arrive after the count wait for the next message. Taking
// these never waits, even if the hub closes the queue meanwhile: a closed
// queue still yields what it holds.
asio::awaitable<bool> Client::writeQueued(std::string first) {
    auto writer = co_await conn->beginText();
    if (!writer) co_return false;
    co_await writer->append(first);
    for (std::size_t n = send.size(); n > 0; --n) {
        std::string next;
        send.tryTake(next);
        co_await writer->append(next);
    }
    auto finished = co_await writer->finish();
    co_return finished.ok();
}

// Called by the hub thread, while it holds the client, when it queues into
// an empty queue or closes it: the timer is cancelled on the connection's
// own event loop, if the write pump still waits on it by then.
void Client::wakeWritePump() {
    asio::post(conn->executor(), [weak = weak_from_this()] {
        auto client = weak.lock();
        if (client && client->writePumpTimer_) client->writePumpTimer_->cancel();
    });
}
