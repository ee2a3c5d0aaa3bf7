// Conn, write side: outbound messages (one gathered write, then frame by
// frame), frame writes under the write token, the write deadline and the
// sticky write failure; pings, close frames and control replies.
#include "websocket/conn.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "websocket/frame.hpp"

namespace {

// A control reply of the read side must get the token and be written within
// this time of being made.
constexpr auto controlReplyTimeLimit = std::chrono::seconds(1);

const char closeSentText[] = "websocket: close sent";
const char tokenTimeoutText[] = "websocket: write timeout";
const char writeDeadlineText[] = "websocket: write deadline passed";

}  // namespace

asio::awaitable<Result<void>> Conn::writeMessage(const OutboundMessage& message) {
    Progress progress;
    Attempt first = trySendMessage(message, progress);
    if (first == Attempt::Sent) co_return Result<void>{};
    if (first == Attempt::Failed) co_return Error{*writeFailure_};
    Result<void> rest = co_await finishMessage(message, progress);
    co_return rest;
}

// One sendmsg of as much of the message as the kernel takes at once (in
// batches of IOV_MAX pieces), under the token, without waiting for it.
Conn::Attempt Conn::trySendMessage(const OutboundMessage& message, Progress& progress) {
    if (writeFailure_) return Attempt::Failed;
    if (!token_.tryAcquire()) return Attempt::Unfinished;  // a control reply is being written
    if (Clock::now() >= writeDeadline_) {
        token_.release();
        setWriteFailure(writeDeadlineText);
        return Attempt::Failed;
    }

    const std::vector<iovec>& pieces = message.pieces();
    std::size_t piece = 0;
    while (piece < pieces.size()) {
        msghdr header{};
        header.msg_iov = const_cast<iovec*>(pieces.data() + piece);
        header.msg_iovlen = std::min<std::size_t>(pieces.size() - piece, IOV_MAX);
        std::size_t asked = 0;
        for (std::size_t i = 0; i < header.msg_iovlen; ++i) asked += pieces[piece + i].iov_len;
        ssize_t n = ::sendmsg(socket_.native_handle(), &header, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            token_.release();
            setWriteFailure(std::system_category().message(errno));
            return Attempt::Failed;
        }
        progress.sent += n > 0 ? static_cast<std::size_t>(n) : 0;
        if (static_cast<std::size_t>(std::max<ssize_t>(n, 0)) < asked) break;
        piece += header.msg_iovlen;
    }
    if (progress.sent == message.size()) {
        token_.release();
        return Attempt::Sent;
    }
    // The socket is full. Between two frames the token may go to a control
    // reply; inside one it stays until the frame is whole.
    bool betweenFrames = false;
    for (const OutboundMessage::Frame& frame : message.frames()) betweenFrames |= frame.end == progress.sent;
    progress.holdsToken = progress.sent > 0 && !betweenFrames;
    if (!progress.holdsToken) token_.release();
    return Attempt::Unfinished;
}

// The rest of the message frame by frame, each frame (or what is left of
// it) one write under the token and the stored deadline.
asio::awaitable<Result<void>> Conn::finishMessage(const OutboundMessage& message, Progress progress,
                                                  std::size_t until) {
    auto self = shared_from_this();
    const std::vector<iovec>& pieces = message.pieces();
    std::size_t frameStart = 0;  // message bytes before the frame
    std::vector<asio::const_buffer> rest;
    for (const OutboundMessage::Frame& frame : message.frames()) {
        if (frame.end <= progress.sent) {
            frameStart = frame.end;
            continue;
        }
        if (frame.end > until) break;
        if (!progress.holdsToken) {
            bool held = co_await token_.acquire(Clock::time_point::max());
            if (!held) co_return Error{tokenTimeoutText};
        }
        // The frame's pieces from where the wire stands.
        rest.clear();
        std::size_t skip = progress.sent - frameStart;
        for (std::size_t i = frame.firstPiece; i < frame.endPiece; ++i) {
            std::size_t length = pieces[i].iov_len;
            if (skip >= length) {
                skip -= length;
                continue;
            }
            rest.push_back(asio::buffer(static_cast<const char*>(pieces[i].iov_base) + skip, length - skip));
            skip = 0;
        }
        Result<void> written = co_await writeHeld(opcode::text, rest, writeDeadline_);
        token_.release();
        progress.holdsToken = false;
        if (!written) co_return written;
        progress.sent = frameStart = frame.end;
    }
    co_return Result<void>{};
}

