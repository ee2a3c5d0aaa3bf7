// fanout: N clients connect; client 0 sends M chat messages with at most W
// in flight; every client (the sender too) should receive every message.
// Measured from the first send to the last delivery.
//
// join: the same flood, and every J ms of it a newcomer joins. Newcomers
// read everything as it arrives, so none of them may be dropped: each must
// end with every message, the history it was replayed and the rest. They
// are not among the clients the window waits for, so the rate shows what
// their replays cost everyone else.
#include <cstdio>
#include <vector>

#include "broadcast.hpp"
#include "clock.hpp"
#include "markers.hpp"
#include "modes.hpp"
#include "phases.hpp"

namespace {

class FanoutEvents final : public Swarm::Events {
public:
    FanoutEvents(Broadcast& broadcast, int clients) : broadcast_(broadcast), clients_(clients) {}
    void message(int client, std::string_view payload, std::int64_t now) override {
        if (client >= clients_) {
            forEachMarker(payload, [&](std::int64_t) { ++joiners[std::size_t(client - clients_)].received; });
            return;
        }
        forEachMarker(payload, [&](std::int64_t seq) { broadcast_.received(client, seq, now); });
    }
    void closed(int client) override {
        if (client >= clients_) joiners[std::size_t(client - clients_)].dropped = true;
        else broadcast_.lost(client);
    }

    // Newcomers, in the order they joined: numbered from `clients` on.
    struct Joiner {
        long received = 0;
        bool dropped = false;
    };
    std::vector<Joiner> joiners;

private:
    Broadcast& broadcast_;
    const int clients_;
};

}  // namespace

int runFanout(const Options& o) {
    const bool joins = o.mode == "join";
    Broadcast broadcast(0, o.messages, o.window, o.payloadBytes, o.clients);
    FanoutEvents events(broadcast, o.clients);
    Swarm swarm(o.port, o.path, o.concurrency, events);
    if (o.splitPort != 0) swarm.splitAcross(o.splitPort);

    const double connectS = connectClients(swarm, o.clients, o.connectTimeout);
    std::printf("fanout: port=%d split_port=%d clients=%d connected=%d connect_s=%.3f messages=%ld window=%d payload_bytes=%zu\n",
                o.port, o.splitPort, o.clients, swarm.open(), connectS, o.messages, o.window, chatPayload(0, o.payloadBytes).size());
    if (swarm.open() < o.clients) {
        ResultLine("fanout").add("error", "not-connected").add("connected", swarm.open()).add("failure", swarm.firstFailure()).print();
        return 1;
    }
    std::fflush(stdout);  // a caller may attach a tracer to the server during the settling
    pollFor(swarm, o.settleMs / 1000.0);

    const CpuTimes cpuBefore = readCpuTimes();
    // The window is topped up after each pass over the ready sockets, in
    // one write: messages that find room together leave together.
    bool senderOpen = broadcast.topUp(swarm);
    std::int64_t nextJoin = broadcast.firstSend();
    while (senderOpen && !broadcast.done()) {
        swarm.poll(joins ? 1 : 50);
        senderOpen = broadcast.topUp(swarm);
        const std::int64_t now = nowNs();
        if (joins && now >= nextJoin) {
            swarm.add(1);
            events.joiners.emplace_back();
            nextJoin += std::int64_t(o.joinEveryMs) * 1'000'000;
        }
        if (secondsBetween(broadcast.lastProgress(), now) > o.stall) break;
        if (secondsBetween(broadcast.firstSend(), now) > o.timeout) break;
    }
    const CpuUse cpu = cpuUseBetween(cpuBefore, readCpuTimes());

    // The newcomers' replays may still be under way: wait until each has
    // every message or has gone, or nothing arrives for a while.
    auto joinersPending = [&] {
        long pending = 0;
        for (const FanoutEvents::Joiner& j : events.joiners) pending += !j.dropped && j.received < broadcast.sent();
        return pending;
    };
    for (std::int64_t lastChange = nowNs(), last = -1; joins && joinersPending() > 0;) {
        swarm.poll(50);
        long received = 0;
        for (const FanoutEvents::Joiner& j : events.joiners) received += j.received;
        if (received != last) last = received, lastChange = nowNs();
        if (secondsBetween(lastChange, nowNs()) > o.stall) break;
    }
    long dropped = 0;
    for (const FanoutEvents::Joiner& j : events.joiners) dropped += j.dropped;

    const double elapsed = secondsBetween(broadcast.firstSend(), broadcast.lastDelivery());
    const auto delivered = (long long)broadcast.delivered();
    const LatencyHistogram& lat = broadcast.latencies();
    const bool complete = broadcast.done() && broadcast.sent() == o.messages;
    std::printf("  latency_ms p50=%.3f p90=%.3f p99=%.3f max=%.3f (over %lld deliveries)\n", lat.percentileMs(0.50),
                lat.percentileMs(0.90), lat.percentileMs(0.99), lat.maxMs(), delivered);
    ResultLine line(joins ? "join" : "fanout");
    line.add("status", complete ? "ok" : (senderOpen ? "incomplete" : "sender-lost"))
        .add("clients", o.clients)
        .add("connected", o.clients)
        .add("messages", o.messages)
        .add("sent", (long long)broadcast.sent())
        .add("window", o.window)
        .add("elapsed_s", elapsed, 3)
        .add("deliveries", delivered)
        .add("missing", (long long)(broadcast.expected() - broadcast.delivered()))
        .add("dps", elapsed > 0 ? double(delivered) / elapsed : 0.0, 0)
        .add("p50_ms", lat.percentileMs(0.50), 3)
        .add("p90_ms", lat.percentileMs(0.90), 3)
        .add("p99_ms", lat.percentileMs(0.99), 3)
        .add("max_ms", lat.maxMs(), 3)
        .add("disconnects", (long long)swarm.disconnects())
        .add("strays", (long long)broadcast.strays());
    if (joins) {
        line.add("joiners", (long long)events.joiners.size())
            .add("joiners_dropped", (long long)dropped)
            .add("joiners_short", (long long)joinersPending());
    }
    line.addCpu(cpu).print();
    return complete && swarm.disconnects() == 0 && joinersPending() == 0 ? 0 : 1;
}
