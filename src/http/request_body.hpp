// RequestBody: the body of the request being served, read straight off the
// connection: a declared length, or chunked coding.
//
// The handlers of this server never read request bodies, so the server only
// ever throws bodies away: the OPTIONS * answer drops up to 4 KB, and before
// a reply goes out the rest of a short body is dropped so that the next
// request on the connection can be read. A peer that sent
// "Expect: 100-continue" is told to go on (one "100 Continue" line) the
// first time the body is read, and never otherwise.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>

#include "http/conn_input.hpp"

class RequestBody {
public:
    // `contentLength` is the declared length, or -1 for a chunked body.
    RequestBody(ConnInput& in, asio::ip::tcp::socket& socket, std::int64_t contentLength, bool expectContinue);

    bool chunked() const { return chunked_; }
    bool finished() const { return state_ == State::Done; }
    // Declared bytes still unread (0 for chunked bodies).
    std::int64_t remaining() const { return remaining_; }

    enum class Drain {
        Ended,         // the body ended; the next request can be read
        LimitReached,  // more than `limit` bytes dropped and the body goes on
        Failed,        // the peer went away or the chunked coding is broken
    };
    // Reads and drops body bytes until the body ends or more than `limit`
    // of them have been dropped.
    asio::awaitable<Drain> discard(std::int64_t limit);

private:
    enum class State { Data, SizeLine, DataEnd, Trailer, Done, Failed };

    asio::awaitable<bool> sendContinue();
    asio::awaitable<bool> more();  // reads more bytes; false when the peer is gone
    bool takeSizeLine(std::string_view line);

    ConnInput& in_;
    asio::ip::tcp::socket& socket_;
    bool chunked_;
    bool continuePending_;
    State state_;
    std::int64_t remaining_;  // of the declared body, or of the current chunk
};
