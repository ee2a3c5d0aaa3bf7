// MessageWriter: one outbound text message, cut into frames as it is written.
//
// The writer stages up to the write buffer size (1024) of payload bytes and
// sends them as a non-final frame when more bytes arrive; an append of more
// than twice the buffer's full length (payload plus 14 bytes of header room,
// so 2076 bytes) is not copied but sent at once behind the staged bytes, in
// one non-final frame. finish() sends what is staged as the final frame, an
// empty continuation frame when nothing is. Every frame is one write under
// the connection's write token, with the connection's stored write deadline.
//
// The buffer exists only while the message is being written. The first
// failed frame is remembered: later appends do nothing and finish() returns
// it. One writer at a time per connection; it keeps its Conn alive.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.hpp"

class Conn;

class MessageWriter {
public:
    MessageWriter(MessageWriter&&) noexcept = default;
    MessageWriter& operator=(MessageWriter&&) noexcept = default;

    // Adds bytes to the message. `data` must stay valid until this returns.
    asio::awaitable<void> append(std::string_view data);

    // Sends the final frame; the first failure of this message, if any.
    asio::awaitable<Result<void>> finish();

private:
    friend class Conn;
    MessageWriter(std::shared_ptr<Conn> conn, std::size_t bufferSize);

    asio::awaitable<void> sendFrame(bool fin, std::string_view direct);

    std::shared_ptr<Conn> conn_;
    std::unique_ptr<unsigned char[]> buffer_;  // header room, then the staged payload
    std::size_t capacity_;
    std::size_t staged_ = 0;
    int op_;
    bool finished_ = false;
    std::optional<Error> failure_;
};
