// Assigning a JSON value that has passed the scanner to a record's fields.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "json/decode.hpp"

namespace json {

// `value` is exactly one value that the scanner accepted. Assigns the
// members of an object to the fields they select and reports the first type
// mismatch afterwards; a value that is not an object assigns nothing.
Result<void> assignValue(std::string_view value, const RecordSpec& record);

}  // namespace json
