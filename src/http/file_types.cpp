/*
 * Picks a media type by taking the last path component, cutting it at its last dot and scanning a
 * fixed table for that extension.
 */
#include "http/file_types.hpp"

#include <array>
#include <utility>

#include "http/headers.hpp"

namespace {

// Keys carry their leading dot because the lookup compares them with an extension that still has
// its own.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
}};

}  // namespace

std::string_view contentTypeFor(std::string_view fileName) {
    // The directory part goes first, so the dot in "v1.css/readme" is not taken for an extension.
    const std::size_t slash = fileName.rfind('/');
    if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    // Only the last dot counts: "a.tar.gz" yields ".gz", which is not in the table.
    const std::size_t dot = fileName.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view ext = fileName.substr(dot);
        for (const auto& [known, type] : kTypes)
            if (equalFoldAscii(ext, known)) return type;
    }
    return "application/octet-stream";
}
