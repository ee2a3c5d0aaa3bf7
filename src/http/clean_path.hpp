// Path cleaning: the canonical form of a request path, on which the route
// table insists (a request for any other spelling is redirected there).
//
// An empty path becomes "/"; a missing leading slash is added; runs of
// slashes become one; "." segments go; ".." removes itself and the segment
// before it (at the root it simply goes); a trailing slash the path had is
// kept. The work is purely textual on the percent-encoded path, so "%2e" or
// "%2F" are ordinary characters here.
#pragma once

#include <string>
#include <string_view>

std::string cleanPath(std::string_view path);
