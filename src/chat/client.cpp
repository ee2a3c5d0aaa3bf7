#include "chat/client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <random>
#include <stdexcept>
#include <utility>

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

// Whether a read pump logs each message's text, or only its length.
bool logTexts = true;

std::string valueLine(const std::string& payload) {
    return logTexts ? "value: " + payload : "value: (" + std::to_string(payload.size()) + " bytes)";
}

bool coinFlip() {
    thread_local std::minstd_rand rng{std::random_device{}()};
    return (rng() & 1) != 0;
}

}  // namespace

void logMessageTexts(bool texts) { logTexts = texts; }

asio::awaitable<void> serveWs(std::shared_ptr<Hub> hub, ResponseWriter& w, Request& r, asio::io_context& runOn) {
    auto conn = co_await upgrade(w, r, upgrader, &runOn);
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

    // The pumps start on the participant's own loop, not the request's.
    asio::post(client->conn->executor(), [client] {
        client->writePump();
        client->readPump();
    });
}

// Like the write side, the read side keeps no coroutine while it waits:
// a quiet client costs one pending wait for input. Once input is there, a
// short coroutine reads every message that has arrived.
void Client::readPump() {
    conn->setReadLimit(maxMessageSize);
    conn->setReadDeadline(Clock::now() + pongWait);
    conn->setPongHandler([c = conn.get()] { c->setReadDeadline(Clock::now() + pongWait); });
    awaitInput();
}

void Client::awaitInput() {
    conn->waitForInput([self = shared_from_this()] {
        asio::co_spawn(self->conn->executor(), self->readAvailable(), [self](std::exception_ptr failure, bool goOn) {
            panicOnFailure(failure);
            if (goOn) self->awaitInput();
        });
    });
}

// Reads and hands over messages while input is buffered. The messages read
// in one pass go to the hub together, as one run, and their log lines in
// one write: a burst costs one hand-off and one system call, not one each.
// The run is handed over before any read that might wait for input, so a
// message never waits for the one behind it. False when the read has
// failed: the client is then unregistered and its connection closed, and
// the read side is over.
asio::awaitable<bool> Client::readAvailable() {
    MessageRun run;
    LogLines log;
    do {
        if (!run.empty() && !conn->messageBuffered()) co_await handOver(run, log);
        ReadResult read = co_await conn->readMessage();
        if (read.error) {
            co_await handOver(run, log);
            log.add(valueLine(read.payload));
            // A peer that closes with a code says why; going away (1001) and
            // a vanished peer (1006) are ordinary and not worth a line.
            const std::optional<int>& code = read.error->closeCode;
            if (code && *code != 1001 && *code != 1006) log.add("error: " + read.error->text);
            log.write();
            auto self = shared_from_this();
            co_await handoffPut(hub->unregister, self);
            conn->close();
            co_return false;
        }
        log.add(valueLine(read.payload));
        run.push_back(decode(read.payload, log));
    } while (conn->inputBuffered());
    co_await handOver(run, log);
    co_return true;
}

// Decodes one payload into a message. Whatever the payload holds, a message
// goes out: a payload that is not the expected JSON gives an empty text,
// and the failure is logged.
std::shared_ptr<const Message> Client::decode(const std::string& payload, LogLines& log) const {
    Message scratch;
    const json::StringField fields[] = {{"clientID", &scratch.ClientID}, {"text", &scratch.Text}};
    if (auto decoded = json::decode(payload, {"Message", "Message", fields}); !decoded)
        log.add("error: " + decoded.error().text);

    // The sender is always this connection, whatever the payload claims.
    return std::make_shared<const Message>(Message{id, std::move(scratch.Text)});
}

// Writes the run's log lines, then hands its messages on (see Hub::publish)
// and leaves both empty.
asio::awaitable<void> Client::handOver(MessageRun& run, LogLines& log) {
    log.write();
    if (run.empty()) co_return;
    MessageRun handed = std::exchange(run, {});
    co_await hub->publish(std::move(handed));
}

// The write side is not one long coroutine: an idle client would keep its
// frame for as long as it stays connected. It waits with no coroutine at
// all; pump() runs when the hub wakes it or the ping timer fires, sends what
// it can at once, and hands anything that must wait to a short coroutine.
struct Client::PendingMessage {
    std::vector<Rendering> renderings;
    OutboundMessage message;
    // The bytes of the frames that the first rendering's append ends on
    // its own (a large rendering, or one that overflows the staging
    // buffer). A writer that appends one rendering at a time sends them
    // before it counts what else waits for the message.
    std::size_t firstFramesEnd = 0;

    // Lays the renderings out as one message, cut with `bufferSize`.
    void layOut(std::size_t bufferSize) {
        message.restart(bufferSize);
        for (std::size_t i = 0; i < renderings.size(); ++i) {
            message.append(*renderings[i]);
            if (i == 0) firstFramesEnd = message.endedSize();
        }
        message.finish();
    }
};

