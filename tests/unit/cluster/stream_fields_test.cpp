/*
 * Checks how streamEntries reads an XREAD reply: entries in order, none after a timeout, failure
 * for other shapes. The reply trees are built in memory by Replies instead of being parsed, so a
 * malformed one takes just a different nesting of calls. Nodes point into storage held by the
 * builder, which must therefore outlive the reply and the string views compared here;
 * freeReplyObject must never be called on them.
 */
#include "cluster/stream_fields.hpp"

#include <gtest/gtest.h>
#include <hiredis.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// Builds hiredis reply trees by hand; the builder owns every node.
class Replies {
public:
    redisReply* string(const std::string& s) {
        redisReply* r = node(REDIS_REPLY_STRING);
        // Stored first and pointed to afterwards: `str` has to refer to the builder's copy, not to
        // the caller's argument.
        texts_.push_back(s);
        r->str = texts_.back().data();
        r->len = texts_.back().size();
        return r;
    }
    redisReply* array(std::vector<redisReply*> elements) {
        redisReply* r = node(REDIS_REPLY_ARRAY);
        // Moving the vector into the builder keeps its buffer alive after the call, as `element`
        // points into it.
        arrays_.push_back(std::move(elements));
        r->element = arrays_.back().data();
        r->elements = arrays_.back().size();
        return r;
    }
    redisReply* nil() { return node(REDIS_REPLY_NIL); }
    redisReply* integer() { return node(REDIS_REPLY_INTEGER); }

    // An XREAD reply for the stream "chat" holding `entries`.
    redisReply* xread(std::vector<redisReply*> entries) { return array({array({string("chat"), array(entries)})}); }
    // `fields` is flat, name then value, as Redis sends it: {"text", "hi"} is one field.
    redisReply* entry(const std::string& id, std::vector<std::string> fields) {
        std::vector<redisReply*> pairs;
        for (const std::string& f : fields) pairs.push_back(string(f));
        return array({string(id), array(pairs)});
    }

private:
    redisReply* node(int type) {
        // Value-initialised, so whatever the caller does not set is zero or null.
        nodes_.push_back(redisReply{});
        nodes_.back().type = type;
        return &nodes_.back();
    }
    // Deques, because push_back leaves references to existing elements valid. A growing vector
    // would move its elements and leave earlier nodes' pointers dangling.
    std::deque<redisReply> nodes_;
    std::deque<std::string> texts_;
    std::deque<std::vector<redisReply*>> arrays_;
};

TEST(StreamEntries, EntriesInStreamOrderWithEveryFieldInTheEntrysOrder) {
    Replies r;
    auto entries = streamEntries(*r.xread({
        r.entry("1-0", {"clientID", "alice", "text", "hello"}),
        r.entry("1-1", {"text", "<b>&", "extra", "kept", "text", "again"}),
        r.entry("2-0", {}),
    }));
    ASSERT_TRUE(entries.ok()) << entries.error().text;
    using Fields = std::vector<std::pair<std::string_view, std::string_view>>;
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].id, "1-0");
    EXPECT_EQ((*entries)[0].fields, (Fields{{"clientID", "alice"}, {"text", "hello"}}));
    EXPECT_EQ((*entries)[1].id, "1-1");
    // Both "text" fields survive, in their places; nothing is merged at this stage.
    EXPECT_EQ((*entries)[1].fields, (Fields{{"text", "<b>&"}, {"extra", "kept"}, {"text", "again"}}));
    EXPECT_EQ((*entries)[2].id, "2-0");
    EXPECT_TRUE((*entries)[2].fields.empty());
}

// A blocking XREAD that runs out of time answers null, which is a success without entries.
TEST(StreamEntries, ATimedOutReadHasNone) {
    Replies r;
    auto entries = streamEntries(*r.nil());
    ASSERT_TRUE(entries.ok());
    EXPECT_TRUE(entries->empty());
}

TEST(StreamEntries, ShapesOtherThanAnXreadReplyAreFailures) {
    Replies r;
    // From the outside in: no array, no stream, a stream without its entry list, an entry that is
    // no array, a field list that is an integer, and a field value that is one.
    for (redisReply* reply : {
             r.integer(),
             r.array({}),
             r.array({r.array({r.string("chat")})}),
             r.xread({r.string("1-0")}),
             r.xread({r.array({r.string("1-0"), r.integer()})}),
             r.xread({r.array({r.string("1-0"), r.array({r.string("text"), r.integer()})})}),
         }) {
        EXPECT_FALSE(streamEntries(*reply).ok());
    }
}

}  // namespace
