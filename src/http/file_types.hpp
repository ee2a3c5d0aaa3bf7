// The media type of a file from its name's extension, from a small built-in
// table. The host's type registry is not consulted, so the reply does not
// depend on how the machine is configured, and file contents are never
// inspected.
#pragma once

#include <string_view>

// The type for the extension of `fileName` (letter case ignored), or
// "application/octet-stream" when the extension is unknown.
std::string_view contentTypeFor(std::string_view fileName);
