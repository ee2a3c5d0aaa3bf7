/*
 * Converts a Redis address between its command-line text and its parts.
 */
#include "cluster/redis_address.hpp"

#include <charconv>

std::string RedisAddress::text() const {
    if (!socketPath.empty()) return socketPath;
    return host + ":" + std::to_string(port);
}

Result<RedisAddress> parseRedisAddress(std::string_view text) {
    if (text.starts_with("/")) return RedisAddress{.socketPath = std::string(text)};

    // The last colon splits host from port, so "::1:6379" gives host "::1" and port 6379; ":6379"
    // has no host and is refused.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return Error{"redis address \"" + std::string(text) + "\": want HOST:PORT or /path/to/socket"};
    std::string_view portText = text.substr(colon + 1);
    int port = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The number must fill the whole port text: "6379x" stops early, an empty port is invalid and
    // 99999999999 overflows int, so each is refused.
    if (ec != std::errc{} || end != portText.data() + portText.size() || port < 1 || port > 65535)
        return Error{"redis address \"" + std::string(text) + "\": bad port"};
    return RedisAddress{.host = std::string(text.substr(0, colon)), .port = port};
}
