// The escaping pass: rewrites a parsed template set so that every value a
// template prints is escaped for the place in the HTML where it lands.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "htmltmpl/tree.hpp"

namespace htmltmpl {

// Prefix of every escaping error: "contextual escaping:WHERE: DESCRIPTION".
inline constexpr std::string_view escapeErrorPrefix = "contextual escaping";

// Walks the template `name` of `set` from the text context, following the
// literal text as a browser would, and
//  - appends to each printing action's pipeline the escaper functions
//    (escapers.hpp) for the context it stands in,
//  - rewrites literal text where the contract requires it,
//  - adds a copy of each called template per context it is called in, and
//    points the call at the copy.
// On failure the set is left untouched and the error text says why.
Result<void> escapeTemplateSet(TemplateSet& set, std::string_view name);

}  // namespace htmltmpl
