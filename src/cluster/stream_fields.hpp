// The entries of the Redis stream as a read returns them: each entry's id
// and its fields, name and value, in the order the entry holds them. What
// the fields mean is stream_entry.hpp's business.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

struct redisReply;

struct StreamEntry {
    std::string_view id;  // "MILLISECONDS-SEQUENCE", as Redis gave it
    std::vector<std::pair<std::string_view, std::string_view>> fields;
};

// The entries of a reply to "XREAD ... STREAMS name id" for one stream, in
// stream order; none for the nil reply of a read that found nothing. The
// views point into `reply` and live as long as it does. A reply of another
// shape is a failure (Redis itself never sends one).
Result<std::vector<StreamEntry>> streamEntries(const redisReply& reply);
