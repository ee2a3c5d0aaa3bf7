// Sentinels: one thread's questions to the sentinels that watch the
// room's Redis: which server is the primary of `master`, and what they
// know of its replicas.
//
// It asks the sentinels in turn, beginning with the one that answered
// last, keeps its connection to that one, and goes on to the next when
// one cannot be reached or does not answer within a second: a sentinel
// is asked only when something changed, and a failover should not wait
// for a dead one. Each connection signs in first when the sentinels want
// credentials (--sentinel-auth-file); one that refuses them, like a Redis
// that refuses the node's, ends the process with one line:
//   redis: publisher cannot sign in to sentinel 10.0.0.7:26379: WRONGPASS ...
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "cluster/redis_address.hpp"
#include "cluster/redis_conn.hpp"
#include "cluster/server_replies.hpp"

struct SentinelConfig {
    std::vector<RedisAddress> sentinels;  // each with the sentinels' credentials, if any
    std::string master;                   // the name they know the primary by
};

class Sentinels {
public:
    // `role` names the asking thread in the log line of a refusal.
    Sentinels(SentinelConfig config, std::string role);

    // The primary's address (without credentials), as the first sentinel
    // that answers names it. A failure when none answers ("no sentinel
    // answers: ADDR: TEXT; ADDR: TEXT") or the one that answers knows no
    // primary of that name.
    Result<RedisAddress> primary();

    // The replicas of the primary, as the first sentinel that answers
    // knows them.
    Result<std::vector<KnownReplica>> replicas();

    const std::string& master() const { return config_.master; }

private:
    // The reply of the first sentinel that answers `command`.
    Result<RedisReply> ask(std::initializer_list<std::string_view> command);
    Result<RedisConn> open(const RedisAddress& sentinel);

    SentinelConfig config_;
    std::string role_;
    std::size_t current_ = 0;       // the sentinel asked first
    std::optional<RedisConn> conn_;  // to sentinels_[current_], when open
};