void Client::writePump() {
    writeSide_.emplace(*this, Clock::now());
    armPingTimer();
    pump();
}

std::size_t Client::wakeWritePump() {
    if (!writeSide_ || writeSide_->busy) return 0;
    std::size_t waiting = send.size();
    pump();
    return waiting;
}

// The ticker's schedule on the loop's timers, set once per tick.
void Client::armPingTimer() {
    WriteSide& side = *writeSide_;
    side.wakeAt(conn->executor().context(), side.ticker.nextTick(), weak_from_this());
}

void Client::onTick() {
    if (!writeSide_) return;  // the write side has ended
    writeSide_->ticker.advance(Clock::now());
    armPingTimer();
    if (writeSide_->busy) return;  // the ping goes out when the write ends
    send.trim();                   // idle at a tick: give the queue's storage back
    pump();
}

// Waits on `send` and the ticker at once: serves whatever is ready, until
// nothing is (the queue then counts this pump as waiting) or a write has to
// wait for the peer.
void Client::pump() {
    WriteSide& side = *writeSide_;
    // The message being built, reused by every client of this event loop: a
    // message that the socket takes at once leaves nothing behind.
    thread_local PendingMessage scratch;
    for (;;) {
        // A tick and a ready queue together: either may go first.
        if (side.ticker.pending() && (!send.ready() || coinFlip())) {
            spawnWrite(writePing());
            return;
        }
        scratch.renderings.clear();
        SendQueue::Take taken = send.takeAll(scratch.renderings);
        if (taken == SendQueue::Take::Empty) return;
        conn->setWriteDeadline(Clock::now() + writeWait);
        if (taken == SendQueue::Take::Ended) {
            spawnWrite(writeClose());
            return;
        }

        // Everything waiting goes out as one message, in one gathered write
        // if the socket has room for it.
        scratch.layOut(conn->writeBufferSize());
        Conn::Progress progress;
        Conn::Attempt sent = conn->trySendMessage(scratch.message, progress);
        if (sent == Conn::Attempt::Failed) {
            endWritePump();
            return;
        }
        if (sent == Conn::Attempt::Unfinished) {
            // Until the first rendering's own frames are out, the message is
            // only that rendering: the others still wait in the queue.
            if (progress.sent < scratch.firstFramesEnd) send.holdBack(scratch.renderings.size() - 1);
            spawnWrite(finishMessage(std::make_unique<PendingMessage>(std::move(scratch)), progress));
            return;
        }
    }
}

// Runs one write that may wait; afterwards the pump goes on, or ends when
// the write says so.
void Client::spawnWrite(asio::awaitable<bool> work) {
    writeSide_->busy = true;
    asio::co_spawn(conn->executor(), std::move(work), [self = shared_from_this()](std::exception_ptr failure, bool goOn) {
        panicOnFailure(failure);
        self->writeSide_->busy = false;
        if (goOn) self->pump();
        else self->endWritePump();
    });
}

asio::awaitable<bool> Client::writePing() {
    writeSide_->ticker.take();
    conn->setWriteDeadline(Clock::now() + writeWait);
    auto pinged = co_await conn->writePing();
    co_return pinged.ok();
}

// At the end of the queue: the close frame, whose result does not matter
// (nor is the peer's answer awaited), and the pump ends. A process about
// to end says it is going away.
asio::awaitable<bool> Client::writeClose() {
    if (hub->goingAway.load(std::memory_order_relaxed)) (void)co_await conn->writeGoingAway();
    else (void)co_await conn->writeClose();
    co_return false;
}

// The socket did not take the whole message at once. If even the first
// rendering's own frames are not all out, the message is not yet decided:
// what arrives while they wait for the peer still belongs to it, joined to
// the first rendering's staged tail, exactly as if it had been waiting
// from the start. Once they are out, the message is fixed and written to
// its end; later arrivals wait for the next one.
asio::awaitable<bool> Client::finishMessage(std::unique_ptr<PendingMessage> pending, Conn::Progress progress) {
    if (progress.sent < pending->firstFramesEnd) {
        auto firstOut = co_await conn->finishMessage(pending->message, progress, pending->firstFramesEnd);
        if (!firstOut) co_return false;
        progress = {.sent = pending->firstFramesEnd, .holdsToken = false};
        send.takeMore(pending->renderings);
        // The frames already sent come out the same: they depend only on
        // the first rendering.
        pending->layOut(conn->writeBufferSize());
    }
    auto finished = co_await conn->finishMessage(pending->message, progress);
    co_return finished.ok();
}

void Client::endWritePump() {
    writeSide_.reset();  // stops the ticker
    send.abandon();      // a replay waiting for room gives up on this client
    conn->close();
}
