/*
 * Checks that a command line becomes either a full set of cluster options or one exact error text.
 * The option tests go through the local parse helper, and the larger ones loop over tables that
 * pair arguments with what must come out. Errors are compared as whole strings, so rewording a
 * message in the parser means changing its row here. The last test calls the address parser
 * directly and also shows that text() gives back the string an address was parsed from, which the
 * other tests rely on when they compare addresses as text.
 */
#include "cluster/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes a vector so that a test can pass a braced list. The views point at string literals, which
// outlive the call and the result.
Result<ClusterOptions> parse(std::vector<std::string_view> args) { return parseClusterOptions(args); }

TEST(ClusterOptions, DefaultsWithNoArguments) {
    auto options = parse({});
    ASSERT_TRUE(options.ok());
    EXPECT_EQ(options->redis.text(), "127.0.0.1:6379");
    EXPECT_EQ(options->listen, ":3000");
    EXPECT_EQ(options->stream, "chat");
    EXPECT_EQ(options->metrics, "");
    // The command line refuses 0 as a limit, so 0 here can only mean that none was given.
    EXPECT_EQ(options->historyLimit, 0u);
    EXPECT_TRUE(options->logTexts);
    EXPECT_FALSE(options->help);
}

TEST(ClusterOptions, OperatorSettings) {
    // Both ways of giving a value, after a space and after an equals sign, are mixed in one
    // command line on purpose.
    auto options = parse({"--metrics", "127.0.0.1:9301", "--history-limit=5000", "--log-texts", "no"});
    ASSERT_TRUE(options.ok()) << options.error().text;
    EXPECT_EQ(options->metrics, "127.0.0.1:9301");
    EXPECT_EQ(options->historyLimit, 5000u);
    EXPECT_FALSE(options->logTexts);
    // Yes is the default too, so what this adds is that the word itself is accepted. The result is
    // read without a check, so the parse has to succeed.
    EXPECT_TRUE(parse({"--log-texts=yes"})->logTexts);
}

TEST(ClusterOptions, EachOptionInBothForms) {
    // The two rows hold the same settings in the two forms and must give the same options.
    for (auto args : std::vector<std::vector<std::string_view>>{
             {"--redis", "10.0.0.5:7000", "--listen", "127.0.0.1:3001", "--stream", "room"},
             {"--redis=10.0.0.5:7000", "--listen=127.0.0.1:3001", "--stream=room"}}) {
        auto options = parse(args);
        ASSERT_TRUE(options.ok()) << options.error().text;
        EXPECT_EQ(options->redis.host, "10.0.0.5");
        EXPECT_EQ(options->redis.port, 7000);
        EXPECT_EQ(options->listen, "127.0.0.1:3001");
        EXPECT_EQ(options->stream, "room");
    }
}

TEST(ClusterOptions, SentinelsInsteadOfOneRedis) {
    struct Case {
        std::vector<std::string_view> args;
        std::vector<std::string> sentinels;
        std::string master;
        // The expected default depends on the other arguments: 1 once sentinels are given, 0
        // without them. An explicit number wins in both cases, even 0 with sentinels.
        int minReplicas;
    };
    // The second row shows the list form: the value is split at its commas into three addresses,
    // kept in the order given. The third puts --master before --sentinel, so whether a master name
    // is allowed can't be decided until all arguments are read.
    for (const Case& c : std::vector<Case>{
             {{"--sentinel", "10.0.0.7:26379"}, {"10.0.0.7:26379"}, "mymaster", 1},
             {{"--sentinel=10.0.0.7:26379,10.0.0.8:26379,s3:26380", "--master", "chat"},
              {"10.0.0.7:26379", "10.0.0.8:26379", "s3:26380"},
              "chat",
              1},
             {{"--master=room", "--sentinel", "a:1", "--min-replicas", "2"}, {"a:1"}, "room", 2},
             {{"--sentinel", "a:1", "--min-replicas=0"}, {"a:1"}, "mymaster", 0},
             // Without sentinels nothing is waited for, unless asked.
             {{"--redis", "10.0.0.5:6379"}, {}, "mymaster", 0},
             {{"--min-replicas", "1"}, {}, "mymaster", 1},
         }) {
        auto options = parse(c.args);
        ASSERT_TRUE(options.ok()) << options.error().text;
        std::vector<std::string> sentinels;
        for (const RedisAddress& sentinel : options->sentinels) sentinels.push_back(sentinel.text());
        EXPECT_EQ(sentinels, c.sentinels);
        EXPECT_EQ(options->master, c.master);
        EXPECT_EQ(options->minReplicas, c.minReplicas);
    }
}

