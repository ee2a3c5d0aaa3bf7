// HTTP dates: the preferred IMF-fixdate form ("Sun, 06 Nov 1994 08:49:37 GMT")
// for everything this server sends, and the three forms a client may send
// (IMF-fixdate, the obsolete "Sunday, 06-Nov-94 08:49:37 GMT" and the asctime
// "Sun Nov  6 08:49:37 1994"), always in UTC.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// The time in IMF-fixdate form, UTC, to the second.
std::string formatHttpDate(std::time_t t);

// The time a date in any of the three forms names, or nothing when the text
// is not exactly one of them (or names no real day or time of day).
std::optional<std::time_t> parseHttpDate(std::string_view text);
