// Printed form of escaping contexts, and what attribute and element names
// mean for escaping.
#include "htmltmpl/context.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace htmltmpl {

// The returned view points at a string literal, so it stays valid for the whole run.
std::string_view toString(State s) {
    // There is no default case, so a compiler with switch warnings on can point out a State added
    // without a name here. The same holds for the other switches below that name an enum.
    switch (s) {
    case State::Text: return "text";
    case State::Rcdata: return "rcdata";
    case State::Tag: return "tag";
    case State::AttrName: return "attr-name";
    case State::AfterName: return "after-attr-name";
    case State::BeforeValue: return "before-attr-value";
    case State::HtmlComment: return "html-comment";
    case State::Attr: return "attr-value";
    case State::Url: return "url";
    case State::Srcset: return "srcset";
    case State::Script: return "script";
    case State::ScriptDqString: return "script-dq-string";
    case State::ScriptSqString: return "script-sq-string";
    case State::TemplateLiteral: return "script-template-literal";
    case State::Regexp: return "script-regexp";
    case State::ScriptBlockComment: return "script-block-comment";
    case State::ScriptLineComment: return "script-line-comment";
    case State::Style: return "style";
    case State::StyleDqString: return "style-dq-string";
    case State::StyleSqString: return "style-sq-string";
    case State::StyleDqUrl: return "style-dq-url";
    case State::StyleSqUrl: return "style-sq-url";
    case State::StyleUrl: return "style-url";
    case State::StyleLineComment: return "style-line-comment";
    case State::StyleBlockComment: return "style-block-comment";
    case State::Error: return "error";
    case State::Dead: return "dead";
    }
    // Reached only when s holds a value that matches no case above; without this return the
    // function would then run off its end, which is undefined.
    return "?";
}

namespace {

// Gives the word printed after "quote=". SpaceOrTagEnd comes out as "unquoted", since no quote
// character closes such a value.
std::string_view toString(Delim d) {
    switch (d) {
    case Delim::None: return "none";
    case Delim::DoubleQuote: return "double";
    case Delim::SingleQuote: return "single";
    case Delim::SpaceOrTagEnd: return "unquoted";
    }
    return "?";
}

// Gives the word printed after "url=". Two words are not those of their enumerators: PreQuery
// prints as "path" and QueryOrFrag as "query", so "query" in the output can also mean a fragment.
std::string_view toString(UrlPart p) {
    switch (p) {
    case UrlPart::None: return "none";
    case UrlPart::PreQuery: return "path";
    case UrlPart::QueryOrFrag: return "query";
    case UrlPart::Unknown: return "unknown";
    }
    return "?";
}

// Gives the word printed after "slash=": whether a "/" in the script would start a regular
// expression or divide, which JavaScript decides by what came before it.
std::string_view toString(ScriptExpr e) {
    switch (e) {
    case ScriptExpr::Regexp: return "regexp";
    case ScriptExpr::DivOp: return "division";
    case ScriptExpr::Unknown: return "unknown";
    }
    return "?";
}

// Gives the word printed after "attr=". AttrKind is not the AttrContent that attrContentOf
// returns: it has None and ScriptType, while AttrContent has Plain and PlainRefusedAsName.
std::string_view toString(AttrKind a) {
    switch (a) {
    case AttrKind::None: return "none";
    case AttrKind::Script: return "script";
    case AttrKind::ScriptType: return "script-type";
    case AttrKind::Style: return "style";
    case AttrKind::Url: return "url";
    case AttrKind::Srcset: return "srcset";
    }
    return "?";
}

// Gives the word printed after "element=". These are the names elementOf recognizes, so "title"
// goes through both and comes back as "title", while "div" comes back as "none".
std::string_view toString(Element e) {
    switch (e) {
    case Element::None: return "none";
    case Element::Script: return "script";
    case Element::Style: return "style";
    case Element::Textarea: return "textarea";
    case Element::Title: return "title";
    }
    return "?";
}

}  // namespace

// Writes the context on one line with its keys in a fixed order. The first six keys are present in
// every case and the rest only when they apply, as in "(in=attr-value, quote=double, url=none,
// slash=regexp, attr=style, element=none)".
std::string toString(const EscapeContext& c) {
    std::string s = "(in=";
    s += toString(c.state);
    s += ", quote=";
    s += toString(c.delim);
    s += ", url=";
    s += toString(c.urlPart);
    s += ", slash=";
    s += toString(c.scriptExpr);
    s += ", attr=";
    s += toString(c.attr);
    s += ", element=";
    s += toString(c.element);
    if (!c.braceDepths.empty()) {
        s += ", braces=";
        // The depths keep their order in the list, with a slash between them: 0 and 2 print as ",
        // braces=0/2", a single 1 as ", braces=1".
        for (std::size_t i = 0; i < c.braceDepths.size(); ++i) {
            if (i > 0) s += '/';
            s += std::to_string(c.braceDepths[i]);
        }
    }
    if (c.commentHasLineEnd) s += ", comment-has-line-end";
    // The error text is printed in the Error state only; text held in c.error during another state
    // does not show.
    if (c.state == State::Error) {
        s += ", error=";
        s += c.error;
    }
    s += ')';
    return s;
}