TEST(ClusterOptions, Help) {
    auto options = parse({"--help"});
    ASSERT_TRUE(options.ok());
    EXPECT_TRUE(options->help);
}

TEST(ClusterOptions, BadCommandLinesSayWhatIsWrong) {
    struct Case {
        std::vector<std::string_view> args;
        std::string error;
    };
    // Options that exclude or need each other are tried in both orders or alone, and numbers just
    // outside their range: -1 and 101 for 0 to 100. A list ending in a comma, "a:1,", has an empty
    // second address and is refused for it, not cut short to one sentinel.
    for (const Case& c : std::vector<Case>{
             {{"--bogus"}, "unknown argument \"--bogus\""},
             {{"redis"}, "unknown argument \"redis\""},
             {{"--listen"}, "--listen: missing value"},
             {{"--stream="}, "--stream: the name is empty"},
             {{"--redis", "localhost"}, "redis address \"localhost\": want HOST:PORT or /path/to/socket"},
             {{"--redis", "a:1", "--sentinel", "b:2"}, "--redis and --sentinel: give one of them"},
             {{"--sentinel=b:2", "--redis=a:1"}, "--redis and --sentinel: give one of them"},
             {{"--sentinel", "a:1,"}, "--sentinel: redis address \"\": want HOST:PORT or /path/to/socket"},
             {{"--sentinel", "a:1,b"}, "--sentinel: redis address \"b\": want HOST:PORT or /path/to/socket"},
             {{"--sentinel", "a:99999"}, "--sentinel: redis address \"a:99999\": bad port"},
             {{"--master", "m"}, "--master: only with --sentinel"},
             {{"--sentinel", "a:1", "--master="}, "--master: the name is empty"},
             {{"--sentinel-auth-file", "/f"}, "--sentinel-auth-file: only with --sentinel"},
             {{"--sentinel", "a:1", "--sentinel-auth-file="}, "--sentinel-auth-file: the path is empty"},
             {{"--min-replicas", "-1"}, "--min-replicas: want a number from 0 to 100"},
             {{"--min-replicas", "one"}, "--min-replicas: want a number from 0 to 100"},
             {{"--min-replicas", "101"}, "--min-replicas: want a number from 0 to 100"},
             {{"--min-replicas", ""}, "--min-replicas: want a number from 0 to 100"},
             {{"--metrics="}, "--metrics: the address is empty"},
             {{"--history-limit", "0"}, "--history-limit: want a number of messages from 1 up, not \"0\""},
             {{"--history-limit", "-5"}, "--history-limit: want a number of messages from 1 up, not \"-5\""},
             {{"--history-limit", "10k"}, "--history-limit: want a number of messages from 1 up, not \"10k\""},
             {{"--log-texts", "off"}, "--log-texts: want yes or no, not \"off\""},
         }) {
        auto options = parse(c.args);
        // Ends the whole test at the first command line wrongly accepted, since error() may only
        // be read from a failed result. The expected text is printed to tell which row it was.
        ASSERT_FALSE(options.ok()) << c.error;
        EXPECT_EQ(options.error().text, c.error);
    }
}

TEST(RedisAddress, HostPortOrSocketPath) {
    struct Case {
        std::string_view text;
        // Rows with false here leave out the fields after it. Those are then empty or 0 and are
        // never compared.
        bool ok;
        std::string host;
        int port;
        std::string socketPath;
    };
    // The ports sit on both sides of the limits: 1 and 65535 pass, 0 and 65536 don't. A leading
    // slash makes the text a socket path, which leaves host empty and port 0.
    for (const Case& c : std::vector<Case>{
             {"127.0.0.1:6379", true, "127.0.0.1", 6379, ""},
             {"redis.internal:1", true, "redis.internal", 1, ""},
             {"::1:65535", true, "::1", 65535, ""},  // the port is after the last colon
             {"/run/redis/redis.sock", true, "", 0, "/run/redis/redis.sock"},
             {"host:0", false},
             {"host:65536", false},
             {"host:12x", false},
             {"host:", false},
             {":6379", false},
             {"", false},
         }) {
        auto address = parseRedisAddress(c.text);
        ASSERT_EQ(address.ok(), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->socketPath, c.socketPath);
        // Holds for both kinds of address: host and port are joined again, a socket path comes
        // back as it was.
        EXPECT_EQ(address->text(), c.text);
    }
}

}  // namespace
