// One sender's chat messages and who has received them: the sender keeps
// at most `window` messages in flight, a message being in flight until
// every one of its clients (the first `clients` of the swarm) that was
// open when it was sent has received it (or has gone). Every delivery's
// latency, from the moment its message was sent, goes into the histogram.
//
// A server sends one sender's messages to each client in order, so a
// client that receives message s has lost any earlier one it skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "latency.hpp"
#include "swarm.hpp"

class Broadcast {
public:
    Broadcast(int sender, long messages, int window, int payloadBytes, int clients);

    // Sends as many messages as the window allows, in one write; false if
    // the sender is gone.
    bool topUp(Swarm& swarm);
    void received(int client, std::int64_t seq, std::int64_t now);
    void lost(int client);  // the client's connection ended

    bool done() const { return completed_ == messages_; }
    long sent() const { return next_; }
    std::int64_t firstSend() const { return firstSend_; }
    std::int64_t lastProgress() const { return lastProgress_; }
    std::int64_t lastDelivery() const { return lastDelivery_; }
    std::uint64_t delivered() const { return histogram_.count(); }
    std::uint64_t expected() const { return expected_; }  // deliveries owed for the messages sent
    std::uint64_t strays() const { return strays_; }      // markers of no message sent, or repeated
    const LatencyHistogram& latencies() const { return histogram_; }

private:
    void release(long seq);

    const int sender_;
    const long messages_;
    const int window_;
    const int payloadBytes_;
    std::vector<std::int64_t> sentAt_;  // per message
    std::vector<std::int32_t> waiting_; // per message: receivers still owed it
    std::vector<std::int64_t> last_;    // per client: the last message received
    long next_ = 0;
    long inFlight_ = 0;
    long completed_ = 0;
    std::uint64_t expected_ = 0;
    std::uint64_t strays_ = 0;
    std::int64_t firstSend_ = 0;
    std::int64_t lastProgress_ = 0;
    std::int64_t lastDelivery_ = 0;
    LatencyHistogram histogram_;
};
