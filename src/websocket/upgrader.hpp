// The opening handshake: turns an HTTP request into a WebSocket connection,
// or refuses it.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>

#include "base/result.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "websocket/conn.hpp"

// Settings of the handshake and of the connections it makes. No subprotocol
// is ever selected and no extension negotiated; the handshake response has
// no time limit.
struct Upgrader {
    // Input buffer of a connection; limits nothing a peer sees.
    std::size_t readBufferSize = 1024;
    // Outbound frames carry at most this much staged payload.
    std::size_t writeBufferSize = 1024;
    // Whether the request's origin is acceptable; when empty, the same-origin
    // rule applies (see origin.hpp).
    std::function<bool(const Request&)> checkOrigin;
};

// Checks the request in a fixed order and answers it: a refusal goes out
// through `w` as the plain-text error reply with "Sec-Websocket-Version: 13",
// the success response straight on the connection taken from the server.
// The failure's text is the reason, for the caller to log.
//
// The connection runs on `runOn`, by default the io_context whose thread
// runs this coroutine; it lives as long as someone holds the shared_ptr
// (see conn.hpp).
asio::awaitable<Result<std::shared_ptr<Conn>>> upgrade(ResponseWriter& w, Request& r, const Upgrader& u,
                                                       asio::io_context* runOn = nullptr);
