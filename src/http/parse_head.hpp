// The request-head parser: turns the bytes of one request head (request
// line, header lines, empty line) into a Request, or into the Rejection that
// decides the fixed reply.
//
// The checks run in a fixed order, so a head with several faults always gets
// the same reply: request line; header line syntax; more than one Host;
// Transfer-Encoding (HTTP/1.1 and later only); Content-Length; protocol
// major version; Host present (HTTP/1.1, not CONNECT) and well-formed; then
// every field name and value in the order they came.
//
// Lines may end in CR LF or in a bare LF. A line that begins with a space or
// tab continues the previous field's value (obsolete line folding; joined
// with one space).
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "http/rejection.hpp"
#include "http/request.hpp"

struct ParsedHead {
    Request request;             // remoteAddr is left for the connection to fill in
    bool expectContinue = false; // "Expect: 100-continue" on an HTTP/1.1 request with a body
    bool expectOther = false;    // any other non-empty Expect: answered 417
    bool wantsClose = false;     // "Connection: close", or HTTP/1.0 without keep-alive
    bool wants10KeepAlive = false;  // HTTP/1.0 with "Connection: keep-alive" and no "close"
};

// Checks one request line (without its line ending) as soon as it has
// arrived, so that a client speaking something else is answered at once
// rather than when it finally sends an empty line.
bool requestLineOk(std::string_view line);

// `head` is the whole head including the empty line that ends it.
std::variant<ParsedHead, Rejection> parseHead(std::string_view head);
