/*
 * Turns an XINFO STREAM reply into figures, then sets a reader's running count and last id against
 * them to give its lag in entries and seconds.
 */
#include "cluster/stream_lag.hpp"

#include <hiredis.h>

#include <charconv>

namespace {

bool isText(const redisReply* r) { return r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS; }

// Call this only after isText; the view points into the reply and must not outlive it.
std::string_view textOf(const redisReply* r) { return {r->str, r->len}; }

}  // namespace

Result<StreamInfo> streamInfoOf(const redisReply& reply) {
    if (reply.type != REDIS_REPLY_ARRAY) return Error{"redis: unexpected reply to XINFO STREAM"};
    StreamInfo info;
    int found = 0;
    // [name, value, name, value, ...]
    for (std::size_t i = 0; i + 1 < reply.elements; i += 2) {
        const redisReply* name = reply.element[i];
        const redisReply* value = reply.element[i + 1];
        if (!isText(name)) continue;
        std::string_view key = textOf(name);
        if (key == "length" && value->type == REDIS_REPLY_INTEGER) {
            info.length = std::uint64_t(value->integer);
            found |= 1;
        } else if (key == "entries-added" && value->type == REDIS_REPLY_INTEGER) {
            info.entriesAdded = std::uint64_t(value->integer);
            found |= 2;
        } else if (key == "last-generated-id" && isText(value)) {
            info.lastMs = entryIdMs(textOf(value));
            found |= 4;
        }
    }
    // Each figure sets its own bit, so a reply lacking entries-added gives 1 | 4 = 5 and fails.
    if (found != 7) return Error{"redis: XINFO STREAM without length, entries-added and last-generated-id"};
    return info;
}

std::uint64_t entryIdMs(std::string_view id) {
    std::uint64_t ms = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), ms);
    // Digits must run to the end or to a "-"; empty, overflowing or "17x" text gives 0.
    if (ec != std::errc() || (end != id.data() + id.size() && *end != '-')) return 0;
    return ms;
}

void StreamLag::read(std::uint64_t count, std::string_view lastId) {
    // Without entries there is no last id, and parsing one would overwrite lastMs_.
    if (count == 0) return;
    read_ += count;
    lastMs_ = entryIdMs(lastId);
}

std::uint64_t StreamLag::entriesBehind(const StreamInfo& info) const {
    // Unsigned subtraction would wrap if read_ were ahead: 10 added, 12 read gives 0.
    return info.entriesAdded > read_ ? info.entriesAdded - read_ : 0;
}

double StreamLag::secondsBehind(const StreamInfo& info) const {
    // Ids at 5000 and 2500 ms give 2.5.
    return info.lastMs > lastMs_ ? double(info.lastMs - lastMs_) / 1000 : 0;
}
