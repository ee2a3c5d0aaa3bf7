// The context machine: one transition function per state, each reading as
// much text as stays in its state (or up to the token that leaves it), then
// the driver that handles element ends and attribute values, then the
// literal-text rewrites that ride on the same walk.
#include "htmltmpl/transition.hpp"

#include <utility>

#include "htmltmpl/charref.hpp"
#include "htmltmpl/escapers.hpp"
#include "htmltmpl/print.hpp"

namespace htmltmpl {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// ---- small character tests -----------------------------------------------

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || (c >= '0' && c <= '9'); }
bool isHtmlSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

bool startsWithIgnoringCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lowerAscii(s[i]) != lowerAscii(prefix[i])) return false;
    return true;
}

std::size_t skipSpace(std::string_view s, std::size_t i) {
    while (i < s.size() && isHtmlSpace(s[i])) ++i;
    return i;
}

EscapeContext withState(State s, Element e = Element::None) {
    EscapeContext c;
    c.state = s;
    c.element = e;
    return c;
}

TextStep fail(std::string description, std::string_view s) {
    return {EscapeContext::failure(std::move(description)), s.size()};
}

// The state of an element's content once its start tag ends.
State contentState(Element e) {
    switch (e) {
    case Element::Script: return State::Script;
    case Element::Style: return State::Style;
    case Element::Textarea:
    case Element::Title: return State::Rcdata;
    case Element::None: break;
    }
    return State::Text;
}

// The state at the start of an attribute value of each kind.
State valueState(AttrKind a) {
    switch (a) {
    case AttrKind::Script: return State::Script;
    case AttrKind::Style: return State::Style;
    case AttrKind::Url: return State::Url;
    case AttrKind::Srcset: return State::Srcset;
    case AttrKind::None:
    case AttrKind::ScriptType: break;
    }
    return State::Attr;
}

// ---- markup ---------------------------------------------------------------

// A tag name at `i`: ASCII letters and digits, with ":" or "-" allowed
// between two of them. Returns the end and the special element it names.
std::pair<std::size_t, Element> eatTagName(std::string_view s, std::size_t i) {
    if (i == s.size() || !isAsciiAlpha(s[i])) return {i, Element::None};
    std::size_t j = i + 1;
    while (j < s.size()) {
        char x = s[j];
        if (isAsciiAlnum(x)) {
            ++j;
        } else if ((x == ':' || x == '-') && j + 1 < s.size() && isAsciiAlnum(s[j + 1])) {
            j += 2;
        } else {
            break;
        }
    }
    return {j, elementOf(lowerAscii(s.substr(i, j - i)))};
}

TextStep inText(EscapeContext c, std::string_view s) {
    std::size_t k = 0;
    for (;;) {
        std::size_t i = s.find('<', k);
        if (i == npos || i + 1 == s.size()) return {std::move(c), s.size()};
        if (s.substr(i).starts_with("<!--")) return {withState(State::HtmlComment), i + 4};
        ++i;
        bool endTag = false;
        if (s[i] == '/') {
            if (i + 1 == s.size()) return {std::move(c), s.size()};
            endTag = true;
            ++i;
        }
        auto [j, element] = eatTagName(s, i);
        if (j != i) return {withState(State::Tag, endTag ? Element::None : element), j};
        k = j;
    }
}

// An attribute name from `i`: up to white space, "=" or ">". Quotes and "<"
// in it are refused, since parsers disagree on what they mean.
std::pair<std::size_t, std::string> eatAttrName(std::string_view s, std::size_t i) {
    for (std::size_t j = i; j < s.size(); ++j) {
        switch (s[j]) {
        case ' ': case '\t': case '\n': case '\f': case '\r': case '=': case '>':
            return {j, {}};
        case '\'': case '"': case '<':
            return {npos, quote(s.substr(j, 1)) + " in attribute name: " + quotePrefix(s, 32)};
        default:
            break;
        }
    }
    return {s.size(), {}};
}

