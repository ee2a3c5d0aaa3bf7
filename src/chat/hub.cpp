#include "chat/hub.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "base/handoff_await.hpp"
#include "base/log.hpp"
#include "chat/client.hpp"

namespace {

// The renderings kept for replays: those of the newest few thousand
// messages of one line (about 15,000 with the stock template).
constexpr std::size_t recentRenderingBytes = 4 << 20;

// The most messages one broadcast event takes. Bounded so that a flood
// still lets registrations and departures take their turn, and so that a
// run taken just below the pace's mark overshoots it by little.
constexpr std::size_t maxBroadcastRun = 32;

}  // namespace

Hub::Hub(TemplateLoader loadTemplate)
    : publish([this](MessageRun run) { return handoffPutAll(broadcast, std::move(run)); }),
      loadTemplate_(std::move(loadTemplate)),
      recent_(recentRenderingBytes) {}

std::shared_ptr<Hub> NewHub() { return std::make_shared<Hub>(MessageTemplate::load); }

void Hub::run() {
    for (;;) step();
}

void Hub::step() {
    // No queue has priority: among those with a waiting sender, one is
    // picked uniformly at random.
    switch (inbox_.wait({&register_, &unregister, &broadcast, &goAway})) {
        case 0: registerClient(register_.take()); break;
        case 1: unregisterClient(unregister.take()); break;
        case 3:
            goAway.take();
            closeEveryone();
            break;
        default: {
            // Paced, messages go one by one; otherwise every message
            // waiting behind the first goes round with it.
            const bool paced = mostWaiting >= BroadcastPace::farBehind;
            pace_.beforeBroadcast(mostWaiting);
            broadcastRun(broadcast.takeRun(paced ? 1 : maxBroadcastRun));
            break;
        }
    }
}

namespace {

// A replay is over once the newcomer's write pump has left at most this
// many of its renderings in the queue.
constexpr std::size_t replayTail = 16;

// The most renderings a replay makes ready before it hands them over: the
// pump starts on the first ones while the next are rendered.
constexpr std::size_t replayBatch = 64;

}  // namespace

