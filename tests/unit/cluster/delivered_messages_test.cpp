// A node's messages are delivered once each, whatever the stream repeats.
#include "cluster/delivered_messages.hpp"

#include <gtest/gtest.h>

namespace {

const std::string a = "9a5e1c3f-4b2d-4e8f-8a6b-0c1d2e3f4a5b";
const std::string b = "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b";

TEST(DeliveredMessages, EachNodesMessagesOnceAndOnlyGoingUp) {
    DeliveredMessages delivered;
    EXPECT_TRUE(delivered.admit({a, 1}).ok());
    EXPECT_TRUE(delivered.admit({a, 2}).ok());
    // Another node numbers its own messages.
    EXPECT_TRUE(delivered.admit({b, 1}).ok());
    EXPECT_TRUE(delivered.admit({b, 7}).ok());  // a gap is no repeat: earlier ones may be lost with a failover

    auto repeat = delivered.admit({a, 2});
    ASSERT_FALSE(repeat.ok());
    EXPECT_EQ(repeat.error().text, "a repeat (node " + a + " delivered up to seq 2)");
    EXPECT_FALSE(delivered.admit({a, 1}).ok());
    EXPECT_FALSE(delivered.admit({b, 5}).ok());
    EXPECT_TRUE(delivered.admit({a, 3}).ok());
    EXPECT_FALSE(delivered.admit({a, 3}).ok());
}

}  // namespace
