// The escapers: functions that make a value's text safe for one place in an
// HTML document.
//
// Each escaper reads the text as UTF-8 (a byte that is not part of valid
// UTF-8 is looked at as U+FFFD and copied as the byte it is when the escaper
// leaves it alone) and appends its result to `out`. Text that needs no change
// is appended in one piece, without a character-by-character copy.
//
// The same escapers are offered to templates as functions (escaperFuncs):
// the escaping pass appends calls to them, by the names below, at the end of
// every action's pipeline.
#pragma once

#include <string>
#include <string_view>

#include "htmltmpl/funcs.hpp"
#include "htmltmpl/value.hpp"

namespace htmltmpl {

// The word written in place of a value that was refused: it means nothing in
// any of the contexts below. URL-like filters prefix it with "#".
inline constexpr std::string_view failsafeWord = "ZgotmplZ";

// Text, RCDATA and quoted attribute values.
void escapeHtml(std::string_view in, std::string& out);
// Unquoted attribute values: also white space, "=", "`" and non-characters;
// an empty value becomes the failsafe word.
void escapeUnquotedAttr(std::string_view in, std::string& out);
// A value inserted where an attribute name stands.
void filterAttrName(std::string_view in, std::string& out);
// URLs: refuse schemes other than http, https and mailto.
void filterUrl(std::string_view in, std::string& out);
// URLs: percent-encode what cannot stand in a URL, keep its structure.
void normalizeUrl(std::string_view in, std::string& out);
// URL query and fragment parts: percent-encode everything but unreserved bytes.
void escapeUrlPart(std::string_view in, std::string& out);
// srcset attribute values: a list of "URL metadata" entries.
void escapeSrcset(std::string_view in, std::string& out);
// Style sheet values outside strings.
void filterStyleValue(std::string_view in, std::string& out);
// Inside style sheet strings.
void escapeStyleString(std::string_view in, std::string& out);
// Inside script strings, template literals and regular expressions.
void escapeScriptString(std::string_view in, std::string& out);
void escapeTemplateLiteral(std::string_view in, std::string& out);
void escapeRegexp(std::string_view in, std::string& out);
// A text as a JSON string, quotes included, safe inside a script element.
void writeJsonString(std::string_view in, std::string& out);
// Any value in script, in JSON form (a record as an object of its fields).
void writeScriptValue(const Value& v, std::string& out);

// A style sheet text with its backslash escapes resolved: a backslash and one
// to six hex digits (plus one white-space character after them) stand for
// that code point, a backslash and any other character for the character.
std::string resolveStyleEscapes(std::string_view in);

// Names under which the escaping pass calls the escapers.
namespace escfn {
inline constexpr std::string_view html = "_esc_html";
inline constexpr std::string_view rcdata = "_esc_rcdata";
inline constexpr std::string_view attr = "_esc_attr";
inline constexpr std::string_view unquotedAttr = "_esc_unquoted_attr";
inline constexpr std::string_view attrName = "_esc_attr_name";
inline constexpr std::string_view comment = "_esc_comment";
inline constexpr std::string_view urlFilter = "_esc_url_filter";
inline constexpr std::string_view urlNormalizer = "_esc_url_normalizer";
inline constexpr std::string_view urlEscaper = "_esc_url_escaper";
inline constexpr std::string_view srcset = "_esc_srcset";
inline constexpr std::string_view styleValue = "_esc_style_value";
inline constexpr std::string_view styleString = "_esc_style_string";
inline constexpr std::string_view scriptValue = "_esc_script_value";
inline constexpr std::string_view scriptString = "_esc_script_string";
inline constexpr std::string_view templateLiteral = "_esc_template_literal";
inline constexpr std::string_view regexp = "_esc_regexp";
// Turns the arguments of a predefined escaper called with several of them
// into the one text it would have printed (see the escaping pass).
inline constexpr std::string_view joinArgs = "_esc_join_args";
}  // namespace escfn

// Adds every escaper above to `funcs` under its name.
void addEscaperFuncs(FuncMap& funcs);

}  // namespace htmltmpl
