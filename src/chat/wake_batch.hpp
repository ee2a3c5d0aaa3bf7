// WakeBatch: write pumps to wake after the hub has queued for them, handed
// to each event loop once per hub event instead of once per client.
//
// A broadcast to thousands of clients queues into every one of them; the
// clients whose write pumps were waiting on an empty queue need a wake-up
// on their own event loop. The hub collects them during the event and then
// appends them to the loop's wake list in one step; the loop works through
// that list in the order clients became ready, a few at a time.
#pragma once

#include <asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <vector>

struct Client;

class WakeBatch {
public:
    // Adds a client whose write pump must look at its queue again.
    void add(std::shared_ptr<Client> client);

    // Hands the wake-ups collected so far to their event loops.
    void post();

    // Wakes one client's write pump straight away, ahead of the loop's wake
    // list: for a newcomer whose replay waits on it.
    static void wakeNow(std::shared_ptr<Client> client);

private:
    // One event loop's clients to wake, in the order they became ready.
    struct Loop {
        explicit Loop(asio::io_context& context) : context(context) {}

        asio::io_context& context;
        std::vector<std::shared_ptr<Client>> collected;  // hub thread: this event's

        std::mutex mu;
        std::vector<std::shared_ptr<Client>> handedOver;  // under mu: for the loop to take
        bool draining = false;                           // under mu: a drain is posted or running

        std::vector<std::shared_ptr<Client>> current;  // the loop's: being woken
        std::size_t next = 0;                          // the loop's: next in `current`
    };

    // Wakes a slice of the loop's list and posts itself again while
    // clients are left.
    static void drain(std::shared_ptr<Loop> loop);

    std::vector<std::shared_ptr<Loop>> loops_;  // a few entries: one per event loop
};