TextStep inTag(EscapeContext c, std::string_view s) {
    std::size_t i = skipSpace(s, 0);
    if (i == s.size()) return {std::move(c), s.size()};
    if (s[i] == '>') return {withState(contentState(c.element), c.element), i + 1};
    auto [j, error] = eatAttrName(s, i);
    if (j == npos) return fail(std::move(error), s);
    if (j == i)
        return fail("expected space, attr name, or end of tag, but got " + quote(s.substr(i)), s);
    std::string name = lowerAscii(s.substr(i, j - i));
    AttrKind attr = AttrKind::None;
    if (c.element == Element::Script && name == "type") {
        attr = AttrKind::ScriptType;
    } else {
        switch (attrContentOf(name)) {
        case AttrContent::Url: attr = AttrKind::Url; break;
        case AttrContent::Style: attr = AttrKind::Style; break;
        case AttrContent::Script: attr = AttrKind::Script; break;
        case AttrContent::Srcset: attr = AttrKind::Srcset; break;
        case AttrContent::Plain:
        case AttrContent::PlainRefusedAsName: break;
        }
    }
    EscapeContext n = withState(j == s.size() ? State::AttrName : State::AfterName, c.element);
    n.attr = attr;
    return {std::move(n), j};
}

TextStep inAttrName(EscapeContext c, std::string_view s) {
    auto [i, error] = eatAttrName(s, 0);
    if (i == npos) return fail(std::move(error), s);
    if (i != s.size()) c.state = State::AfterName;
    return {std::move(c), i};
}

TextStep afterAttrName(EscapeContext c, std::string_view s) {
    std::size_t i = skipSpace(s, 0);
    if (i == s.size()) return {std::move(c), s.size()};
    if (s[i] != '=') {
        // The tag's end or the next attribute: this one had no value.
        c.state = State::Tag;
        return {std::move(c), i};
    }
    c.state = State::BeforeValue;
    return {std::move(c), i + 1};
}

TextStep beforeAttrValue(EscapeContext c, std::string_view s) {
    std::size_t i = skipSpace(s, 0);
    if (i == s.size()) return {std::move(c), s.size()};
    Delim delim = Delim::SpaceOrTagEnd;
    if (s[i] == '\'') {
        delim = Delim::SingleQuote;
        ++i;
    } else if (s[i] == '"') {
        delim = Delim::DoubleQuote;
        ++i;
    }
    c.state = valueState(c.attr);
    c.delim = delim;
    return {std::move(c), i};
}

TextStep inHtmlComment(EscapeContext c, std::string_view s) {
    std::size_t i = s.find("-->");
    if (i == npos) return {std::move(c), s.size()};
    return {EscapeContext{}, i + 3};
}

// Where "</NAME" followed by ">", "/", or white space starts, or npos.
std::size_t findEndTag(std::string_view s, std::string_view name) {
    for (std::size_t from = 0;;) {
        std::size_t i = s.find("</", from);
        if (i == npos) return npos;
        std::size_t after = i + 2 + name.size();
        if (startsWithIgnoringCase(s.substr(i + 2), name) && after < s.size()) {
            char sep = s[after];
            if (sep == '>' || sep == '/' || sep == ' ' || sep == '\t' || sep == '\n' || sep == '\f')
                return i;
        }
        from = i + 2;
    }
}

std::string_view elementName(Element e) {
    switch (e) {
    case Element::Script: return "script";
    case Element::Style: return "style";
    case Element::Textarea: return "textarea";
    case Element::Title: return "title";
    case Element::None: break;
    }
    return {};
}

// Content of the special elements up to their end tag. In script, an end
// tag inside a string, literal, regular expression or comment is not one.
TextStep beforeSpecialEnd(EscapeContext c, std::string_view s) {
    if (c.element == Element::None) return {std::move(c), s.size()};
    if (c.element == Element::Script &&
        (isScriptLiteralState(c.state) || isCommentState(c.state)))
        return {std::move(c), s.size()};
    std::size_t i = findEndTag(s, elementName(c.element));
    if (i == npos) return {std::move(c), s.size()};
    return {EscapeContext{}, i};
}

TextStep inPlainValue(EscapeContext c, std::string_view s) { return {std::move(c), s.size()}; }

TextStep inUrl(EscapeContext c, std::string_view s) {
    if (s.find_first_of("#?") != npos) {
        c.urlPart = UrlPart::QueryOrFrag;
    } else if (skipSpace(s, 0) != s.size() && c.urlPart == UrlPart::None) {
        c.urlPart = UrlPart::PreQuery;
    }
    return {std::move(c), s.size()};
}

