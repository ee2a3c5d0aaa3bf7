// The hub's event handling: registration with replay, unregistration,
// broadcast with drops, and the ordering guarantees participants rely on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "chat/client.hpp"
#include "chat/hub.hpp"

namespace {

using namespace std::chrono_literals;

// Captures the log through a pipe for the duration of a test.
class LogCapture {
public:
    LogCapture() {
        EXPECT_EQ(pipe2(fds_, O_NONBLOCK), 0);
        setLogFd(fds_[1]);
    }
    ~LogCapture() {
        setLogFd(2);
        close(fds_[0]);
        close(fds_[1]);
    }
    std::string text() {
        char buf[65536];
        ssize_t n;
        while ((n = read(fds_[0], buf, sizeof buf)) > 0) got_.append(buf, static_cast<std::size_t>(n));
        return got_;
    }

private:
    int fds_[2];
    std::string got_;
};

class HubTest : public ::testing::Test {
protected:
    HubTest()
        : hub(std::make_shared<Hub>([this] {
              std::lock_guard lock(templateMu);
              return currentTemplate;
          })) {}

    // What the hub reads as the template file from now on.
    void editTemplate(MessageTemplate edited) {
        std::lock_guard lock(templateMu);
        currentTemplate = std::move(edited);
    }

    // A template whose renderings read "sender:text" (with a prefix to
    // tell templates apart) and are counted.
    MessageTemplate countingTemplate(std::string prefix = "") {
        return MessageTemplate(std::make_shared<const MessageTemplate::RenderFunction>(
            [this, prefix](const Message& m) {
                ++renders;
                return prefix + m.ClientID + ":" + m.Text;
            }));
    }

    std::shared_ptr<Client> newClient(std::string id) {
        // The hub uses only the id and the queue; leaving `hub` unset keeps
        // the hub and its registered clients from owning each other.
        auto c = std::make_shared<Client>();
        c->id = std::move(id);
        return c;
    }

    // Hands an event to the hub and lets it handle exactly that one.
    void registerNow(const std::shared_ptr<Client>& c) {
        hub->register_.put(c, nullptr);
        hub->step();
    }
    void unregisterNow(const std::shared_ptr<Client>& c) {
        hub->unregister.put(c, nullptr);
        hub->step();
    }
    void broadcastNow(std::string sender, std::string text) {
        hub->broadcast.put(std::make_shared<const Message>(Message{std::move(sender), std::move(text)}), nullptr);
        hub->step();
    }

    static std::vector<Rendering> takeRenderings(Client& c) {
        std::vector<Rendering> items;
        c.send.takeAll(items);
        return items;
    }
    static std::vector<std::string> drain(Client& c) {
        std::vector<std::string> texts;
        for (const Rendering& r : takeRenderings(c)) texts.push_back(*r);
        return texts;
    }
    static bool ended(Client& c) {
        std::vector<Rendering> items;
        return c.send.takeAll(items) == SendQueue::Take::Ended;
    }

