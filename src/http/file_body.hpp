// The body of a file reply on its way out: framing text and byte ranges of
// an open file (or of the copy of it kept in memory, http/kept_file.hpp),
// gathered in one fixed 32 KiB buffer and handed to the
// response writer whenever it fills. However large the file, no more than
// the buffer is ever held in memory. Buffers are recycled per thread, so a
// steady stream of requests allocates none.
#pragma once

#include <sys/types.h>

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string_view>

#include "http/byte_range.hpp"
#include "http/response_writer.hpp"

class FileBody {
public:
    static constexpr std::size_t kBufferSize = 32 * 1024;

    // `fd` stays owned by the caller and is read with pread only, so its
    // file offset is never used.
    FileBody(ResponseWriter& w, int fd);
    // The file's bytes as they were read, whole; they must outlive the body.
    FileBody(ResponseWriter& w, std::string_view contents);
    ~FileBody();
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;

    // Each step returns false once the body cannot be completed: the
    // connection failed, or the file ended early or could not be read. The
    // caller then stops; nothing more is sent.
    asio::awaitable<bool> text(std::string_view s);
    asio::awaitable<bool> bytes(ByteRange range);
    asio::awaitable<bool> finish();

private:
    asio::awaitable<bool> flush();
    // Copies up to `want` bytes at `offset` of the file to the buffer's end;
    // what it copied, 0 at the end of the file, -1 on a read error.
    ssize_t copyIn(std::int64_t offset, std::size_t want);

    ResponseWriter& w_;
    int fd_ = -1;
    std::string_view contents_;  // used when fd_ is -1
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
};
