// The character classes and list rules of HTTP/1.1 message syntax that the
// request parser and the reply logic share: tokens (method and field names),
// field-value bytes, Host header bytes and comma-separated token lists such as
// "Connection: keep-alive, Upgrade".
#pragma once

#include <string_view>
#include <vector>

bool isTokenChar(unsigned char c);
bool isToken(std::string_view s);  // non-empty and every byte a token byte

// A field value may hold any byte but the controls; horizontal tab is allowed.
bool isFieldValue(std::string_view s);

// A Host value is checked byte by byte only: letters, digits and the bytes
// that may appear in a host name, an IP literal, a zone or a port.
bool isValidHostValue(std::string_view s);

// Strips leading and trailing spaces and tabs.
std::string_view trimBlanks(std::string_view s);

// Whether any of the comma-separated elements of any of `values` equals
// `token` without regard to ASCII letter case.
bool hasToken(const std::vector<std::string_view>& values, std::string_view token);
bool hasToken(std::string_view value, std::string_view token);
