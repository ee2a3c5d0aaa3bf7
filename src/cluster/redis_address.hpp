// RedisAddress: where the Redis server listens, a TCP host and port or the
// path of a Unix socket, as given on the command line, and the credentials
// to sign in with once connected, when it wants them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cluster/redis_auth.hpp"

struct RedisAddress {
    std::string host;        // empty for a Unix socket
    int port = 0;
    std::string socketPath;  // empty for TCP
    std::optional<RedisAuth> auth;  // none: no AUTH

    // As written on the command line: "HOST:PORT" or the socket's path;
    // never the credentials.
    std::string text() const;
};

// "HOST:PORT" (the port after the last colon, 1 to 65535) or a path that
// starts with "/".
Result<RedisAddress> parseRedisAddress(std::string_view text);
