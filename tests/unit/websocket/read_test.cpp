// The read side: messages, protocol errors, close frames, the read limit,
// pings and pongs, end of input and the read deadline.
#include <gtest/gtest.h>

#include "loopback.hpp"
#include "websocket/close_codes.hpp"

namespace {

using namespace wstest;

TEST(ReadMessage, JoinsFragmentsAndAnswersControlFramesBetweenThem) {
    ConnLoopback lo;
    int pongs = 0;
    // The handler runs on the server's thread during the read; the count is checked only after the
    // read's future is ready, so the two threads do not touch it at once.
    lo.onServer([&] { lo.conn->setPongHandler([&] { ++pongs; }); });
    // Bit 0x80 is FIN and the low four bits are the opcode: text start, ping, continuation, pong,
    // last continuation. All are sent before the read, so a single readMessage() has to work
    // through the control frames itself.
    lo.send(clientFrame(0x01, "{\"te"));
    lo.send(clientFrame(0x89, "p1"));
    lo.send(clientFrame(0x00, "xt\":"));
    lo.send(clientFrame(0x8A, "ignored"));
    lo.send(clientFrame(0x80, "\"hi\"}"));
    ReadResult r = lo.read();
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.messageType, textMessage);
    EXPECT_EQ(r.payload, "{\"text\":\"hi\"}");
    EXPECT_EQ(pongs, 1);
    Frame pong = lo.receiveFrame();
    EXPECT_EQ(pong.b0(), 0x8A);
    EXPECT_EQ(pong.payload, "p1");
}

TEST(ReadMessage, BinaryEmptyAndLargeMessages) {
    ConnLoopback lo;
    std::string large = pattern(70000);  // 64-bit length, read through many buffer refills
    lo.send(clientFrame(0x82, "\xff\xfe not utf-8"));
    lo.send(clientFrame(0x81, ""));
    lo.send(clientFrame(0x81, large));
    ReadResult binary = lo.read();
    EXPECT_EQ(binary.messageType, binaryMessage);
    EXPECT_EQ(binary.payload, "\xff\xfe not utf-8");
    ReadResult empty = lo.read();
    EXPECT_FALSE(empty.error);
    EXPECT_EQ(empty.payload, "");
    ReadResult big = lo.read();
    EXPECT_FALSE(big.error);
    EXPECT_EQ(big.payload, large);
}

TEST(ReadMessage, PingIsAnsweredWithItsPayloadWhileTheReadGoesOn) {
    ConnLoopback lo;
    // The read starts first, so the pong has to be sent while that same read is still pending.
    auto reading = lo.startRead();
    lo.send(clientFrame(0x89, "abc"));
    Frame pong = lo.receiveFrame();
    EXPECT_EQ(pong.header, std::string("\x8A\x03", 2));
    EXPECT_EQ(pong.payload, "abc");
    EXPECT_EQ(reading.wait_for(50ms), std::future_status::timeout);
    lo.send(clientFrame(0x81, "after"));
    EXPECT_EQ(waitFor(reading).payload, "after");
}

// With the smallest input buffer a control frame still fits whole, and
// data frames pass through it in pieces.
TEST(ReadMessage, SmallestInputBufferStillParsesEverything) {
    // A masked ping with 125 bytes of payload takes 2 + 4 + 125 = 131 bytes on the wire, far more
    // than the one byte asked for here.
    ConnLoopback lo({}, /*readBufferSize=*/1);
    // The second pattern starts at 'f' instead of 'a', so ping bytes that slipped into the message
    // would show.
    std::string ping = pattern(125), data = pattern(5000, 5);
    lo.send(clientFrame(0x01, data.substr(0, 2000)));
    lo.send(clientFrame(0x89, ping));
    lo.send(clientFrame(0x80, data.substr(2000)));
    ReadResult r = lo.read();
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.payload, data);
    EXPECT_EQ(lo.receiveFrame().payload, ping);
}

struct ProtocolCase {
    const char* name;
    std::string before;  // whole frames sent first
    std::string frame;   // the offending frame's first bytes
    std::string reason;
    std::string payload;  // what the failed read gives
};

