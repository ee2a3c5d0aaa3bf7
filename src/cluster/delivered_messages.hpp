// DeliveredMessages: what a node's subscriber has delivered of each node's
// messages, so that a message the stream holds twice is delivered once.
//
// A node appends its messages in the order it numbers them, each only once
// Redis has acknowledged the one before, so a message's first copy comes
// before any later message of its node, and a copy sent again (its reply
// was lost) comes after its first. The highest number delivered per node is
// therefore all there is to keep: an entry at or below it is a repeat.
// Every node reads the same stream from its start and so decides alike.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/result.hpp"
#include "cluster/stream_entry.hpp"

class DeliveredMessages {
public:
    // Records `origin` as delivered when it is above everything delivered
    // of its node; otherwise a failure: "a repeat (node N delivered up to
    // seq S)".
    Result<void> admit(const MessageOrigin& origin);

private:
    std::unordered_map<std::string, std::uint64_t> highest_;  // per node identifier
};
