// FeedPace: how fast a node's subscriber hands messages to its hub.
//
// Redis gives a backlog (the history of a stream read after an outage, the
// messages nodes queued meanwhile) a thousand entries at a time, far faster
// than participants' connections take renderings; handed on at that speed
// it would fill every queue to the 256 that drop a client, readers or not.
// So while the hub's last broadcast left every client fewer than farBehind
// renderings behind, up to runLength messages go on at once (which keeps
// everyone below 256); otherwise one per slowInterval. A client that reads
// at least that fast catches up and stays; one that stopped reading reaches
// 256 after farBehind more messages and is dropped, as in any room.
#pragma once

#include <chrono>
#include <cstddef>

class FeedPace {
public:
    static constexpr std::size_t farBehind = 128;
    static constexpr std::size_t runLength = 64;
    static constexpr std::chrono::milliseconds slowInterval{1};

    // How many of the `left` next messages may go to the hub now, waiting
    // first if need be. `mostWaiting`: the most renderings the hub's last
    // broadcast left waiting in one client's queue.
    std::size_t nextRun(std::size_t mostWaiting, std::size_t left);

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastSlow_{};  // when the last message went on one by one
};
