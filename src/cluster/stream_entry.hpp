// The stream's entry format: what a node writes for a chat message and what
// it makes of any entry it reads, whoever wrote it.
//
// A node writes one entry per message with four fields:
//   clientID  the sender's client identifier
//   text      what the sender wrote, valid UTF-8
//   node      the writing node's own identifier, drawn at its start
//   seq       the message's number among that node's, 1, 2, 3, ...
// node and seq are the message's identity: an append that is sent again
// (its reply was lost) repeats them, so a reader can tell the copy.
//
// Reading decides the same for every node, from the entry alone, so every
// node's history is the same: an entry is a chat message when clientID has
// the form of a client identifier, text is there and at most maxTextBytes
// long, no field that a node reads is given twice, and node and seq are
// either both absent (another tool's entry) or a well-formed identity.
// Invalid UTF-8 in the text is mended (each byte that begins no
// well-formed sequence becomes U+FFFD); other fields are ignored. Any other
// entry is not a chat message, and the reason says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "chat/message.hpp"
#include "cluster/stream_fields.hpp"

inline constexpr std::string_view senderField = "clientID";
inline constexpr std::string_view textField = "text";
inline constexpr std::string_view nodeField = "node";
inline constexpr std::string_view seqField = "seq";

// Eight times the most a participant's message can hold: room for texts of
// other tools, none for one that would make every node render and queue
// megabytes for each participant.
inline constexpr std::size_t maxTextBytes = 4096;

// Who appended a message, and its number among that node's messages.
struct MessageOrigin {
    std::string node;
    std::uint64_t seq = 0;
};

struct ChatEntry {
    Message message;
    std::optional<MessageOrigin> origin;  // none for entries of other tools
};

// The chat message an entry holds, or why it holds none ("no clientID",
// "text given twice", ...).
Result<ChatEntry> readChatEntry(const StreamEntry& entry);
