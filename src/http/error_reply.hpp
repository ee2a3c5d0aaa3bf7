// The plain-text error reply: "Content-Type: text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff", the status, and the text plus one line
// feed as the body. The server adds Date and Content-Length.
#pragma once

#include <asio/awaitable.hpp>
#include <string_view>

#include "http/response_writer.hpp"

asio::awaitable<void> sendPlainError(ResponseWriter& w, std::string_view text, int status);
