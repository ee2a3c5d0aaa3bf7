// Capacity-0 queues: a sender's put completes only when the taker has taken
// the item. Several such queues form a HandoffGroup, which the one taker
// waits on at once; when senders wait on more than one of them, it picks one
// of the ready queues uniformly at random, so no queue has priority.
//
// A put hands over the item together with a completion that the taker runs
// right after taking it. Threads use putBlocking(); coroutines use the
// awaitable put in base/handoff_await.hpp, whose completion resumes the
// coroutine on its own executor, so no I/O thread ever blocks on the taker.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <initializer_list>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

class HandoffGroup;

class HandoffQueue {
public:
    explicit HandoffQueue(HandoffGroup& group) : group_(group) {}
    HandoffQueue(const HandoffQueue&) = delete;
    HandoffQueue& operator=(const HandoffQueue&) = delete;

protected:
    friend class HandoffGroup;
    virtual bool hasSender() const = 0;  // called with the group's lock held
    ~HandoffQueue() = default;

    HandoffGroup& group_;
};

class HandoffGroup {
public:
    HandoffGroup() : rng_(std::random_device{}()) {}

    // Blocks until at least one of `queues` has a waiting sender and returns
    // the index of one of the ready queues, chosen uniformly at random.
    std::size_t wait(std::initializer_list<const HandoffQueue*> queues) {
        std::unique_lock lock(mu_);
        for (;;) {
            std::size_t ready = 0;
            for (const HandoffQueue* q : queues) ready += q->hasSender() ? 1 : 0;
            if (ready > 0) {
                // The k-th ready queue, k uniform among the ready ones.
                std::size_t k = std::uniform_int_distribution<std::size_t>(0, ready - 1)(rng_);
                std::size_t index = 0;
                for (const HandoffQueue* q : queues) {
                    if (q->hasSender() && k-- == 0) return index;
                    ++index;
                }
            }
            cv_.wait(lock);
        }
    }

private:
    template <class T>
    friend class Handoff;

    std::mutex mu_;
    std::condition_variable cv_;
    std::mt19937_64 rng_;  // used by the taker alone
};

template <class T>
class Handoff final : public HandoffQueue {
public:
    using Completion = std::function<void()>;

    explicit Handoff(HandoffGroup& group) : HandoffQueue(group) {}

    // Offers `item`; `taken` runs on the taker's thread once it has the item.
    void put(T item, Completion taken) {
        {
            std::lock_guard lock(group_.mu_);
            waiting_.push_back(Waiting{std::move(item), std::move(taken)});
        }
        group_.cv_.notify_one();
    }

    // Offers every item of `items`, in order, under one take of the lock;
    // `taken` runs once the taker has the last of them. A sender with a
    // burst of items wakes the taker once and is completed once, instead of
    // once per item.
    void putAll(std::vector<T> items, Completion taken) {
        if (items.empty()) {
            if (taken) taken();
            return;
        }
        {
            std::lock_guard lock(group_.mu_);
            for (std::size_t i = 0; i + 1 < items.size(); ++i) waiting_.push_back(Waiting{std::move(items[i]), nullptr});
            waiting_.push_back(Waiting{std::move(items.back()), std::move(taken)});
        }
        group_.cv_.notify_one();
    }

    // Puts and waits (blocking this thread) until the taker has the item.
    void putBlocking(T item) {
        std::promise<void> done;
        auto taken = done.get_future();
        put(std::move(item), [&done] { done.set_value(); });
        taken.wait();
    }

    // Takes the first waiting item and completes its sender's put. Only the
    // taker calls it, after HandoffGroup::wait named this queue.
    T take() {
        Waiting first = [&] {
            std::lock_guard lock(group_.mu_);
            Waiting w = std::move(waiting_.front());
            waiting_.pop_front();
            return w;
        }();
        if (first.taken) first.taken();
        return std::move(first.item);
    }

    // Takes the first waiting item and up to `most` - 1 more that wait right
    // behind it, in order, under one take of the lock, and completes their
    // senders' puts. Only the taker calls it, after HandoffGroup::wait named
    // this queue.
    std::vector<T> takeRun(std::size_t most) {
        std::vector<Waiting> run;
        {
            std::lock_guard lock(group_.mu_);
            while (!waiting_.empty() && run.size() < std::max<std::size_t>(most, 1)) {
                run.push_back(std::move(waiting_.front()));
                waiting_.pop_front();
            }
        }
        std::vector<T> items;
        items.reserve(run.size());
        for (Waiting& w : run) {
            if (w.taken) w.taken();
            items.push_back(std::move(w.item));
        }
        return items;
    }

private:
    struct Waiting {
        T item;
        Completion taken;
    };

    bool hasSender() const override { return !waiting_.empty(); }

    std::deque<Waiting> waiting_;
};
