#include "cluster/pending_messages.hpp"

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
    auto unsent = [this] { return sent_ < messages_.size(); };
    if (sent_ == 0) {
        changed_.wait(lock, unsent);
    } else if (!changed_.wait_for(lock, unconfirmedWait, unsent)) {
        return std::nullopt;
    }
    return messages_[sent_];
}

void PendingMessages::sent() {
    std::lock_guard lock(mu_);
    if (sent_ < messages_.size()) ++sent_;
}

void PendingMessages::confirmUpTo(std::uint64_t seq) {
    {
        std::lock_guard lock(mu_);
        while (!messages_.empty() && messages_.front().seq <= seq) {
            messages_.pop_front();
            if (sent_ > 0) --sent_;
        }
    }
    changed_.notify_all();
}

void PendingMessages::resendAll() {
    std::lock_guard lock(mu_);
    sent_ = 0;
}
