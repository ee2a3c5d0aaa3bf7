// Conn: taking over the socket, the settings, closing, and the one wake-up
// that enforces both deadlines.
#include "websocket/conn.hpp"

#include <unistd.h>

#include <algorithm>
#include <asio/strand.hpp>

namespace {

constexpr std::size_t defaultWriteBufferSize = 1024;
constexpr std::size_t maxWriteBufferSize = 0xFFFF;

Conn::Clock::time_point orNever(Conn::Clock::time_point t) {
    return t == Conn::Clock::time_point{} ? Conn::Clock::time_point::max() : t;
}

// The io_context behind a socket's executor (itself, or a strand of it).
std::optional<asio::io_context::executor_type> ioContextExecutor(const asio::any_io_executor& executor) {
    if (auto* plain = executor.target<asio::io_context::executor_type>()) return *plain;
    if (auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>())
        return strand->get_inner_executor();
    return std::nullopt;
}

void closeQuietly(asio::ip::tcp::socket& socket) {
    std::error_code ignored;
    socket.close(ignored);
}

}  // namespace

// The connection's socket and timer are typed on io_context's executor
// rather than the type-erased one: that is 96 bytes less per connection.
Result<std::shared_ptr<Conn>> Conn::adopt(asio::ip::tcp::socket socket, std::size_t readBufferSize,
                                          std::size_t writeBufferSize, asio::io_context* runOn) {
    std::optional<asio::io_context::executor_type> executor = ioContextExecutor(socket.get_executor());
    if (executor && runOn) executor = runOn->get_executor();
    if (!executor) {
        closeQuietly(socket);
        return Error{"websocket: connection does not run on an io_context"};
    }
    std::error_code ec;
    asio::ip::tcp::endpoint local = socket.local_endpoint(ec);
    if (ec) {
        closeQuietly(socket);
        return Error{ec.message()};
    }
    int fd = socket.release(ec);
    if (ec) {
        closeQuietly(socket);
        return Error{ec.message()};
    }
    Socket own(*executor);
    own.assign(local.protocol(), fd, ec);
    if (!ec) own.non_blocking(true, ec);  // input is read only once the socket is readable
    if (ec) {
        if (own.is_open()) own.close();
        else ::close(fd);
        return Error{ec.message()};
    }
    return std::make_shared<Conn>(PassKey{}, std::move(own), readBufferSize, writeBufferSize);
}

Conn::Conn(PassKey, Socket socket, std::size_t readBufferSize, std::size_t writeBufferSize)
    : socket_(std::move(socket)),
      in_(readBufferSize),
      writeBufferSize_(static_cast<std::uint16_t>(
          writeBufferSize == 0 ? defaultWriteBufferSize : std::min(writeBufferSize, maxWriteBufferSize))) {}

void Conn::setReadLimit(std::int64_t limit) { readLimit_ = limit > 0 ? static_cast<std::uint64_t>(limit) : 0; }

void Conn::setReadDeadline(Clock::time_point deadline) {
    readDeadline_ = orNever(deadline);
    if (readWaiting_) armTimer(readDeadline_);
}

void Conn::setPongHandler(std::function<void()> handler) { pongHandler_ = std::move(handler); }

void Conn::setWriteDeadline(Clock::time_point deadline) { writeDeadline_ = orNever(deadline); }

void Conn::close() {
    if (closed_) return;
    closed_ = true;
    std::error_code ignored;
    socket_.close(ignored);  // a pending wait or write completes with operation_aborted
    cancelWake();
    timerAt_ = Clock::time_point::max();
    if (!writeFailure_) writeFailure_ = std::make_unique<std::string>(closedText);
}

// The wake-up is set for the earliest deadline that guards a pending wait
// or write. Later deadlines do not move it: when it comes, due() looks at
// the deadlines as they are then and sets it again for the next one.
void Conn::armTimer(Clock::time_point at) {
    if (at >= timerAt_ || closed_) return;
    timerAt_ = at;
    wakeAt(socket_.get_executor().context(), at, weak_from_this());
}

void Conn::due() {
    timerAt_ = Clock::time_point::max();
    Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    if (readWaiting_) {
        if (now >= readDeadline_) readCancel_.emit(asio::cancellation_type::terminal);
        else next = readDeadline_;
    }
    if (writing_) {
        if (now >= frameDeadline_) writeCancel_.emit(asio::cancellation_type::terminal);
        else next = std::min(next, frameDeadline_);
    }
    armTimer(next);
}
