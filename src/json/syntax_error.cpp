// Texts of syntax failures. The offending byte is shown as the character
// whose code point equals the byte, so 0xE9 reads as 'é' and 0xA0, which is
// not printable, as '\u00a0'; the text always stays valid UTF-8 whatever the
// payload held.
#include "json/syntax_error.hpp"

namespace json {

Error endOfInput() { return Error{"EOF"}; }

Error unexpectedEndOfInput() { return Error{"unexpected EOF"}; }

Error invalidCharacter(unsigned char c, std::string_view where) {
    std::string text = "invalid character ";
    text += quoteByte(c);
    text += ' ';
    text += where;
    return Error{std::move(text)};
}

Error nestingTooDeep(std::size_t maxDepth) {
    return Error{"json: nesting deeper than " + std::to_string(maxDepth) + " levels"};
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Latin-1 code points that are not printable: the C1 controls, the
// no-break space and the soft hyphen.
bool isPrintableLatin1(unsigned char c) { return c > 0xA0 && c != 0xAD; }

}  // namespace

std::string quoteByte(unsigned char c) {
    std::string q = "'";
    switch (c) {
        case '\'': q += "\\'"; break;
        case '\\': q += "\\\\"; break;
        case '\a': q += "\\a"; break;
        case '\b': q += "\\b"; break;
        case '\f': q += "\\f"; break;
        case '\n': q += "\\n"; break;
        case '\r': q += "\\r"; break;
        case '\t': q += "\\t"; break;
        case '\v': q += "\\v"; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                q += static_cast<char>(c);
            } else if (c < 0x80) {  // the other ASCII controls and DEL
                q += "\\x";
                q += kHex[c >> 4];
                q += kHex[c & 0xF];
            } else if (!isPrintableLatin1(c)) {
                q += "\\u00";
                q += kHex[c >> 4];
                q += kHex[c & 0xF];
            } else {  // U+00A1..U+00FF in UTF-8
                q += static_cast<char>(0xC0 | (c >> 6));
                q += static_cast<char>(0x80 | (c & 0x3F));
            }
    }
    q += '\'';
    return q;
}

}  // namespace json
