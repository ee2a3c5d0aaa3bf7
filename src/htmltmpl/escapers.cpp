// The escapers, each a table of the characters it changes or a filter that
// refuses dangerous values, and their template-function form.
//
// Internally every escaper is a "rewrite": it returns false and appends
// nothing when the text needs no change, so the function form can hand the
// value it was given straight on (a message field then reaches the output
// without ever being copied).
#include "htmltmpl/escapers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "htmltmpl/context.hpp"
#include "htmltmpl/print.hpp"

namespace htmltmpl {
namespace {

// ---- reading the text ---------------------------------------------------

Rune runeAt(std::string_view s, std::size_t i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return Rune{b, 1};
    return decodeRune(s.substr(i));
}

const char hexDigits[] = "0123456789abcdef";

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Tab, LF, FF, CR and space: white space in HTML and in style sheets.
bool isHtmlSpace(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// ---- table-driven replacement ---------------------------------------------

// A replacement for one code point, or an empty view to leave it alone.
// `scratch` has room for replacements that must be formatted.
using Lookup = std::string_view (*)(char32_t cp, char* scratch);

// The bytes at which a table may have something to replace; all others are
// skipped without decoding. A multi-byte character never holds an ASCII
// byte, so skipping byte by byte never lands inside one that matters.
struct ByteSet {
    bool on[256];
};

template <class Pred>
constexpr ByteSet bytesWhere(Pred pred) {
    ByteSet set{};
    for (int b = 0; b < 256; ++b) set.on[b] = pred(b);
    return set;
}

constexpr bool isIn(int b, std::string_view chars) { return chars.find(static_cast<char>(b)) != std::string_view::npos; }

template <Lookup lookup>
bool replaceEach(std::string_view in, std::string& out, const ByteSet& look) {
    std::size_t written = 0;
    char scratch[16];
    for (std::size_t i = 0; i < in.size();) {
        if (!look.on[static_cast<unsigned char>(in[i])]) {
            ++i;
            continue;
        }
        Rune r = runeAt(in, i);
        std::string_view repl = lookup(r.cp, scratch);
        if (!repl.empty()) {
            if (written == 0) out.reserve(out.size() + in.size() + 8);
            out.append(in, written, i - written);
            out += repl;
            written = i + static_cast<std::size_t>(r.size);
        }
        i += static_cast<std::size_t>(r.size);
    }
    if (written == 0) return false;
    out.append(in, written);
    return true;
}

std::string_view htmlLookup(char32_t cp, char*) {
    switch (cp) {
    case 0: return "\xEF\xBF\xBD";
    case '"': return "&#34;";
    case '&': return "&amp;";
    case '\'': return "&#39;";
    case '+': return "&#43;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return {};
    }
}

std::string_view unquotedAttrLookup(char32_t cp, char* scratch) {
    switch (cp) {
    case 0: return "&#xfffd;";
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    case '\v': return "&#11;";
    case '\f': return "&#12;";
    case '\r': return "&#13;";
    case ' ': return "&#32;";
    case '"': return "&#34;";
    case '&': return "&amp;";
    case '\'': return "&#39;";
    case '+': return "&#43;";
    case '<': return "&lt;";
    case '=': return "&#61;";
    case '>': return "&gt;";
    case '`': return "&#96;";
    default: break;
    }
    // Non-characters, which some browsers refuse in unquoted values; an
    // invalid byte reads as U+FFFD and lands here too.
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp >= 0xFFF0 && cp <= 0xFFFF)) {
        int n = std::snprintf(scratch, 16, "&#x%x;", static_cast<unsigned>(cp));
        return std::string_view(scratch, static_cast<std::size_t>(n));
    }
    return {};
}

// Code points below U+0020 in script strings, literals and regexps, and the
// two line separators that end a script line.
std::string_view scriptControl(char32_t cp, char* scratch) {
    switch (cp) {
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    case 0x2028: return "\\u2028";
    case 0x2029: return "\\u2029";
    default: break;
    }
    if (cp < 0x20) {
        std::memcpy(scratch, "\\u00", 4);
        scratch[4] = hexDigits[cp >> 4];
        scratch[5] = hexDigits[cp & 0xF];
        return std::string_view(scratch, 6);
    }
    return {};
}

// What the three script escapers write for the punctuation that differs
// between them; everything else is shared.
enum class ScriptTable { String, TemplateLiteral, Regexp };

template <ScriptTable T>
std::string_view scriptLookup(char32_t cp, char* scratch) {
    if (cp < 0x20 || cp == 0x2028 || cp == 0x2029) return scriptControl(cp, scratch);
    switch (cp) {
    case '"': return "\\u0022";
    case '&': return "\\u0026";
    case '\'': return "\\u0027";
    case '+': return "\\u002b";
    case '/': return "\\/";
    case '<': return "\\u003c";
    case '>': return "\\u003e";
    case '\\': return "\\\\";
    default: break;
    }
    if constexpr (T == ScriptTable::String) {
        if (cp == '`') return "\\u0060";
    } else if constexpr (T == ScriptTable::TemplateLiteral) {
        switch (cp) {
        case '`': return "\\u0060";
        case '$': return "\\u0024";
        case '{': return "\\u007b";
        case '}': return "\\u007d";
        default: break;
        }
    } else {
        switch (cp) {
        case '$': return "\\$";
        case '(': return "\\(";
        case ')': return "\\)";
        case '*': return "\\*";
        case '-': return "\\-";
        case '.': return "\\.";
        case '?': return "\\?";
        case '[': return "\\[";
        case ']': return "\\]";
        case '^': return "\\^";
        case '{': return "\\{";
        case '|': return "\\|";
        case '}': return "\\}";
        default: break;
        }
    }
    return {};
}

std::string_view styleLookup(char32_t cp, char*) {
    switch (cp) {
    case 0: return "\\0";
    case '\t': return "\\9";
    case '\n': return "\\a";
    case '\f': return "\\c";
    case '\r': return "\\d";
    case '"': return "\\22";
    case '&': return "\\26";
    case '\'': return "\\27";
    case '(': return "\\28";
    case ')': return "\\29";
    case '+': return "\\2b";
    case '/': return "\\2f";
    case ':': return "\\3a";
    case ';': return "\\3b";
    case '<': return "\\3c";
    case '>': return "\\3e";
    case '\\': return "\\\\";
    case '{': return "\\7b";
    case '}': return "\\7d";
    default: return {};
    }
}

// Where each table may change something. Only the unquoted-attribute table
// changes characters outside ASCII (non-characters and invalid bytes), and
// the script tables U+2028 and U+2029, which start with byte E2.
constexpr ByteSet htmlBytes = bytesWhere([](int b) { return b == 0 || isIn(b, "\"&'+<>"); });
constexpr ByteSet unquotedAttrBytes =
    bytesWhere([](int b) { return b == 0 || b >= 0x80 || isIn(b, "\t\n\v\f\r \"&'+<=>`"); });
constexpr ByteSet scriptStringBytes =
    bytesWhere([](int b) { return b < 0x20 || b == 0xE2 || isIn(b, "\"&'+/<>\\`"); });
constexpr ByteSet templateLiteralBytes =
    bytesWhere([](int b) { return b < 0x20 || b == 0xE2 || isIn(b, "\"&'+/<>\\`${}"); });
constexpr ByteSet regexpBytes =
    bytesWhere([](int b) { return b < 0x20 || b == 0xE2 || isIn(b, "\"$&'()*+-./<>?[\\]^{|}"); });
constexpr ByteSet styleBytes = bytesWhere([](int b) { return b < 0x20 || isIn(b, "\"&'()+/:;<>\\{}"); });

// ---- the rewrites -----------------------------------------------------------

bool rewriteHtml(std::string_view in, std::string& out) { return replaceEach<htmlLookup>(in, out, htmlBytes); }

bool rewriteUnquotedAttr(std::string_view in, std::string& out) {
    if (in.empty()) {
        out += failsafeWord;
        return true;
    }
    return replaceEach<unquotedAttrLookup>(in, out, unquotedAttrBytes);
}

bool rewriteAttrName(std::string_view in, std::string& out) {
    std::string lower(in);
    bool ok = !lower.empty();
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) ok = false;
    }
    if (ok && attrContentOf(lower) != AttrContent::Plain) ok = false;
    if (!ok) {
        out += failsafeWord;
        return true;
    }
    if (lower == in) return false;
    out += lower;
    return true;
}

