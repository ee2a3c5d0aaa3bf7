// The steps every mode goes through: connecting clients, letting the
// server settle, and the one RESULT line a run prints for the caller.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "cpu_stat.hpp"
#include "swarm.hpp"

// Adds `count` clients and polls until every one is open or has failed, or
// `timeoutS` passes. Returns the seconds it took.
double connectClients(Swarm& swarm, int count, double timeoutS);

// Keeps the swarm going (pings answered) for `seconds`.
void pollFor(Swarm& swarm, double seconds);

// "RESULT <mode> key=value ..." on one line, for scripts to read.
class ResultLine {
public:
    explicit ResultLine(std::string_view mode) : text_("RESULT ") { text_.append(mode); }
    ResultLine& add(std::string_view key, std::string_view value);
    ResultLine& add(std::string_view key, double value, int decimals);
    ResultLine& add(std::string_view key, long long value);
    ResultLine& addCpu(const CpuUse& use);  // busy_pct, steal_pct, loadgen_cpu_pct
    void print() const { std::printf("%s\n", text_.c_str()); std::fflush(stdout); }

private:
    std::string text_;
};
