/*
 * Answers metrics and readiness requests on a listener with its own thread and event loop. The
 * router passes requests to serve(), which checks the path, then the method, and builds the body
 * afresh from the hub's stats and nodeMetrics(). Opening happens in the caller's thread, so its
 * failure can be returned; a later one is fatal.
 */
#include "cluster/metrics_server.hpp"

#include <asio/awaitable.hpp>
#include <thread>

#include "base/log.hpp"
#include "chat/hub.hpp"
#include "cluster/metrics_page.hpp"
#include "cluster/node_metrics.hpp"
#include "http/error_reply.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "metrics/exposition.hpp"

namespace {

// The body is taken by value so that the coroutine frame owns it across the co_await.
asio::awaitable<void> reply(ResponseWriter& w, int status, std::string_view contentType, std::string body) {
    w.header().set("Content-Type", contentType);
    w.header().set("Content-Length", std::to_string(body.size()));
    w.header().set("Cache-Control", "no-store");
    w.writeHeader(status);
    Result<void> written = co_await w.write(body);
    (void)written;  // a scraper that went away has nothing more to get
}

bool readOnly(const Request& r) { return r.method == "GET" || r.method == "HEAD"; }

asio::awaitable<void> serve(std::shared_ptr<Hub> hub, ResponseWriter& w, Request& r) {
    if (r.path != "/metrics" && r.path != "/ready") {
        co_await sendPlainError(w, "not found", 404);
        co_return;
    }
    // Path first: a POST to /other gets 404, one to /ready 405.
    if (!readOnly(r)) {
        w.header().set("Allow", "GET, HEAD");
        co_await sendPlainError(w, "method not allowed", 405);
        co_return;
    }
    if (r.path == "/metrics") {
        co_await reply(w, 200, expositionContentType, metricsPage(hub->stats, nodeMetrics()));
        co_return;
    }
    std::string_view missing = nodeMetrics().whyNotReady();
    if (missing.empty()) co_await reply(w, 200, "text/plain; charset=utf-8", "ready\n");
    else co_await reply(w, 503, "text/plain; charset=utf-8", "not ready: " + std::string(missing) + "\n");
}

}  // namespace

Result<void> startMetricsServer(std::string_view addr, std::shared_ptr<Hub> hub) {
    Result<Listener> listener = openListener(addr);
    if (!listener) return listener.error();
    static Router router;  // read by the metrics loop for the life of the process
    router.handle("/", [hub](ResponseWriter& w, Request& r) { return serve(hub, w, r); });
    // The thread gets its own copy of the listener, as this function returns while serving goes
    // on.
    std::thread([listener = *listener] {
        static EventLoops loop(1);
        Result<void> served = serveListener(listener, router, loop);
        fatal(served.error().text);
    }).detach();
    return {};
}
