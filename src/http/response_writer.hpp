// ResponseWriter: how a handler answers a request.
//
// The handler sets headers, then the status (writeHeader; 200 if it writes
// without one), then body bytes. The server buffers the first 2,048 body
// bytes so that a short reply can still get a Content-Length when the
// handler finishes; longer bodies stream out (chunked for HTTP/1.1, ended by
// closing for HTTP/1.0) unless the handler set Content-Length itself. For
// HEAD requests body bytes are counted but not sent.
//
// A handler may take the connection over (the WebSocket upgrade): hijack()
// hands it the socket together with any bytes the server had already read
// past the request head; the server then never touches the connection again.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "http/headers.hpp"

struct HijackedConnection {
    asio::ip::tcp::socket socket;
    std::string buffered;  // bytes read from the peer beyond the request head
};

class ResponseWriter {
public:
    virtual ~ResponseWriter() = default;

    // The reply headers; changes after writeHeader() have no effect.
    virtual Headers& header() = 0;

    // Fixes the status; only the first call counts.
    virtual void writeHeader(int status) = 0;

    // Adds body bytes (implies writeHeader(200) if none was made). Fails when
    // the connection failed; the handler may stop writing then.
    virtual asio::awaitable<Result<void>> write(std::string_view data) = 0;

    // Takes the connection away from the server. Fails (with a text for the
    // log) when the reply has already started or the connection cannot be
    // taken.
    virtual Result<HijackedConnection> hijack() = 0;
};
