// UTF-8 validation for the reason text of a peer's close frame (data
// messages are not checked).
#pragma once

#include <string_view>

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(std::string_view bytes);
