// Each escaper against its table of replacements, one row per rule.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "htmltmpl/escapers.hpp"
#include "htmltmpl/funcs.hpp"

namespace htmltmpl {
namespace {

using Escaper = void (*)(std::string_view, std::string&);

// The escaper is a plain function pointer, so one suite can run any function that takes a
// string_view and appends to a string. Input and expected text are std::string because some rows
// hold NUL bytes; such a row needs the s suffix on its literal, as a bare literal would be cut at
// the first NUL.
struct EscCase {
    const char* name;
    Escaper escaper;
    std::string in;
    std::string want;
};

// gtest finds this overload by argument-dependent lookup and prints the row's name when a row
// fails. The suites pass no name generator, so the test names themselves end in the row's index,
// and this name is what tells rows apart.
void PrintTo(const EscCase& c, std::ostream* os) { *os << c.name; }

class EscaperTable : public ::testing::TestWithParam<EscCase> {};

TEST_P(EscaperTable, WritesTheTableForm) {
    const EscCase& c = GetParam();
    // Starting from a non-empty string pins down that an escaper appends. One that cleared or
    // assigned its output would lose "prefix:" and fail on every row.
    std::string out = "prefix:";
    c.escaper(c.in, out);
    // The failure text adds the raw input because PrintTo gives no more than the row's name.
    EXPECT_EQ(out, "prefix:" + c.want) << "input: " << c.in;
}

using namespace std::string_literals;

// Digits, lower-case letters and single hyphens, so it comes through unchanged wherever those are
// allowed. filterAttrName refuses it for its hyphens. They also have to stay single:
// filterStyleValue accepts "a-b" but refuses "a--b".
const std::string clientId = "0f8e6a2c-4b1d-4c3e-9a7f-123456789abc";

// Quotes and plus become decimal references, and NUL becomes the three UTF-8 bytes of U+FFFD,
// while a stray 0xFF byte is copied as it is. The expected text of the NUL row is split in two
// literals because a hex escape takes as many hex digits as follow, so a "b" right after \xBD
// would be read as part of it.
INSTANTIATE_TEST_SUITE_P(Html, EscaperTable, ::testing::Values(
    EscCase{"specials", escapeHtml, "<>&'\"+", "&lt;&gt;&amp;&#39;&#34;&#43;"},
    EscCase{"nul", escapeHtml, "a\0b"s, "a\xEF\xBF\xBD" "b"},
    EscCase{"unchanged", escapeHtml, "plain text,\nline\tend = `x` / é", "plain text,\nline\tend = `x` / é"},
    EscCase{"invalid_byte_copied", escapeHtml, "a\xFFz", "a\xFFz"},
    EscCase{"client_id", escapeHtml, clientId, clientId}));

// White space ends an unquoted value, so all the white-space characters shown become references,
// and so do the equals sign and the grave accent. An empty value is replaced by ZgotmplZ, since
// otherwise the HTML parser would skip ahead and take the next attribute as the value.
// Noncharacters are written as references from U+FDD0 (EF B7 90) on; the last row holds U+FDCF and
// U+FDF0, the neighbours on both sides of that range, which are copied.
INSTANTIATE_TEST_SUITE_P(UnquotedAttr, EscaperTable, ::testing::Values(
    EscCase{"empty", escapeUnquotedAttr, "", "ZgotmplZ"},
    EscCase{"space", escapeUnquotedAttr, "a b", "a&#32;b"},
    EscCase{"white_space", escapeUnquotedAttr, "\t\n\v\f\r", "&#9;&#10;&#11;&#12;&#13;"},
    EscCase{"html_specials", escapeUnquotedAttr, "<>&'\"+", "&lt;&gt;&amp;&#39;&#34;&#43;"},
    EscCase{"equals_grave", escapeUnquotedAttr, "=`", "&#61;&#96;"},
    EscCase{"nul", escapeUnquotedAttr, "\0"s, "&#xfffd;"},
    EscCase{"invalid_byte", escapeUnquotedAttr, "a\xFF", "a&#xfffd;"},
    EscCase{"replacement_char", escapeUnquotedAttr, "\xEF\xBF\xBD", "&#xfffd;"},
    EscCase{"noncharacter_low", escapeUnquotedAttr, "\xEF\xB7\x90", "&#xfdd0;"},
    EscCase{"noncharacter_high", escapeUnquotedAttr, "\xEF\xBF\xBF", "&#xffff;"},
    EscCase{"just_outside_range", escapeUnquotedAttr, "\xEF\xB7\x8F\xEF\xB7\xB0", "\xEF\xB7\x8F\xEF\xB7\xB0"},
    EscCase{"client_id", escapeUnquotedAttr, clientId, clientId}));

// The name is lower-cased first, then has to consist of letters and digits and must not be one
// whose value would be read as a URL, script, style or srcset. "myuri" is refused by its spelling
// alone, while "srclang" passes although it contains "src". "type" and "value" are refused here
// even though their values count as plain text when the name is written in the template itself.
INSTANTIATE_TEST_SUITE_P(AttrName, EscaperTable, ::testing::Values(
    EscCase{"plain", filterAttrName, "title", "title"},
    EscCase{"lowercased", filterAttrName, "TiTle", "title"},
    EscCase{"digits", filterAttrName, "x1", "x1"},
    EscCase{"srclang_is_plain", filterAttrName, "srclang", "srclang"},
    EscCase{"empty", filterAttrName, "", "ZgotmplZ"},
    EscCase{"url_attr", filterAttrName, "href", "ZgotmplZ"},
    EscCase{"url_by_name_rule", filterAttrName, "myuri", "ZgotmplZ"},
    EscCase{"event_handler", filterAttrName, "onclick", "ZgotmplZ"},
    EscCase{"style", filterAttrName, "style", "ZgotmplZ"},
    EscCase{"srcset", filterAttrName, "srcset", "ZgotmplZ"},
    EscCase{"refused_plain", filterAttrName, "type", "ZgotmplZ"},
    EscCase{"refused_plain_value", filterAttrName, "value", "ZgotmplZ"},
    EscCase{"hyphen", filterAttrName, "a-b", "ZgotmplZ"},
    EscCase{"client_id", filterAttrName, clientId, "ZgotmplZ"}));

INSTANTIATE_TEST_SUITE_P(UrlFilter, EscaperTable, ::testing::Values(
    EscCase{"javascript", filterUrl, "javascript:alert(1)", "#ZgotmplZ"},
    EscCase{"javascript_mixed_case", filterUrl, "JavaScript:alert(1)", "#ZgotmplZ"},
    EscCase{"data", filterUrl, "data:text/html,x", "#ZgotmplZ"},
    EscCase{"empty_scheme", filterUrl, ":x", "#ZgotmplZ"},
    EscCase{"http", filterUrl, "http://a/b?c", "http://a/b?c"},
    EscCase{"https_upper", filterUrl, "HTTPS://a", "HTTPS://a"},
    EscCase{"mailto_mixed", filterUrl, "MailTo:a@b", "MailTo:a@b"},
    EscCase{"slash_before_colon", filterUrl, "/a:b", "/a:b"},
    EscCase{"relative_path_with_colon", filterUrl, "a/b:c", "a/b:c"},
    EscCase{"no_scheme", filterUrl, "page.html#x", "page.html#x"}));

// The input is taken as a complete URL, so its structural characters stay. A percent sign stays
// when two hex digits follow it; in "%zz%4" neither qualifies, and both become %25, giving
// "%25zz%254". Quotes and parentheses are encoded as well, since the result may stand inside a
// quoted attribute or a CSS url(). Non-ASCII text is encoded byte by byte in lower-case hex: é is
// C3 A9 in UTF-8, hence "%c3%a9".
INSTANTIATE_TEST_SUITE_P(UrlNormalizer, EscaperTable, ::testing::Values(
    EscCase{"space", normalizeUrl, "a b", "a%20b"},
    EscCase{"structure_kept", normalizeUrl, "!#$&*+,/:;=?@[]", "!#$&*+,/:;=?@[]"},
    EscCase{"unreserved_kept", normalizeUrl, "-._~AZaz09", "-._~AZaz09"},
    EscCase{"valid_escape_kept", normalizeUrl, "%41%7e", "%41%7e"},
    EscCase{"bad_escape", normalizeUrl, "%zz%4", "%25zz%254"},
    EscCase{"quotes_parens_angles", normalizeUrl, "\"'()<>", "%22%27%28%29%3c%3e"},
    EscCase{"non_ascii_bytewise", normalizeUrl, "é", "%c3%a9"},
    EscCase{"client_id", normalizeUrl, clientId, clientId}));

// The input is one piece of a URL, so characters that would give the URL structure are encoded
// too. So is a percent sign that already starts a valid escape: "%41" becomes "%2541", which
// decodes back to the text "%41" and not to "A". normalizeUrl keeps the same input as it is.
INSTANTIATE_TEST_SUITE_P(UrlEscaper, EscaperTable, ::testing::Values(
    EscCase{"space_ampersand", escapeUrlPart, "a b&c", "a%20b%26c"},
    EscCase{"reserved_encoded", escapeUrlPart, "!#$&*+,/:;=?@[]",
            "%21%23%24%26%2a%2b%2c%2f%3a%3b%3d%3f%40%5b%5d"},
    EscCase{"percent_encoded", escapeUrlPart, "%41", "%2541"},
    EscCase{"unreserved_kept", escapeUrlPart, "-._~AZaz09", "-._~AZaz09"},
    EscCase{"client_id", escapeUrlPart, clientId, clientId}));

// The list is split at commas and each candidate is judged by itself, so a refused one is replaced
// whole, with its metadata, while its neighbours stay. In "a b.png, c.png" the first URL is "a"
// and "b.png" is read as its metadata, which is not of a form like 2x or 100w. White space around
// a candidate is kept.
INSTANTIATE_TEST_SUITE_P(Srcset, EscaperTable, ::testing::Values(
    EscCase{"one", escapeSrcset, "a.png 2x", "a.png 2x"},
    EscCase{"two", escapeSrcset, "a.png 2x, b.png 100w", "a.png 2x, b.png 100w"},
    EscCase{"url_normalized", escapeSrcset, " a\".png 1x", " a%22.png 1x"},
    EscCase{"bad_scheme", escapeSrcset, "javascript:x 1x,b.png", "#ZgotmplZ,b.png"},
    EscCase{"bad_metadata", escapeSrcset, "a b.png, c.png", "#ZgotmplZ, c.png"},
    EscCase{"client_id", escapeSrcset, clientId, clientId}));

// CSS escapes are resolved before the checks, so a forbidden word can't hide behind one: in
// "e\78pression" the escape is "x" and stops at "p", which is no hex digit, and the resolved word
// is refused. What passes is written in resolved form: "\72 ed" gives "red", the space being the
// end mark of the escape. The words are compared without regard to case.
INSTANTIATE_TEST_SUITE_P(StyleValue, EscaperTable, ::testing::Values(
    EscCase{"plain", filterStyleValue, "10px", "10px"},
    EscCase{"color", filterStyleValue, "#fff", "#fff"},
    EscCase{"single_hyphen", filterStyleValue, "a-b", "a-b"},
    EscCase{"escape_resolved", filterStyleValue, "\\72 ed", "red"},
    EscCase{"other_escape_resolved", filterStyleValue, "\\41", "A"},
    EscCase{"double_hyphen", filterStyleValue, "a--b", "ZgotmplZ"},
    EscCase{"semicolon", filterStyleValue, "red;x", "ZgotmplZ"},
    EscCase{"quote", filterStyleValue, "'", "ZgotmplZ"},
    EscCase{"angle", filterStyleValue, "<", "ZgotmplZ"},
    EscCase{"escaped_nul", filterStyleValue, "\\0", "ZgotmplZ"},
    EscCase{"escaped_backslash", filterStyleValue, "\\\\", "ZgotmplZ"},
    EscCase{"expression", filterStyleValue, "EXPRESSION", "ZgotmplZ"},
    EscCase{"expression_escaped", filterStyleValue, "e\\78pression", "ZgotmplZ"},
    EscCase{"mozbinding", filterStyleValue, "Mozbinding", "ZgotmplZ"},
    EscCase{"client_id", filterStyleValue, clientId, clientId}));

// A CSS hex escape reads on through following hex digits and swallows one white-space character
// after them. So a space is added when the next input character is a hex digit or white space, or
// when the input ends and what follows is unknown. For a quote before "b", "\22b" would be the
// single character U+22B, so "\22 b" is written; before "x" no space is needed. In the "( " row
// the first space ends the escape and the second is the input's own. A doubled backslash is no hex
// escape and needs no end mark.
INSTANTIATE_TEST_SUITE_P(StyleString, EscaperTable, ::testing::Values(
    EscCase{"quote_before_hex", escapeStyleString, "a\"b", "a\\22 b"},
    EscCase{"quote_before_other", escapeStyleString, "a\"x", "a\\22x"},
    EscCase{"at_end", escapeStyleString, "\"", "\\22 "},
    EscCase{"backslash_no_space", escapeStyleString, "\\a", "\\\\a"},
    EscCase{"before_space", escapeStyleString, "( ", "\\28  "},
    EscCase{"line_ends", escapeStyleString, "\n\f\r", "\\a \\c \\d "},
    EscCase{"tab_nul", escapeStyleString, "\t\0"s, "\\9\\0 "},
    EscCase{"end_tag", escapeStyleString, "</style>", "\\3c\\2fstyle\\3e "},
    EscCase{"punctuation", escapeStyleString, "&':;+){}x", "\\26\\27\\3a\\3b\\2b\\29\\7b\\7dx"},
    EscCase{"client_id", escapeStyleString, clientId, clientId}));

INSTANTIATE_TEST_SUITE_P(ScriptString, EscaperTable, ::testing::Values(
    EscCase{"end_tag", escapeScriptString, "</script>", "\\u003c\\/script\\u003e"},
    EscCase{"quotes", escapeScriptString, "\"'`&+", "\\u0022\\u0027\\u0060\\u0026\\u002b"},
    EscCase{"backslash", escapeScriptString, "\\", "\\\\"},
    EscCase{"unchanged", escapeScriptString, "$(){}|-.?[]^*", "$(){}|-.?[]^*"},
    EscCase{"controls", escapeScriptString, "\t\n\f\r\b\v\x1f\0"s,
            "\\t\\n\\f\\r\\u0008\\u000b\\u001f\\u0000"},
    EscCase{"line_separators", escapeScriptString, "\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029"},
    EscCase{"client_id", escapeScriptString, clientId, clientId}));

// The dollar sign and both braces are escaped on top of what escapeScriptString does, since "${"
// in a value would start an interpolation and run the value as code. escapeScriptString leaves
// these three alone.
INSTANTIATE_TEST_SUITE_P(TemplateLiteral, EscaperTable, ::testing::Values(
    EscCase{"interpolation", escapeTemplateLiteral, "${x}`", "\\u0024\\u007bx\\u007d\\u0060"},
    EscCase{"end_tag", escapeTemplateLiteral, "</script>", "\\u003c\\/script\\u003e"},
    EscCase{"quotes", escapeTemplateLiteral, "\"'&+\\", "\\u0022\\u0027\\u0026\\u002b\\\\"},
    EscCase{"unchanged", escapeTemplateLiteral, "()|-.?[]^*", "()|-.?[]^*"},
    EscCase{"controls", escapeTemplateLiteral, "\n\x01", "\\n\\u0001"},
    EscCase{"client_id", escapeTemplateLiteral, clientId, clientId}));

// An empty pattern becomes "(?:)", which matches the empty string, because two slashes with
// nothing between them would start a line comment. The hyphen is escaped since it forms a range
// inside a character class, which is why the id row expects a backslash. The grave accent stays,
// as it can't end a regular expression.
INSTANTIATE_TEST_SUITE_P(Regexp, EscaperTable, ::testing::Values(
    EscCase{"empty", escapeRegexp, "", "(?:)"},
    EscCase{"hyphen", escapeRegexp, "a-b", "a\\-b"},
    EscCase{"metacharacters", escapeRegexp, "$()*.?[]^{|}",
            "\\$\\(\\)\\*\\.\\?\\[\\]\\^\\{\\|\\}"},
    EscCase{"shared", escapeRegexp, "+/\"'&<>\\", "\\u002b\\/\\u0022\\u0027\\u0026\\u003c\\u003e\\\\"},
    EscCase{"grave_unchanged", escapeRegexp, "`", "`"},
    EscCase{"controls", escapeRegexp, "\r\x0b", "\\r\\u000b"},
    EscCase{"client_id", escapeRegexp, "0f8e-4b1d", "0f8e\\-4b1d"}));

INSTANTIATE_TEST_SUITE_P(JsonString, EscaperTable, ::testing::Values(
    EscCase{"one_letter", writeJsonString, "a", "\"a\""},
    EscCase{"html_specials", writeJsonString, "<>&", "\"\\u003c\\u003e\\u0026\""},
    EscCase{"quote_backslash", writeJsonString, "\"\\", "\"\\\"\\\\\""},
    EscCase{"short_escapes", writeJsonString, "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
    EscCase{"other_controls", writeJsonString, "\x01\x1f\0"s, "\"\\u0001\\u001f\\u0000\""},
    EscCase{"invalid_byte", writeJsonString, "a\xFF", "\"a\\ufffd\""},
    EscCase{"line_separators", writeJsonString, "\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
    EscCase{"unchanged", writeJsonString, "é '+/", "\"é '+/\""}));

// ---- the script-value escaper on values of every kind ----------------------

const RecordField messageFields[] = {
    {"ClientID", "clientID", "id-1"},
    {"Text", "text", "<b>"},
};
// In each field the first string is the name a template asks for, as in .ClientID, the second is
// the key used in the JSON form, and the third is the value. The text value holds markup so that
// the tests show escaping inside a record.
const Record message{"chat::Message", messageFields};

struct ValueCase {
    const char* name;
    Value value;
    std::string want;
};
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class ScriptValueTable : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ScriptValueTable, WritesJsonForm) {
    // Starting empty makes the comparison cover the whole output, including the padding spaces
    // around numbers, booleans and null.
    std::string out;
    writeScriptValue(GetParam().value, out);
    EXPECT_EQ(out, GetParam().want);
}

// Numbers, booleans and null get a space on both sides so that they can't merge with the script
// around them: a minus sign right before an unpadded -1 would turn into the decrement operator.
// Strings and records bring their own delimiters and need none. A whole float loses its fraction
// (3.0 gives 3), and exponents have no leading zero (1e-7).
INSTANTIATE_TEST_SUITE_P(Kinds, ScriptValueTable, ::testing::Values(
    ValueCase{"string", Value::borrowed("x"), "\"x\""},
    ValueCase{"record", Value::record(message), "{\"clientID\":\"id-1\",\"text\":\"\\u003cb\\u003e\"}"},
    ValueCase{"int_padded", Value::integer(42), " 42 "},
    ValueCase{"negative_padded", Value::integer(-1), " -1 "},
    ValueCase{"float", Value::real(1.5), " 1.5 "},
    ValueCase{"whole_float", Value::real(3.0), " 3 "},
    ValueCase{"big_float", Value::real(1e21), " 1e+21 "},
    ValueCase{"tiny_float", Value::real(1e-7), " 1e-7 "},
    ValueCase{"bool", Value::boolean(true), " true "},
    ValueCase{"nil", Value::nil(), " null "}));

// ---- the function form ----------------------------------------------------------

class EscaperFuncs : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so each one starts from a freshly filled
    // map. The member is declared further down but is already constructed when this body runs.
    EscaperFuncs() { addEscaperFuncs(funcs); }

    // Looks a function up by name and calls it as an execution would, with its arguments in a
    // span. The vector is taken by value and lives until the call returns. A result may still
    // point at text the caller passed as borrowed, so that text has to outlive the result.
    Value call(std::string_view name, std::vector<Value> args) {
        const Func* f = funcs.find(name);
        EXPECT_NE(f, nullptr) << name;
        Result<Value> r = (*f)(std::span<Value>(args));
        EXPECT_TRUE(r.ok());
        return std::move(r).value();
    }

    FuncMap funcs;
};

TEST_F(EscaperFuncs, UnchangedStringIsHandedOnWithoutCopy) {
    std::string text = "no specials here";
    Value v = call(escfn::html, {Value::borrowed(text)});
    ASSERT_TRUE(v.isString());
    EXPECT_FALSE(v.ownsString());
    // Equal data pointers prove that the result is a view of the caller's own characters; equal
    // contents alone would also hold for a copy. The string is a local variable here so that it is
    // still alive at this point.
    EXPECT_EQ(v.asString().data(), text.data());
}

TEST_F(EscaperFuncs, RecordIsEscapedInItsPlainForm) {
    Value v = call(escfn::html, {Value::record(message)});
    // The record is first printed as its values in braces with a space between, "{id-1 <b>}", and
    // then escaped as one text. The braces come out unchanged because escapeHtml has no rule for
    // them.
    EXPECT_EQ(v.asString(), "{id-1 &lt;b&gt;}");
}

TEST_F(EscaperFuncs, ScriptValueOfRecordIsAnObject) {
    Value v = call(escfn::scriptValue, {Value::record(message)});
    // Unlike the html function, this one sees the record as a value and not as printed text, so
    // the keys appear and each field is quoted by itself.
    EXPECT_EQ(v.asString(), "{\"clientID\":\"id-1\",\"text\":\"\\u003cb\\u003e\"}");
}

// The result is an empty string whatever the argument's kind, so neither plain text nor a record's
// fields reach the output.
TEST_F(EscaperFuncs, CommentDropsEverything) {
    EXPECT_EQ(call(escfn::comment, {Value::borrowed("secret")}).asString(), "");
    EXPECT_EQ(call(escfn::comment, {Value::record(message)}).asString(), "");
}

TEST_F(EscaperFuncs, SeveralArgumentsArePrintedTogether) {
    // Two numbers are printed with a space between them, two strings without one, hence "1 2" here
    // and "ab" below. In the script case the arguments are joined first and then quoted once,
    // giving one string and not two.
    EXPECT_EQ(call(escfn::html, {Value::integer(1), Value::integer(2)}).asString(), "1 2");
    EXPECT_EQ(call(escfn::scriptValue, {Value::borrowed("a"), Value::borrowed("b")}).asString(),
              "\"ab\"");
}

}  // namespace
}  // namespace htmltmpl
