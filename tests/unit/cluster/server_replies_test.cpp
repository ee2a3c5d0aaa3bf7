/*
 * Runs RESP text through hiredis's own reader and checks what primaryAddressOf, roleOf,
 * knownReplicasOf and acknowledgedOf make of the reply trees. Wire strings are put together from
 * bulk() pieces, parsed() turns each into an owned tree, and the function under test gets it by
 * reference. That tree is a temporary, freed at the end of the statement, while the results are
 * read afterwards, so they must not point into it. Replies of the wrong shape have to come back as
 * failed results, not as empty values.
 */
#include "cluster/server_replies.hpp"

#include <gtest/gtest.h>
#include <hiredis.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct ReplyFree {
    // freeReplyObject releases nested elements along with the root, so a Reply may hold only the
    // root of a tree.
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

// The reply hiredis makes of `wire`, the server's bytes.
Reply parsed(const std::string& wire) {
    redisReader* reader = redisReaderCreate();
    redisReaderFeed(reader, wire.data(), wire.size());
    void* reply = nullptr;
    // REDIS_OK is also returned when the bytes stop in the middle of a reply, with `reply` left
    // null. The null check below is what catches a wire string with a wrong count or length.
    EXPECT_EQ(redisReaderGetReply(reader, &reply), REDIS_OK);
    // A finished reply belongs to the caller, so it outlives the reader.
    redisReaderFree(reader);
    EXPECT_NE(reply, nullptr) << wire;
    return Reply(static_cast<redisReply*>(reply));
}

// The prefix counts bytes: "6379" becomes "$4\r\n6379\r\n". An empty string becomes "$0\r\n\r\n",
// which is not the null reply "$-1\r\n".
std::string bulk(const std::string& s) { return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n"; }

TEST(ServerReplies, ThePrimaryASentinelNames) {
    struct Case {
        std::string wire;
        bool ok;
        std::string address;  // "" for none
    };
    for (const Case& c : std::vector<Case>{
             {"*2\r\n" + bulk("10.0.0.6") + bulk("6379"), true, "10.0.0.6:6379"},
             {"*-1\r\n", true, ""},  // no primary of that name
             {"$-1\r\n", true, ""},
             {"*2\r\n" + bulk("10.0.0.6") + bulk("0"), false},
             {"*2\r\n" + bulk("10.0.0.6") + bulk("63x9"), false},
             {"*2\r\n" + bulk("") + bulk("6379"), false},
             {"*1\r\n" + bulk("10.0.0.6"), false},
             {":6379\r\n", false},
         }) {
        auto address = primaryAddressOf(*parsed(c.wire));
        ASSERT_EQ(address.ok(), c.ok) << c.wire;
        // Every malformed shape, a zero port and an empty host included, gives the same text.
        if (!c.ok) {
            EXPECT_EQ(address.error().text, "unexpected reply to SENTINEL get-master-addr-by-name");
            continue;
        }
        // The first `*` unwraps the result, the second the optional address in it; a null reply
        // succeeds with none, compared here as "".
        EXPECT_EQ(*address ? (*address)->text() : "", c.address);
    }
}

TEST(ServerReplies, RoleSaysPrimaryAndItsAttachedReplicas) {
    struct Case {
        std::string wire;
        bool ok;
        bool primary;
        std::vector<std::string> replicas;
    };
    // The outer *3 counts the role, the offset and the replica list; *2 then announces two triples
    // of host, port and offset. Ports are bulk strings here but an integer in the "slave" case
    // below.
    const std::string twoReplicas = "*3\r\n" + bulk("master") + ":3129659\r\n*2\r\n*3\r\n" + bulk("10.0.0.6") +
                                    bulk("6379") + bulk("3129242") + "*3\r\n" + bulk("10.0.0.7") + bulk("6380") +
                                    bulk("3129543");
    for (const Case& c : std::vector<Case>{
             {twoReplicas, true, true, {"10.0.0.6:6379", "10.0.0.7:6380"}},
             {"*3\r\n" + bulk("master") + ":0\r\n*0\r\n", true, true, {}},
             {"*5\r\n" + bulk("slave") + bulk("10.0.0.5") + ":6379\r\n" + bulk("connected") + ":3167038\r\n", true,
              false, {}},
             {"*2\r\n" + bulk("sentinel") + "*1\r\n" + bulk("mymaster"), true, false, {}},
             {"*2\r\n" + bulk("master") + ":0\r\n", false},                       // no replica list
             {"*3\r\n" + bulk("master") + ":0\r\n*1\r\n*1\r\n" + bulk("h"), false},  // a replica without port
             {"*0\r\n", false},
             {"+OK\r\n", false},
         }) {
        auto role = roleOf(*parsed(c.wire));
        ASSERT_EQ(role.ok(), c.ok) << c.wire;
        if (!c.ok) continue;
        EXPECT_EQ(role->primary, c.primary);
        EXPECT_EQ(role->replicas, c.replicas);
    }
    // The role's name is kept even when it is not a primary's.
    EXPECT_EQ(roleOf(*parsed("*2\r\n" + bulk("sentinel") + "*0\r\n"))->name, "sentinel");
}

// One replica as SENTINEL REPLICAS lists it: field names and values.
std::string knownReplica(const std::string& ip, const std::string& port, const std::string& flags) {
    // *8 counts names and values separately, for four pairs. Another pair needs *10, or the reader
    // would take the surplus strings for elements of the enclosing array.
    return "*8\r\n" + bulk("name") + bulk(ip + ":" + port) + bulk("ip") + bulk(ip) + bulk("port") + bulk(port) +
           bulk("flags") + bulk(flags);
}

TEST(ServerReplies, TheReplicasASentinelKnowsAndWhichItHoldsDown) {
    // Flags are one comma-separated string. s_down stands first in one replica and o_down last in
    // another, so either flag alone, at either end, has to mark it as down.
    auto replicas = knownReplicasOf(*parsed("*3\r\n" + knownReplica("10.0.0.6", "6379", "slave") +
                                            knownReplica("10.0.0.7", "6380", "s_down,slave,disconnected") +
                                            knownReplica("10.0.0.8", "6381", "slave,o_down")));
    ASSERT_TRUE(replicas.ok()) << replicas.error().text;
    ASSERT_EQ(replicas->size(), 3u);
    EXPECT_EQ((*replicas)[0].address, "10.0.0.6:6379");
    EXPECT_FALSE((*replicas)[0].down);
    EXPECT_TRUE((*replicas)[1].down);
    EXPECT_TRUE((*replicas)[2].down);
    EXPECT_TRUE(knownReplicasOf(*parsed("*0\r\n"))->empty());
    // Unlike for the primary's address, a null reply is a failure here; only an empty array means
    // no replicas.
    for (const std::string& wire : {std::string("*1\r\n*2\r\n") + bulk("ip") + bulk("h"),  // no port, no flags
                                    std::string("$-1\r\n")}) {
        EXPECT_FALSE(knownReplicasOf(*parsed(wire)).ok()) << wire;
    }
}

TEST(ServerReplies, WaitCountsTheReplicasThatAcknowledged) {
    EXPECT_EQ(*acknowledgedOf(*parsed(":2\r\n")), 2);
    EXPECT_EQ(*acknowledgedOf(*parsed(":0\r\n")), 0);
    // An integer by type, but no possible count of replicas.
    EXPECT_FALSE(acknowledgedOf(*parsed(":-1\r\n")).ok());
    EXPECT_FALSE(acknowledgedOf(*parsed("+OK\r\n")).ok());
}

}  // namespace
