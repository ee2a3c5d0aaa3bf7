// Random bytes straight from the operating system's cryptographic source
// (getrandom(2)); nothing is pooled or cached.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.hpp"

Result<void> fillRandom(std::span<std::uint8_t> out);
