// A random template file, parsed, escaped and executed with a chat message
// the way the hub renders one.
//
// Beyond "no crash": every failure carries the form its step promises
// ("template: message.html:..." from the parser and the executor, the
// escaping prefix from the escaping pass) and leaves the output empty; and a
// template that executes once executes the same way again, since the
// escaping pass runs only once and must leave a tree that stays valid.
//
// Templates that loop ("range") or call templates ("template", "block") get
// the parser and the escaping pass only: the language lets a few bytes ask
// for unbounded work ({{range 1000000000}}, or a template calling itself
// twice at every level down to the depth limit), which is the template
// author's business and would only stall the fuzzer.
#include <cstdint>
#include <string>
#include <string_view>

#include "htmltmpl/escape.hpp"
#include "htmltmpl/parse.hpp"
#include "htmltmpl/template.hpp"
#include "require.hpp"

using namespace htmltmpl;
using namespace std::literals;

namespace {

// A message whose text has something for every context to escape.
const RecordField fields[] = {
    {"ClientID", "clientID", "0f8e6a2c-4b1d-4c3e-9a7f-123456789abc"},
    {"Text", "text", "<b x='1' y=\"2\">&amp; \\ / ` ${a} \0 \xE2\x80\xA8 \xFF javascript:x</b>"sv},
};
const Record message{"chat::Message", fields};

Result<void> execute(const HtmlTemplate& t, std::string& out) {
    Result<void> r = t.execute(Value::record(message), out);
    if (!r) {
        require(out.empty(), "output left behind by a failed execution");
        const std::string& text = r.error().text;
        require(text.starts_with(escapeErrorPrefix) || text.starts_with("template: message.html:"),
              "an execution failure of no documented form");
    }
    return r;
}

bool mayRunLong(std::string_view source) {
    for (std::string_view word : {"range", "template", "block"})
        if (source.find(word) != std::string_view::npos) return true;
    return false;
}

// The escaping pass alone, on a set parsed as HtmlTemplate parses it.
void escapeOnly(std::string_view source) {
    Result<TemplateSet> set = parse("message.html", source, FuncMap{});
    require(set.ok(), "parses as HtmlTemplate but not as a set");
    Result<void> escaped = escapeTemplateSet(*set, "message.html");
    if (!escaped)
        require(escaped.error().text.starts_with(escapeErrorPrefix), "an escaping failure of no documented form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view source(reinterpret_cast<const char*>(data), size);
    Result<HtmlTemplate> t = HtmlTemplate::parse("message.html", source);
    if (!t) {
        require(t.error().text.starts_with("template: message.html:"), "a parse failure of no documented form");
        return 0;
    }
    if (mayRunLong(source)) {
        escapeOnly(source);
        return 0;
    }
    std::string first, second;
    Result<void> r1 = execute(*t, first);
    Result<void> r2 = execute(*t, second);
    require(r1.ok() == r2.ok() && first == second, "a second execution differs from the first");
    if (!r1) require(r1.error().text == r2.error().text, "a second execution fails differently");
    return 0;
}
