/*
 * Turns the hub's and the Redis side's atomic figures into the text of one metrics page. Figures
 * are loaded one by one with relaxed order and no lock, so those on one page may come from
 * slightly different moments. Each call fills an Exposition of its own, passed in turn to the
 * helpers, and returns its text; nothing is kept between calls.
 */
#include "cluster/metrics_page.hpp"

#include "metrics/exposition.hpp"
#include "metrics/process_figures.hpp"

namespace {

// Samples are doubles, so a count is exact up to 2^53 and may be rounded beyond.
double load(const std::atomic<std::uint64_t>& figure) { return double(figure.load(std::memory_order_relaxed)); }

// One family per figure, declared once before its two samples, which differ only in the connection
// label; the up flag shows as 1 or 0.
void links(Exposition& out, const NodeMetrics& node) {
    out.family("chat_redis_connected", "gauge",
               "Whether the connection to Redis is up (1) or down (0), as it last found it.");
    out.sample("chat_redis_connected", "connection", "publisher", node.publisher.up.load(std::memory_order_relaxed));
    out.sample("chat_redis_connected", "connection", "subscriber", node.subscriber.up.load(std::memory_order_relaxed));
    out.family("chat_redis_reconnects_total", "counter", "Connections to Redis made after the first.");
    out.sample("chat_redis_reconnects_total", "connection", "publisher", load(node.publisher.reconnects));
    out.sample("chat_redis_reconnects_total", "connection", "subscriber", load(node.subscriber.reconnects));
}

// Reads the figures once, so the three gauges come from one reading; when it fails all three are
// missing, while the chat's figures added before stay.
void process(Exposition& out) {
    auto figures = readProcessFigures();
    if (!figures) return;  // a figure the system would not give is left out, not made up
    out.gauge("process_resident_memory_bytes", "Resident memory size in bytes.", double(figures->residentBytes));
    out.gauge("process_open_fds", "Number of open file descriptors.", double(figures->openDescriptors));
    out.gauge("process_max_fds", "Maximum number of open file descriptors.", double(figures->maxDescriptors));
}

}  // namespace

std::string metricsPage(const HubStats& hub, const NodeMetrics& node) {
    Exposition out;
    out.gauge("chat_participants", "Participants connected to this node.",
              double(hub.participants.load(std::memory_order_relaxed)));
    out.gauge("chat_history_messages", "Messages in this node's history.",
              double(hub.history.load(std::memory_order_relaxed)));
    out.counter("chat_messages_appended_total", "Messages of this node's participants appended to the stream.",
                load(node.appended));
    out.counter("chat_messages_delivered_total", "Messages read from the stream and delivered to this node's hub.",
                load(node.delivered));
    out.counter("chat_stream_entries_skipped_total", "Stream entries skipped for holding no chat message.",
                load(node.skipped));
    out.counter("chat_stream_repeats_suppressed_total",
                "Second copies of a message on the stream (an append sent again), not delivered.", load(node.repeats));
    out.counter("chat_participants_dropped_total",
                "Participants dropped for having 256 messages waiting when another came.", load(hub.dropped));
    out.histogram("chat_replay_duration_seconds", "How long the replay of the history to a newcomer took.",
                  hub.replaySeconds.snapshot());
    links(out, node);
    out.counter("chat_redis_failovers_total", "Moves to a new Redis master.", load(node.failovers));
    out.gauge("chat_stream_lag_entries", "Stream entries after the last one this node delivered, at its last read.",
              load(node.lagEntries));
    // Loaded directly: load() takes only the integer atomics, and this one holds a double.
    out.gauge("chat_stream_lag_seconds",
              "Seconds between the newest entry's id and the last delivered one's, at the last read.",
              node.lagSeconds.load(std::memory_order_relaxed));
    // ready() looks at both connections and caughtUp anew, so it may disagree with the connection
    // samples written above if a link changed meanwhile.
    out.gauge("chat_ready", "Whether the node is connected to Redis and caught up with the stream (1) or not (0).",
              node.ready());
    process(out);
    return out.text();
}
