// The cleaning redirect: the 301 the route table sends when a request's path
// is not in its clean form (and the 301 for targets without a path).
//
// "Location" is the clean path, percent-escapes as the client wrote them,
// plus "?" and the raw query when there is one; bytes of 0x80 and above are
// written as "%xx" so the header stays ASCII. A GET or HEAD also gets an
// HTML Content-Type, and a GET a one-line HTML body linking to the target.
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response_writer.hpp"

// The Location value for a clean path and a raw query.
std::string redirectLocation(std::string_view cleanPath, std::string_view rawQuery);

// The body a GET gets: the anchor line and an empty line.
std::string redirectBody(std::string_view location);

// Sends the 301 to `location` (already made by redirectLocation).
asio::awaitable<void> sendRedirect(ResponseWriter& w, const Request& r, std::string_view location);
