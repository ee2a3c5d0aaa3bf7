#include "http/connection.hpp"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <memory>
#include <variant>

#include "base/log.hpp"
#include "http/conn_response.hpp"
#include "http/head_reader.hpp"
#include "http/parse_head.hpp"
#include "http/rejection.hpp"
#include "http/request_body.hpp"

namespace {

using namespace std::chrono_literals;

// How long a closing connection waits for the peer to read the last reply
// before the close can turn unread input into a reset that destroys it.
constexpr auto lingerTime = 500ms;

// What may be read of the body of an OPTIONS * request before the
// connection is given up.
constexpr std::int64_t maxOptionsBody = 4096;

enum class After { KeepOpen, Close, Abandon, HandedOver };

// "host:port", with IPv6 hosts in brackets and IPv4 peers of a dual-stack
// socket shown as IPv4.
std::string peerText(const asio::ip::tcp::socket& socket) {
    asio::error_code ec;
    asio::ip::tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return "unknown";
    asio::ip::address a = peer.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    std::string host = a.to_string();
    if (a.is_v6()) host = "[" + host + "]";
    return host + ":" + std::to_string(peer.port());
}

// Ends the sending direction, lets the peer read what was sent (dropping
// whatever it still sends) until it closes or lingerTime has passed, then
// closes.
asio::awaitable<void> closeGracefully(asio::ip::tcp::socket& socket, ConnInput& in) {
    asio::error_code ec;
    socket.shutdown(asio::socket_base::shutdown_send, ec);
    if (!ec) {
        // The timer stops the reads by cancelling them. It may fire after
        // this coroutine has ended (the same thread runs both), so it checks
        // first that the socket is still there.
        auto done = std::make_shared<bool>(false);
        asio::steady_timer timer(socket.get_executor(), lingerTime);
        timer.async_wait([&socket, done](const asio::error_code& err) {
            asio::error_code ignored;
            if (!err && !*done) socket.cancel(ignored);
        });
        // A peer that keeps sending never lets a read wait, so the time is
        // also checked here, and each round gives the other connections of
        // this loop their turn.
        auto deadline = std::chrono::steady_clock::now() + lingerTime;
        while (std::chrono::steady_clock::now() < deadline) {
            asio::error_code readFailure = co_await in.fill(ConnInput::scratchSize);
            if (readFailure) break;
            in.consume(in.unread().size());
            co_await asio::post(socket.get_executor(), asio::use_awaitable);
        }
        *done = true;
        timer.cancel();
    }
    socket.close(ec);
}

asio::awaitable<void> sendFixedReply(asio::ip::tcp::socket& socket, Rejection why) {
    std::string reply = fixedReply(why);
    asio::error_code ec;
    co_await asio::async_write(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
}

// The server's own answer to OPTIONS *: 200 with an empty body, after
// dropping up to 4 KB of any request body.
asio::awaitable<void> answerOptions(ConnResponse& w, RequestBody& body) {
    w.header().set("Content-Length", "0");
    if (body.finished()) co_return;
    RequestBody::Drain drained = co_await body.discard(maxOptionsBody);
    if (drained == RequestBody::Drain::LimitReached) w.requestTooLarge();
}

// Runs the handler for one request and completes its reply.
asio::awaitable<After> serveRequest(asio::ip::tcp::socket& socket, ConnInput& in, ParsedHead& head,
                                    const Router& router) {
    Request& req = head.request;
    RequestBody body(in, socket, req.contentLength, head.expectContinue);
    ConnResponse w(socket, in, body, head);

    if (head.expectOther) {
        w.header().set("Connection", "close");
        w.writeHeader(417);
        co_await w.finish();
        co_return After::Close;
    }

    std::string failure;
    bool failed = false;
    try {
        if (req.method == "OPTIONS" && req.target == "*")
            co_await answerOptions(w, body);
        else
            co_await router.serve(w, req);
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    } catch (...) {
        failed = true;
        failure = "unknown exception";
    }
    if (failed) {
        logLine("http: panic serving " + req.remoteAddr + ": " + failure + "\n" + stackTrace());
        co_return w.hijacked() ? After::HandedOver : After::Abandon;
    }
    if (w.hijacked()) co_return After::HandedOver;

    co_await w.finish();
    co_return w.closeAfterReply() ? After::Close : After::KeepOpen;
}

}  // namespace

asio::awaitable<void> serveConnection(asio::ip::tcp::socket socket, const Router& router) {
    const std::string peer = peerText(socket);
    ConnInput in(socket, maxHeadBytes + ConnInput::scratchSize);
    for (;;) {
        HeadRead head = co_await readHead(in);
        switch (head.status) {
            case HeadStatus::Closed:
                co_return;
            case HeadStatus::TooLarge:
                co_await sendFixedReply(socket, Rejection::HeadTooLarge);
                co_await closeGracefully(socket, in);
                co_return;
            case HeadStatus::BadRequestLine:
                co_await sendFixedReply(socket, Rejection::BadRequest);
                co_await closeGracefully(socket, in);
                co_return;
            case HeadStatus::Complete:
                break;
        }

        std::variant<ParsedHead, Rejection> parsed = parseHead(in.unread().substr(0, head.length));
        in.consume(head.length);
        if (const Rejection* why = std::get_if<Rejection>(&parsed)) {
            co_await sendFixedReply(socket, *why);
            co_await closeGracefully(socket, in);
            co_return;
        }
        ParsedHead& request = std::get<ParsedHead>(parsed);
        request.request.remoteAddr = peer;

        After after = co_await serveRequest(socket, in, request, router);
        switch (after) {
            case After::KeepOpen:
                break;
            case After::Close:
                co_await closeGracefully(socket, in);
                co_return;
            case After::Abandon:
            case After::HandedOver:
                co_return;  // an abandoned socket closes with this frame; a handed-over one is not ours
        }
        in.release();  // an idle connection holds no input storage
    }
}
