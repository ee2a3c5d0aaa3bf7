// replay: client 0 stores H messages (sent with at most W in flight, each
// waited for until it comes back), then a newcomer connects and is timed
// from the start of its connect until it has received all H.
//
// With --checkpoint C it stops after the first C, prints "CHECKPOINT C" and
// holds for --hold seconds, then stores the rest, prints "READY" and holds
// again before the newcomer comes: a caller reads the server's memory at
// both points, and what the history costs per message lies between them.
#include <cstdio>
#include <memory>

#include "broadcast.hpp"
#include "clock.hpp"
#include "markers.hpp"
#include "modes.hpp"
#include "phases.hpp"

namespace {

// Client numbers start at 0, so this matches no client and all messages go to the fill until the
// newcomer is set.
constexpr int nobody = -1;

class ReplayEvents final : public Swarm::Events {
public:
    void message(int client, std::string_view payload, std::int64_t now) override {
        if (client != newcomer) {
            forEachMarker(payload, [&](std::int64_t seq) { fill->received(client, seq, now); });
            return;
        }
        forEachMarker(payload, [&](std::int64_t) { ++replayed; });
        ++replayMessages;
        lastArrival = now;
    }
    void closed(int client) override {
        if (client == newcomer) newcomerLost = true;
        else fill->lost(client);
    }

    std::unique_ptr<Broadcast> fill;  // the messages being stored
    int newcomer = nobody;
    long replayed = 0;
    long replayMessages = 0;
    std::int64_t lastArrival = 0;
    bool newcomerLost = false;
};

// Client 0 sends `count` messages and receives each back: they are stored.
// False, with the RESULT line printed, when that did not complete.
bool store(Swarm& swarm, ReplayEvents& events, long count, const Options& o) {
    events.fill = std::make_unique<Broadcast>(0, count, o.window, o.payloadBytes, 1);
    Broadcast& fill = *events.fill;
    bool senderOpen = swarm.open() >= 1 && fill.topUp(swarm);
    while (senderOpen && !fill.done() && secondsBetween(fill.lastProgress(), nowNs()) < o.stall) {
        swarm.poll(50);
        senderOpen = fill.topUp(swarm);
    }
    if (!fill.done()) {
        ResultLine("replay").add("status", "fill-incomplete").add("stored", (long long)fill.delivered())
            .add("failure", swarm.firstFailure()).print();
        return false;
    }
    std::printf("replay: stored %ld messages in %.3f s\n", count, secondsBetween(fill.firstSend(), fill.lastDelivery()));
    return true;
}

}  // namespace

int runReplay(const Options& o) {
    ReplayEvents events;
    Swarm swarm(o.port, o.path, o.concurrency, events);

    connectClients(swarm, 1, o.connectTimeout);
    if (o.checkpoint > 0) {
        if (!store(swarm, events, o.checkpoint, o)) return 1;
        std::printf("CHECKPOINT %ld\n", o.checkpoint);
        std::fflush(stdout);
        pollFor(swarm, o.hold);
    }
    if (!store(swarm, events, o.history - o.checkpoint, o)) return 1;
    if (o.checkpoint > 0) {
        std::printf("READY\n");
        std::fflush(stdout);
        pollFor(swarm, o.hold);
    }

    const CpuTimes cpuBefore = readCpuTimes();
    const std::int64_t start = nowNs();
    events.newcomer = swarm.add(1);
    std::int64_t lastCount = -1, lastChange = start;
    while (events.replayed < o.history && !events.newcomerLost) {
        swarm.poll(50);
        const std::int64_t now = nowNs();
        if (events.replayed != lastCount) lastCount = events.replayed, lastChange = now;
        if (secondsBetween(lastChange, now) > o.stall || secondsBetween(start, now) > o.timeout) break;
    }
    const CpuUse cpu = cpuUseBetween(cpuBefore, readCpuTimes());

    const bool complete = events.replayed >= o.history;
    ResultLine line("replay");
    line.add("status", complete ? "ok" : (events.newcomerLost ? "newcomer-lost" : "incomplete"))
        .add("history", (long long)o.history)
        .add("replay_s", complete ? secondsBetween(start, events.lastArrival) : 0.0, 5)
        .add("received", (long long)events.replayed)
        .add("ws_messages", (long long)events.replayMessages);
    if (!swarm.firstFailure().empty()) line.add("failure", swarm.firstFailure());
    line.addCpu(cpu).print();
    return complete ? 0 : 1;
}