// ---- script -----------------------------------------------------------------

bool isScriptIdentPart(char c) { return isAsciiAlnum(c) || c == '_' || c == '$'; }

// `s` without trailing script white space (U+2028 and U+2029 included).
std::string_view trimScriptSpace(std::string_view s) {
    for (;;) {
        if (!s.empty() && isHtmlSpace(s.back())) {
            s.remove_suffix(1);
        } else if (s.size() >= 3 && s.substr(s.size() - 3, 2) == "\xE2\x80" &&
                   (s.back() == '\xA8' || s.back() == '\xA9')) {
            s.remove_suffix(3);
        } else {
            return s;
        }
    }
}

// Whether a "/" after `s` starts a regular expression or is a division,
// judged from the last token of `s`.
ScriptExpr nextScriptExpr(std::string_view s, ScriptExpr preceding) {
    s = trimScriptSpace(s);
    if (s.empty()) return preceding;
    std::size_t n = s.size();
    char c = s[n - 1];
    switch (c) {
    case '+':
    case '-': {
        // "++" and "--" end an operand; a lone "+" or "-" starts one.
        std::size_t start = n - 1;
        while (start > 0 && s[start - 1] == c) --start;
        return ((n - start) & 1) ? ScriptExpr::Regexp : ScriptExpr::DivOp;
    }
    case '.':
        // "42." is a number.
        if (n > 1 && s[n - 2] >= '0' && s[n - 2] <= '9') return ScriptExpr::DivOp;
        return ScriptExpr::Regexp;
    case ',': case '<': case '>': case '=': case '*': case '%': case '&': case '|': case '^':
    case '?': case '!': case '~': case '(': case '[': case ':': case ';': case '{': case '}':
        return ScriptExpr::Regexp;
    default: {
        std::size_t j = n;
        while (j > 0 && isScriptIdentPart(s[j - 1])) --j;
        std::string_view word = s.substr(j);
        static constexpr std::string_view keywords[] = {
            "break", "case", "continue", "delete", "do", "else", "finally", "in",
            "instanceof", "return", "throw", "try", "typeof", "void",
        };
        for (std::string_view k : keywords)
            if (word == k) return ScriptExpr::Regexp;
        return ScriptExpr::DivOp;
    }
    }
}

TextStep inScript(EscapeContext c, std::string_view s) {
    // The next byte that can change the state; "<", "-" and "#" only when
    // they begin a comment.
    std::size_t i = 0;
    for (;; ++i) {
        i = s.find_first_of("\"'`/{}<-#", i);
        if (i == npos) {
            c.scriptExpr = nextScriptExpr(s, c.scriptExpr);
            return {std::move(c), s.size()};
        }
        std::string_view rest = s.substr(i);
        if (s[i] == '<' && !rest.starts_with("<!--")) continue;
        if (s[i] == '-' && !rest.starts_with("-->")) continue;
        if (s[i] == '#' && !rest.starts_with("#!")) continue;
        break;
    }
    c.scriptExpr = nextScriptExpr(s.substr(0, i), c.scriptExpr);
    switch (s[i]) {
    case '"':
        c.state = State::ScriptDqString;
        c.scriptExpr = ScriptExpr::Regexp;
        return {std::move(c), i + 1};
    case '\'':
        c.state = State::ScriptSqString;
        c.scriptExpr = ScriptExpr::Regexp;
        return {std::move(c), i + 1};
    case '`':
        c.state = State::TemplateLiteral;
        c.scriptExpr = ScriptExpr::Regexp;
        return {std::move(c), i + 1};
    case '/':
        if (i + 1 < s.size() && s[i + 1] == '/') {
            c.state = State::ScriptLineComment;
            return {std::move(c), i + 2};
        }
        if (i + 1 < s.size() && s[i + 1] == '*') {
            c.state = State::ScriptBlockComment;
            return {std::move(c), i + 2};
        }
        switch (c.scriptExpr) {
        case ScriptExpr::Regexp:
            c.state = State::Regexp;
            break;
        case ScriptExpr::DivOp:
            // A division: an operand follows.
            c.scriptExpr = ScriptExpr::Regexp;
            break;
        case ScriptExpr::Unknown:
            return fail("'/' could start a division or regexp: " + quotePrefix(s.substr(i), 32), s);
        }
        return {std::move(c), i + 1};
    case '<':
        c.state = State::ScriptLineComment;
        return {std::move(c), i + 4};
    case '-':
        c.state = State::ScriptLineComment;
        return {std::move(c), i + 3};
    case '#':
        c.state = State::ScriptLineComment;
        return {std::move(c), i + 2};
    case '{':
        c.scriptExpr = ScriptExpr::Regexp;
        if (!c.braceDepths.empty()) ++c.braceDepths.back();
        return {std::move(c), i + 1};
    case '}':
        c.scriptExpr = ScriptExpr::Regexp;
        if (!c.braceDepths.empty()) {
            if (c.braceDepths.back() == 0) {
                // Closes a "${": back into the template literal.
                c.braceDepths.pop_back();
                c.state = State::TemplateLiteral;
            } else {
                --c.braceDepths.back();
            }
        }
        return {std::move(c), i + 1};
    default:
        break;
    }
    return {std::move(c), i + 1};
}

