// Parsing: error texts with their lines, the printed form of parsed trees,
// the tree operations later passes rely on, and bounded nesting.
#include <gtest/gtest.h>

#include <string>

#include "htmltmpl/exec.hpp"
#include "htmltmpl/parse.hpp"

namespace htmltmpl {
namespace {

// Parses with no caller functions, so any name that isn't a built-in is reported as not defined.
std::string parseError(std::string_view src) {
    auto set = parse("t", src, {});
    // The marker can't be mistaken for an error text, so a source that parses by accident appears
    // in the mismatch as "(parsed)".
    return set ? "(parsed)" : set.error().text;
}

// The execution tests have a type of the same name. Both live in unnamed namespaces, so the two
// can be linked into one program.
struct ErrCase {
    // Used as the end of the test's name, so letters, digits and underscores only, and unique
    // within the instantiation.
    const char* name;
    // Ends at the first zero byte, as it is passed on as a C string.
    const char* src;
    // The complete text, with source name and line but no column. Columns appear only in failures
    // during execution.
    const char* want;
};

// Used by the parameterised test only. The plain TESTs named ParseError further down don't derive
// from it; they form a suite of their own beside Lexical/ParseError and Structure/ParseError.
class ParseError : public testing::TestWithParam<ErrCase> {};

// Compares the whole text, so a change of wording or of the reported line breaks the case.
TEST_P(ParseError, Text) { EXPECT_EQ(parseError(GetParam().src), GetParam().want) << GetParam().src; }

// Gives cases readable names in place of index numbers.
std::string errName(const testing::TestParamInfo<ErrCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Lexical, ParseError, testing::Values(
    ErrCase{"unclosed_action", "a\n{{.X", "template: t:2: unclosed action"},
    ErrCase{"unclosed_comment", "a\nb{{/* x\n\n", "template: t:2: unclosed comment"},
    ErrCase{"comment_before_delimiter", "{{/* x */ .X}}", "template: t:1: comment ends before closing delimiter"},
    ErrCase{"unterminated_string", "{{\"abc}}", "template: t:1: unterminated quoted string"},
    ErrCase{"newline_in_string", "{{\"a\nb\"}}", "template: t:1: unterminated quoted string"},
    ErrCase{"unterminated_raw_string", "x\n{{`abc}}", "template: t:2: unterminated raw quoted string"},
    ErrCase{"unterminated_char", "{{'a}}", "template: t:1: unterminated character constant"},
    ErrCase{"malformed_char", "{{'ab'}}", "template: t:1: malformed character constant: 'ab'"},
    ErrCase{"bad_number_suffix", "{{3x}}", "template: t:1: bad number syntax: \"3x\""},
    ErrCase{"bad_number_empty_hex", "{{0x}}", "template: t:1: bad number syntax: \"0x\""},
    ErrCase{"bad_number_underscores", "{{1__0}}", "template: t:1: bad number syntax: \"1__0\""},
    ErrCase{"int_overflow", "{{99999999999999999999}}", "template: t:1: bad number syntax: \"99999999999999999999\""},
    ErrCase{"bad_octal_digit", "{{08}}", "template: t:1: bad number syntax: \"08\""},
    ErrCase{"bad_escape", "{{\"a\\qb\"}}", "template: t:1: bad string syntax: \"a\\qb\""},
    ErrCase{"lone_colon", "{{:}}", "template: t:1: expected :="},
    ErrCase{"unclosed_paren", "{{(1}}", "template: t:1: unclosed left paren"},
    ErrCase{"stray_right_paren", "{{1)}}", "template: t:1: unexpected right paren"},
    ErrCase{"control_character", "{{\x01}}", "template: t:1: unrecognized character in action: U+0001"},
    ErrCase{"junk_after_field", "{{.X\"a\"}}", "template: t:1: bad character U+0022 '\"'"}),
    errName);

INSTANTIATE_TEST_SUITE_P(Structure, ParseError, testing::Values(
    ErrCase{"unexpected_eof", "{{if .X}}\n\nz", "template: t:3: unexpected EOF"},
    ErrCase{"unexpected_eof_in_else", "{{range 1}}{{else}}", "template: t:1: unexpected EOF"},
    ErrCase{"stray_end", "a\nb\n{{end}}", "template: t:3: unexpected {{end}}"},
    ErrCase{"stray_else", "{{else}}", "template: t:1: unexpected {{else}}"},
    ErrCase{"second_else", "{{if 1}}{{else}}{{else}}{{end}}", "template: t:1: expected end; found {{else}}"},
    ErrCase{"else_if_in_range", "{{range 1}}{{else if 1}}{{end}}", "template: t:1: unexpected <if> in input"},
    ErrCase{"end_with_argument", "{{if 1}}{{end x}}", "template: t:1: unexpected \"x\" in end"},
    ErrCase{"undefined_function", "x\n{{foo 1}}", "template: t:2: function \"foo\" not defined"},
    ErrCase{"undefined_variable", "{{$x}}", "template: t:1: undefined variable \"$x\""},
    ErrCase{"variable_out_of_scope", "{{if 1}}{{$x := 1}}{{end}}{{$x}}", "template: t:1: undefined variable \"$x\""},
    ErrCase{"with_declaration_out_of_scope", "{{with $x := 1}}{{end}}{{$x}}", "template: t:1: undefined variable \"$x\""},
    ErrCase{"assign_undeclared", "{{$x = 1}}", "template: t:1: undefined variable \"$x\""},
    ErrCase{"define_does_not_see_outer_variables", "{{$x := 1}}{{define \"d\"}}{{$x}}{{end}}",
            "template: t:1: undefined variable \"$x\""},
    ErrCase{"too_many_declarations", "{{$a, $b := 1}}", "template: t:1: too many declarations in command"},
    ErrCase{"break_outside_range", "{{if 1}}{{break}}{{end}}", "template: t:1: {{break}} outside {{range}}"},
    ErrCase{"continue_outside_range", "{{continue}}", "template: t:1: {{continue}} outside {{range}}"},
    ErrCase{"break_in_define_inside_file_with_range", "{{range 1}}{{end}}{{define \"d\"}}{{break}}{{end}}",
            "template: t:1: {{break}} outside {{range}}"},
    ErrCase{"empty_action", "{{}}", "template: t:1: missing value for command"},
    ErrCase{"empty_if", "{{if}}{{end}}", "template: t:1: missing value for if"},
    ErrCase{"constant_in_pipeline", "{{.X | 1}}", "template: t:1: non executable command in pipeline stage 2"},
    ErrCase{"trailing_pipe", "{{.X |}}", "template: t:1: missing command after pipe"},
    ErrCase{"leading_pipe", "{{| .X}}", "template: t:1: unexpected \"|\" in command"},
    ErrCase{"brace_in_operand", "{{3}x}}", "template: t:1: unexpected \"}\" in operand"},
    ErrCase{"brace_in_command", "{{ } }}", "template: t:1: unexpected \"}\" in command"},
    ErrCase{"adjacent_operands", "{{\"a\"\"b\"}}", "template: t:1: unexpected \"\\\"b\\\"\" in operand"},
    ErrCase{"adjacent_operands_later", "{{\"a\" \"bcdefghijklmnop\"\"x\"}}", "template: t:1: unexpected \"\\\"x\\\"\" in operand"},
    ErrCase{"field_of_constant", "{{\"a\".X}}", "template: t:1: unexpected . after term \"\\\"a\\\"\""},
    ErrCase{"nested_define", "{{define \"a\"}}{{define \"b\"}}{{end}}{{end}}", "template: t:1: unexpected <define> in command"},
    ErrCase{"define_needs_name", "{{define a}}{{end}}", "template: t:1: unexpected \"a\" in define clause"},
    ErrCase{"define_with_else", "{{define \"a\"}}x{{else}}{{end}}", "template: t:1: unexpected {{else}} in define clause"},
    ErrCase{"multiple_definition", "{{define \"a\"}}x{{end}}\n{{define \"a\"}}y{{end}}",
            "template: t:2: multiple definition of template \"a\""},
    ErrCase{"template_needs_name", "{{template .X}}", "template: t:1: unexpected \".X\" in template clause"},
    ErrCase{"block_unclosed", "{{block \"b\" .}}x", "template: t:1: unexpected EOF"}),
    errName);

// Long tokens are shortened only where the text quotes them, as the last of these checks shows.
TEST(ParseError, DescribesLongTokensByTheirFirstTenCharacters) {
    // The long string is valid here. The constant after the pipe is at fault, and it is named by
    // its stage number, counted from 1.
    EXPECT_EQ(parseError("{{1 \"abcdefghijklmnop\" | 2}}"), "template: t:1: non executable command in pipeline stage 2");
    // The long name is accepted, and the token after it is the one reported.
    EXPECT_EQ(parseError("{{define \"abcdefghijklmnop\" .}}"),
              "template: t:1: unexpected \".\" in define clause");
    // After the name a template clause takes a pipeline, which can't begin with a pipe sign.
    EXPECT_EQ(parseError("{{template \"a\" | }}"), "template: t:1: unexpected \"|\" in template clause");
    // The opening backquote counts as one of the ten characters, so nine letters follow it. The
    // dots stand outside the quotes to mark the cut.
    EXPECT_EQ(parseError("{{if 1}}{{end `abcdefghijklmnop`}}"),
              "template: t:1: unexpected \"`abcdefghi\"... in end");
}

// The other cases all parse under the name "t", so this one shows that the name in the text comes
// from the caller.
TEST(ParseError, NamesTheTemplateGivenToParse) {
    // A single closing brace doesn't end an action. The one before x is therefore read as a token
    // of its own, on the second line.
    auto set = parse("message.html", "<p>\n{{.Text }x}}\n", {});
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().text, "template: message.html:2: unexpected \"}\" in operand");
}

TEST(ParseError, KnowsTheCallersFunctions) {
    FuncMap funcs;
    // Never called: parsing only asks whether the name is known.
    funcs.add("mine", [](std::span<Value>) -> Result<Value> { return Value(); });
    EXPECT_TRUE(parse("t", "{{mine}}", funcs).ok());
    // The same source fails without the table, so the success above is due to the caller's entry.
    EXPECT_FALSE(parse("t", "{{mine}}", {}).ok());
}

// ---- printed form of parsed trees ----

struct FormCase {
    // Also the expected text when want is null, which then says that printing gives back exactly
    // what was parsed.
    const char* src;
    // Set where the tree doesn't keep the source form: spacing, trimmed white space and comments
    // are gone, {{else if}} is an if nested in the else part, and a block is a call to a separate
    // template.
    const char* want;  // null: same as src
};

// The plain TEST that shares this name is independent of the class, as with ParseError.
class TreeForm : public testing::TestWithParam<FormCase> {};

// Error texts quote nodes in this printed form, so a change to it alters those texts too.
TEST_P(TreeForm, RootPrintsAsSource) {
    auto set = parse("t", GetParam().src, {});
    // Has to be fatal, since the set is dereferenced below.
    ASSERT_TRUE(set.ok()) << set.error().text;
    const char* want = GetParam().want ? GetParam().want : GetParam().src;
    // Prints the root of "t" only. A block's body belongs to another tree and so doesn't show up.
    EXPECT_EQ(set->find("t")->root->string(), want);
}

// Given without a name generator, so these cases are numbered in order:
// Forms/TreeForm.RootPrintsAsSource/0 and so on.
INSTANTIATE_TEST_SUITE_P(Forms, TreeForm, testing::Values(
    FormCase{"text only", nullptr},
    FormCase{"{{.A.B}}", nullptr},
    FormCase{"{{.}}", nullptr},
    FormCase{"{{$x := .A}}{{$x.B}}{{$x = 2}}", nullptr},
    FormCase{"{{if .A}}x{{else}}y{{end}}", nullptr},
    FormCase{"{{range $i, $e := .}}{{break}}{{continue}}{{end}}", nullptr},
    FormCase{"{{with .}}a{{end}}", nullptr},
    FormCase{"{{template \"n\" .}}{{template \"m\"}}", nullptr},
    FormCase{"{{(.A).B}}", nullptr},
    FormCase{"{{printf \"%d\" 1 | len}}", nullptr},
    FormCase{"{{1.5}} {{'a'}} {{true}} {{nil}} {{`raw`}}", nullptr},
    FormCase{"{{html (print .A)}}", nullptr},
    FormCase{"{{ .A  |  len }}", "{{.A | len}}"},
    FormCase{"a {{- .A -}} b", "a{{.A}}b"},
    FormCase{"{{/* gone */}}x", "x"},
    FormCase{"{{if 1}}a{{else if 2}}b{{end}}", "{{if 1}}a{{else}}{{if 2}}b{{end}}{{end}}"},
    FormCase{"{{block \"b\" .}}x{{end}}", "{{template \"b\" .}}"}));

TEST(TreeForm, ActionAndFieldNodesForErrorTexts) {
    auto set = parse("t", "x{{ .Text }}", {});
    ASSERT_TRUE(set.ok());
    // The text "x" is node 0, so the action is node 1. The static_cast checks nothing, so the
    // index has to match the source above.
    const auto& action = static_cast<const ActionNode&>(*set->find("t")->root->nodes[1]);
    EXPECT_EQ(action.string(), "{{.Text}}");
    EXPECT_EQ(action.pipe->cmds[0]->args[0]->string(), ".Text");
    // An offset in bytes from the start of the source: "x", two braces and a space take 0 to 3.
    EXPECT_EQ(action.pos, 4u);  // the first token inside the braces
}

// ---- sets, definitions, positions ----

TEST(TemplateSetParse, DefinitionsAndBlocksBecomeTemplatesOfTheSet) {
    auto set = parse("page", "a{{define \"x\"}}X{{end}}{{block \"b\" .}}B{{end}}", {});
    ASSERT_TRUE(set.ok());
    // The page itself, "x" and "b". A block adds a template just as a define does.
    EXPECT_EQ(set->trees.size(), 3u);
    EXPECT_EQ(set->find("x")->root->string(), "X");
    EXPECT_EQ(set->find("b")->root->string(), "B");
    // Each definition remembers the source it came from, so a position in an error leads to the
    // right text even when the template has another name.
    EXPECT_EQ(set->find("x")->parseName, "page");
}

TEST(TemplateSetParse, EmptyDefinitionNeverReplacesABody) {
    // A body of white space only counts as empty. That is why the second definition is dropped
    // without the "multiple definition" error that two real bodies in one source cause.
    auto set = parse("t", "{{define \"a\"}}body{{end}}{{define \"a\"}}  {{end}}", {});
    ASSERT_TRUE(set.ok());
    EXPECT_EQ(set->find("a")->root->string(), "body");
}

TEST(TemplateSetParse, LaterSourceReplacesNonEmptyDefinitions) {
    // "b" is here to show what an empty redefinition from a later source does.
    auto set = parse("t", "{{define \"a\"}}old{{end}}{{define \"b\"}}keep{{end}}", {});
    ASSERT_TRUE(set.ok());
    // Adds to the existing set. The ban on double definitions covers a single source, so the new
    // "a" is accepted and replaces the old body, while the blank "b" changes nothing.
    ASSERT_TRUE(parseInto(*set, "u", "{{define \"a\"}}new{{end}}{{define \"b\"}} {{end}}", {}).ok());
    EXPECT_EQ(set->find("a")->root->string(), "new");
    EXPECT_EQ(set->find("b")->root->string(), "keep");
    // The source also gets a tree under its own name, even though it holds nothing but
    // definitions.
    EXPECT_NE(set->find("u"), nullptr);
}

TEST(TreeLocation, LineAndColumnCountBytesFromLineStart) {
    // The second action comes after an empty line and two spaces, which tests that the column
    // starts again at each line.
    auto set = parse("t", "ab\ncd{{.X}}\n\n  {{.Y}}", {});
    ASSERT_TRUE(set.ok());
    const Tree& tree = *set->find("t");
    const auto& nodes = tree.root->nodes;
    // Checked before indexing, because the positions below are meaningless if the source is split
    // differently.
    ASSERT_EQ(nodes.size(), 4u);  // text, action, text, action
    EXPECT_EQ(tree.errorPosition(*nodes[1]), "t:2:4");
    EXPECT_EQ(tree.errorPosition(*nodes[3]), "t:4:4");
    // Offset 0 shows both bases at once: lines count from 1, columns from 0.
    Location start = tree.location(0);
    EXPECT_EQ(start.line, 1);
    EXPECT_EQ(start.col, 0);
}

// ---- what the escaping pass does to trees ----

TEST(TreeRewrite, AppendedCommandsTextAndCalleeChangesTakeEffect) {
    // Given to execute only. The source never mentions _wrap, so parse doesn't need to know it,
    // but the changed tree calls it.
    FuncMap funcs;
    funcs.add("_wrap", [](std::span<Value> a) -> Result<Value> {
        // Uses the last argument, which is where a piped value arrives.
        return Value::string("[" + std::string(a.back().asString()) + "]");
    });
    // The root of "t" holds "<", the action, ">" and the template call, as nodes 0 to 3. The
    // definition leaves no node behind.
    auto set = parse("t", "<{{.}}>{{template \"a\" \"v\"}}{{define \"a\"}}A{{.}}{{end}}", {});
    ASSERT_TRUE(set.ok());
    Tree& t = *set->find("t");
    // The reference t is used again after the set has grown, so this relies on add leaving
    // existing trees where they are.
    auto& action = static_cast<ActionNode&>(*t.root->nodes[1]);
    // Turns {{.}} into {{. | _wrap}}. Reusing the action's position makes an error in the added
    // command point to the original place in the source.
    action.pipe->cmds.push_back(CommandNode::call(action.pos, "_wrap"));
    static_cast<TextNode&>(*t.root->nodes[0]).text = "&lt;";

    // A derived copy of "a" under a new name, called instead of "a".
    auto copy = set->find("a")->clone("a$html");
    // Edited before the copy is handed to the set, because copy gives up its tree in that call.
    static_cast<TextNode&>(*copy->root->nodes[0]).text = "B";
    set->add(std::move(copy));
    // The callee is looked up by name at execution, so changing the name is enough to redirect the
    // call.
    static_cast<TemplateNode&>(*t.root->nodes[3]).name = "a$html";

    std::string out;
    auto r = execute(*set, "t", Value::string("d"), funcs, out);
    ASSERT_TRUE(r.ok()) << r.error().text;
    // The new text "&lt;", then "d" wrapped as "[d]", the untouched ">", and from the copy "B"
    // followed by its argument "v".
    EXPECT_EQ(out, "&lt;[d]>Bv");
    EXPECT_EQ(set->find("a")->root->string(), "A{{.}}");  // the original is untouched
}

TEST(TreeRewrite, CloneIsDeep) {
    // Nests a range and a pipeline inside an if with an else part, so the copy has to reach child
    // lists at several levels.
    auto set = parse("t", "{{if .A}}{{range 1}}x{{.B | len}}{{end}}{{else}}y{{end}}", {});
    ASSERT_TRUE(set.ok());
    TemplateSet copy = set->clone();
    auto& ifNode = static_cast<IfNode&>(*copy.find("t")->root->nodes[0]);
    // Changes a node inside a child list. With shared children the original would print "z" as
    // well.
    static_cast<TextNode&>(*ifNode.elseList->nodes[0]).text = "z";
    // Adds to a pipeline, which a copy could share just as easily. Position 0 will do, as the
    // result is only printed.
    ifNode.pipe->cmds.push_back(CommandNode::call(0, "not"));
    EXPECT_EQ(set->find("t")->root->string(), "{{if .A}}{{range 1}}x{{.B | len}}{{end}}{{else}}y{{end}}");
    // Both edits show in the copy, and the range between them is unchanged.
    EXPECT_EQ(copy.find("t")->root->string(), "{{if .A | not}}{{range 1}}x{{.B | len}}{{end}}{{else}}z{{end}}");
}

// ---- bounded nesting ----

std::string repeat(std::string_view s, int n) {
    // Stays empty when n is zero or negative.
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(Nesting, DeepParenthesesAreAnErrorNotACrash) {
    // Balanced and otherwise valid, so depth is the only thing that can make it fail. A parser
    // that recurses for each parenthesis would run out of stack without a limit.
    std::string src = "{{" + repeat("(", 100000) + "1" + repeat(")", 100000) + "}}";
    EXPECT_EQ(parseError(src), "template: t:1: max depth exceeded");
}

TEST(Nesting, DeepControlStructuresAreAnErrorNotACrash) {
    std::string src = repeat("{{if 1}}", 100000) + repeat("{{end}}", 100000);
    EXPECT_EQ(parseError(src), "template: t:1: max depth exceeded");
}

TEST(Nesting, ModerateNestingParsesAndRuns) {
    // Nests both ways that have a limit, 200 levels each, and must stay under it. A lower limit
    // would turn this into a parse error.
    std::string src = repeat("{{if 1}}", 200) + "x" + repeat("{{end}}", 200) + "{{" + repeat("(", 200) + "2" +
                      repeat(")", 200) + "}}";
    auto set = parse("t", src, {});
    ASSERT_TRUE(set.ok()) << set.error().text;
    std::string out;
    // The templates use constants only, so the data value doesn't matter.
    ASSERT_TRUE(execute(*set, "t", Value(), {}, out).ok());
    // "x" comes from the innermost if, and "2" from the parentheses, which add nothing to the
    // value.
    EXPECT_EQ(out, "x2");
    TemplateSet copy = set->clone();  // copying and freeing recurse too
    EXPECT_EQ(copy.find("t")->root->string(), set->find("t")->root->string());
}

TEST(Nesting, ManyActionsInSequenceAreFine) {
    // The limit is on depth, not on length: if the count weren't brought back after each action,
    // this would exceed it. The result is one root with 100000 nodes side by side.
    auto set = parse("t", repeat("{{1}}", 100000), {});
    ASSERT_TRUE(set.ok());
    std::string out;
    ASSERT_TRUE(execute(*set, "t", Value(), {}, out).ok());
    // Each action prints a single "1", so a lost or repeated node changes the length.
    EXPECT_EQ(out, repeat("1", 100000));
}

}  // namespace
}  // namespace htmltmpl