    LogCapture log;
    std::atomic<int> renders{0};
    std::mutex templateMu;
    MessageTemplate currentTemplate = countingTemplate();
    std::shared_ptr<Hub> hub;
};

TEST_F(HubTest, BroadcastWithoutClientsIsStoredButNotRendered) {
    broadcastNow("a", "hello");
    EXPECT_EQ(hub->messages.size(), 1u);
    EXPECT_EQ(renders, 0);
}

TEST_F(HubTest, RegistrationLogsAndReplaysTheHistoryOldestFirst) {
    auto empty = newClient("first");
    registerNow(empty);
    EXPECT_EQ(log.text().substr(20), "client registered first\n");
    EXPECT_TRUE(drain(*empty).empty());

    broadcastNow("first", "one");
    broadcastNow("first", "two");
    auto late = newClient("late");
    registerNow(late);
    EXPECT_EQ(drain(*late), (std::vector<std::string>{"first:one", "first:two"}));
    EXPECT_EQ(hub->clients.size(), 2u);
}

TEST_F(HubTest, UnregisterClosesLogsAndRemovesOnce) {
    auto c = newClient("c1");
    registerNow(c);
    unregisterNow(c);
    EXPECT_TRUE(ended(*c));
    EXPECT_TRUE(hub->clients.empty());
    unregisterNow(c);  // a second time: no trace
    std::string text = log.text();
    EXPECT_EQ(text.find("client unregistered c1"), text.rfind("client unregistered c1"));
    EXPECT_NE(text.find("client unregistered c1"), std::string::npos);
}

TEST_F(HubTest, FullQueueDropsTheClientSilentlyAndOthersStillReceive) {
    auto slow = newClient("slow");
    auto fast = newClient("fast");
    registerNow(slow);
    registerNow(fast);
    for (int i = 0; i < 256; ++i) {
        broadcastNow("fast", std::to_string(i));
        drain(*fast);
    }
    EXPECT_EQ(hub->clients.count(slow), 1u);  // the 256th still fitted
    EXPECT_EQ(slow->send.size(), 256u);
    std::string before = log.text();

    broadcastNow("fast", "257th");
    EXPECT_EQ(hub->clients.count(slow), 0u);
    EXPECT_EQ(drain(*fast), std::vector<std::string>{"fast:257th"});
    EXPECT_EQ(drain(*slow).size(), 256u);  // what was queued still drains...
    EXPECT_TRUE(ended(*slow));             // ...then the queue ends
    EXPECT_EQ(log.text(), before);         // no log line for a drop

    unregisterNow(slow);  // its read pump's unregister later: ignored
    EXPECT_EQ(log.text(), before);
}

TEST_F(HubTest, BroadcastTellsTheMostRenderingsLeftWaitingForOneClientItKeeps) {
    auto slow = newClient("slow");
    auto fast = newClient("fast");
    registerNow(slow);
    registerNow(fast);
    for (int i = 0; i < 3; ++i) broadcastNow("fast", std::to_string(i));
    EXPECT_EQ(hub->mostWaiting, 3u);
    drain(*slow);
    broadcastNow("fast", "3");
    EXPECT_EQ(hub->mostWaiting, 4u);  // fast has not taken any yet
    drain(*fast);
    broadcastNow("fast", "4");
    EXPECT_EQ(hub->mostWaiting, 2u);

    // A client dropped at this broadcast counts no more.
    while (slow->send.size() < SendQueue::capacity) {
        broadcastNow("fast", "x");
        drain(*fast);
    }
    broadcastNow("fast", "drops slow");
    EXPECT_EQ(hub->clients.count(slow), 0u);
    EXPECT_EQ(hub->mostWaiting, 1u);

    unregisterNow(fast);
    broadcastNow("fast", "to nobody");
    EXPECT_EQ(hub->mostWaiting, 0u);
}

TEST_F(HubTest, BroadcastsGoOneAMillisecondWhileAClientIsFarBehind) {
    auto slow = newClient("slow");
    registerNow(slow);
    for (std::size_t i = 0; i < BroadcastPace::farBehind; ++i) broadcastNow("a", "x");
    // From the mark on, a millisecond at least between two broadcasts
    // (how much faster they go below it is a matter for the benchmarks).
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) broadcastNow("a", "paced");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 19ms);
    EXPECT_EQ(slow->send.size(), BroadcastPace::farBehind + 20);
    EXPECT_EQ(hub->clients.count(slow), 1u);  // paced, not dropped
}

TEST_F(HubTest, ConcurrentSendersReachEveryClientInHistoryOrder) {
    auto a = newClient("a");
    auto b = newClient("b");
    registerNow(a);
    registerNow(b);
    std::thread hubThread([&] {
        // An event may take several waiting messages at once.
        while (hub->messages.size() < 200) hub->step();
    });
    std::thread s1([&] {
        for (int i = 0; i < 100; ++i)
            hub->broadcast.putBlocking(std::make_shared<const Message>(Message{"s1", std::to_string(i)}));
    });
    std::thread s2([&] {
        for (int i = 0; i < 100; ++i)
            hub->broadcast.putBlocking(std::make_shared<const Message>(Message{"s2", std::to_string(i)}));
    });
    s1.join();
    s2.join();
    hubThread.join();
    std::vector<std::string> history;
    for (const auto& m : hub->messages) history.push_back(m->ClientID + ":" + m->Text);
    EXPECT_EQ(drain(*a), history);
    EXPECT_EQ(drain(*b), history);
}

