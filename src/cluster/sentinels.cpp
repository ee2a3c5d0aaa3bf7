/*
 * Puts each question through ask(), which tries the sentinels from current_ on, and has the reply
 * read by the parsers of server_replies. The questions share current_ and the one open connection
 * without a lock, so one object must not be used by two threads at once.
 */
#include "cluster/sentinels.hpp"

#include <hiredis.h>

#include "cluster/redis_sign_in.hpp"

namespace {

// Connecting to a sentinel and each of its answers: it answers at once,
// and one that does not should not hold up following a failover.
constexpr std::chrono::milliseconds sentinelTimeout{1000};

}  // namespace

Sentinels::Sentinels(SentinelConfig config, std::string role) : config_(std::move(config)), role_(std::move(role)) {}

Result<RedisConn> Sentinels::open(const RedisAddress& sentinel) {
    auto conn = RedisConn::open(sentinel, sentinelTimeout);
    if (!conn) return conn.error();
    if (auto signedIn = signIn(*conn, sentinel, role_ + " cannot sign in to sentinel "); !signedIn)
        return signedIn.error();
    return conn;
}

Result<RedisReply> Sentinels::ask(std::initializer_list<std::string_view> command) {
    std::string failures;
    // One try for each sentinel: with three of them and current_ at 2 the order is 2, 0, 1. When
    // all fail, current_ is back where it began.
    for (std::size_t tried = 0; tried < config_.sentinels.size(); ++tried) {
        const RedisAddress& sentinel = config_.sentinels[current_];
        if (!conn_) {
            auto opened = open(sentinel);
            if (opened) conn_.emplace(std::move(*opened));
            else failures += (failures.empty() ? "" : "; ") + sentinel.text() + ": " + opened.error().text;
        }
        if (conn_) {
            auto reply = conn_->command(command);
            // Has to come before the failure is treated as an ordinary one: a NOAUTH reply ends
            // the process here instead of moving on to the next sentinel.
            endIfUnauthorized(reply, *conn_, sentinel, role_ + " cannot sign in to sentinel ");
            if (reply) return reply;
            failures += (failures.empty() ? "" : "; ") + sentinel.text() + ": " + reply.error().text;
            // Dropped after an error reply too, since current_ moves on next and an open conn_
            // must belong to the sentinel at current_.
            conn_.reset();
        }
        current_ = (current_ + 1) % config_.sentinels.size();
    }
    return Error{"no sentinel answers: " + failures};
}

Result<RedisAddress> Sentinels::primary() {
    auto reply = ask({"SENTINEL", "get-master-addr-by-name", config_.master});
    if (!reply) return reply.error();
    auto address = primaryAddressOf(**reply);
    if (!address) return address.error();
    // ask() returns without advancing current_ when it has a reply, so current_ still names the
    // sentinel that answered.
    if (!*address) return Error{"sentinel " + config_.sentinels[current_].text() + " knows no primary named " + config_.master};
    return std::move(**address);
}

Result<std::vector<KnownReplica>> Sentinels::replicas() {
    auto reply = ask({"SENTINEL", "REPLICAS", config_.master});
    if (!reply) return reply.error();
    return knownReplicasOf(**reply);
}
