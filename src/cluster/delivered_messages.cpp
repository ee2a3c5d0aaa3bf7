/*
 * Tells new messages from repeats by one number per node: after 5, 4 and 5 fail, 7 passes.
 */
#include "cluster/delivered_messages.hpp"

Result<void> DeliveredMessages::admit(const MessageOrigin& origin) {
    auto [it, first] = highest_.try_emplace(origin.node, origin.seq);
    if (first) return {};
    if (origin.seq <= it->second)
        return Error{"a repeat (node " + origin.node + " delivered up to seq " + std::to_string(it->second) + ")"};
    it->second = origin.seq;
    return {};
}
