// Rejection: why a request could not be read, and the fixed reply for it.
//
// These replies never pass through a handler or the response writer: the
// server writes the bytes straight to the connection and closes it. Each is
// a status line (always "HTTP/1.1", whatever the request said), the two
// headers Content-Type and "Connection: close", an empty line and a short
// body without a line ending. No Date, no Content-Length.
#pragma once

#include <string>

enum class Rejection {
    HeadTooLarge,                 // 431: no end of head within the head limit
    UnsupportedTransferEncoding,  // 501
    BadRequest,                   // 400 without detail: any other unreadable request
    MissingHost,                  // 400 "missing required Host header"
    MalformedHost,                // 400 "malformed Host header"
    InvalidHeaderName,            // 400 "invalid header name"
    InvalidHeaderValue,           // 400 "invalid header value"
    UnsupportedVersion,           // 505 "unsupported protocol version"
};

// The exact bytes sent for a rejection.
std::string fixedReply(Rejection why);
