#include "cluster/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

Result<ClusterOptions> parse(std::vector<std::string_view> args) { return parseClusterOptions(args); }

TEST(ClusterOptions, DefaultsWithNoArguments) {
    auto options = parse({});
    ASSERT_TRUE(options.ok());
    EXPECT_EQ(options->redis.text(), "127.0.0.1:6379");
    EXPECT_EQ(options->listen, ":3000");
    EXPECT_EQ(options->stream, "chat");
    EXPECT_EQ(options->metrics, "");
    EXPECT_EQ(options->historyLimit, 0u);
    EXPECT_TRUE(options->logTexts);
    EXPECT_FALSE(options->help);
}

TEST(ClusterOptions, OperatorSettings) {
    auto options = parse({"--metrics", "127.0.0.1:9301", "--history-limit=5000", "--log-texts", "no"});
    ASSERT_TRUE(options.ok()) << options.error().text;
    EXPECT_EQ(options->metrics, "127.0.0.1:9301");
    EXPECT_EQ(options->historyLimit, 5000u);
    EXPECT_FALSE(options->logTexts);
    EXPECT_TRUE(parse({"--log-texts=yes"})->logTexts);
}

TEST(ClusterOptions, EachOptionInBothForms) {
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
    for (const Case& c : std::vector<Case>{
             {{"--bogus"}, "unknown argument \"--bogus\""},
             {{"redis"}, "unknown argument \"redis\""},
             {{"--listen"}, "--listen: missing value"},
             {{"--stream="}, "--stream: the name is empty"},
             {{"--redis", "localhost"}, "redis address \"localhost\": want HOST:PORT or /path/to/socket"},
             {{"--metrics="}, "--metrics: the address is empty"},
             {{"--history-limit", "0"}, "--history-limit: want a number of messages from 1 up, not \"0\""},
             {{"--history-limit", "-5"}, "--history-limit: want a number of messages from 1 up, not \"-5\""},
             {{"--history-limit", "10k"}, "--history-limit: want a number of messages from 1 up, not \"10k\""},
             {{"--log-texts", "off"}, "--log-texts: want yes or no, not \"off\""},
         }) {
        auto options = parse(c.args);
        ASSERT_FALSE(options.ok()) << c.error;
        EXPECT_EQ(options.error().text, c.error);
    }
}

TEST(RedisAddress, HostPortOrSocketPath) {
    struct Case {
        std::string_view text;
        bool ok;
        std::string host;
        int port;
        std::string socketPath;
    };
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
        EXPECT_EQ(address->text(), c.text);
    }
}

}  // namespace