// Strings, template literals and regular expressions of script.
TextStep inScriptLiteral(EscapeContext c, std::string_view s) {
    std::string_view specials = "\\\"";
    switch (c.state) {
    case State::ScriptSqString: specials = "\\'"; break;
    case State::Regexp: specials = "\\/[]"; break;
    case State::TemplateLiteral: specials = "\\`$"; break;
    default: break;
    }
    bool inCharset = false;
    for (std::size_t k = 0;;) {
        std::size_t i = s.find_first_of(specials, k);
        if (i == npos) break;
        switch (s[i]) {
        case '\\':
            ++i;
            if (i == s.size())
                return fail("unfinished escape sequence in JS string: " + quote(s), s);
            break;
        case '[':
            inCharset = true;
            break;
        case ']':
            inCharset = false;
            break;
        case '/':
            // "</script" inside a regular expression neither ends it nor
            // the element; the rewrite turns it into "\x3C/script".
            if (i > 0 && startsWithIgnoringCase(s.substr(i - 1), "</script")) {
                ++i;
            } else if (!inCharset) {
                c.state = State::Script;
                c.scriptExpr = ScriptExpr::DivOp;
                return {std::move(c), i + 1};
            }
            break;
        case '$':
            if (i + 1 < s.size() && s[i + 1] == '{') {
                c.braceDepths.push_back(0);
                c.state = State::Script;
                c.scriptExpr = ScriptExpr::Regexp;
                return {std::move(c), i + 2};
            }
            break;
        default:
            // The closing quote or grave accent.
            c.state = State::Script;
            c.scriptExpr = ScriptExpr::DivOp;
            return {std::move(c), i + 1};
        }
        k = i + 1;
    }
    if (inCharset) return fail("unfinished JS regexp charset: " + quote(s), s);
    return {std::move(c), s.size()};
}

bool holdsScriptLineEnd(std::string_view s) {
    return s.find_first_of("\n\r") != npos || s.find("\xE2\x80\xA8") != npos ||
           s.find("\xE2\x80\xA9") != npos;
}

TextStep inBlockComment(EscapeContext c, std::string_view s) {
    std::size_t i = s.find("*/");
    if (i == npos) {
        if (c.state == State::ScriptBlockComment && holdsScriptLineEnd(s)) c.commentHasLineEnd = true;
        return {std::move(c), s.size()};
    }
    c.state = c.state == State::ScriptBlockComment ? State::Script : State::Style;
    c.commentHasLineEnd = false;
    return {std::move(c), i + 2};
}

// Where the first script line end (LF, CR, U+2028, U+2029) is, or npos.
std::size_t findScriptLineEnd(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' || s[i] == '\r') return i;
        if (s[i] == '\xE2' && s.substr(i + 1, 1) == "\x80" && i + 2 < s.size() &&
            (s[i + 2] == '\xA8' || s[i + 2] == '\xA9'))
            return i;
    }
    return npos;
}

TextStep inLineComment(EscapeContext c, std::string_view s) {
    bool script = c.state == State::ScriptLineComment;
    std::size_t i = script ? findScriptLineEnd(s) : s.find_first_of("\n\f\r");
    if (i == npos) return {std::move(c), s.size()};
    c.state = script ? State::Script : State::Style;
    // The line end itself belongs to the code after the comment.
    return {std::move(c), i};
}

