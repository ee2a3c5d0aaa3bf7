// Plain text form of values, quoting, and verb-driven formatting.
#include "htmltmpl/print.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace htmltmpl {

// Turns values into text by two routes. printValue gives the plain form, and sprint, sprintln and
// toString build on it. sprintf instead scans a format, collects flags, width and precision in a
// FormatOptions, takes operands from left to right and hands each value to formatValue, which
// picks a formatter by kind; the formatters lay out their result through pad. Output is appended
// to the caller's string, and a malformed directive or unsuitable operand leaves a marker there
// while formatting goes on. Quoting serves the %q verb as well as outside callers, and the test
// below decides which characters it leaves readable.
bool isPrintRune(char32_t cp) {
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
    if (cp < 0xA0) return false;                            // C1 controls
    if (cp == 0xA0 || cp == 0xAD) return false;             // no-break space, soft hyphen
    if (cp >= 0x600 && cp <= 0x605) return false;           // Arabic format marks
    if (cp == 0x61C || cp == 0x6DD || cp == 0x70F || cp == 0x180E) return false;
    if (cp == 0x1680) return false;                         // ogham space
    if (cp >= 0x2000 && cp <= 0x200F) return false;         // spaces, zero-width, marks
    if (cp >= 0x2028 && cp <= 0x202F) return false;         // separators, embeddings
    if (cp >= 0x205F && cp <= 0x206F) return false;         // spaces, invisible operators
    if (cp == 0x3000) return false;                         // ideographic space
    if (cp >= 0xE000 && cp <= 0xF8FF) return false;         // private use
    if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;         // non-characters
    if (cp == 0xFEFF) return false;                         // byte order mark
    if (cp >= 0xFFF0 && cp <= 0xFFFB) return false;         // specials (U+FFFD is printable)
    // The mask drops the plane number and the lowest bit, so one test catches the last two code
    // points of a plane: 0x1FFFE and 0x1FFFF both reduce to 0xFFFE.
    if ((cp & 0xFFFE) == 0xFFFE) return false;              // non-characters of every plane
    if (cp >= 0xE0000 && cp <= 0xE0FFF) return false;       // tags, variation selectors supplement
    if (cp >= 0xF0000) return false;                        // private use planes
    return true;
}

// ---- quoting --------------------------------------------------------------

namespace {

constexpr char lowerHex[] = "0123456789abcdef";
constexpr char upperHex[] = "0123456789ABCDEF";

// Writes exactly `digits` hex digits, highest first, with leading zeros: 0x1F with 4 digits gives
// "001f". Bits above that count are dropped, so the caller must choose a count wide enough for the
// value.
void appendHex(std::uint32_t v, int digits, std::string& out) {
    for (int i = digits - 1; i >= 0; --i) out += lowerHex[(v >> (4 * i)) & 0xF];
}

// Takes one character per turn. The prefix is removed before any branch runs, so each `continue`
// below can go straight to the next character.
void appendQuoted(std::string_view s, std::string& out) {
    out += '"';
    while (!s.empty()) {
        Rune r = decodeRune(s);
        std::string_view ch = s.substr(0, r.size);
        s.remove_prefix(r.size);
        // A U+FFFD really present in the text takes three bytes in UTF-8, so size 1 marks a byte
        // that did not decode. That byte is shown by its value; a real U+FFFD goes on and prints
        // as itself.
        if (r.cp == 0xFFFD && r.size == 1) {
            out += "\\x";
            appendHex(static_cast<unsigned char>(ch[0]), 2, out);
            continue;
        }
        switch (r.cp) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\a': out += "\\a"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\v': out += "\\v"; continue;
        default: break;
        }
        // The original bytes are copied instead of encoding the code point again. The quote and
        // backslash are printable too, which is why the switch has to handle them first.
        if (isPrintRune(r.cp)) {
            out += ch;
        } else if (r.cp < 0x20 || r.cp == 0x7F) {
            out += "\\x";
            appendHex(r.cp, 2, out);
        } else if (r.cp < 0x10000) {
            out += "\\u";
            appendHex(r.cp, 4, out);
        } else {
            out += "\\U";
            appendHex(r.cp, 8, out);
        }
    }
    out += '"';
}

