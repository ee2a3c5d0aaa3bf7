// Base64 with the standard alphabet and padding (RFC 4648, section 4), as the
// handshake uses it: the client's key must decode strictly, and the accept
// value is encoded the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::string base64Encode(std::string_view bytes);

// The decoded bytes, or nothing when `text` is not canonical-length base64:
// a multiple of four characters from the alphabet, with "=" padding only at
// the end (at most two).
std::optional<std::string> base64Decode(std::string_view text);
