// StreamLag: how far a reader of the stream is behind its end, counted
// with the stream's own numbering: Redis counts every entry ever added
// (XINFO STREAM's entries-added, Redis 7 and later), so the entries after
// the last one read are that count less the number of the last one read.
// The reader learns the number of its first entry from the stream's
// figures before its first read (the entries added less those still held:
// the ones trimmed before it), and counts on from there. An entry that
// another tool deleted from the middle, or that was trimmed before the
// reader got to it, counts as unread until the reader is back at the end
// of the stream, where the count starts afresh; never below zero.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.hpp"

struct redisReply;

// What XINFO STREAM says of the stream.
struct StreamInfo {
    std::uint64_t length = 0;        // entries held
    std::uint64_t entriesAdded = 0;  // entries ever added
    std::uint64_t lastMs = 0;        // the milliseconds of the last id generated
};

// Reads a reply to XINFO STREAM; a reply without the figures (a Redis
// before 7) is a failure.
Result<StreamInfo> streamInfoOf(const redisReply& reply);

// The milliseconds part of an entry id ("1700000000000-3"); 0 for a text
// of another form.
std::uint64_t entryIdMs(std::string_view id);

class StreamLag {
public:
    // Before the first read: what the stream held then (none for a stream
    // that does not exist yet).
    void start(const StreamInfo& info) { read_ = info.entriesAdded - info.length; }

    // A read returned `count` entries, the last with the id `lastId`.
    void read(std::uint64_t count, std::string_view lastId);

    // The reader has read to the end of the stream the figures tell of:
    // its count starts afresh from there.
    void caughtUp(const StreamInfo& info) { read_ = info.entriesAdded; }

    // Entries behind the end the stream's figures tell of, and the seconds
    // between its last id and the last id read.
    std::uint64_t entriesBehind(const StreamInfo& info) const;
    double secondsBehind(const StreamInfo& info) const;

private:
    std::uint64_t read_ = 0;    // the stream's number of the last entry read
    std::uint64_t lastMs_ = 0;  // the milliseconds of its id
};