// ---- style sheets -------------------------------------------------------------

bool isStyleNameChar(char32_t r) {
    return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '-' ||
           r == '_' || (r >= 0x80 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
           (r >= 0x10000 && r <= 0x10FFFF);
}

// Whether `s` ends with the word `kw` (any letter case), not as the end of a
// longer name.
bool endsWithStyleWord(std::string_view s, std::string_view kw) {
    if (s.size() < kw.size()) return false;
    std::size_t i = s.size() - kw.size();
    if (i > 0) {
        // The character before: step back over a UTF-8 sequence.
        std::size_t start = i - 1;
        while (start > 0 && i - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        Rune r = decodeRune(s.substr(start, i - start));
        if (r.size != static_cast<int>(i - start)) r = Rune{0xFFFD, 1};
        if (isStyleNameChar(r.cp)) return false;
    }
    return startsWithIgnoringCase(s.substr(i), kw);
}

TextStep inStyle(EscapeContext c, std::string_view s) {
    for (std::size_t k = 0;;) {
        std::size_t i = s.find_first_of("(\"'/", k);
        if (i == npos) return {std::move(c), s.size()};
        switch (s[i]) {
        case '(': {
            std::string_view before = s.substr(0, i);
            while (!before.empty() && isHtmlSpace(before.back())) before.remove_suffix(1);
            if (endsWithStyleWord(before, "url")) {
                std::size_t j = skipSpace(s, i + 1);
                c.urlPart = UrlPart::None;
                if (j < s.size() && s[j] == '"') {
                    c.state = State::StyleDqUrl;
                    ++j;
                } else if (j < s.size() && s[j] == '\'') {
                    c.state = State::StyleSqUrl;
                    ++j;
                } else {
                    c.state = State::StyleUrl;
                }
                return {std::move(c), j};
            }
            break;
        }
        case '/':
            if (i + 1 < s.size() && s[i + 1] == '/') {
                c.state = State::StyleLineComment;
                return {std::move(c), i + 2};
            }
            if (i + 1 < s.size() && s[i + 1] == '*') {
                c.state = State::StyleBlockComment;
                return {std::move(c), i + 2};
            }
            break;
        case '"':
            c.state = State::StyleDqString;
            c.urlPart = UrlPart::None;
            return {std::move(c), i + 1};
        case '\'':
            c.state = State::StyleSqString;
            c.urlPart = UrlPart::None;
            return {std::move(c), i + 1};
        default:
            break;
        }
        k = i + 1;
    }
}

// Style strings and url(...): read as URLs (their escapes resolved) until
// the closing quote, or for an unquoted url( ) until white space or ")".
TextStep inStyleString(EscapeContext c, std::string_view s) {
    std::string_view endOrEscape;
    switch (c.state) {
    case State::StyleDqString:
    case State::StyleDqUrl: endOrEscape = "\\\""; break;
    case State::StyleSqString:
    case State::StyleSqUrl: endOrEscape = "\\'"; break;
    default: endOrEscape = "\\\t\n\f\r )"; break;
    }
    for (std::size_t k = 0;;) {
        std::size_t i = s.find_first_of(endOrEscape, k);
        if (i == npos) {
            TextStep step = inUrl(std::move(c), resolveStyleEscapes(s.substr(k)));
            step.consumed = s.size();
            return step;
        }
        if (s[i] != '\\') {
            c.state = State::Style;
            c.urlPart = UrlPart::None;
            return {std::move(c), i + 1};
        }
        ++i;
        if (i == s.size())
            return fail("unfinished escape sequence in CSS string: " + quote(s), s);
        c = inUrl(std::move(c), resolveStyleEscapes(s.substr(0, i + 1))).context;
        k = i + 1;
    }
}

TextStep inError(EscapeContext c, std::string_view s) { return {std::move(c), s.size()}; }

using Transition = TextStep (*)(EscapeContext, std::string_view);

Transition transitionFor(State s) {
    switch (s) {
    case State::Text: return inText;
    case State::Rcdata: return beforeSpecialEnd;
    case State::Tag: return inTag;
    case State::AttrName: return inAttrName;
    case State::AfterName: return afterAttrName;
    case State::BeforeValue: return beforeAttrValue;
    case State::HtmlComment: return inHtmlComment;
    case State::Attr: return inPlainValue;
    case State::Url:
    case State::Srcset: return inUrl;
    case State::Script: return inScript;
    case State::ScriptDqString:
    case State::ScriptSqString:
    case State::TemplateLiteral:
    case State::Regexp: return inScriptLiteral;
    case State::ScriptBlockComment:
    case State::StyleBlockComment: return inBlockComment;
    case State::ScriptLineComment:
    case State::StyleLineComment: return inLineComment;
    case State::Style: return inStyle;
    case State::StyleDqString:
    case State::StyleSqString:
    case State::StyleDqUrl:
    case State::StyleSqUrl:
    case State::StyleUrl: return inStyleString;
    case State::Error:
    case State::Dead: break;
    }
    return inError;
}

// Whether a script element's type attribute value makes its content script.
bool isScriptType(std::string_view value) {
    value = value.substr(0, value.find(';'));
    std::string type = lowerAscii(value);
    std::size_t first = type.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string::npos) return false;
    type = type.substr(first, type.find_last_not_of(" \t\n\v\f\r") - first + 1);
    static constexpr std::string_view scriptTypes[] = {
        "application/ecmascript", "application/javascript", "application/json",
        "application/ld+json", "application/x-ecmascript", "application/x-javascript",
        "module", "text/ecmascript", "text/javascript", "text/javascript1.0",
        "text/javascript1.1", "text/javascript1.2", "text/javascript1.3",
        "text/javascript1.4", "text/javascript1.5", "text/jscript", "text/livescript",
        "text/x-ecmascript", "text/x-javascript",
    };
    for (std::string_view t : scriptTypes)
        if (type == t) return true;
    return false;
}

}  // namespace