class ProtocolErrors : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(ProtocolErrors, AreAnsweredWithClose1002AndFailTheRead) {
    const ProtocolCase& c = GetParam();
    ConnLoopback lo;
    // Most table entries send only the first two bytes of the bad frame, so the refusal must come
    // without waiting for the mask key or payload.
    lo.send(c.before + c.frame);
    ReadResult r = lo.read();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text, "websocket: " + c.reason);
    // A close code is set for a close by the peer or a lost stream; a failure found on this side
    // leaves it empty.
    EXPECT_FALSE(r.error->closeCode);
    EXPECT_EQ(r.payload, c.payload);
    Frame close = lo.receiveFrame();
    EXPECT_EQ(close.b0(), 0x88);
    EXPECT_EQ(close.payload, closePayload(1002, c.reason));

    // The failure is final.
    ReadResult again = lo.read();
    // No more input was sent, so this read can return only because the first failure was kept.
    ASSERT_TRUE(again.error);
    EXPECT_EQ(again.error->text, r.error->text);
}

// The braces build the string from a list of characters, so a zero byte such as the one in
// two(0xC1, 0x00) is kept.
std::string two(int b0, int b1) { return {static_cast<char>(b0), static_cast<char>(b1)}; }

// Faults found in one header are reported together. In the case named everything, 0x78 has no FIN,
// all three reserved bits and opcode 8, and 0x7F has no mask bit and a length of 127, which gives
// six reasons. Fragments completed before the fault are kept: data_before_fin still returns "ab".
INSTANTIATE_TEST_SUITE_P(
    Table, ProtocolErrors,
    ::testing::Values(
        ProtocolCase{"rsv1", "", two(0xC1, 0x80), "RSV1 set", ""},
        ProtocolCase{"rsv2", "", two(0xA1, 0x80), "RSV2 set", ""},
        ProtocolCase{"rsv3", "", two(0x91, 0x80), "RSV3 set", ""},
        ProtocolCase{"rsv1_unmasked", "", two(0xC1, 0x00), "RSV1 set, bad MASK", ""},
        ProtocolCase{"unmasked", "", two(0x81, 0x05), "bad MASK", ""},
        ProtocolCase{"continuation_first", "", two(0x80, 0x80), "continuation after FIN", ""},
        ProtocolCase{"data_before_fin", clientFrame(0x01, "ab"), two(0x81, 0x80), "data before FIN", "ab"},
        ProtocolCase{"binary_before_fin", clientFrame(0x01, "ab"), two(0x02, 0x80), "data before FIN", "ab"},
        ProtocolCase{"opcode3", "", two(0x83, 0x80), "bad opcode 3", ""},
        ProtocolCase{"opcode7", "", two(0x87, 0x80), "bad opcode 7", ""},
        ProtocolCase{"opcode11", "", two(0x8B, 0x80), "bad opcode 11", ""},
        ProtocolCase{"opcode15", "", two(0x8F, 0x80), "bad opcode 15", ""},
        ProtocolCase{"ping126", "", two(0x89, 0xFE), "len > 125 for control", ""},
        ProtocolCase{"ping_no_fin", "", two(0x09, 0x80), "FIN not set on control", ""},
        ProtocolCase{"everything", "", two(0x78, 0x7F),
                     "RSV1 set, RSV2 set, RSV3 set, len > 125 for control, FIN not set on control, bad MASK", ""},
        ProtocolCase{"bad_close_code", "", clientFrame(0x88, closePayload(1004)), "bad close code 1004", ""},
        ProtocolCase{"close_reason_not_utf8", "", clientFrame(0x88, closePayload(1000, "ok\xC0\xAF")),
                     "invalid utf8 payload in close frame", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct CloseCase {
    std::string payload;   // of the peer's close frame
    std::string answer;    // payload of the answering close frame
    std::string text;      // of the read failure
    int code;
};

class CloseFrames : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseFrames, AreEchoedWithoutReasonAndFailTheReadWithACloseError) {
    const CloseCase& c = GetParam();
    ConnLoopback lo;
    lo.send(clientFrame(0x01, "part"));  // an unfinished message does not change the answer
    lo.send(clientFrame(0x88, c.payload));
    ReadResult r = lo.read();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text, c.text);
    EXPECT_EQ(r.error->closeCode, c.code);
    EXPECT_EQ(r.payload, "part");
    Frame answer = lo.receiveFrame();
    EXPECT_EQ(answer.b0(), 0x88);
    EXPECT_EQ(answer.payload, c.answer);

    // The answer counts as a close frame sent: nothing more goes out.
    auto ping = lo.spawn([conn = lo.conn] { return conn->writePing(); });
    EXPECT_FALSE(waitFor(ping).ok());
}

// A payload of one byte is too short for a two-byte code and is treated like an empty one: the
// read reports 1005 and the answer is empty, as 1005 must not appear on the wire. 1012, 1013, 3000
// and 4999 are accepted but have no name, so their text shows only the number.
INSTANTIATE_TEST_SUITE_P(
    Valid, CloseFrames,
    ::testing::Values(CloseCase{closePayload(1000, "bye"), closePayload(1000), "websocket: close 1000 (normal): bye", 1000},
                      CloseCase{closePayload(1001), closePayload(1001), "websocket: close 1001 (going away)", 1001},
                      CloseCase{closePayload(1003), closePayload(1003), "websocket: close 1003 (unsupported data)", 1003},
                      CloseCase{closePayload(1007), closePayload(1007), "websocket: close 1007 (invalid payload data)", 1007},
                      CloseCase{closePayload(1011, "é"), closePayload(1011), "websocket: close 1011 (internal server error): é", 1011},
                      CloseCase{closePayload(1012), closePayload(1012), "websocket: close 1012", 1012},
                      CloseCase{closePayload(1013, "x"), closePayload(1013), "websocket: close 1013: x", 1013},
                      CloseCase{closePayload(3000), closePayload(3000), "websocket: close 3000", 3000},
                      CloseCase{closePayload(4999), closePayload(4999), "websocket: close 4999", 4999},
                      CloseCase{"", "", "websocket: close 1005 (no status)", 1005},
                      CloseCase{"\x03", "", "websocket: close 1005 (no status)", 1005}));

class InvalidCloseCodes : public ::testing::TestWithParam<int> {};

TEST_P(InvalidCloseCodes, AreProtocolErrors) {
    int code = GetParam();
    ConnLoopback lo;
    lo.send(clientFrame(0x88, closePayload(code, "why")));
    ReadResult r = lo.read();
    ASSERT_TRUE(r.error);
    std::string reason = "bad close code " + std::to_string(code);
    EXPECT_EQ(r.error->text, "websocket: " + reason);
    EXPECT_FALSE(r.error->closeCode);
    EXPECT_EQ(lo.receiveFrame().payload, closePayload(1002, reason));
}

// The values sit around the accepted ranges: 2999 and 5000 lie just outside 3000 to 4999, and
// 65535 is the largest value two bytes hold. 1005 and 1006 are reported by reads themselves, but a
// peer that sends them is refused.
INSTANTIATE_TEST_SUITE_P(Table, InvalidCloseCodes, ::testing::Values(0, 999, 1004, 1005, 1006, 1014, 1015, 1016, 2999, 5000, 65535));

// An empty reason leaves out the colon, and a code without a name leaves out the brackets, as 1004
// and 1014 show. A code refused in a close frame can still have a name here, as 1015 does.
TEST(CloseErrorText, NamesEveryNamedCode) {
    EXPECT_EQ(closeErrorText(1002, ""), "websocket: close 1002 (protocol error)");
    EXPECT_EQ(closeErrorText(1006, "unexpected EOF"), "websocket: close 1006 (abnormal closure): unexpected EOF");
    EXPECT_EQ(closeErrorText(1008, ""), "websocket: close 1008 (policy violation)");
    EXPECT_EQ(closeErrorText(1009, ""), "websocket: close 1009 (message too big)");
    EXPECT_EQ(closeErrorText(1010, ""), "websocket: close 1010 (mandatory extension missing)");
    EXPECT_EQ(closeErrorText(1015, ""), "websocket: close 1015 (TLS handshake error)");
    EXPECT_EQ(closeErrorText(1004, "r"), "websocket: close 1004: r");
    EXPECT_EQ(closeErrorText(1014, ""), "websocket: close 1014");
}

// --- the read limit ---

class ReadLimit : public ::testing::Test {
protected:
    // lo is built, and its thread already running, before this body starts, so the limit is set on
    // that thread.
    ReadLimit() {
        lo.onServer([this] { lo.conn->setReadLimit(512); });
    }

    // The payload argument is what earlier whole fragments delivered; bytes of the refused frame
    // are not in it.
    void expectRefused(const ReadResult& r, const std::string& payload) {
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->text, "websocket: read limit exceeded");
        EXPECT_FALSE(r.error->closeCode);
        EXPECT_EQ(r.payload, payload);
        Frame close = lo.receiveFrame();
        EXPECT_EQ(close.header, std::string("\x88\x02", 2));
        // 0x03F1 is 3 * 256 + 241 = 1009, message too big, with no reason text; hence the length
        // of 2 in the header.
        EXPECT_EQ(close.payload, "\x03\xF1");
    }

    ConnLoopback lo;
};

