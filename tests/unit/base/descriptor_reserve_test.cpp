// The descriptor reserve on a full table: a lend always gets a descriptor,
// and nothing made through make() can take the slot while it is lent out.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/descriptor_reserve.hpp"
#include "full_table.hpp"

namespace {

using Made = DescriptorReserve::Made;

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Opens, notes the outcome, closes: what a template read does.
Made openAndClose() {
    Made made = Made::from(openNull());
    if (made.fd >= 0) ::close(made.fd);
    return made;
}

TEST(DescriptorReserve, LendsItsSlotOnAFullTableAndTakesItBack) {
    DescriptorReserve reserve;
    FullTable full;
    EXPECT_EQ(reserve.makeDescriptor(openNull).err, EMFILE);
    for (int i = 0; i < 3; ++i) {
        Made lent = reserve.lend(openAndClose);
        EXPECT_GE(lent.fd, 0) << lent.err;
        // Held again: the table is as full as before.
        EXPECT_EQ(reserve.makeDescriptor(openNull).err, EMFILE);
    }
}

// Threads that keep opening descriptors through the reserve's make() from
// start() to stop(). They begin and end outside those calls, while the
// table has room: the sanitizers' runtime needs descriptors of its own to
// start and end a thread.
class Makers {
public:
    Makers(DescriptorReserve& reserve, int count) {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this, &reserve] {
                started_.fetch_add(1);
                waitWhile(Phase::before);
                while (phase_.load() == Phase::making) {
                    Made made = reserve.makeDescriptor(openNull);
                    if (made.fd >= 0) {
                        taken_.fetch_add(1);
                        ::close(made.fd);
                    }
                }
                stopped_.fetch_add(1);
                waitWhile(Phase::stopped);
            });
        while (started_.load() < count) std::this_thread::yield();
    }
    ~Makers() {
        phase_.store(Phase::ending);
        for (std::thread& t : threads_) t.join();
    }

    void start() { phase_.store(Phase::making); }
    void stop() {
        phase_.store(Phase::stopped);
        while (stopped_.load() < static_cast<int>(threads_.size())) std::this_thread::yield();
    }
    // Descriptors the makers got.
    int taken() const { return taken_.load(); }

private:
    enum class Phase { before, making, stopped, ending };
    void waitWhile(Phase p) {
        while (phase_.load() == p) std::this_thread::yield();
    }

    std::atomic<Phase> phase_{Phase::before};
    std::atomic<int> started_{0};
    std::atomic<int> stopped_{0};
    std::atomic<int> taken_{0};
    std::vector<std::thread> threads_;
};

TEST(DescriptorReserve, NoMakeTakesTheLentSlot) {
    DescriptorReserve reserve;
    Makers makers(reserve, 4);
    int lentWithout = 0;
    {
        FullTable full;
        makers.start();
        for (int i = 0; i < 2000; ++i)
            if (reserve.lend(openAndClose).fd < 0) ++lentWithout;
        makers.stop();
    }
    EXPECT_EQ(lentWithout, 0);
    EXPECT_EQ(makers.taken(), 0);
}

}  // namespace
