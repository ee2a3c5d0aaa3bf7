// What the servers a node follows the primary by say, read from their
// replies: a sentinel's address of the primary and its list of replicas,
// a server's ROLE, and the count WAIT returns. Each reply of another shape
// is a failure that names the command (a server of another kind, or of a
// version that answers otherwise, is not one to follow).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "cluster/redis_address.hpp"

struct redisReply;

// SENTINEL get-master-addr-by-name: [host, port], or nil when the
// sentinel knows no primary of that name (none).
Result<std::optional<RedisAddress>> primaryAddressOf(const redisReply& reply);

// ROLE: what the server is, and, for a primary, the replicas attached to
// it, each as "HOST:PORT" (the address its replicas announce, the one the
// sentinels list them by).
struct ServerRole {
    bool primary = false;
    std::string name;                   // "master", "slave", "sentinel", ...
    std::vector<std::string> replicas;  // only for a primary
};
Result<ServerRole> roleOf(const redisReply& reply);

// SENTINEL REPLICAS: each replica the sentinel knows of the primary, as
// "HOST:PORT", and whether the sentinel holds it for down (s_down or
// o_down among its flags).
struct KnownReplica {
    std::string address;
    bool down = false;
};
Result<std::vector<KnownReplica>> knownReplicasOf(const redisReply& reply);

// WAIT: the number of replicas that acknowledged.
Result<long long> acknowledgedOf(const redisReply& reply);
