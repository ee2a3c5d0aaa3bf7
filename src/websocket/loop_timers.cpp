#include "websocket/loop_timers.hpp"

#include <utility>

asio::io_context::id LoopTimers::id;

LoopTimers::LoopTimers(asio::io_context& context) : asio::io_context::service(context), timer_(context.get_executor()) {}

void LoopTimers::shutdown() {
    std::lock_guard lock(mu_);
    for (Waiter* waiter : heap_) waiter->queued_ = false;
    heap_.clear();
    timer_.cancel();
}

void LoopTimers::Waiter::wakeAt(asio::io_context& context, Clock::time_point at, std::weak_ptr<void> owner) {
    if (!home_) {
        home_ = &asio::use_service<LoopTimers>(context);
        owner_ = std::move(owner);
    }
    std::lock_guard lock(home_->mu_);
    home_->set(*this, at);
}

void LoopTimers::Waiter::cancelWake() {
    if (!home_) return;
    std::lock_guard lock(home_->mu_);
    if (queued_) home_->remove(*this);
}

LoopTimers::Waiter::~Waiter() { cancelWake(); }

void LoopTimers::set(Waiter& waiter, Clock::time_point at) {
    if (waiter.queued_) {
        const bool earlier = at < waiter.at_;
        waiter.at_ = at;
        if (earlier) siftUp(waiter.slot_);
        else siftDown(waiter.slot_);
    } else {
        waiter.queued_ = true;
        waiter.at_ = at;
        heap_.push_back(&waiter);
        waiter.slot_ = heap_.size() - 1;
        siftUp(waiter.slot_);
    }
    arm();
}

void LoopTimers::remove(Waiter& waiter) {
    const std::size_t slot = waiter.slot_;
    Waiter* last = heap_.back();
    heap_.pop_back();
    waiter.queued_ = false;
    if (last == &waiter) return;
    place(last, slot);
    siftUp(slot);
    siftDown(last->slot_);
}

void LoopTimers::place(Waiter* waiter, std::size_t slot) {
    heap_[slot] = waiter;
    waiter->slot_ = slot;
}

void LoopTimers::siftUp(std::size_t slot) {
    Waiter* moving = heap_[slot];
    while (slot > 0) {
        const std::size_t parent = (slot - 1) / 2;
        if (!(moving->at_ < heap_[parent]->at_)) break;
        place(heap_[parent], slot);
        slot = parent;
    }
    place(moving, slot);
}

void LoopTimers::siftDown(std::size_t slot) {
    Waiter* moving = heap_[slot];
    for (;;) {
        std::size_t child = 2 * slot + 1;
        if (child >= heap_.size()) break;
        if (child + 1 < heap_.size() && heap_[child + 1]->at_ < heap_[child]->at_) ++child;
        if (!(heap_[child]->at_ < moving->at_)) break;
        place(heap_[child], slot);
        slot = child;
    }
    place(moving, slot);
}

// The timer is moved only when the earliest wake-up is earlier than what
// it is set for; a later one is picked up when it fires.
void LoopTimers::arm() {
    if (heap_.empty()) return;
    const Clock::time_point earliest = heap_.front()->at_;
    if (earliest >= armedFor_) return;
    armedFor_ = earliest;
    timer_.expires_at(earliest);  // a wait for a later time completes as aborted
    timer_.async_wait([this](std::error_code ec) {
        if (ec != asio::error::operation_aborted) fire();
    });
}

// Wakes every waiter whose time has passed, one at a time: each is taken
// out of the heap before it runs, and may set its next wake-up.
void LoopTimers::fire() {
    std::unique_lock lock(mu_);
    armedFor_ = Clock::time_point::max();
    const Clock::time_point now = Clock::now();
    while (!heap_.empty() && heap_.front()->at_ <= now) {
        Waiter& waiter = *heap_.front();
        remove(waiter);
        std::shared_ptr<void> owner = waiter.owner_.lock();
        if (!owner) continue;  // on its way out
        lock.unlock();
        waiter.due();
        owner.reset();
        lock.lock();
    }
    arm();
}
