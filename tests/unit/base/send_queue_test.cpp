// The client send queue: bounded offers, waiting puts, close with an
// ordered drain, the consumer's wake-up, and giving up on an abandoned queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/send_queue.hpp"

namespace {

using namespace std::chrono_literals;

TEST(SendQueue, OfferFailsOnlyWhenFull) {
    SendQueue q;
    for (std::size_t i = 0; i < SendQueue::capacity; ++i) ASSERT_TRUE(q.offer(std::to_string(i)));
    EXPECT_FALSE(q.offer("one too many"));
    EXPECT_EQ(q.size(), SendQueue::capacity);
    std::string item;
    ASSERT_EQ(q.tryTake(item), SendQueue::Take::Item);
    EXPECT_EQ(item, "0");
    EXPECT_TRUE(q.offer("fits again"));
}

TEST(SendQueue, DrainsInOrderAfterCloseThenEnds) {
    SendQueue q;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(q.offer(std::to_string(i)));
    q.close();
    std::string item;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(q.tryTake(item), SendQueue::Take::Item);
        EXPECT_EQ(item, std::to_string(i));
    }
    EXPECT_EQ(q.tryTake(item), SendQueue::Take::Ended);
    EXPECT_EQ(q.tryTake(item), SendQueue::Take::Ended);
}

TEST(SendQueue, WakeupFiresOnceAfterAnEmptyTake) {
    SendQueue q;
    int wakeups = 0;
    q.setWakeup([&] { ++wakeups; });
    ASSERT_TRUE(q.offer("a"));
    EXPECT_EQ(wakeups, 0);  // the consumer never found it empty
    std::string item;
    ASSERT_EQ(q.tryTake(item), SendQueue::Take::Item);
    ASSERT_EQ(q.tryTake(item), SendQueue::Take::Empty);  // arms the wake-up
    ASSERT_TRUE(q.offer("b"));
    ASSERT_TRUE(q.offer("c"));
    EXPECT_EQ(wakeups, 1);
    ASSERT_EQ(q.tryTake(item), SendQueue::Take::Item);
    ASSERT_EQ(q.tryTake(item), SendQueue::Take::Item);
    ASSERT_EQ(q.tryTake(item), SendQueue::Take::Empty);
    q.close();
    EXPECT_EQ(wakeups, 2);
}

TEST(SendQueue, WaitingPutBlocksUntilThereIsRoom) {
    SendQueue q;
    for (std::size_t i = 0; i < SendQueue::capacity; ++i) ASSERT_TRUE(q.offer("x"));
    std::atomic<bool> put{false};
    std::thread producer([&] {
        EXPECT_TRUE(q.putWaiting("late"));
        put = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(put);
    std::string item;
    ASSERT_EQ(q.tryTake(item), SendQueue::Take::Item);
    producer.join();
    EXPECT_TRUE(put);
    EXPECT_EQ(q.size(), SendQueue::capacity);
}

TEST(SendQueue, WaitingPutGivesUpWhenTheConsumerAbandons) {
    SendQueue q;
    for (std::size_t i = 0; i < SendQueue::capacity; ++i) ASSERT_TRUE(q.offer("x"));
    std::thread producer([&] { EXPECT_FALSE(q.putWaiting("never")); });
    std::this_thread::sleep_for(20ms);
    q.abandon();
    producer.join();
    EXPECT_FALSE(q.putWaiting("after"));  // and at once from then on
}

TEST(SendQueue, AbandonedQueueTakesItemsWhileThereIsRoom) {
    SendQueue q;
    q.abandon();
    for (std::size_t i = 0; i < SendQueue::capacity; ++i) ASSERT_TRUE(q.putWaiting("x"));
    EXPECT_FALSE(q.putWaiting("one too many"));  // full: it would wait for ever
    EXPECT_FALSE(q.offer("one too many"));
    EXPECT_EQ(q.size(), SendQueue::capacity);
}

}  // namespace