TextStep contextAfterText(const EscapeContext& c, std::string_view s) {
    if (c.delim == Delim::None) {
        TextStep end = beforeSpecialEnd(c, s);
        // At the special element's end tag: the tag itself is markup.
        if (end.consumed == 0) return end;
        return transitionFor(c.state)(c, s.substr(0, end.consumed));
    }

    // Inside an attribute value: find where it ends.
    std::string_view ends = c.delim == Delim::DoubleQuote   ? "\""
                            : c.delim == Delim::SingleQuote ? "'"
                                                            : " \t\n\f\r>";
    std::size_t i = s.find_first_of(ends);
    if (i == npos) i = s.size();
    if (c.delim == Delim::SpaceOrTagEnd) {
        // Parsers disagree about these in unquoted values.
        std::size_t j = s.substr(0, i).find_first_of("\"'<=`");
        if (j != npos)
            return fail(quote(s.substr(j, 1)) + " in unquoted attr: " + quote(s.substr(0, i)), s);
    }
    if (i == s.size()) {
        // The value goes on after this text: read what it holds, with its
        // character references decoded as the browser will see them.
        std::string decoded = decodeCharRefs(s);
        EscapeContext cur = c;
        for (std::string_view u = decoded; !u.empty();) {
            TextStep step = transitionFor(cur.state)(std::move(cur), u);
            cur = std::move(step.context);
            u.remove_prefix(step.consumed);
            if (cur.state == State::Error) break;
        }
        return {std::move(cur), s.size()};
    }

    Element element = c.element;
    // A script element whose type is not script has text content.
    if (c.state == State::Attr && c.element == Element::Script && c.attr == AttrKind::ScriptType &&
        !isScriptType(s.substr(0, i)))
        element = Element::None;
    if (c.delim != Delim::SpaceOrTagEnd) ++i;  // the closing quote
    // Leaving the value forgets everything about it.
    return {withState(State::Tag, element), i};
}

EscapeContext nudge(EscapeContext c) {
    switch (c.state) {
    case State::Tag:
        c.state = State::AttrName;
        break;
    case State::BeforeValue:
        c.state = valueState(c.attr);
        c.delim = Delim::SpaceOrTagEnd;
        c.attr = AttrKind::None;
        break;
    case State::AfterName:
        c.state = State::AttrName;
        c.attr = AttrKind::None;
        break;
    default:
        break;
    }
    return c;
}

