// The same-origin rule of the handshake: a request from a browser page may
// only open a connection to the host that served the page.
#pragma once

#include <optional>
#include <string_view>

#include "http/request.hpp"

// The host part of a URL (name or address, with ":port" when present), as
// written; "" when the URL has no authority (for example "null"); nothing
// when the text does not parse as a URL.
std::optional<std::string_view> urlHost(std::string_view url);

// A request without an "Origin" header passes. Otherwise the first Origin
// value must parse as a URL whose host part equals the request's host
// without regard to ASCII letter case; the scheme is not compared, and an
// origin without a host (such as "null") is refused.
bool sameOrigin(const Request& r);
