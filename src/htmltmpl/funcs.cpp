// The built-in functions: logic, lengths and indexing, formatting, the three
// plain escapers (html, js, urlquery) and comparisons.
#include "htmltmpl/funcs.hpp"

#include <cstdio>

#include "htmltmpl/print.hpp"

namespace htmltmpl {
namespace {

// Implements the functions a template can call by name and the table that maps each name to its
// code. findBuiltin hands out a table entry, and the function behind it takes evaluated arguments
// as a span and returns either a new Value or a failure text. The functions share no mutable
// state, so calls may come in any order. They index the span without checking its size, relying on
// the caller to enforce the entry's argument limits first. The escapers get their input through
// escaperInput, while eq and ne rest on equal, and the four ordering functions on order.
Result<Value> fail(std::string text) { return Error{std::move(text)}; }

// ---- logic ----

Result<Value> notFn(std::span<Value> a) { return Value::boolean(!a[0].truth()); }

// ---- lengths, indexing, slicing ----

Result<Value> lenFn(std::span<Value> a) {
    // Counts bytes, not characters: len of "é" in UTF-8 is 2.
    if (a[0].isString()) return Value::integer(static_cast<std::int64_t>(a[0].asString().size()));
    if (a[0].isNil()) return fail("len of nil pointer");
    return fail("len of type " + std::string(a[0].typeName()));
}

// An index operand: an integer within [0, limit].
Result<std::int64_t> indexArg(const Value& v, std::size_t limit) {
    // A double is refused even when it holds a whole number, since only the Int kind passes.
    if (v.kind() != Value::Kind::Int) {
        if (v.isNil()) return Error{"cannot index slice/array with nil"};
        return Error{"cannot index slice/array with type " + std::string(v.typeName())};
    }
    std::int64_t i = v.asInt();
    if (i < 0 || static_cast<std::uint64_t>(i) > limit) return Error{"index out of range: " + std::to_string(i)};
    return i;
}

// Applies the indexes from left to right, each to the result of the one before. Indexing a string
// gives an integer, so index "abc" 1 is 98, while index "abc" 1 0 fails on the second round
// because 98 is not a string. With no index the item comes back unchanged.
Result<Value> indexFn(std::span<Value> a) {
    Value item = std::move(a[0]);
    for (std::size_t k = 1; k < a.size(); ++k) {
        if (item.isNil()) return fail("index of untyped nil");
        if (!item.isString()) return fail("can't index item of type " + std::string(item.typeName()));
        std::string_view s = item.asString();
        // The bound is exclusive for indexing: reject i == len as well.
        auto i = indexArg(a[k], s.empty() ? 0 : s.size() - 1);
        if (!i) return i.error();
        // For an empty string the limit passed above is 0, which lets index 0 through; it has to
        // be refused here, before s is read.
        if (s.empty()) return fail("index out of range: " + std::to_string(*i));
        // Going through unsigned char keeps bytes from 0x80 up positive: 0xC3 gives 195, not -61.
        // The byte is read before item is overwritten, which matters because s may point into
        // item.
        item = Value::integer(static_cast<unsigned char>(s[static_cast<std::size_t>(*i)]));
    }
    return item;
}

// Takes a half-open byte range: slice "hello" 1 3 has lo 1 and hi 3, so it returns the 2 bytes
// "el". Without a second bound the range runs to the end.
Result<Value> sliceFn(std::span<Value> a) {
    Value& item = a[0];
    if (item.isNil()) return fail("slice of untyped nil");
    if (!item.isString()) return fail("can't slice item of type " + std::string(item.typeName()));
    if (a.size() == 1) return std::move(item);
    if (a.size() > 3) return fail("cannot 3-index slice a string");
    std::string_view s = item.asString();
    // Unlike in indexFn, a bound equal to the length is allowed here: slice "abc" 3 is the empty
    // string.
    auto lo = indexArg(a[1], s.size());
    if (!lo) return lo.error();
    std::int64_t hi = static_cast<std::int64_t>(s.size());
    if (a.size() == 3) {
        auto h = indexArg(a[2], s.size());
        if (!h) return h.error();
        hi = *h;
    }
    // Each bound is in range by now, but not yet their order. With lo above hi the difference
    // below would turn into a huge length, and substr would return the rest of the string instead
    // of failing.
    if (*lo > hi) return fail("invalid slice index: " + std::to_string(*lo) + " > " + std::to_string(hi));
    std::string_view part = s.substr(static_cast<std::size_t>(*lo), static_cast<std::size_t>(hi - *lo));
    // part points into the bytes of item. When item owns them they go away with the argument, so
    // the result needs its own copy; otherwise it can go on borrowing the same bytes.
    if (item.ownsString()) return Value::string(std::string(part));
    return Value::borrowed(part);
}

// ---- formatting ----

Result<Value> printFn(std::span<Value> a) {
    std::string s;
    sprint(a, s);
    return Value::string(std::move(s));
}

Result<Value> printlnFn(std::span<Value> a) {
    std::string s;
    sprintln(a, s);
    return Value::string(std::move(s));
}

Result<Value> printfFn(std::span<Value> a) {
    // The format is checked by kind and not converted, so printf 5 fails instead of printing 5.
    if (!a[0].isString()) return fail("wrong type for value; expected string; got " + std::string(a[0].typeName()));
    std::string s;
    sprintf(a[0].asString(), a.subspan(1), s);
    return Value::string(std::move(s));
}

// ---- plain escapers ----

// The text the escapers work on: a single string argument as it is,
// anything else in its printed form.
std::string_view escaperInput(std::span<Value> a, std::string& buf) {
    // The returned view points either into the argument or into buf, so both must outlive it. This
    // is why each escaper declares buf in its own scope, ahead of the view.
    if (a.size() == 1 && a[0].isString()) return a[0].asString();
    sprint(a, buf);
    return buf;
}

Result<Value> htmlFn(std::span<Value> a) {
    std::string buf;
    std::string_view s = escaperInput(a, buf);
    std::string out;
    out.reserve(s.size());
    // Working byte by byte is enough for UTF-8: the characters replaced are all ASCII, and no byte
    // of a multi-byte character has an ASCII value.
    for (char c : s) {
        switch (c) {
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // A NUL byte becomes U+FFFD, the replacement character, written as its three UTF-8 bytes.
        case '\0': out += "\xEF\xBF\xBD"; break;
        default: out += c;
        }
    }
    return Value::string(std::move(out));
}

Result<Value> jsFn(std::span<Value> a) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string buf;
    std::string_view s = escaperInput(a, buf);
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        unsigned char c = static_cast<unsigned char>(s[0]);
        if (c >= 0x80) {
            Rune r = decodeRune(s);
            // Only a sequence of several bytes can be escaped by code point. A size of 1 at a byte
            // from 0x80 up is no complete character, so that byte is copied as it is.
            if (r.size > 1 && !isPrintRune(r.cp)) {
                char esc[16];
                std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(r.cp));
                out += esc;
            } else {
                out += s.substr(0, static_cast<std::size_t>(r.size));
            }
            s.remove_prefix(static_cast<std::size_t>(r.size));
            continue;
        }
        s.remove_prefix(1);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '<': out += "\\u003C"; break;
        case '>': out += "\\u003E"; break;
        case '&': out += "\\u0026"; break;
        case '=': out += "\\u003D"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return Value::string(std::move(out));
}

