// FrameParser: reads one inbound message out of the bytes in an InputBuffer,
// frame by frame, and tells the read loop what to do next: wait for more
// bytes, answer a control frame, refuse a broken or oversized frame, or hand
// over the finished message.
//
// It does no I/O of its own, so the read loop keeps the only suspension
// point. The read limit is applied from each data frame's header, before
// any of its payload is taken, and nothing is allocated from a length that
// has not passed the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "websocket/frame.hpp"
#include "websocket/input_buffer.hpp"

// Whether `bytes` begin with every frame of one data message (control frames
// may come before and between its frames), so that reading the message will
// not wait for input. False when in doubt: the caller then only does early
// what it would have done before waiting anyway.
bool holdsWholeMessage(std::span<const unsigned char> bytes);

class FrameParser {
public:
    struct Event {
        enum Kind {
            needInput,      // call again once `need` bytes are buffered
            protocolError,  // `text` holds the problems, joined with ", "
            tooBig,         // the message's frames claim more than the read limit
            hugeLength,     // a 64-bit length with its top bit set
            control,        // a whole control frame: `op`, and `text` holds the payload
            messageDone,    // the message is complete in the payload string
        };
        Kind kind;
        std::size_t need = 0;
        int op = 0;
        std::string text;
    };

    // `readLimit`: the most payload bytes a message may have; 0 for no limit.
    explicit FrameParser(std::uint64_t readLimit) : limit_(readLimit) {}

    // Parses what `in` holds; data payload is unmasked onto `payload`.
    Event next(InputBuffer& in, std::string& payload);

    // The opcode of the message's first frame (text or binary), 0 before it.
    int messageOp() const { return messageOp_; }
    // How much of `payload` came from whole frames; the rest belongs to a
    // frame that has not been read to its end.
    std::size_t committed() const { return committed_; }

private:
    std::optional<Event> startFrame(InputBuffer& in, std::string& payload);

    bool inPayload_ = false;
    FrameStart frame_;
    std::uint64_t remaining_ = 0;  // payload bytes of the current frame not yet taken
    unsigned char mask_[4] = {};
    std::size_t maskPos_ = 0;

    std::uint64_t limit_;
    int messageOp_ = 0;
    std::uint64_t total_ = 0;  // payload length of the message, from its frame headers
    std::size_t committed_ = 0;
};
