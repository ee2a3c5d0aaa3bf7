// The HTML listing of a directory that stands where a page was expected and
// has no index.html: "<pre>", one link per entry sorted by name in byte
// order, "</pre>", each on its own line. Directories get a trailing slash.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

// Reads the open directory `dirFd` (the descriptor stays open and owned by
// the caller) and returns the listing's HTML. `shownName` names the
// directory in the failure text.
Result<std::string> directoryListing(int dirFd, std::string_view shownName);

// An entry name as a relative URL path: every byte outside the unreserved
// set and "$&+,/:;=@" percent-encoded, and "./" in front when a colon before
// any slash would make it read as a scheme.
std::string escapeUrlPath(std::string_view name);

// & < > " ' as character references, for text and attribute values.
std::string escapeHtml(std::string_view text);
