// RedisAuth: the credentials a node signs in to Redis with. They come from a
// file named on the command line (--redis-auth-file, and --sentinel-auth-file
// for the sentinels), read once at start, so
// that they stand on no command line, which every local user can read.
//
// The file holds one line: PASSWORD, for a Redis that has `requirepass` (its
// default user), or USER PASSWORD, for a user of Redis's access control
// lists: the name is what comes before the first space, the password all the
// rest, spaces included. A line feed at its end is not part of it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

struct RedisAuth {
    std::string user;  // empty: Redis's default user
    std::string password;
};

// The credentials in the text of such a file.
Result<RedisAuth> parseRedisAuth(std::string_view text);

// Reads and parses the file at `path`; a failure names the option that
// named the file, and the path.
Result<RedisAuth> readRedisAuthFile(const std::string& path, std::string_view option = "--redis-auth-file");
