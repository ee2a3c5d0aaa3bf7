// One HTTP/1.x connection, served as a coroutine on the event loop it was
// pinned to when accepted.
//
// Requests are read and answered strictly one after another: a head, the
// handler, the end of the reply, then the next head. There are no time
// limits on any of it. A head that cannot be read gets its fixed reply and
// the connection closes; a peer that goes away mid-head is let go silently.
// A handler that fails (throws) is logged as "http: panic serving ADDR:
// TEXT" with a stack trace and costs only its own connection. A handler that
// takes the connection over (hijack) ends the server's part at once.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "http/router.hpp"

asio::awaitable<void> serveConnection(asio::ip::tcp::socket socket, const Router& router);
