// Executing templates of the language (no escaping): output for good
// templates and the exact texts of execution failures.
#include <gtest/gtest.h>

#include <string>

#include "htmltmpl/exec.hpp"
#include "htmltmpl/parse.hpp"

namespace htmltmpl {
namespace {

// A chat message as the engine sees it.
const RecordField messageFields[] = {
    {"ClientID", "clientID", "0f3c-a1"},
    {"Text", "text", "hi <b>"},
};
// The dot of most cases. Templates name a field by the first string of its entry, and the third is
// what gets printed, so printing the whole record gives {0f3c-a1 hi <b>} in array order.
// "chat::Message" is the type name that failure texts quote. Text holds markup characters to show
// that nothing is escaped here, and it is 6 bytes long with a space at index 2, which the len and
// index cases depend on.
const Record message{"chat::Message", messageFields};

// The output, or "ERROR: " and the failure text.
std::string run(std::string_view src, const FuncMap& funcs = {}) {
    // The function table is needed twice: parse rejects a function name it doesn't know, and
    // execute looks up what to call. Passing different tables to the two would test something
    // else.
    auto set = parse("t", src, funcs);
    // A parse failure takes the same prefix as an execution failure, so a case that unexpectedly
    // fails to parse shows its reason in the mismatch instead of stopping the test.
    if (!set) return "ERROR: " + set.error().text;
    std::string out;
    // The name must be the one given to parse, since execute finds its starting template by name
    // in the set.
    auto r = execute(*set, "t", Value::record(message), funcs, out);
    // Text written before the failure is dropped here, so cases that go through run can't see it.
    // KeepsWhatWasWrittenBeforeAFailureAndAppends calls execute directly for that reason.
    if (!r) return "ERROR: " + r.error().text;
    return out;
}

// One template with its expected output. The strings are plain C literals, so a case is a constant
// table row that needs no setup.
struct Case {
    // Becomes the last part of the test's name, so it must be unique within its instantiation and
    // made of letters, digits and underscores only.
    const char* name;
    // Turned into a string_view up to its first zero byte. A case that needs a zero byte in a
    // value therefore writes it as a template escape, as the html case does with a doubled
    // backslash before x00.
    const char* src;
    // Compared byte for byte with what run returns, including white space. For example,
    // range_break_continue walks 0 to 5, skips 1 and stops at 4, which leaves "023". In
    // and_short_circuits, evaluating .Missing would fail, so "01" proves that the second operand
    // is never reached.
    const char* want;
};

// Empty because the cases share no state. Each instantiation below feeds its own group of cases to
// the one test body, and its prefix keeps the groups apart in the test names.
class Exec : public testing::TestWithParam<Case> {};

// Runs without caller functions, so only the built-ins are available. The template source is added
// to a mismatch because the case name alone seldom explains it.
TEST_P(Exec, Output) { EXPECT_EQ(run(GetParam().src), GetParam().want) << GetParam().src; }

// Without this generator the cases would be numbered by position, and inserting one would rename
// those after it.
std::string caseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// ---- data, printing, literals ----

INSTANTIATE_TEST_SUITE_P(Values, Exec, testing::Values(
    Case{"empty", "", ""},
    Case{"text_only", "plain <p> text\n", "plain <p> text\n"},
    Case{"record_prints_fields", "{{.}}", "{0f3c-a1 hi <b>}"},
    Case{"field", "[{{.Text}}]", "[hi <b>]"},
    Case{"fields_in_order", "{{.ClientID}}:{{.Text}}", "0f3c-a1:hi <b>"},
    Case{"dollar_is_data", "{{$.Text}}", "hi <b>"},
    Case{"string_literals", "{{\"a\\tb\\u00e9\\x41\\101\"}}{{`r\\n`}}", "a\tb\xC3\xA9"
                                                                      "AAr\\n"},
    Case{"char_constants", "{{'a'}} {{'\\n'}} {{'\\u00e9'}} {{'\\x41'}}", "97 10 233 65"},
    Case{"ints", "{{0x1F}} {{0o17}} {{017}} {{0b101}} {{1_000}} {{-7}} {{+3}}", "31 15 15 5 1000 -7 3"},
    Case{"floats", "{{1.5}} {{1e6}} {{.25}} {{1e-5}} {{123456.0}} {{0x1p-2}}", "1.5 1e+06 0.25 1e-05 123456 0.25"},
    Case{"bools", "{{true}} {{false}}", "true false"},
    Case{"nil_result_prints_no_value", "{{and nil 1}}", "<no value>"},
    Case{"parenthesised", "{{(.Text)}} {{(print 1 2) | len}}", "hi <b> 3"},
    Case{"chain_on_parens", "{{(.).Text}}", "hi <b>"},
    Case{"pipeline_passes_last_arg", "{{\"x\" | printf \"%s-%s\" \"y\"}}", "y-x"}),
    caseName);

// ---- white space control and comments ----

INSTANTIATE_TEST_SUITE_P(TrimAndComments, Exec, testing::Values(
    Case{"trim_both", "a  \n\t{{- 1 -}} \r\n b", "a1b"},
    Case{"trim_left_only", "a  {{- 1}}  b", "a1  b"},
    Case{"trim_right_only", "a  {{1 -}}  b", "a  1b"},
    Case{"minus_without_space_is_number", "a {{-1}} b", "a -1 b"},
    Case{"comment", "a{{/* x {{ }} */}}b", "ab"},
    Case{"comment_trimmed", "a \n{{- /* x */ -}}\n b", "ab"},
    Case{"comment_multiline", "a{{/*\nline\n*/}}b", "ab"},
    Case{"newlines_inside_action", "{{print\n1\n2}}", "1 2"}),
    caseName);

// ---- variables ----

INSTANTIATE_TEST_SUITE_P(Variables, Exec, testing::Values(
    Case{"declare_and_use", "{{$x := .Text}}{{$x}}", "hi <b>"},
    Case{"declaration_prints_nothing", "a{{$x := 1}}b", "ab"},
    Case{"inner_scope_shadows", "{{$x := 1}}{{if true}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21"},
    Case{"assignment_reaches_outer", "{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", "2"},
    Case{"if_declaration_scoped", "{{if $x := .Text}}{{$x}}{{end}}", "hi <b>"},
    Case{"variable_fields", "{{$m := .}}{{$m.ClientID}}", "0f3c-a1"},
    Case{"variables_survive_a_definition", "{{$x := 5}}{{define \"d\"}}{{end}}{{$x}}", "5"},
    Case{"dollar_in_template_is_its_dot", "{{define \"d\"}}{{$}}{{end}}{{template \"d\" 7}}", "7"},
    Case{"range_variable", "{{range $i := 3}}{{$i}}{{.}};{{end}}", "00;11;22;"}),
    caseName);

// ---- control structures ----

INSTANTIATE_TEST_SUITE_P(Control, Exec, testing::Values(
    Case{"if_true", "{{if .Text}}y{{end}}", "y"},
    Case{"if_false_values", "{{if 0}}a{{end}}{{if \"\"}}b{{end}}{{if false}}c{{end}}{{if 0.0}}d{{end}}", ""},
    Case{"if_record_is_true", "{{if .}}y{{else}}n{{end}}", "y"},
    Case{"if_else", "{{if 0}}a{{else}}b{{end}}", "b"},
    Case{"else_if_chain", "{{if 0}}a{{else if 0}}b{{else if 1}}c{{else}}d{{end}}", "c"},
    Case{"else_if_falls_to_else", "{{if 0}}a{{else if 0}}b{{else}}d{{end}}", "d"},
    Case{"with_sets_dot", "{{with .Text}}[{{.}}]{{end}}", "[hi <b>]"},
    Case{"with_else", "{{with \"\"}}a{{else}}b{{.ClientID}}{{end}}", "b0f3c-a1"},
    Case{"else_with_chain", "{{with 0}}a{{else with \"w\"}}{{.}}{{else}}c{{end}}", "w"},
    Case{"range_int", "{{range 4}}{{.}}{{end}}", "0123"},
    Case{"range_zero_runs_else", "{{range 0}}a{{else}}empty{{end}}", "empty"},
    Case{"range_nil_runs_else", "{{range and nil 1}}a{{else}}none{{end}}", "none"},
    Case{"range_break_continue",
         "{{range 6}}{{if eq . 1}}{{continue}}{{end}}{{if eq . 4}}{{break}}{{end}}{{.}}{{end}}", "023"},
    Case{"break_in_nested_if_leaves_inner_range_only",
         "{{range 2}}{{range 5}}{{if eq . 1}}{{break}}{{end}}{{.}}{{end}}|{{end}}", "0|0|"},
    Case{"define_and_template", "{{define \"x\"}}<{{.}}>{{end}}{{template \"x\" .Text}}", "<hi <b>>"},
    Case{"template_without_pipeline_has_nil_dot", "{{define \"x\"}}{{.}}{{end}}{{template \"x\"}}", "<no value>"},
    Case{"template_defined_later", "{{template \"later\" 1}}{{define \"later\"}}L{{.}}{{end}}", "L1"},
    Case{"block_defines_and_calls", "a{{block \"b\" .ClientID}}[{{.}}]{{end}}z", "a[0f3c-a1]z"},
    Case{"define_only_file_outputs_its_text", "x{{define \"a\"}}A{{end}}y", "xy"},
    Case{"recursion_with_stop",
         "{{define \"r\"}}{{if .}}{{.}}|{{template \"r\" (slice . 1)}}{{end}}{{end}}{{template \"r\" \"abc\"}}",
         "abc|bc|c|"}),
    caseName);

// ---- built-in functions ----

INSTANTIATE_TEST_SUITE_P(Builtins, Exec, testing::Values(
    Case{"and_returns_deciding_operand", "{{and 1 0 2}}|{{and 1 2}}|{{and \"\" 1}}", "0|2|"},
    Case{"or_returns_deciding_operand", "{{or 0 \"\" \"x\"}}|{{or 0 \"\"}}", "x|"},
    Case{"and_short_circuits", "{{and 0 .Missing}}{{or 1 .Missing}}", "01"},
    Case{"and_with_pipeline_operand", "{{1 | and 2}}|{{0 | or \"\"}}", "1|0"},
    Case{"not", "{{not 0}} {{not .}} {{not \"\"}}", "true false true"},
    Case{"len", "{{len .Text}} {{len \"\"}} {{len \"\xC3\xA9\"}}", "6 0 2"},
    Case{"index_bytes", "{{index \"abc\" 0}} {{index .Text 2}} {{index \"z\"}}", "97 32 z"},
    Case{"slice", "{{slice \"abcdef\" 1 3}}|{{slice \"abcdef\" 2}}|{{slice \"ab\"}}|{{slice \"ab\" 2 2}}", "bc|cdef|ab|"},
    Case{"print", "{{print 1 2 \"a\" \"b\" 3 true}}", "1 2ab3 true"},
    Case{"print_record_and_nil", "{{print . nil}}", "{0f3c-a1 hi <b>} <nil>"},
    Case{"println", "{{println 1 \"a\" 2}}", "1 a 2\n"},
    Case{"printf", "{{printf \"%d|%5s|%-4s|%q|%.2f|%x|%t|%v\" 42 \"ab\" \"c\" \"q\\\"\" 3.14159 255 true .}}",
         "42|   ab|c   |\"q\\\"\"|3.14|ff|true|{0f3c-a1 hi <b>}"},
    Case{"html", "{{html \"<a href='x'>&\\\"\\x00\"}}", "&lt;a href=&#39;x&#39;&gt;&amp;&#34;\xEF\xBF\xBD"},
    Case{"html_prints_non_strings", "{{html 1 2}} {{html .}}", "1 2 {0f3c-a1 hi &lt;b&gt;}"},
    Case{"js", "{{js \"a'b\\\"c\\\\<x>&=\\n\\x01\"}}", "a\\'b\\\"c\\\\\\u003Cx\\u003E\\u0026\\u003D\\u000A\\u0001"},
    Case{"urlquery", "{{urlquery \"a b&c=d/\xC3\xA9~._-\"}}", "a+b%26c%3Dd%2F%C3%A9~._-"},
    Case{"eq_any_of", "{{eq 1 2 3 1}} {{eq \"a\" \"b\"}} {{eq .Text .Text}} {{eq . .}} {{eq nil nil}}",
         "true false true true true"},
    Case{"eq_mixes_numbers", "{{eq 1 1.0}} {{lt 1 1.5}}", "true true"},
    Case{"ne", "{{ne 1 2}} {{ne \"a\" \"a\"}}", "true false"},
    Case{"orderings", "{{lt 1 2}}{{le 2 2}}{{gt 3 2}}{{ge 1 2}}{{lt \"a\" \"b\"}}{{gt \"a\" \"b\"}}",
         "truetruetruefalsetruefalse"}),
    caseName);

// ---- failures during execution ----

struct ErrCase {
    // Follows the same naming rules as Case::name, since errName hands it to the test framework
    // unchanged.
    const char* name;
    // Must parse without error: run reports parse failures too, but those texts carry a line
    // without a column and would not match.
    const char* src;
    // The failure text without the "ERROR: " that run puts in front. It gives the source name,
    // line, column, running template, the node's printed form and the reason. Lines count from 1
    // and columns from 0 in bytes: in missing_field_line_and_column two spaces, "<b>", "{{" and a
    // space come before .Missing on the second line, which gives 2:8.
    const char* want;
};

// A fixture apart from Exec, because its test adds the failure prefix to the expected text.
class ExecError : public testing::TestWithParam<ErrCase> {};

// The prefix is made a std::string first, since two C strings can't be joined with +. An output
// that succeeds lacks the prefix and so fails the comparison.
TEST_P(ExecError, Text) { EXPECT_EQ(run(GetParam().src), std::string("ERROR: ") + GetParam().want) << GetParam().src; }

// Same job as caseName, for the other parameter type.
std::string errName(const testing::TestParamInfo<ErrCase>& info) { return info.param.name; }

// The position is that of the part at fault, while the text in angle brackets may be the whole
// node. For a range it points at the pipeline, column 8 after "{{range ", and for a template call
// at the quoted name, column 11 after "{{template ". The name after "executing" is the running
// definition, yet the position keeps the name of the parsed source. Unbounded recursion has to end
// in the depth error, because each call nests deeper and would otherwise use up the stack.
INSTANTIATE_TEST_SUITE_P(Failures, ExecError, testing::Values(
    ErrCase{"missing_field", "{{.Nope}}",
            "template: t:1:2: executing \"t\" at <.Nope>: can't evaluate field Nope in type chat::Message"},
    ErrCase{"missing_field_line_and_column", "<p>\n  <b>{{ .Missing }}</b>",
            "template: t:2:8: executing \"t\" at <.Missing>: can't evaluate field Missing in type chat::Message"},
    ErrCase{"missing_field_in_define_names_template", "{{define \"d\"}}\n{{.X}}{{end}}{{template \"d\" .}}",
            "template: t:2:2: executing \"d\" at <.X>: can't evaluate field X in type chat::Message"},
    ErrCase{"field_of_string", "{{.Text.Len}}",
            "template: t:1:2: executing \"t\" at <.Text.Len>: can't evaluate field Len in type string"},
    ErrCase{"field_of_nil", "{{define \"d\"}}{{.A}}{{end}}{{template \"d\"}}",
            "template: t:1:16: executing \"d\" at <.A>: nil data; no entry for key \"A\""},
    ErrCase{"field_with_arguments", "{{.Text 1}}",
            "template: t:1:2: executing \"t\" at <.Text>: Text is not a method but has arguments"},
    ErrCase{"argument_to_constant", "{{1 2}}", "template: t:1:2: executing \"t\" at <1>: can't give argument to non-function 1"},
    ErrCase{"nil_command", "{{nil}}", "template: t:1:2: executing \"t\" at <nil>: nil is not a command"},
    ErrCase{"range_over_string", "{{range .Text}}{{end}}",
            "template: t:1:8: executing \"t\" at <{{range .Text}}{{end}}>: range can't iterate over hi <b>"},
    ErrCase{"range_int_two_variables", "{{range $i, $e := 3}}{{end}}",
            "template: t:1:8: executing \"t\" at <{{range $i, $e := 3}}{{end}}>: can't use 3 to iterate over more than one variable"},
    ErrCase{"len_of_int", "{{len 3}}", "template: t:1:2: executing \"t\" at <len 3>: error calling len: len of type int"},
    ErrCase{"wrong_arg_count", "{{len 1 2}}",
            "template: t:1:2: executing \"t\" at <len 1 2>: wrong number of args for len: want 1 got 2"},
    ErrCase{"wrong_arg_count_variadic", "{{eq}}",
            "template: t:1:2: executing \"t\" at <eq>: wrong number of args for eq: want at least 2 got 0"},
    ErrCase{"index_out_of_range", "{{index \"ab\" 2}}",
            "template: t:1:2: executing \"t\" at <index \"ab\" 2>: error calling index: index out of range: 2"},
    ErrCase{"index_of_record", "{{index . 0}}",
            "template: t:1:2: executing \"t\" at <index . 0>: error calling index: can't index item of type chat::Message"},
    ErrCase{"slice_reversed", "{{slice \"abc\" 2 1}}",
            "template: t:1:2: executing \"t\" at <slice \"abc\" 2 1>: error calling slice: invalid slice index: 2 > 1"},
    ErrCase{"slice_three_indexes", "{{slice \"abc\" 0 1 2}}",
            "template: t:1:2: executing \"t\" at <slice \"abc\" 0 1 2>: error calling slice: cannot 3-index slice a string"},
    ErrCase{"eq_incompatible", "{{eq 1 \"1\"}}",
            "template: t:1:2: executing \"t\" at <eq 1 \"1\">: error calling eq: incompatible types for comparison"},
    ErrCase{"lt_on_bool", "{{lt true false}}",
            "template: t:1:2: executing \"t\" at <lt true false>: error calling lt: invalid type for comparison"},
    ErrCase{"call_nil", "{{call nil}}", "template: t:1:2: executing \"t\" at <call nil>: error calling call: call of nil"},
    ErrCase{"call_non_function", "{{call .Text}}",
            "template: t:1:2: executing \"t\" at <call .Text>: error calling call: non-function of type string"},
    ErrCase{"printf_format_not_string", "{{printf 1}}",
            "template: t:1:2: executing \"t\" at <printf 1>: error calling printf: wrong type for value; expected string; got int"},
    ErrCase{"no_such_template", "{{template \"nope\"}}",
            "template: t:1:11: executing \"t\" at <{{template \"nope\"}}>: no such template \"nope\""},
    ErrCase{"unbounded_recursion", "{{define \"a\"}}{{template \"a\"}}{{end}}{{template \"a\"}}",
            "template: t:1:25: executing \"a\" at <{{template \"a\"}}>: exceeded maximum template depth (1000)"}),
    errName);

// Output is streamed into the caller's string, not swapped in at the end. A caller that wants all
// or nothing has to discard the string itself when execute fails.
TEST(ExecOutput, KeepsWhatWasWrittenBeforeAFailureAndAppends) {
    // Parses although .Nope doesn't exist: field names are checked against the data only during
    // execution.
    auto set = parse("t", "a{{.Text}}b{{.Nope}}c", {});
    ASSERT_TRUE(set.ok());
    // Starts non-empty so that overwriting or clearing the string would show up as well.
    std::string out = "prefix:";
    auto r = execute(*set, "t", Value::record(message), {}, out);
    EXPECT_FALSE(r.ok());
    // The prefix, then "a", the field and "b" are all there. The "c" after the failing action is
    // missing, so execution stopped at the failure.
    EXPECT_EQ(out, "prefix:ahi <b>b");
}

// Here the lookup of the starting template fails, before any node has run.
TEST(ExecOutput, UnknownTemplateName) {
    auto set = parse("t", "x", {});
    ASSERT_TRUE(set.ok());
    std::string out;
    auto r = execute(*set, "other", Value(), {}, out);
    // Fatal, because the next line reads the error and there is none after a success.
    ASSERT_FALSE(r.ok());
    // Has no position and no "executing" part, since there is no current node to name. A
    // {{template}} call to an unknown name does report both.
    EXPECT_EQ(r.error().text, "template: no such template \"other\"");
}

// ---- caller-supplied functions ----

TEST(ExecFuncs, CallerFunctionsReceiveArgumentsWithPreviousResultLast) {
    // Filled before run is called, since parsing already needs the name join.
    FuncMap funcs;
    // Puts each argument in angle brackets, so the result shows the number and order of arguments
    // as well as their values. Anything that isn't a string shows as "?" instead of being read as
    // one.
    funcs.add("join", [](std::span<Value> args) -> Result<Value> {
        std::string s;
        for (const Value& a : args) s += "<" + std::string(a.isString() ? a.asString() : "?") + ">";
        return Value::string(s);
    });
    // The two written arguments come first and the piped ClientID is appended as the third.
    EXPECT_EQ(run("{{.ClientID | join \"a\" \"b\"}}", funcs), "<a><b><0f3c-a1>");
}

TEST(ExecFuncs, CallerFunctionsOverrideBuiltinsAndReportFailures) {
    FuncMap funcs;
    // Ignores its arguments. The built-in len accepts exactly one, so getting "mine" for three
    // shows that the caller's entry wins and that the built-in's argument count isn't applied to
    // it.
    funcs.add("len", [](std::span<Value>) -> Result<Value> { return Value::string("mine"); });
    // An Error converts to a failed Result. The function supplies only the reason, and the
    // executor adds the position and the function name around it.
    funcs.add("boom", [](std::span<Value>) -> Result<Value> { return Error{"went wrong"}; });
    EXPECT_EQ(run("{{len 1 2 3}}", funcs), "mine");
    // Column 10 is the start of boom, after "{{.Text | ". The command is printed as written,
    // without the piped value it received.
    EXPECT_EQ(run("{{.Text | boom}}", funcs),
              "ERROR: template: t:1:10: executing \"t\" at <boom>: error calling boom: went wrong");
}

TEST(ExecFuncs, ResultBorrowingFromAnOwnedArgumentIsCopied) {
    // A careless function returns a view into its owned argument; the
    // executor must not hand out the dangling view (ASan would see it).
    FuncMap funcs;
    // The returned value refers to the bytes of args[0], which stay valid only as long as that
    // argument does.
    funcs.add("view", [](std::span<Value> args) -> Result<Value> { return Value::borrowed(args[0].asString()); });
    // printf builds a new string at run time, which becomes the only argument of view. Its length
    // goes beyond what small-string storage usually holds, so the bytes sit in a heap block that
    // is released with the argument.
    EXPECT_EQ(run("{{printf \"%s-%s\" \"long enough to live on the heap\" .Text | view}}", funcs),
              "long enough to live on the heap-hi <b>");
}

// The counterpart of the case above: the result is the argument itself, not a view into it.
TEST(ExecFuncs, ArgumentMovedOutUnchangedKeepsItsBytes) {
    FuncMap funcs;
    // Moving may leave args[0] without its content, so the bytes have to be taken from the result
    // and not from the argument.
    funcs.add("same", [](std::span<Value> args) -> Result<Value> { return std::move(args[0]); });
    // Covers a value taken from a record field and one created by print during execution. Both
    // must come out unchanged.
    EXPECT_EQ(run("{{.Text | same}}|{{print \"owned string that is long enough\" | same}}", funcs),
              "hi <b>|owned string that is long enough");
}

}  // namespace
}  // namespace htmltmpl
