// BroadcastPace: how fast the hub takes the next message to broadcast.
//
// Messages can wait for the hub in numbers: sent while it replayed the
// history to a newcomer who reads slowly (the replay waits for room), or
// read from a cluster's stream after an outage. Taken as fast as the hub
// renders and queues, such a backlog outruns the write pumps of clients
// who read at network speed but whose event loop is busy for a few
// milliseconds, and fills their queues to the 256 that drop a client.
// So while the last broadcast left every client fewer than farBehind
// renderings behind, the hub takes messages as they come; otherwise one
// per slowInterval. A client that reads at least that fast catches up and
// stays; one that stopped reading reaches 256 after farBehind more
// messages and is dropped, as in any room.
#pragma once

#include <chrono>
#include <cstddef>

class BroadcastPace {
public:
    static constexpr std::size_t farBehind = 128;
    static constexpr std::chrono::milliseconds slowInterval{1};

    // Called before each broadcast: waits while it must. `mostWaiting`: the
    // most renderings the last broadcast left waiting in one client's queue.
    void beforeBroadcast(std::size_t mostWaiting);

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastSlow_{};  // when the last message went on one by one
};
