/*
 * Converts between UTF-8 bytes and code points. decodeRune holds the rules for well-formed input;
 * validUtf8 and mendUtf8 step through a text by the size it returns. That size is at least 1 even
 * for a bad byte, so both loops always advance.
 */
#include "base/utf8.hpp"

Rune decodeRune(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const Rune bad{0xFFFD, 1};
    unsigned char c0 = b(0);
    if (c0 < 0x80) return {c0, 1};
    // The bounds test comes first, so a sequence cut off by the end of the text is bad rather than
    // read past.
    const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    // C0 and C1 could only start overlong forms of values below 0x80. Example: C3 A9 gives 3 << 6
    // | 0x29 = U+00E9.
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        if (!cont(1)) return bad;
        return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(1) & 0x3F)), 2};
    }
    if (c0 >= 0xE0 && c0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return bad;
        char32_t cp = ((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        // ED A0 80 has the right bit patterns but yields 0xD800, a surrogate.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return bad;
        return {cp, 3};
    }
    if (c0 >= 0xF0 && c0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return bad;
        char32_t cp = ((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        // F4 90 80 80 yields 0x110000, just past the limit.
        if (cp < 0x10000 || cp > 0x10FFFF) return bad;
        return {cp, 4};
    }
    return bad;
}

void appendRune(char32_t cp, std::string& out) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        Rune r = decodeRune(s.substr(i));
        if (r.cp == 0xFFFD && r.size == 1) return false;
        i += static_cast<std::size_t>(r.size);
    }
    return true;
}

std::string mendUtf8(std::string_view s) {
    std::string out;
    // Only a starting size: each replaced byte grows to three.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        Rune r = decodeRune(s.substr(i));
        if (r.cp == 0xFFFD && r.size == 1) appendRune(0xFFFD, out);
        else out.append(s.substr(i, static_cast<std::size_t>(r.size)));
        i += static_cast<std::size_t>(r.size);
    }
    return out;
}
