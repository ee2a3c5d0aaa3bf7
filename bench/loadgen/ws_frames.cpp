/*
 * Writes and reads the client side of the WebSocket protocol on plain byte buffers, without
 * touching a socket. A connection first sends the upgrade request and reads its answer; the bytes
 * after headBytes then go to FrameReader::feed(), which hands whole messages, pings and closes to
 * a sink. The reader carries the fragments of a message from call to call, but an incomplete frame
 * stays with the caller, who must pass it again from its first byte.
 */
#include "ws_frames.hpp"

#include <cstring>

namespace ws {
namespace {

// A message larger than this is taken for a broken stream.
constexpr std::uint64_t maxMessage = std::uint64_t{256} << 20;

// The key index starts at 0 with p, so p must be the first payload byte.
void unmask(char* p, std::size_t n, const unsigned char key[4]) {
    for (std::size_t i = 0; i < n; ++i) p[i] = char(p[i] ^ key[i & 3]);
}

}  // namespace

std::string upgradeRequest(std::string_view host, std::string_view path, std::uint64_t keySeed) {
    // The key is 16 random bytes in base64: 21 digits of 6 random bits, one
    // that holds the last 2 bits (the rest of it zero), and the padding.
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string key;
    for (int i = 0; i < 22; ++i) {
        // One step of a linear congruential generator; its top 6 bits give a digit index from 0 to
        // 63.
        keySeed = keySeed * 6364136223846793005ULL + 1442695040888963407ULL;
        const unsigned bits = unsigned(keySeed >> 58);
        key += i < 21 ? digits[bits] : digits[bits & 0x30];
    }
    key += "==";
    std::string req = "GET ";
    req.append(path);
    req += " HTTP/1.1\r\nHost: ";
    req.append(host);
    req += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
    req += key;
    req += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    return req;
}

UpgradeAnswer readUpgradeAnswer(std::string_view received) {
    UpgradeAnswer answer;
    std::size_t end = received.find("\r\n\r\n");
    if (end == std::string_view::npos) return answer;
    // Stays 0 until the blank line has arrived, which is how the caller knows to read on.
    answer.headBytes = end + 4;
    answer.statusLine = std::string(received.substr(0, received.find("\r\n")));
    answer.accepted = answer.statusLine.starts_with("HTTP/1.1 101");
    return answer;
}

void appendClientFrame(std::string& out, Opcode opcode, std::string_view payload, std::uint32_t maskKey) {
    const std::size_t n = payload.size();
    out += char(0x80 | opcode);
    // A length of 125 fits in the second byte; 300 is sent as the mark 126 and then 0x01 0x2C.
    if (n < 126) {
        out += char(0x80 | n);
    } else if (n <= 0xFFFF) {
        out += char(0x80 | 126);
        out += char(n >> 8);
        out += char(n);
    } else {
        out += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out += char(std::uint64_t{n} >> shift);
    }
    const unsigned char key[4] = {static_cast<unsigned char>(maskKey >> 24), static_cast<unsigned char>(maskKey >> 16),
                                  static_cast<unsigned char>(maskKey >> 8), static_cast<unsigned char>(maskKey)};
    out.append(reinterpret_cast<const char*>(key), 4);
    const std::size_t start = out.size();
    out.append(payload);
    unmask(out.data() + start, n, key);  // masking and unmasking are the same XOR
}

FrameReader::Fed FrameReader::feed(char* data, std::size_t size, FrameSink& sink) {
    Fed fed;
    while (true) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(data + fed.consumed);
        const std::size_t left = size - fed.consumed;
        if (left < 2) return fed;
        const bool fin = p[0] & 0x80;
        const auto opcode = Opcode(p[0] & 0x0F);
        const bool masked = p[1] & 0x80;
        std::uint64_t length = p[1] & 0x7F;
        std::size_t head = 2;
        if (length == 126) {
            if (left < 4) return fed;
            length = std::uint64_t{p[2]} << 8 | p[3];
            head = 4;
        } else if (length == 127) {
            if (left < 10) return fed;
            length = 0;
            for (int i = 2; i < 10; ++i) length = length << 8 | p[i];
            head = 10;
        }
        // Tested before the length is added to head, so the sum cannot overflow, and before
        // waiting for bytes that might not come.
        if (length > maxMessage) {
            fed.error = "frame too large";
            return fed;
        }
        const std::size_t keyAt = head;
        if (masked) head += 4;
        if (left < head + length) return fed;

        char* payload = data + fed.consumed + head;
        // Done in place and only once the frame is whole, so bytes passed again are not unmasked
        // twice.
        if (masked) unmask(payload, std::size_t(length), p + keyAt);
        const std::string_view bytes(payload, std::size_t(length));
        fed.consumed += head + std::size_t(length);

        switch (opcode) {
        case Text:
        case Binary:
            if (fragmented_) {
                fed.error = "a new message inside a fragmented one";
                return fed;
            }
            if (fin) {
                sink.message(bytes);
            } else {
                // Copied because the view points into the caller's buffer, which may be reused
                // before the next fragment.
                fragments_.assign(bytes);
                fragmented_ = true;
            }
            break;
        case Continuation:
            if (!fragmented_) {
                fed.error = "a continuation frame without a message";
                return fed;
            }
            // The check above limits one frame; this one limits the sum of the fragments.
            if (fragments_.size() + bytes.size() > maxMessage) {
                fed.error = "message too large";
                return fed;
            }
            fragments_.append(bytes);
            if (fin) {
                fragmented_ = false;
                sink.message(fragments_);
                fragments_.clear();
            }
            break;
        // Control frames leave the stored fragments alone, so they may come between two parts of a
        // message.
        case Ping: sink.ping(bytes); break;
        case Pong: break;
        // Bytes after a close frame stay unconsumed.
        case Close: sink.close(bytes); return fed;
        default: fed.error = "unknown opcode"; return fed;
        }
    }
}

}  // namespace ws
