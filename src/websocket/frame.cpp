/*
 * Builds the header of outgoing frames, and decodes and checks the first two bytes of incoming
 * ones. The functions share no state. FrameParser passes what parseFrameStart returns to
 * frameProblems, together with whether a message is open; an empty string lets it read on, and
 * other text becomes its protocolError event.
 */
#include "websocket/frame.hpp"

std::size_t encodeFrameHeader(unsigned char* out, bool fin, int op, std::uint64_t length) {
    out[0] = static_cast<unsigned char>((fin ? 0x80 : 0x00) | (op & 0x0F));
    if (length <= 125) {
        out[1] = static_cast<unsigned char>(length);
        return 2;
    }
    if (length <= 0xFFFF) {
        out[1] = 126;
        // High byte first: 300 is 0x012C and goes out as 126, 0x01, 0x2C.
        out[2] = static_cast<unsigned char>(length >> 8);
        out[3] = static_cast<unsigned char>(length);
        return 4;
    }
    out[1] = 127;
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<unsigned char>(length >> (56 - 8 * i));
    return 10;
}

FrameStart parseFrameStart(unsigned char b0, unsigned char b1) {
    FrameStart f;
    f.fin = (b0 & 0x80) != 0;
    f.rsv1 = (b0 & 0x40) != 0;
    f.rsv2 = (b0 & 0x20) != 0;
    f.rsv3 = (b0 & 0x10) != 0;
    f.op = b0 & 0x0F;
    f.masked = (b1 & 0x80) != 0;
    f.length7 = b1 & 0x7F;
    return f;
}

std::string frameProblems(const FrameStart& f, bool messageOpen) {
    std::string problems;
    auto add = [&problems](std::string_view problem) {
        if (!problems.empty()) problems += ", ";
        problems += problem;
    };
    // No extension is ever negotiated, so every reserved bit must be clear.
    if (f.rsv1) add("RSV1 set");
    if (f.rsv2) add("RSV2 set");
    if (f.rsv3) add("RSV3 set");
    switch (f.op) {
        case opcode::continuation:
            if (!messageOpen) add("continuation after FIN");
            break;
        case opcode::text:
        case opcode::binary:
            if (messageOpen) add("data before FIN");
            break;
        case opcode::close:
        case opcode::ping:
        case opcode::pong:
            // Values 126 and 127 announce an extended length, so two bytes are enough to refuse a
            // long control frame. FrameParser relies on this when it waits for the whole payload
            // in its buffer.
            if (f.length7 > 125) add("len > 125 for control");
            if (!f.fin) add("FIN not set on control");
            break;
        default:
            add("bad opcode " + std::to_string(f.op));
            break;
    }
    if (!f.masked) add("bad MASK");  // every frame from a client must be masked
    return problems;
}
