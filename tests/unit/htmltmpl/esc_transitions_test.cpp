// The context machine on literal text alone: where a text leaves the
// context, aspect by aspect.
#include <gtest/gtest.h>

#include "htmltmpl/context.hpp"
#include "htmltmpl/transition.hpp"

namespace htmltmpl {
namespace {

// Starts in the middle of a document without the markup that would lead there; the other aspects
// keep their defaults. Rows about end tags give the element too, since its name is what the end
// tag is matched against.
EscapeContext in(State s, Element e = Element::None) {
    EscapeContext c;
    c.state = s;
    c.element = e;
    return c;
}

// Keeps just the context from the result of passLiteralText; what the pass does to the text itself
// is the subject of the rewrite tests.
EscapeContext after(const EscapeContext& start, std::string_view text) {
    return passLiteralText(start, text).context;
}

// ---- whether "/" would start a regular expression ---------------------------

struct SlashCase {
    std::string text;  // script, from the start of a script
    ScriptExpr want;
};
// The quotes make rows with empty or purely white text readable in a failure message.
void PrintTo(const SlashCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class SlashTable : public ::testing::TestWithParam<SlashCase> {};

TEST_P(SlashTable, DecidesFromTheLastToken) {
    EscapeContext c = after(in(State::Script), GetParam().text);
    // A row has to be back in plain script at its end, so any string, comment or regular
    // expression in it must be closed. "x = y // c\n" needs its line break for that reason.
    EXPECT_EQ(c.state, State::Script) << toString(c);
    EXPECT_EQ(c.scriptExpr, GetParam().want) << toString(c);
}

// Short names for the two answers: a slash begins a regular expression where an operand is
// expected, and divides where one has just ended.
constexpr ScriptExpr re = ScriptExpr::Regexp;
constexpr ScriptExpr div = ScriptExpr::DivOp;

// A run of plus or minus signs is read in pairs: "x++" is complete and a slash divides, but "---"
// leaves one sign over that still waits for an operand. A space breaks the run, so "x - -" ends in
// a single minus. The dot in "42." belongs to the number, while the one in "a." waits for a name.
// Comments, white space and U+2028 are passed over, so the token before them decides: "y" in one
// row, the equals sign in the next.
INSTANTIATE_TEST_SUITE_P(Tokens, SlashTable, ::testing::Values(
    SlashCase{"", re}, SlashCase{"  \n", re},
    SlashCase{"x", div}, SlashCase{"42", div}, SlashCase{"x)", div}, SlashCase{"x]", div},
    SlashCase{"$", div}, SlashCase{"_", div}, SlashCase{"'s' ", div}, SlashCase{"/r/", div},
    SlashCase{"x\xE2\x80\xA8", div},
    SlashCase{"x++", div}, SlashCase{"x--", div}, SlashCase{"x +", re}, SlashCase{"---", re},
    SlashCase{"x ++ +", re}, SlashCase{"x - -", re},
    SlashCase{"42.", div}, SlashCase{"a.", re}, SlashCase{".", re},
    SlashCase{"(", re}, SlashCase{"[", re}, SlashCase{"{", re}, SlashCase{"}", re},
    SlashCase{",", re}, SlashCase{";", re}, SlashCase{":", re}, SlashCase{"?", re},
    SlashCase{"=", re}, SlashCase{"<", re}, SlashCase{">", re}, SlashCase{"*", re},
    SlashCase{"%", re}, SlashCase{"&", re}, SlashCase{"|", re}, SlashCase{"^", re},
    SlashCase{"!", re}, SlashCase{"~", re},
    SlashCase{"x = y // c\n", div}, SlashCase{"x = /* c */", re}, SlashCase{"a /* c */", div},
    SlashCase{"x / y", div}));

// The last word is compared as a whole: "returned" and "xreturn" are ordinary names, and "$in" is
// one too because the dollar sign belongs to identifiers. A dot before the word makes no
// difference, so "x.return " is judged like the keyword alone.
INSTANTIATE_TEST_SUITE_P(Keywords, SlashTable, ::testing::Values(
    SlashCase{"break", re}, SlashCase{"case", re}, SlashCase{"continue", re}, SlashCase{"delete", re},
    SlashCase{"do", re}, SlashCase{"else", re}, SlashCase{"finally", re}, SlashCase{"in", re},
    SlashCase{"instanceof", re}, SlashCase{"return", re}, SlashCase{"throw", re}, SlashCase{"try", re},
    SlashCase{"typeof", re}, SlashCase{"void", re}, SlashCase{"x.return ", re},
    SlashCase{"returned", div}, SlashCase{"xreturn", div}, SlashCase{"$in", div}));

// ---- what an attribute holds, from its name ---------------------------------

struct AttrCase {
    std::string text;  // markup ending right after "="
    AttrKind want;
};
void PrintTo(const AttrCase& c, std::ostream* os) { *os << c.text; }

class AttrKindTable : public ::testing::TestWithParam<AttrCase> {};

TEST_P(AttrKindTable, JudgesTheName) {
    EscapeContext c = after(EscapeContext{}, GetParam().text);
    // The equals sign has been read but no part of a value yet, so the kind must already be
    // settled by the name, and on which element it stands.
    EXPECT_EQ(c.state, State::BeforeValue) << toString(c);
    EXPECT_EQ(c.attr, GetParam().want) << toString(c);
}

// Case is ignored, and a "data-" or namespace prefix is dropped before judging, so "data-href" and
// "xlink:href" count as href; "xmlns:x" is a URL nonetheless. Any name beginning with "on" holds
// script, and unknown names such as "myuri" or "imgurl" are taken for URLs by their spelling. On a
// script element, "type" is a kind of its own because its value decides how the content is read,
// even when another attribute stands in between.
INSTANTIATE_TEST_SUITE_P(Names, AttrKindTable, ::testing::Values(
    AttrCase{"<a href=", AttrKind::Url}, AttrCase{"<a HREF =", AttrKind::Url},
    AttrCase{"<form action=", AttrKind::Url}, AttrCase{"<html xmlns=", AttrKind::Url},
    AttrCase{"<a onclick=", AttrKind::Script}, AttrCase{"<a onanything=", AttrKind::Script},
    AttrCase{"<a style=", AttrKind::Style}, AttrCase{"<img srcset=", AttrKind::Srcset},
    AttrCase{"<a data-href=", AttrKind::Url}, AttrCase{"<a data-onclick=", AttrKind::Script},
    AttrCase{"<a data-src=", AttrKind::Url}, AttrCase{"<a data-=", AttrKind::None},
    AttrCase{"<a xlink:href=", AttrKind::Url}, AttrCase{"<a xmlns:x=", AttrKind::Url},
    AttrCase{"<a svg:onload=", AttrKind::Script}, AttrCase{"<a x:title=", AttrKind::None},
    AttrCase{"<a title=", AttrKind::None}, AttrCase{"<track srclang=", AttrKind::None},
    AttrCase{"<a myuri=", AttrKind::Url}, AttrCase{"<a imgurl=", AttrKind::Url},
    AttrCase{"<a value=", AttrKind::None}, AttrCase{"<p type=", AttrKind::None},
    AttrCase{"<script type=", AttrKind::ScriptType}, AttrCase{"<script defer type=", AttrKind::ScriptType}));

// ---- states -------------------------------------------------------------------

struct StateCase {
    const char* name;
    EscapeContext start;
    std::string text;
    State want;
    // Checked along with the state because the same state can belong to different elements: Rcdata
    // is used for both textarea and title, and their end tags differ.
    Element wantElement;
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class StateTable : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateTable, EndsInState) {
    EscapeContext c = after(GetParam().start, GetParam().text);
    EXPECT_EQ(c.state, GetParam().want) << toString(c);
    EXPECT_EQ(c.element, GetParam().wantElement) << toString(c);
}

// A default context is ordinary text outside any special element, which is where a template
// begins.
const EscapeContext text{};
const Element none = Element::None;

// An end tag name counts once a separator follows: after "a</title" the context is still the
// title, since an "s" could come next and make it another name. A script stays a script for type
// module and application/ld+json, but with text/plain its content is treated as text. A string
// that is still open hides the end tag, so that row remains in the single-quoted string. Names
// with a namespace prefix are compared in full, so svg:script is no script.
INSTANTIATE_TEST_SUITE_P(Markup, StateTable, ::testing::Values(
    StateCase{"tag", text, "<p", State::Tag, none},
    StateCase{"tag_name_with_colon", text, "<svg:rect", State::Tag, none},
    StateCase{"end_tag", text, "</p", State::Tag, none},
    StateCase{"no_tag_digit", text, "<1", State::Text, none},
    StateCase{"attr_name", text, "<p title", State::AttrName, none},
    StateCase{"after_name", text, "<p title ", State::AfterName, none},
    StateCase{"unquoted_value", text, "<p title=x", State::Attr, none},
    StateCase{"value_closed", text, "<p title=\"x\" ", State::Tag, none},
    StateCase{"comment", text, "<!-- a", State::HtmlComment, none},
    StateCase{"comment_closed", text, "<!-- a -->", State::Text, none},
    StateCase{"script", text, "<script>", State::Script, Element::Script},
    StateCase{"script_upper", text, "<SCRIPT src=x>", State::Script, Element::Script},
    StateCase{"style", text, "<style>", State::Style, Element::Style},
    StateCase{"textarea", text, "<textarea>", State::Rcdata, Element::Textarea},
    StateCase{"title", text, "<title>", State::Rcdata, Element::Title},
    StateCase{"other_element", text, "<scripts>", State::Text, none},
    StateCase{"namespaced_script", text, "<svg:script>", State::Text, none},
    StateCase{"script_type_module", text, "<script type=module>", State::Script, Element::Script},
    StateCase{"script_type_json", text, "<script type='application/ld+json'>", State::Script, Element::Script},
    StateCase{"script_type_other", text, "<script type=\"text/plain\">", State::Text, none},
    StateCase{"script_type_empty", text, "<script type=\"\">", State::Text, none},
    StateCase{"end_tag_closes", in(State::Rcdata, Element::Title), "a</title>", State::Text, none},
    StateCase{"end_tag_form_feed", in(State::Rcdata, Element::Title), "a</TITLE\f", State::Tag, none},
    StateCase{"end_tag_needs_separator", in(State::Rcdata, Element::Title), "a</title", State::Rcdata, Element::Title},
    StateCase{"longer_name_not_end", in(State::Rcdata, Element::Title), "a</titles>", State::Rcdata, Element::Title},
    StateCase{"script_end", in(State::Script, Element::Script), "x</script\n>", State::Text, none},
    StateCase{"script_end_in_string", in(State::Script, Element::Script), "'</script>", State::ScriptSqString, Element::Script},
    StateCase{"style_end", in(State::Style, Element::Style), "p{}</style>", State::Text, none}));

// Braces are counted inside an interpolation: in "`a${ {} }" the inner pair cancels out and the
// last brace leads back to the template literal. Without it the text is still script. A dollar
// sign and a brace with a space between them open nothing. In "/[/]/" the middle slash stands in a
// character class and doesn't close the expression, the last one does. "-->" and "#!" start a
// comment here because they stand at the very beginning.
INSTANTIATE_TEST_SUITE_P(Script, StateTable, ::testing::Values(
    StateCase{"escaped_quote", in(State::Script), "'a\\'b", State::ScriptSqString, none},
    StateCase{"string_closed", in(State::Script), "\"a\" ", State::Script, none},
    StateCase{"other_quote_inside", in(State::Script), "\"a'", State::ScriptDqString, none},
    StateCase{"template_literal", in(State::Script), "`a", State::TemplateLiteral, none},
    StateCase{"interpolation", in(State::Script), "`a${", State::Script, none},
    StateCase{"interpolation_braces", in(State::Script), "`a${ {}", State::Script, none},
    StateCase{"interpolation_closed", in(State::Script), "`a${ {} }", State::TemplateLiteral, none},
    StateCase{"dollar_alone", in(State::Script), "`a$ {", State::TemplateLiteral, none},
    StateCase{"regexp", in(State::Script), "/a", State::Regexp, none},
    StateCase{"slash_in_class", in(State::Script), "/[/]/", State::Script, none},
    StateCase{"escaped_slash", in(State::Script), "/a\\/b", State::Regexp, none},
    StateCase{"division", in(State::Script), "a/b", State::Script, none},
    StateCase{"line_comment", in(State::Script), "// x", State::ScriptLineComment, none},
    StateCase{"line_comment_ends_at_separator", in(State::Script), "// x\xE2\x80\xA9", State::Script, none},
    StateCase{"hashbang", in(State::Script), "#!x", State::ScriptLineComment, none},
    StateCase{"hash_alone", in(State::Script), "#x", State::Script, none},
    StateCase{"html_open_comment", in(State::Script), "a <!-- x", State::ScriptLineComment, none},
    StateCase{"html_close_comment", in(State::Script), "--> x", State::ScriptLineComment, none},
    StateCase{"block_comment", in(State::Script), "/* x", State::ScriptBlockComment, none},
    StateCase{"block_comment_closed", in(State::Script), "/* x */", State::Script, none}));

// The name "url" is recognised in any case and with white space around the parenthesis, but not as
// the tail of a longer name such as "xurl". What follows the parenthesis picks among three states,
// bare, single-quoted or double-quoted, as they end at different characters. An escaped quote
// keeps its string open.
INSTANTIATE_TEST_SUITE_P(Style, StateTable, ::testing::Values(
    StateCase{"url", in(State::Style), "a { b: url(", State::StyleUrl, none},
    StateCase{"url_quoted_spaced", in(State::Style), "URL ( '", State::StyleSqUrl, none},
    StateCase{"url_dq", in(State::Style), "url(\"", State::StyleDqUrl, none},
    StateCase{"longer_name", in(State::Style), "xurl(", State::Style, none},
    StateCase{"url_closed", in(State::Style), "url(x) ", State::Style, none},
    StateCase{"url_quoted_closed", in(State::Style), "url( \"a\" )", State::Style, none},
    StateCase{"string", in(State::Style), "\"a", State::StyleDqString, none},
    StateCase{"escaped_quote", in(State::Style), "'a\\'", State::StyleSqString, none},
    StateCase{"string_closed", in(State::Style), "\"a\" ", State::Style, none},
    StateCase{"block_comment", in(State::Style), "/* x", State::StyleBlockComment, none},
    StateCase{"line_comment", in(State::Style), "// x", State::StyleLineComment, none},
    StateCase{"line_comment_closed", in(State::Style), "// x\f", State::Style, none}));

// Attribute values are read with their character references decoded.
INSTANTIATE_TEST_SUITE_P(CharRefs, StateTable, ::testing::Values(
    StateCase{"quot_starts_string", text, "<a onclick=\"&quot;", State::ScriptDqString, none},
    StateCase{"numeric_slash_starts_regexp", text, "<a onclick=\"&#x2f;", State::Regexp, none},
    StateCase{"decimal_apos", text, "<a onclick='f(&#39;", State::ScriptSqString, none},
    StateCase{"legacy_name_without_semicolon", text, "<a onclick=\"&quotx", State::ScriptDqString, none},
    StateCase{"unknown_name_literal", text, "<a onclick=\"&bogus;", State::Script, none},
    StateCase{"style_url", text, "<p style=\"background: url&lpar;", State::StyleUrl, none}));

// ---- URL parts ------------------------------------------------------------------

struct UrlCase {
    std::string text;
    // The part decides how a value placed next has to be treated, so the tests track it separately
    // from the state.
    UrlPart want;
};
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.text; }

class UrlPartTable : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlPartTable, TracksThePart) {
    EscapeContext c = after(EscapeContext{}, GetParam().text);
    // The state is the same with double, single or no quotes around the value.
    EXPECT_EQ(c.state, State::Url) << toString(c);
    EXPECT_EQ(c.urlPart, GetParam().want) << toString(c);
}

// While nothing but white space has been read, the part is None, and a value put there could still
// bring its own scheme, such as javascript. After "/x" or "http:" it no longer can. A question
// mark or hash leads on to the query or fragment. References are decoded first, so "&#63;", which
// is a question mark, counts like the character itself.
INSTANTIATE_TEST_SUITE_P(Parts, UrlPartTable, ::testing::Values(
    UrlCase{"<a href=\"", UrlPart::None}, UrlCase{"<a href=\" \t", UrlPart::None},
    UrlCase{"<a href=\"/x", UrlPart::PreQuery}, UrlCase{"<a href=\"http:", UrlPart::PreQuery},
    UrlCase{"<a href=\"/x?y", UrlPart::QueryOrFrag}, UrlCase{"<a href=\"#", UrlPart::QueryOrFrag},
    UrlCase{"<a href=\"/x&#63;", UrlPart::QueryOrFrag}, UrlCase{"<a href=\"/x&quest;", UrlPart::QueryOrFrag},
    UrlCase{"<a href='/x", UrlPart::PreQuery}, UrlCase{"<a href=/x", UrlPart::PreQuery}));

// ---- nudging ----------------------------------------------------------------------

TEST(Nudge, ActionsLandInNamesAndUnquotedValues) {
    // nudge turns the context before an action into the one its output lands in. After a space
    // inside a tag, whatever is printed becomes an attribute name.
    EscapeContext tag = after(text, "<a ");
    EXPECT_EQ(nudge(tag).state, State::AttrName);
    EscapeContext beforeUrl = after(text, "<a href=");
    // No quote has followed the equals sign, so the output starts an unquoted value, which ends at
    // a space or the end of the tag. The state comes from the attribute's kind, here a URL for
    // href.
    EscapeContext v = nudge(beforeUrl);
    EXPECT_EQ(v.state, State::Url);
    EXPECT_EQ(v.delim, Delim::SpaceOrTagEnd);
    // The name is complete and no equals sign has come, so the output can only begin another
    // attribute.
    EscapeContext afterName = after(text, "<a href ");
    EXPECT_EQ(nudge(afterName).state, State::AttrName);
    // In ordinary text there is nothing to move, and the context must come back equal in all its
    // aspects.
    EXPECT_EQ(nudge(text), text);
}

}  // namespace
}  // namespace htmltmpl
