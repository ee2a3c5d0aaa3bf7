// HubStats: what the hub has done, for a node's metrics. The hub's thread
// alone writes the figures, as relaxed atomics, so any thread may read
// them at any moment; chat-server keeps them but shows them to nobody.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "metrics/histogram.hpp"

struct HubStats {
    std::atomic<std::size_t> participants{0};  // clients in the set now
    std::atomic<std::uint64_t> dropped{0};     // clients dropped at a broadcast for a full queue
    std::atomic<std::size_t> history{0};       // messages in the history now
    // How long each replay of a history to a newcomer took, in seconds,
    // from a millisecond (a short history) to a minute (a long one sent to
    // a modest link).
    Histogram replaySeconds{{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60}};
};
