// How far a reader is behind the stream, from what XINFO STREAM says.
#include "cluster/stream_lag.hpp"

#include <gtest/gtest.h>
#include <hiredis.h>

#include <memory>
#include <string>

namespace {

struct ReplyFree {
    void operator()(redisReply* r) const { freeReplyObject(r); }
};

// A reply as hiredis reads it off the wire.
std::unique_ptr<redisReply, ReplyFree> replyOf(const std::string& wire) {
    redisReader* reader = redisReaderCreate();
    redisReaderFeed(reader, wire.data(), wire.size());
    void* reply = nullptr;
    EXPECT_EQ(redisReaderGetReply(reader, &reply), REDIS_OK);
    redisReaderFree(reader);
    return std::unique_ptr<redisReply, ReplyFree>(static_cast<redisReply*>(reply));
}

std::string bulk(const std::string& s) { return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n"; }

// The figures of a Redis 7 reply, among the fields it has that the lag
// does not read.
TEST(StreamInfo, ReadsLengthEntriesAddedAndTheLastId) {
    auto reply = replyOf("*8\r\n" + bulk("length") + ":120\r\n" + bulk("radix-tree-keys") + ":2\r\n" +
                         bulk("last-generated-id") + bulk("1700000005000-2") + bulk("entries-added") + ":1000\r\n");
    auto info = streamInfoOf(*reply);
    ASSERT_TRUE(info.ok()) << info.error().text;
    EXPECT_EQ(info->length, 120u);
    EXPECT_EQ(info->entriesAdded, 1000u);
    EXPECT_EQ(info->lastMs, 1700000005000u);

    auto before7 = replyOf("*4\r\n" + bulk("length") + ":120\r\n" + bulk("last-generated-id") + bulk("1-0"));
    EXPECT_FALSE(streamInfoOf(*before7).ok());
}

TEST(StreamLag, CountsFromTheFirstEntryStillHeld) {
    StreamLag lag;
    // 1,000 added, 120 held: the first read starts at the 881st.
    lag.start({.length = 120, .entriesAdded = 1000, .lastMs = 5000});
    lag.read(100, "4000-0");
    EXPECT_EQ(lag.entriesBehind({.length = 120, .entriesAdded = 1000, .lastMs = 5000}), 20u);
    EXPECT_DOUBLE_EQ(lag.secondsBehind({.length = 120, .entriesAdded = 1000, .lastMs = 5000}), 1.0);
    lag.read(20, "5000-0");
    EXPECT_EQ(lag.entriesBehind({.length = 120, .entriesAdded = 1000, .lastMs = 5000}), 0u);
    EXPECT_DOUBLE_EQ(lag.secondsBehind({.length = 120, .entriesAdded = 1000, .lastMs = 5000}), 0.0);
    // Trimmed meanwhile: what was trimmed had been read.
    EXPECT_EQ(lag.entriesBehind({.length = 50, .entriesAdded = 1030, .lastMs = 6000}), 30u);
}

// Entries trimmed before the reader got to them count as unread until it
// is back at the end, where the count starts afresh.
TEST(StreamLag, StartsAfreshOnceBackAtTheEnd) {
    StreamLag lag;
    lag.start({.length = 0, .entriesAdded = 0, .lastMs = 0});
    lag.read(1000, "1000-0");
    // 500 more were added and trimmed away before the next read.
    EXPECT_EQ(lag.entriesBehind({.length = 300, .entriesAdded = 1800, .lastMs = 1800}), 800u);
    lag.read(300, "1800-0");
    lag.caughtUp({.length = 300, .entriesAdded = 1800, .lastMs = 1800});
    lag.read(1000, "2800-0");
    EXPECT_EQ(lag.entriesBehind({.length = 300, .entriesAdded = 3000, .lastMs = 3000}), 200u);
}

TEST(StreamLag, NeverBelowZero) {
    StreamLag lag;  // a stream that did not exist at the start
    lag.read(10, "9000-0");
    EXPECT_EQ(lag.entriesBehind({.length = 5, .entriesAdded = 8, .lastMs = 8000}), 0u);
    EXPECT_DOUBLE_EQ(lag.secondsBehind({.length = 5, .entriesAdded = 8, .lastMs = 8000}), 0.0);
}

TEST(StreamLag, EntryIdMilliseconds) {
    EXPECT_EQ(entryIdMs("1700000000000-3"), 1700000000000u);
    EXPECT_EQ(entryIdMs("12"), 12u);
    EXPECT_EQ(entryIdMs("x-1"), 0u);
    EXPECT_EQ(entryIdMs("12x-1"), 0u);
}

}  // namespace
