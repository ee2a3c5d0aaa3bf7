// Conn, read side: readMessage() and what the connection does on its own
// while it reads (control replies, refusals, the pong handler).
//
// Arguments of co_awaited calls are plain locals here: g++ 12 mishandles
// temporaries with destructors inside co_await expressions (conditional ones
// in particular).
#include "websocket/conn.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "websocket/close_codes.hpp"
#include "websocket/frame.hpp"
#include "websocket/frame_parser.hpp"
#include "base/utf8.hpp"

namespace {

const char readDeadlineText[] = "websocket: read deadline passed";
const char readLimitText[] = "websocket: read limit exceeded";

std::string closePayload(int code, std::string_view reason) {
    std::string payload;
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xFF));
    payload.append(reason);
    if (payload.size() > maxControlPayload) payload.resize(maxControlPayload);
    return payload;
}

}  // namespace

// An idle connection waits here, for readability, with no input buffer. The
// frame of this coroutine is what every quiet connection keeps, so it holds
// little; the parsing happens in readFrames() once bytes have arrived.
asio::awaitable<ReadResult> Conn::readMessage() {
    auto self = shared_from_this();
    if (!readFailure_ && in_.available() == 0 && beginWait()) {
        std::error_code ec;
        co_await readable(ec);
        endWait(ec);
    }
    co_return co_await readFrames();
}

void Conn::waitForInput(std::function<void()> ready) {
    if (readFailure_ || in_.available() > 0 || !beginWait()) {
        asio::post(socket_.get_executor(), std::move(ready));
        return;
    }
    socket_.async_wait(Socket::wait_read,
                       asio::bind_cancellation_slot(readCancel_.slot(), [self = shared_from_this(), ready = std::move(ready)](
                                                                            std::error_code ec) {
                           self->endWait(ec);
                           ready();
                       }));
}

bool Conn::messageBuffered() const { return holdsWholeMessage({in_.data(), in_.available()}); }

asio::awaitable<ReadResult> Conn::readFrames() {
    ReadResult result;
    FrameParser parser(readLimit_);
    while (!readFailure_) {
        FrameParser::Event event = parser.next(in_, result.payload);
        std::optional<ReadError> failure;
        switch (event.kind) {
            case FrameParser::Event::needInput:
                if (beginWait()) {
                    std::error_code ec;
                    co_await readable(ec);
                    endWait(ec);
                }
                break;
            case FrameParser::Event::messageDone:
                result.messageType = parser.messageOp();
                in_.releaseIfEmpty();
                co_return result;
            case FrameParser::Event::protocolError: {
                std::string payload = closePayload(closecode::protocolError, event.text);
                std::string text = "websocket: " + event.text;
                failure = co_await refuse(std::move(payload), std::move(text));
                break;
            }
            case FrameParser::Event::tooBig: {
                std::string payload = closePayload(closecode::messageTooBig, "");
                std::string text = readLimitText;
                failure = co_await refuse(std::move(payload), std::move(text));
                break;
            }
            case FrameParser::Event::hugeLength:
                failure = ReadError{readLimitText};
                break;
            case FrameParser::Event::control:
                failure = co_await handleControl(event.op, std::move(event.text));
                break;
        }
        if (failure) failRead(std::move(*failure));
    }

    // Only whole frames of the failed message are given back.
    result.payload.resize(parser.committed());
    result.error = *readFailure_;
    in_.releaseIfEmpty();
    co_return result;
}

// The first failure stays: every later read returns it.
void Conn::failRead(ReadError failure) {
    if (!readFailure_) readFailure_ = std::make_unique<ReadError>(std::move(failure));
}

// Before waiting for input: fails the read when the connection is closed or
// the read deadline has passed; otherwise lets the timer watch the wait.
bool Conn::beginWait() {
    if (closed_) {
        failRead(ReadError{closedText});
        return false;
    }
    if (Clock::now() >= readDeadline_) {
        failRead(ReadError{readDeadlineText});
        return false;
    }
    in_.releaseIfEmpty();
    readWaiting_ = true;
    armTimer(readDeadline_);
    return true;
}

// The wait for readability; the read deadline cancels it through readCancel_.
asio::awaitable<void> Conn::readable(std::error_code& ec) {
    return socket_.async_wait(Socket::wait_read, asio::bind_cancellation_slot(
                                                     readCancel_.slot(), asio::redirect_error(asio::use_awaitable, ec)));
}

// After the wait: reads what the socket holds, without blocking.
void Conn::endWait(std::error_code waitResult) {
    readWaiting_ = false;
    if (closed_) return failRead(ReadError{closedText});
    if (waitResult) {
        if (waitResult == asio::error::operation_aborted && Clock::now() >= readDeadline_)
            return failRead(ReadError{readDeadlineText});
        return failRead(ReadError{waitResult.message()});
    }
    std::span<unsigned char> space = in_.space();
    std::error_code ec;
    std::size_t n = socket_.read_some(asio::buffer(space.data(), space.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return;  // woken too early: wait again
    if (ec == asio::error::eof)
        return failRead(
            ReadError{closeErrorText(closecode::abnormalClosure, "unexpected EOF"), closecode::abnormalClosure});
    if (ec) return failRead(ReadError{ec.message()});
    in_.commit(n);
}

// Pings are answered, pongs go to the pong handler, and a close frame ends
// the read after the connection has answered it.
asio::awaitable<std::optional<ReadError>> Conn::handleControl(int op, std::string payload) {
    if (op == opcode::ping) {
        (void)co_await writeControl(opcode::pong, payload);  // a lost pong is the peer's problem
        co_return std::nullopt;
    }
    if (op == opcode::pong) {
        if (pongHandler_) pongHandler_();
        co_return std::nullopt;
    }

    int code = closecode::noStatus;
    std::string_view reason;
    if (payload.size() >= 2) {
        code = (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
        reason = std::string_view(payload).substr(2);
        std::string problem;
        if (!validReceivedCloseCode(code)) problem = "bad close code " + std::to_string(code);
        else if (!validUtf8(reason)) problem = "invalid utf8 payload in close frame";
        if (!problem.empty()) {
            std::string refusal = closePayload(closecode::protocolError, problem);
            std::string text = "websocket: " + problem;
            ReadError failure = co_await refuse(std::move(refusal), std::move(text));
            co_return failure;
        }
    }
    // The answer echoes the code without a reason; "no status" is answered
    // with an empty close frame.
    std::string answer;
    if (code != closecode::noStatus) answer = closePayload(code, "");
    Result<void> answered = co_await writeControl(opcode::close, answer);
    if (!answered) co_return ReadError{answered.error().text};
    co_return ReadError{closeErrorText(code, reason), code};
}

// Sends a close frame and fails the read with `failureText`, or with the
// failure of the close frame when it could not be sent.
asio::awaitable<ReadError> Conn::refuse(std::string closeFramePayload, std::string failureText) {
    Result<void> sent = co_await writeControl(opcode::close, closeFramePayload);
    if (!sent) co_return ReadError{sent.error().text};
    co_return ReadError{std::move(failureText)};
}
