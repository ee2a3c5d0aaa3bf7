/*
 * Runs the server side of the handshake as one coroutine. checkRequest looks at the request
 * without touching the connection, so a refusal can still be answered as ordinary HTTP through the
 * response writer. After hijack() succeeds the socket belongs to this code: each later failure
 * closes it and sends no error reply, and success moves it into the Conn.
 */
#include "websocket/upgrader.hpp"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <optional>
#include <string>

#include "base/log.hpp"
#include "http/error_reply.hpp"
#include "http/status.hpp"
#include "websocket/accept_key.hpp"
#include "websocket/base64.hpp"
#include "websocket/origin.hpp"
#include "websocket/token_list.hpp"

namespace {

struct Refusal {
    int status;
    std::string reason;
};

constexpr std::size_t keyBytes = 16;

// Steps 1 to 6 of the handshake; the first that fails decides.
std::optional<Refusal> checkRequest(const Request& r, const Upgrader& u) {
    const std::string notWebsocket = "websocket: the client is not using the websocket protocol: ";
    if (!headerListsToken(r.headers, "Connection", "upgrade"))
        return Refusal{400, notWebsocket + "'upgrade' token not found in 'Connection' header"};
    if (!headerListsToken(r.headers, "Upgrade", "websocket"))
        return Refusal{400, notWebsocket + "'websocket' token not found in 'Upgrade' header"};
    if (r.method != "GET") return Refusal{405, notWebsocket + "request method is not GET"};
    if (!headerListsToken(r.headers, "Sec-Websocket-Version", "13"))
        return Refusal{400, "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header"};
    bool originAllowed = u.checkOrigin ? u.checkOrigin(r) : sameOrigin(r);
    if (!originAllowed) return Refusal{403, "websocket: request origin not allowed by Upgrader.checkOrigin"};
    std::string_view key = r.headers.value("Sec-Websocket-Key");
    std::optional<std::string> decoded = base64Decode(key);
    // The size is checked after decoding: 24 characters ending in "==" give 16 bytes, while 16
    // characters without padding give 12 and are refused.
    if (key.empty() || !decoded || decoded->size() != keyBytes)
        return Refusal{400,
                       "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded "
                       "value of 16-byte in length"};
    return std::nullopt;
}

// The plain-text error reply with the status's reason phrase as its text.
asio::awaitable<void> sendRefusal(ResponseWriter& w, int status) {
    w.header().set("Sec-Websocket-Version", "13");
    co_await sendPlainError(w, reasonPhrase(status), status);
}

// Taking an error_code keeps a failed close from throwing, so the caller still returns its own
// error and this one is only logged.
void closeTaken(asio::ip::tcp::socket& socket) {
    std::error_code ec;
    socket.close(ec);
    if (ec) logLine("websocket: failed to close network connection: " + ec.message());
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<Conn>>> upgrade(ResponseWriter& w, Request& r, const Upgrader& u,
                                                       asio::io_context* runOn) {
    if (std::optional<Refusal> refusal = checkRequest(r, u)) {
        // The client gets only the status and its standard phrase; the detailed reason goes to the
        // caller.
        co_await sendRefusal(w, refusal->status);
        co_return Error{std::move(refusal->reason)};
    }

    Result<HijackedConnection> taken = w.hijack();
    if (!taken) {
        co_await sendRefusal(w, 500);
        co_return Error{taken.error().text};
    }
    // Refers into `taken`, which stays in the coroutine's frame across the write below.
    asio::ip::tcp::socket& socket = taken->socket;
    // Bytes beyond the request head would be frames sent before the peer
    // saw the response, or a request body: either way not a WebSocket peer.
    if (!taken->buffered.empty()) {
        closeTaken(socket);
        co_return Error{"websocket: client sent data before handshake is complete"};
    }

    std::string response =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ";
    // The key is the one checkRequest has already accepted.
    response += acceptKey(r.headers.value("Sec-Websocket-Key"));
    response += "\r\n\r\n";
    std::error_code ec;
    // A failed write lands in `ec` instead of being thrown, so the socket can be closed below.
    co_await asio::async_write(socket, asio::buffer(response), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        closeTaken(socket);
        co_return Error{ec.message()};
    }
    // The socket is handed over only after the whole response is written, so no frame of the
    // connection can precede it.
    co_return Conn::adopt(std::move(socket), u.readBufferSize, u.writeBufferSize, runOn);
}
