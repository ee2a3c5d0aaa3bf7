// The write side: how messages are cut into frames, control frames, the
// sticky write failure, the write deadline and the write token.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "loopback.hpp"

namespace {

using namespace wstest;

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// Lays the renderings out as one message and sends it.
asio::awaitable<Result<void>> writeMessage(std::shared_ptr<Conn> conn, std::vector<std::string> parts) {
    OutboundMessage message(conn->writeBufferSize());
    for (const std::string& part : parts) message.append(part);
    message.finish();
    Result<void> sent = co_await conn->writeMessage(message);
    co_return sent;
}

struct FrameCut {
    const char* name;
    std::vector<std::size_t> appends;
    std::vector<std::pair<std::string, std::size_t>> frames;  // header bytes, payload length
};

class FrameCutting : public ::testing::TestWithParam<FrameCut> {};

TEST_P(FrameCutting, SendsTheWorkedExampleFrames) {
    const FrameCut& c = GetParam();
    ConnLoopback lo;
    std::vector<std::string> parts;
    std::string all;
    for (std::size_t i = 0; i < c.appends.size(); ++i) {
        parts.push_back(pattern(c.appends[i], static_cast<char>(i * 7)));
        all += parts.back();
    }
    auto done = lo.spawn([conn = lo.conn, parts] { return writeMessage(conn, parts); });

    std::string received;
    for (const auto& [header, length] : c.frames) {
        Frame f = lo.receiveFrame();
        EXPECT_EQ(f.header, header);
        EXPECT_EQ(f.payload.size(), length);
        received += f.payload;
    }
    EXPECT_TRUE(waitFor(done).ok());
    EXPECT_EQ(received, all);
    EXPECT_TRUE(lo.peerSeesNothingFor(50ms));
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, FrameCutting,
    ::testing::Values(
        FrameCut{"empty", {0}, {{bytes({0x81, 0x00}), 0}}},
        FrameCut{"b5", {5}, {{bytes({0x81, 0x05}), 5}}},
        FrameCut{"b125", {125}, {{bytes({0x81, 0x7D}), 125}}},
        FrameCut{"b126", {126}, {{bytes({0x81, 0x7E, 0x00, 0x7E}), 126}}},
        FrameCut{"b1024", {1024}, {{bytes({0x81, 0x7E, 0x04, 0x00}), 1024}}},
        FrameCut{"b1025", {1025}, {{bytes({0x01, 0x7E, 0x04, 0x00}), 1024}, {bytes({0x80, 0x01}), 1}}},
        FrameCut{"b2076",
                 {2076},
                 {{bytes({0x01, 0x7E, 0x04, 0x00}), 1024},
                  {bytes({0x00, 0x7E, 0x04, 0x00}), 1024},
                  {bytes({0x80, 0x1C}), 28}}},
        FrameCut{"b2077", {2077}, {{bytes({0x01, 0x7E, 0x08, 0x1D}), 2077}, {bytes({0x80, 0x00}), 0}}},
        FrameCut{"two600", {600, 600}, {{bytes({0x01, 0x7E, 0x04, 0x00}), 1024}, {bytes({0x80, 0x7E, 0x00, 0xB0}), 176}}},
        FrameCut{"b100then3000", {100, 3000}, {{bytes({0x01, 0x7E, 0x0C, 0x1C}), 3100}, {bytes({0x80, 0x00}), 0}}},
        FrameCut{"b3000then100", {3000, 100}, {{bytes({0x01, 0x7E, 0x0B, 0xB8}), 3000}, {bytes({0x80, 0x64}), 100}}},
        FrameCut{"b70000",
                 {70000},
                 {{bytes({0x01, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x11, 0x70}), 70000}, {bytes({0x80, 0x00}), 0}}},
        FrameCut{"full then empty", {1024, 0}, {{bytes({0x81, 0x7E, 0x04, 0x00}), 1024}}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(ControlFrames, PingAndCloseAreTwoBytes) {
    ConnLoopback lo;
    auto ping = lo.spawn([c = lo.conn] { return c->writePing(); });
    EXPECT_TRUE(waitFor(ping).ok());
    EXPECT_EQ(lo.receive(2), bytes({0x89, 0x00}));
    auto close = lo.spawn([c = lo.conn] { return c->writeClose(); });
    EXPECT_TRUE(waitFor(close).ok());
    EXPECT_EQ(lo.receive(2), bytes({0x88, 0x00}));
}

TEST(WriteFailure, CloseFrameSentMakesEveryLaterWriteFailWithNothingSent) {
    ConnLoopback lo;
    auto close = lo.spawn([c = lo.conn] { return c->writeClose(); });
    ASSERT_TRUE(waitFor(close).ok());
    EXPECT_EQ(lo.receive(2), bytes({0x88, 0x00}));

    auto text = lo.spawn([c = lo.conn] { return writeMessage(c, {"x"}); });
    EXPECT_FALSE(waitFor(text).ok());
    auto ping = lo.spawn([c = lo.conn] { return c->writePing(); });
    EXPECT_FALSE(waitFor(ping).ok());
    auto again = lo.spawn([c = lo.conn] { return c->writeClose(); });
    EXPECT_FALSE(waitFor(again).ok());
    EXPECT_TRUE(lo.peerSeesNothingFor(50ms));
}

// More pieces than one gathered write may carry: the message still goes
// out whole and cut as always.
TEST(MessageLayout, MessageOfManyPiecesGoesOutWhole) {
    ConnLoopback lo;
    std::vector<std::string> parts;
    std::string all;
    for (int i = 0; i < 1500; ++i) {
        parts.push_back(pattern(100, static_cast<char>(i)));
        all += parts.back();
    }
    auto sent = lo.spawn([c = lo.conn, parts] { return writeMessage(c, parts); });
    std::string received;
    Frame f;
    do {
        f = lo.receiveFrame();
        EXPECT_LE(f.payload.size(), 1024u);
        received += f.payload;
    } while ((f.b0() & 0x80) == 0);
    EXPECT_TRUE(waitFor(sent).ok());
    EXPECT_EQ(received, all);
}

TEST(WriteFailure, ClosedConnectionFailsWrites) {
    ConnLoopback lo;
    lo.onServer([&] { lo.conn->close(); });
    auto text = lo.spawn([c = lo.conn] { return writeMessage(c, {"x"}); });
    Result<void> r = waitFor(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "websocket: connection closed");
    EXPECT_TRUE(lo.peerSeesEnd());
}

// A peer that stops reading, with socket buffers small enough that a large
// message cannot be handed over.
LoopbackOptions stalledPeer() { return {.serverSendBuffer = 4096, .peerReceiveBuffer = 4096}; }

TEST(WriteDeadline, FrameNotHandedOverInTimeFailsAndTheFailureSticks) {
    ConnLoopback lo(stalledPeer());
    std::string big = pattern(4 << 20);
    Clock::time_point start = Clock::now();
    lo.onServer([&] { lo.conn->setWriteDeadline(Clock::now() + 200ms); });
    auto sent = lo.spawn([c = lo.conn, &big] { return writeMessage(c, {big}); });
    Result<void> r = waitFor(sent);
    auto elapsed = Clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "websocket: write deadline passed");
    EXPECT_GE(elapsed, 190ms);
    EXPECT_LT(elapsed, 3s);

    // A new deadline does not lift the failure: nothing more goes out.
    lo.onServer([&] { lo.conn->setWriteDeadline(Clock::now() + 10s); });
    auto ping = lo.spawn([c = lo.conn] { return c->writePing(); });
    Result<void> p = waitFor(ping);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().text, "websocket: write deadline passed");
    auto text = lo.spawn([c = lo.conn] { return writeMessage(c, {"x"}); });
    EXPECT_FALSE(waitFor(text).ok());
}

TEST(WriteDeadline, AppliesToEveryFrameOfAMessage) {
    ConnLoopback lo(stalledPeer());
    // The first frames fit into the socket buffers; a later one blocks and
    // meets the same stored deadline.
    std::vector<std::string> parts(200, pattern(1000));
    lo.onServer([&] { lo.conn->setWriteDeadline(Clock::now() + 200ms); });
    auto sent = lo.spawn([c = lo.conn, parts] { return writeMessage(c, parts); });
    Result<void> r = waitFor(sent);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "websocket: write deadline passed");
}

// The write pump is in the middle of a long frame when the peer pings; the
// pong waits for the token and goes out between that frame and the next.
TEST(WriteToken, ControlReplyLandsBetweenTwoFramesOfAMessage) {
    ConnLoopback lo(stalledPeer());
    std::string big = pattern(1 << 20);
    auto reading = lo.startRead();

    auto sent = lo.spawn([c = lo.conn, &big] { return writeMessage(c, {big}); });
    EXPECT_EQ(sent.wait_for(100ms), std::future_status::timeout);  // blocked on the stalled peer

    lo.send(clientFrame(0x89, "abc"));
    std::this_thread::sleep_for(100ms);  // the pong is now waiting for the token

    Frame first = lo.receiveFrame();
    EXPECT_EQ(first.b0(), 0x01);
    EXPECT_EQ(first.payload, big);
    Frame pong = lo.receiveFrame();
    EXPECT_EQ(pong.header, bytes({0x8A, 0x03}));
    EXPECT_EQ(pong.payload, "abc");
    EXPECT_EQ(lo.receiveFrame().header, bytes({0x80, 0x00}));
    EXPECT_TRUE(waitFor(sent).ok());
    EXPECT_EQ(reading.wait_for(0ms), std::future_status::timeout);  // the read goes on
}

// A control reply that cannot get the token within one second gives up; the
// write that held the token is not disturbed.
TEST(WriteToken, ControlReplyGivesUpAfterOneSecond) {
    ConnLoopback lo(stalledPeer());
    std::string big = pattern(1 << 20);
    auto sent = lo.spawn([c = lo.conn, &big] { return writeMessage(c, {big}); });
    EXPECT_EQ(sent.wait_for(100ms), std::future_status::timeout);

    lo.send(clientFrame(0x88, closePayload(1000)));
    Clock::time_point start = Clock::now();
    ReadResult r = lo.read();
    EXPECT_GE(Clock::now() - start, 900ms);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text, "websocket: write timeout");
    EXPECT_FALSE(r.error->closeCode);

    Frame first = lo.receiveFrame();
    EXPECT_EQ(first.payload, big);
    EXPECT_EQ(lo.receiveFrame().header, bytes({0x80, 0x00}));  // no close frame went out
    EXPECT_TRUE(waitFor(sent).ok());
}

}  // namespace
