// UTF-8: decoding one character, encoding one code point, and checking or
// mending a whole text. Well formed means what Unicode says: no overlong forms, no
// surrogates, nothing above U+10FFFF.
#pragma once

#include <string>
#include <string_view>

// One character at the start of `s` (which must not be empty): its code
// point and length in bytes. A byte that starts no well-formed sequence
// decodes as U+FFFD of size 1, so a literal U+FFFD is told apart by its size.
struct Rune {
    char32_t cp;
    int size;
};
Rune decodeRune(std::string_view s);

// Appends the UTF-8 form of `cp`; surrogates and values above U+10FFFF
// become U+FFFD.
void appendRune(char32_t cp, std::string& out);

bool validUtf8(std::string_view s);

// `s` with each byte that does not begin a well-formed sequence replaced by
// U+FFFD, decoding going on at the next byte: the repair the JSON reader
// makes of a participant's text, for texts that come from elsewhere.
std::string mendUtf8(std::string_view s);
