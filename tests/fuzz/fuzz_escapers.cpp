// One value through every escaper, and through a template that puts it in
// every context at once.
//
// Each escaper's output is checked for what its context needs: nothing left
// that could end the context around it (a quote, "<", a line end, an
// unfinished backslash escape...), refusals as the failsafe word, and where
// an escaper is meant to be reversible (HTML entities, percent-encoding,
// the JSON string) the way back gives the value again.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "htmltmpl/escapers.hpp"
#include "htmltmpl/template.hpp"
#include "json/decode.hpp"
#include "require.hpp"

using namespace htmltmpl;
using namespace std::literals;

namespace {

void check(bool ok, std::string_view escaper, std::string_view what) {
    if (!ok) propertyFailed(std::string(escaper) + ": " + std::string(what));
}

template <void (*Escaper)(std::string_view, std::string&)>
std::string run(std::string_view in) {
    std::string out;
    Escaper(in, out);
    return out;
}

bool has(std::string_view s, std::string_view chars) { return s.find_first_of(chars) != std::string_view::npos; }

bool hasControl(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20) return true;
    return false;
}

bool hasLineSeparator(std::string_view s) {
    return s.find("\xE2\x80\xA8") != std::string_view::npos || s.find("\xE2\x80\xA9") != std::string_view::npos;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Every backslash begins an escape of two characters or more, so the value
// cannot end on a backslash that would escape the closing quote.
bool backslashesPaired(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\\' && ++i == s.size()) return false;
    return true;
}

// One of `chars` outside a backslash escape (a backslash and the character
// after it): one that keeps its meaning in a script literal.
bool hasUnescaped(std::string_view s, std::string_view chars) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        else if (chars.find(s[i]) != std::string_view::npos) return true;
    }
    return false;
}

// The value with each byte that starts no well-formed character as U+FFFD.
std::string wellFormed(std::string_view in) {
    std::string out;
    while (!in.empty()) {
        Rune r = decodeRune(in);
        out.append(in.substr(0, static_cast<std::size_t>(r.size)));
        if (r.cp == 0xFFFD && r.size == 1) out.replace(out.size() - 1, 1, "\xEF\xBF\xBD");
        in.remove_prefix(static_cast<std::size_t>(r.size));
    }
    return out;
}

void checkHtml(std::string_view in) {
    std::string out = run<escapeHtml>(in);
    check(!has(out, "<>\"'+\0"sv), "html", "a special character left as it is");
    static const std::pair<std::string_view, char> entities[] = {
        {"&#34;", '"'}, {"&amp;", '&'}, {"&#39;", '\''}, {"&#43;", '+'}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string back;
    for (std::size_t i = 0; i < out.size();) {
        bool decoded = false;
        for (auto [entity, c] : entities)
            if (std::string_view(out).substr(i).starts_with(entity)) {
                back.push_back(c);
                i += entity.size();
                decoded = true;
                break;
            }
        check(decoded || out[i] != '&', "html", "an ampersand that begins no entity");
        if (!decoded) back.push_back(out[i++]);
    }
    std::string want;
    for (char c : in) want += c == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, c);
    check(back == want, "html", "the entities do not decode to the value");
}

void checkUnquotedAttr(std::string_view in) {
    std::string out = run<escapeUnquotedAttr>(in);
    check(!out.empty(), "unquoted attr", "empty output");
    check(!has(out, "\t\n\v\f\r \"'=<>`\0"sv), "unquoted attr", "the value could end the attribute");
    check(!in.empty() || out == failsafeWord, "unquoted attr", "empty value not refused");
}

void checkAttrName(std::string_view in) {
    std::string out = run<filterAttrName>(in);
    bool plain = !out.empty() && out.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos;
    check(plain || out == failsafeWord, "attr name", "neither a plain name nor refused");
}

void checkUrlFilter(std::string_view in) {
    std::string out = run<filterUrl>(in);
    if (out == "#ZgotmplZ") return;
    check(out == in, "url filter", "a passed value was changed");
    std::size_t colon = in.find(':');
    if (colon == std::string_view::npos || has(in.substr(0, colon), "/")) return;
    std::string scheme;
    for (char c : in.substr(0, colon)) scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c);
    check(scheme == "http" || scheme == "https" || scheme == "mailto", "url filter", "a scheme let through");
}

bool unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           has("-._~", std::string_view(&c, 1));
}

// Percent-encoding: only `kept` bytes and "%" with two hex digits; returns
// the decoded text.
std::string percentDecoded(std::string_view out, const char* escaper, bool (*kept)(char)) {
    std::string back;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '%') {
            check(i + 2 < out.size() && isHex(out[i + 1]) && isHex(out[i + 2]), escaper, "a bare %");
            back.push_back(static_cast<char>(hexValue(out[i + 1]) * 16 + hexValue(out[i + 2])));
            i += 2;
            continue;
        }
        check(kept(out[i]), escaper, "a byte left unencoded");
        back.push_back(out[i]);
    }
    return back;
}

