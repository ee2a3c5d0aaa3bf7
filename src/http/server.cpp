#include "http/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <csignal>
#include <exception>
#include <optional>
#include <thread>

#include "base/descriptor_reserve.hpp"
#include "base/descriptor_use.hpp"
#include "base/log.hpp"
#include "http/accept_gate.hpp"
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

// How often a closed gate looks at the table again.
constexpr std::chrono::milliseconds gateLook{100};

// Connections taken in a row before the loop lets its other work run.
constexpr int acceptBurst = 16;

// Counts the descriptor table and logs the gate's change, if any. A count
// that fails (poll(2) out of memory) leaves the gate as it was, and the next
// look counts again.
void lookAtTable(AcceptGate& gate) {
    Result<DescriptorUse> use = countDescriptors();
    if (!use) return;
    AcceptGate::Change change = gate.counted(*use);
    if (change != AcceptGate::Change::none) logLine(gateChangeLine(change, *use));
}

// A connection the peer gave up while it waited in the listener's queue:
// nothing to take, nothing to log.
bool abortedBeforeTaken(const asio::error_code& ec) {
    return ec == asio::error::connection_aborted || ec == asio::error_code(EPROTO, asio::error::get_system_category());
}

// Takes the connections waiting on the listener, while the gate lets it,
// each onto the next event loop. The listener is non-blocking: an accept
// that finds no connection waits for the next one to arrive.
asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, EventLoops& loops, const Router& router, Error& failure) {
    const std::string local = localText(acceptor);
    DescriptorReserve& reserve = DescriptorReserve::process();
    AcceptBackoff backoff;
    AcceptGate gate;
    asio::steady_timer pause(acceptor.get_executor());
    // The loop the next connection goes to: moved on only by a connection
    // taken, so accepts that find none do not skip loops.
    std::optional<asio::any_io_executor> target;
    int burst = 0;
    for (;;) {
        asio::error_code ec;
        if (gate.needsCount()) lookAtTable(gate);
        if (!gate.isOpen()) {
            pause.expires_after(gateLook);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }

        if (!target) target = loops.next();
        tcp::socket socket = reserve.make([&] { return acceptor.accept(*target, ec); });
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            burst = 0;
            // A failed wait shows again in the accept that follows.
            co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        if (abortedBeforeTaken(ec)) continue;
        if (ec) {
            // Our own table full: the gate closes, with its one log line.
            if (isDescriptorShortage(ec)) {
                lookAtTable(gate);
                if (!gate.isOpen()) continue;
            }
            std::string text = "accept tcp " + local + ": accept4: " + systemErrorText(ec.value());
            if (!isTemporaryAcceptError(ec)) {
                failure = Error{std::move(text)};
                co_return;
            }
            std::chrono::milliseconds delay = backoff.next();
            logLine("http: Accept error: " + text + "; retrying in " + formatDelay(delay));
            pause.expires_after(delay);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        target.reset();
        backoff.reset();
        gate.accepted();
        socket.set_option(tcp::no_delay(true), ec);  // replies are written whole; do not hold them back
        asio::any_io_executor loop = socket.get_executor();
        asio::co_spawn(loop, serveConnection(std::move(socket), router), failOnException);
        if (++burst == acceptBurst) {
            burst = 0;
            co_await asio::post(acceptor.get_executor(), asio::use_awaitable);
        }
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
    acceptor.assign(listener.family == AF_INET6 ? tcp::v6() : tcp::v4(), listener.fd, ec);
    if (ec) return Error{"listen tcp: " + systemErrorText(ec.value())};
    // Accepts never block (the loop waits for the listener to be readable),
    // and a connection aborted in the queue is reported rather than waited
    // past inside the accept.
    acceptor.non_blocking(true, ec);
    if (!ec) acceptor.set_option(asio::socket_base::enable_connection_aborted(true), ec);
    if (ec) return Error{"listen tcp: " + systemErrorText(ec.value())};

    Error failure{"accept loop ended"};
    asio::co_spawn(main, acceptLoop(acceptor, loops, router, failure), [&](std::exception_ptr e) {
        failOnException(e);
        main.stop();
    });
    loops.startOthers();
    loops.runFirst();
    return failure;
}
