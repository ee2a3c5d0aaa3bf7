// HtmlTemplate as the chat uses it: parse once, execute per recipient; the
// language's control structures going through the escaping pass; errors
// from each stage passed on verbatim.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "esc_render.hpp"

namespace htmltmpl {
namespace {

using test::clientId;
using test::render;

// Keeps the strings, the field array and the record together in one object, so that they live
// equally long. The tests hold it in a local variable while a template runs on its value.
class Message {
public:
    // The fields are built from the members, not from the parameters, which have been moved from
    // by then.
    Message(std::string id, std::string text)
        : id_(std::move(id)), text_(std::move(text)),
          fields_{RecordField{"ClientID", "clientID", id_}, RecordField{"Text", "text", text_}} {}
    Value value() const { return Value::record(record_); }

private:
    // Members are initialised in the order they are declared, whatever the constructor's list
    // says. The strings must therefore come before the fields that refer to them, and the fields
    // before the record.
    std::string id_, text_;
    RecordField fields_[2];
    Record record_{"chat::Message", fields_};
};

TEST(HtmlTemplate, ExecutesRepeatedlyWithTheSameEscaping) {
    Result<HtmlTemplate> t = HtmlTemplate::parse(
        "message.html", "<div class=\"m\" data-id=\"{{.ClientID}}\"><b>{{.Text}}</b></div>\n");
    ASSERT_TRUE(t.ok()) << t.error().text;
    // The escaped text has to be the same in all three rounds. If an execution added the escapers
    // again, the ampersand of "&lt;" would itself be escaped in the second round. The text already
    // in the output string checks that execute appends.
    for (int i = 0; i < 3; ++i) {
        Message m("id-" + std::to_string(i), "<i>&</i>");
        std::string out = "before|";
        ASSERT_TRUE(t->execute(m.value(), out).ok());
        EXPECT_EQ(out, "before|<div class=\"m\" data-id=\"id-" + std::to_string(i) +
                           "\"><b>&lt;i&gt;&amp;&lt;/i&gt;</b></div>\n");
    }
}

TEST(HtmlTemplate, ExecutesFromSeveralThreads) {
    Result<HtmlTemplate> t = HtmlTemplate::parse("message.html", "<p title=\"{{.Text}}\">{{.Text}}</p>");
    ASSERT_TRUE(t.ok());
    // The threads share the template through a const reference, so they can call nothing on it
    // that isn't const.
    const HtmlTemplate& tmpl = *t;
    // The vector gets its full size before the first thread starts, so its elements stay in place
    // while each thread writes to its own one.
    std::vector<std::string> outs(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < outs.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs; the rest is shared by reference.
        threads.emplace_back([&, i] {
            Message m("id", "'");
            for (int k = 0; k < 50; ++k) {
                // execute appends, so without clearing the result would hold fifty copies of the
                // paragraph.
                outs[i].clear();
                if (!tmpl.execute(m.value(), outs[i]).ok()) outs[i] = "failed";
            }
        });
    }
    // All threads have to be finished before the results are read and before the objects they
    // refer to go away.
    for (std::thread& th : threads) th.join();
    for (const std::string& out : outs) EXPECT_EQ(out, "<p title=\"&#39;\">&#39;</p>");
}

TEST(HtmlTemplate, ParseErrorsComeFromTheParser) {
    Result<HtmlTemplate> t = HtmlTemplate::parse("message.html", "a\n{{.Text");
    ASSERT_FALSE(t.ok());
    // Searching backwards from position 0 finds the prefix at the very start or not at all. The
    // line number is 2 because the unclosed action stands after the first line break; the wording
    // after the prefix is left open.
    EXPECT_EQ(t.error().text.rfind("template: message.html:2: ", 0), 0u) << t.error().text;
}

TEST(HtmlTemplate, MissingFieldFailsAtExecutionAndWritesNothing) {
    Result<HtmlTemplate> t = HtmlTemplate::parse("message.html", "<p>{{.Text}}</p>{{.Name}}");
    ASSERT_TRUE(t.ok());
    Message m("id", "x");
    std::string out = "kept";
    Result<void> r = t->execute(m.value(), out);
    ASSERT_FALSE(r.ok());
    // The field name is looked up at execution, which is why parsing succeeded. Position 18 is
    // counted from zero: the paragraph with its action takes 16 characters and the opening braces
    // two more.
    EXPECT_EQ(r.error().text,
              "template: message.html:1:18: executing \"message.html\" at <.Name>: "
              "can't evaluate field Name in type chat::Message");
    // The paragraph before the failing action was fine, yet none of it may reach the caller: on
    // failure the output string keeps what it held before.
    EXPECT_EQ(out, "kept");
}

TEST(HtmlTemplate, EscapersCannotBeCalledByName) {
    // The name is refused at parse time, so a template that uses it can't get as far as an
    // execution.
    Result<HtmlTemplate> t = HtmlTemplate::parse("message.html", "{{_esc_html .Text}}");
    EXPECT_FALSE(t.ok());
}

// ---- control structures through the escaping pass -----------------------------

struct FlowCase {
    const char* name;
    std::string source;
    // Goes into the Text field; the record's ClientID is the fixed clientId that render uses by
    // default.
    std::string text;
    std::string want;
};
void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class FlowTable : public ::testing::TestWithParam<FlowCase> {};

TEST_P(FlowTable, Renders) { EXPECT_EQ(render(GetParam().source, GetParam().text), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Structures, FlowTable, ::testing::Values(
    FlowCase{"if_else_same_context", "{{if .Text}}<a href=\"{{.Text}}\">{{else}}<a>{{end}}x",
             "javascript:x", "<a href=\"#ZgotmplZ\">x"},
    FlowCase{"if_joins_unquoted_value", "<p title={{if .Text}}{{.Text}}{{end}}>", "a b", "<p title=a&#32;b>"},
    FlowCase{"url_parts_agree", "<a href=\"{{if .Text}}/a{{else}}/b{{end}}{{.Text}}\">", "x y",
             "<a href=\"/ax%20y\">"},
    FlowCase{"with_rebinds_dot", "{{with .Text}}<b>{{.}}</b>{{end}}", "<", "<b>&lt;</b>"},
    FlowCase{"variables_print_nothing", "{{$t := .Text}}<i>{{$t}}</i>", "&", "<i>&amp;</i>"},
    FlowCase{"literal_string", "<script>var s = {{\"</script>\"}};</script>", "",
             "<script>var s = \"\\u003c/script\\u003e\";</script>"},
    FlowCase{"number_in_script_padded", "<script>x={{42}}</script>", "", "<script>x= 42 </script>"},
    FlowCase{"number_in_text", "{{42}}", "", "42"},
    FlowCase{"printf_escaped", "{{printf \"%s!\" .Text}}", "<", "&lt;!"},
    FlowCase{"html_last_not_doubled", "{{.Text | html}}", "<", "&lt;"},
    FlowCase{"html_with_args", "{{html .Text .ClientID}}", "<", "&lt;" + clientId},
    FlowCase{"urlquery_last_not_doubled", "<a href=\"/?q={{.Text | urlquery}}\">", "a&b", "<a href=\"/?q=a%26b\">"},
    FlowCase{"html_then_script_value", "<script>{{.Text | html}}</script>", "<", "<script>\"\\u0026lt;\"</script>"},
    FlowCase{"template_in_two_contexts",
             "{{define \"v\"}}{{.}}{{end}}<script>var x = {{template \"v\" .Text}};</script>{{template \"v\" .Text}}",
             "a<", "<script>var x = \"a\\u003c\";</script>a&lt;"},
    FlowCase{"block", "{{block \"b\" .Text}}<em>{{.}}</em>{{end}}", "'", "<em>&#39;</em>"},
    FlowCase{"template_ending_in_tag",
             "{{define \"open\"}}<a href=\"{{end}}{{template \"open\"}}{{.Text}}\">", "javascript:x",
             "<a href=\"#ZgotmplZ\">"},
    FlowCase{"recursive_template_settles",
             "{{define \"r\"}}{{if .}}<i>{{template \"r\" \"\"}}</i>{{end}}{{end}}{{template \"r\" .Text}}", "x",
             "<i></i>"},
    FlowCase{"comment_action", "a{{/* note */}}b", "", "ab"}));

}  // namespace
}  // namespace htmltmpl
