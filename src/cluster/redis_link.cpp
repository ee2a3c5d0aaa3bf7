#include "cluster/redis_link.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "cluster/node_metrics.hpp"

namespace {

constexpr std::chrono::milliseconds firstBackoff{100};
constexpr std::chrono::milliseconds maxBackoff{2000};
// Connecting, and each read or write of a command. Longer than the
// subscriber's blocking read, which Redis answers within it.
constexpr std::chrono::milliseconds ioTimeout{5000};

// AUTH [USER] PASSWORD.
Result<RedisReply> signIn(RedisConn& conn, const RedisAuth& auth) {
    if (auth.user.empty()) return conn.command({"AUTH", auth.password});
    return conn.command({"AUTH", auth.user, auth.password});
}

// Both threads connect at start, and a refusal reaches both within moments:
// the first logs it and ends the process, the other waits here for the end,
// so the log gets the one line.
[[noreturn]] void endRefused(const std::string& line) {
    static std::mutex ending;
    ending.lock();  // never released: the process ends while holding it
    fatal(line);
}

}  // namespace

RedisLink::RedisLink(RedisAddress address, std::string role)
    : address_(std::move(address)), role_(std::move(role)), backoff_(firstBackoff), figures_(nodeMetrics().link(role_)) {}

RedisConn& RedisLink::connected() {
    while (!conn_) {
        auto opened = RedisConn::open(address_, ioTimeout);
        if (!opened) {
            failed(opened.error());
            continue;
        }
        if (auto ready = prepare(*opened); !ready) {
            failed(ready.error());
            continue;
        }
        conn_.emplace(std::move(*opened));
        worked();
    }
    return *conn_;
}

Result<void> RedisLink::prepare(RedisConn& conn) {
    const std::string refused = "redis: " + role_ + " cannot sign in to " + address_.text() + ": ";
    // An error reply to AUTH is always about the credentials: Redis takes
    // AUTH even while it loads its data or runs a script.
    if (address_.auth) {
        auto signedIn = signIn(conn, *address_.auth);
        if (!signedIn && !conn.broken()) endRefused(refused + signedIn.error().text);
        if (!signedIn) return signedIn.error();
    }
    // A server that is still loading its data takes the connection but
    // refuses commands ("LOADING ..."); it is not there yet. One that wants
    // credentials it was not given answers "NOAUTH ...".
    auto ready = conn.command({"PING"});
    if (!ready && !conn.broken() && ready.error().text.starts_with("NOAUTH")) endRefused(refused + ready.error().text);
    if (!ready) return ready.error();
    return {};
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
    logLine("redis: " + role_ + " connected to " + address_.text());
}

void RedisLink::failed(const Error& error) {
    if (conn_ && conn_->broken()) conn_.reset();
    if (state_ != State::Down) {
        // Never up yet: the server was not there to begin with.
        const char* what = state_ == State::Up ? " lost " : " cannot reach ";
        logLine("redis: " + role_ + what + address_.text() + ": " + error.text);
        state_ = State::Down;
        if (figures_) figures_->up.store(false, std::memory_order_relaxed);
    }
    std::this_thread::sleep_for(backoff_);
    backoff_ = std::min(backoff_ * 2, maxBackoff);
}