// ---- literal-text rewrites ------------------------------------------------------

namespace {

// Length of the token that opened a comment ending at the end of `s`.
std::size_t commentOpenerLength(std::string_view s, State comment) {
    if (comment == State::HtmlComment) return 4;
    if (comment == State::ScriptLineComment) {
        if (s.ends_with("<!--")) return 4;
        if (s.ends_with("-->")) return 3;
    }
    return 2;
}

// Whether "<" at `s` begins "<script", "</script" or "<!--" (any case).
bool startsSpecialScriptTag(std::string_view s) {
    return startsWithIgnoringCase(s, "<script") || startsWithIgnoringCase(s, "</script") ||
           s.starts_with("<!--");
}

// Appends `s` with the "<" of every "<script", "</script" and "<!--" written
// "\x3C"; returns false (appending nothing) when there is none.
bool appendSpecialTagsEscaped(std::string_view s, std::string& out) {
    bool any = false;
    for (std::size_t i = s.find('<'); i != npos; i = s.find('<', i + 1))
        if (startsSpecialScriptTag(s.substr(i))) any = true;
    if (!any) return false;
    std::size_t written = 0;
    for (std::size_t i = s.find('<'); i != npos; i = s.find('<', i + 1)) {
        if (!startsSpecialScriptTag(s.substr(i))) continue;
        out.append(s, written, i - written);
        out += "\\x3C";
        written = i + 1;
    }
    out.append(s, written);
    return true;
}

}  // namespace

TextPass passLiteralText(const EscapeContext& start, std::string_view s) {
    EscapeContext c = start;
    std::string out;
    std::size_t written = 0;
    for (std::size_t i = 0; i != s.size();) {
        TextStep step = contextAfterText(c, s.substr(i));
        EscapeContext& c1 = step.context;
        std::size_t i1 = i + step.consumed;

        if (c.state == State::Text || c.state == State::Rcdata) {
            // Every "<" that does not open the tag or comment ending this
            // step is text.
            std::size_t end = i1;
            if (c1.state != c.state) {
                for (std::size_t j = i1; j > i; --j) {
                    if (s[j - 1] == '<') {
                        end = j - 1;
                        break;
                    }
                }
            }
            for (std::size_t j = i; j < end; ++j) {
                if (s[j] == '<' && !startsWithIgnoringCase(s.substr(j), "<!DOCTYPE")) {
                    out.append(s, written, j - written);
                    out += "&lt;";
                    written = j + 1;
                }
            }
        } else if (isCommentState(c.state) && c.delim == Delim::None) {
            // Inside a comment: drop it. A block comment still separates
            // what stands around it: where it closes, it becomes one space,
            // or in script one line end if it held one anywhere.
            if (c.state == State::ScriptBlockComment && c1.state != c.state)
                out += c.commentHasLineEnd || holdsScriptLineEnd(s.substr(i, i1 - i)) ? '\n' : ' ';
            else if (c.state == State::StyleBlockComment && c1.state != c.state)
                out += ' ';
            written = i1;
        }
        if (c.state != c1.state && isCommentState(c1.state) && c1.delim == Delim::None) {
            // Keep what precedes the comment's opening token.
            std::size_t opener = i1 - commentOpenerLength(s.substr(0, i1), c1.state);
            out.append(s, written, opener - written);
            written = i1;
        }
        if (isScriptLiteralState(c.state)) {
            std::string_view chunk = s.substr(i, i1 - i);
            std::string escaped;
            if (appendSpecialTagsEscaped(chunk, escaped)) {
                out.append(s, written, i - written);
                out += escaped;
                written = i1;
            }
        }
        if (step.consumed == 0 && c1.state == c.state) {
            // Every transition either consumes text or changes state; this
            // cannot happen, and looping would never end.
            c = EscapeContext::failure("internal error: no progress at " + quotePrefix(s.substr(i), 32));
            break;
        }
        c = std::move(c1);
        i = i1;
    }

    TextPass result;
    if (written != 0 && c.state != State::Error) {
        if (!isCommentState(c.state) || c.delim != Delim::None) out.append(s, written);
        result.rewritten = true;
        result.text = std::move(out);
    }
    result.context = std::move(c);
    return result;
}

}  // namespace htmltmpl
