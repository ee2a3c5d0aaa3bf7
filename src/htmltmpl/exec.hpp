// Executing a parsed template: walking its tree with a data value and
// appending what the actions print to the caller's buffer.
//
// Failures read "template: NAME:LINE:COL: executing \"TEMPLATE\" at <NODE>:
// DESCRIPTION"; what was written before the failure stays in `out`.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "htmltmpl/funcs.hpp"
#include "htmltmpl/tree.hpp"
#include "htmltmpl/value.hpp"

namespace htmltmpl {

// Deepest nesting of {{template}} calls, control structures and pipelines
// together before execution gives up with "exceeded maximum template depth
// (1000)" instead of exhausting the stack. The parser bounds the nesting
// within one template (500), so only runaway recursion through {{template}}
// reaches this.
inline constexpr int maxExecDepth = 1000;

Result<void> execute(const TemplateSet& set, std::string_view templateName, const Value& dot,
                     const FuncMap& funcs, std::string& out);

// Finds the function every identifier of the set names, in `funcs` or among
// the built-ins, once and for all: a set executed only with `funcs` from then
// on calls them without looking them up. The set must not change afterwards.
void resolveFunctions(TemplateSet& set, const FuncMap& funcs);

}  // namespace htmltmpl
