/*
 * Keeps a Swarm running through poll() until a goal or a time limit is reached, and builds the
 * result text by chained appends in which numbers become strings first.
 */
#include "phases.hpp"

#include "clock.hpp"

// On a timeout the clients still in progress are left as they are, so the caller has to look at
// the swarm's counts to tell success from a time limit.
double connectClients(Swarm& swarm, int count, double timeoutS) {
    const std::int64_t start = nowNs();
    swarm.add(count);
    while (swarm.pending() > 0 && secondsBetween(start, nowNs()) < timeoutS) swarm.poll(20);
    return secondsBetween(start, nowNs());
}

void pollFor(Swarm& swarm, double seconds) {
    const std::int64_t start = nowNs();
    while (secondsBetween(start, nowNs()) < seconds) swarm.poll(20);
}

ResultLine& ResultLine::add(std::string_view key, std::string_view value) {
    text_ += ' ';
    text_.append(key);
    text_ += '=';
    for (char c : value) text_ += (c == ' ' ? '_' : c);  // one word per value
    return *this;
}

ResultLine& ResultLine::add(std::string_view key, double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return add(key, std::string_view(buf));
}

ResultLine& ResultLine::add(std::string_view key, long long value) { return add(key, std::to_string(value)); }

ResultLine& ResultLine::addCpu(const CpuUse& use) {
    return add("busy_pct", use.busyPercent, 1).add("steal_pct", use.stealPercent, 1).add("loadgen_cpu_pct", use.selfPercent, 0);
}
