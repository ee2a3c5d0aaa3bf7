#include "websocket/frame_parser.hpp"

#include <algorithm>
#include <optional>

namespace {

constexpr std::uint64_t maxReserve = 64 * 1024;

FrameParser::Event needInput(std::size_t n) { return {FrameParser::Event::needInput, n}; }

std::uint64_t readBigEndian(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

bool holdsWholeMessage(std::span<const unsigned char> bytes) {
    while (bytes.size() >= 2) {
        FrameStart f = parseFrameStart(bytes[0], bytes[1]);
        std::size_t extended = extendedLengthSize(f.length7);
        std::size_t headerSize = 2 + extended + (f.masked ? 4 : 0);
        if (bytes.size() < headerSize) return false;
        std::uint64_t length = extended ? readBigEndian(bytes.data() + 2, extended) : std::uint64_t(f.length7);
        if (length > bytes.size() - headerSize) return false;
        bytes = bytes.subspan(headerSize + static_cast<std::size_t>(length));
        if (!isControl(f.op) && f.fin) return true;
    }
    return false;
}

FrameParser::Event FrameParser::next(InputBuffer& in, std::string& payload) {
    for (;;) {
        if (!inPayload_) {
            if (std::optional<Event> stop = startFrame(in, payload)) return std::move(*stop);
        }

        if (isControl(frame_.op)) {
            // At most 125 bytes: always parsed whole, out of the buffer.
            if (in.available() < remaining_) return needInput(remaining_);
            std::string body(reinterpret_cast<const char*>(in.data()), remaining_);
            for (char& c : body) c = static_cast<char>(c ^ mask_[maskPos_++ & 3]);
            in.consume(remaining_);
            inPayload_ = false;
            return {Event::control, 0, frame_.op, std::move(body)};
        }

        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(in.available(), remaining_));
        const unsigned char* p = in.data();
        std::size_t at = payload.size();
        payload.resize(at + take);
        for (std::size_t i = 0; i < take; ++i) payload[at + i] = static_cast<char>(p[i] ^ mask_[maskPos_++ & 3]);
        in.consume(take);
        remaining_ -= take;
        if (remaining_ > 0) return needInput(1);

        committed_ = payload.size();
        inPayload_ = false;
        if (frame_.fin) return {Event::messageDone};
    }
}

// Reads and checks one frame header: nothing when it was taken and the
// payload follows, else what stops the read loop.
std::optional<FrameParser::Event> FrameParser::startFrame(InputBuffer& in, std::string& payload) {
    if (in.available() < 2) return needInput(2);
    FrameStart f = parseFrameStart(in.data()[0], in.data()[1]);
    std::string problems = frameProblems(f, messageOp_ != 0);
    if (!problems.empty()) return Event{Event::protocolError, 0, 0, std::move(problems)};

    std::size_t extended = extendedLengthSize(f.length7);
    std::size_t headerSize = 2 + extended + 4;  // every peer frame is masked, as checked above
    if (in.available() < headerSize) return needInput(headerSize);
    std::uint64_t length = extended ? readBigEndian(in.data() + 2, extended) : std::uint64_t(f.length7);
    if (length >> 63) return Event{Event::hugeLength};

    if (!isControl(f.op)) {
        // Counted before any payload is read, so an oversized message costs
        // nothing but its header.
        total_ = length > UINT64_MAX - total_ ? UINT64_MAX : total_ + length;
        if (limit_ != 0 && total_ > limit_) return Event{Event::tooBig};
        if (f.op != opcode::continuation) messageOp_ = f.op;
        // Room for the claimed length, which has passed the limit; a large
        // limit still grows the string only as bytes really arrive.
        if (limit_ != 0) payload.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total_, maxReserve)));
    }

    std::copy_n(in.data() + 2 + extended, 4, mask_);
    in.consume(headerSize);
    frame_ = f;
    remaining_ = length;
    maskPos_ = 0;
    inPayload_ = true;
    return std::nullopt;
}
