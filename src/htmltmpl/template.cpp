// HtmlTemplate: parse once, escape on first use, execute many times.
#include "htmltmpl/template.hpp"

#include <mutex>
#include <optional>

#include "htmltmpl/escape.hpp"
#include "htmltmpl/escapers.hpp"
#include "htmltmpl/exec.hpp"
#include "htmltmpl/funcs.hpp"
#include "htmltmpl/parse.hpp"
#include "htmltmpl/tree.hpp"

namespace htmltmpl {
namespace {

// Templates are parsed knowing only the built-in functions, so a template
// cannot call the escapers itself; they are known at execution, where the
// escaping pass has put them.
const FuncMap& parseFuncs() {
    static const FuncMap none;
    return none;
}

const FuncMap& execFuncs() {
    static const FuncMap funcs = [] {
        FuncMap f;
        addEscaperFuncs(f);
        return f;
    }();
    return funcs;
}

}  // namespace

struct HtmlTemplate::Parsed {
    std::string name;
    TemplateSet set;
    std::once_flag escapeOnce;
    std::optional<Error> escapeError;
};

Result<HtmlTemplate> HtmlTemplate::parse(std::string name, std::string_view text) {
    Result<TemplateSet> set = htmltmpl::parse(name, text, parseFuncs());
    if (!set) return set.error();
    auto parsed = std::make_shared<Parsed>();
    parsed->name = std::move(name);
    parsed->set = std::move(set).value();
    return HtmlTemplate(std::move(parsed));
}

const std::string& HtmlTemplate::name() const { return parsed_->name; }

Result<void> HtmlTemplate::execute(const Value& data, std::string& out) const {
    Parsed& p = *parsed_;
    std::call_once(p.escapeOnce, [&p] {
        Result<void> escaped = escapeTemplateSet(p.set, p.name);
        if (!escaped) p.escapeError = escaped.error();
        else resolveFunctions(p.set, execFuncs());
    });
    if (p.escapeError) return *p.escapeError;

    std::size_t before = out.size();
    Result<void> r = htmltmpl::execute(p.set, p.name, data, execFuncs(), out);
    if (!r) out.resize(before);
    return r;
}

}  // namespace htmltmpl
