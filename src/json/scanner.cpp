// The scanner keeps one explicit stack of open containers (one bit per level)
// and an expectation of what may come next, so hostile nesting costs a bounded
// amount of memory and no call depth. Strings, numbers and the literals are
// scanned by small functions that return the position after the token or the
// failure at the first byte that cannot belong to it. The end of the input
// inside the value is always "unexpected EOF", whatever was expected there.
#include "json/scanner.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "json/decode.hpp"
#include "json/syntax_error.hpp"
#include "json/text.hpp"

namespace json {
namespace {

// The failure at position `at`: the byte there, or the end of the input.
Error faultAt(std::string_view in, std::size_t at, std::string_view where) {
    if (at >= in.size()) return unexpectedEndOfInput();
    return invalidCharacter(static_cast<unsigned char>(in[at]), where);
}

// `at` is at the opening quote; returns the position after the closing one.
Result<std::size_t> scanString(std::string_view in, std::size_t at) {
    std::size_t i = at + 1;
    while (i < in.size()) {
        if (isPlainInString(in[i])) {
            ++i;
            continue;
        }
        if (in[i] == '"') return i + 1;
        if (in[i] != '\\') return faultAt(in, i, "in string literal");
        ++i;
        if (i == in.size()) break;
        switch (in[i]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                ++i;
                break;
            case 'u':
                ++i;
                for (int k = 0; k < 4; ++k, ++i) {
                    if (i == in.size() || !isHexDigit(in[i]))
                        return faultAt(in, i, "in \\u hexadecimal character escape");
                }
                break;
            default:
                return faultAt(in, i, "in string escape code");
        }
    }
    return unexpectedEndOfInput();
}

std::size_t skipDigits(std::string_view in, std::size_t i) {
    while (i < in.size() && isDigit(in[i])) ++i;
    return i;
}

// `at` is at '-' or a digit; returns the position after the number. A
// leading 0 ends the integer part, so in "01" the number is the 0.
Result<std::size_t> scanNumber(std::string_view in, std::size_t at) {
    std::size_t i = at;
    if (in[i] == '-') {
        ++i;
        if (i == in.size() || !isDigit(in[i])) return faultAt(in, i, "in numeric literal");
    }
    i = in[i] == '0' ? i + 1 : skipDigits(in, i);
    if (i < in.size() && in[i] == '.') {
        ++i;
        if (i == in.size() || !isDigit(in[i]))
            return faultAt(in, i, "after decimal point in numeric literal");
        i = skipDigits(in, i);
    }
    if (i < in.size() && (in[i] == 'e' || in[i] == 'E')) {
        ++i;
        if (i < in.size() && (in[i] == '+' || in[i] == '-')) ++i;
        if (i == in.size() || !isDigit(in[i]))
            return faultAt(in, i, "in exponent of numeric literal");
        i = skipDigits(in, i);
    }
    return i;
}

// `at` is at the first letter of `word` (true, false or null).
Result<std::size_t> scanLiteral(std::string_view in, std::size_t at, std::string_view word) {
    for (std::size_t k = 1; k < word.size(); ++k) {
        const std::size_t i = at + k;
        if (i < in.size() && in[i] == word[k]) continue;
        std::string where = "in literal ";
        where += word;
        where += " (expecting ";
        where += quoteByte(static_cast<unsigned char>(word[k]));
        where += ')';
        return faultAt(in, i, where);
    }
    return at + word.size();
}

// `at` is at the first byte of a value that is not an array or an object.
Result<std::size_t> scanScalar(std::string_view in, std::size_t at) {
    const char c = in[at];
    if (c == '"') return scanString(in, at);
    if (c == '-' || isDigit(c)) return scanNumber(in, at);
    if (c == 't') return scanLiteral(in, at, "true");
    if (c == 'f') return scanLiteral(in, at, "false");
    if (c == 'n') return scanLiteral(in, at, "null");
    return faultAt(in, at, "looking for beginning of value");
}

// The containers that are open, innermost on top.
class ContainerStack {
public:
    bool empty() const { return depth_ == 0; }
    bool full() const { return depth_ == kMaxDepth; }
    bool topIsObject() const { return bit(depth_ - 1); }
    void push(bool isObject) {
        auto& word = bits_[depth_ / 64];
        const std::uint64_t mask = std::uint64_t{1} << (depth_ % 64);
        word = isObject ? (word | mask) : (word & ~mask);
        ++depth_;
    }
    void pop() { --depth_; }

private:
    bool bit(std::size_t level) const { return (bits_[level / 64] >> (level % 64)) & 1U; }

    std::array<std::uint64_t, kMaxDepth / 64 + 1> bits_;
    std::size_t depth_ = 0;
};

// What the grammar allows at the next token.
enum class Expect {
    value,         // a value: at the start, after ':' and after ',' in an array
    valueOrClose,  // just after '[': a value or ']'
    key,           // after ',' in an object: a member name
    keyOrClose,    // just after '{': a member name or '}'
    colon,         // after a member name
    afterValue,    // after a value: ',' or the close of its container
};

}  // namespace

Result<ValueSpan> scanFirstValue(std::string_view in) {
    std::size_t i = skipSpace(in, 0);
    if (i == in.size()) return endOfInput();
    const std::size_t begin = i;

    ContainerStack open;
    Expect expect = Expect::value;
    for (;;) {
        if (expect == Expect::afterValue && open.empty()) return ValueSpan{begin, i};
        i = skipSpace(in, i);
        if (i == in.size()) return unexpectedEndOfInput();
        const char c = in[i];

        switch (expect) {
            case Expect::valueOrClose:
                if (c == ']') {
                    open.pop();
                    ++i;
                    expect = Expect::afterValue;
                    break;
                }
                [[fallthrough]];
            case Expect::value: {
                if (c == '{' || c == '[') {
                    if (open.full()) return nestingTooDeep(kMaxDepth);
                    open.push(c == '{');
                    ++i;
                    expect = c == '{' ? Expect::keyOrClose : Expect::valueOrClose;
                    break;
                }
                Result<std::size_t> end = scanScalar(in, i);
                if (!end) return end.error();
                i = *end;
                expect = Expect::afterValue;
                break;
            }
            case Expect::keyOrClose:
                if (c == '}') {
                    open.pop();
                    ++i;
                    expect = Expect::afterValue;
                    break;
                }
                [[fallthrough]];
            case Expect::key: {
                if (c != '"') return faultAt(in, i, "looking for beginning of object key string");
                Result<std::size_t> end = scanString(in, i);
                if (!end) return end.error();
                i = *end;
                expect = Expect::colon;
                break;
            }
            case Expect::colon:
                if (c != ':') return faultAt(in, i, "after object key");
                ++i;
                expect = Expect::value;
                break;
            case Expect::afterValue:
                if (open.topIsObject()) {
                    if (c == ',') expect = Expect::key;
                    else if (c == '}') open.pop();
                    else return faultAt(in, i, "after object key:value pair");
                } else {
                    if (c == ',') expect = Expect::value;
                    else if (c == ']') open.pop();
                    else return faultAt(in, i, "after array element");
                }
                ++i;
                break;
        }
    }
}

}  // namespace json
