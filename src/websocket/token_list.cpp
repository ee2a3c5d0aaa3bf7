/*
 * Looks for one token across a header's values: headerListsToken stops at the first value that has
 * it, while valueListsToken scans a value from the left and gives up where the plain list ends.
 */
#include "websocket/token_list.hpp"

#include "http/syntax.hpp"

namespace {

std::string_view skipSpace(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

bool valueListsToken(std::string_view value, std::string_view token) {
    for (;;) {
        value = skipSpace(value);
        std::size_t n = 0;
        while (n < value.size() && isTokenChar(static_cast<unsigned char>(value[n]))) ++n;
        if (n == 0) return false;
        std::string_view found = value.substr(0, n);
        value = skipSpace(value.substr(n));
        // This comes before the comparison, so in "a, b;q" the "a" can match but "b" cannot.
        if (!value.empty() && value.front() != ',') return false;
        if (equalFoldAscii(found, token)) return true;
        if (value.empty()) return false;
        value.remove_prefix(1);
    }
}

}  // namespace

bool headerListsToken(const Headers& headers, std::string_view name, std::string_view token) {
    for (std::string_view value : headers.values(name))
        if (valueListsToken(value, token)) return true;
    return false;
}
