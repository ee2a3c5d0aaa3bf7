// What a fuzz target does when a property of its output fails: says which,
// and aborts, so that libFuzzer reports it as a crash and keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

[[noreturn]] inline void propertyFailed(std::string_view what) {
    std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

inline void require(bool ok, std::string_view what) {
    if (!ok) propertyFailed(what);
}
