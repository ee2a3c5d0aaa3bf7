// The entry point: builds the hub, starts its thread, fills the route table
// and serves HTTP on port 3000 until serving fails, which ends the process
// with the failure as a fatal log line (exit status 1).
//
// serveIndex answers every path but /ws: the chat page for a GET of "/",
// 404 "not found" for any other path, 404 "method not found" for any other
// method.
#include <asio/awaitable.hpp>
#include <memory>
#include <thread>

#include "base/log.hpp"
#include "chat/client.hpp"
#include "chat/hub.hpp"
#include "http/error_reply.hpp"
#include "http/file_server.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace {

asio::awaitable<void> serveIndex(ResponseWriter& w, Request& r) {
    if (r.path != "/") {
        co_await sendPlainError(w, "not found", 404);
        co_return;
    }
    if (r.method != "GET") {
        co_await sendPlainError(w, "method not found", 404);
        co_return;
    }
    co_await serveFile(w, r, "templates/index.html");
}

}  // namespace

int main() {
    panicOnUncaughtException();  // e.g. on the hub thread
    std::shared_ptr<Hub> hub = NewHub();
    std::thread([hub] { hub->run(); }).detach();

    static Router router;  // read by every connection for the life of the process
    router.handle("/", serveIndex);
    router.handle("/ws", [hub](ResponseWriter& w, Request& r) { return serveWs(hub, w, r); });

    // The hub's thread does the work of every broadcast, so the event loops
    // get the other hardware threads. On two cores one loop beside the hub
    // fans out three to four times faster than two loops fighting it for a
    // core (bench/RESULTS.md).
    unsigned cores = std::thread::hardware_concurrency();
    Result<void> served = listenAndServe(":3000", router, cores > 1 ? cores - 1 : 1);
    fatal(served.error().text);
}
