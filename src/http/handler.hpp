// Handler: what the route table calls for a request. It runs as a coroutine
// on the connection's event loop and finishes the reply before it returns.
#pragma once

#include <asio/awaitable.hpp>
#include <functional>

#include "http/request.hpp"
#include "http/response_writer.hpp"

using Handler = std::function<asio::awaitable<void>(ResponseWriter&, Request&)>;
