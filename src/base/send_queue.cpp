#include "base/send_queue.hpp"

#include <utility>

bool SendQueue::offer(std::string item) {
    std::unique_lock lock(mu_);
    if (count_ == capacity) return false;
    push(std::move(item));
    wakeConsumer(lock);
    return true;
}

bool SendQueue::putWaiting(std::string item) {
    std::unique_lock lock(mu_);
    // An abandoned queue still takes items while it has room, like any
    // other: only a put that would have to wait gives up.
    room_.wait(lock, [&] { return count_ < capacity || abandoned_; });
    if (count_ == capacity) return false;
    push(std::move(item));
    wakeConsumer(lock);
    return true;
}

void SendQueue::close() {
    std::unique_lock lock(mu_);
    closed_ = true;
    wakeConsumer(lock);
}

void SendQueue::setWakeup(std::function<void()> wakeup) {
    std::lock_guard lock(mu_);
    wakeup_ = std::move(wakeup);
}

SendQueue::Take SendQueue::tryTake(std::string& out) {
    std::lock_guard lock(mu_);
    if (count_ == 0) {
        if (closed_) return Take::Ended;
        armed_ = true;
        return Take::Empty;
    }
    out = std::move(ring_[head_]);
    head_ = (head_ + 1) % ringSize_;
    --count_;
    if (count_ == 0) {
        // An idle queue keeps no storage.
        ring_.reset();
        ringSize_ = 0;
        head_ = 0;
    }
    room_.notify_one();
    return Take::Item;
}

std::size_t SendQueue::size() const {
    std::lock_guard lock(mu_);
    return count_;
}

void SendQueue::abandon() {
    {
        std::lock_guard lock(mu_);
        abandoned_ = true;
    }
    room_.notify_all();
}

void SendQueue::push(std::string item) {
    if (count_ == ringSize_) {
        // Grow by doubling up to the capacity, keeping the order.
        std::size_t newSize = ringSize_ == 0 ? 4 : ringSize_ * 2;
        if (newSize > capacity) newSize = capacity;
        auto bigger = std::make_unique<std::string[]>(newSize);
        for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move(ring_[(head_ + i) % ringSize_]);
        ring_ = std::move(bigger);
        ringSize_ = newSize;
        head_ = 0;
    }
    ring_[(head_ + count_) % ringSize_] = std::move(item);
    ++count_;
}

void SendQueue::wakeConsumer(std::unique_lock<std::mutex>& lock) {
    if (!armed_ || !wakeup_) return;
    armed_ = false;
    auto wakeup = wakeup_;  // called outside the lock: it may post to an event loop
    lock.unlock();
    wakeup();
}
