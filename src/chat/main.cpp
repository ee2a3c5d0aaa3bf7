// The entry point: builds the hub, starts its thread and serves the chat on
// port 3000 (chat/serve.hpp) until serving fails, which ends the process
// with the failure as a fatal log line (exit status 1).
#include <memory>
#include <thread>

#include "base/log.hpp"
#include "chat/hub.hpp"
#include "chat/serve.hpp"

int main() {
    panicOnUncaughtException();  // e.g. on the hub thread
    std::shared_ptr<Hub> hub = NewHub();
    std::thread([hub] { hub->run(); }).detach();

    Result<void> served = serveChat(hub, ":3000");
    fatal(served.error().text);
}