TEST_F(HubTest, LongReplayWaitsForTheConsumerAndLaterMessagesFollowIt) {
    for (int i = 0; i < 300; ++i) broadcastNow("old", std::to_string(i));
    auto late = newClient("late");

    std::atomic<bool> stop{false};
    std::vector<std::string> received;
    std::thread writer([&] {  // a slow write pump
        while (!stop || late->send.size() > 0) {
            std::vector<std::string> taken = drain(*late);
            received.insert(received.end(), taken.begin(), taken.end());
            std::this_thread::sleep_for(1ms);
        }
    });
    std::thread hubThread([&] {
        hub->step();  // the registration and its whole replay
        hub->step();  // the message that arrived meanwhile
    });
    hub->register_.putBlocking(late);
    hub->broadcast.putBlocking(std::make_shared<const Message>(Message{"new", "during replay"}));
    hubThread.join();
    stop = true;
    writer.join();

    ASSERT_EQ(received.size(), 301u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(received[static_cast<std::size_t>(i)], "old:" + std::to_string(i));
    EXPECT_EQ(received.back(), "new:during replay");
}

TEST_F(HubTest, ReplayToAClientWhoseWriterIsGoneDoesNotStall) {
    for (int i = 0; i < 300; ++i) broadcastNow("old", std::to_string(i));
    auto gone = newClient("gone");
    std::thread hubThread([&] { hub->step(); });
    hub->register_.putBlocking(gone);
    std::this_thread::sleep_for(20ms);
    gone->send.abandon();  // its write pump ended with the queue full
    hubThread.join();
    EXPECT_EQ(hub->clients.count(gone), 0u);
    EXPECT_EQ(gone->send.size(), 256u);

    broadcastNow("next", "after");  // the hub goes on serving
    EXPECT_EQ(hub->messages.size(), 301u);
}

// A client whose write side has ended (its peer reset the connection during
// the replay, say) stays in the set while its queue has room, so its
// departure is logged when its unregister comes, like anyone else's.
TEST_F(HubTest, ClientWhoseWriterEndedLeavesThroughItsUnregister) {
    for (int i = 0; i < 10; ++i) broadcastNow("old", std::to_string(i));
    auto gone = newClient("gone");
    gone->send.abandon();
    registerNow(gone);
    EXPECT_EQ(hub->clients.count(gone), 1u);
    broadcastNow("next", "while it goes");
    EXPECT_EQ(hub->clients.count(gone), 1u);
    EXPECT_EQ(gone->send.size(), 11u);

    unregisterNow(gone);
    EXPECT_EQ(hub->clients.count(gone), 0u);
    std::string text = log.text();
    EXPECT_NE(text.find("client registered gone\n"), std::string::npos);
    EXPECT_NE(text.find("client unregistered gone\n"), std::string::npos);
}

TEST_F(HubTest, BroadcastRendersOnceForEveryRecipient) {
    std::vector<std::shared_ptr<Client>> all;
    for (int i = 0; i < 5; ++i) {
        all.push_back(newClient("c" + std::to_string(i)));
        registerNow(all.back());
    }
    broadcastNow("c0", "hello");
    EXPECT_EQ(renders, 1);
    Rendering first = takeRenderings(*all[0]).at(0);
    EXPECT_EQ(*first, "c0:hello");
    for (auto& c : all) {
        if (c == all[0]) continue;
        EXPECT_EQ(takeRenderings(*c).at(0).get(), first.get());  // the same bytes, shared
    }
}

// A replay uses each message's last rendering while the template is the
// same, renders afresh what an edited template would change, and looks at
// the template again after it had to wait for room.
TEST_F(HubTest, ReplayReusesRenderingsOnlyWhileTheTemplateIsUnchanged) {
    auto present = newClient("present");
    registerNow(present);
    broadcastNow("a", "one");
    broadcastNow("a", "two");
    drain(*present);
    EXPECT_EQ(renders, 2);

    auto late = newClient("late");
    registerNow(late);
    EXPECT_EQ(drain(*late), (std::vector<std::string>{"a:one", "a:two"}));
    EXPECT_EQ(renders, 2);

    editTemplate(countingTemplate("edited "));
    auto later = newClient("later");
    registerNow(later);
    EXPECT_EQ(drain(*later), (std::vector<std::string>{"edited a:one", "edited a:two"}));
    EXPECT_EQ(renders, 4);
}

TEST_F(HubTest, ReplayReadsTheTemplateAgainAfterWaitingForRoom) {
    for (int i = 0; i < 300; ++i) broadcastNow("old", std::to_string(i));  // no client: nothing rendered yet
    EXPECT_EQ(renders, 0);
    auto late = newClient("late");
    std::thread hubThread([&] { hub->step(); });
    hub->register_.putBlocking(late);
    // The queue fills with 256 renderings and the replay waits for room
    // before it renders more; the file is edited meanwhile.
    while (late->send.size() < SendQueue::capacity) std::this_thread::sleep_for(1ms);
    editTemplate(countingTemplate("edited "));
    std::vector<std::string> received;
    while (received.size() < 300) {
        std::vector<std::string> taken = drain(*late);
        received.insert(received.end(), taken.begin(), taken.end());
        std::this_thread::sleep_for(1ms);
    }
    hubThread.join();
    for (std::size_t i = 0; i < 300; ++i)
        EXPECT_EQ(received[i], (i < 256 ? "old:" : "edited old:") + std::to_string(i));
}

// With a bound, the history keeps the newest messages, a newcomer gets
// those, and the renderings kept for replays stay those of the same
// messages: they are found by each message's number since the start, so
// the messages let go of do not shift them.
TEST_F(HubTest, HistoryLimitKeepsTheNewestAndTheirRenderings) {
    hub->historyLimit = 3;
    auto present = newClient("present");
    registerNow(present);
    for (int i = 0; i < 10; ++i) broadcastNow("a", std::to_string(i));
    drain(*present);
    EXPECT_EQ(renders, 10);
    ASSERT_EQ(hub->messages.size(), 3u);
    EXPECT_EQ(hub->messages.front()->Text, "7");
    EXPECT_EQ(hub->stats.history.load(), 3u);

    auto late = newClient("late");
    registerNow(late);
    EXPECT_EQ(drain(*late), (std::vector<std::string>{"a:7", "a:8", "a:9"}));
    EXPECT_EQ(renders, 10);  // kept, not made again

    // Without anyone there, nothing is rendered; a replay then renders
    // only what the history still holds.
    unregisterNow(present);
    unregisterNow(late);
    for (int i = 10; i < 15; ++i) broadcastNow("a", std::to_string(i));
    auto later = newClient("later");
    registerNow(later);
    EXPECT_EQ(drain(*later), (std::vector<std::string>{"a:12", "a:13", "a:14"}));
    EXPECT_EQ(renders, 13);
}

TEST_F(HubTest, StatsFollowTheClientSetDropsAndReplays) {
    hub->historyLimit = 10;  // a replay that fits the newcomer's queue
    auto slow = newClient("slow");
    auto fast = newClient("fast");
    registerNow(slow);
    registerNow(fast);
    EXPECT_EQ(hub->stats.participants.load(), 2u);
    EXPECT_EQ(hub->stats.replaySeconds.snapshot().count, 0u);  // no history, no replay
    for (std::size_t i = 0; i <= SendQueue::capacity; ++i) {
        broadcastNow("fast", "x");
        drain(*fast);
    }
    EXPECT_EQ(hub->stats.dropped.load(), 1u);
    EXPECT_EQ(hub->stats.participants.load(), 1u);

    auto late = newClient("late");
    registerNow(late);
    EXPECT_EQ(hub->stats.replaySeconds.snapshot().count, 1u);
    EXPECT_EQ(hub->stats.participants.load(), 2u);
    unregisterNow(late);
    unregisterNow(slow);  // dropped already: counted once
    EXPECT_EQ(hub->stats.participants.load(), 1u);
    EXPECT_EQ(hub->stats.dropped.load(), 1u);
}

// Going away closes every queue after what it holds, and anyone who comes
// later gets a closed queue at once, without the history.
TEST_F(HubTest, GoingAwayClosesEveryQueueAndEveryLaterOne) {
    auto a = newClient("a");
    registerNow(a);
    broadcastNow("a", "last words");
    hub->goAway.put(true, nullptr);
    hub->step();
    EXPECT_TRUE(hub->goingAway.load());
    EXPECT_EQ(drain(*a), std::vector<std::string>{"a:last words"});
    EXPECT_TRUE(ended(*a));
    EXPECT_EQ(hub->clients.count(a), 1u);  // it leaves through its unregister

    auto late = newClient("late");
    registerNow(late);
    EXPECT_TRUE(ended(*late));
}

}  // namespace
