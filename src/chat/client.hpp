// Client: one connected chat participant, shared by the hub and the
// connection's two pumps, and the admission that makes it.
//
// A connection at /ws is upgraded by serveWs, gets its identifier and its
// Client, is handed to the hub, and then lives in two coroutines on the
// connection's event loop: writePump (renderings and pings out) and
// readPump (messages in). The Client lives until the hub and both pumps have
// let go of it.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/log.hpp"
#include "base/send_queue.hpp"
#include "base/ticker.hpp"
#include "chat/message.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "websocket/conn.hpp"
#include "websocket/loop_timers.hpp"
#include "websocket/upgrader.hpp"

class Hub;

// Time allowed to write one outbound message, ping or close frame.
constexpr std::chrono::seconds writeWait{10};
// Time allowed between pongs from the peer.
constexpr std::chrono::seconds pongWait{60};
// Interval between pings; shorter than pongWait so a prompt peer stays.
constexpr std::chrono::seconds pingPeriod{pongWait * 9 / 10};
// Largest inbound message, in payload bytes.
constexpr std::int64_t maxMessageSize = 512;

// What the read side logs of each message: "value: TEXT" (the default), or
// with `texts` false only its length, "value: (37 bytes)", for a room
// whose texts stay out of the log. Set once, before serving.
void logMessageTexts(bool texts);

// The handshake settings, the same for every connection.
extern const Upgrader upgrader;

struct Client : std::enable_shared_from_this<Client> {
    std::string id;              // its client identifier
    std::shared_ptr<Hub> hub;    // the hub it belongs to
    std::shared_ptr<Conn> conn;  // its WebSocket connection
    SendQueue send;              // rendered messages on their way to the peer

    // Reads the peer's messages and hands each to the hub; on the first
    // failed read, unregisters the client and closes the connection.
    // Returns at once: the read side runs on the connection's event loop.
    void readPump();

    // Writes what the hub queues, pings the peer, and ends with a close
    // frame when the hub closes the queue or at the first failed write.
    // Returns at once: the write side runs on the connection's event loop.
    void writePump();

    // Called on the connection's event loop after the hub has queued into
    // this client's empty queue or closed it (see WakeBatch). Returns the
    // number of renderings that were waiting: how far the client had fallen
    // behind (0 while a write is still waiting for the peer).
    std::size_t wakeWritePump();

private:
    // The write side's state. It waits with no coroutine at all: its ping
    // is a wake-up on the event loop's timers (LoopTimers), set for the
    // next tick (a message never touches it), and the hub's wake-up calls
    // in directly. A write that cannot finish at once, a ping and the close
    // frame run as short coroutines, during which the side is busy and
    // looks at its queue again when they end.
    struct WriteSide : LoopTimers::Waiter {
        WriteSide(Client& client, std::chrono::steady_clock::time_point start)
            : client(client), ticker(start, pingPeriod) {}
        ~WriteSide() { cancelWake(); }
        void due() override { client.onTick(); }

        Client& client;
        Ticker ticker;
        bool busy = false;
    };

    // The renderings of one outbound message and the message laid out over
    // them, kept together until it has been sent.
    struct PendingMessage;

    void awaitInput();
    asio::awaitable<bool> readAvailable();
    std::shared_ptr<const Message> decode(const std::string& payload, LogLines& log) const;
    asio::awaitable<void> handOver(MessageRun& run, LogLines& log);

    void pump();
    void armPingTimer();
    void onTick();
    void spawnWrite(asio::awaitable<bool> work);
    asio::awaitable<bool> writePing();
    asio::awaitable<bool> writeClose();
    asio::awaitable<bool> finishMessage(std::unique_ptr<PendingMessage> pending, Conn::Progress progress);
    void endWritePump();

    std::optional<WriteSide> writeSide_;  // touched only on the connection's event loop
};

// The /ws handler: upgrades the request, registers a new client with the
// hub and starts its pumps on `runOn`, the event loop the participant will
// live on.
asio::awaitable<void> serveWs(std::shared_ptr<Hub> hub, ResponseWriter& w, Request& r, asio::io_context& runOn);