// The first `maxChars` characters of `s` (an invalid byte counts as one).
std::string_view prefixChars(std::string_view s, std::size_t maxChars) {
    // `i` moves by whole characters, so the cut never splits a UTF-8 sequence. The result is a
    // view into the storage of `s` and lives no longer than that.
    std::size_t i = 0;
    for (std::size_t n = 0; n < maxChars && i < s.size(); ++n) i += decodeRune(s.substr(i)).size;
    return s.substr(0, i);
}

// Counts as prefixChars does, one for each code point or invalid byte, so widths and precisions
// agree on what a character is.
std::size_t countChars(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) i += decodeRune(s.substr(i)).size;
    return n;
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    appendQuoted(s, out);
    return out;
}

// The cut comes before the quoting, so `maxChars` limits source characters; quotes and escapes can
// make the result longer than that.
std::string quotePrefix(std::string_view s, std::size_t maxChars) { return quote(prefixChars(s, maxChars)); }

// ---- plain text form --------------------------------------------------------

namespace {

// The shortest text that reads back as the same double, in %e form for
// decimal exponents below -4 or from 6 up and in %f form otherwise.
void appendShortestFloat(double d, std::string& out) {
    if (std::isnan(d)) {
        out += "NaN";
        return;
    }
    if (std::isinf(d)) {
        out += d > 0 ? "+Inf" : "-Inf";
        return;
    }
    char buf[64];
    // Without a precision argument, to_chars yields the fewest digits that read back as the same
    // double. It writes no terminator, so the length comes from res.ptr.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "-1.2345e+08"
    std::size_t e = sci.find('e');
    std::string_view mant = sci.substr(0, e);
    // atoi needs a terminated string, hence the copy. It accepts the sign and leading zero, so
    // "+08" becomes 8.
    int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
    bool neg = !mant.empty() && mant[0] == '-';
    if (neg) mant.remove_prefix(1);
    // Only the significant digits, without sign or point: "-1.2345e+08" leaves "12345" with exp 8.
    // Both layouts below are built from these two values.
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    if (neg) out += '-';
    // 100000 has exponent 5 and stays in plain form, while 1000000 has 6 and becomes "1e+06".
    if (exp < -4 || exp >= 6) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exp < 0 ? '-' : '+';
        int a = std::abs(exp);
        // The exponent has at least two digits, as printf writes it.
        if (a < 10) out += '0';
        out += std::to_string(a);
        return;
    }
    if (exp < 0) {
        out += "0.";
        // For 0.00012 the digits are "12" and exp is -4, so three zeros go between the point and
        // the digits.
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out += digits;
        return;
    }
    // An exponent of n means n + 1 digits before the point. 1200 has digits "12" and exp 3, so two
    // zeros are added; 123.45 has exp 2, so the point goes after the third digit.
    std::size_t intDigits = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= intDigits) {
        out += digits;
        out.append(intDigits - digits.size(), '0');
    } else {
        out.append(digits, 0, intDigits);
        out += '.';
        out.append(digits, intDigits);
    }
}

}  // namespace

void printValue(const Value& v, std::string& out) {
    switch (v.kind()) {
    case Value::Kind::Nil: out += "<nil>"; return;
    case Value::Kind::Bool: out += v.asBool() ? "true" : "false"; return;
    case Value::Kind::Int: {
        // A signed 64-bit number needs at most 20 characters, sign included.
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, v.asInt());
        out.append(buf, res.ptr);
        return;
    }
    case Value::Kind::Double: appendShortestFloat(v.asDouble(), out); return;
    case Value::Kind::String: out += v.asString(); return;
    case Value::Kind::Record: {
        out += '{';
        bool first = true;
        for (const RecordField& f : v.asRecord().fields) {
            if (!first) out += ' ';
            first = false;
            out += f.value;
        }
        out += '}';
        return;
    }
    }
}

std::string toString(const Value& v) {
    if (v.isString()) return std::string(v.asString());
    std::string s;
    printValue(v, s);
    return s;
}

