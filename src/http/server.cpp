/*
 * Turns a listening descriptor into running connections. serveListener() wraps it in an acceptor
 * on the first loop and spawns acceptLoop(), which accepts each socket onto the loop that
 * loops.next() names and spawns its connection coroutine there. A lasting accept error is stored
 * in `failure`, a local of serveListener(); the completion handler then stops the first loop so
 * that the blocked caller can return it.
 */
#include "http/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <csignal>
#include <exception>
#include <thread>

#include "base/log.hpp"
#include "http/accept_retry.hpp"
#include "http/connection.hpp"
#include "http/event_loops.hpp"

namespace {

using asio::ip::tcp;

// "[::]:3000" or "0.0.0.0:3000": the listener's own address, for failure texts.
std::string localText(const tcp::acceptor& acceptor) {
    asio::error_code ec;
    tcp::endpoint local = acceptor.local_endpoint(ec);
    if (ec) return "?";
    std::string host = local.address().to_string();
    if (local.address().is_v6()) host = "[" + host + "]";
    return host + ":" + std::to_string(local.port());
}

// A failure that escapes a connection is a fault of the program.
void failOnException(std::exception_ptr failure) {
    // A coroutine that ends normally calls this too, with a null pointer.
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        panic(e.what());
    } catch (...) {
        panic("unknown exception");
    }
}

// The references must outlive the coroutine: acceptor and failure live in serveListener()'s frame,
// which stays blocked in runFirst() meanwhile.
asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, EventLoops& loops, const Router& router, Error& failure) {
    const std::string local = localText(acceptor);
    AcceptBackoff backoff;
    for (;;) {
        asio::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(loops.next(), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            std::string text = "accept tcp " + local + ": accept4: " + systemErrorText(ec.value());
            if (!isTemporaryAcceptError(ec)) {
                failure = Error{std::move(text)};
                co_return;
            }
            std::chrono::milliseconds delay = backoff.next();
            logLine("http: Accept error: " + text + "; retrying in " + formatDelay(delay));
            asio::steady_timer pause(acceptor.get_executor(), delay);
            // Suspends only this coroutine, so other work on the first loop goes on during the
            // delay. The wait's own error is ignored.
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        backoff.reset();
        // A failure here is ignored and the connection is served all the same.
        socket.set_option(tcp::no_delay(true), ec);  // replies are written whole; do not hold them back
        // Read in a statement of its own, since the next one moves the socket away and function
        // arguments have no fixed order of evaluation.
        asio::any_io_executor loop = socket.get_executor();
        asio::co_spawn(loop, serveConnection(std::move(socket), router), failOnException);
    }
}

}  // namespace

Result<void> listenAndServe(std::string_view addr, const Router& router, EventLoops& loops) {
    Result<Listener> listener = openListener(addr);
    if (!listener) return listener.error();
    return serveListener(*listener, router, loops);
}

Result<void> serveListener(Listener listener, const Router& router, EventLoops& loops) {
    // A peer that vanished must make a write fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    asio::io_context& main = loops.first();

    asio::error_code ec;
    tcp::acceptor acceptor(main);
    // The protocol must match the descriptor's family. On success the acceptor owns the descriptor
    // and closes it when destroyed.
    acceptor.assign(listener.family == AF_INET6 ? tcp::v6() : tcp::v4(), listener.fd, ec);
    if (ec) return Error{"listen tcp: " + systemErrorText(ec.value())};

    Error failure{"accept loop ended"};
    asio::co_spawn(main, acceptLoop(acceptor, loops, router, failure), [&](std::exception_ptr e) {
        failOnException(e);
        main.stop();
    });
    // runFirst() blocks, so the other loops have to be started before it.
    loops.startOthers();
    loops.runFirst();
    return failure;
}
