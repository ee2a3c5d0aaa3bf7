/*
 * Checks the type and size of each part of a hiredis reply before using it, and copies what it
 * keeps, so that the results outlive the reply. One malformed replica fails the whole reply
 * instead of being skipped: a list that came out short would lower the number of replicas waited
 * for.
 */
#include "cluster/server_replies.hpp"

#include <hiredis.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace {

bool isText(const redisReply* r) { return r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS; }

// Points into the reply and is valid only as long as it; callers that keep the text make a string
// of it.
std::string_view view(const redisReply* r) { return {r->str, r->len}; }

// The whole text has to be the number: for "6379x" from_chars reads 6379 but stops before the end,
// which gives none. So do "", "+6379", "0" and "65536".
std::optional<int> portOf(std::string_view text) {
    int port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc{} || end != text.data() + text.size() || port < 1 || port > 65535) return std::nullopt;
    return port;
}

// A replica of ROLE's list: [host, port, offset].
std::optional<std::string> attachedReplica(const redisReply* r) {
    if (r->type != REDIS_REPLY_ARRAY || r->elements < 2 || !isText(r->element[0]) || !isText(r->element[1]))
        return std::nullopt;
    if (!portOf(view(r->element[1]))) return std::nullopt;
    // Has to be spelled the same way as the address knownReplica() builds, because ReplicaQuorum
    // matches the two as strings.
    return std::string(view(r->element[0])) + ":" + std::string(view(r->element[1]));
}

// One replica of SENTINEL REPLICAS: a flat list of field names and values.
std::optional<KnownReplica> knownReplica(const redisReply* r) {
    if (r->type != REDIS_REPLY_ARRAY) return std::nullopt;
    std::optional<std::string_view> ip, port, flags;
    // Testing i + 1 keeps both halves of a pair in range; a last name without a value is ignored.
    // Order does not matter, and a repeated field keeps its last value.
    for (std::size_t i = 0; i + 1 < r->elements; i += 2) {
        if (!isText(r->element[i]) || !isText(r->element[i + 1])) return std::nullopt;
        std::string_view name = view(r->element[i]);
        std::string_view value = view(r->element[i + 1]);
        if (name == "ip") ip = value;
        if (name == "port") port = value;
        if (name == "flags") flags = value;
    }
    if (!ip || !port || !flags || !portOf(*port)) return std::nullopt;
    // Flags are a comma-separated list: "slave", "s_down,slave", ...
    bool down = false;
    std::string_view rest = *flags;
    while (!rest.empty()) {
        std::string_view flag = rest.substr(0, rest.find(','));
        down = down || flag == "s_down" || flag == "o_down";
        // Drops the flag and its comma, if there is one. For "s_down,slave" the first round
        // removes 7 characters and leaves "slave"; there the size plus 1 is 6, and min() holds it
        // to the 5 that remain.
        rest.remove_prefix(std::min(rest.size(), flag.size() + 1));
    }
    return KnownReplica{.address = std::string(*ip) + ":" + std::string(*port), .down = down};
}

}  // namespace

Result<std::optional<RedisAddress>> primaryAddressOf(const redisReply& reply) {
    // An unknown name is a successful answer holding no address, which callers must tell apart
    // from a failure.
    if (reply.type == REDIS_REPLY_NIL) return std::optional<RedisAddress>{};
    const Error unexpected{"unexpected reply to SENTINEL get-master-addr-by-name"};
    if (reply.type != REDIS_REPLY_ARRAY || reply.elements != 2 || !isText(reply.element[0]) ||
        !isText(reply.element[1]) || reply.element[0]->len == 0)
        return unexpected;
    auto port = portOf(view(reply.element[1]));
    if (!port) return unexpected;
    return std::optional<RedisAddress>{RedisAddress{.host = std::string(view(reply.element[0])), .port = *port}};
}

Result<ServerRole> roleOf(const redisReply& reply) {
    const Error unexpected{"unexpected reply to ROLE"};
    if (reply.type != REDIS_REPLY_ARRAY || reply.elements == 0 || !isText(reply.element[0])) return unexpected;
    ServerRole role{.primary = view(reply.element[0]) == "master", .name = std::string(view(reply.element[0]))};
    // Has to return before the check below: a replica's ROLE has its primary's port in third
    // place, not a list, and would be refused as unexpected.
    if (!role.primary) return role;
    // ["master", offset, [[host, port, offset], ...]]
    if (reply.elements < 3 || reply.element[2]->type != REDIS_REPLY_ARRAY) return unexpected;
    const redisReply* list = reply.element[2];
    // An empty list is valid and means a primary with no replicas attached.
    for (std::size_t i = 0; i < list->elements; ++i) {
        auto replica = attachedReplica(list->element[i]);
        if (!replica) return unexpected;
        role.replicas.push_back(std::move(*replica));
    }
    return role;
}

Result<std::vector<KnownReplica>> knownReplicasOf(const redisReply& reply) {
    if (reply.type != REDIS_REPLY_ARRAY) return Error{"unexpected reply to SENTINEL REPLICAS"};
    std::vector<KnownReplica> replicas;
    for (std::size_t i = 0; i < reply.elements; ++i) {
        auto replica = knownReplica(reply.element[i]);
        if (!replica) return Error{"unexpected reply to SENTINEL REPLICAS"};
        replicas.push_back(std::move(*replica));
    }
    return replicas;
}

Result<long long> acknowledgedOf(const redisReply& reply) {
    if (reply.type != REDIS_REPLY_INTEGER || reply.integer < 0) return Error{"unexpected reply to WAIT"};
    return reply.integer;
}
