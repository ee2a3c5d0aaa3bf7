/*
 * Paces one sender's messages against a window and tracks, for each message, how many receivers
 * still await it. topUp() stamps and queues messages; received() and lost() settle what a client
 * was owed through release(). A count that reaches zero frees a window slot, which the next
 * topUp() can fill.
 */
#include "broadcast.hpp"

#include "clock.hpp"
#include "markers.hpp"

Broadcast::Broadcast(int sender, long messages, int window, int payloadBytes, int clients)
    : sender_(sender),
      messages_(messages),
      window_(window),
      payloadBytes_(payloadBytes),
      sentAt_(std::size_t(messages), 0),
      waiting_(std::size_t(messages), 0),
      last_(std::size_t(clients), -1) {}

bool Broadcast::topUp(Swarm& swarm) {
    if (next_ == messages_ || inFlight_ == window_) return true;
    const std::int64_t now = nowNs();
    if (next_ == 0) firstSend_ = lastProgress_ = now;
    // Only this broadcast's clients count: others of the swarm (newcomers
    // joining meanwhile) are not waited for.
    int receivers = 0;
    for (std::size_t client = 0; client < last_.size(); ++client) receivers += swarm.isOpen(int(client));
    for (; next_ < messages_ && inFlight_ < window_; ++next_, ++inFlight_) {
        if (!swarm.queueText(sender_, chatPayload(next_, payloadBytes_))) return false;
        sentAt_[std::size_t(next_)] = now;
        waiting_[std::size_t(next_)] = receivers;
        expected_ += std::uint64_t(receivers);
    }
    return swarm.flushClient(sender_);
}

void Broadcast::received(int client, std::int64_t seq, std::int64_t now) {
    std::int64_t& last = last_[std::size_t(client)];
    // The first test also keeps seq inside the per-message vectors; the second stops a repeat from
    // being released twice.
    if (seq >= next_ || seq <= last) {
        ++strays_;
        return;
    }
    // With last = 4 and seq = 7, messages 5 and 6 are released without a latency sample; only 7 is
    // measured.
    for (std::int64_t skipped = last + 1; skipped < seq; ++skipped) release(long(skipped));
    last = seq;
    histogram_.add(now - sentAt_[std::size_t(seq)]);
    lastDelivery_ = lastProgress_ = now;
    release(long(seq));
}

void Broadcast::lost(int client) {
    std::int64_t& last = last_[std::size_t(client)];
    for (std::int64_t owed = last + 1; owed < next_; ++owed) release(long(owed));
    // Marks everything sent as settled, so a second call releases nothing.
    last = next_ - 1;
}

void Broadcast::release(long seq) {
    if (--waiting_[std::size_t(seq)] == 0) {
        --inFlight_;
        ++completed_;
    }
}