// True for the comments of HTML, scripts and styles alike. The default case answers false, so a
// new comment state draws no compiler warning here and has to be added by hand.
bool isCommentState(State s) {
    switch (s) {
    case State::HtmlComment:
    case State::ScriptBlockComment:
    case State::ScriptLineComment:
    case State::StyleBlockComment:
    case State::StyleLineComment:
        return true;
    default:
        return false;
    }
}

// Covers strings, template literals and regular expressions of scripts. Script comments and the
// strings of style sheets give false.
bool isScriptLiteralState(State s) {
    return s == State::ScriptDqString || s == State::ScriptSqString ||
           s == State::TemplateLiteral || s == State::Regexp;
}

namespace {

// Attribute names whose kind is known, sorted for binary search.
constexpr std::pair<std::string_view, AttrContent> knownAttrs[] = {
    {"accept", AttrContent::Plain},
    {"accept-charset", AttrContent::PlainRefusedAsName},
    {"action", AttrContent::Url},
    {"alt", AttrContent::Plain},
    {"archive", AttrContent::Url},
    {"async", AttrContent::PlainRefusedAsName},
    {"autocomplete", AttrContent::Plain},
    {"autofocus", AttrContent::Plain},
    {"autoplay", AttrContent::Plain},
    {"background", AttrContent::Url},
    {"border", AttrContent::Plain},
    {"challenge", AttrContent::PlainRefusedAsName},
    {"charset", AttrContent::PlainRefusedAsName},
    {"checked", AttrContent::Plain},
    {"cite", AttrContent::Url},
    {"class", AttrContent::Plain},
    {"classid", AttrContent::Url},
    {"codebase", AttrContent::Url},
    {"cols", AttrContent::Plain},
    {"colspan", AttrContent::Plain},
    {"content", AttrContent::PlainRefusedAsName},
    {"contenteditable", AttrContent::Plain},
    {"contextmenu", AttrContent::Plain},
    {"controls", AttrContent::Plain},
    {"coords", AttrContent::Plain},
    {"crossorigin", AttrContent::PlainRefusedAsName},
    {"data", AttrContent::Url},
    {"datetime", AttrContent::Plain},
    {"default", AttrContent::Plain},
    {"defer", AttrContent::PlainRefusedAsName},
    {"dir", AttrContent::Plain},
    {"dirname", AttrContent::Plain},
    {"disabled", AttrContent::Plain},
    {"draggable", AttrContent::Plain},
    {"dropzone", AttrContent::Plain},
    {"enctype", AttrContent::PlainRefusedAsName},
    {"for", AttrContent::Plain},
    {"form", AttrContent::PlainRefusedAsName},
    {"formaction", AttrContent::Url},
    {"formenctype", AttrContent::PlainRefusedAsName},
    {"formmethod", AttrContent::PlainRefusedAsName},
    {"formnovalidate", AttrContent::PlainRefusedAsName},
    {"formtarget", AttrContent::Plain},
    {"headers", AttrContent::Plain},
    {"height", AttrContent::Plain},
    {"hidden", AttrContent::Plain},
    {"high", AttrContent::Plain},
    {"href", AttrContent::Url},
    {"hreflang", AttrContent::Plain},
    {"http-equiv", AttrContent::PlainRefusedAsName},
    {"icon", AttrContent::Url},
    {"id", AttrContent::Plain},
    {"ismap", AttrContent::Plain},
    {"keytype", AttrContent::PlainRefusedAsName},
    {"kind", AttrContent::Plain},
    {"label", AttrContent::Plain},
    {"lang", AttrContent::Plain},
    {"language", AttrContent::PlainRefusedAsName},
    {"list", AttrContent::Plain},
    {"longdesc", AttrContent::Url},
    {"loop", AttrContent::Plain},
    {"low", AttrContent::Plain},
    {"manifest", AttrContent::Url},
    {"max", AttrContent::Plain},
    {"maxlength", AttrContent::Plain},
    {"media", AttrContent::Plain},
    {"mediagroup", AttrContent::Plain},
    {"method", AttrContent::PlainRefusedAsName},
    {"min", AttrContent::Plain},
    {"multiple", AttrContent::Plain},
    {"name", AttrContent::Plain},
    {"novalidate", AttrContent::PlainRefusedAsName},
    {"open", AttrContent::Plain},
    {"optimum", AttrContent::Plain},
    {"pattern", AttrContent::PlainRefusedAsName},
    {"placeholder", AttrContent::Plain},
    {"poster", AttrContent::Url},
    {"preload", AttrContent::Plain},
    {"profile", AttrContent::Url},
    {"pubdate", AttrContent::Plain},
    {"radiogroup", AttrContent::Plain},
    {"readonly", AttrContent::Plain},
    {"rel", AttrContent::PlainRefusedAsName},
    {"required", AttrContent::Plain},
    {"reversed", AttrContent::Plain},
    {"rows", AttrContent::Plain},
    {"rowspan", AttrContent::Plain},
    {"sandbox", AttrContent::PlainRefusedAsName},
    {"scope", AttrContent::Plain},
    {"scoped", AttrContent::Plain},
    {"seamless", AttrContent::Plain},
    {"selected", AttrContent::Plain},
    {"shape", AttrContent::Plain},
    {"size", AttrContent::Plain},
    {"sizes", AttrContent::Plain},
    {"span", AttrContent::Plain},
    {"spellcheck", AttrContent::Plain},
    {"src", AttrContent::Url},
    {"srcdoc", AttrContent::PlainRefusedAsName},
    {"srclang", AttrContent::Plain},
    {"srcset", AttrContent::Srcset},
    {"start", AttrContent::Plain},
    {"step", AttrContent::Plain},
    {"style", AttrContent::Style},
    {"tabindex", AttrContent::Plain},
    {"target", AttrContent::Plain},
    {"title", AttrContent::Plain},
    {"type", AttrContent::PlainRefusedAsName},
    {"usemap", AttrContent::Url},
    {"value", AttrContent::PlainRefusedAsName},
    {"width", AttrContent::Plain},
    {"wrap", AttrContent::Plain},
    {"xmlns", AttrContent::Url},
};
// Pins the number of entries, so adding or removing one means changing this count too. It does not
// check the order, which the binary search in attrContentOf relies on: an entry out of place may
// not be found.
static_assert(std::size(knownAttrs) == 113);

}  // namespace

