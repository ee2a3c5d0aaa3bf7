// What a node makes of one stream entry: the chat message, its identity, or
// why the entry holds none.
#include "cluster/stream_entry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Lower case matters: the same identifier in capitals is among the refused entries below.
const std::string sender = "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b";
const std::string node = "9a5e1c3f-4b2d-4e8f-8a6b-0c1d2e3f4a5b";

using Fields = std::vector<std::pair<std::string, std::string>>;

// Fields are passed as a list of pairs, not a map, so a test can repeat a name and choose the
// order. The entry is gone once this returns, so the ChatEntry must not refer to it.
Result<ChatEntry> read(const Fields& fields) {
    StreamEntry entry{.id = "1-0", .fields = {}};
    for (const auto& [name, value] : fields) entry.fields.emplace_back(name, value);
    return readChatEntry(entry);
}

TEST(ReadChatEntry, ANodesEntryGivesTheMessageAndItsIdentity) {
    auto chat = read({{"clientID", sender}, {"text", "hi <b>"}, {"node", node}, {"seq", "42"}});
    ASSERT_TRUE(chat.ok()) << chat.error().text;
    EXPECT_EQ(chat->message.ClientID, sender);
    EXPECT_EQ(chat->message.Text, "hi <b>");
    ASSERT_TRUE(chat->origin.has_value());
    EXPECT_EQ(chat->origin->node, node);
    EXPECT_EQ(chat->origin->seq, 42u);
}

// "lang" comes twice without harm: the refusal of duplicates covers the fields that are read, not
// unknown ones. An empty text still counts as a text, unlike a missing one.
TEST(ReadChatEntry, AnotherToolsEntryHasNoIdentityAndItsOtherFieldsAreIgnored) {
    auto chat = read({{"lang", "en"}, {"text", ""}, {"clientID", sender}, {"lang", "fr"}});
    ASSERT_TRUE(chat.ok()) << chat.error().text;
    EXPECT_EQ(chat->message.Text, "");
    EXPECT_FALSE(chat->origin.has_value());
}

TEST(ReadChatEntry, InvalidUtf8InTheTextIsMendedAndTheLongestTextKept) {
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one. The stray byte 0xff becomes U+FFFD, which is ef bf bd in UTF-8.
    auto chat = read({{"clientID", sender}, {"text", "a\xff" "b"}});
    ASSERT_TRUE(chat.ok());
    EXPECT_EQ(chat->message.Text, "a\xef\xbf\xbd" "b");
    // Exactly maxTextBytes is accepted; the table below refuses one byte more.
    auto longest = read({{"clientID", sender}, {"text", std::string(maxTextBytes, 'x')}});
    ASSERT_TRUE(longest.ok());
    EXPECT_EQ(longest->message.Text.size(), maxTextBytes);
    // 2^64 - 1, the largest unsigned 64-bit value, is still a valid seq. The table's last row is
    // one higher and has to be refused rather than wrap to 0.
    auto biggest = read({{"clientID", sender}, {"text", "x"}, {"node", node}, {"seq", "18446744073709551615"}});
    ASSERT_TRUE(biggest.ok());
    EXPECT_EQ(biggest->origin->seq, 18446744073709551615u);
}

// An entry that must be refused and the exact reason expected for it.
struct Unusable {
    Fields fields;
    const char* why;
};

class ReadChatEntryRefuses : public ::testing::TestWithParam<Unusable> {};

TEST_P(ReadChatEntryRefuses, WithItsReason) {
    auto chat = read(GetParam().fields);
    // Stops here on success, since error() is only meaningful for a failed result.
    ASSERT_FALSE(chat.ok());
    EXPECT_EQ(chat.error().text, GetParam().why);
}

// Each row breaks one rule. A repeated clientID is refused even though both values are equal, and
// node and seq must come together or not at all. A seq is plain decimal from 1 up, so "0", "07",
// "+7" and "7x" all fail. The expected length text spells out 4096, so it has to agree with
// maxTextBytes.
INSTANTIATE_TEST_SUITE_P(
    Entries, ReadChatEntryRefuses,
    ::testing::Values(
        Unusable{{{"text", "hi"}}, "no clientID"},
        Unusable{{{"clientID", ""}, {"text", "hi"}}, "clientID is not a client identifier"},
        Unusable{{{"clientID", "abc"}, {"text", "hi"}}, "clientID is not a client identifier"},
        Unusable{{{"clientID", "1B4E28BA-2FA1-4D3B-A3F5-EF19B5A7633B"}, {"text", "hi"}},
                 "clientID is not a client identifier"},
        Unusable{{{"clientID", sender}}, "no text"},
        Unusable{{{"clientID", sender}, {"text", std::string(maxTextBytes + 1, 'x')}}, "text longer than 4096 bytes"},
        Unusable{{{"clientID", sender}, {"clientID", sender}, {"text", "hi"}}, "clientID given twice"},
        Unusable{{{"clientID", sender}, {"text", "hi"}, {"seq", "1"}, {"node", node}, {"seq", "2"}}, "seq given twice"},
        Unusable{{{"clientID", sender}, {"text", "hi"}, {"node", node}}, "node without seq"},
        Unusable{{{"clientID", sender}, {"text", "hi"}, {"seq", "1"}}, "seq without node"},
        Unusable{{{"clientID", sender}, {"text", "hi"}, {"node", "n1"}, {"seq", "1"}}, "node is not an identifier"},
        Unusable{{{"clientID", sender}, {"text", "hi"}, {"node", node}, {"seq", "0"}}, "seq is not a sequence number"},
        Unusable{{{"clientID", sender}, {"text", "hi"}, {"node", node}, {"seq", "07"}}, "seq is not a sequence number"},
        Unusable{{{"clientID", sender}, {"text", "hi"}, {"node", node}, {"seq", "+7"}}, "seq is not a sequence number"},
        Unusable{{{"clientID", sender}, {"text", "hi"}, {"node", node}, {"seq", "7x"}}, "seq is not a sequence number"},
        Unusable{{{"clientID", sender}, {"text", "hi"}, {"node", node}, {"seq", "18446744073709551616"}},
                 "seq is not a sequence number"}));

}  // namespace
