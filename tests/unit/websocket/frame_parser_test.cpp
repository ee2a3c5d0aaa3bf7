// The frame parser against hostile input: whatever bytes arrive, in whatever
// pieces, it asks for a bounded amount of input, keeps the message within the
// read limit and ends in a message or a refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "websocket/frame_parser.hpp"

namespace {

// Random frames, mostly plausible so that parsing gets past the first bytes:
// masked, with a sensible opcode, sometimes with a long or huge length.
std::string randomFrames(std::mt19937& rng) {
    std::string out;
    int frames = std::uniform_int_distribution<int>(1, 6)(rng);
    for (int i = 0; i < frames; ++i) {
        unsigned b0 = rng() & 0xFF;
        if (rng() % 3) b0 &= 0x8F;  // usually no reserved bits
        if (rng() % 4) {            // usually a known opcode
            static const unsigned known[] = {0x0, 0x1, 0x2, 0x8, 0x9, 0xA};
            b0 = (b0 & 0xF0) | known[rng() % 6];
        }
        unsigned length7 = rng() % 128;
        if (rng() % 4) length7 %= 126;
        out += static_cast<char>(b0);
        out += static_cast<char>((rng() % 8 ? 0x80 : 0x00) | length7);
        std::uint64_t length = length7;
        if (length7 == 126) {
            length = rng() % 1024;
            out += static_cast<char>(length >> 8);
            out += static_cast<char>(length & 0xFF);
        } else if (length7 == 127) {
            length = (std::uint64_t(rng()) << 32 | rng()) >> (rng() % 64);
            for (int k = 7; k >= 0; --k) out += static_cast<char>((length >> (8 * k)) & 0xFF);
        }
        for (int k = 0; k < 4; ++k) out += static_cast<char>(rng());
        std::size_t body = static_cast<std::size_t>(std::min<std::uint64_t>(length, 700));
        for (std::size_t k = 0; k < body; ++k) out += static_cast<char>(rng());
    }
    return out;
}

TEST(FrameParserFuzz, HostileInputStaysWithinTheLimitAndEnds) {
    constexpr std::uint64_t limit = 512;
    std::mt19937 rng(20240601);
    for (int round = 0; round < 3000; ++round) {
        std::string wire = randomFrames(rng);
        InputBuffer in(128);
        FrameParser parser(limit);
        std::string payload;
        std::size_t fed = 0;
        bool ended = false;
        for (int steps = 0; steps < 100000 && !ended; ++steps) {
            FrameParser::Event e = parser.next(in, payload);
            ASSERT_LE(payload.size(), limit);
            ASSERT_LE(payload.capacity(), 2 * limit);
            switch (e.kind) {
                case FrameParser::Event::needInput: {
                    ASSERT_GT(e.need, in.available());
                    ASSERT_LE(e.need, in.capacity());
                    if (fed == wire.size()) {
                        ended = true;  // would wait for the peer
                        break;
                    }
                    std::span<unsigned char> room = in.space();
                    std::size_t n = std::min<std::size_t>({room.size(), wire.size() - fed, 1 + rng() % 200});
                    std::memcpy(room.data(), wire.data() + fed, n);
                    in.commit(n);
                    fed += n;
                    break;
                }
                case FrameParser::Event::control:
                    ASSERT_LE(e.text.size(), 125u);
                    break;
                default:
                    ended = true;
            }
        }
        ASSERT_TRUE(ended) << "round " << round;
        ASSERT_LE(parser.committed(), payload.size());
    }
}

// What the read pump relies on to hand over a burst before it could wait:
// whenever the bytes buffered are said to hold a whole message, the parser
// ends the message (or refuses it) without asking for more input. And a
// message's frames followed by nothing are recognised as whole.
TEST(FrameParserFuzz, AWholeMessageBufferedIsReadWithoutWaiting) {
    std::mt19937 rng(20270104);
    int whole = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string wire = randomFrames(rng);
        wire.resize(std::min<std::size_t>(wire.size(), rng() % (wire.size() + 1) + rng() % 8));
        std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(wire.data()), wire.size());
        if (!holdsWholeMessage(bytes)) continue;
        ++whole;
        InputBuffer in(0xFFFF);
        std::span<unsigned char> room = in.space();
        ASSERT_LE(wire.size(), room.size());
        std::memcpy(room.data(), wire.data(), wire.size());
        in.commit(wire.size());
        FrameParser parser(512);
        std::string payload;
        for (;;) {
            FrameParser::Event e = parser.next(in, payload);
            ASSERT_NE(e.kind, FrameParser::Event::needInput) << "round " << round;
            if (e.kind != FrameParser::Event::control) break;
        }
    }
    EXPECT_GT(whole, 1000);  // the property was put to the test

    const std::string text = "\x81\x82" "abcdhi";   // masked "hi" in one frame
    const std::string first = "\x01\x82" "abcdhi";  // the same, not final
    const std::string ping = "\x89\x80" "abcd";
    auto holds = [](const std::string& s) {
        return holdsWholeMessage({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
    };
    EXPECT_TRUE(holds(text));
    EXPECT_TRUE(holds(ping + text + text.substr(0, 3)));
    EXPECT_TRUE(holds(first + ping + "\x80\x82" "abcdhi"));
    EXPECT_FALSE(holds(""));
    EXPECT_FALSE(holds(text.substr(0, text.size() - 1)));
    EXPECT_FALSE(holds(first));
    EXPECT_FALSE(holds(ping));
}

}  // namespace
