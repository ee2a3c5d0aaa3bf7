/*
 * Keeps routes in a flat list and picks one by linear search. handle() splits a pattern into
 * decoded segments once; find() splits the request path the same way, compares whole segments and
 * prefers the longest pattern; serve() settles targets that need no route, then awaits the handler
 * found. find() returns a pointer into the list, so handle() must not run once requests are being
 * served.
 */
#include "http/router.hpp"

#include <stdexcept>

#include "base/log.hpp"
#include "http/clean_path.hpp"
#include "http/error_reply.hpp"
#include "http/redirect.hpp"
#include "http/request_target.hpp"

namespace {

// "/a/%62/" -> {"a", "b", ""}. A segment that cannot be decoded is compared
// as written.
std::vector<std::string> decodedSegments(std::string_view path) {
    std::vector<std::string> out;
    if (path.empty() || path.front() != '/') return out;
    path.remove_prefix(1);
    for (;;) {
        // The split comes before decoding, so an escaped slash stays inside its segment: "/ws%2F"
        // gives {"ws/"}, while "/ws/" gives {"ws", ""}.
        std::size_t slash = path.find('/');
        std::string_view raw = path.substr(0, slash);
        out.push_back(percentDecode(raw).value_or(std::string(raw)));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

bool matches(const std::vector<std::string>& pattern, bool subtree, const std::vector<std::string>& path) {
    if (subtree) {
        // The path needs at least one segment more than the pattern. "/a/" is stored as {"a"}, so
        // "/a" fails, while "/a/" ({"a", ""}) and "/a/b" pass.
        if (path.size() <= pattern.size()) return false;
        for (std::size_t i = 0; i < pattern.size(); ++i)
            if (path[i] != pattern[i]) return false;
        return true;
    }
    return path == pattern;
}

}  // namespace

void Router::handle(std::string pattern, Handler handler) {
    if (pattern.empty() || pattern.front() != '/') panic("http: invalid pattern \"" + pattern + "\"");
    for (const Route& r : routes_)
        if (r.pattern == pattern) panic("http: multiple registrations for " + pattern);
    Route route;
    route.segments = decodedSegments(pattern);
    route.subtree = pattern.back() == '/';
    if (route.subtree) route.segments.pop_back();
    // Moved last, because the segments and the subtree flag are read from it.
    route.pattern = std::move(pattern);
    route.handler = std::move(handler);
    routes_.push_back(std::move(route));
}

const Router::Route* Router::find(std::string_view rawPath) const {
    std::vector<std::string> path = decodedSegments(rawPath);
    const Route* best = nullptr;
    for (const Route& r : routes_) {
        if (!matches(r.segments, r.subtree, path)) continue;
        // Length counts the pattern as written: "/%77s" (5) beats "/ws" (3). On a tie the earlier
        // registration stays.
        if (!best || r.pattern.size() > best->pattern.size()) best = &r;
    }
    return best;
}

std::string_view Router::patternFor(std::string_view rawPath) const {
    const Route* route = find(rawPath);
    return route ? std::string_view(route->pattern) : std::string_view{};
}

asio::awaitable<void> Router::serve(ResponseWriter& w, Request& r) const {
    if (r.target == "*") {
        if (r.atLeast11()) w.header().set("Connection", "close");
        w.writeHeader(400);
        co_return;
    }

    if (r.method == "CONNECT") {
        if (r.rawPath.empty()) {
            co_await sendRedirect(w, r, redirectLocation("/", r.rawQuery));
            co_return;
        }
    } else if (std::string clean = cleanPath(r.rawPath); clean != r.rawPath) {
        co_await sendRedirect(w, r, redirectLocation(clean, r.rawQuery));
        co_return;
    }

    const Route* route = find(r.rawPath);
    if (!route) {
        co_await sendPlainError(w, "404 page not found", 404);
        co_return;
    }
    co_await route->handler(w, r);
}
