// What the process itself costs the machine, as a scraper reads it:
// resident memory and the descriptor table's use against its limit.
#pragma once

#include <cstddef>

#include "base/result.hpp"

struct ProcessFigures {
    std::size_t residentBytes = 0;  // from /proc/self/statm
    std::size_t openDescriptors = 0;
    std::size_t maxDescriptors = 0;  // the soft RLIMIT_NOFILE
};

// Reads the figures now. The statm read takes a descriptor the way every
// descriptor made while serving is made (under the process's reserve).
Result<ProcessFigures> readProcessFigures();
