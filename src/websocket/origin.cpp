/*
 * Decides whether a request's Origin header names the host the request was sent to. sameOrigin
 * passes the header to urlHost, which removes the fragment and scheme and gives what follows "//"
 * to authorityHost; that drops userinfo and has validHost check the rest. A malformed URL yields
 * nullopt and one without an authority an empty view, and sameOrigin refuses both.
 */
#include "websocket/origin.hpp"

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters a host may hold besides letters, digits and escapes: the
// unreserved and sub-delimiter characters, and ":" "[" "]" of addresses.
bool isHostChar(char c) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // fail the comparison.
    if (isAlpha(c) || isDigit(c) || static_cast<unsigned char>(c) >= 0x80) return true;
    switch (c) {
        case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(':
        case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '[': case ']':
            return true;
        default:
            return false;
    }
}

bool validEscapes(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        // Both digits must lie inside the string, so "%4" at the end fails: with size 2 and i = 0,
        // i + 2 is not below the size.
        if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
        i += 2;
    }
    return true;
}

// An empty port passes, so "example.com:" is a valid host.
bool validPort(std::string_view digits) {
    for (char c : digits)
        if (!isDigit(c)) return false;
    return true;
}

// host[:port], or [address][:port]
bool validHost(std::string_view host) {
    // "%" is let through here because validEscapes judges it next.
    for (char c : host)
        if (c != '%' && !isHostChar(c)) return false;
    if (!validEscapes(host)) return false;
    if (!host.empty() && host.front() == '[') {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        // For "[::1]:8080" this leaves ":8080"; anything but a port after the bracket is refused.
        std::string_view after = host.substr(close + 1);
        if (after.empty()) return true;
        return after.front() == ':' && validPort(after.substr(1));
    }
    std::size_t colon = host.rfind(':');
    return colon == std::string_view::npos || validPort(host.substr(colon + 1));
}

// The authority after "//": userinfo@ is dropped, the rest is the host.
std::optional<std::string_view> authorityHost(std::string_view rest) {
    std::size_t end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        if (!validEscapes(authority.substr(0, at))) return std::nullopt;
        authority.remove_prefix(at + 1);
    }
    if (!validHost(authority)) return std::nullopt;
    return authority;
}

}  // namespace

// The result is a view into `url`, so it is valid only as long as the caller's text.
std::optional<std::string_view> urlHost(std::string_view url) {
    for (char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ' ') return std::nullopt;
    url = url.substr(0, url.find('#'));

    // scheme ":" — a letter, then letters, digits, "+", "-" or "."
    std::string_view rest = url;
    bool hasScheme = false;
    if (!url.empty() && url.front() == ':') return std::nullopt;
    if (!url.empty() && isAlpha(url.front())) {
        std::size_t i = 1;
        while (i < url.size() && (isAlpha(url[i]) || isDigit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
            ++i;
        if (i < url.size() && url[i] == ':') {
            hasScheme = true;
            rest = url.substr(i + 1);
        }
    }
    if (!hasScheme) {
        // A relative reference must not look like a scheme it failed to be.
        std::string_view firstSegment = rest.substr(0, rest.find_first_of("/?"));
        // "1a:b" ends here: it starts with a digit, so no scheme was taken, yet its first segment
        // holds a colon.
        if (firstSegment.find(':') != std::string_view::npos) return std::nullopt;
    }
    if (rest.substr(0, 2) != "//") return std::string_view{};
    return authorityHost(rest.substr(2));
}

bool sameOrigin(const Request& r) {
    std::optional<std::string_view> origin = r.headers.get("Origin");
    // A request without the header is accepted.
    if (!origin) return true;
    std::optional<std::string_view> host = urlHost(*origin);
    if (!host || host->empty()) return false;
    // The port is part of the compared text, while the scheme was dropped by urlHost.
    return equalFoldAscii(*host, r.host);
}
