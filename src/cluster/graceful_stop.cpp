#include "cluster/graceful_stop.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "base/log.hpp"
#include "chat/hub.hpp"
#include "cluster/publisher.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Participants leave as their pages answer the close frame: looked at a few
// times a second.
constexpr std::chrono::milliseconds lookEvery{20};

void waitUntilLeft(const Hub& hub, Clock::time_point deadline) {
    while (hub.stats.participants.load(std::memory_order_relaxed) > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(lookEvery);
}

}  // namespace

void stopGracefullyOnSigterm(std::shared_ptr<Hub> hub, std::shared_ptr<Publisher> publisher) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    std::thread([term, hub = std::move(hub), publisher = std::move(publisher)] {
        int received = 0;
        while (sigwait(&term, &received) != 0) {
        }
        const Clock::time_point deadline = Clock::now() + stopWithin;
        logLine("chat-cluster: stopping (SIGTERM)");
        // Taken at the hub's next event; a replay under way ends first.
        hub->goAway.put(true, nullptr);
        waitUntilLeft(*hub, deadline);
        (void)publisher->waitAppended(deadline);
        ::_exit(0);
    }).detach();
}
