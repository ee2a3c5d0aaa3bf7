/*
 * Splits a request-target into host, path and query, and refuses malformed ones with an Error.
 * parseRequestTarget takes off the query first, then chooses by form: "*", the bare authority of
 * CONNECT, a plain path, or a URL with a scheme. Host and raw path are kept as sent; only the path
 * is also stored decoded. The helpers work on views into the caller's target, and the result gets
 * its own copies.
 */
#include "http/request_target.hpp"

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Splits "scheme:rest". A target without a scheme comes back whole with an
// empty scheme; a ":" in the first position is an error.
Result<std::pair<std::string_view, std::string_view>> splitScheme(std::string_view t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (isAlpha(c)) continue;
        if (isDigit(c) || c == '+' || c == '-' || c == '.') {
            // A scheme must start with a letter, so "1a:b" comes back whole, without a scheme. So
            // does "/a:b", which stops at the slash.
            if (i == 0) break;
            continue;
        }
        if (c == ':') {
            if (i == 0) return Error{"missing protocol scheme"};
            return std::pair{t.substr(0, i), t.substr(i + 1)};
        }
        break;
    }
    return std::pair{std::string_view{}, t};
}

// ":" followed by digits, or nothing at all.
bool validOptionalPort(std::string_view port) {
    // The port may be missing, and a lone ":" passes too, as there is no digit to check after it.
    if (port.empty()) return true;
    if (port.front() != ':') return false;
    for (char c : port.substr(1))
        if (!isDigit(c)) return false;
    return true;
}

// Bytes from 0x80 up are allowed. "%" is not listed because checkHost deals with escapes before
// asking.
bool isHostByte(unsigned char c) {
    if (c >= 0x80 || isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c))) return true;
    switch (c) {
        case '-': case '_': case '.': case '~': case '!': case '$': case '&': case '\'':
        case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':':
        case '[': case ']': case '<': case '>': case '"':
            return true;
        default:
            return false;
    }
}

// Unlike in a host, bytes from 0x80 up are refused. "%" passes here, and parseAuthority checks the
// escapes afterwards.
bool isUserinfoByte(unsigned char c) {
    if (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c))) return true;
    switch (c) {
        case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&':
        case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
        case '%': case '@':
            return true;
        default:
            return false;
    }
}

// The host part of an authority: an IP literal in brackets or a name, each
// with an optional port; escapes only as "%XX".
Result<void> checkHost(std::string_view host) {
    std::string_view name = host;
    if (!host.empty() && host.front() == '[') {
        std::size_t close = host.rfind(']');
        if (close == std::string_view::npos) return Error{"missing ']' in host"};
        if (!validOptionalPort(host.substr(close + 1))) return Error{"invalid port after host"};
        // For "[::1]:8080" the port part is ":8080" and the name is "[::1]", brackets included.
        // Without brackets the name keeps its port, which passes below because ":" and digits are
        // host bytes.
        name = host.substr(0, close + 1);
    } else if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        if (!validOptionalPort(host.substr(colon))) return Error{"invalid port after host"};
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%') {
            // Both digits must lie inside the name: "a%4" has its "%" at 1 and a size of 3, so 1 +
            // 2 >= 3 fails it. The escape is only checked, not decoded.
            if (i + 2 >= name.size() || hexValue(name[i + 1]) < 0 || hexValue(name[i + 2]) < 0)
                return Error{"invalid URL escape"};
            i += 2;
            continue;
        }
        if (!isHostByte(static_cast<unsigned char>(name[i]))) return Error{"invalid character in host name"};
    }
    return {};
}

// "[userinfo@]host[:port]"; returns the host with its port.
Result<std::string_view> parseAuthority(std::string_view authority) {
    std::string_view host = authority;
    // The last "@" divides, so "a@b@host" has the userinfo "a@b" and the host "host". The userinfo
    // is checked and then dropped.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        for (char c : userinfo)
            if (!isUserinfoByte(static_cast<unsigned char>(c))) return Error{"invalid userinfo"};
        if (!percentDecode(userinfo)) return Error{"invalid URL escape"};
        host = authority.substr(at + 1);
    }
    if (Result<void> ok = checkHost(host); !ok) return ok.error();
    return host;
}

Result<void> setPath(RequestTarget& out, std::string_view rawPath) {
    // Decoded before anything is stored, so a bad escape leaves both path fields as they were.
    // Both forms are kept because decoding loses detail: "/a%2Fb" and "/a/b" have the same decoded
    // path.
    std::optional<std::string> decoded = percentDecode(rawPath);
    if (!decoded) return Error{"invalid URL escape"};
    out.rawPath = std::string(rawPath);
    out.path = std::move(*decoded);
    return {};
}

// Splits "authority/path" as it follows "//" (or stands alone for CONNECT).
Result<void> setAuthorityAndPath(RequestTarget& out, std::string_view rest) {
    std::size_t slash = rest.find('/');
    Result<std::string_view> host = parseAuthority(rest.substr(0, slash));
    if (!host) return host.error();
    out.host = std::string(*host);
    return setPath(out, slash == std::string_view::npos ? std::string_view{} : rest.substr(slash));
}

}  // namespace

// Decodes in a single pass, so "%2541" becomes "%41" and goes no further. "+" is not turned into a
// space. An escape that is cut short or has a bad digit gives nullopt for the whole string.
std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hexValue(s[i + 1]);
        int lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

Result<RequestTarget> parseRequestTarget(std::string_view target, bool isConnect) {
    // The cast keeps bytes from 0x80 up from looking negative, which would make them fail as
    // control characters.
    for (char ch : target) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) return Error{"invalid control character in URL"};
    }
    RequestTarget out;
    // Has to be caught early: further down, "*" has neither a scheme nor a leading slash and would
    // be an error.
    if (target == "*") {
        out.rawPath = out.path = "*";
        return out;
    }

    // The query is whatever follows the first "?"; a lone trailing "?" is an
    // empty query.
    std::string_view rest = target;
    // The query goes before the rest is split, so a ":", "/" or "@" inside it cannot be mistaken
    // for part of the address. "/a?b?c" gives the query "b?c".
    if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
        out.rawQuery = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }

    // Must come before splitScheme, which would read "example.com:443" as the scheme "example.com"
    // followed by "443". A CONNECT target that starts with a slash is handled as an ordinary path.
    if (isConnect && (rest.empty() || rest.front() != '/')) {
        if (Result<void> ok = setAuthorityAndPath(out, rest); !ok) return ok.error();
        return out;
    }

    auto scheme = splitScheme(rest);
    if (!scheme) return scheme.error();
    auto [schemeName, afterScheme] = *scheme;
    if (schemeName.empty()) {
        // Refuses a relative target such as "index.html", and one that is empty once the query is
        // gone, such as "?x=1".
        if (afterScheme.empty() || afterScheme.front() != '/') return Error{"invalid URI for request"};
        if (Result<void> ok = setPath(out, afterScheme); !ok) return ok.error();
        return out;
    }
    if (afterScheme.empty() || afterScheme.front() != '/') return out;  // opaque: no path
    // Only a target with a scheme gets here, so "//h/a" on its own was already taken as a path,
    // with no host.
    if (afterScheme.starts_with("//")) {
        if (Result<void> ok = setAuthorityAndPath(out, afterScheme.substr(2)); !ok) return ok.error();
        return out;
    }
    // A single slash after the scheme, as in "http:/a", gives the path "/a" and leaves the host
    // empty.
    if (Result<void> ok = setPath(out, afterScheme); !ok) return ok.error();
    return out;
}
