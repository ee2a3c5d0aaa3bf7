// The base framing of the protocol: opcodes, the header this server puts in
// front of each frame it sends, and the checks on the first two header bytes
// of each frame a peer sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace opcode {
constexpr int continuation = 0x0;
constexpr int text = 0x1;
constexpr int binary = 0x2;
constexpr int close = 0x8;
constexpr int ping = 0x9;
constexpr int pong = 0xA;
}  // namespace opcode

inline bool isControl(int op) { return op >= 0x8; }

// Largest header of a frame with masking key (2 + 8 + 4); the write buffer
// leaves this much room in front of its payload.
constexpr std::size_t maxFrameHeaderSize = 14;
// Largest header of a frame this server sends: it never masks.
constexpr std::size_t maxServerHeaderSize = 10;
// Largest payload of a control frame.
constexpr std::size_t maxControlPayload = 125;

// Writes the header of an unmasked frame into `out` (room for
// maxServerHeaderSize bytes) and returns its length: FIN, opcode, then the
// length in 7 bits, or 126 and 16 bits, or 127 and 64 bits, big-endian.
std::size_t encodeFrameHeader(unsigned char* out, bool fin, int op, std::uint64_t length);

// What the first two bytes of a peer's frame say.
struct FrameStart {
    bool fin = false;
    bool rsv1 = false, rsv2 = false, rsv3 = false;
    int op = 0;
    bool masked = false;
    int length7 = 0;  // 0-125, or 126 / 127 for an extended length
};

FrameStart parseFrameStart(unsigned char b0, unsigned char b1);

// Bytes of extended length that follow the first two header bytes.
inline std::size_t extendedLengthSize(int length7) { return length7 == 126 ? 2 : length7 == 127 ? 8 : 0; }

// Every protocol problem of the frame, in the order the peer is told about
// them, joined with ", "; empty when there is none. `messageOpen` says
// whether a fragmented message is waiting for its continuation frames.
std::string frameProblems(const FrameStart& f, bool messageOpen);
