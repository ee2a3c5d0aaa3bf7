// Decoding in two passes: the scanner checks the first value and finds its
// end, then assignment walks that value alone. Nothing is assigned unless the
// whole value is valid JSON.
#include "json/decode.hpp"

#include "json/assign.hpp"
#include "json/scanner.hpp"

namespace json {

Result<void> decode(std::string_view payload, const RecordSpec& record) {
    Result<ValueSpan> span = scanFirstValue(payload);
    if (!span) return span.error();
    return assignValue(payload.substr(span->begin, span->end - span->begin), record);
}

}  // namespace json
