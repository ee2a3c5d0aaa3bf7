// Token lists in the handshake headers ("Connection", "Upgrade",
// "Sec-Websocket-Version"): comma-separated tokens, compared without regard
// to ASCII letter case.
#pragma once

#include <string_view>

#include "http/headers.hpp"

// Whether any value of header `name` lists `token`. Each value is read up to
// its first empty element or its first token followed by something other
// than a comma (a ";" parameter, a quoted string); the tokens before that
// point count, and reading goes on with the next value.
bool headerListsToken(const Headers& headers, std::string_view name, std::string_view token);
