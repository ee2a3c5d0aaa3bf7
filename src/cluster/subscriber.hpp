// Subscriber: reads the stream on a thread of its own, from its first entry
// on, and hands each entry to the hub's `broadcast` in stream order. So the
// hub's history is the stream and every node delivers one order.
//
// It remembers the id of the last entry it delivered and reads after it, so
// a lost connection or a restarted Redis costs neither a gap nor a
// duplicate.
#pragma once

#include <memory>
#include <string>

#include "cluster/redis_address.hpp"

class Hub;

class Subscriber {
public:
    Subscriber(RedisAddress address, std::string stream, std::shared_ptr<Hub> hub);

    // The subscriber's thread: follows the stream for ever.
    [[noreturn]] void run();

private:
    RedisAddress address_;
    std::string stream_;
    std::shared_ptr<Hub> hub_;
};
