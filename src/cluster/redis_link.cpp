#include "cluster/redis_link.hpp"

#include <algorithm>
#include <string_view>
#include <thread>

#include "base/log.hpp"
#include "cluster/node_metrics.hpp"
#include "cluster/redis_sign_in.hpp"
#include "cluster/server_replies.hpp"

namespace {

constexpr std::chrono::milliseconds firstBackoff{100};
constexpr std::chrono::milliseconds maxBackoff{2000};
// With sentinels a lost primary is soon replaced, and asking them is cheap.
constexpr std::chrono::milliseconds maxSentinelBackoff{500};
// Connecting, and each read or write of a command. Longer than the
// subscriber's blocking read, which Redis answers within it.
constexpr std::chrono::milliseconds ioTimeout{5000};
// How often a link on a primary makes sure it still is one.
constexpr std::chrono::milliseconds recheckPeriod{1000};

// Replies that only a server that is not (or no longer) a primary gives: a
// replica refusing a write, a blocked read ended by a change of role, a
// replica that lost its primary, a server loading its data.
bool saysNotPrimary(const Error& error) {
    for (std::string_view prefix : {"READONLY", "UNBLOCKED", "MASTERDOWN", "LOADING"}) {
        if (error.text.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace

RedisLink::RedisLink(RedisTarget target, std::string role)
    : target_(std::move(target)),
      role_(std::move(role)),
      server_(target_.redis),
      backoff_(firstBackoff),
      figures_(nodeMetrics().link(role_)) {
    if (target_.sentinels) sentinels_.emplace(*target_.sentinels, role_);
}

RedisConn& RedisLink::connected() {
    if (conn_ && recheckDue()) {
        if (auto still = recheck(); !still) failed(still.error());
    }
    while (!conn_) {
        auto server = locate();
        if (!server) {
            failed(server.error());
            continue;
        }
        auto opened = RedisConn::open(*server, ioTimeout);
        if (!opened) {
            failed(Error{sentinels_ ? server->text() + ": " + opened.error().text : opened.error().text});
            continue;
        }
        if (auto ready = prepare(*opened, *server); !ready) {
            failed(ready.error());
            continue;
        }
        conn_.emplace(std::move(*opened));
        server_ = std::move(*server);
        ++connection_;
        worked();
    }
    return *conn_;
}

Result<RedisAddress> RedisLink::locate() {
    if (!sentinels_) return target_.redis;
    auto primary = sentinels_->primary();
    if (!primary) return primary.error();
    primary->auth = target_.redis.auth;
    return primary;
}

Result<void> RedisLink::prepare(RedisConn& conn, const RedisAddress& server) {
    const std::string refused = role_ + " cannot sign in to ";
    if (auto signedIn = signIn(conn, server, refused); !signedIn) return signedIn.error();
    // A server that is still loading its data takes the connection but
    // refuses commands ("LOADING ..."); it is not there yet. One that wants
    // credentials it was not given answers "NOAUTH ...".
    auto ready = conn.command({"PING"});
    endIfUnauthorized(ready, conn, server, refused);
    if (!ready) return Error{sentinels_ ? server.text() + ": " + ready.error().text : ready.error().text};
    if (sentinels_) return checkRole(conn, server);
    return {};
}

Result<void> RedisLink::checkRole(RedisConn& conn, const RedisAddress& server) {
    checked_ = std::chrono::steady_clock::now();
    movesSeen_ = target_.moves->load();
    auto reply = conn.command({"ROLE"});
    if (!reply) return Error{server.text() + ": " + reply.error().text};
    auto role = roleOf(**reply);
    if (!role) return Error{server.text() + ": " + role.error().text};
    if (!role->primary) return Error{server.text() + " is not a primary (ROLE " + role->name + ")"};
    attached_ = std::move(role->replicas);
    return {};
}

bool RedisLink::recheckDue() const {
    if (!sentinels_) return false;
    return target_.moves->load() != movesSeen_ || std::chrono::steady_clock::now() - checked_ >= recheckPeriod;
}

Result<void> RedisLink::recheck() {
    if (!sentinels_ || !conn_) return {};
    Result<void> still = checkRole(*conn_, server_);
    if (still) {
        // Sentinels out of reach are no reason to leave a primary that
        // answers as one; a failover needs them anyway.
        auto named = sentinels_->primary();
        if (named && named->text() != server_.text())
            still = Error{"the sentinels name " + named->text() + " the primary of " + sentinels_->master()};
    }
    if (!still) conn_.reset();
    return still;
}

void RedisLink::worked() {
    backoff_ = firstBackoff;
    if (state_ == State::Up) return;
    if (figures_) {
        if (everUp_) figures_->reconnects.fetch_add(1, std::memory_order_relaxed);
        figures_->up.store(true, std::memory_order_relaxed);
    }
    everUp_ = true;
    state_ = State::Up;
    if (!sentinels_) {
        logLine("redis: " + role_ + " connected to " + server_.text());
        return;
    }
    const std::string now = server_.text();
    if (lastPrimary_.empty() || lastPrimary_ == now) {
        logLine("redis: " + role_ + " connected to " + now + ", the primary of " + sentinels_->master());
    } else {
        logLine("redis: " + role_ + " follows " + sentinels_->master() + " from " + lastPrimary_ + " to " + now);
        target_.moves->fetch_add(1);
        movesSeen_ = target_.moves->load();
        // Counted once per node: by the subscriber, whose following is
        // what moves the room's delivery.
        if (role_ == "subscriber") nodeMetrics().failovers.fetch_add(1, std::memory_order_relaxed);
    }
    lastPrimary_ = now;
}

std::string RedisLink::where() const {
    if (state_ == State::Up || !sentinels_) return server_.text();
    return "the primary of " + sentinels_->master();
}

void RedisLink::failed(const Error& error) {
    if (conn_ && (conn_->broken() || (sentinels_ && saysNotPrimary(error)))) conn_.reset();
    if (conn_ && error.text.starts_with("NOREPLICAS")) {
        std::this_thread::sleep_for(backoff_);
        backoff_ = std::min(backoff_ * 2, maxSentinelBackoff);
        return;
    }
    if (state_ != State::Down) {
        // Never up yet: the server was not there to begin with.
        const char* what = state_ == State::Up ? " lost " : " cannot reach ";
        logLine("redis: " + role_ + what + where() + ": " + error.text);
        state_ = State::Down;
        if (figures_) figures_->up.store(false, std::memory_order_relaxed);
    }
    std::this_thread::sleep_for(backoff_);
    backoff_ = std::min(backoff_ * 2, sentinels_ ? maxSentinelBackoff : maxBackoff);
}
