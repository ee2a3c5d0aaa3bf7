// Each escaping context, end to end: a template and a message in, the
// rendered bytes out, as the context table and the escaper tables say.
#include <gtest/gtest.h>

#include "esc_render.hpp"

namespace htmltmpl {
namespace {

using test::clientId;
using test::render;
using namespace std::string_literals;

// One template with the message text put into it. The strings are std::string rather than char
// pointers so that a value can hold a NUL byte, written with the s suffix. Rows that print only
// the client ID leave text empty.
struct ContextCase {
    const char* name;
    std::string source;
    std::string text;
    std::string want;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ContextCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ContextCase& c, std::ostream* os) { *os << c.name; }

class ContextTable : public ::testing::TestWithParam<ContextCase> {};

TEST_P(ContextTable, RendersEscapedForItsContext) {
    const ContextCase& c = GetParam();
    EXPECT_EQ(render(c.source, c.text), c.want) << c.source;
}

// Markup characters, both quotes and the plus sign become character references, while line breaks
// and tabs pass unchanged. A NUL becomes U+FFFD, the bytes EF BF BD; its literal is split before
// "b" because the hex escape would otherwise take the b as another digit. A lone dot prints the
// whole message in braces, escaped as well.
INSTANTIATE_TEST_SUITE_P(Text, ContextTable, ::testing::Values(
    ContextCase{"specials", "<p>{{.Text}}</p>", "<>&'\"+", "<p>&lt;&gt;&amp;&#39;&#34;&#43;</p>"},
    ContextCase{"line_breaks_unchanged", "{{.Text}}", "a\nb\r\n\tc", "a\nb\r\n\tc"},
    ContextCase{"nul", "{{.Text}}", "a\0b"s, "a\xEF\xBF\xBD" "b"},
    ContextCase{"empty", "[{{.Text}}]", "", "[]"},
    ContextCase{"client_id", "{{.ClientID}}", "", clientId},
    ContextCase{"dot_alone", "{{.}}", "hi <b>", "{" + clientId + " hi &lt;b&gt;}"},
    ContextCase{"after_end_tag", "<p>x</p>{{.Text}}", "<", "<p>x</p>&lt;"}));

// In textarea and title the browser looks only for the end tag and character references, so
// escaping "<" keeps a value from closing the element. Element names are recognised in either case
// and written out as they stood.
INSTANTIATE_TEST_SUITE_P(Rcdata, ContextTable, ::testing::Values(
    ContextCase{"textarea", "<textarea>{{.Text}}</textarea>", "</textarea><b>",
                "<textarea>&lt;/textarea&gt;&lt;b&gt;</textarea>"},
    ContextCase{"title_nul", "<title>{{.Text}}</title>", "a\0"s, "<title>a\xEF\xBF\xBD</title>"},
    ContextCase{"title_client_id", "<TITLE>{{.ClientID}}</TITLE>", "", "<TITLE>" + clientId + "</TITLE>"}));

// Here the value becomes an attribute name. An ordinary name is lowercased, "Title" to "title",
// but a name such as onclick would turn the attribute's value into script and is replaced by
// ZgotmplZ. The last two rows check that a name is still expected after an attribute without a
// value and after a closed quote.
INSTANTIATE_TEST_SUITE_P(AttrName, ContextTable, ::testing::Values(
    ContextCase{"client_id_refused", "<p {{.ClientID}}>", "", "<p ZgotmplZ>"},
    ContextCase{"plain_name", "<p {{.Text}}=\"x\">", "Title", "<p title=\"x\">"},
    ContextCase{"event_handler_refused", "<p {{.Text}}=\"x\">", "onclick", "<p ZgotmplZ=\"x\">"},
    ContextCase{"after_valueless_attr", "<input checked {{.Text}}>", "disabled", "<input checked disabled>"},
    ContextCase{"after_value", "<p id=\"a\" {{.Text}}>", "hidden", "<p id=\"a\" hidden>"}));

// Without quotes a space would end the value, so "a b" becomes a&#32;b, and an empty value would
// leave nothing after the equals sign, so ZgotmplZ fills the place. An unquoted NUL gives a
// character reference instead of the raw U+FFFD bytes. srclang isn't taken for a URL although it
// begins with "src", so "javascript:x" passes there.
INSTANTIATE_TEST_SUITE_P(PlainAttr, ContextTable, ::testing::Values(
    ContextCase{"double_quoted", "<p title=\"{{.Text}}\">", "<>&'\"+", "<p title=\"&lt;&gt;&amp;&#39;&#34;&#43;\">"},
    ContextCase{"single_quoted_nul", "<p title='{{.Text}}'>", "a\0"s, "<p title='a\xEF\xBF\xBD'>"},
    ContextCase{"client_id", "<p class=\"{{.ClientID}}\">", "", "<p class=\"" + clientId + "\">"},
    ContextCase{"unquoted_space", "<p title={{.Text}}>", "a b", "<p title=a&#32;b>"},
    ContextCase{"unquoted_nul", "<p title={{.Text}}>", "\0"s, "<p title=&#xfffd;>"},
    ContextCase{"unquoted_empty", "<p title={{.Text}}>", "", "<p title=ZgotmplZ>"},
    ContextCase{"unquoted_client_id", "<p id={{.ClientID}}>", "", "<p id=" + clientId + ">"},
    ContextCase{"srclang_is_plain", "<track srclang=\"{{.Text}}\">", "javascript:x", "<track srclang=\"javascript:x\">"},
    ContextCase{"script_type_value", "<script type=\"{{.Text}}\"></script>", "a\"", "<script type=\"a&#34;\"></script>"}));

// At the start of a URL only http, https and mailto pass as schemes, in any case; a colon after a
// slash makes no scheme. Literal text such as "/p/" before the value ends that check, a space does
// not. Before "?" or "#" the value is normalised, then attribute-escaped: a"&b becomes a%22&b,
// then a%22&amp;b. After them it is one component, so "&" turns into %26 and "/" into %2f; &#63;
// counts as "?" because references are decoded first. The last rows show which attribute names
// count as URLs.
INSTANTIATE_TEST_SUITE_P(Url, ContextTable, ::testing::Values(
    ContextCase{"javascript_refused", "<a href=\"{{.Text}}\">", "javascript:alert(1)", "<a href=\"#ZgotmplZ\">"},
    ContextCase{"javascript_any_case", "<a href=\"{{.Text}}\">", "JaVaScRiPt:x", "<a href=\"#ZgotmplZ\">"},
    ContextCase{"http_upper", "<a href=\"{{.Text}}\">", "HTTP://x.y/a b", "<a href=\"HTTP://x.y/a%20b\">"},
    ContextCase{"https_mixed", "<a href=\"{{.Text}}\">", "hTTpS://x", "<a href=\"hTTpS://x\">"},
    ContextCase{"mailto", "<a href=\"{{.Text}}\">", "MAILTO:a@b", "<a href=\"MAILTO:a@b\">"},
    ContextCase{"no_scheme", "<a href=\"{{.Text}}\">", "/a:b", "<a href=\"/a:b\">"},
    ContextCase{"normalized_then_attr", "<a href=\"{{.Text}}\">", "a\"&b", "<a href=\"a%22&amp;b\">"},
    ContextCase{"path_no_filter", "<a href=\"/p/{{.Text}}\">", "javascript:x", "<a href=\"/p/javascript:x\">"},
    ContextCase{"leading_space_still_start", "<a href=\" {{.Text}}\">", "javascript:x", "<a href=\" #ZgotmplZ\">"},
    ContextCase{"query", "<a href=\"/s?q={{.Text}}\">", "a b&c", "<a href=\"/s?q=a%20b%26c\">"},
    ContextCase{"fragment", "<a href=\"#{{.Text}}\">", "a/b", "<a href=\"#a%2fb\">"},
    ContextCase{"char_ref_question_mark", "<a href=\"/s&#63;{{.Text}}\">", "/x y", "<a href=\"/s&#63;%2fx%20y\">"},
    ContextCase{"unquoted", "<a href={{.Text}}>", "x y", "<a href=x%20y>"},
    ContextCase{"client_id", "<a href=\"/u/{{.ClientID}}\">", "", "<a href=\"/u/" + clientId + "\">"},
    ContextCase{"client_id_at_start", "<a href=\"{{.ClientID}}\">", "", "<a href=\"" + clientId + "\">"},
    ContextCase{"data_prefix", "<a data-href=\"{{.Text}}\">", "javascript:x", "<a data-href=\"#ZgotmplZ\">"},
    ContextCase{"namespaced", "<a xlink:href=\"{{.Text}}\">", "javascript:x", "<a xlink:href=\"#ZgotmplZ\">"},
    ContextCase{"xmlns_prefix", "<a xmlns:svg=\"{{.Text}}\">", "javascript:x", "<a xmlns:svg=\"#ZgotmplZ\">"},
    ContextCase{"name_holds_url", "<a imageurl=\"{{.Text}}\">", "javascript:x", "<a imageurl=\"#ZgotmplZ\">"},
    ContextCase{"upper_case_name", "<A HREF=\"{{.Text}}\">", "javascript:x", "<A HREF=\"#ZgotmplZ\">"}));

// Entries are split at commas and checked one by one. The first stays whole; the second is
// replaced together with its "1x", and the space after the comma goes too.
INSTANTIATE_TEST_SUITE_P(Srcset, ContextTable, ::testing::Values(
    ContextCase{"entries", "<img srcset=\"{{.Text}}\">", "a.png 2x, javascript:x 1x", "<img srcset=\"a.png 2x,#ZgotmplZ\">"},
    ContextCase{"client_id", "<img srcset=\"{{.ClientID}}\">", "", "<img srcset=\"" + clientId + "\">"}));

INSTANTIATE_TEST_SUITE_P(Script, ContextTable, ::testing::Values(
    ContextCase{"one_letter", "<script>var t = {{.Text}};</script>", "a", "<script>var t = \"a\";</script>"},
    ContextCase{"client_id_json", "<script>{{.ClientID}}</script>", "", "<script>\"" + clientId + "\"</script>"},
    ContextCase{"dot_alone_json", "<script>{{.}}</script>", "<x>",
                "<script>{\"clientID\":\"" + clientId + "\",\"text\":\"\\u003cx\\u003e\"}</script>"},
    ContextCase{"end_tag_in_value", "<script>{{.Text}}</script>", "</script>", "<script>\"\\u003c/script\\u003e\"</script>"},
    ContextCase{"slash_after_value_divides", "<script>a = {{.Text}} / {{.Text}}</script>", "x",
                "<script>a = \"x\" / \"x\"</script>"},
    ContextCase{"event_handler", "<button onclick=\"f({{.Text}})\">", "a'b", "<button onclick=\"f(&#34;a&#39;b&#34;)\">"},
    ContextCase{"event_handler_unquoted", "<button onclick={{.Text}}>", "a b", "<button onclick=&#34;a&#32;b&#34;>"},
    ContextCase{"module_type", "<script type=\"module\">{{.Text}}</script>", "a", "<script type=\"module\">\"a\"</script>"},
    ContextCase{"type_with_params", "<script type=\" Text/JavaScript; charset=utf-8\">{{.Text}}</script>", "a",
                "<script type=\" Text/JavaScript; charset=utf-8\">\"a\"</script>"},
    ContextCase{"non_script_type_is_text", "<script type=\"text/template\">{{.Text}}</script>", "<b>",
                "<script type=\"text/template\">&lt;b&gt;</script>"}));

INSTANTIATE_TEST_SUITE_P(ScriptString, ContextTable, ::testing::Values(
    ContextCase{"end_tag", "<script>var s = \"{{.Text}}\";</script>", "</script>",
                "<script>var s = \"\\u003c\\/script\\u003e\";</script>"},
    ContextCase{"single_quoted", "<script>var s = '{{.Text}}';</script>", "'\\", "<script>var s = '\\u0027\\\\';</script>"},
    ContextCase{"client_id", "<script>var s = \"{{.ClientID}}\";</script>", "", "<script>var s = \"" + clientId + "\";</script>"},
    ContextCase{"in_attribute_no_attr_escaper", "<a onclick=\"alert('{{.Text}}')\">", "a\"&b",
                "<a onclick=\"alert('a\\u0022\\u0026b')\">"}));

// Dollar signs, braces and backquotes are escaped so that a value can neither open an
// interpolation nor end the literal. Inside "${ }" it is a quoted script value again. Braces are
// counted: in "${ {a:1} }" the first closing brace ends the object, the second returns to the
// literal.
INSTANTIATE_TEST_SUITE_P(TemplateLiteral, ContextTable, ::testing::Values(
    ContextCase{"literal", "<script>var s = `{{.Text}}`;</script>", "${x}`", "<script>var s = `\\u0024\\u007bx\\u007d\\u0060`;</script>"},
    ContextCase{"client_id", "<script>`{{.ClientID}}`</script>", "", "<script>`" + clientId + "`</script>"},
    ContextCase{"interpolation_is_script", "<script>`a${ {{.Text}} }b`</script>", "x", "<script>`a${ \"x\" }b`</script>"},
    ContextCase{"back_in_literal", "<script>`${a}{{.Text}}`</script>", "$", "<script>`${a}\\u0024`</script>"},
    ContextCase{"nested_braces", "<script>`${ {a:1} }{{.Text}}`</script>", "{", "<script>`${ {a:1} }\\u007b`</script>"}));

// A slash opens a regexp after "=", "return", a single minus or an opening parenthesis. Characters
// with a meaning in patterns get a backslash. An empty value becomes (?:), since two adjacent
// slashes would start a line comment.
INSTANTIATE_TEST_SUITE_P(Regexp, ContextTable, ::testing::Values(
    ContextCase{"dot", "<script>var r = /{{.Text}}/;</script>", "a.b", "<script>var r = /a\\.b/;</script>"},
    ContextCase{"empty", "<script>var r = /{{.Text}}/;</script>", "", "<script>var r = /(?:)/;</script>"},
    ContextCase{"client_id_hyphens", "<script>/{{.ClientID}}/</script>", "",
                "<script>/0f8e6a2c\\-4b1d\\-4c3e\\-9a7f\\-123456789abc/</script>"},
    ContextCase{"after_keyword", "<script>return /{{.Text}}/</script>", "|", "<script>return /\\|/</script>"},
    ContextCase{"after_odd_minus", "<script>x = -/{{.Text}}/</script>", "(", "<script>x = -/\\(/</script>"},
    ContextCase{"after_paren_open", "<script>f(/{{.Text}}/)</script>", "*", "<script>f(/\\*/)</script>"}));

// Outside strings a CSS value is checked, not escaped: it passes whole or ZgotmplZ replaces it
// whole, so nothing of "red;}" remains.
INSTANTIATE_TEST_SUITE_P(Style, ContextTable, ::testing::Values(
    ContextCase{"attribute", "<p style=\"color: {{.Text}}\">", "red", "<p style=\"color: red\">"},
    ContextCase{"refused", "<p style=\"color: {{.Text}}\">", "expression(alert(1))", "<p style=\"color: ZgotmplZ\">"},
    ContextCase{"element", "<style>p { color: {{.Text}} }</style>", "red;}", "<style>p { color: ZgotmplZ }</style>"},
    ContextCase{"client_id", "<style>p { x: {{.ClientID}} }</style>", "", "<style>p { x: " + clientId + " }</style>"}));

// The space in "a\22 b" ends the hex escape; without it CSS would read b as a third digit. A
// string may serve as a URL, so a scheme is checked at its start and text after "?" is
// percent-encoded. The same holds inside url(), quoted or not, in either case and with spaces
// around the parentheses.
INSTANTIATE_TEST_SUITE_P(StyleString, ContextTable, ::testing::Values(
    ContextCase{"escaped", "<style>p { font-family: \"{{.Text}}\" }</style>", "a\"b",
                "<style>p { font-family: \"a\\22 b\" }</style>"},
    ContextCase{"scheme_refused_at_start", "<style>p { content: '{{.Text}}' }</style>", "javascript:x",
                "<style>p { content: '#ZgotmplZ' }</style>"},
    ContextCase{"after_question_mark", "<style>p { content: \"?{{.Text}}\" }</style>", "a b",
                "<style>p { content: \"?a%20b\" }</style>"},
    ContextCase{"in_attribute_no_attr_escaper", "<p style=\"font-family: '{{.Text}}'\">", "a&b",
                "<p style=\"font-family: 'a\\26 b'\">"},
    ContextCase{"client_id", "<style>p { content: \"{{.ClientID}}\" }</style>", "",
                "<style>p { content: \"" + clientId + "\" }</style>"},
    ContextCase{"url_function", "<style>p { background: url({{.Text}}) }</style>", "javascript:x",
                "<style>p { background: url(#ZgotmplZ) }</style>"},
    ContextCase{"url_function_quoted", "<style>p { background: URL ( \"/a?{{.Text}}\" ) }</style>", "a b",
                "<style>p { background: URL ( \"/a?a%20b\" ) }</style>"}));

// Comments are dropped together with the value in them. A script or style block comment leaves a
// space so that a and b don't run together, or a line break if it held one, because JavaScript may
// end a statement there. A line comment keeps its line break. Within an attribute the comment
// stays and only the value vanishes, leaving two spaces.
INSTANTIATE_TEST_SUITE_P(Comment, ContextTable, ::testing::Values(
    ContextCase{"html_comment", "a<!-- {{.Text}} -->b", "x", "ab"},
    ContextCase{"script_block_comment", "<script>a/* {{.Text}} */b</script>", "x", "<script>a b</script>"},
    ContextCase{"script_block_comment_line_end", "<script>a/*\n{{.Text}} */b</script>", "x", "<script>a\nb</script>"},
    ContextCase{"script_line_comment", "<script>a// {{.Text}}\nb</script>", "x", "<script>a\nb</script>"},
    ContextCase{"style_comment", "<style>a/* {{.Text}} */b</style>", "x", "<style>a b</style>"},
    ContextCase{"in_attribute_kept", "<a onclick=\"/* {{.Text}} */\">", "x", "<a onclick=\"/*  */\">"}));

}  // namespace
}  // namespace htmltmpl
