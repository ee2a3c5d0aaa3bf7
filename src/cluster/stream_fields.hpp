// How a chat message lies on the Redis stream: one entry per message with
// the fields "clientID" (the sender) and "text", the keys of its JSON form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "chat/message.hpp"

struct redisReply;

inline constexpr std::string_view senderField = "clientID";
inline constexpr std::string_view textField = "text";

struct StreamEntry {
    std::string id;  // the entry's id on the stream, "MILLISECONDS-SEQUENCE"
    Message message;
};

// The entries of a reply to "XREAD ... STREAMS name id" for one stream, in
// stream order; none for the nil reply of a read that timed out. Fields
// other than the two above are ignored, a missing one is empty.
Result<std::vector<StreamEntry>> streamEntries(const redisReply& reply);
