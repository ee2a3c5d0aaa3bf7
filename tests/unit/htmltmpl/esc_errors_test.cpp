// Every escaping error: the template that causes it and the whole error text
// ("contextual escaping:" + position + ": " + description). Positions are
// the action or control structure concerned (line:column, the column in
// bytes from 0), or the template name alone for literal text and the end.
#include <gtest/gtest.h>

#include "esc_render.hpp"
#include "htmltmpl/escape.hpp"
#include "htmltmpl/parse.hpp"

namespace htmltmpl {
namespace {

using test::render;

// The expected text holds only what follows the template name: it starts with ":line:column: "
// when there is a position and with ": " when there is none.
struct ErrorCase {
    const char* name;
    std::string source;
    std::string want;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class EscapingErrorTable : public ::testing::TestWithParam<ErrorCase> {};

// On failure render returns the error text behind "ERROR: ", so one string comparison covers both
// the failure and its wording. The value "x" plays no part; the template alone decides.
TEST_P(EscapingErrorTable, FailsWithTheText) {
    EXPECT_EQ(render(GetParam().source, "x"), "ERROR: contextual escaping:message.html" + GetParam().want)
        << GetParam().source;
}

// The context right after <a href=" with no URL character read yet, hence url=none. One more
// literal character makes it url=path, as in the in_quoted_value case below.
const std::string urlDq = "(in=url, quote=double, url=none, slash=regexp, attr=url, element=none)";
const std::string text = "(in=text, quote=none, url=none, slash=regexp, attr=none, element=none)";

// In the first row the value stands either at the start of the URL or after "?", and these need
// different escaping. Its column counts 9 bytes of tag, 12 of if, 3 of literal, 7 of end and the
// two opening braces: 33. The escapers html and urlquery must come last in a pipeline, and html is
// refused even there in an unquoted value, where spaces need escaping too.
INSTANTIATE_TEST_SUITE_P(Actions, EscapingErrorTable, ::testing::Values(
    ErrorCase{"ambiguous_url", "<a href=\"{{if .Text}}/x?{{end}}{{.Text}}\">",
              ":1:33: {{.Text}} appears in an ambiguous context within a URL"},
    ErrorCase{"html_not_last", "{{.Text | html | print}}",
              ":1:2: predefined escaper \"html\" disallowed in template"},
    ErrorCase{"urlquery_not_last", "<a href=\"{{urlquery .Text | print}}\">",
              ":1:11: predefined escaper \"urlquery\" disallowed in template"},
    ErrorCase{"html_in_unquoted_plain_value", "<p title={{.Text | html}}>",
              ":1:11: predefined escaper \"html\" disallowed in template"}));

// All ways through a branch must end in the same context; a missing else counts as an empty one
// that changes nothing. A range body is also entered from its own end: the second pass over <a
// title=' starts inside the quoted value, closes it with the quote and ends in the tag, unlike the
// first. A break or continue is compared with the end of the body and reported at its own
// position.
INSTANTIATE_TEST_SUITE_P(Branches, EscapingErrorTable, ::testing::Values(
    ErrorCase{"if", "x\n {{if .Text}}<a href=\"{{end}}",
              ":2:6: {{if}} branches end in different contexts: " + urlDq + ", " + text},
    ErrorCase{"if_else", "{{if .Text}}<p>{{else}}<p{{end}}",
              ":1:5: {{if}} branches end in different contexts: " + text +
                  ", (in=tag, quote=none, url=none, slash=regexp, attr=none, element=none)"},
    ErrorCase{"with", "{{with .Text}}<a href=\"{{end}}",
              ":1:7: {{with}} branches end in different contexts: " + urlDq + ", " + text},
    ErrorCase{"range_else", "{{range .Text}}{{else}}<a href=\"{{end}}",
              ":1:8: {{range}} branches end in different contexts: " + text + ", " + urlDq},
    ErrorCase{"range_reentry", "{{range .Text}}<a title='{{end}}",
              ":1:8: on range loop re-entry: {{range}} branches end in different contexts: "
              "(in=attr-value, quote=single, url=none, slash=regexp, attr=none, element=none), "
              "(in=tag, quote=none, url=none, slash=regexp, attr=none, element=none)"},
    ErrorCase{"range_break", "{{range .Text}}{{if .}}{{break}}{{end}}<a href=\"{{end}}",
              ":1:25: at range loop break: {{range}} branches end in different contexts: " + urlDq + ", " + text},
    ErrorCase{"range_continue", "{{range .Text}}{{if .}}{{continue}}{{end}}<a href=\"{{end}}",
              ":1:25: at range loop continue: {{range}} branches end in different contexts: " + urlDq + ", " + text}));

// Called inside script, t opens a string with its lone quote and ends in it, so the branch with
// the self-call and the one without never agree. The long name marks the copy of t made for that
// starting context. Column 60 is where the body of t begins; column 62 is the name in the inner
// call of v.
INSTANTIATE_TEST_SUITE_P(Calls, EscapingErrorTable, ::testing::Values(
    ErrorCase{"no_such_template", "{{template \"nope\"}}", ":1:11: no such template \"nope\""},
    ErrorCase{"output_context_unsettled",
              "<script>var a = [{{template \"t\" .}}];</script>"
              "{{define \"t\"}}{{if .Tail}}{{template \"t\" .Tail}}{{end}}{{.Head}}\",{{end}}",
              ":1:60: cannot compute output context for template "
              "t$(in=script, quote=none, url=none, slash=regexp, attr=none, element=script)"},
    // Each call opens one more "${", so every call needs a copy of its own.
    ErrorCase{"self_call_ever_deeper",
              "<script>{{template \"v\"}}</script>{{define \"v\"}}`${ {{template \"v\"}} }`{{end}}",
              ":1:62: cannot compute output context for template v"}));

// Output has to end in plain text, whatever was left open. The end belongs to no action, so only
// the template name is given.
INSTANTIATE_TEST_SUITE_P(End, EscapingErrorTable, ::testing::Values(
    ErrorCase{"in_quoted_value", "<a href=\"x",
              ": ends in a non-text context: (in=url, quote=double, url=path, slash=regexp, attr=url, element=none)"},
    ErrorCase{"in_open_tag", "<p",
              ": ends in a non-text context: (in=tag, quote=none, url=none, slash=regexp, attr=none, element=none)"},
    ErrorCase{"in_script", "<script>",
              ": ends in a non-text context: (in=script, quote=none, url=none, slash=regexp, attr=none, element=script)"},
    ErrorCase{"in_comment", "<!-- x",
              ": ends in a non-text context: (in=html-comment, quote=none, url=none, slash=regexp, attr=none, element=none)"},
    ErrorCase{"in_rcdata", "<title>x",
              ": ends in a non-text context: (in=rcdata, quote=none, url=none, slash=regexp, attr=none, element=title)"}));

// The excerpt in a message is quoted, so one backslash shows as two. It is cut to 32 bytes for
// names and slashes: " b'", the letters c to z and "01234" make 3 + 24 + 5. The slash is ambiguous
// because it divides after "a" but opens a regexp after "b+". A backslash just before an action is
// refused because the value would complete the escape.
INSTANTIATE_TEST_SUITE_P(LiteralText, EscapingErrorTable, ::testing::Values(
    ErrorCase{"quote_in_unquoted_value", "<a title=x'y>", ": \"'\" in unquoted attr: \"x'y\""},
    ErrorCase{"equals_in_unquoted_value", "<a title=x=y>", ": \"=\" in unquoted attr: \"x=y\""},
    ErrorCase{"grave_in_unquoted_value", "<a title=`x>", ": \"`\" in unquoted attr: \"`x\""},
    ErrorCase{"lt_in_unquoted_value", "<a title=a<b>", ": \"<\" in unquoted attr: \"a<b\""},
    ErrorCase{"quote_in_attr_name", "<a b\"c=1>", ": \"\\\"\" in attribute name: \" b\\\"c=1>\""},
    ErrorCase{"attr_name_quoted_to_32", "<a b'cdefghijklmnopqrstuvwxyz0123456789>",
              ": \"'\" in attribute name: \" b'cdefghijklmnopqrstuvwxyz01234\""},
    ErrorCase{"lt_in_attr_name", "<a <b>", ": \"<\" in attribute name: \" <b>\""},
    ErrorCase{"no_attr_name", "<a =x>", ": expected space, attr name, or end of tag, but got \"=x>\""},
    ErrorCase{"ambiguous_slash", "<script>{{if .Text}}a{{else}}b+{{end}}/x/</script>",
              ": '/' could start a division or regexp: \"/x/\""},
    ErrorCase{"ambiguous_slash_quoted_to_32", "<script>{{if .Text}}a{{else}}b+{{end}}/abcdefghijklmnopqrstuvwxyz0123456789",
              ": '/' could start a division or regexp: \"/abcdefghijklmnopqrstuvwxyz01234\""},
    ErrorCase{"unfinished_js_string_escape", "<script>var s = \"a\\{{.Text}}\"</script>",
              ": unfinished escape sequence in JS string: \"a\\\\\""},
    ErrorCase{"unfinished_template_literal_escape", "<script>`\\{{.Text}}`</script>",
              ": unfinished escape sequence in JS string: \"\\\\\""},
    ErrorCase{"unfinished_regexp_charset", "<script>/[{{.Text}}]/</script>", ": unfinished JS regexp charset: \"[\""},
    ErrorCase{"unfinished_css_string_escape", "<style>p { content: \"a\\{{.Text}}\" }</style>",
              ": unfinished escape sequence in CSS string: \"a\\\\\""}));

// A called template without any body; the parser never makes one, so the
// set is built by hand.
TEST(EscapingErrors, CalleeWithoutBody) {
    // Parsing succeeds although "hollow" doesn't exist yet: called names are looked up only during
    // escaping.
    Result<TemplateSet> set = parse("message.html", "<p>{{template \"hollow\"}}</p>", FuncMap{});
    ASSERT_TRUE(set.ok()) << set.error().text;
    auto hollow = std::make_unique<Tree>();
    hollow->name = "hollow";
    hollow->parseName = "message.html";
    // The set takes over the tree, which has a name but no root, so the lookup succeeds and the
    // missing body is what fails.
    set->add(std::move(hollow));
    Result<void> r = escapeTemplateSet(*set, "message.html");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "contextual escaping:message.html:1:14: \"hollow\" is an incomplete or empty template");
}

// An escaping failure leaves the caller's buffer as it was, on every try.
TEST(EscapingErrors, NothingIsWrittenAndTheErrorStays) {
    // The unclosed href doesn't stop parsing; the error appears at execute.
    Result<HtmlTemplate> t = HtmlTemplate::parse("message.html", "<p>{{.Text}}</p><a href=\"");
    ASSERT_TRUE(t.ok());
    const RecordField fields[] = {{"ClientID", "clientID", "id"}, {"Text", "text", "x"}};
    const Record message{"chat::Message", fields};
    // The second round shows that a failed attempt doesn't leave a template that then executes.
    for (int i = 0; i < 2; ++i) {
        // Starting with content shows up clearing as well as appending.
        std::string out = "kept";
        Result<void> r = t->execute(Value::record(message), out);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(out, "kept");
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the printed context open.
        EXPECT_EQ(r.error().text.rfind("contextual escaping:message.html: ends in a non-text context: ", 0), 0u);
    }
}

}  // namespace
}  // namespace htmltmpl
