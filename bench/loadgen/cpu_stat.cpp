/*
 * Takes snapshots of CPU counters and turns two of them into percentages. The counters only grow,
 * so a single snapshot says nothing: take one before and one after the run and pass them in that
 * order. A figure whose source could not be read stays at -1.
 */
#include "cpu_stat.hpp"

#include <sys/resource.h>

#include <cstdio>

#include "clock.hpp"

namespace {

std::int64_t ownCpuNs() {
    rusage use{};
    if (::getrusage(RUSAGE_SELF, &use) != 0) return -1;
    auto ns = [](const timeval& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + std::int64_t{t.tv_usec} * 1000; };
    return ns(use.ru_utime) + ns(use.ru_stime);
}

}  // namespace

CpuTimes readCpuTimes() {
    CpuTimes t;
    t.wallNs = nowNs();
    t.selfNs = ownCpuNs();
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return t;
    unsigned long long v[10] = {};
    // cpu  user nice system idle iowait irq softirq steal guest guest_nice
    const int n = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
                              &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
    std::fclose(f);
    // The wall and process times are already set, so selfPercent can still be worked out.
    if (n < 8) return t;
    // guest time is already counted in user and nice
    for (int i = 0; i < 8; ++i) t.total += v[i];
    t.idle = v[3] + v[4];
    t.steal = v[7];
    t.ok = true;
    return t;
}

CpuUse cpuUseBetween(const CpuTimes& before, const CpuTimes& after) {
    CpuUse use;
    if (before.selfNs >= 0 && after.selfNs >= 0 && after.wallNs > before.wallNs)
        use.selfPercent = 100.0 * double(after.selfNs - before.selfNs) / double(after.wallNs - before.wallNs);
    if (!before.ok || !after.ok || after.total <= before.total) return use;
    const double total = double(after.total - before.total);
    const double steal = double(after.steal - before.steal);
    // With 1000 ticks in total, 600 idle and 50 stolen, busy is 35 % and steal 5 %.
    use.busyPercent = 100.0 * (total - double(after.idle - before.idle) - steal) / total;
    use.stealPercent = 100.0 * steal / total;
    return use;
}
