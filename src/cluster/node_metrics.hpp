// NodeMetrics: what a node's Redis side has done, for its metrics page:
// one set per process (nodeMetrics()), relaxed atomics that any thread
// adds to or sets at any moment and the page reads as they are. The hub's
// own figures are beside them (chat/hub_stats.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

// One thread's connection to Redis (redis_link.hpp).
struct LinkFigures {
    std::atomic<bool> up{false};  // as the connection last found it
    std::atomic<std::uint64_t> reconnects{0};  // connections made after the first
};

struct NodeMetrics {
    std::atomic<std::uint64_t> appended{0};   // messages Redis took from this node's publisher
    std::atomic<std::uint64_t> delivered{0};  // messages the subscriber handed to the hub
    std::atomic<std::uint64_t> skipped{0};    // entries that hold no chat message
    std::atomic<std::uint64_t> repeats{0};    // second copies of a message, not delivered
    std::atomic<std::uint64_t> failovers{0};  // moves to a new Redis master

    LinkFigures publisher;
    LinkFigures subscriber;

    // Whether the subscriber has read to the end of the stream and handed
    // everything on since it last connected.
    std::atomic<bool> caughtUp{false};
    // How far the subscriber was behind the end of the stream at its last
    // read: entries, and seconds between the newest entry's id and the id
    // of the last entry handed on.
    std::atomic<std::uint64_t> lagEntries{0};
    std::atomic<double> lagSeconds{0};

    // The figures of the connection named `role` ("publisher",
    // "subscriber"), or null for a connection that has none.
    LinkFigures* link(std::string_view role);

    // Connected to Redis both ways and caught up with the stream: a node
    // that is ready for participants.
    bool ready() const { return whyNotReady().empty(); }
    // "" when ready, else what is missing ("the subscriber is not connected to Redis").
    std::string_view whyNotReady() const;
};

// The process's figures.
NodeMetrics& nodeMetrics();
