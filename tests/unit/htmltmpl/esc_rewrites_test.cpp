// The literal-text rewrites: what the escaping pass does to the template's
// own text, with no action involved unless the case says so.
#include <gtest/gtest.h>

#include "esc_render.hpp"

namespace htmltmpl {
namespace {

using test::render;

// The source is a complete template and the expected text its complete output, so anything added
// or dropped at either end shows up as well.
struct RewriteCase {
    const char* name;
    std::string source;
    std::string want;
};
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class RewriteTable : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteTable, RewritesLiteralText) {
    // The text field is "T" in all rows, which makes an action's output easy to spot in the
    // expected text. A parse or execution failure comes back from render as a text starting with
    // "ERROR: ", so it fails the comparison and shows its reason.
    EXPECT_EQ(render(GetParam().source, "T"), GetParam().want) << GetParam().source;
}

// A "<" survives where it begins a tag or a doctype; elsewhere it becomes a reference. In "a<<p>"
// the first one is followed by another "<" and is escaped, the second starts a tag and stays.
// Before an action it is escaped too, or the action's value would turn into a tag name.
INSTANTIATE_TEST_SUITE_P(LessThanInText, RewriteTable, ::testing::Values(
    RewriteCase{"between_words", "a < b", "a &lt; b"},
    RewriteCase{"before_digit", "1 <2", "1 &lt;2"},
    RewriteCase{"at_end", "a<", "a&lt;"},
    RewriteCase{"slash_space", "</ >", "&lt;/ >"},
    RewriteCase{"before_a_tag", "a<<p>", "a&lt;<p>"},
    RewriteCase{"tags_unchanged", "<p class=x>a</p><br/>", "<p class=x>a</p><br/>"},
    RewriteCase{"doctype", "<!DOCTYPE html><p>", "<!DOCTYPE html><p>"},
    RewriteCase{"doctype_lower", "<!doctype html>", "<!doctype html>"},
    RewriteCase{"bang_not_doctype", "<!x>", "&lt;!x>"},
    RewriteCase{"before_action", "<{{.Text}}", "&lt;T"}));

// Inside textarea and title the one thing that counts as markup is the element's own end tag, so
// other tags and comments have their "<" escaped. A longer name such as titlex doesn't end the
// title, and the action after it still belongs to the title. After the real end tag, in any case
// of letters, the rule for ordinary text applies again.
INSTANTIATE_TEST_SUITE_P(LessThanInRcdata, RewriteTable, ::testing::Values(
    RewriteCase{"textarea", "<textarea>a<b</textarea>", "<textarea>a&lt;b</textarea>"},
    RewriteCase{"tag_like", "<title><b>x</b></title>", "<title>&lt;b>x&lt;/b></title>"},
    RewriteCase{"comment_like", "<title><!-- x --></title>", "<title>&lt;!-- x --></title>"},
    RewriteCase{"not_the_end_tag", "<title>a</titlex>{{.Text}}</title>", "<title>a&lt;/titlex>T</title>"},
    RewriteCase{"end_tag_any_case", "<TEXTAREA>a</TextArea >b < c", "<TEXTAREA>a</TextArea >b &lt; c"}));

// A comment goes together with any markup and actions in it, and nothing is put in its place: the
// x and y around it become "xy".
INSTANTIATE_TEST_SUITE_P(HtmlComments, RewriteTable, ::testing::Values(
    RewriteCase{"removed", "x<!-- comment -->y", "xy"},
    RewriteCase{"with_markup_inside", "x<!-- <p>a</p> -->y", "xy"},
    RewriteCase{"action_inside", "x<!-- {{.Text}} -->y", "xy"},
    RewriteCase{"several", "<!--a-->1<!--b-->2", "12"}));

// A block comment has to leave something behind, or "a" and "b" would fuse into one name. A space
// does, unless the comment held a line terminator; then a line feed is left, because JavaScript
// may insert a semicolon at a line break. CR and U+2028 count as such terminators. A line comment
// is removed up to its terminator, which stays as written. In an attribute, comments are kept.
INSTANTIATE_TEST_SUITE_P(ScriptComments, RewriteTable, ::testing::Values(
    RewriteCase{"block_to_space", "<script>a/* x */b</script>", "<script>a b</script>"},
    RewriteCase{"block_with_lf", "<script>a/* x\n y */b</script>", "<script>a\nb</script>"},
    RewriteCase{"block_with_cr", "<script>a/* x\r */b</script>", "<script>a\nb</script>"},
    RewriteCase{"block_with_line_separator", "<script>a/* \xE2\x80\xA8 */b</script>", "<script>a\nb</script>"},
    RewriteCase{"line", "<script>a // x\nb</script>", "<script>a \nb</script>"},
    RewriteCase{"line_to_cr", "<script>a // x\rb</script>", "<script>a \rb</script>"},
    RewriteCase{"hashbang", "<script>#! x\nb</script>", "<script>\nb</script>"},
    RewriteCase{"html_open", "<script>a <!-- x\nb</script>", "<script>a \nb</script>"},
    RewriteCase{"html_close", "<script>a\n--> x\nb</script>", "<script>a\n\nb</script>"},
    RewriteCase{"end_tag_inside_comment_ignored", "<script>/* </script> */a</script>", "<script> a</script>"},
    RewriteCase{"in_attribute_kept", "<a onclick=\"a/* x */b // y\">", "<a onclick=\"a/* x */b // y\">"}));

// CSS treats a line break like any other white space, so a block comment becomes a space even when
// it spans lines. A line comment also ends at a form feed, which CSS counts as a newline.
INSTANTIATE_TEST_SUITE_P(StyleComments, RewriteTable, ::testing::Values(
    RewriteCase{"block_to_space_even_with_lf", "<style>a/* x\n */b</style>", "<style>a b</style>"},
    RewriteCase{"line", "<style>a // x\nb</style>", "<style>a \nb</style>"},
    RewriteCase{"line_to_form_feed", "<style>a // x\fb</style>", "<style>a \fb</style>"},
    RewriteCase{"in_attribute_kept", "<p style=\"a/* x */b\">", "<p style=\"a/* x */b\">"}));

// The HTML parser knows nothing of JavaScript quoting, so an end tag within a literal would end
// the script element. Writing its "<" as \x3C hides it from the parser while the script still sees
// the same character. This is done inside literals and only before script, its end tag or a
// comment opening; in "a<b" the sign is an operator, and an escape there would be a syntax error.
INSTANTIATE_TEST_SUITE_P(SpecialTagsInScriptLiterals, RewriteTable, ::testing::Values(
    RewriteCase{"in_string", "<script>var s = \"<script></script>\";</script>",
                "<script>var s = \"\\x3Cscript>\\x3C/script>\";</script>"},
    RewriteCase{"any_case", "<script>var s = '</SCRIPT>';</script>", "<script>var s = '\\x3C/SCRIPT>';</script>"},
    RewriteCase{"comment_open", "<script>'<!--'</script>", "<script>'\\x3C!--'</script>"},
    RewriteCase{"template_literal", "<script>`<script>`</script>", "<script>`\\x3Cscript>`</script>"},
    RewriteCase{"regexp", "<script>x = /</script>/</script>", "<script>x = /\\x3C/script>/</script>"},
    RewriteCase{"other_tags_unchanged", "<script>\"<b></b>\"</script>", "<script>\"<b></b>\"</script>"},
    RewriteCase{"outside_literals_unchanged", "<script>a<b</script>", "<script>a<b</script>"}));

// Existing references aren't escaped a second time, an invalid byte and a CRLF pass as they are,
// and no final newline is added. In scripts and styles, comparison signs and selectors stay as
// well.
INSTANTIATE_TEST_SUITE_P(NothingElse, RewriteTable, ::testing::Values(
    RewriteCase{"empty_template", "", ""},
    RewriteCase{"references_spaces_bytes", "&amp; &lt;\xFF \r\n\t", "&amp; &lt;\xFF \r\n\t"},
    RewriteCase{"no_final_newline", "<p>x</p>", "<p>x</p>"},
    RewriteCase{"script_content", "<script>if (a < b && c > d) {}</script>", "<script>if (a < b && c > d) {}</script>"},
    RewriteCase{"style_content", "<style>p > a { color: red }</style>", "<style>p > a { color: red }</style>"}));

}  // namespace
}  // namespace htmltmpl
