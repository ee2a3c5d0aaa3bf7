// Decoding HTML character references ("&amp;", "&#34;", "&#x27;", "&lt"...).
#pragma once

#include <string>
#include <string_view>

namespace htmltmpl {

// `text` with every character reference replaced by what it stands for, as
// an HTML parser reads text: named references by the longest known name
// (the old names also without ";"), numeric ones with or without ";",
// code points that cannot stand in a document as U+FFFD. Anything else,
// a lone "&" included, is copied unchanged.
std::string decodeCharRefs(std::string_view text);

}  // namespace htmltmpl
