// idle: N clients connect and stay, answering pings, for S seconds. The
// caller reads the server's memory while they are held: "READY" is printed
// once every client is connected.
#include <cstdio>

#include "modes.hpp"
#include "phases.hpp"

namespace {

class IdleEvents final : public Swarm::Events {
public:
    void message(int, std::string_view, std::int64_t) override {}
    void closed(int) override {}
};

}  // namespace

int runIdle(const Options& o) {
    IdleEvents events;
    Swarm swarm(o.port, o.path, o.concurrency, events);
    if (o.splitPort != 0) swarm.splitAcross(o.splitPort);
    const double connectS = connectClients(swarm, o.clients, o.connectTimeout);
    std::printf("READY connected=%d connect_s=%.3f\n", swarm.open(), connectS);
    std::fflush(stdout);

    const CpuTimes cpuBefore = readCpuTimes();
    pollFor(swarm, o.hold);
    const CpuUse cpu = cpuUseBetween(cpuBefore, readCpuTimes());

    const int connected = swarm.open() + int(swarm.disconnects());
    const bool held = connected == o.clients && swarm.open() == o.clients;
    ResultLine line("idle");
    line.add("status", held ? "ok" : "lost")
        .add("clients", o.clients)
        .add("connected", connected)
        .add("connect_s", connectS, 3)
        .add("hold_s", o.hold, 1)
        .add("still_open", swarm.open())
        .add("disconnects", (long long)swarm.disconnects())
        .add("pings_answered", (long long)swarm.pingsAnswered());
    if (!swarm.firstFailure().empty()) line.add("failure", swarm.firstFailure());
    line.addCpu(cpu).print();
    return held ? 0 : 1;
}
