// The fixed replies to unreadable requests, byte for byte.
#include <gtest/gtest.h>

#include "http/rejection.hpp"

namespace {

// One refusal and the complete reply expected for it, from the status line to the last byte of the
// body.
struct Case {
    Rejection why;
    const char* bytes;
};

class FixedReply : public ::testing::TestWithParam<Case> {};

TEST_P(FixedReply, Bytes) { EXPECT_EQ(fixedReply(GetParam().why), GetParam().bytes); }

// A macro because only string literals next to each other are joined by the compiler. It starts
// with the CRLF that ends the status line and closes with the blank line. There is no
// Content-Length: the body ends where the connection closes.
#define HEADERS "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"

// The body repeats the status line without the protocol version, except for the 501 reply, which
// has its own text. No newline follows the body. A Rejection value without a row here goes
// unchecked by this table.
INSTANTIATE_TEST_SUITE_P(All, FixedReply, ::testing::Values(
    Case{Rejection::HeadTooLarge, "HTTP/1.1 431 Request Header Fields Too Large" HEADERS "431 Request Header Fields Too Large"},
    Case{Rejection::UnsupportedTransferEncoding, "HTTP/1.1 501 Not Implemented" HEADERS "Unsupported transfer encoding"},
    Case{Rejection::BadRequest, "HTTP/1.1 400 Bad Request" HEADERS "400 Bad Request"},
    Case{Rejection::MissingHost, "HTTP/1.1 400 Bad Request: missing required Host header" HEADERS
                                 "400 Bad Request: missing required Host header"},
    Case{Rejection::MalformedHost, "HTTP/1.1 400 Bad Request: malformed Host header" HEADERS
                                   "400 Bad Request: malformed Host header"},
    Case{Rejection::InvalidHeaderName, "HTTP/1.1 400 Bad Request: invalid header name" HEADERS
                                       "400 Bad Request: invalid header name"},
    Case{Rejection::InvalidHeaderValue, "HTTP/1.1 400 Bad Request: invalid header value" HEADERS
                                        "400 Bad Request: invalid header value"},
    Case{Rejection::UnsupportedVersion, "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" HEADERS
                                        "505 HTTP Version Not Supported: unsupported protocol version"}));

}  // namespace
