// A peer's bytes after the handshake, as the read side parses them: the
// first input byte picks how the rest is cut into reads, the rest is what
// the peer sends.
//
// The bytes are parsed twice, once as they would arrive in one large read
// and once cut into the chosen pieces, with the server's settings (a 1024
// byte input buffer, messages of at most 512 bytes). Both runs must see the
// same messages, control frames and refusals, in the same order: how TCP
// happens to cut a stream must never change what the server makes of it.
// Along the way the parser must stay within its limits.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "websocket/close_codes.hpp"
#include "websocket/frame_parser.hpp"
#include "require.hpp"

namespace {

constexpr std::uint64_t readLimit = 512;
constexpr std::size_t bufferSize = 1024;

// Read sizes: a small xorshift generator, seeded by the input, with one of a
// few size scales so that byte-by-byte reads are as likely as large ones.
class Reads {
public:
    explicit Reads(std::uint8_t seed) : state_(0x9E3779B9u ^ seed) {
        static constexpr std::size_t scales[] = {1, 2, 3, 7, 14, 64, 200, bufferSize};
        scale_ = scales[seed & 7];
    }
    std::size_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return 1 + state_ % scale_;
    }

private:
    std::uint32_t state_;
    std::size_t scale_;
};

// Everything the read loop acts on; needInput is how the pieces arrive and
// is left out.
struct Outcome {
    std::vector<std::string> events;
    bool operator==(const Outcome&) const = default;
};

// What the read loop does with a close frame's payload.
void closePayloadChecks(const std::string& payload) {
    if (payload.size() < 2) return;
    int code = (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
    std::string_view reason = std::string_view(payload).substr(2);
    if (validReceivedCloseCode(code) && validUtf8(reason)) (void)closeErrorText(code, reason);
}

// Runs the read loop over `wire`, one message after another, until the
// connection would stop reading or the bytes run out; `readSize` gives the
// size of each read.
template <class ReadSize>
Outcome parse(std::string_view wire, ReadSize readSize) {
    Outcome out;
    InputBuffer in(bufferSize);
    std::size_t fed = 0;
    for (;;) {
        FrameParser parser(readLimit);
        std::string payload;
        for (;;) {
            FrameParser::Event e = parser.next(in, payload);
            require(payload.size() <= readLimit, "payload beyond the read limit");
            if (e.kind == FrameParser::Event::needInput) {
                require(e.need > in.available(), "asks for bytes it has");
                require(e.need <= in.capacity(), "asks for more than the buffer holds");
                if (fed == wire.size()) {
                    out.events.push_back("waits, " + std::to_string(parser.committed()) + " bytes committed");
                    return out;
                }
                std::span<unsigned char> room = in.space();
                require(!room.empty(), "no room to read into");
                std::size_t n = std::min({room.size(), wire.size() - fed, readSize()});
                std::memcpy(room.data(), wire.data() + fed, n);
                in.commit(n);
                fed += n;
                continue;
            }
            std::string event = std::to_string(e.kind) + " op " + std::to_string(e.op) + ": " + e.text;
            if (e.kind == FrameParser::Event::control) {
                require(e.text.size() <= 125, "control payload beyond 125 bytes");
                if (e.op == 0x8) closePayloadChecks(e.text);
                out.events.push_back(std::move(event));
                if (e.op == 0x8) return out;  // the read side ends after a close
                continue;
            }
            if (e.kind != FrameParser::Event::messageDone) {
                out.events.push_back(std::move(event));
                return out;  // a refusal ends the read side
            }
            out.events.push_back("message op " + std::to_string(parser.messageOp()) + ": " + payload);
            in.releaseIfEmpty();
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view wire(reinterpret_cast<const char*>(data) + 1, size - 1);
    Outcome whole = parse(wire, [] { return bufferSize; });
    Reads reads(data[0]);
    Outcome pieces = parse(wire, [&reads] { return reads.next(); });
    require(whole == pieces, "the same bytes in other pieces parse differently");
    return 0;
}
