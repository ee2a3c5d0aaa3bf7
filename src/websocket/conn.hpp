// Conn: the server side of one WebSocket connection after the handshake.
//
// Reading: readMessage() returns the next data message, its frames joined;
// while it reads, the connection answers the peer's pings and close frames,
// refuses broken frames (close 1002) and oversized messages (close 1009),
// and calls the pong handler. The first failed read is final: every later
// read returns the same failure.
//
// Writing: writeMessage() sends a text message laid out by OutboundMessage,
// first in one gathered write, the rest (if the socket is full) frame by
// frame; writePing() and writeClose() send two-byte control frames. Every
// write holds the connection's write token for whole frames, so the read
// side's control replies can fall between two frames of a message but never
// inside one.
// The first failed write, and any close frame sent, set the write failure,
// after which every write fails at once with nothing sent.
//
// Threading: everything of a connection runs on the io_context that its
// socket belongs to, which one thread runs. Call every member function from
// that thread, and co_await the coroutines in coroutines running there.
// The read side and the write side may be used by two coroutines at once;
// each side by one at a time. Coroutines keep the Conn alive while they run.
//
// Deadlines: one wake-up on the event loop's timers (LoopTimers) serves
// both. The read deadline ends a wait for input that is pending when it
// passes (moving it takes effect on that wait); the write deadline is
// stored and applied to each frame write.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/basic_stream_socket.hpp>
#include <asio/buffer.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "websocket/input_buffer.hpp"
#include "websocket/loop_timers.hpp"
#include "websocket/outbound_message.hpp"
#include "websocket/write_token.hpp"

// Data message types, as readMessage() reports them.
constexpr int textMessage = 1;
constexpr int binaryMessage = 2;

struct ReadError {
    std::string text;
    std::optional<int> closeCode;  // set only for close errors (the peer's close frame, 1006 at end of input)
};

struct ReadResult {
    int messageType = 0;
    std::string payload;  // on failure: the whole frames read of the failing message
    std::optional<ReadError> error;
};

class Conn : public std::enable_shared_from_this<Conn>, private LoopTimers::Waiter {
public:
    using Clock = std::chrono::steady_clock;
    using Socket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;

    // Takes over a connected socket, which must belong to an io_context, to
    // run on `runOn` (by default the socket's own io_context). On failure
    // the socket is closed.
    static Result<std::shared_ptr<Conn>> adopt(asio::ip::tcp::socket socket, std::size_t readBufferSize,
                                               std::size_t writeBufferSize, asio::io_context* runOn = nullptr);

    struct PassKey {
    private:
        PassKey() = default;
        friend class Conn;
    };
    Conn(PassKey, Socket socket, std::size_t readBufferSize, std::size_t writeBufferSize);
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // --- read side ---

    // The most payload bytes a message may have; 0 or less for no limit.
    void setReadLimit(std::int64_t limit);
    // Reads waiting when `deadline` passes fail, also one already waiting.
    // Clock::time_point{} or max() means no deadline.
    void setReadDeadline(Clock::time_point deadline);
    // Called for every pong frame, inside readMessage(). The handler lives in
    // the Conn, so it must not own it (capture a plain or weak pointer).
    void setPongHandler(std::function<void()> handler);

    asio::awaitable<ReadResult> readMessage();

    // Calls `ready` on this connection's event loop once readMessage() can
    // start without waiting for the socket: input has arrived, or the read
    // has failed (the deadline passed, the connection closed). Waits with a
    // plain handler, not a coroutine, so a quiet connection keeps little.
    void waitForInput(std::function<void()> ready);

    // Whether unparsed input is buffered (a further message may be ready).
    bool inputBuffered() const { return in_.available() > 0; }
    // Whether a whole further message is buffered: readMessage() will not
    // wait for input.
    bool messageBuffered() const;

    // --- write side ---

    // Stored; applies to every later frame write. {} or max() for none.
    void setWriteDeadline(Clock::time_point deadline);

