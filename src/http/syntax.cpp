/*
 * Byte tests and list helpers that work on views and allocate nothing. The checks stop at the
 * first byte outside their class; hasToken() cuts a value at its commas, trims each element and
 * compares it whole.
 */
#include "http/syntax.hpp"

#include "http/headers.hpp"

bool isTokenChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isTokenChar(static_cast<unsigned char>(c))) return false;
    return true;
}

bool isFieldValue(std::string_view s) {
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        // The unsigned copy matters: where char is signed, bytes from 0x80 up would be negative
        // and be refused as controls. Here they pass.
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

// An empty value passes, as no byte fails; "/", "@" and a space are refused. The order of the
// bytes is not checked, so ":::" passes.
bool isValidHostValue(std::string_view s) {
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        switch (c) {
            case '!': case '$': case '%': case '&': case '\'': case '(': case ')': case '*':
            case '+': case ',': case '-': case '.': case ':': case ';': case '=': case '[':
            case ']': case '_': case '~':
                continue;
            default:
                return false;
        }
    }
    return true;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    // The result views the caller's bytes; a value of blanks alone becomes empty.
    return s;
}

bool hasToken(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        std::size_t comma = value.find(',');
        // Without a comma, substr() takes the whole rest. "keep-alive, Upgrade" yields
        // "keep-alive", then "Upgrade" with its leading space trimmed.
        std::string_view element = trimBlanks(value.substr(0, comma));
        if (equalFoldAscii(element, token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

bool hasToken(const std::vector<std::string_view>& values, std::string_view token) {
    for (std::string_view v : values)
        if (hasToken(v, token)) return true;
    return false;
}
