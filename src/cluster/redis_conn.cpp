/*
 * Wraps the blocking C calls of hiredis so that contexts and replies free themselves and failures
 * become Errors. open sets up the context, command sends on it, and broken tells whether a failure
 * also ended the connection.
 */
#include "cluster/redis_conn.hpp"

#include <hiredis.h>
#include <sys/time.h>

#include <string>
#include <vector>

void RedisReplyFree::operator()(redisReply* reply) const { freeReplyObject(reply); }

void RedisConn::ContextFree::operator()(redisContext* context) const { redisFree(context); }

namespace {

timeval toTimeval(std::chrono::milliseconds d) {
    // For example, 1500 ms becomes 1 s and 500000 us.
    return timeval{.tv_sec = static_cast<time_t>(d.count() / 1000), .tv_usec = static_cast<suseconds_t>(d.count() % 1000 * 1000)};
}

}  // namespace

Result<RedisConn> RedisConn::open(const RedisAddress& address, std::chrono::milliseconds timeout) {
    timeval tv = toTimeval(timeout);
    redisContext* context = address.socketPath.empty()
                                ? redisConnectWithTimeout(address.host.c_str(), address.port, tv)
                                : redisConnectUnixWithTimeout(address.socketPath.c_str(), tv);
    if (context == nullptr) return Error{"cannot allocate a connection"};
    // Owned from here on, so the error returns below free the context, after the Error has been
    // built from its errstr.
    RedisConn conn(context);
    if (context->err != 0) return Error{context->errstr};
    if (redisSetTimeout(context, tv) != REDIS_OK) return Error{context->errstr};
    return conn;
}

Result<RedisReply> RedisConn::command(std::initializer_list<std::string_view> args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> argvlen;
    for (std::string_view arg : args) {
        argv.push_back(arg.data());
        // The views need not end in a zero byte, so each length travels beside its pointer.
        argvlen.push_back(arg.size());
    }
    auto* raw = static_cast<redisReply*>(
        redisCommandArgv(context_.get(), static_cast<int>(argv.size()), argv.data(), argvlen.data()));
    if (raw == nullptr) return Error{context_->errstr[0] != '\0' ? context_->errstr : "connection failed"};
    RedisReply reply(raw);
    // An error reply leaves the context's err at 0, so broken() stays false and the connection can
    // carry the next command.
    if (reply->type == REDIS_REPLY_ERROR) return Error{std::string(reply->str, reply->len)};
    return reply;
}

bool RedisConn::broken() const { return context_->err != 0; }
