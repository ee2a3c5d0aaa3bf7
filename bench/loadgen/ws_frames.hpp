// The client side of the WebSocket wire: the upgrade request, the check of
// the server's answer, masked frames out, and a reader that turns the bytes
// a server sends into whole messages and control frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ws {

enum Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// "GET <path> HTTP/1.1 ... Sec-WebSocket-Version: 13\r\n\r\n" with a fresh key.
std::string upgradeRequest(std::string_view host, std::string_view path, std::uint64_t keySeed);

// The server's answer to the upgrade, once its head is complete.
struct UpgradeAnswer {
    std::size_t headBytes = 0;  // 0: the head is not complete yet
    bool accepted = false;      // a 101 status
    std::string statusLine;     // for the report when it was refused
};
UpgradeAnswer readUpgradeAnswer(std::string_view received);

// Appends one final frame as a client sends it: masked with `maskKey`.
void appendClientFrame(std::string& out, Opcode opcode, std::string_view payload, std::uint32_t maskKey);

// What the reader found in the bytes it was given.
class FrameSink {
public:
    virtual void message(std::string_view payload) = 0;  // a whole text or binary message
    virtual void ping(std::string_view payload) = 0;
    virtual void close(std::string_view payload) = 0;
protected:
    ~FrameSink() = default;
};

// Parses the frames a server sends. Fragmented messages are joined; a
// message in one frame is handed on without a copy.
class FrameReader {
public:
    struct Fed {
        std::size_t consumed = 0;     // bytes of complete frames; the rest waits for more
        const char* error = nullptr;  // a protocol violation: the connection is done
    };
    // Parses the complete frames in data[0, size). Masked payloads (which a
    // server must not send, but costs nothing to accept) are unmasked in place.
    Fed feed(char* data, std::size_t size, FrameSink& sink);

private:
    std::string fragments_;
    bool fragmented_ = false;
};

}  // namespace ws
