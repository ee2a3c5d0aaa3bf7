// The escaping context: where in an HTML document a point of the template's
// output lies, as far as escaping needs to know.
//
// The escaping pass follows the template's literal text from its start and
// keeps one of these for the point it has reached. The state says which
// grammar the text is in (markup, a tag, an attribute value, script, a
// style sheet, a string of either, a comment...); the other fields refine
// it: how the current attribute value is delimited, which part of a URL has
// been reached, whether a "/" in script would start a regular expression,
// what the current attribute holds, and which special element's content
// the text is in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace htmltmpl {

enum class State : std::uint8_t {
    Text,            // markup outside tags
    Rcdata,          // content of textarea and title
    Tag,             // inside a start or end tag, before an attribute name
    AttrName,        // inside an attribute name
    AfterName,       // after an attribute name, before any "="
    BeforeValue,     // after "=", before the value
    HtmlComment,     // inside <!-- -->
    Attr,            // a plain attribute value
    Url,             // a URL attribute value, or a style sheet url(...)
    Srcset,          // a srcset attribute value
    Script,          // script outside strings, comments and regular expressions
    ScriptDqString,  // "..." in script
    ScriptSqString,  // '...' in script
    TemplateLiteral, // `...` in script, outside its ${...} parts
    Regexp,          // /.../ in script
    ScriptBlockComment,
    ScriptLineComment,  // "//", "#!", "<!--" and "-->" comments alike
    Style,              // style sheet outside strings and comments
    StyleDqString,
    StyleSqString,
    StyleDqUrl,      // url("...")
    StyleSqUrl,      // url('...')
    StyleUrl,        // url(...) unquoted
    StyleLineComment,
    StyleBlockComment,
    Error,           // the pass has failed; see EscapeContext::error
    Dead,            // after {{break}} or {{continue}}: no output follows
};

// How the attribute value being read ends.
enum class Delim : std::uint8_t {
    None,         // not in an attribute value
    DoubleQuote,
    SingleQuote,
    SpaceOrTagEnd,  // unquoted
};

// How far into a URL the point lies.
enum class UrlPart : std::uint8_t {
    None,          // at the start, or only white space so far
    PreQuery,      // in the scheme, authority or path
    QueryOrFrag,   // after "?" or "#"
    Unknown,       // branches joined with different parts
};

// What a "/" would start at this point of a script.
enum class ScriptExpr : std::uint8_t {
    Regexp,   // a regular expression literal
    DivOp,    // a division operator
    Unknown,  // branches joined with different answers
};

// What the attribute whose name or value is being read holds.
enum class AttrKind : std::uint8_t {
    None,        // plain text
    Script,      // an event handler
    ScriptType,  // the type attribute of a script element
    Style,
    Url,
    Srcset,
};

// The special elements whose content is not markup.
enum class Element : std::uint8_t { None, Script, Style, Textarea, Title };

struct EscapeContext {
    State state = State::Text;
    Delim delim = Delim::None;
    UrlPart urlPart = UrlPart::None;
    ScriptExpr scriptExpr = ScriptExpr::Regexp;
    AttrKind attr = AttrKind::None;
    Element element = Element::None;
    // One counter per "${" of a template literal still open: the braces
    // opened since, so the "}" that returns to the literal can be told apart.
    std::vector<int> braceDepths;
    // In a script block comment: whether a line end has been seen in it, so
    // that the comment, dropped from the output, can be replaced by a line end.
    bool commentHasLineEnd = false;
    // For State::Error: the description, and where the node it concerns
    // stands ("NAME:LINE:COL"); empty for literal text and the template's end.
    std::string error;
    std::string errorWhere;

    static EscapeContext failure(std::string description) {
        EscapeContext c;
        c.state = State::Error;
        c.error = std::move(description);
        return c;
    }

    // Equal in everything that decides escaping (errors aside).
    bool operator==(const EscapeContext& o) const {
        return state == o.state && delim == o.delim && urlPart == o.urlPart &&
               scriptExpr == o.scriptExpr && attr == o.attr && element == o.element &&
               braceDepths == o.braceDepths && commentHasLineEnd == o.commentHasLineEnd;
    }

    bool isInitial() const { return *this == EscapeContext{}; }
};

// The printed form used in error texts, e.g.
// "(in=tag, quote=none, url=none, slash=regexp, attr=none, element=script)".
std::string toString(const EscapeContext& c);
std::string_view toString(State s);

// Comments of any of the three languages.
bool isCommentState(State s);
// Strings, template literals and regular expressions of script.
bool isScriptLiteralState(State s);

// What an attribute's value holds, judged from its lowercased name alone.
enum class AttrContent : std::uint8_t {
    Plain,
    PlainRefusedAsName,  // plain value, but never accepted as an inserted name
    Url,
    Style,
    Srcset,
    Script,
};
AttrContent attrContentOf(std::string_view lowercasedName);

// The special element a lowercased tag name opens, or Element::None.
Element elementOf(std::string_view lowercasedName);

}  // namespace htmltmpl