void sprint(std::span<const Value> args, std::string& out) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The operands 1, 2, "a", 3 give "1 2a3": only the first pair has no string in it.
        if (i > 0 && !args[i].isString() && !args[i - 1].isString()) out += ' ';
        printValue(args[i], out);
    }
}

// Unlike sprint, the space goes between strings too. With no operands the output is just the line
// feed.
void sprintln(std::span<const Value> args, std::string& out) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ' ';
        printValue(args[i], out);
    }
    out += '\n';
}

// ---- formatting by verbs --------------------------------------------------

namespace {

// Widths and precisions beyond this are refused, so a format cannot ask for
// an unbounded amount of padding.
constexpr int maxWidth = 1000000;

// -1 means not given, which has to differ from 0: an explicit precision of 0 changes the output,
// as when it leaves an integer zero without digits.
struct FormatOptions {
    bool minus = false, plus = false, sharp = false, space = false, zero = false;
    int width = -1;
    int prec = -1;
};

// Fills `body` up to the width, counted in characters and not bytes; longer text is never cut. The
// minus flag wins over the zero flag, and zeros are used only when the caller says the body is
// numeric.
void pad(std::string_view body, const FormatOptions& sp, bool numeric, std::string& out) {
    std::size_t n = countChars(body);
    if (sp.width < 0 || n >= static_cast<std::size_t>(sp.width)) {
        out += body;
        return;
    }
    std::size_t fill = static_cast<std::size_t>(sp.width) - n;
    if (sp.minus) {
        out += body;
        out.append(fill, ' ');
    } else if (sp.zero && numeric) {
        // Zeros go after a sign or a base prefix.
        std::size_t lead = 0;
        // With %06d, -42 becomes "-00042"; zeros in front of the sign would give "000-42".
        if (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) lead = 1;
        // With %#08x, 42 is "0x2a" and becomes "0x00002a". The octal prefix "0" needs no case of
        // its own, since zeros may stand before it.
        if (body.size() >= lead + 2 && body[lead] == '0' &&
            (body[lead + 1] == 'x' || body[lead + 1] == 'X' || body[lead + 1] == 'b' || body[lead + 1] == 'o'))
            lead += 2;
        out += body.substr(0, lead);
        out.append(fill, '0');
        out += body.substr(lead);
    } else {
        out.append(fill, ' ');
        out += body;
    }
}

// Shows the refused verb with the operand's type and plain value, ignoring flags and width. Nil
// has only its text, so %d of nil gives "%!d(<nil>)".
void badVerb(char32_t verb, const Value& v, std::string& out) {
    out += "%!";
    appendRune(verb, out);
    out += '(';
    if (v.isNil()) {
        out += "<nil>";
    } else {
        out += v.typeName();
        out += '=';
        printValue(v, out);
    }
    out += ')';
}

// %c, %q and %U read the number as a code point and return early. The other verbs differ only in
// base, digit set and prefix, and share the code after the switch.
void formatInt(std::int64_t i, char32_t verb, const FormatOptions& sp, std::string& out) {
    std::string body;
    if (verb == 'c') {
        appendRune(static_cast<char32_t>(i < 0 || i > 0x10FFFF ? 0xFFFD : i), body);
        pad(body, sp, false, out);
        return;
    }
    if (verb == 'q') {
        std::string ch;
        appendRune(static_cast<char32_t>(i < 0 || i > 0x10FFFF ? 0xFFFD : i), ch);
        // quote() supplies the escapes and its outer double quotes are then swapped for single
        // ones, so 10 gives '\n'. The two quote characters need their own handling: quote() leaves
        // an apostrophe bare, and it escapes a double quote that needs no escape here.
        std::string q = quote(ch);
        // Built piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on
        // a literal + std::string concatenation.
        body = '\'';
        body += ch == "'" ? std::string("\\'") : q.substr(1, q.size() - 2);
        body += '\'';
        if (ch == "\"") body = "'\"'";
        pad(body, sp, false, out);
        return;
    }
    if (verb == 'U') {
        char buf[32];
        std::snprintf(buf, sizeof buf, "U+%04llX", static_cast<unsigned long long>(i < 0 ? 0 : i));
        body = buf;
        if (sp.sharp && i >= 0 && i <= 0x10FFFF && isPrintRune(static_cast<char32_t>(i))) {
            body += " '";
            appendRune(static_cast<char32_t>(i), body);
            body += '\'';
        }
        pad(body, sp, false, out);
        return;
    }
    unsigned base = 10;
    const char* digitsSet = lowerHex;
    std::string prefix;
    switch (verb) {
    case 'v':
    case 'd': break;
    case 'b': base = 2; if (sp.sharp) prefix = "0b"; break;
    case 'o': base = 8; if (sp.sharp) prefix = "0"; break;
    case 'O': base = 8; prefix = "0o"; break;
    case 'x': base = 16; if (sp.sharp) prefix = "0x"; break;
    case 'X': base = 16; digitsSet = upperHex; if (sp.sharp) prefix = "0X"; break;
    default: badVerb(verb, Value::integer(i), out); return;
    }
    bool neg = i < 0;
    // The magnitude is computed unsigned because that of the smallest 64-bit integer, 2^63, does
    // not fit the signed type and negating it there would overflow.
    std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
    std::string digits;
    // Digits come out lowest first, so each goes in at the front. The body runs at least once,
    // which gives zero its "0".
    do {
        digits.insert(digits.begin(), digitsSet[u % base]);
        u /= base;
    } while (u != 0);
    // For integers precision is a minimum digit count that leaves out sign and prefix: %.5d of -42
    // gives "-00042". Precision 0 prints the value 0 with no digits at all.
    if (sp.prec >= 0) {
        if (sp.prec == 0 && i == 0) digits.clear();
        if (digits.size() < static_cast<std::size_t>(sp.prec))
            digits.insert(0, static_cast<std::size_t>(sp.prec) - digits.size(), '0');
    }
    body.clear();
    if (neg)
        body.push_back('-');
    else if (sp.plus)
        body.push_back('+');
    else if (sp.space)
        body.push_back(' ');
    body += prefix;
    body += digits;
    // A copy, since `sp` is const. With %08.3d, 7 becomes five spaces and "007".
    FormatOptions s2 = sp;
    if (sp.prec >= 0) s2.zero = false;  // precision decides the zeros
    pad(body, s2, true, out);
}

void formatFloat(double d, char32_t verb, const FormatOptions& sp, std::string& out) {
    std::string body;
    if (verb == 'v' || ((verb == 'g' || verb == 'G') && sp.prec < 0)) {
        if (sp.plus && !std::signbit(d)) body = "+";
        else if (sp.space && !std::signbit(d)) body = " ";
        appendShortestFloat(d, body);
        if (verb == 'G')
            for (char& c : body)
                if (c == 'e') c = 'E';
        pad(body, sp, true, out);
        return;
    }
    char conv;
    switch (verb) {
    case 'e': case 'E': case 'f': case 'g': case 'G': conv = static_cast<char>(verb); break;
    // In printf, F differs from f only in the spelling of infinities and NaN, which never reach
    // the snprintf calls below.
    case 'F': conv = 'f'; break;
    default: badVerb(verb, Value::real(d), out); return;
    }
    if (std::isnan(d) || std::isinf(d)) {
        std::string s;
        if (sp.plus && !std::isnan(d) && d > 0) s = "+";
        appendShortestFloat(d, s);
        if (s == "+Inf" && !sp.plus) s = sp.space ? " Inf" : "+Inf";
        FormatOptions s2 = sp;
        // These values have no digits, so a width is filled with spaces even under the zero flag.
        s2.zero = false;
        pad(s, s2, false, out);
        return;
    }
    // Rebuilds a printf format from the flags. Width, minus and zero are left out because pad
    // applies them afterwards, and `conv` can only be one of the letters accepted by the switch
    // above.
    std::string f = "%";
    if (sp.plus) f += '+';
    if (sp.space) f += ' ';
    if (sp.sharp) f += '#';
    f += '.';
    f += std::to_string(sp.prec < 0 ? 6 : sp.prec);
    f += conv;
    // The first call only measures. A precision may be as large as maxWidth, so no small fixed
    // buffer would do. The extra byte holds the terminator and is cut off again after the second
    // call.
    int n = std::snprintf(nullptr, 0, f.c_str(), d);
    body.resize(static_cast<std::size_t>(n) + 1);
    std::snprintf(body.data(), body.size(), f.c_str(), d);
    body.resize(static_cast<std::size_t>(n));
    pad(body, sp, true, out);
}

void formatString(std::string_view s, char32_t verb, const FormatOptions& sp, std::string& out) {
    // The cut is made in characters and before quoting, so %.2q of "abc" gives "ab" inside its
    // quotes.
    if (sp.prec >= 0 && (verb == 'v' || verb == 's' || verb == 'q')) s = prefixChars(s, static_cast<std::size_t>(sp.prec));
    switch (verb) {
    case 'v':
    case 's': pad(s, sp, false, out); return;
    case 'q': pad(quote(s), sp, false, out); return;
    case 'x':
    case 'X': {
        const char* set = verb == 'x' ? lowerHex : upperHex;
        // Here precision counts input bytes, not characters or hex digits: %.2x of "abc" gives
        // "6162".
        if (sp.prec >= 0 && s.size() > static_cast<std::size_t>(sp.prec)) s = s.substr(0, static_cast<std::size_t>(sp.prec));
        std::string body;
        for (std::size_t i = 0; i < s.size(); ++i) {
            // For "hi", %x gives "6869", the space flag "68 69", the sharp flag "0x6869" and both
            // together "0x68 0x69".
            if (sp.space && i > 0) body += ' ';
            if (sp.sharp && (sp.space || i == 0)) body += verb == 'x' ? "0x" : "0X";
            // Where char is signed, a byte from 0x80 up would be negative and index outside the
            // digit table.
            unsigned char c = static_cast<unsigned char>(s[i]);
            body += set[c >> 4];
            body += set[c & 0xF];
        }
        pad(body, sp, false, out);
        return;
    }
    default: badVerb(verb, Value::borrowed(s), out); return;
    }
}

// Calls itself for the fields of a record, so width, precision and flags apply to each field
// separately, while the braces and the spaces between fields stay outside the padding.
void formatValue(const Value& v, char32_t verb, const FormatOptions& sp, std::string& out) {
    switch (v.kind()) {
    case Value::Kind::Nil:
        if (verb == 'v') pad("<nil>", sp, false, out);
        else badVerb(verb, v, out);
        return;
    case Value::Kind::Bool:
        if (verb == 'v' || verb == 't') pad(v.asBool() ? "true" : "false", sp, false, out);
        else badVerb(verb, v, out);
        return;
    case Value::Kind::Int: formatInt(v.asInt(), verb, sp, out); return;
    case Value::Kind::Double: formatFloat(v.asDouble(), verb, sp, out); return;
    case Value::Kind::String: formatString(v.asString(), verb, sp, out); return;
    case Value::Kind::Record: {
        // The verb applies to each field, as for any composite value.
        out += '{';
        bool first = true;
        for (const RecordField& f : v.asRecord().fields) {
            if (!first) out += ' ';
            first = false;
            formatValue(Value::borrowed(f.value), verb, sp, out);
        }
        out += '}';
        return;
    }
    }
}

// A decimal number in the format at `i`, or -1 when there is none; sets
// `tooLarge` when it exceeds the bound.
int parseNumber(std::string_view f, std::size_t& i, bool& tooLarge) {
    // Leaves `i` alone when no digit is there, so the caller goes on reading at the same
    // character.
    if (i >= f.size() || f[i] < '0' || f[i] > '9') return -1;
    long long n = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        // Growth stops once the bound is passed, so a long run of digits cannot overflow `n`. `i`
        // still moves past all of them, so the rest of the directive is read properly.
        if (n <= maxWidth) n = n * 10 + (f[i] - '0');
        ++i;
    }
    if (n > maxWidth) tooLarge = true;
    return static_cast<int>(n > maxWidth ? maxWidth : n);
}

}  // namespace

