// Parsing a template source into a set of named trees.
//
// parse() reads the source once and returns the top-level template under
// `name` plus every {{define}} and {{block}} it holds. Failures read
// "template: NAME:LINE: DESCRIPTION", LINE being where the parser stopped.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "htmltmpl/funcs.hpp"
#include "htmltmpl/tree.hpp"

namespace htmltmpl {

// `funcs` names the caller's functions; the built-ins are always known. A
// call of any other name is the parse error "function %q not defined".
Result<TemplateSet> parse(std::string name, std::string_view text, const FuncMap& funcs);

// Parses more source into an existing set; a non-empty definition replaces an
// earlier one of the same name, an empty one leaves it in place.
Result<void> parseInto(TemplateSet& set, std::string name, std::string_view text,
                       const FuncMap& funcs);

}  // namespace htmltmpl