    // The staging buffer size outbound messages are cut with.
    std::size_t writeBufferSize() const { return writeBufferSize_; }

    // Sends a finished message under the stored write deadline; fails at
    // once, with nothing sent, when the write failure is set.
    asio::awaitable<Result<void>> writeMessage(const OutboundMessage& message);

    // writeMessage in two steps, for callers that want no coroutine when
    // the socket takes the whole message at once (the usual case).
    // trySendMessage makes one gathered write without waiting: Sent, Failed
    // (the write failure is set), or Unfinished, after which finishMessage
    // with the same `progress` sends the rest and gives the result. With
    // `until` (the end of a frame) it sends only the frames up to there;
    // the message may then be laid out again with more appended behind
    // them and finished from there.
    struct Progress {
        std::size_t sent = 0;     // bytes of the message on the wire
        bool holdsToken = false;  // in the middle of a frame
    };
    enum class Attempt { Sent, Failed, Unfinished };
    Attempt trySendMessage(const OutboundMessage& message, Progress& progress);
    asio::awaitable<Result<void>> finishMessage(const OutboundMessage& message, Progress progress,
                                                std::size_t until = SIZE_MAX);
    asio::awaitable<Result<void>> writePing();   // 0x89 0x00
    asio::awaitable<Result<void>> writeClose();  // 0x88 0x00
    // The close frame of a server that is going away (1001), so the peer
    // knows to go elsewhere at once.
    asio::awaitable<Result<void>> writeGoingAway();  // 0x88 0x02 0x03 0xe9

    // The event loop everything of this connection runs on.
    Socket::executor_type executor() { return socket_.get_executor(); }

    // Closes the socket at once, without a close frame: waiting reads and
    // writes fail, and so does every later one. Calling it again does nothing.
    void close();

private:
    // Reading
    asio::awaitable<ReadResult> readFrames();
    bool beginWait();
    asio::awaitable<void> readable(std::error_code& ec);
    void endWait(std::error_code waitResult);
    void failRead(ReadError failure);
    asio::awaitable<std::optional<ReadError>> handleControl(int op, std::string payload);
    asio::awaitable<ReadError> refuse(std::string closeFramePayload, std::string failureText);

    // Writing
    // A control frame as it goes to the socket: header, then payload.
    struct FrameParts {
        int op;
        std::array<asio::const_buffer, 2> bytes;
    };
    asio::awaitable<Result<void>> writeControl(int op, std::string_view payload);
    asio::awaitable<Result<void>> writeFrame(const FrameParts& frame, std::optional<Clock::time_point> controlDeadline);
    asio::awaitable<Result<void>> writeHeld(int op, std::span<const asio::const_buffer> bytes,
                                            Clock::time_point deadline);
    void setWriteFailure(std::string text);

    // The failure of everything tried after close().
    static constexpr const char* closedText = "websocket: connection closed";

    // Deadlines
    void armTimer(Clock::time_point at);
    void due() override;

    Socket socket_;
    Clock::time_point timerAt_ = Clock::time_point::max();       // when the wake-up is set for
    Clock::time_point readDeadline_ = Clock::time_point::max();
    Clock::time_point writeDeadline_ = Clock::time_point::max();  // the stored one
    Clock::time_point frameDeadline_ = Clock::time_point::max();  // of the frame being written
    asio::cancellation_signal readCancel_;                         // ends the wait for input
    asio::cancellation_signal writeCancel_;                        // ends the frame write

    InputBuffer in_;
    std::function<void()> pongHandler_;
    std::unique_ptr<ReadError> readFailure_;
    std::unique_ptr<std::string> writeFailure_;
    WriteToken token_;
    std::uint64_t readLimit_ = 0;
    std::uint16_t writeBufferSize_;
    bool readWaiting_ = false;
    bool writing_ = false;
    bool closed_ = false;
};
