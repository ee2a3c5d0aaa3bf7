// Conn, write side: frame writes under the write token, the write deadline
// and the sticky write failure; pings, close frames and control replies.
#include "websocket/conn.hpp"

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

asio::awaitable<Result<MessageWriter>> Conn::beginText() {
    if (writeFailure_) co_return Error{*writeFailure_};
    co_return MessageWriter(shared_from_this(), writeBufferSize_);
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
    Result<void> written = co_await writeHeld(frame, controlDeadline.value_or(writeDeadline_));
    token_.release();
    co_return written;
}

// With the token held: one write of the whole frame, unless the write
// failure is already set.
asio::awaitable<Result<void>> Conn::writeHeld(const FrameParts& frame, Clock::time_point deadline) {
    if (writeFailure_) co_return Error{*writeFailure_};
    if (Clock::now() >= deadline) {
        setWriteFailure(writeDeadlineText);
        co_return Error{writeDeadlineText};
    }

    writing_ = true;
    frameDeadline_ = deadline;
    armTimer(deadline);
    std::error_code ec;
    co_await asio::async_write(socket_, frame.bytes,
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
    if (frame.op == opcode::close) setWriteFailure(closeSentText);
    co_return Result<void>{};
}

// The first failure stays.
void Conn::setWriteFailure(std::string text) {
    if (!writeFailure_) writeFailure_ = std::make_unique<std::string>(std::move(text));
}
