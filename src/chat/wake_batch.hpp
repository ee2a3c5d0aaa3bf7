// WakeBatch: write pumps to wake after the hub has queued for them, posted
// to each event loop once per hub event instead of once per client.
//
// A broadcast to thousands of clients queues into every one of them; the
// clients whose write pumps were waiting on an empty queue need a wake-up
// on their own event loop. Posting one handler per event loop with the
// whole batch keeps that at one cross-thread wake-up per loop per message.
#pragma once

#include <asio/io_context.hpp>
#include <memory>
#include <vector>

struct Client;

class WakeBatch {
public:
    // Adds a client whose write pump must look at its queue again.
    void add(std::shared_ptr<Client> client);

    // Posts the wake-ups collected so far, one handler per event loop.
    void post();

private:
    struct Loop {
        asio::io_context* context;
        std::vector<std::shared_ptr<Client>> clients;
    };
    std::vector<Loop> loops_;  // a few entries: one per event loop
};
