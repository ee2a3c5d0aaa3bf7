/*
 * Keeps header fields in one vector and finds them by linear scan, folding ASCII case in each name
 * comparison.
 */
#include "http/headers.hpp"

#include <algorithm>

namespace {
// Folds A to Z only, independent of the locale; other bytes must match exactly.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool equalFoldAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
    // The returned view points into the stored field, so it must not be used after that field is
    // changed or removed.
    for (const Field& f : fields_)
        if (equalFoldAscii(f.name, name)) return std::string_view(f.value);
    return std::nullopt;
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const Field& f : fields_)
        if (equalFoldAscii(f.name, name)) out.emplace_back(f.value);
    return out;
}

void Headers::set(std::string_view name, std::string_view value) {
    // Removing first drops all duplicates, and the new field then goes to the end rather than the
    // old position.
    remove(name);
    add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
    fields_.push_back(Field{std::string(name), std::string(value)});
}

void Headers::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return equalFoldAscii(f.name, name); });
}
