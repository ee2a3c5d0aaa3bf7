#include "cluster/redis_sign_in.hpp"

#include <mutex>

#include "base/log.hpp"

namespace {

[[noreturn]] void endRefused(const std::string& line) {
    static std::mutex ending;
    ending.lock();  // never released: the process ends while holding it
    fatal(line);
}

}  // namespace

Result<void> signIn(RedisConn& conn, const RedisAddress& address, const std::string& refused) {
    if (!address.auth) return {};
    const RedisAuth& auth = *address.auth;
    // An error reply to AUTH is always about the credentials: Redis takes
    // AUTH even while it loads its data or runs a script.
    auto signedIn = auth.user.empty() ? conn.command({"AUTH", auth.password})
                                      : conn.command({"AUTH", auth.user, auth.password});
    if (!signedIn && !conn.broken()) endRefused("redis: " + refused + address.text() + ": " + signedIn.error().text);
    if (!signedIn) return signedIn.error();
    return {};
}

void endIfUnauthorized(const Result<RedisReply>& reply, const RedisConn& conn, const RedisAddress& address,
                       const std::string& refused) {
    if (!reply && !conn.broken() && reply.error().text.starts_with("NOAUTH"))
        endRefused("redis: " + refused + address.text() + ": " + reply.error().text);
}
