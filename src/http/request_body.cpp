/*
 * Reads a request body off the connection only to drop it, as a state machine whose position is
 * kept between calls to discard. A declared length goes from Data to Done; a chunked body cycles
 * through SizeLine, Data and DataEnd, and a zero size leads through Trailer to Done. Each pass of
 * the loop consumes what the state can use or waits for more input. Done and Failed are final.
 */
#include "http/request_body.hpp"

#include <algorithm>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <string_view>

#include "http/syntax.hpp"

namespace {

// A chunk-size line, a trailer line: longer ones are not a body we read.
constexpr std::size_t maxLineBytes = 4096;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A negative length means chunked and starts at a size line; zero starts out Done, so nothing is
// ever read. The input and the socket are held by reference and must outlive this object.
RequestBody::RequestBody(ConnInput& in, asio::ip::tcp::socket& socket, std::int64_t contentLength,
                         bool expectContinue)
    : in_(in),
      socket_(socket),
      chunked_(contentLength < 0),
      continuePending_(expectContinue),
      state_(contentLength < 0 ? State::SizeLine : (contentLength == 0 ? State::Done : State::Data)),
      remaining_(contentLength < 0 ? 0 : contentLength) {}

asio::awaitable<bool> RequestBody::sendContinue() {
    // Cleared before the write, so the line is not sent again even if the write fails.
    continuePending_ = false;
    asio::error_code ec;
    co_await asio::async_write(socket_, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

asio::awaitable<bool> RequestBody::more() {
    asio::error_code ec = co_await in_.fill(ConnInput::scratchSize);
    co_return !ec;
}

// "SIZE[;extensions]" in hex, at most 16 digits.
bool RequestBody::takeSizeLine(std::string_view line) {
    line = line.substr(0, line.find(';'));
    line = trimBlanks(line);
    // Sixteen hex digits fill 64 bits exactly, so the sum below cannot overflow. "1A;x=y" is cut
    // to "1A" and gives 1 * 16 + 10 = 26.
    if (line.empty() || line.size() > 16) return false;
    std::uint64_t size = 0;
    for (char c : line) {
        int d = hexDigit(c);
        if (d < 0) return false;
        size = size * 16 + static_cast<std::uint64_t>(d);
    }
    // remaining_ is signed, so sizes from 8000000000000000 (hex) up are refused before the cast.
    if (size > static_cast<std::uint64_t>(INT64_MAX)) return false;
    remaining_ = static_cast<std::int64_t>(size);
    state_ = size == 0 ? State::Trailer : State::Data;
    return true;
}

asio::awaitable<RequestBody::Drain> RequestBody::discard(std::int64_t limit) {
    // A body that is already finished needs no go-ahead from us.
    if (continuePending_ && state_ != State::Done) {
        bool sent = co_await sendContinue();
        if (!sent) state_ = State::Failed;
    }
    std::int64_t dropped = 0;
    for (;;) {
        if (state_ == State::Done) co_return Drain::Ended;
        if (state_ == State::Failed) co_return Drain::Failed;
        // Tested after Done, so a body that ends just as the limit is passed still counts as
        // Ended.
        if (dropped > limit) co_return Drain::LimitReached;

        std::string_view buf = in_.unread();
        if (state_ == State::Data) {
            if (buf.empty()) {
                bool got = co_await more();
                if (!got) state_ = State::Failed;
                continue;
            }
            // Takes at most one byte beyond the limit, enough to show it was passed. With limit 10
            // and 50 bytes buffered of a longer body, 11 are dropped and the next pass returns
            // LimitReached. The result is at least 1, so each pass moves on.
            auto take = static_cast<std::size_t>(
                std::min({static_cast<std::int64_t>(buf.size()), remaining_, limit + 1 - dropped}));
            in_.consume(take);
            dropped += static_cast<std::int64_t>(take);
            remaining_ -= static_cast<std::int64_t>(take);
            if (remaining_ == 0) state_ = chunked_ ? State::DataEnd : State::Done;
            continue;
        }
        if (state_ == State::DataEnd) {
            // The line break after a chunk may arrive split, so wait for both bytes. A bare LF is
            // not accepted here, though size and trailer lines allow it.
            if (buf.size() < 2) {
                bool got = co_await more();
                if (!got) state_ = State::Failed;
                continue;
            }
            if (!buf.starts_with("\r\n")) {
                state_ = State::Failed;
                continue;
            }
            in_.consume(2);
            state_ = State::SizeLine;
            continue;
        }

        // A size line or a trailer line: wait until it is whole.
        std::size_t nl = buf.find('\n');
        if (nl == std::string_view::npos) {
            // Stops waiting for a line that does not end, which would otherwise keep growing the
            // buffer.
            if (buf.size() >= maxLineBytes) {
                state_ = State::Failed;
                continue;
            }
            bool got = co_await more();
            if (!got) state_ = State::Failed;
            continue;
        }
        std::string_view line = buf.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (state_ == State::SizeLine) {
            if (!takeSizeLine(line)) {
                state_ = State::Failed;
                continue;
            }
        } else if (line.empty()) {
            state_ = State::Done;
        } else {
            dropped += static_cast<std::int64_t>(nl + 1);  // trailers count against the limit too
        }
        // Comes last because `line` is a view into the buffered bytes.
        in_.consume(nl + 1);
    }
}