TEST_F(ReadLimit, AMessageOfExactlyTheLimitIsAccepted) {
    std::string p = pattern(512);
    lo.send(clientFrame(0x81, p));
    ReadResult r = lo.read();
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.payload, p);
}

// 300 + 212 is exactly 512. If the ping's 125 bytes counted as well, the sum would be 637 and the
// read would be refused.
TEST_F(ReadLimit, FragmentsAddUpAndControlFramesDoNotCount) {
    std::string a = pattern(300), b = pattern(212, 3);
    lo.send(clientFrame(0x01, a));
    lo.send(clientFrame(0x89, pattern(125)));
    lo.send(clientFrame(0x80, b));
    ReadResult r = lo.read();
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.payload, a + b);
}

// 513 needs the 16-bit length form, so the header is 2 + 2 + 4 = 8 bytes and substr(0, 8) cuts the
// frame just before its payload.
TEST_F(ReadLimit, OneByteOverIsRefusedFromTheHeader) {
    // Only the header is sent: the refusal must not wait for the payload.
    lo.send(clientFrame(0x81, pattern(513)).substr(0, 8));
    expectRefused(lo.read(), "");
}

// Each fragment alone would fit; only the running sum of 300 + 300 = 600 passes the limit.
TEST_F(ReadLimit, TwoFragmentsOf300AreRefusedAtTheSecondHeader) {
    std::string first = pattern(300);
    lo.send(clientFrame(0x01, first));
    lo.send(clientFrame(0x80, pattern(300)).substr(0, 8));
    expectRefused(lo.read(), first);
}

