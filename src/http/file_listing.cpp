/*
 * Turns an open directory into a small HTML page of links. The entries are read in full and sorted
 * before any HTML is built, so a read failure yields an error and no partial page. Each name is
 * then escaped twice, as a URL path for the link target and as HTML for the visible text.
 */
#include "http/file_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/descriptor_reserve.hpp"

namespace {

struct Entry {
    std::string name;
    bool directory = false;
};

bool isDirectory(int dirFd, const dirent& e) {
    if (e.d_type != DT_UNKNOWN) return e.d_type == DT_DIR;
    // Some file systems do not report the kind in the entry itself.
    struct stat st{};
    // A symbolic link to a directory counts as no directory, as it does when d_type reports the
    // link. An entry whose fstatat fails is still listed, without a slash.
    return fstatat(dirFd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

Error readFailure(std::string_view shownName, int err) {
    return Error{"readdir " + std::string(shownName) + ": " + std::strerror(err)};
}

Result<std::vector<Entry>> readEntries(int dirFd, std::string_view shownName) {
    // The directory stream takes ownership of its descriptor, so it gets a
    // copy; reading from the start whatever was read before.
    const auto [fd, dupErr] = DescriptorReserve::process().makeDescriptor([&] { return fcntl(dirFd, F_DUPFD_CLOEXEC, 0); });
    if (fd < 0) return readFailure(shownName, dupErr);
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        // Saved first, since close may overwrite errno. The failed fdopendir left the copy ours to
        // close.
        const int err = errno;
        close(fd);
        return readFailure(shownName, err);
    }
    // A duplicated descriptor shares its read position with the original.
    rewinddir(dir);

    std::vector<Entry> entries;
    int err = 0;
    while (true) {
        // readdir returns null both at the end and on an error; only errno tells them apart, and
        // fstatat may have set it in the round before.
        errno = 0;
        const dirent* e = readdir(dir);
        if (e == nullptr) {
            err = errno;
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back(Entry{std::string(name), isDirectory(dirFd, *e)});
    }
    closedir(dir);
    if (err != 0) return readFailure(shownName, err);
    return entries;
}

bool keptInPath(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string escapeUrlPath(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    const std::size_t colon = name.find(':');
    // With no slash, find gives npos, which is above any colon's position: "a:b" becomes "./a:b",
    // while "a/b:c" stays as it is.
    if (colon != std::string_view::npos && colon < name.find('/')) out = "./";
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (keptInPath(c)) {
            out.push_back(ch);
        } else {
            // Works byte by byte, so a space (0x20) becomes "%20" and a two-byte UTF-8 character
            // becomes two escapes.
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xf]);
        }
    }
    return out;
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

Result<std::string> directoryListing(int dirFd, std::string_view shownName) {
    Result<std::vector<Entry>> entries = readEntries(dirFd, shownName);
    if (!entries) return entries.error();
    // Compares names before the slash is added, so directory "a" precedes "a.b" although "a/"
    // would sort after it.
    std::sort(entries->begin(), entries->end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });

    std::string html = "<pre>\n";
    for (const Entry& e : *entries) {
        const std::string shown = e.directory ? e.name + "/" : e.name;
        html += "<a href=\"";
        html += escapeUrlPath(shown);
        html += "\">";
        html += escapeHtml(shown);
        html += "</a>\n";
    }
    html += "</pre>\n";
    return html;
}