// `argi` counts the operands used so far, those taken by "*" included. What is left at the end is
// reported as surplus.
void sprintf(std::string_view f, std::span<const Value> args, std::string& out) {
    std::size_t argi = 0;
    std::size_t i = 0;
    while (i < f.size()) {
        std::size_t pct = f.find('%', i);
        if (pct == std::string_view::npos) {
            out += f.substr(i);
            break;
        }
        out += f.substr(i, pct - i);
        i = pct + 1;

        FormatOptions sp;
        // Flags may come in any order and repeat. A zero here is always a flag, so %08d sets
        // `zero` and leaves 8 as the width.
        for (; i < f.size(); ++i) {
            char c = f[i];
            if (c == '-') sp.minus = true;
            else if (c == '+') sp.plus = true;
            else if (c == '#') sp.sharp = true;
            else if (c == ' ') sp.space = true;
            else if (c == '0') sp.zero = true;
            else break;
        }
        bool badWidth = false, badPrec = false;
        if (i < f.size() && f[i] == '*') {
            ++i;
            if (argi < args.size() && args[argi].kind() == Value::Kind::Int &&
                std::llabs(args[argi].asInt()) <= maxWidth) {
                std::int64_t w = args[argi].asInt();
                // A negative width operand asks for left alignment: -8 acts like the minus flag
                // with width 8.
                if (w < 0) {
                    sp.minus = true;
                    w = -w;
                }
                sp.width = static_cast<int>(w);
            } else {
                badWidth = true;
            }
            // The operand counts as used even when refused, so it is not printed as the value.
            // `argi` can pass the end of `args` this way, which is why later tests compare with <
            // and >=.
            ++argi;
        } else {
            sp.width = parseNumber(f, i, badWidth);
        }
        if (i < f.size() && f[i] == '.') {
            ++i;
            if (i < f.size() && f[i] == '*') {
                ++i;
                if (argi < args.size() && args[argi].kind() == Value::Kind::Int &&
                    std::llabs(args[argi].asInt()) <= maxWidth) {
                    std::int64_t p = args[argi].asInt();
                    // A negative precision operand counts as none given, unlike a bare point in
                    // the format, which means 0.
                    sp.prec = p < 0 ? -1 : static_cast<int>(p);
                } else {
                    badPrec = true;
                }
                ++argi;
            } else {
                sp.prec = parseNumber(f, i, badPrec);
                // No digits after the point means precision 0, so %.f of 2.7 gives "3".
                if (sp.prec < 0) sp.prec = 0;
            }
        }
        // The marker goes out first, then the value is still formatted, without the refused width.
        // The same holds for a precision.
        if (badWidth) {
            out += "%!(BADWIDTH)";
            sp.width = -1;
        }
        if (badPrec) {
            out += "%!(BADPREC)";
            sp.prec = -1;
        }
        // The format ended inside a directive: "100%" gives "100%!(NOVERB)". The surplus check
        // after the loop still runs.
        if (i >= f.size()) {
            out += "%!(NOVERB)";
            break;
        }
        // Decoded as a whole character, so a verb outside ASCII appears intact in a marker.
        Rune verb = decodeRune(f.substr(i));
        i += static_cast<std::size_t>(verb.size);
        // Takes no value operand and ignores flags and width. It comes before the missing-operand
        // test, so "%%" works with no operands.
        if (verb.cp == '%') {
            out += '%';
            continue;
        }
        // "%d %d" with the single operand 1 gives "1 %!d(MISSING)".
        if (argi >= args.size()) {
            out += "%!";
            appendRune(verb.cp, out);
            out += "(MISSING)";
            continue;
        }
        formatValue(args[argi++], verb.cp, sp, out);
    }
    // Surplus operands are listed in one marker, so "x" with a single nil operand gives "x%!(EXTRA
    // <nil>)".
    if (argi < args.size()) {
        out += "%!(EXTRA ";
        for (std::size_t k = argi; k < args.size(); ++k) {
            if (k > argi) out += ", ";
            if (args[k].isNil()) {
                out += "<nil>";
                continue;
            }
            out += args[k].typeName();
            out += '=';
            printValue(args[k], out);
        }
        out += ')';
    }
}

}  // namespace htmltmpl
