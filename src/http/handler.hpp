// Handler: what the route table calls for a request. It runs as a coroutine
// on the connection's event loop and finishes the reply before it returns.
//
// A handler that throws is logged ("http: panic serving ADDR: TEXT" and a
// stack trace) and its connection is closed; every other connection goes on.
//
// Compiler caution (g++ 12.2): a co_await that is itself the condition of an
// if, switch or while miscompiles (crashes at run time), e.g.
// `if (!co_await w.write(x))`. Bind the result to a local first:
// `Result<void> sent = co_await w.write(x); if (!sent) ...`.
#pragma once

#include <asio/awaitable.hpp>
#include <functional>

#include "http/request.hpp"
#include "http/response_writer.hpp"

using Handler = std::function<asio::awaitable<void>(ResponseWriter&, Request&)>;
