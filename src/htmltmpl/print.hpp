// The engine's plain text form of values, and the formatting built-ins.
//
// Strings print unchanged, numbers in their usual decimal form, bools as
// true/false, nil as "<nil>", a record as "{" + its field values joined by one
// space + "}".
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/utf8.hpp"  // decodeRune, appendRune
#include "htmltmpl/value.hpp"

namespace htmltmpl {

void printValue(const Value& v, std::string& out);
std::string toString(const Value& v);

// Operands concatenated, with a space between two operands when neither is a string.
void sprint(std::span<const Value> args, std::string& out);
// Operands joined by single spaces, then a line feed.
void sprintln(std::span<const Value> args, std::string& out);
// Formatting by verbs (%v %s %d %q %x %X %o %b %t %f %F %e %E %g %G %c %U %%) with
// flags, width and precision. A bad verb, a missing or a surplus operand
// leaves a "%!..." marker in the output instead of failing.
void sprintf(std::string_view format, std::span<const Value> args, std::string& out);

// Whether a character is shown as it is by quote() (letters, marks, numbers,
// punctuation, symbols and the ASCII space); an approximation of the full
// character tables that treats controls, format characters, separators
// other than the ASCII space, private use and non-characters as unprintable.
bool isPrintRune(char32_t cp);

// Double-quoted with backslash escapes; non-printable and invalid bytes escaped.
std::string quote(std::string_view s);
// The same of at most the first `maxChars` characters (code points).
std::string quotePrefix(std::string_view s, std::size_t maxChars);

}  // namespace htmltmpl
