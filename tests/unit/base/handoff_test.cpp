// Capacity-0 handoff: puts complete only when taken, the taker's pick among
// ready queues is uniform, and coroutines resume on their own executor.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/handoff.hpp"
#include "base/handoff_await.hpp"

namespace {

using namespace std::chrono_literals;

// The sender thread marks its own progress in an atomic flag, so this thread can check that the
// put is still pending before the take and finished after it.
TEST(Handoff, PutWaitsUntilTheItemIsTaken) {
    HandoffGroup group;
    Handoff<int> queue(group);
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        queue.putBlocking(7);
        returned = true;
    });
    // Gives the sender time to get into putBlocking, so that a put returning early would have set
    // the flag by now.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned);  // nobody has taken it yet
    ASSERT_EQ(group.wait({&queue}), 0u);
    EXPECT_EQ(queue.take(), 7);
    // The flag is set after putBlocking returns, so only the join makes the last check certain to
    // see it.
    sender.join();
    EXPECT_TRUE(returned);
}

TEST(Handoff, TakerPicksAmongReadyQueuesUniformly) {
    HandoffGroup group;
    Handoff<int> a(group), b(group), c(group);
    Handoff<int>* queues[] = {&a, &b, &c};
    int counts[3] = {0, 0, 0};
    for (auto* q : queues) q->put(0, nullptr);
    const int rounds = 30000;
    // Each round takes from the picked queue and refills it, so all three are ready at every wait.
    // The put with a null second argument returns without a taker, which lets one thread do both
    // sides.
    for (int i = 0; i < rounds; ++i) {
        std::size_t picked = group.wait({&a, &b, &c});
        ++counts[picked];
        queues[picked]->take();
        queues[picked]->put(0, nullptr);  // keep every queue ready
    }
    // With a uniform pick each count has mean 10000 and deviation sqrt(30000 * 1/3 * 2/3), about
    // 82.
    for (int count : counts) {
        EXPECT_GT(count, rounds / 3 - 1000);  // about 12 standard deviations of slack
        EXPECT_LT(count, rounds / 3 + 1000);
    }
}

TEST(Handoff, OnlyReadyQueuesArePicked) {
    HandoffGroup group;
    Handoff<int> a(group), b(group);
    b.put(5, nullptr);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(group.wait({&a, &b}), 1u);
        EXPECT_EQ(b.take(), 5);
        b.put(5, nullptr);
    }
}

TEST(Handoff, CoroutinePutResumesOnItsOwnExecutorAfterTheTake) {
    HandoffGroup group;
    Handoff<int> queue(group);
    asio::io_context io;
    std::thread::id resumedOn;
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await handoffPut(queue, 42);
            resumedOn = std::this_thread::get_id();
            done = true;
        },
        asio::detached);
    // The take happens on a second thread on purpose: a coroutine resumed inside take() would
    // record that thread's id, not the one running the io_context.
    std::thread taker([&] {
        group.wait({&queue});
        EXPECT_EQ(queue.take(), 42);
    });
    io.run();  // returns once the coroutine has finished
    taker.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

}  // namespace