// Whether a URL may be followed: it names no scheme, or one of the three
// that cannot run code.
bool hasSafeScheme(std::string_view url) {
    std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return true;
    std::string_view scheme = url.substr(0, colon);
    if (scheme.find('/') != std::string_view::npos) return true;  // a path, not a scheme
    auto equalsIgnoringCase = [&](std::string_view want) {
        if (scheme.size() != want.size()) return false;
        for (std::size_t i = 0; i < want.size(); ++i) {
            char c = scheme[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != want[i]) return false;
        }
        return true;
    };
    return equalsIgnoringCase("http") || equalsIgnoringCase("https") || equalsIgnoringCase("mailto");
}

bool rewriteUrlFilter(std::string_view in, std::string& out) {
    if (hasSafeScheme(in)) return false;
    out += '#';
    out += failsafeWord;
    return true;
}

// Percent-encodes byte by byte. The normalizer keeps the bytes that give a
// URL its structure and escapes that are already well formed.
bool rewriteUrlBytes(std::string_view in, std::string& out, bool normalize) {
    std::size_t written = 0;
    bool changed = false;
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        switch (c) {
        case '!': case '#': case '$': case '&': case '*': case '+': case ',': case '/':
        case ':': case ';': case '=': case '?': case '@': case '[': case ']':
            if (normalize) continue;
            break;
        case '-': case '.': case '_': case '~':
            continue;
        case '%':
            if (normalize && i + 2 < in.size() && isHex(in[i + 1]) && isHex(in[i + 2])) continue;
            break;
        default:
            if (isAsciiAlnum(c)) continue;
            break;
        }
        if (!changed) out.reserve(out.size() + in.size() + 16);
        changed = true;
        out.append(in, written, i - written);
        unsigned char b = static_cast<unsigned char>(c);
        out += '%';
        out += hexDigits[b >> 4];
        out += hexDigits[b & 0xF];
        written = i + 1;
    }
    if (!changed) return false;
    out.append(in, written);
    return true;
}

