// Request: one parsed HTTP/1.x request as a handler sees it.
#pragma once

#include <cstdint>
#include <string>

#include "http/headers.hpp"

struct Request {
    std::string method;     // as sent, case preserved
    std::string target;     // the request-target exactly as sent
    std::string rawPath;    // the path, percent-encoded as sent ("" when the target has none)
    std::string path;       // the path, percent-decoded
    std::string rawQuery;   // what follows the first "?", without it
    int protoMajor = 1;
    int protoMinor = 1;
    Headers headers;
    std::string host;        // the Host header, or the host of an absolute-form target
    std::string remoteAddr;  // the peer as "host:port" (IPv6 hosts in brackets)
    std::int64_t contentLength = 0;  // declared body length; -1 for a chunked body

    bool atLeast11() const { return protoMajor > 1 || (protoMajor == 1 && protoMinor >= 1); }
};