Result<Value> urlqueryFn(std::span<Value> a) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string buf;
    std::string_view s = escaperInput(a, buf);
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '~';
        if (keep) {
            out += ch;
        } else if (c == ' ') {
            // Space becomes "+", the form used in query strings, so a literal "+" has to go
            // through the percent branch and comes out as %2B.
            out += '+';
        } else {
            // Escapes bytes, not characters, so "é" (0xC3 0xA9) becomes %C3%A9.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return Value::string(std::move(out));
}

// ---- comparisons ----

// -1, 0 or 1, or a failure when the two kinds cannot be ordered. Integers
// and doubles compare as numbers; strings by bytes.
Result<int> order(const Value& x, const Value& y) {
    const auto invalid = [](const Value& v) {
        return v.kind() == Value::Kind::Nil || v.kind() == Value::Kind::Bool || v.kind() == Value::Kind::Record;
    };
    // Tested before the kinds are matched, so two booleans fail here even though they are of the
    // same kind.
    if (invalid(x) || invalid(y)) return Error{"invalid type for comparison"};
    if (x.isNumber() && y.isNumber()) {
        // Two integers are compared directly, since a double cannot tell all integers beyond 2^53
        // apart.
        if (x.kind() == Value::Kind::Int && y.kind() == Value::Kind::Int)
            return x.asInt() < y.asInt() ? -1 : x.asInt() > y.asInt() ? 1 : 0;
        double a = x.kind() == Value::Kind::Int ? static_cast<double>(x.asInt()) : x.asDouble();
        double b = y.kind() == Value::Kind::Int ? static_cast<double>(y.asInt()) : y.asDouble();
        return a < b ? -1 : a > b ? 1 : 0;
    }
    if (x.isString() && y.isString()) {
        // compare promises only the sign of its result, so it is reduced to -1, 0 or 1.
        int c = x.asString().compare(y.asString());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return Error{"incompatible types for comparison"};
}

Result<bool> equal(const Value& x, const Value& y) {
    // Nil may be compared with any kind: it equals only nil and gives false otherwise, where other
    // mismatched kinds fail.
    if (x.isNil() || y.isNil()) return x.isNil() && y.isNil();
    // Comes before the kind check so that an integer can equal a double: 1 and 1.0 are equal.
    if (x.isNumber() && y.isNumber()) {
        auto o = order(x, y);
        if (!o) return o.error();
        return *o == 0;
    }
    if (x.kind() != y.kind()) return Error{"incompatible types for comparison"};
    switch (x.kind()) {
    case Value::Kind::Bool: return x.asBool() == y.asBool();
    case Value::Kind::String: return x.asString() == y.asString();
    // Records are equal only when they are the same object; their contents are not compared.
    case Value::Kind::Record: return &x.asRecord() == &y.asRecord();
    default: return false;
    }
}

// True when the first argument equals at least one of the others. It stops at the first match, so
// eq 1 1 "x" is true, but eq 1 "x" 1 fails at "x".
Result<Value> eqFn(std::span<Value> a) {
    for (std::size_t k = 1; k < a.size(); ++k) {
        auto e = equal(a[0], a[k]);
        if (!e) return e.error();
        if (*e) return Value::boolean(true);
    }
    return Value::boolean(false);
}

Result<Value> neFn(std::span<Value> a) {
    auto e = equal(a[0], a[1]);
    if (!e) return e.error();
    return Value::boolean(!*e);
}

// Test is a template parameter, so each instance is a plain function whose address fits
// Builtin::fn. For lt 2 3, order gives -1 and isLess(-1) is true.
template <bool (*Test)(int)>
Result<Value> compareFn(std::span<Value> a) {
    auto o = order(a[0], a[1]);
    if (!o) return o.error();
    return Value::boolean(Test(*o));
}

bool isLess(int o) { return o < 0; }
bool isLessEq(int o) { return o <= 0; }
bool isGreater(int o) { return o > 0; }
bool isGreaterEq(int o) { return o >= 0; }

// ---- call ----

// There are no function values in this engine, so every call fails.
Result<Value> callFn(std::span<Value> a) {
    if (a[0].isNil()) return fail("call of nil");
    return fail("non-function of type " + std::string(a[0].typeName()));
}

// minArgs must cover each a[0] and a[1] a function reads unchecked; lowering it would allow reads
// past the span. The order of entries does not affect lookup.
constexpr Builtin builtins[] = {
    {"and", 1, -1, nullptr},
    {"call", 1, -1, callFn},
    {"eq", 2, -1, eqFn},
    {"ge", 2, 2, compareFn<isGreaterEq>},
    {"gt", 2, 2, compareFn<isGreater>},
    {"html", 0, -1, htmlFn},
    {"index", 1, -1, indexFn},
    {"js", 0, -1, jsFn},
    {"le", 2, 2, compareFn<isLessEq>},
    {"len", 1, 1, lenFn},
    {"lt", 2, 2, compareFn<isLess>},
    {"ne", 2, 2, neFn},
    {"not", 1, 1, notFn},
    {"or", 1, -1, nullptr},
    {"print", 0, -1, printFn},
    {"printf", 1, -1, printfFn},
    {"println", 0, -1, printlnFn},
    {"slice", 1, -1, sliceFn},
    {"urlquery", 0, -1, urlqueryFn},
};

}  // namespace

// The result points into a static table, so it stays valid for the whole run and must not be
// freed.
const Builtin* findBuiltin(std::string_view name) {
    for (const Builtin& b : builtins)
        if (b.name == name) return &b;
    return nullptr;
}

}  // namespace htmltmpl
