#include "websocket/message_writer.hpp"

#include <algorithm>
#include <cstring>

#include "websocket/conn.hpp"
#include "websocket/frame.hpp"

MessageWriter::MessageWriter(std::shared_ptr<Conn> conn, std::size_t bufferSize)
    : conn_(std::move(conn)),
      buffer_(std::make_unique_for_overwrite<unsigned char[]>(maxServerHeaderSize + bufferSize)),
      capacity_(bufferSize),
      op_(opcode::text) {}

asio::awaitable<void> MessageWriter::append(std::string_view data) {
    if (finished_ || failure_) co_return;
    // Large appends skip the buffer: one frame with the staged bytes in
    // front of them, straight from the caller's memory.
    if (data.size() > 2 * (capacity_ + maxFrameHeaderSize)) {
        co_await sendFrame(false, data);
        co_return;
    }
    while (!data.empty()) {
        // A full buffer goes out only when more bytes are waiting.
        if (staged_ == capacity_) {
            co_await sendFrame(false, {});
            if (failure_) co_return;
        }
        std::size_t n = std::min(capacity_ - staged_, data.size());
        std::memcpy(buffer_.get() + maxServerHeaderSize + staged_, data.data(), n);
        staged_ += n;
        data.remove_prefix(n);
    }
}

asio::awaitable<Result<void>> MessageWriter::finish() {
    if (finished_) co_return Error{"websocket: message already finished"};
    if (!failure_) co_await sendFrame(true, {});
    finished_ = true;
    buffer_.reset();
    if (failure_) co_return *failure_;
    co_return Result<void>{};
}

// The header goes right in front of the staged bytes, so that header and
// staged payload are one piece and the frame one write.
asio::awaitable<void> MessageWriter::sendFrame(bool fin, std::string_view direct) {
    unsigned char header[maxServerHeaderSize];
    std::size_t headerSize = encodeFrameHeader(header, fin, op_, staged_ + direct.size());
    unsigned char* start = buffer_.get() + maxServerHeaderSize - headerSize;
    std::memcpy(start, header, headerSize);
    const Conn::FrameParts frame{op_, {asio::buffer(start, headerSize + staged_), asio::buffer(direct)}};
    Result<void> sent = co_await conn_->writeFrame(frame, std::nullopt);
    staged_ = 0;
    op_ = opcode::continuation;
    if (!sent) failure_ = sent.error();
}
