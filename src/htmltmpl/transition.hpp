// The context machine over literal text: how a template's text moves the
// escaping context, and how the text itself is rewritten on the way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "htmltmpl/context.hpp"

namespace htmltmpl {

// One step of the machine: the context after the first `consumed` bytes.
struct TextStep {
    EscapeContext context;
    std::size_t consumed;
};

// Advances over a prefix of `text` (possibly empty, when only the state
// changes) starting in `c`. Malformed text yields State::Error.
TextStep contextAfterText(const EscapeContext& c, std::string_view text);

// The context an action lands in when inserted at `c`: an action right
// after "<a " is an attribute name, one right after "href=" an unquoted
// value, and so on. Other contexts are returned unchanged.
EscapeContext nudge(EscapeContext c);

// The result of running a whole text node through the machine.
struct TextPass {
    EscapeContext context;  // after the text
    bool rewritten = false; // whether `text` replaces the node's text
    std::string text;
};

// Follows `text` from `c` and applies the literal-text rewrites: "<" that
// starts no tag in text and RCDATA becomes "&lt;", comments outside
// attribute values are dropped, and "<script", "</script" and "<!--"
// inside script strings, template literals and regular expressions become
// "\x3C...".
TextPass passLiteralText(const EscapeContext& c, std::string_view text);

}  // namespace htmltmpl
