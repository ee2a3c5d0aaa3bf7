// Reading one request head off a connection: everything up to and including
// the empty line that ends it, within the head limit.
//
// The request line is checked as soon as it is complete, so a peer that
// speaks something other than HTTP is turned away without waiting for an
// empty line that may never come. Nothing past the limit is read while a
// head is incomplete, so one connection never holds more than that.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>

#include "http/conn_input.hpp"

// 1 MB of head plus 4 KB of slack.
inline constexpr std::size_t maxHeadBytes = 1'048'576 + 4'096;

enum class HeadStatus {
    Complete,        // `length` bytes at the front of in.unread() are the head
    Closed,          // the peer went away (or reading failed) before the end
    TooLarge,        // no end within maxHeadBytes
    BadRequestLine,  // the first line is not a request line
};

struct HeadRead {
    HeadStatus status;
    std::size_t length = 0;
};

asio::awaitable<HeadRead> readHead(ConnInput& in);