void appendNormalizedUrl(std::string_view in, std::string& out) {
    if (!rewriteUrlBytes(in, out, true)) out += in;
}

// One comma-separated entry of a srcset value: leading white space, a URL,
// then metadata such as "2x" or "100w".
void appendSrcsetEntry(std::string_view entry, std::string& out) {
    std::size_t start = 0;
    while (start < entry.size() && isHtmlSpace(entry[start])) ++start;
    std::size_t end = start;
    while (end < entry.size() && !isHtmlSpace(entry[end])) ++end;
    std::string_view url = entry.substr(start, end - start);
    std::string_view metadata = entry.substr(end);
    bool metadataOk = true;
    for (char c : metadata)
        if (!isHtmlSpace(c) && !isAsciiAlnum(c)) metadataOk = false;
    if (!hasSafeScheme(url) || !metadataOk) {
        out += '#';
        out += failsafeWord;
        return;
    }
    out += entry.substr(0, start);
    appendNormalizedUrl(url, out);
    out += metadata;
}

bool rewriteSrcset(std::string_view in, std::string& out) {
    std::string result;
    std::size_t from = 0;
    for (;;) {
        std::size_t comma = in.find(',', from);
        appendSrcsetEntry(in.substr(from, comma == std::string_view::npos ? std::string_view::npos
                                                                          : comma - from),
                          result);
        if (comma == std::string_view::npos) break;
        result += ',';
        from = comma + 1;
    }
    if (result == in) return false;
    out += result;
    return true;
}

