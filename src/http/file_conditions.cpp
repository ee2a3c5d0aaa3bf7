#include "http/file_conditions.hpp"

#include <string_view>

#include "http/http_date.hpp"

namespace {

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// The length of the entity tag at the start of `s` ([W/]"etagc*"), or 0 when
// there is no well-formed one.
std::size_t entityTagLength(std::string_view s) {
    std::size_t i = 0;
    if (s.substr(0, 2) == "W/") i = 2;
    if (i >= s.size() || s[i] != '"') return 0;
    for (++i; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"') return i + 1;
        if (!(c == 0x21 || (c >= 0x23 && c != 0x7f))) return 0;
    }
    return 0;
}

// Reads an If-Match / If-None-Match list from the left: true when "*" comes
// before any element that is not a well-formed entity tag. Tags themselves
// never match, since this server has none.
bool starBeforeMalformed(std::string_view list) {
    while (true) {
        list = trimLeft(list);
        if (list.empty()) return false;
        if (list.front() == ',') {
            list.remove_prefix(1);
            continue;
        }
        if (list.front() == '*') return true;
        const std::size_t n = entityTagLength(list);
        if (n == 0) return false;
        list.remove_prefix(n);
    }
}

// A date header that parses, compared with a file that has a time.
std::optional<std::time_t> dateHeader(const Request& r, std::string_view name,
                                      std::optional<std::time_t> modified) {
    if (!modified) return std::nullopt;
    const std::string_view value = r.headers.value(name);
    if (value.empty()) return std::nullopt;
    return parseHttpDate(value);
}

bool isGetOrHead(const Request& r) { return r.method == "GET" || r.method == "HEAD"; }

}  // namespace

bool notModifiedSince(const Request& r, std::optional<std::time_t> modified) {
    if (!isGetOrHead(r)) return false;
    const std::optional<std::time_t> since = dateHeader(r, "If-Modified-Since", modified);
    return since && *modified <= *since;
}

Precondition evaluatePreconditions(const Request& r, std::optional<std::time_t> modified) {
    const std::string_view ifMatch = r.headers.value("If-Match");
    if (!ifMatch.empty()) {
        if (!starBeforeMalformed(ifMatch)) return Precondition::failed;
    } else if (auto since = dateHeader(r, "If-Unmodified-Since", modified); since && *modified > *since) {
        return Precondition::failed;
    }

    const std::string_view ifNoneMatch = r.headers.value("If-None-Match");
    if (!ifNoneMatch.empty()) {
        if (starBeforeMalformed(ifNoneMatch))
            return isGetOrHead(r) ? Precondition::notModified : Precondition::failed;
        return Precondition::proceed;
    }
    return notModifiedSince(r, modified) ? Precondition::notModified : Precondition::proceed;
}

bool rangeApplies(const Request& r, std::optional<std::time_t> modified) {
    const std::string_view ifRange = r.headers.value("If-Range");
    if (ifRange.empty()) return true;
    // An entity tag can never match ours; anything else must be our date.
    if (!modified) return false;
    const std::optional<std::time_t> date = parseHttpDate(ifRange);
    return date && *date == *modified;
}
