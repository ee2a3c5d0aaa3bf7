// Byte classes of JSON text, shared by the scanner and the decoder.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace json {

// JSON white space: space, tab, line feed and carriage return, nothing else.
constexpr bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hexadecimal digit the scanner has accepted.
constexpr unsigned hexValue(char c) {
    if (isDigit(c)) return static_cast<unsigned>(c - '0');
    if (c >= 'a') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

// Bytes that stand for themselves inside a string literal: everything but
// the controls below 0x20, the quote and the backslash. A table, because
// strings make up most of a payload and this test runs once per byte.
inline constexpr std::array<bool, 256> kPlainInString = [] {
    std::array<bool, 256> plain{};
    for (std::size_t c = 0x20; c < 256; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

constexpr bool isPlainInString(char c) { return kPlainInString[static_cast<unsigned char>(c)]; }

// The first position at or after `i` that is not white space.
constexpr std::size_t skipSpace(std::string_view s, std::size_t i) {
    while (i < s.size() && isSpace(s[i])) ++i;
    return i;
}

}  // namespace json