// The lowercased name characters of a style value, in which the two words
// that have let style sheets run code are looked for.
bool holdsCodeWord(std::string_view resolved) {
    std::string ident;
    for (char c : resolved) {
        if (isAsciiAlnum(c) || c == '-' || c == '_')
            ident += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return ident.find("expression") != std::string::npos ||
           ident.find("mozbinding") != std::string::npos;
}

bool rewriteStyleValue(std::string_view in, std::string& out) {
    std::string resolved = resolveStyleEscapes(in);
    bool refused = false;
    for (std::size_t i = 0; i < resolved.size() && !refused; ++i) {
        switch (resolved[i]) {
        case '\0': case '"': case '\'': case '(': case ')': case '/': case ';': case '<':
        case '>': case '@': case '[': case '\\': case ']': case '`': case '{': case '}':
            refused = true;
            break;
        case '-':
            // "--" belongs to no valid value and would allow "<!--" or "-->".
            if (i > 0 && resolved[i - 1] == '-') refused = true;
            break;
        default:
            break;
        }
    }
    if (refused || holdsCodeWord(resolved)) {
        out += failsafeWord;
        return true;
    }
    if (resolved == in) return false;
    out += resolved;
    return true;
}

bool rewriteStyleString(std::string_view in, std::string& out) {
    std::size_t written = 0;
    char scratch[16];
    for (std::size_t i = 0; i < in.size();) {
        if (!styleBytes.on[static_cast<unsigned char>(in[i])]) {
            ++i;
            continue;
        }
        Rune r = runeAt(in, i);
        std::size_t next = i + static_cast<std::size_t>(r.size);
        std::string_view repl = styleLookup(r.cp, scratch);
        if (!repl.empty()) {
            if (written == 0) out.reserve(out.size() + in.size() + 8);
            out.append(in, written, i - written);
            out += repl;
            written = next;
            // A hex escape swallows a following hex digit or one white-space
            // character; a space after it keeps what follows intact.
            if (repl != "\\\\" && (next == in.size() || isHex(in[next]) || isHtmlSpace(in[next])))
                out += ' ';
        }
        i = next;
    }
    if (written == 0) return false;
    out.append(in, written);
    return true;
}

bool rewriteRegexp(std::string_view in, std::string& out) {
    if (in.empty()) {
        out += "(?:)";
        return true;
    }
    return replaceEach<scriptLookup<ScriptTable::Regexp>>(in, out, regexpBytes);
}

// ---- JSON form for script ---------------------------------------------------

bool isJsIdentPart(char c) { return isAsciiAlnum(c) || c == '_' || c == '$'; }

void appendJsonNumber(double d, std::string& out) {
    // Plain decimal notation in the usual range, exponent form outside it,
    // with the exponent written without leading zeros.
    char buf[64];
    double a = std::fabs(d);
    std::to_chars_result r;
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    } else {
        r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    }
    std::string s(buf, r.ptr);
    std::size_t e = s.find('e');
    if (e != std::string::npos) {
        // "1e-07" -> "1e-7", "1e+21" stays.
        std::size_t digits = e + 2;
        while (digits + 1 < s.size() && s[digits] == '0') s.erase(digits, 1);
    }
    out += s;
}

}  // namespace

// ---- public appending forms ---------------------------------------------------

std::string resolveStyleEscapes(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        std::size_t bs = in.find('\\', i);
        if (bs == std::string_view::npos) {
            out.append(in, i);
            break;
        }
        out.append(in, i, bs - i);
        i = bs;
        if (in.size() - i < 2) break;  // a lone backslash at the end stands for nothing
        if (isHex(in[i + 1])) {
            std::size_t j = i + 1;
            char32_t cp = 0;
            while (j < in.size() && j < i + 7 && isHex(in[j])) {
                char c = in[j];
                int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
                cp = cp * 16 + static_cast<char32_t>(v);
                ++j;
            }
            if (cp > 0x10FFFF) {
                cp /= 16;
                --j;
            }
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
            appendRune(cp, out);
            // One white-space character after the digits belongs to the escape.
            if (j < in.size()) {
                if (in[j] == '\r') {
                    ++j;
                    if (j < in.size() && in[j] == '\n') ++j;
                } else if (in[j] == '\t' || in[j] == '\n' || in[j] == '\f' || in[j] == ' ') {
                    ++j;
                }
            }
            i = j;
        } else {
            Rune r = runeAt(in, i + 1);
            out.append(in, i + 1, static_cast<std::size_t>(r.size));
            i += 1 + static_cast<std::size_t>(r.size);
        }
    }
    return out;
}

