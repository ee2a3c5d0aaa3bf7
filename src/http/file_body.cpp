#include "http/file_body.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Buffers of finished bodies, kept for the next ones on this thread (a body
// lives on one event loop from start to end, so it takes and gives back on
// the same thread). A burst of large downloads leaves at most this many.
constexpr std::size_t maxSpared = 16;

std::vector<std::unique_ptr<char[]>>& sparedBuffers() {
    thread_local std::vector<std::unique_ptr<char[]>> spared;
    return spared;
}

}  // namespace

FileBody::FileBody(ResponseWriter& w, std::string_view contents) : FileBody(w, -1) { contents_ = contents; }

FileBody::FileBody(ResponseWriter& w, int fd) : w_(w), fd_(fd) {
    auto& spared = sparedBuffers();
    if (spared.empty()) {
        buf_.reset(new char[kBufferSize]);
    } else {
        buf_ = std::move(spared.back());
        spared.pop_back();
    }
}

FileBody::~FileBody() {
    auto& spared = sparedBuffers();
    if (spared.size() < maxSpared) spared.push_back(std::move(buf_));
}

asio::awaitable<bool> FileBody::flush() {
    if (used_ == 0) co_return true;
    Result<void> written = co_await w_.write(std::string_view(buf_.get(), used_));
    used_ = 0;
    co_return written.ok();
}

asio::awaitable<bool> FileBody::text(std::string_view s) {
    while (!s.empty()) {
        if (used_ == kBufferSize) {
            bool flushed = co_await flush();  // in a local: see sendBody
            if (!flushed) co_return false;
        }
        const std::size_t n = std::min(s.size(), kBufferSize - used_);
        std::memcpy(buf_.get() + used_, s.data(), n);
        used_ += n;
        s.remove_prefix(n);
    }
    co_return true;
}

asio::awaitable<bool> FileBody::bytes(ByteRange range) {
    // Bytes already in memory with nothing ahead of them go out as they are,
    // in the writer's one gathered write with the reply's head.
    if (fd_ < 0 && used_ == 0) {
        const std::string_view part =
            contents_.substr(static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.length));
        Result<void> written = co_await w_.write(part);
        co_return written.ok() && part.size() == static_cast<std::size_t>(range.length);
    }
    std::int64_t offset = range.start;
    std::int64_t left = range.length;
    while (left > 0) {
        if (used_ == kBufferSize) {
            bool flushed = co_await flush();  // in a local: see sendBody
            if (!flushed) co_return false;
        }
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(kBufferSize - used_)));
        const ssize_t got = copyIn(offset, want);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // The file shrank or cannot be read: what was read still goes
            // out, then the body stops short.
            (void)co_await flush();
            co_return false;
        }
        used_ += static_cast<std::size_t>(got);
        offset += got;
        left -= got;
    }
    co_return true;
}

ssize_t FileBody::copyIn(std::int64_t offset, std::size_t want) {
    if (fd_ >= 0) return pread(fd_, buf_.get() + used_, want, offset);
    if (offset >= static_cast<std::int64_t>(contents_.size())) return 0;
    const std::string_view part = contents_.substr(static_cast<std::size_t>(offset), want);
    std::memcpy(buf_.get() + used_, part.data(), part.size());
    return static_cast<ssize_t>(part.size());
}

asio::awaitable<bool> FileBody::finish() { co_return co_await flush(); }
