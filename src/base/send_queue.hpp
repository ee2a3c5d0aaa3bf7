// SendQueue: a client's outbound queue of rendered messages.
//
// Bounded (room for 256), closeable, with one producer and closer (the hub
// thread) and one consumer (the client's write pump). The producer either
// offers without waiting (broadcasts) or puts and waits for room (history
// replays). After close the consumer still takes every queued item in order
// and then sees the end of the queue.
//
// Items are shared, immutable bytes: one rendering of a broadcast is queued
// for every recipient without a copy.
//
// The consumer lives on an event loop and must not block: it polls with
// take() and, when that finds nothing, is "waiting". The producer's call
// that next adds an item or closes the queue reports that the consumer must
// be woken, once; how to wake it (and whether to batch wake-ups) is the
// producer's business, so the queue holds no callback.
//
// When the consumer ends for good it abandons the queue; a producer that
// would have to wait for room then gives up instead of waiting for ever.
// While there is room, an abandoned queue takes items as before.
//
// The ring grows with the items waiting and stays allocated while the
// client is busy, so steady traffic allocates nothing; trim() lets an idle
// client give the storage back.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

class SendQueue {
public:
    static constexpr std::size_t capacity = 256;

    using Item = std::shared_ptr<const std::string>;

    // What a producer's call did.
    enum class Put {
        Added,              // queued; the consumer is already awake or will look
        AddedWakeConsumer,  // queued into an empty queue whose consumer waits: wake it
        Full,               // not queued: no room
    };

    enum class Take { Items, Empty, Ended };

    SendQueue() = default;
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // --- producer side (the hub thread) ---

    // Adds an item if there is room.
    Put offer(Item item);
    // Adds the items in order while there is room, under one take of the
    // lock, and sets `waitingAfter` to the number of items waiting after
    // them (held-back ones included). Full when some did not fit; those
    // before them are queued, and the wake-up they call for is then left
    // to close(), as a producer drops such a consumer.
    Put offerAll(std::span<const Item> items, std::size_t& waitingAfter);

    // Waits for room: the number of items that fit now, which only grows
    // until the producer's next put. 0 when the queue is full and its
    // consumer has abandoned it (before or while waiting): nobody will make
    // room. `waited` tells whether the call had to wait.
    std::size_t waitForRoom(bool& waited);

    // Adds every item of `items`, in order, and leaves it empty; the
    // caller has made sure there is room for them (waitForRoom).
    Put putAll(std::vector<Item>& items);

    // Waits until at most `atMost` items are left (the consumer has taken
    // the rest), or the consumer has abandoned the queue and will take
    // nothing more.
    void waitTakenDownTo(std::size_t atMost);

    // Closes the queue; items already in it stay takeable. True when the
    // consumer waits and must be woken to see the end.
    bool close();

    // --- consumer side (the write pump) ---

    // Moves every waiting item to the end of `out`, in order. Empty means
    // nothing waits and the consumer now counts as waiting; Ended means
    // the queue is closed and drained.
    Take takeAll(std::vector<Item>& out);

    // The consumer cannot begin to send all it took yet: the last `count`
    // items it took count as waiting again, taking room as if still queued,
    // until its next takeMore.
    void holdBack(std::size_t count);

    // Moves every waiting item to the end of `out`, in order, while the
    // consumer is in the middle of a message, and ends a holdBack: finding
    // nothing neither makes it count as waiting nor reports the end of the
    // queue.
    void takeMore(std::vector<Item>& out);

    // Number of items queued at this moment.
    std::size_t size() const;

    // Whether takeAll would find items or the end of the queue.
    bool ready() const;

    // The consumer is gone: producers that would wait for room give up.
    void abandon();

    // Frees the ring if nothing waits in it.
    void trim();

private:
    Put push(Item item);                  // lock held, room checked
    void moveOut(std::vector<Item>& out);  // lock held
    // Items that take room: queued, or held back by the consumer. Lock held.
    std::size_t waiting() const { return count_ + heldBack_; }

    mutable std::mutex mu_;
    std::condition_variable room_;
    std::unique_ptr<Item[]> ring_;
    std::size_t ringSize_ = 0;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::size_t heldBack_ = 0;
    bool closed_ = false;
    bool abandoned_ = false;
    bool consumerWaits_ = false;
};