namespace {
using Rewrite = bool (*)(std::string_view, std::string&);

void appendVia(Rewrite rewrite, std::string_view in, std::string& out) {
    if (!rewrite(in, out)) out += in;
}

bool rewriteScriptString(std::string_view in, std::string& out) {
    return replaceEach<scriptLookup<ScriptTable::String>>(in, out, scriptStringBytes);
}
bool rewriteTemplateLiteral(std::string_view in, std::string& out) {
    return replaceEach<scriptLookup<ScriptTable::TemplateLiteral>>(in, out, templateLiteralBytes);
}
bool rewriteUrlPart(std::string_view in, std::string& out) { return rewriteUrlBytes(in, out, false); }
bool rewriteUrlNormalizer(std::string_view in, std::string& out) { return rewriteUrlBytes(in, out, true); }
}  // namespace

void escapeHtml(std::string_view in, std::string& out) { appendVia(rewriteHtml, in, out); }
void escapeUnquotedAttr(std::string_view in, std::string& out) { appendVia(rewriteUnquotedAttr, in, out); }
void filterAttrName(std::string_view in, std::string& out) { appendVia(rewriteAttrName, in, out); }
void filterUrl(std::string_view in, std::string& out) { appendVia(rewriteUrlFilter, in, out); }
void normalizeUrl(std::string_view in, std::string& out) { appendVia(rewriteUrlNormalizer, in, out); }
void escapeUrlPart(std::string_view in, std::string& out) { appendVia(rewriteUrlPart, in, out); }
void escapeSrcset(std::string_view in, std::string& out) { appendVia(rewriteSrcset, in, out); }
void filterStyleValue(std::string_view in, std::string& out) { appendVia(rewriteStyleValue, in, out); }
void escapeStyleString(std::string_view in, std::string& out) { appendVia(rewriteStyleString, in, out); }
void escapeScriptString(std::string_view in, std::string& out) { appendVia(rewriteScriptString, in, out); }
void escapeTemplateLiteral(std::string_view in, std::string& out) { appendVia(rewriteTemplateLiteral, in, out); }
void escapeRegexp(std::string_view in, std::string& out) { appendVia(rewriteRegexp, in, out); }

void writeJsonString(std::string_view in, std::string& out) {
    out.reserve(out.size() + in.size() + 2);
    out += '"';
    std::size_t written = 0;
    for (std::size_t i = 0; i < in.size();) {
        Rune r = runeAt(in, i);
        std::size_t next = i + static_cast<std::size_t>(r.size);
        char buf[8];
        std::string_view repl;
        switch (r.cp) {
        case '"': repl = "\\\""; break;
        case '\\': repl = "\\\\"; break;
        case '\b': repl = "\\b"; break;
        case '\t': repl = "\\t"; break;
        case '\n': repl = "\\n"; break;
        case '\f': repl = "\\f"; break;
        case '\r': repl = "\\r"; break;
        case 0x2028: repl = "\\u2028"; break;
        case 0x2029: repl = "\\u2029"; break;
        case 0xFFFD:
            // Only an invalid byte is replaced; a real U+FFFD is kept.
            if (r.size == 1) repl = "\\ufffd";
            break;
        default:
            if (r.cp < 0x20 || r.cp == '<' || r.cp == '>' || r.cp == '&') {
                std::memcpy(buf, "\\u00", 4);
                buf[4] = hexDigits[r.cp >> 4];
                buf[5] = hexDigits[r.cp & 0xF];
                repl = std::string_view(buf, 6);
            }
            break;
        }
        if (!repl.empty()) {
            out.append(in, written, i - written);
            out += repl;
            written = next;
        }
        i = next;
    }
    out.append(in, written);
    out += '"';
}

