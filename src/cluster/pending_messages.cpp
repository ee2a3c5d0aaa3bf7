/*
 * Keeps sent and unsent messages in one deque, divided by nextToSend_: lower numbers await
 * confirmation, the others await sending. Confirming removes from the front, and resending only
 * moves the divide back.
 */
#include "cluster/pending_messages.hpp"

#include <algorithm>

bool PendingMessages::offer(std::shared_ptr<const Message> message) {
    {
        std::lock_guard lock(mu_);
        if (messages_.size() >= capacity_) return false;
        messages_.push_back(PendingMessage{.seq = ++lastSeq_, .message = std::move(message)});
    }
    changed_.notify_all();
    return true;
}

std::optional<PendingMessage> PendingMessages::nextToSend(std::chrono::milliseconds unconfirmedWait) {
    std::unique_lock lock(mu_);
    auto unsent = [this] { return someUnsent(); };
    if (!someUnconfirmed()) {
        changed_.wait(lock, unsent);
    } else if (!changed_.wait_for(lock, unconfirmedWait, unsent)) {
        return std::nullopt;
    }
    std::uint64_t seq = std::max(nextToSend_, messages_.front().seq);
    // Numbers have no gaps, so the distance from the front is the index: front 5 and seq 7 give
    // messages_[2].
    return messages_[seq - messages_.front().seq];
}

void PendingMessages::sent(std::uint64_t seq) {
    std::lock_guard lock(mu_);
    nextToSend_ = std::max(nextToSend_, seq + 1);
}

void PendingMessages::confirmUpTo(std::uint64_t seq) {
    {
        std::lock_guard lock(mu_);
        while (!messages_.empty() && messages_.front().seq <= seq) messages_.pop_front();
        // After resendAll the divide may lie at or below seq; what was just confirmed must not be
        // sent again.
        nextToSend_ = std::max(nextToSend_, seq + 1);
    }
    changed_.notify_all();
}

void PendingMessages::resendAll() {
    std::lock_guard lock(mu_);
    nextToSend_ = messages_.empty() ? lastSeq_ + 1 : messages_.front().seq;
}

bool PendingMessages::waitDrained(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return changed_.wait_until(lock, deadline, [this] { return messages_.empty(); });
}
