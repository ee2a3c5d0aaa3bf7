// The value of the Date header every reply carries: the current time in
// IMF-fixdate form ("Sun, 06 Nov 1994 08:49:37 GMT"). Formatted at most once
// a second per thread, since every reply needs it.
#pragma once

#include <string_view>

// Valid until the calling thread asks again.
std::string_view replyDateNow();
