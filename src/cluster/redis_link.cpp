#include "cluster/redis_link.hpp"

#include <algorithm>
#include <thread>

#include "base/log.hpp"

namespace {

constexpr std::chrono::milliseconds firstBackoff{100};
constexpr std::chrono::milliseconds maxBackoff{2000};
// Connecting, and each read or write of a command. Longer than the
// subscriber's blocking read, which Redis answers within it.
constexpr std::chrono::milliseconds ioTimeout{5000};

}  // namespace

RedisLink::RedisLink(RedisAddress address, std::string role)
    : address_(std::move(address)), role_(std::move(role)), backoff_(firstBackoff) {}

RedisConn& RedisLink::connected() {
    while (!conn_) {
        auto opened = RedisConn::open(address_, ioTimeout);
        if (!opened) {
            failed(opened.error());
            continue;
        }
        // A server that is still loading its data takes the connection but
        // refuses commands ("LOADING ..."); it is not there yet.
        if (auto ready = opened->command({"PING"}); !ready) {
            failed(ready.error());
            continue;
        }
        conn_.emplace(std::move(*opened));
        worked();
    }
    return *conn_;
}

void RedisLink::worked() {
    backoff_ = firstBackoff;
    if (state_ == State::Up) return;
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
    }
    std::this_thread::sleep_for(backoff_);
    backoff_ = std::min(backoff_ * 2, maxBackoff);
}