// Strips a "data-" or namespace prefix, looks the rest up in knownAttrs and, if it is not there,
// judges it by its spelling. Comparison is case-sensitive and the known names are lower case, so
// "HREF" would come out as Plain: pass names in lower case. Only one kind of prefix is removed, so
// "data-src" is judged as "src", but "data-svg:href" as "svg:href", which is Plain.
AttrContent attrContentOf(std::string_view name) {
    if (name.starts_with("data-")) {
        // Custom data attributes are judged by the rest of their name.
        name.remove_prefix(5);
    } else if (std::size_t colon = name.find(':'); colon != std::string_view::npos) {
        // Namespaced: xmlns:x declares a namespace (a URL); svg:href and
        // xlink:href are judged as href.
        if (name.substr(0, colon) == "xmlns") return AttrContent::Url;
        // Cuts at the first colon only: "xlink:href" becomes "href" and gives Url, while
        // "a:b:href" becomes "b:href", which the table does not hold.
        name.remove_prefix(colon + 1);
    }
    // Finds the first entry not less than name, which need not be equal to it: "foo" lands on
    // "for", and "zoom" lies past "xmlns" at the end. Hence both tests on the next line, the end
    // test first so that the end is not dereferenced.
    auto it = std::lower_bound(std::begin(knownAttrs), std::end(knownAttrs), name,
                               [](const auto& entry, std::string_view n) { return entry.first < n; });
    // The table has to be asked before the spelling rules below. "srcset", "srcdoc" and "srclang"
    // all contain "src" and would turn into Url there, although their entries say Srcset,
    // PlainRefusedAsName and Plain.
    if (it != std::end(knownAttrs) && it->first == name) return it->second;
    // Event handlers such as "onclick" hold script. Tested before the link words, so a name like
    // "onurlchange" is Script and not Url; after the prefix is gone, "data-onclick" is Script as
    // well.
    if (name.starts_with("on")) return AttrContent::Script;
    // Custom attributes that carry links usually say so in their name.
    if (name.find("src") != std::string_view::npos || name.find("uri") != std::string_view::npos ||
        name.find("url") != std::string_view::npos)
        return AttrContent::Url;
    // Whatever no rule matched counts as plain text, including the empty name left over from a
    // bare "data-".
    return AttrContent::Plain;
}

// Picks out the elements whose content HTML does not parse as ordinary markup. The match is exact
// and in lower case, so "SCRIPT" gives None, as does every other element name.
Element elementOf(std::string_view name) {
    if (name == "script") return Element::Script;
    if (name == "style") return Element::Style;
    if (name == "textarea") return Element::Textarea;
    if (name == "title") return Element::Title;
    return Element::None;
}

}  // namespace htmltmpl
