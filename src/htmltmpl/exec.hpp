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

// Deepest nesting of {{template}} calls and of evaluation in general before
// execution gives up with an error instead of exhausting the stack.
inline constexpr int maxExecDepth = 1000;

Result<void> execute(const TemplateSet& set, std::string_view templateName, const Value& dot,
                     const FuncMap& funcs, std::string& out);

}  // namespace htmltmpl