TEST_F(ReadLimit, HugeClaimedLengthIsRefusedWithoutAllocating) {
    std::string header = "\x81\xFF";
    header += std::string("\x00\x00\x01\x00\x00\x00\x00\x00", 8);  // 2^40 bytes claimed
    header += "mask";
    lo.send(header);
    expectRefused(lo.read(), "");
}

TEST_F(ReadLimit, LengthWithTopBitSetFailsWithoutCloseFrame) {
    std::string header = "\x81\xFF";
    // The first byte sets the highest bit of the 64-bit length, which RFC 6455 requires to be
    // zero. Such a length fails with the same text as an oversized one, but without the 1009 close
    // frame of the cases above.
    header += std::string("\x80\x00\x00\x00\x00\x00\x00\x05", 8);
    header += "mask";
    lo.send(header);
    ReadResult r = lo.read();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text, "websocket: read limit exceeded");
    EXPECT_FALSE(r.error->closeCode);
    // Closing ends the stream; if a close frame had been sent, the check below would get its first
    // byte instead of the end.
    lo.onServer([this] { lo.conn->close(); });
    EXPECT_TRUE(lo.peerSeesEnd());  // no close frame before the end
}

// --- end of input ---

TEST(EndOfInput, InsideAFrameIsCloseError1006AndKeepsTheWholeFrames) {
    ConnLoopback lo;
    lo.send(clientFrame(0x01, "whole"));
    // The whole frame is 2 + 4 + 9 = 15 bytes; the 9 sent include three payload bytes, which must
    // not appear in the result.
    lo.send(clientFrame(0x80, "cut short").substr(0, 9));
    // Shuts only the sending direction, so the peer can still receive and would notice an answer.
    lo.shutdownPeerWrites();
    ReadResult r = lo.read();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text, "websocket: close 1006 (abnormal closure): unexpected EOF");
    EXPECT_EQ(r.error->closeCode, 1006);
    EXPECT_EQ(r.payload, "whole");
    EXPECT_TRUE(lo.peerSeesNothingFor(50ms));  // nothing is answered
}

TEST(EndOfInput, BetweenMessagesIsCloseError1006) {
    ConnLoopback lo;
    lo.send(clientFrame(0x81, "one"));
    lo.shutdownPeerWrites();
    EXPECT_EQ(lo.read().payload, "one");
    ReadResult r = lo.read();
    ASSERT_TRUE(r.error);
    // Even an end between frames counts as abnormal, because no close frame came before it.
    EXPECT_EQ(r.error->closeCode, 1006);
    EXPECT_EQ(r.payload, "");
}

