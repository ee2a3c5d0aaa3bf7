// RedisConn: one blocking connection to Redis (hiredis), owned by one
// thread. Every command either gives its reply or a failure; after a
// failure of the connection itself (as opposed to an error reply) the
// connection is broken and must be replaced.
#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "cluster/redis_address.hpp"

struct redisContext;
struct redisReply;

struct RedisReplyFree {
    void operator()(redisReply* reply) const;
};
using RedisReply = std::unique_ptr<redisReply, RedisReplyFree>;

class RedisConn {
public:
    // Connects within `timeout`; every later read and write of a command
    // is given `timeout` as well, so a server that vanished without a word
    // breaks the connection instead of hanging the thread.
    static Result<RedisConn> open(const RedisAddress& address, std::chrono::milliseconds timeout);

    // Sends one command, each argument one binary-safe string, and waits
    // for its reply. An error reply is a failure with the server's text.
    Result<RedisReply> command(std::initializer_list<std::string_view> args);

    // Sends every command at once, then reads one reply each, in order: one
    // round trip for all. Each reply as command() gives it; once the
    // connection failed, that reply and every later one is its failure.
    std::vector<Result<RedisReply>> pipeline(const std::vector<std::vector<std::string>>& commands);

    // Whether the connection failed and can carry no more commands.
    bool broken() const;

private:
    struct ContextFree {
        void operator()(redisContext* context) const;
    };
    explicit RedisConn(redisContext* context) : context_(context) {}
    // The reply hiredis returned (null: the connection failed).
    Result<RedisReply> replyOf(void* raw);

    std::unique_ptr<redisContext, ContextFree> context_;
};
