// RedisLink: a thread's connection to Redis that comes back by itself.
//
// The thread asks for the connection before each command and reports how
// the command went. A failure waits a back-off that doubles from 100 ms to
// at most 2 s and starts again after a success, and replaces the connection
// when the connection itself broke. The log gets one line per change of
// state, whatever the number of retries in between:
//   redis: publisher connected to 127.0.0.1:6379
//   redis: publisher lost 127.0.0.1:6379: Server closed the connection
//
// Its state and reconnections go to the node's metrics (node_metrics.hpp).
//
// Each new connection signs in first (AUTH) when the address has
// credentials. Credentials the server refuses, or none where it wants some,
// cannot come right by waiting, since they are read once at start: that
// ends the process with one line and status 1, the first thread to be
// refused writing it:
//   redis: subscriber cannot sign in to 127.0.0.1:6379: WRONGPASS invalid username-password pair ...
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "cluster/redis_address.hpp"
#include "cluster/redis_conn.hpp"

struct LinkFigures;

class RedisLink {
public:
    // `role` names the thread in the log: "publisher", "subscriber".
    RedisLink(RedisAddress address, std::string role);

    // The open connection; connects first when there is none, retrying
    // (with back-off) until a connection answers PING.
    RedisConn& connected();

    // A command succeeded.
    void worked();

    // A command failed with `error`: waits the back-off, and drops the
    // connection when it is broken.
    void failed(const Error& error);

private:
    enum class State { Starting, Up, Down };

    // One new connection made ready for commands: signed in, and answering
    // PING. A refusal of the credentials does not return.
    Result<void> prepare(RedisConn& conn);

    RedisAddress address_;
    std::string role_;
    std::optional<RedisConn> conn_;
    State state_ = State::Starting;
    std::chrono::milliseconds backoff_;
    LinkFigures* figures_;  // the node's metrics of this connection, if it has any
    bool everUp_ = false;
};
