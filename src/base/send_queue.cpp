/*
 * Keeps shared message pointers in a ring guarded by mu_. Producer calls add through push, and
 * consumer calls drain through moveOut. Two signals cross between the sides: takeAll sets
 * consumerWaits_ when it finds nothing, and the next push or close clears and reports it;
 * draining, ending a hold-back or abandoning wakes a producer blocked on room_.
 */
#include "base/send_queue.hpp"

#include <algorithm>
#include <utility>

SendQueue::Put SendQueue::offer(Item item) {
    std::size_t waitingAfter = 0;
    return offerAll({&item, 1}, waitingAfter);
}

SendQueue::Put SendQueue::offerAll(std::span<const Item> items, std::size_t& waitingAfter) {
    std::unique_lock lock(mu_);
    Put put = Put::Added;
    for (const Item& item : items) {
        if (waiting() >= capacity) {
            if (put == Put::AddedWakeConsumer) consumerWaits_ = true;  // for close() to report
            put = Put::Full;
            break;
        }
        if (push(item) == Put::AddedWakeConsumer) put = Put::AddedWakeConsumer;
    }
    waitingAfter = waiting();
    return put;
}

std::size_t SendQueue::waitForRoom(bool& waited) {
    std::unique_lock lock(mu_);
    waited = waiting() >= capacity;
    // An abandoned queue still takes items while it has room, like any
    // other: only a put that would have to wait gives up.
    room_.wait(lock, [&] { return waiting() < capacity || abandoned_; });
    // waiting() can exceed capacity: the consumer takes 200, the producer adds 100, then
    // holdBack(199) makes 299. Without the min the unsigned subtraction would wrap.
    return capacity - std::min(waiting(), capacity);
}

SendQueue::Put SendQueue::putAll(std::vector<Item>& items) {
    std::unique_lock lock(mu_);
    Put put = Put::Added;
    for (Item& item : items)
        if (push(std::move(item)) == Put::AddedWakeConsumer) put = Put::AddedWakeConsumer;
    items.clear();
    return put;
}

void SendQueue::waitTakenDownTo(std::size_t atMost) {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return waiting() <= atMost || abandoned_; });
}

bool SendQueue::close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    return std::exchange(consumerWaits_, false);
}

SendQueue::Take SendQueue::takeAll(std::vector<Item>& out) {
    std::lock_guard lock(mu_);
    if (count_ == 0) {
        // Checked only once the ring is empty, so items queued before close() are still delivered.
        if (closed_) return Take::Ended;
        // Set under the lock that found the ring empty, so no put can slip in between unreported.
        consumerWaits_ = true;
        return Take::Empty;
    }
    moveOut(out);
    return Take::Items;
}

void SendQueue::holdBack(std::size_t count) {
    std::lock_guard lock(mu_);
    heldBack_ = count;
}

void SendQueue::takeMore(std::vector<Item>& out) {
    std::lock_guard lock(mu_);
    if (count_ > 0) moveOut(out);
    // Held-back items took room too, so the producer is woken even when nothing was queued.
    if (std::exchange(heldBack_, 0) > 0) room_.notify_one();
}

void SendQueue::moveOut(std::vector<Item>& out) {
    for (; count_ > 0; --count_) {
        // Moving leaves the slot null, so the ring keeps no message alive.
        out.push_back(std::move(ring_[head_]));
        head_ = (head_ + 1) % ringSize_;
    }
    head_ = 0;
    room_.notify_one();
}

std::size_t SendQueue::size() const {
    std::lock_guard lock(mu_);
    return count_;
}

bool SendQueue::ready() const {
    std::lock_guard lock(mu_);
    return count_ > 0 || closed_;
}

void SendQueue::abandon() {
    {
        std::lock_guard lock(mu_);
        // Set under the lock, so a producer between its test and its sleep cannot miss the
        // notification.
        abandoned_ = true;
    }
    room_.notify_all();
}

void SendQueue::trim() {
    std::lock_guard lock(mu_);
    if (count_ > 0) return;
    ring_.reset();
    // Size 0 makes the next push see a full ring and allocate four slots again.
    ringSize_ = 0;
}

// Needs count_ below capacity: at 256 the ring cannot grow, and the new item would replace the
// oldest.
SendQueue::Put SendQueue::push(Item item) {
    if (count_ == ringSize_) {
        // Grow by doubling up to the capacity, keeping the order.
        std::size_t newSize = ringSize_ == 0 ? 4 : ringSize_ * 2;
        if (newSize > capacity) newSize = capacity;
        auto bigger = std::make_unique<Item[]>(newSize);
        for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move(ring_[(head_ + i) % ringSize_]);
        ring_ = std::move(bigger);
        ringSize_ = newSize;
        head_ = 0;
    }
    ring_[(head_ + count_) % ringSize_] = std::move(item);
    ++count_;
    return std::exchange(consumerWaits_, false) ? Put::AddedWakeConsumer : Put::Added;
}