TEST(ClosedConnection, PendingReadFailsWithoutCloseError) {
    ConnLoopback lo;
    auto reading = lo.startRead();
    // Makes sure the read is already waiting, so that close() has to wake it.
    EXPECT_EQ(reading.wait_for(50ms), std::future_status::timeout);
    lo.onServer([&] { lo.conn->close(); });
    ReadResult r = waitFor(reading);
    ASSERT_TRUE(r.error);
    EXPECT_FALSE(r.error->closeCode);
    EXPECT_TRUE(lo.peerSeesEnd());
}

// After the connection sent its own close frame, the peer's control frames
// are not answered; its close ends the read with the write failure.
TEST(ControlReplies, NothingIsAnsweredAfterACloseFrameWentOut) {
    ConnLoopback lo;
    auto closed = lo.spawn([c = lo.conn] { return c->writeClose(); });
    ASSERT_TRUE(waitFor(closed).ok());
    EXPECT_EQ(lo.receive(2), std::string("\x88\x00", 2));
    lo.send(clientFrame(0x89, "abc"));
    lo.send(clientFrame(0x88, closePayload(1000)));
    ReadResult r = lo.read();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text, "websocket: close sent");
    EXPECT_FALSE(r.error->closeCode);
    EXPECT_TRUE(lo.peerSeesNothingFor(50ms));
}

// --- the read deadline ---

TEST(ReadDeadline, PassingFailsAWaitingReadAndTheFailureSticks) {
    ConnLoopback lo;
    Clock::time_point start = Clock::now();
    lo.onServer([&] { lo.conn->setReadDeadline(Clock::now() + 150ms); });
    ReadResult r = lo.read();
    // start is taken before the deadline is set, so about 150ms must have passed; the bound is
    // 10ms lower as slack.
    EXPECT_GE(Clock::now() - start, 140ms);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text, "websocket: read deadline passed");
    EXPECT_FALSE(r.error->closeCode);

    // The message arrives intact but after the failure, and the next read reports the old error
    // instead of delivering it.
    lo.send(clientFrame(0x81, "late"));
    ReadResult again = lo.read();
    ASSERT_TRUE(again.error);
    EXPECT_EQ(again.error->text, "websocket: read deadline passed");
}

TEST(ReadDeadline, SettingItEarlierEndsAReadAlreadyWaiting) {
    ConnLoopback lo;
    auto reading = lo.startRead();
    EXPECT_EQ(reading.wait_for(100ms), std::future_status::timeout);
    lo.onServer([&] { lo.conn->setReadDeadline(Clock::now() + 50ms); });
    ReadResult r = waitFor(reading, 2000ms);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text, "websocket: read deadline passed");
}

TEST(ReadDeadline, PongHandlerMovesIt) {
    ConnLoopback lo;
    Conn* conn = lo.conn.get();  // the handler lives in the Conn: no owning pointer to it
    lo.onServer([conn] {
        conn->setReadDeadline(Clock::now() + 500ms);
        conn->setPongHandler([conn] { conn->setReadDeadline(Clock::now() + 500ms); });
    });
    Clock::time_point start = Clock::now();
    auto reading = lo.startRead();
    std::this_thread::sleep_until(start + 250ms);
    lo.send(clientFrame(0x8A, ""));  // moves the deadline to about start + 750ms
    // 650ms lies between the first deadline at about 500ms and the moved one at about 750ms, so a
    // read still pending here proves the move.
    EXPECT_EQ(reading.wait_until(start + 650ms), std::future_status::timeout);
    ReadResult r = waitFor(reading, 2000ms);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text, "websocket: read deadline passed");
    EXPECT_GE(Clock::now() - start, 700ms);
}

TEST(ReadDeadline, ChatMessagesDoNotMoveIt) {
    ConnLoopback lo;
    lo.onServer([&] { lo.conn->setReadDeadline(Clock::now() + 300ms); });
    Clock::time_point start = Clock::now();
    std::optional<ReadError> failure;
    // If messages moved the deadline, each one would push it on and the reads would keep
    // succeeding until the 2s cap ended the loop with failure still empty.
    while (!failure && Clock::now() - start < 2s) {
        lo.send(clientFrame(0x81, "x"));
        failure = lo.read().error;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text, "websocket: read deadline passed");
    EXPECT_LT(Clock::now() - start, 1s);
}

}  // namespace