bool normalizerKeeps(char c) { return unreserved(c) || has("!#$&*+,/:;=?@[]", std::string_view(&c, 1)); }

void checkUrlEscapers(std::string_view in) {
    check(percentDecoded(run<escapeUrlPart>(in), "url escaper", unreserved) == in, "url escaper",
          "does not decode to the value");
    (void)percentDecoded(run<normalizeUrl>(in), "url normalizer", normalizerKeeps);
    std::string srcset = run<escapeSrcset>(in);
    for (char c : srcset)
        check(normalizerKeeps(c) || c == '%' || has("\t\n\f\r ,", std::string_view(&c, 1)), "srcset",
              "a byte that could end the attribute");
}

void checkStyle(std::string_view in) {
    std::string value = run<filterStyleValue>(in);
    if (value != failsafeWord) {
        check(!has(value, "\0\"'()/;<>@[\\]`{}"sv), "style value", "a refused character let through");
        check(value.find("--") == std::string::npos, "style value", "\"--\" let through");
    }
    std::string str = run<escapeStyleString>(in);
    check(!has(str, "\0\t\n\f\r\"&'()+/:;<>{}"sv), "style string", "a special character left");
    check(backslashesPaired(str), "style string", "a lone backslash at the end");
}

// `never`: characters that must not appear at all; `escaped`: characters
// that may appear only after a backslash.
void checkScriptLiteral(std::string_view name, std::string_view out, std::string_view never,
                        std::string_view escaped = {}) {
    check(!has(out, never) && !hasUnescaped(out, escaped), name, "a character that could end the literal");
    check(!hasControl(out) && !hasLineSeparator(out), name, "a raw line end or control character");
    check(backslashesPaired(out), name, "a lone backslash at the end");
}

void checkScript(std::string_view in) {
    checkScriptLiteral("script string", run<escapeScriptString>(in), "\"'`<>&+");
    checkScriptLiteral("template literal", run<escapeTemplateLiteral>(in), "\"'`<>&+${}");
    std::string regexp = run<escapeRegexp>(in);
    if (in.empty()) check(regexp == "(?:)", "regexp", "an empty value is not an empty group");
    else checkScriptLiteral("regexp", regexp, "\"'<>&+", "$()*-.?[]^{}|/");

    std::string json = run<writeJsonString>(in);
    checkScriptLiteral("json string", std::string_view(json).substr(1, json.size() - 2), "<>&", "\"");
    std::string text;
    const json::StringField fields[] = {{"text", &text}};
    Result<void> read = json::decode("{\"text\":" + json + "}", {"Message", "Message", fields});
    check(read.ok() && text == wellFormed(in), "json string", "does not decode to the value");
}

// The value as Text in each context of the escaping table, in one template.
void checkTemplate(std::string_view in) {
    static const Result<HtmlTemplate> everywhere = HtmlTemplate::parse("message.html",
        "<p title=\"{{.Text}}\" class='{{.Text}}' id={{.Text}} {{.Text}}>{{.Text}}</p>"
        "<a href=\"{{.Text}}\" href='/p?q={{.Text}}#{{.Text}}' srcset=\"{{.Text}}\""
        " onclick=\"f({{.Text}}, '{{.Text}}')\">"
        "<textarea>{{.Text}}</textarea><title>{{.Text}}</title><!-- {{.Text}} -->"
        "<script>var a = {{.Text}}, b = \"{{.Text}}\", c = `{{.Text}}`, d = /{{.Text}}/; // {{.Text}}\n</script>"
        "<style>p { color: {{.Text}}; font-family: \"{{.Text}}\"; background: url({{.Text}}) } /* {{.Text}} */</style>"
        "<b style=\"color: {{.Text}}\">");
    check(everywhere.ok(), "template", "the fixture does not parse");
    const RecordField fields[] = {{"ClientID", "clientID", "0f8e6a2c-4b1d-4c3e-9a7f-123456789abc"},
                                  {"Text", "text", in}};
    const Record message{"chat::Message", fields};
    std::string out;
    Result<void> r = everywhere->execute(Value::record(message), out);
    check(r.ok(), "template", "a value made execution fail");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    checkHtml(in);
    checkUnquotedAttr(in);
    checkAttrName(in);
    checkUrlFilter(in);
    checkUrlEscapers(in);
    checkStyle(in);
    checkScript(in);
    checkTemplate(in);
    return 0;
}
