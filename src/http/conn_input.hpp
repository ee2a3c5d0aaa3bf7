// ConnInput: the inbound side of one connection, a socket plus the bytes
// read from it that nobody has consumed yet.
//
// An idle connection must cost next to nothing (the server holds tens of
// thousands of them), so no read buffer is held while waiting: fill() first
// waits until the socket is readable, then reads with one non-blocking call
// into a scratch buffer of the event loop's thread and keeps only the bytes
// that arrived. release() gives the storage back once everything has been
// consumed.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <string>
#include <string_view>

class ConnInput {
public:
    // The storage never grows past `growthCap` bytes on its own account
    // (a std::string doubling from 1 MB would hold 2 MB).
    ConnInput(asio::ip::tcp::socket& socket, std::size_t growthCap) : socket_(socket), growthCap_(growthCap) {}

    // Reads what has arrived, at most `maxBytes`, waiting until something
    // has. A closed connection gives asio::error::eof.
    asio::awaitable<asio::error_code> fill(std::size_t maxBytes);

    // Bytes read and not yet consumed.
    std::string_view unread() const { return std::string_view(data_).substr(start_); }
    void consume(std::size_t n) { start_ += n; }

    // Hands over the unread bytes (the hijack) and forgets them.
    std::string takeUnread();

    // Frees the storage when nothing is unread, and trims it when little is.
    void release();

    // Bytes of storage held (what an idle connection costs here).
    std::size_t storageBytes() const { return data_.capacity(); }

    static constexpr std::size_t scratchSize = 16 * 1024;

private:
    void grow(std::size_t capacity);
    void freeStorage();

    asio::ip::tcp::socket& socket_;
    std::size_t growthCap_;
    std::string data_;
    std::size_t start_ = 0;  // consumed prefix of data_
};
