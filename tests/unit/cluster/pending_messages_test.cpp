#include "cluster/pending_messages.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::shared_ptr<const Message> message(std::string text) {
    return std::make_shared<const Message>(Message{"sender", std::move(text)});
}

// The texts nextToSend gives, each marked sent, until it has none (some
// must be unconfirmed by then, or it would wait for an offer).
std::vector<std::string> sendAll(PendingMessages& pending) {
    std::vector<std::string> texts;
    while (auto next = pending.nextToSend(0ms)) {
        texts.push_back(next->message->Text);
        pending.sent(next->seq);
    }
    return texts;
}

TEST(PendingMessages, NumbersWhatItTakesAndRefusesBeyondCapacityUntilConfirmed) {
    PendingMessages pending(3);
    for (const char* text : {"1", "2", "3"}) EXPECT_TRUE(pending.offer(message(text)));
    EXPECT_FALSE(pending.offer(message("refused")));

    // A message whose append failed (not marked sent) is the next again.
    auto first = pending.nextToSend(0ms);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->seq, 1u);
    EXPECT_EQ(pending.nextToSend(0ms)->seq, 1u);

    // Sent is not confirmed: the room is still taken.
    EXPECT_EQ(sendAll(pending), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_FALSE(pending.offer(message("refused")));
    pending.confirmUpTo(2);
    EXPECT_TRUE(pending.offer(message("4")));
    auto fourth = pending.nextToSend(0ms);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->seq, 4u);  // a refused message takes no number
}

TEST(PendingMessages, ANewConnectionSendsEveryUnconfirmedMessageAgainInOrder) {
    PendingMessages pending(10);
    for (const char* text : {"1", "2", "3", "4"}) EXPECT_TRUE(pending.offer(message(text)));
    EXPECT_EQ(sendAll(pending), (std::vector<std::string>{"1", "2", "3", "4"}));

    pending.confirmUpTo(1);
    pending.resendAll();
    // Confirmations that arrive while the copies go out only shorten them.
    auto next = pending.nextToSend(0ms);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->message->Text, "2");
    pending.sent(next->seq);
    pending.confirmUpTo(3);
    EXPECT_TRUE(pending.offer(message("5")));
    EXPECT_EQ(sendAll(pending), (std::vector<std::string>{"4", "5"}));

    // Everything confirmed: nothing is sent again.
    pending.confirmUpTo(5);
    pending.resendAll();
    EXPECT_TRUE(pending.offer(message("6")));
    EXPECT_EQ(sendAll(pending), std::vector<std::string>{"6"});
}

TEST(PendingMessages, AMessageConfirmedBeforeItsAppendReturnedLeavesTheNextOneUnsent) {
    PendingMessages pending(10);
    EXPECT_TRUE(pending.offer(message("1")));
    auto first = pending.nextToSend(0ms);
    ASSERT_TRUE(first);
    // The subscriber delivers it before the publisher hears Redis took it,
    // and a new message comes meanwhile.
    pending.confirmUpTo(1);
    EXPECT_TRUE(pending.offer(message("2")));
    pending.sent(first->seq);
    auto second = pending.nextToSend(0ms);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->message->Text, "2");

    // The same while sending again after a new connection.
    pending.sent(second->seq);
    EXPECT_TRUE(pending.offer(message("3")));
    pending.resendAll();
    auto again = pending.nextToSend(0ms);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->message->Text, "2");
    pending.confirmUpTo(2);
    pending.sent(again->seq);
    EXPECT_EQ(sendAll(pending), std::vector<std::string>{"3"});
}

TEST(PendingMessages, WaitsForAnOfferButOnlyBrieflyWhileMessagesWaitForConfirmation) {
    PendingMessages pending(4);
    std::string seen;
    std::thread consumer([&] {
        auto next = pending.nextToSend(0ms);  // nothing unconfirmed: waits for ever
        seen = next ? next->message->Text : "(none)";
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(pending.offer(message("late")));
    consumer.join();
    EXPECT_EQ(seen, "late");

    pending.sent(1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pending.nextToSend(30ms));  // "late" is unconfirmed: the caller gets its turn
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace
