/*
 * Looks up a link by role and derives readiness from the shared atomics, naming the first
 * condition missing.
 */
#include "cluster/node_metrics.hpp"

LinkFigures* NodeMetrics::link(std::string_view role) {
    if (role == "publisher") return &publisher;
    if (role == "subscriber") return &subscriber;
    return nullptr;
}

// With both links down, only the subscriber is named.
std::string_view NodeMetrics::whyNotReady() const {
    if (!subscriber.up.load(std::memory_order_relaxed)) return "the subscriber is not connected to Redis";
    if (!publisher.up.load(std::memory_order_relaxed)) return "the publisher is not connected to Redis";
    if (!caughtUp.load(std::memory_order_relaxed)) return "the stream is not read to its end yet";
    return "";
}

NodeMetrics& nodeMetrics() {
    // Built on first call, thread-safely.
    static NodeMetrics metrics;
    return metrics;
}
