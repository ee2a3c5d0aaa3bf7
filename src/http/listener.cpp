/*
 * Turns an address text into a listening TCP socket. openListener splits the text, picks the
 * address family and hands both to bindAndListen, which creates, configures, binds and listens in
 * that order. A failing system call comes back as an Error naming the address and the step, with
 * no descriptor left open. On success the descriptor passes to the caller in the Listener.
 */
#include "http/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace {

// Large enough for bursts of tens of thousands of connections; the kernel
// lowers it to its own maximum.
constexpr int listenBacklog = 65535;

Error failure(std::string_view addr, std::string_view step, int err) {
    std::string text = "listen tcp ";
    text.append(addr);
    text.append(": ");
    text.append(step);
    text.append(": ");
    text.append(systemErrorText(err));
    return Error{std::move(text)};
}

struct HostPort {
    std::string host;
    std::uint16_t port = 0;
};

// "host:port", "[v6]:port" or ":port".
Result<HostPort> splitHostPort(std::string_view addr) {
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:80"
    // gives "[::1]" and "80".
    std::size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos) return Error{"listen tcp " + std::string(addr) + ": missing port in address"};
    std::string_view host = addr.substr(0, colon);
    std::string_view port = addr.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    HostPort out;
    out.host = std::string(host);
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), out.port);
    // The whole text must be a number that fits 16 bits, so "", "80x", "http" and "65536" all fail
    // here. Port 0 passes, and bind then lets the kernel choose a port.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size())
        return Error{"listen tcp " + std::string(addr) + ": unknown port"};
    return out;
}

// A socket of the family bound to the host (or to every interface).
Result<Listener> bindAndListen(std::string_view addr, int family, const HostPort& hp) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure(addr, "socket", errno);
    auto fail = [&](std::string_view step) {
        // Saved before close, which may overwrite errno.
        int err = errno;
        ::close(fd);
        return failure(addr, step, err);
    };

    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) return fail("setsockopt");

    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET6) {
        int off = 0;
        // Turned off explicitly because the default is a system setting; it has to happen before
        // bind to take effect.
        if (hp.host.empty() && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) < 0)
            return fail("setsockopt");
        auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(hp.port);
        sa->sin6_addr = in6addr_any;
        // Only numeric addresses parse; no name is looked up. A host such as "localhost" is not
        // IPv4 either, so it ends here and is reported as a bind failure.
        if (!hp.host.empty() && ::inet_pton(AF_INET6, hp.host.c_str(), &sa->sin6_addr) != 1) {
            ::close(fd);
            return failure(addr, "bind", EADDRNOTAVAIL);
        }
        len = sizeof *sa;
    } else {
        auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
        sa->sin_family = AF_INET;
        sa->sin_port = htons(hp.port);
        sa->sin_addr.s_addr = htonl(INADDR_ANY);
        if (!hp.host.empty() && ::inet_pton(AF_INET, hp.host.c_str(), &sa->sin_addr) != 1) {
            ::close(fd);
            return failure(addr, "bind", EADDRNOTAVAIL);
        }
        len = sizeof *sa;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) < 0) return fail("bind");
    if (::listen(fd, listenBacklog) < 0) return fail("listen");
    return Listener{fd, family};
}

bool ipv6Available() {
    int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    ::close(probe);
    return true;
}

}  // namespace

std::string systemErrorText(int err) {
    std::string text = std::strerror(err);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

Result<Listener> openListener(std::string_view addr) {
    Result<HostPort> hp = splitHostPort(addr);
    if (!hp) return hp.error();

    in_addr v4{};
    // This parse only decides the family; bindAndListen parses the host again into the socket
    // address.
    if (!hp->host.empty() && ::inet_pton(AF_INET, hp->host.c_str(), &v4) == 1) return bindAndListen(addr, AF_INET, *hp);
    if (!hp->host.empty() || ipv6Available()) return bindAndListen(addr, AF_INET6, *hp);
    return bindAndListen(addr, AF_INET, *hp);  // every interface of a host without IPv6
}
