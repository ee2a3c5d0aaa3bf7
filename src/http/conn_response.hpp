// ConnResponse: the ResponseWriter of one request on one connection.
//
// Body bytes are held back until 2,048 of them have been written or the
// handler has finished; a reply that finishes within that gets an exact
// Content-Length. A longer reply whose length the handler did not declare
// goes out chunked (HTTP/1.1) or ends with the connection (HTTP/1.0). The
// head is made when the first bytes go out, and that is also when the
// server decides whether the connection stays open:
//   - HTTP/1.0 stays open only with "Connection: keep-alive" and a reply of
//     known length (which then says "Connection: keep-alive");
//   - "Connection: close" from either side closes it;
//   - a request body the handler left unread is read and dropped first when
//     fewer than 262,144 bytes of it remain; a longer one is left unread and
//     the reply says "Connection: close".
// An HTTP/1.1 reply after which the server closes says "Connection: close".
// For HEAD, body bytes are counted (for the Content-Length) but not sent.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/conn_input.hpp"
#include "http/parse_head.hpp"
#include "http/request_body.hpp"
#include "http/response_writer.hpp"

class ConnResponse final : public ResponseWriter {
public:
    // Body bytes held back in the hope of sending a Content-Length.
    static constexpr std::size_t bufferedBodyBytes = 2048;
    // Unread request bodies shorter than this are dropped to keep the
    // connection; longer ones close it.
    static constexpr std::int64_t maxDiscardBytes = 256 * 1024;

    ConnResponse(asio::ip::tcp::socket& socket, ConnInput& in, RequestBody& body, const ParsedHead& head);

    Headers& header() override { return headers_; }
    void writeHeader(int status) override;
    asio::awaitable<Result<void>> write(std::string_view data) override;
    Result<HijackedConnection> hijack() override;

    // Completes the reply once the handler has returned.
    asio::awaitable<void> finish();

    // The handler met a request body too long to read: the reply says
    // "Connection: close" and the connection closes after it.
    void requestTooLarge();

    bool hijacked() const { return hijacked_; }
    bool closeAfterReply() const { return closeAfter_; }

private:
    asio::awaitable<std::string> makeHead(bool handlerDone);
    asio::awaitable<void> decideKeepAlive(bool hasLength, std::string& connection);
    void appendBody(std::string& out, std::string_view data) const;
    // Writes the bytes in order; a failure sticks and marks the connection
    // for closing.
    asio::awaitable<Result<void>> send(std::string_view a, std::string_view b = {}, std::string_view c = {});
    asio::awaitable<Result<void>> sendFrame(std::string_view data, std::string head = {});

    asio::ip::tcp::socket& socket_;
    ConnInput& in_;
    RequestBody& body_;
    const Request& req_;
    const bool isHead_;
    const bool wantsClose_;
    const bool wants10KeepAlive_;
    const bool expectContinue_;

    Headers headers_;        // what the handler sets
    Headers fixed_;          // the headers as they were at writeHeader()
    int status_ = 0;         // 0 until writeHeader()
    std::int64_t declaredLength_ = -1;  // a valid Content-Length the handler set
    std::int64_t written_ = 0;          // body bytes the handler wrote
    std::string buffer_;     // body bytes held back, until the head goes out
    bool headSent_ = false;
    bool chunking_ = false;
    bool closeAfter_ = false;
    bool hijacked_ = false;
    bool failed_ = false;
    std::string failure_;
};
