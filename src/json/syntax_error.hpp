// The failure texts for a payload that is not a complete JSON value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace json {

// The payload holds nothing but white space.
Error endOfInput();

// The payload ends before its first value does.
Error unexpectedEndOfInput();

// The byte `c` cannot come where the scanner met it; `where` says where that
// was, e.g. "looking for beginning of value".
Error invalidCharacter(unsigned char c, std::string_view where);

// Arrays and objects are nested more than `maxDepth` levels deep.
Error nestingTooDeep(std::size_t maxDepth);

// The byte in single quotes, read as the character with that code point:
// printable characters as themselves (in UTF-8), others as an escape.
std::string quoteByte(unsigned char c);

}  // namespace json
