/*
 * Wraps a blocking hiredis connection so that replies and failures come back as Result values.
 * Single commands and pipelines both pass their arguments with explicit lengths and turn each raw
 * reply into a result through replyOf. The context keeps the connection's error, which broken()
 * reports and later calls on it still see.
 */
#include "cluster/redis_conn.hpp"

#include <hiredis.h>
#include <sys/time.h>

#include <string>
#include <vector>

void RedisReplyFree::operator()(redisReply* reply) const { freeReplyObject(reply); }

void RedisConn::ContextFree::operator()(redisContext* context) const { redisFree(context); }

namespace {

// Splits into whole seconds and the rest in microseconds: 1500 ms gives 1 s and 500000 us.
timeval toTimeval(std::chrono::milliseconds d) {
    return timeval{.tv_sec = static_cast<time_t>(d.count() / 1000), .tv_usec = static_cast<suseconds_t>(d.count() % 1000 * 1000)};
}

}  // namespace

Result<RedisConn> RedisConn::open(const RedisAddress& address, std::chrono::milliseconds timeout) {
    timeval tv = toTimeval(timeout);
    redisContext* context = address.socketPath.empty()
                                ? redisConnectWithTimeout(address.host.c_str(), address.port, tv)
                                : redisConnectUnixWithTimeout(address.socketPath.c_str(), tv);
    if (context == nullptr) return Error{"cannot allocate a connection"};
    // Owns the context from here on, so the error returns below free it.
    RedisConn conn(context);
    if (context->err != 0) return Error{context->errstr};
    if (redisSetTimeout(context, tv) != REDIS_OK) return Error{context->errstr};
    return conn;
}

namespace {

// Holds pointers into the caller's strings, not copies, so those must outlive the hiredis call.
struct Argv {
    std::vector<const char*> argv;
    std::vector<std::size_t> argvlen;

    void add(std::string_view arg) {
        argv.push_back(arg.data());
        argvlen.push_back(arg.size());
    }
};

}  // namespace

Result<RedisReply> RedisConn::replyOf(void* raw) {
    if (raw == nullptr) return Error{context_->errstr[0] != '\0' ? context_->errstr : "connection failed"};
    RedisReply reply(static_cast<redisReply*>(raw));
    // An error reply leaves the context's err alone, so the connection stays usable.
    if (reply->type == REDIS_REPLY_ERROR) return Error{std::string(reply->str, reply->len)};
    return reply;
}

Result<RedisReply> RedisConn::command(std::initializer_list<std::string_view> args) {
    Argv a;
    for (std::string_view arg : args) a.add(arg);
    return replyOf(redisCommandArgv(context_.get(), static_cast<int>(a.argv.size()), a.argv.data(), a.argvlen.data()));
}

std::vector<Result<RedisReply>> RedisConn::pipeline(const std::vector<std::vector<std::string>>& commands) {
    std::vector<Result<RedisReply>> replies;
    for (const std::vector<std::string>& command : commands) {
        Argv a;
        for (const std::string& arg : command) a.add(arg);
        // Only buffers the command; a failure to do so shows in the replies.
        redisAppendCommandArgv(context_.get(), static_cast<int>(a.argv.size()), a.argv.data(), a.argvlen.data());
    }
    for (std::size_t i = 0; i < commands.size(); ++i) {
        void* raw = nullptr;
        // Once the connection has failed nothing more is read: raw stays null, and each remaining
        // command still gets a result, the failure.
        if (context_->err == 0) redisGetReply(context_.get(), &raw);
        replies.push_back(replyOf(raw));
    }
    return replies;
}

bool RedisConn::broken() const { return context_->err != 0; }
