// The client send queue: bounded offers, waits for room and batched puts,
// close with an ordered drain, when the consumer must be woken, and giving
// up on an abandoned queue.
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

// A run offered to a queue that has room for only part of it: the part is
// queued in order, the offer reports Full, and a consumer that was waiting
// is still woken, by the close that drops it.
TEST(SendQueue, RunThatDoesNotFitQueuesItsHeadAndLeavesTheWakeUpToClose) {
    SendQueue q;
    Take taken;
    EXPECT_TRUE(takeAll(q, &taken).empty());  // the consumer now waits
    ASSERT_EQ(taken, Take::Empty);
    std::vector<SendQueue::Item> run;
    for (std::size_t i = 0; i < SendQueue::capacity + 3; ++i) run.push_back(item(std::to_string(i)));
    std::size_t waiting = 0;
    EXPECT_EQ(q.offerAll(run, waiting), Put::Full);
    EXPECT_EQ(waiting, SendQueue::capacity);
    EXPECT_TRUE(q.close());
    std::vector<std::string> all = takeAll(q);
    ASSERT_EQ(all.size(), SendQueue::capacity);
    EXPECT_EQ(all.back(), std::to_string(SendQueue::capacity - 1));
    takeAll(q, &taken);
    EXPECT_EQ(taken, Take::Ended);

    SendQueue fits;
    takeAll(fits);
    EXPECT_EQ(fits.offerAll(std::span(run).first(3), waiting), Put::AddedWakeConsumer);
    EXPECT_EQ(waiting, 3u);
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

// A replay waits for room, then puts as many as fit in one go.
TEST(SendQueue, WaitForRoomBlocksUntilThereIsRoom) {
    SendQueue q;
    for (std::size_t i = 0; i < SendQueue::capacity; ++i) ASSERT_NE(q.offer(item("x")), Put::Full);
    std::atomic<std::size_t> room{0};
    bool waited = false;
    std::thread producer([&] { room = q.waitForRoom(waited); });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(room, 0u);
    EXPECT_EQ(takeAll(q).size(), SendQueue::capacity);
    producer.join();
    EXPECT_EQ(room, SendQueue::capacity);
    EXPECT_TRUE(waited);

    std::vector<SendQueue::Item> batch{item("a"), item("b"), item("c")};
    std::vector<std::string> taken;
    ASSERT_EQ(takeAll(q), taken);  // the consumer now waits
    EXPECT_EQ(q.putAll(batch), Put::AddedWakeConsumer);
    EXPECT_TRUE(batch.empty());
    batch = {item("d")};
    EXPECT_EQ(q.putAll(batch), Put::Added);
    EXPECT_EQ(takeAll(q), (std::vector<std::string>{"a", "b", "c", "d"}));

    bool waitedAgain = true;
    EXPECT_EQ(q.waitForRoom(waitedAgain), SendQueue::capacity);
    EXPECT_FALSE(waitedAgain);
}

TEST(SendQueue, WaitForRoomGivesUpWhenTheConsumerAbandons) {
    SendQueue q;
    for (std::size_t i = 0; i < SendQueue::capacity; ++i) ASSERT_NE(q.offer(item("x")), Put::Full);
    std::thread producer([&] {
        bool waited = false;
        EXPECT_EQ(q.waitForRoom(waited), 0u);
    });
    std::this_thread::sleep_for(20ms);
    q.abandon();
    producer.join();
    bool waited = false;
    EXPECT_EQ(q.waitForRoom(waited), 0u);  // and at once from then on
}

TEST(SendQueue, AbandonedQueueTakesItemsWhileThereIsRoom) {
    SendQueue q;
    q.abandon();
    bool waited = false;
    ASSERT_EQ(q.offer(item("x")), Put::Added);
    EXPECT_EQ(q.waitForRoom(waited), SendQueue::capacity - 1);
    std::vector<SendQueue::Item> batch(SendQueue::capacity - 1, item("x"));
    q.putAll(batch);
    EXPECT_EQ(q.waitForRoom(waited), 0u);  // full: it would wait for ever
    EXPECT_EQ(q.offer(item("one too many")), Put::Full);
    EXPECT_EQ(q.size(), SendQueue::capacity);
}

// A consumer that took items but cannot begin to send all of them yet holds
// the rest back: they take room as if still queued, for offers, the wait
// for room and the wait for the queue to be taken down, until its next take.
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
