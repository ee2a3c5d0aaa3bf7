// How busy the whole machine was over a run, from the first line of
// /proc/stat: the generator and the server share two cores with whatever
// else runs, and on a virtual machine the hypervisor steals time too. Both
// figures go with every result, so results are only compared when the
// machine was in a similar state. The generator's own share goes with
// them, to show whether it, rather than the server, set the pace.
#pragma once

#include <cstdint>

struct CpuTimes {
    std::uint64_t total = 0;
    std::uint64_t idle = 0;   // idle and waiting for I/O
    std::uint64_t steal = 0;
    bool ok = false;          // false when /proc/stat could not be read
    std::int64_t wallNs = 0;  // when it was read
    std::int64_t selfNs = 0;  // CPU time this process had used by then
};

CpuTimes readCpuTimes();

struct CpuUse {
    double busyPercent = -1;   // time at work, steal not included; -1: unknown
    double stealPercent = -1;
    double selfPercent = -1;   // of one core
};

CpuUse cpuUseBetween(const CpuTimes& before, const CpuTimes& after);
