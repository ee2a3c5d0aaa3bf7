// Router: the process-wide route table. It is filled at start-up, before the
// server accepts anything, and only read afterwards (by every connection at
// once, without locks).
//
// A pattern is a path. One that ends in "/" matches every path below it (so
// "/" matches everything); any other matches exactly that path. Paths are
// compared segment by segment, each segment percent-decoded first, so
// "/%77s" matches "/ws" but "/ws%2F" does not. The longest matching pattern
// wins; neither the method nor the Host header takes part.
//
// Before matching, the table settles some requests itself:
//   target "*"          400, no body ("Connection: close" on HTTP/1.1+);
//                       OPTIONS * never gets here, the server answers it
//   CONNECT             the path is taken as sent (no cleaning); without
//                       a path (host:port) the reply is a 301 to "/"
//   any other method    a path not in its clean form gets the cleaning
//                       redirect (301) and no handler runs
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"

class Router {
public:
    // Adds a route. A pattern must begin with "/" and may be added once.
    void handle(std::string pattern, Handler handler);

    // Answers one request: the table's own replies, or the matching handler.
    asio::awaitable<void> serve(ResponseWriter& w, Request& r) const;

    // The pattern that a clean, percent-encoded path matches, or "" when
    // none does.
    std::string_view patternFor(std::string_view rawPath) const;

private:
    struct Route {
        std::string pattern;
        std::vector<std::string> segments;  // decoded; a subtree pattern's trailing "" is dropped
        bool subtree = false;
        Handler handler;
    };
    const Route* find(std::string_view rawPath) const;

    std::vector<Route> routes_;
};