void writeScriptValue(const Value& v, std::string& out) {
    std::string json;
    switch (v.kind()) {
    case Value::Kind::String:
        writeJsonString(v.asString(), out);
        return;
    case Value::Kind::Record: {
        out += '{';
        bool first = true;
        for (const RecordField& f : v.asRecord().fields) {
            if (!first) out += ',';
            first = false;
            writeJsonString(f.jsonKey, out);
            out += ':';
            writeJsonString(f.value, out);
        }
        out += '}';
        return;
    }
    case Value::Kind::Nil: json = "null"; break;
    case Value::Kind::Bool: json = v.asBool() ? "true" : "false"; break;
    case Value::Kind::Int: json = std::to_string(v.asInt()); break;
    case Value::Kind::Double:
        if (!std::isfinite(v.asDouble())) {
            // JSON has no form for these; leave a harmless note and a null.
            out += " /* unsupported value: ";
            printValue(v, out);
            out += " */null ";
            return;
        }
        appendJsonNumber(v.asDouble(), json);
        break;
    }
    // Keep a name or number from running into a neighbouring keyword or name.
    bool pad = isJsIdentPart(json.front()) || isJsIdentPart(json.back());
    if (pad) out += ' ';
    out += json;
    if (pad) out += ' ';
}

// ---- template functions ---------------------------------------------------------

namespace {

// The text an escaper works on: one string argument as it is, otherwise the
// plain printed form of the arguments (a record prints as "{ID TEXT}").
struct Stringified {
    std::string owned;
    std::string_view text;
    bool passThrough;  // args is one string that can be handed on unchanged
};

Stringified stringify(std::span<Value> args) {
    Stringified s;
    if (args.size() == 1 && args[0].isString()) {
        s.text = args[0].asString();
        s.passThrough = true;
        return s;
    }
    sprint(args, s.owned);
    s.text = s.owned;
    s.passThrough = false;
    return s;
}

Func funcOf(Rewrite rewrite) {
    return [rewrite](std::span<Value> args) -> Result<Value> {
        Stringified s = stringify(args);
        std::string out;
        if (rewrite(s.text, out)) return Value::string(std::move(out));
        if (s.passThrough) return std::move(args[0]);
        return Value::string(std::move(s.owned));
    };
}

bool rewriteToNothing(std::string_view in, std::string&) { return !in.empty(); }

}  // namespace

void addEscaperFuncs(FuncMap& funcs) {
    funcs.add(std::string(escfn::html), funcOf(rewriteHtml));
    funcs.add(std::string(escfn::rcdata), funcOf(rewriteHtml));
    funcs.add(std::string(escfn::attr), funcOf(rewriteHtml));
    funcs.add(std::string(escfn::unquotedAttr), funcOf(rewriteUnquotedAttr));
    funcs.add(std::string(escfn::attrName), funcOf(rewriteAttrName));
    funcs.add(std::string(escfn::comment), funcOf(rewriteToNothing));
    funcs.add(std::string(escfn::urlFilter), funcOf(rewriteUrlFilter));
    funcs.add(std::string(escfn::urlNormalizer), funcOf(rewriteUrlNormalizer));
    funcs.add(std::string(escfn::urlEscaper), funcOf(rewriteUrlPart));
    funcs.add(std::string(escfn::srcset), funcOf(rewriteSrcset));
    funcs.add(std::string(escfn::styleValue), funcOf(rewriteStyleValue));
    funcs.add(std::string(escfn::styleString), funcOf(rewriteStyleString));
    funcs.add(std::string(escfn::scriptString), funcOf(rewriteScriptString));
    funcs.add(std::string(escfn::templateLiteral), funcOf(rewriteTemplateLiteral));
    funcs.add(std::string(escfn::regexp), funcOf(rewriteRegexp));
    funcs.add(std::string(escfn::scriptValue), [](std::span<Value> args) -> Result<Value> {
        std::string out;
        if (args.size() == 1) {
            writeScriptValue(args[0], out);
        } else {
            std::string text;
            sprint(args, text);
            writeJsonString(text, out);
        }
        return Value::string(std::move(out));
    });
    funcs.add(std::string(escfn::joinArgs), [](std::span<Value> args) -> Result<Value> {
        Stringified s = stringify(args);
        if (s.passThrough) return std::move(args[0]);
        return Value::string(std::move(s.owned));
    });
}

}  // namespace htmltmpl
