// The client send queue: bounded offers, waiting puts, close with an
// ordered drain, when the consumer must be woken, and giving up on an
// abandoned queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/send_queue.hpp"

namespace {

using namespace std::chrono_literals;
using Put = SendQueue::Put;
using Take = SendQueue::Take;

SendQueue::Item item(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// Takes everything waiting; the texts, or nothing when the queue was empty
// or ended (told by `taken`).
std::vector<std::string> takeAll(SendQueue& q, Take* taken = nullptr) {
    std::vector<SendQueue::Item> items;
    Take t = q.takeAll(items);
    if (taken) *taken = t;
    std::vector<std::string> texts;
    for (const auto& i : items) texts.push_back(*i);
    return texts;
}

TEST(SendQueue, OfferFailsOnlyWhenFull) {
    SendQueue q;
    for (std::size_t i = 0; i < SendQueue::capacity; ++i) ASSERT_NE(q.offer(item(std::to_string(i))), Put::Full);
    EXPECT_EQ(q.offer(item("one too many")), Put::Full);
    EXPECT_EQ(q.size(), SendQueue::capacity);
    std::vector<std::string> all = takeAll(q);
    ASSERT_EQ(all.size(), SendQueue::capacity);
    EXPECT_EQ(all.front(), "0");
    EXPECT_EQ(all.back(), "255");
    EXPECT_NE(q.offer(item("fits again")), Put::Full);
}

TEST(SendQueue, SharedItemsAreQueuedWithoutCopies) {
    SendQueue a, b;
    SendQueue::Item shared = item("one rendering");
    ASSERT_NE(a.offer(shared), Put::Full);
    ASSERT_NE(b.offer(shared), Put::Full);
    std::vector<SendQueue::Item> fromA, fromB;
    a.takeAll(fromA);
    b.takeAll(fromB);
    EXPECT_EQ(fromA.at(0).get(), shared.get());
    EXPECT_EQ(fromB.at(0).get(), shared.get());
}

TEST(SendQueue, DrainsInOrderAfterCloseThenEnds) {
    SendQueue q;
    for (int i = 0; i < 5; ++i) ASSERT_NE(q.offer(item(std::to_string(i))), Put::Full);
    q.close();
    Take taken;
    EXPECT_EQ(takeAll(q, &taken), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(taken, Take::Items);
    takeAll(q, &taken);
    EXPECT_EQ(taken, Take::Ended);
    EXPECT_TRUE(q.ready());  // a take would see the end
    takeAll(q, &taken);
    EXPECT_EQ(taken, Take::Ended);
}

// The consumer must be woken exactly when it found the queue empty and the
// next item (or the close) arrives; not for later items, not before.
TEST(SendQueue, ConsumerIsWokenOnceAfterAnEmptyTake) {
    SendQueue q;
    EXPECT_EQ(q.offer(item("a")), Put::Added);  // the consumer never found it empty
    EXPECT_TRUE(q.ready());
    takeAll(q);
    Take taken;
    takeAll(q, &taken);
    ASSERT_EQ(taken, Take::Empty);  // the consumer now waits
    EXPECT_FALSE(q.ready());
    EXPECT_EQ(q.offer(item("b")), Put::AddedWakeConsumer);
    EXPECT_EQ(q.offer(item("c")), Put::Added);
    EXPECT_EQ(takeAll(q), (std::vector<std::string>{"b", "c"}));
    takeAll(q, &taken);
    ASSERT_EQ(taken, Take::Empty);
    EXPECT_TRUE(q.close());  // the close wakes it too
    EXPECT_TRUE(q.ready());
    EXPECT_FALSE(q.close());
}

TEST(SendQueue, WaitingPutBlocksUntilThereIsRoom) {
    SendQueue q;
    for (std::size_t i = 0; i < SendQueue::capacity; ++i) ASSERT_NE(q.offer(item("x")), Put::Full);
    std::atomic<bool> put{false};
    bool waited = false;
    std::thread producer([&] {
        EXPECT_NE(q.putWaiting(item("late"), waited), Put::Full);
        put = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(put);
    EXPECT_EQ(takeAll(q).size(), SendQueue::capacity);
    producer.join();
    EXPECT_TRUE(put);
    EXPECT_TRUE(waited);
    EXPECT_EQ(takeAll(q), std::vector<std::string>{"late"});

    bool waitedAgain = true;
    EXPECT_NE(q.putWaiting(item("room"), waitedAgain), Put::Full);
    EXPECT_FALSE(waitedAgain);
}

TEST(SendQueue, WaitingPutGivesUpWhenTheConsumerAbandons) {
    SendQueue q;
    for (std::size_t i = 0; i < SendQueue::capacity; ++i) ASSERT_NE(q.offer(item("x")), Put::Full);
    std::thread producer([&] {
        bool waited = false;
        EXPECT_EQ(q.putWaiting(item("never"), waited), Put::Full);
    });
    std::this_thread::sleep_for(20ms);
    q.abandon();
    producer.join();
    bool waited = false;
    EXPECT_EQ(q.putWaiting(item("after"), waited), Put::Full);  // and at once from then on
}

TEST(SendQueue, AbandonedQueueTakesItemsWhileThereIsRoom) {
    SendQueue q;
    q.abandon();
    bool waited = false;
    for (std::size_t i = 0; i < SendQueue::capacity; ++i) ASSERT_NE(q.putWaiting(item("x"), waited), Put::Full);
    EXPECT_EQ(q.putWaiting(item("one too many"), waited), Put::Full);  // full: it would wait for ever
    EXPECT_EQ(q.offer(item("one too many")), Put::Full);
    EXPECT_EQ(q.size(), SendQueue::capacity);
}

// A consumer that took items but cannot begin to send all of them yet holds
// the rest back: they take room as if still queued, for offers, waiting
// puts and the wait for the queue to be taken down, until its next take.
TEST(SendQueue, HeldBackItemsTakeRoomUntilTheNextTake) {
    SendQueue q;
    for (int i = 0; i < 200; ++i) ASSERT_NE(q.offer(item(std::to_string(i))), Put::Full);
    std::vector<SendQueue::Item> taken;
    ASSERT_EQ(q.takeAll(taken), Take::Items);
    q.holdBack(taken.size() - 1);  // only the first one is under way
    for (int i = 0; i < 57; ++i) ASSERT_NE(q.offer(item("behind")), Put::Full);
    EXPECT_EQ(q.offer(item("one too many")), Put::Full);

    std::atomic<bool> down{false};
    std::thread producer([&] {
        q.waitTakenDownTo(16);
        down = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(down);
    q.takeMore(taken);
    producer.join();
    EXPECT_EQ(taken.size(), 257u);
    EXPECT_EQ(*taken[199], "199");
    EXPECT_EQ(*taken[200], "behind");
    EXPECT_NE(q.offer(item("room again")), Put::Full);
}

// The wait for a replay's end is over, like a waiting put, once the
// consumer is gone with more than the tail left.
TEST(SendQueue, WaitTakenDownEndsWhenTheConsumerAbandons) {
    SendQueue q;
    for (int i = 0; i < 17; ++i) ASSERT_NE(q.offer(item("x")), Put::Full);
    std::thread producer([&] { q.waitTakenDownTo(16); });
    std::this_thread::sleep_for(20ms);
    q.abandon();
    producer.join();
    EXPECT_EQ(takeAll(q).size(), 17u);  // still there for a consumer
}

TEST(SendQueue, TrimKeepsWaitingItems) {
    SendQueue q;
    ASSERT_NE(q.offer(item("kept")), Put::Full);
    q.trim();
    EXPECT_EQ(takeAll(q), std::vector<std::string>{"kept"});
    q.trim();  // empty: the storage goes
    ASSERT_NE(q.offer(item("after")), Put::Full);
    EXPECT_EQ(takeAll(q), std::vector<std::string>{"after"});
}

}  // namespace
