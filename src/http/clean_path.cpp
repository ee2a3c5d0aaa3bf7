/*
 * Splits the path at slashes, stacks the surviving segments as views into the input, and joins
 * them again.
 */
#include "http/clean_path.hpp"

#include <vector>

std::string cleanPath(std::string_view path) {
    if (path.empty()) return "/";

    std::vector<std::string_view> kept;
    std::string_view rest = path;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(segment);
    }

    std::string out;
    out.reserve(path.size() + 1);
    for (std::string_view segment : kept) {
        out.push_back('/');
        out.append(segment);
    }
    // Without this, "/a/.." would come out empty.
    if (out.empty()) return "/";
    // Looks at the input's last byte: "/a/b/../" gives "/a/", but "/a/b/.." gives "/a".
    if (path.back() == '/') out.push_back('/');
    return out;
}
