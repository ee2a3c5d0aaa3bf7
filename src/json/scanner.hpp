// The grammar check of the first JSON value in a byte string (RFC 8259).
//
// The scanner walks the bytes once, without recursion, and stops at the end
// of the first value: bytes after it are never read, so a payload may carry
// anything behind a complete value.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.hpp"

namespace json {

// Where the first value lies in the input: [begin, end), no white space
// around it.
struct ValueSpan {
    std::size_t begin;
    std::size_t end;
};

// The span of the first value, or the syntax failure that comes first.
Result<ValueSpan> scanFirstValue(std::string_view input);

}  // namespace json
