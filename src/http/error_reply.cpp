#include "http/error_reply.hpp"

#include <string>

asio::awaitable<void> sendPlainError(ResponseWriter& w, std::string_view text, int status) {
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.header().set("X-Content-Type-Options", "nosniff");
    w.writeHeader(status);
    std::string body(text);
    body.push_back('\n');
    (void)co_await w.write(body);  // a client that went away is the server's concern
}
