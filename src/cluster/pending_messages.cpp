#include "cluster/pending_messages.hpp"

bool PendingMessages::offer(std::shared_ptr<const Message> message) {
    {
        std::lock_guard lock(mu_);
        if (messages_.size() >= capacity_) return false;
        messages_.push_back(std::move(message));
    }
    nonEmpty_.notify_one();
    return true;
}

std::shared_ptr<const Message> PendingMessages::waitFront() {
    std::unique_lock lock(mu_);
    nonEmpty_.wait(lock, [this] { return !messages_.empty(); });
    return messages_.front();
}

void PendingMessages::popFront() {
    bool empty;
    {
        std::lock_guard lock(mu_);
        messages_.pop_front();
        empty = messages_.empty();
    }
    if (empty) drained_.notify_all();
}

bool PendingMessages::waitDrained(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return drained_.wait_until(lock, deadline, [this] { return messages_.empty(); });
}
