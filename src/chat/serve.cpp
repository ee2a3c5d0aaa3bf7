// serveIndex answers every path but /ws: the chat page for a GET of "/",
// 404 "not found" for any other path, 404 "method not found" for any other
// method.
#include "chat/serve.hpp"

#include <sched.h>

#include <asio/awaitable.hpp>
#include <thread>

#include "base/descriptor_reserve.hpp"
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

// The cores this process may run on (a CPU set or affinity mask may give it
// fewer than the machine has): one event loop each.
unsigned usableCores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

}  // namespace

Result<void> serveChat(std::shared_ptr<Hub> hub, std::string_view addr) {
    DescriptorReserve::process();  // before the listener, as below
    Result<Listener> listener = openListener(addr);
    if (!listener) return listener.error();
    return serveChat(std::move(hub), *listener);
}

Result<void> serveChat(std::shared_ptr<Hub> hub, Listener listener) {
    // Held back from here on, before anything can fill the table, so the
    // message template can always be read (base/descriptor_reserve.hpp).
    DescriptorReserve::process();
    static Router router;  // read by every connection for the life of the process
    router.handle("/", serveIndex);
    // Participants live on every loop but the last: with the hub's thread
    // that is one busy thread per core. HTTP requests use every loop.
    static EventLoops loops(usableCores());
    std::size_t participantLoops = loops.size() > 1 ? loops.size() - 1 : 1;
    router.handle("/ws", [hub, participantLoops](ResponseWriter& w, Request& r) {
        return serveWs(hub, w, r, loops.nextAmongFirst(participantLoops));
    });

    return serveListener(listener, router, loops);
}