asio::awaitable<Result<void>> Conn::writePing() {
    static const unsigned char bytes[] = {0x80 | opcode::ping, 0x00};
    const FrameParts frame{opcode::ping, {asio::buffer(bytes), {}}};
    Result<void> written = co_await writeFrame(frame, std::nullopt);
    co_return written;
}

asio::awaitable<Result<void>> Conn::writeClose() {
    static const unsigned char bytes[] = {0x80 | opcode::close, 0x00};
    const FrameParts frame{opcode::close, {asio::buffer(bytes), {}}};
    Result<void> written = co_await writeFrame(frame, std::nullopt);
    co_return written;
}

asio::awaitable<Result<void>> Conn::writeGoingAway() {
    static const unsigned char bytes[] = {0x80 | opcode::close, 0x02, 0x03, 0xe9};
    const FrameParts frame{opcode::close, {asio::buffer(bytes), {}}};
    Result<void> written = co_await writeFrame(frame, std::nullopt);
    co_return written;
}

// A control frame that the read side sends on its own (pong, close).
asio::awaitable<Result<void>> Conn::writeControl(int op, std::string_view payload) {
    Clock::time_point deadline = Clock::now() + controlReplyTimeLimit;
    unsigned char header[maxServerHeaderSize];
    std::size_t headerSize = encodeFrameHeader(header, true, op, payload.size());
    const FrameParts frame{op, {asio::buffer(header, headerSize), asio::buffer(payload)}};
    Result<void> written = co_await writeFrame(frame, deadline);
    co_return written;
}

// Control replies pass their time limit, which bounds both the wait for the
// token and the write. Everything else waits for the token as long as it
// takes and is then written under the stored write deadline.
asio::awaitable<Result<void>> Conn::writeFrame(const FrameParts& frame,
                                               std::optional<Clock::time_point> controlDeadline) {
    auto self = shared_from_this();
    // The result goes into a local first: g++ 12 miscompiles a co_await used
    // directly as an if condition.
    bool held = co_await token_.acquire(controlDeadline.value_or(Clock::time_point::max()));
    if (!held) co_return Error{tokenTimeoutText};
    Result<void> written = co_await writeHeld(frame.op, frame.bytes, controlDeadline.value_or(writeDeadline_));
    token_.release();
    co_return written;
}

// With the token held: one write of the whole frame, unless the write
// failure is already set.
asio::awaitable<Result<void>> Conn::writeHeld(int op, std::span<const asio::const_buffer> bytes,
                                              Clock::time_point deadline) {
    if (writeFailure_) co_return Error{*writeFailure_};
    if (Clock::now() >= deadline) {
        setWriteFailure(writeDeadlineText);
        co_return Error{writeDeadlineText};
    }

    writing_ = true;
    frameDeadline_ = deadline;
    armTimer(deadline);
    std::error_code ec;
    co_await asio::async_write(socket_, bytes,
                               asio::bind_cancellation_slot(writeCancel_.slot(),
                                                            asio::redirect_error(asio::use_awaitable, ec)));
    writing_ = false;
    frameDeadline_ = Clock::time_point::max();

    if (ec) {
        // Part of the frame may be on the wire: nothing more may follow it.
        if (closed_) setWriteFailure(closedText);
        else if (ec == asio::error::operation_aborted && Clock::now() >= deadline) setWriteFailure(writeDeadlineText);
        else setWriteFailure(ec.message());
        co_return Error{*writeFailure_};
    }
    if (op == opcode::close) setWriteFailure(closeSentText);
    co_return Result<void>{};
}

// The first failure stays.
void Conn::setWriteFailure(std::string text) {
    if (!writeFailure_) writeFailure_ = std::make_unique<std::string>(std::move(text));
}
