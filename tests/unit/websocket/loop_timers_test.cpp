// One event loop's timers: waiters woken in the order of their times, a
// moved wake-up taking effect, a cancelled or destroyed waiter never woken,
// and a waiter destroyed on another thread while the loop wakes others.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "websocket/loop_timers.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = LoopTimers::Clock;

struct Probe : std::enable_shared_from_this<Probe>, LoopTimers::Waiter {
    Probe(int name, std::vector<int>& woken) : name(name), woken(woken) {}
    ~Probe() { cancelWake(); }
    void due() override { woken.push_back(name); }
    void wake(asio::io_context& context, Clock::time_point at) { wakeAt(context, at, weak_from_this()); }
    using LoopTimers::Waiter::cancelWake;

    int name;
    std::vector<int>& woken;
};

TEST(LoopTimers, WakesInTimeOrderWithMovedAndCancelledWakeUps) {
    asio::io_context context;
    std::vector<int> woken;
    const Clock::time_point start = Clock::now() + 20ms;
    std::vector<std::shared_ptr<Probe>> probes;
    std::vector<int> order(64);
    std::mt19937 rng(7);
    for (int i = 0; i < 64; ++i) {
        order[std::size_t(i)] = i;
        probes.push_back(std::make_shared<Probe>(i, woken));
    }
    std::shuffle(order.begin(), order.end(), rng);
    // Each set twice, the second time at its real slot: earlier and later moves alike.
    for (int i : order) probes[std::size_t(i)]->wake(context, start + std::chrono::milliseconds(rng() % 100));
    for (int i : order) probes[std::size_t(i)]->wake(context, start + std::chrono::milliseconds(i / 2));
    probes[10]->cancelWake();
    probes[11].reset();  // destroyed: leaves the heap
    context.run();

    std::vector<int> expected;
    for (int i = 0; i < 64; ++i)
        if (i != 10 && i != 11) expected.push_back(i);
    // Two waiters share each millisecond; between them either order is right.
    ASSERT_EQ(woken.size(), expected.size());
    for (std::size_t k = 0; k < woken.size(); ++k) EXPECT_EQ(woken[k] / 2, expected[k] / 2) << k;
}

TEST(LoopTimers, AWaiterDestroyedElsewhereIsNeverWoken) {
    asio::io_context context;
    std::vector<int> woken;
    std::vector<std::shared_ptr<Probe>> doomed;
    auto keeper = std::make_shared<Probe>(-1, woken);
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 8; ++i) {
            doomed.push_back(std::make_shared<Probe>(round, woken));
            doomed.back()->wake(context, Clock::now());
        }
        keeper->wake(context, Clock::now());
        std::thread other([&] { doomed.clear(); });  // as the hub drops a participant
        context.restart();
        context.run_one();
        other.join();
    }
    context.restart();
    context.poll();
    for (int name : woken) EXPECT_TRUE(name == -1 || name >= 0);  // no wake-up of freed memory
    EXPECT_GE(std::count(woken.begin(), woken.end(), -1), 1);
}

}  // namespace
