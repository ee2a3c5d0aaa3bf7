// The request-target of a request line taken apart into path, query and
// host. Four forms arrive on the wire:
//   origin form     "/path?query"               (almost every request)
//   absolute form   "http://host:port/path?q"   (proxies; the host is kept
//                                                but does not pick a route)
//   authority form  "host:port"                 (only for CONNECT)
//   asterisk form   "*"                         (OPTIONS *, and errors)
// The path is kept both as sent (percent-encoded) and decoded: cleaning and
// redirects work on the first, handlers mostly read the second.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

struct RequestTarget {
    std::string rawPath;   // as sent; "" when the target has no path, "*" for the asterisk form
    std::string path;      // rawPath percent-decoded
    std::string rawQuery;  // after the first "?", without it
    std::string host;      // the host[:port] of an absolute- or authority-form target
};

// Parses a target as it appears in a request line. `isConnect` selects the
// authority form for targets that do not begin with "/".
Result<RequestTarget> parseRequestTarget(std::string_view target, bool isConnect);

// Decodes %XX escapes; nullopt when a "%" is not followed by two hex digits.
// "+" stays "+" (that rule belongs to form data, not to paths).
std::optional<std::string> percentDecode(std::string_view s);
