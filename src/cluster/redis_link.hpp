// RedisLink: a thread's connection to the room's Redis primary that comes
// back by itself.
//
// The thread asks for the connection before each command and reports how
// the command went. A failure waits a back-off that doubles from 100 ms to
// at most 2 s (500 ms with sentinels) and starts again after a success,
// and replaces the connection when the connection itself broke. The log
// gets one line per change of state, whatever the number of retries in
// between:
//   redis: publisher connected to 127.0.0.1:6379
//   redis: publisher lost 127.0.0.1:6379: Server closed the connection
//   redis: publisher cannot reach 127.0.0.1:6379: Connection refused
//
// With sentinels (--sentinel) the server is the one they name the primary
// of the master: the link asks them before each new connection, checks
// that the server answers ROLE as a primary, and leaves it, to ask again,
// when it turns out not to be the primary: a reply that only a replica
// gives (READONLY, ...), a ROLE that is not "master", or the sentinels
// naming another server. It checks the last two at most a second apart,
// and at once when another link of the node has followed a new primary.
// Its lines then say whose primary it is, and which way it followed:
//   redis: subscriber connected to 10.0.0.5:6379, the primary of mymaster
//   redis: subscriber lost 10.0.0.5:6379: READONLY You can't write against a read only replica.
//   redis: subscriber follows mymaster from 10.0.0.5:6379 to 10.0.0.6:6379
//   redis: subscriber cannot reach the primary of mymaster: no sentinel answers: ...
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

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "cluster/redis_address.hpp"
#include "cluster/redis_conn.hpp"
#include "cluster/sentinels.hpp"

// Where a node's links connect: one fixed server, or the primary the
// sentinels name.
struct RedisTarget {
    RedisAddress redis;  // --redis; with sentinels, only its credentials count
    std::optional<SentinelConfig> sentinels;
    // Counts the new primaries the node's links have followed, so that each
    // link hears at once of a failover another one found.
    std::shared_ptr<std::atomic<std::uint64_t>> moves = std::make_shared<std::atomic<std::uint64_t>>(0);
};

struct LinkFigures;

class RedisLink {
public:
    // `role` names the thread in the log: "publisher", "subscriber".
    RedisLink(RedisTarget target, std::string role);

    // The open connection; connects first when there is none, retrying
    // (with back-off) until a connection is ready: it answers PING and,
    // with sentinels, is the primary they name and answers ROLE as one.
    RedisConn& connected();

    // A command succeeded.
    void worked();

    // A command failed with `error`: waits the back-off, and drops the
    // connection when it is broken or, with sentinels, when the error says
    // the server is not a primary. A write the primary refused for want of
    // replicas (NOREPLICAS, with its min-replicas-to-write) only waits: the
    // connection is right, and the subscriber's lines tell of the wait.
    void failed(const Error& error);

    // Changes with every new connection: what was written on an earlier
    // one and not confirmed may not be on this server.
    std::uint64_t connection() const { return connection_; }

    // The server of the current (or last) connection.
    const RedisAddress& server() const { return server_; }

    // With sentinels: the replicas attached to the primary at its last
    // ROLE, refreshed by recheck(), and the sentinels themselves; without,
    // nothing and null.
    const std::vector<std::string>& attachedReplicas() const { return attached_; }
    Sentinels* sentinels() { return sentinels_ ? &*sentinels_ : nullptr; }

    // With sentinels, on an open connection: whether the server is still
    // the primary (ROLE says so, and the sentinels, when they answer, name
    // it); the connection is dropped when not. Without sentinels: true.
    Result<void> recheck();

private:
    enum class State { Starting, Up, Down };

    Result<RedisAddress> locate();
    // One new connection made ready for commands: signed in, answering
    // PING and, with sentinels, a primary. A refusal of the credentials
    // does not return.
    Result<void> prepare(RedisConn& conn, const RedisAddress& server);
    Result<void> checkRole(RedisConn& conn, const RedisAddress& server);
    bool recheckDue() const;
    std::string where() const;

    RedisTarget target_;
    std::string role_;
    std::optional<Sentinels> sentinels_;
    std::optional<RedisConn> conn_;
    RedisAddress server_;
    std::string lastPrimary_;  // with sentinels: the last server this link was up on
    std::vector<std::string> attached_;
    std::uint64_t connection_ = 0;
    std::uint64_t movesSeen_ = 0;
    std::chrono::steady_clock::time_point checked_;
    State state_ = State::Starting;
    std::chrono::milliseconds backoff_;
    LinkFigures* figures_;  // the node's metrics of this connection, if it has any
    bool everUp_ = false;
};
