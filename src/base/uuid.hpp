// Client identifiers: random version 4 UUIDs in canonical lowercase text,
// e.g. "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

// Sets the version (4) and variant (10xx) bits and formats the 16 bytes as
// 8-4-4-4-12 lowercase hexadecimal digits.
std::string formatUuidV4(std::array<std::uint8_t, 16> bytes);

// A new identifier from 16 fresh bytes of the OS random source.
Result<std::string> newUuidV4();

// Whether `text` has the form of an identifier: 36 characters, lowercase
// hexadecimal digits in groups of 8, 4, 4, 4 and 12 joined by hyphens. The
// version and variant digits are not checked: what reads identifiers made
// elsewhere needs their shape, not how they were drawn.
bool hasUuidForm(std::string_view text);
