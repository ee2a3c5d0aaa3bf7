/*
 * Exercises a bounded first-in, first-out queue whose front is read with waitFront and removed
 * separately with popFront. One test fills it past its capacity on a single thread; the other lets
 * a consumer thread wait until a message is offered.
 */
#include "cluster/pending_messages.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

std::shared_ptr<const Message> message(std::string text) {
    return std::make_shared<const Message>(Message{"sender", std::move(text)});
}

TEST(PendingMessages, RefusesBeyondCapacityAndKeepsTheOrderOfWhatItTook) {
    PendingMessages pending(3);
    for (const char* text : {"1", "2", "3"}) EXPECT_TRUE(pending.offer(message(text)));
    EXPECT_FALSE(pending.offer(message("4")));

    // Looking at the front does not take it: a failed append tries it again.
    EXPECT_EQ(pending.waitFront()->Text, "1");
    EXPECT_EQ(pending.waitFront()->Text, "1");
    pending.popFront();
    // One removal makes room for one more. The refused "4" left no trace, so "5" follows "3".
    EXPECT_TRUE(pending.offer(message("5")));
    for (const char* text : {"2", "3", "5"}) {
        EXPECT_EQ(pending.waitFront()->Text, text);
        pending.popFront();
    }
}

TEST(PendingMessages, WaitFrontWaitsForAnOffer) {
    PendingMessages pending(1);
    std::string seen;
    std::thread consumer([&] { seen = pending.waitFront()->Text; });
    EXPECT_TRUE(pending.offer(message("late")));
    // The join must come before seen is read, since the consumer thread writes it.
    consumer.join();
    EXPECT_EQ(seen, "late");
}

}  // namespace
