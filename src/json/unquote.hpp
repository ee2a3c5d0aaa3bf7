// Turning the body of a JSON string literal into the text it stands for.
#pragma once

#include <string>
#include <string_view>

namespace json {

// Appends the text of `body`, the bytes between the quotes of a string that
// the scanner has accepted: escapes decoded, a surrogate pair joined into one
// character, a lone surrogate and every byte that does not begin well-formed
// UTF-8 replaced by U+FFFD. The result is always valid UTF-8.
void appendUnquoted(std::string& out, std::string_view body);

// Whether `body` reads differently once unquoted: it holds an escape or a
// byte outside ASCII. Plain bodies can be compared as they stand.
bool needsUnquoting(std::string_view body);

}  // namespace json
