// String decoding. Runs of plain ASCII are copied in one piece; escapes and
// non-ASCII bytes are handled one at a time. Invalid UTF-8 is repaired byte
// by byte: each byte that does not begin a well-formed sequence becomes one
// U+FFFD and decoding resumes at the next byte.
#include "json/unquote.hpp"

#include "base/utf8.hpp"
#include "json/text.hpp"

namespace json {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

constexpr bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u < 0xDC00; }
constexpr bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u < 0xE000; }

// The four hex digits at `at`, already checked by the scanner.
char32_t hex4(std::string_view s, std::size_t at) {
    char32_t u = 0;
    for (std::size_t k = 0; k < 4; ++k) u = (u << 4) | hexValue(s[at + k]);
    return u;
}

// A "\u" escape that follows at `at` and holds a low surrogate.
bool lowSurrogateEscapeAt(std::string_view s, std::size_t at, char32_t& low) {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return false;
    low = hex4(s, at + 2);
    return isLowSurrogate(low);
}

// Decodes the escape whose backslash is at `at`; returns the position after it.
std::size_t appendEscape(std::string& out, std::string_view s, std::size_t at) {
    switch (s[at + 1]) {
        case 'b': out += '\b'; return at + 2;
        case 'f': out += '\f'; return at + 2;
        case 'n': out += '\n'; return at + 2;
        case 'r': out += '\r'; return at + 2;
        case 't': out += '\t'; return at + 2;
        case 'u': break;
        default: out += s[at + 1]; return at + 2;  // '"', '\\' or '/'
    }
    char32_t cp = hex4(s, at + 2);
    std::size_t next = at + 6;
    if (isHighSurrogate(cp)) {
        char32_t low = 0;
        if (lowSurrogateEscapeAt(s, next, low)) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            next += 6;
        } else {
            cp = kReplacement;
        }
    } else if (isLowSurrogate(cp)) {
        cp = kReplacement;
    }
    appendRune(cp, out);
    return next;
}

// Length of the well-formed UTF-8 sequence of two to four bytes that starts
// at `at`, or 0 when there is none.
std::size_t wellFormedLength(std::string_view s, std::size_t at) {
    const Rune r = decodeRune(s.substr(at));
    return r.size > 1 ? static_cast<std::size_t>(r.size) : 0;
}

bool isPlainAscii(char c) { return c != '\\' && static_cast<unsigned char>(c) < 0x80; }

}  // namespace

void appendUnquoted(std::string& out, std::string_view body) {
    out.reserve(out.size() + body.size());
    std::size_t i = 0;
    while (i < body.size()) {
        std::size_t run = i;
        while (run < body.size() && isPlainAscii(body[run])) ++run;
        out.append(body, i, run - i);
        i = run;
        if (i == body.size()) break;

        if (body[i] == '\\') {
            i = appendEscape(out, body, i);
        } else if (const std::size_t n = wellFormedLength(body, i); n != 0) {
            out.append(body, i, n);
            i += n;
        } else {
            appendRune(kReplacement, out);
            ++i;
        }
    }
}

bool needsUnquoting(std::string_view body) {
    for (const char c : body) {
        if (!isPlainAscii(c)) return true;
    }
    return false;
}

}  // namespace json
