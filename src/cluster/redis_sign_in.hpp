// Signing in on a new connection, to a Redis server or a sentinel, and
// what happens when the credentials are refused: they are read once at
// start, so waiting cannot mend them. The first thread refused ends the
// process with one line and status 1; any other refused meanwhile waits
// for the end, so the log gets the one line.
#pragma once

#include <string>

#include "base/result.hpp"
#include "cluster/redis_address.hpp"
#include "cluster/redis_conn.hpp"

// AUTH [USER] PASSWORD with `address.auth`, when it has credentials. An
// error reply ends the process with "redis: " + refused + address +
// ": " + the server's text; a broken connection is a failure.
Result<void> signIn(RedisConn& conn, const RedisAddress& address, const std::string& refused);

// A reply that says credentials are wanted ("NOAUTH ...") to the first
// command on a connection ends the process the same way.
void endIfUnauthorized(const Result<RedisReply>& reply, const RedisConn& conn, const RedisAddress& address,
                       const std::string& refused);