void Hub::registerClient(const std::shared_ptr<Client>& client) {
    {
        std::unique_lock lock(mu);
        clients[client] = true;
        stats.participants.store(clients.size(), std::memory_order_relaxed);
    }
    logLine("client registered " + client->id);
    if (goingAway.load(std::memory_order_relaxed)) {
        if (client->send.close()) wakes_.add(client);
        wakes_.post();
        return;
    }
    if (messages.empty()) return;
    const auto start = std::chrono::steady_clock::now();
    replay(client);
    stats.replaySeconds.observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void Hub::replay(const std::shared_ptr<Client>& client) {
    // The whole history, oldest first, waiting for room as the client's
    // write pump drains the queue. The pump is woken at once rather than in
    // turn with the loop's other clients: the replay waits for it.
    // Renderings go in as many at a time as there is room for (up to a
    // batch): the queue's lock is taken once per batch, not once per
    // rendering, so the pump taking them is rarely made to wait for it.
    MessageTemplate tmpl = loadTemplate_();
    std::vector<Rendering> batch;
    for (std::size_t next = 0; next < messages.size();) {
        bool waited = false;
        const std::size_t room = client->send.waitForRoom(waited);
        if (room == 0) return giveUp(client);
        // The file may have changed while the replay waited for room.
        if (waited) tmpl = loadTemplate_();
        const std::size_t end = std::min(messages.size(), next + std::min(room, replayBatch));
        for (; next < end; ++next) batch.push_back(renderingOf(next, tmpl));
        if (client->send.putAll(batch) == SendQueue::Put::AddedWakeConsumer) WakeBatch::wakeNow(client);
    }
    // Renderings come from memory much faster than a pump sends them, so a
    // replay tends to end with the queue (nearly) full, and the next
    // broadcast would drop the newcomer for being behind when it is merely
    // new. The replay ends only once the pump has taken the history but a
    // few, leaving the newcomer as much room as everyone else. A pump that
    // has ended meanwhile takes nothing more: its client stays in the set
    // and leaves through its own unregister, like anyone whose peer left.
    client->send.waitTakenDownTo(replayTail);
}

// The client's write pump has ended with the queue full: nobody will make
// room again. The client is given up the way a slow one is dropped at a
// broadcast, so the hub never stalls on it.
void Hub::giveUp(const std::shared_ptr<Client>& client) {
    std::unique_lock lock(mu);
    client->send.close();
    clients.erase(client);
    stats.participants.store(clients.size(), std::memory_order_relaxed);
}

void Hub::unregisterClient(const std::shared_ptr<Client>& client) {
    std::unique_lock lock(mu);
    auto it = clients.find(client);
    if (it == clients.end()) return;  // dropped earlier: nothing to do
    if (client->send.close()) wakes_.add(client);
    logLine("client unregistered " + client->id);
    clients.erase(it);
    stats.participants.store(clients.size(), std::memory_order_relaxed);
    wakes_.post();
}

// Every client's queue closes: each write pump sends what is queued, then
// the going-away close frame, and the client leaves through its own
// unregister once its peer answers.
void Hub::closeEveryone() {
    goingAway.store(true, std::memory_order_relaxed);
    std::unique_lock lock(mu);
    for (const auto& [client, _] : clients) {
        if (client->send.close()) wakes_.add(client);
    }
    wakes_.post();
}

void Hub::broadcastRun(MessageRun run) {
    // Shared is enough: only this thread ever touches the set or the history.
    std::shared_lock lock(mu);
    const std::size_t first = messages.size();
    for (std::shared_ptr<const Message>& message : run) messages.push_back(std::move(message));
    if (clients.empty()) {
        mostWaiting = 0;
        keepWithinLimit();
        return;  // rendered later, if a replay needs it
    }

    // The walk never waits, so one rendering of each message serves every
    // recipient, and each recipient's queue takes the whole run at once.
    const MessageTemplate tmpl = loadTemplate_();
    std::vector<Rendering> renderings;
    renderings.reserve(messages.size() - first);
    for (std::size_t i = first; i < messages.size(); ++i) renderings.push_back(renderingOf(i, tmpl));
    std::size_t most = 0;
    for (auto it = clients.begin(); it != clients.end();) {
        std::size_t waiting = 0;
        SendQueue::Put put = it->first->send.offerAll(renderings, waiting);
        if (put == SendQueue::Put::Full) {
            // The client cannot keep up and is dropped, silently.
            if (it->first->send.close()) wakes_.add(it->first);
            it = clients.erase(it);
            stats.dropped.fetch_add(1, std::memory_order_relaxed);
            stats.participants.store(clients.size(), std::memory_order_relaxed);
            continue;
        }
        if (put == SendQueue::Put::AddedWakeConsumer) wakes_.add(it->first);
        most = std::max(most, waiting);
        ++it;
    }
    mostWaiting = most;
    wakes_.post();
    // Only now: every message of the run went round, though the history
    // may keep fewer.
    keepWithinLimit();
}

// With a bound, the oldest messages go, and their kept renderings with
// them. The renderings are kept by each message's number since the start,
// so the ones that stay keep their place.
void Hub::keepWithinLimit() {
    if (historyLimit != 0 && messages.size() > historyLimit) {
        trimmed_ += messages.size() - historyLimit;
        messages.erase(messages.begin(), messages.end() - std::ptrdiff_t(historyLimit));
        recent_.dropBefore(trimmed_);
    }
    stats.history.store(messages.size(), std::memory_order_relaxed);
}

Rendering Hub::renderingOf(std::size_t index, const MessageTemplate& tmpl) {
    const std::size_t number = trimmed_ + index;
    if (Rendering kept = recent_.find(number, tmpl)) return kept;
    Rendering made = std::make_shared<const std::string>(tmpl.render(*messages[index]));
    recent_.add(number, made, tmpl);
    return made;
}
