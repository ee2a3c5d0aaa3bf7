/*
 * Checks how Redis credentials are read from a file and end up in the cluster options. The first
 * test feeds text straight to the parser. The others use a fixture that makes a temporary file for
 * each test, fills it, parses a command line naming it and then reads the credentials, in that
 * order. A failure of either step comes back as the same kind of result, so the tests compare
 * error texts without caring which step refused.
 */
#include "cluster/redis_auth.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cluster/options.hpp"

namespace {

TEST(RedisAuth, OneLinePasswordOrUserAndPassword) {
    struct Case {
        std::string_view text;
        bool ok;
        std::string user;
        std::string password;
    };
    // One line ending, "\n" or "\r\n", is taken off before the split, and any line break left
    // after that is refused. So "chat two words \n" becomes "chat two words ", and splitting at
    // the first space gives the user "chat" and the password "two words " with its last space. A
    // space at the very start or with nothing after it would leave the user or the password empty,
    // and both are refused.
    for (const Case& c : std::vector<Case>{
             {"s3cret", true, "", "s3cret"},
             {"s3cret\n", true, "", "s3cret"},
             {"s3cret\r\n", true, "", "s3cret"},
             {"chat s3cret\n", true, "chat", "s3cret"},
             // The password is all after the first space, spaces included.
             {"chat two words \n", true, "chat", "two words "},
             {"default pass word", true, "default", "pass word"},
             {"", false},
             {"\n", false},
             {"s3cret\n\n", false},
             {"chat\ns3cret\n", false},  // not the two-line form some tools use
             {" s3cret", false},
             {"chat ", false},
             {"a\rb", false},
         }) {
        auto auth = parseRedisAuth(c.text);
        ASSERT_EQ(auth.ok(), c.ok) << '"' << c.text << '"';
        if (!c.ok) {
            EXPECT_EQ(auth.error().text, "want one line, PASSWORD or USER PASSWORD");
            continue;
        }
        EXPECT_EQ(auth->user, c.user);
        EXPECT_EQ(auth->password, c.password);
    }
}

class AuthFile : public ::testing::Test {
protected:
    void SetUp() override {
        // An array, not a pointer to a literal, because mkstemp writes the name it chose over the
        // X's.
        char name[] = "/tmp/redis-auth-test-XXXXXX";
        int fd = ::mkstemp(name);
        ASSERT_GE(fd, 0);
        ::close(fd);
        path_ = name;
    }
    void TearDown() override { std::remove(path_.c_str()); }
    // Replaces what the file held before. The temporary stream is closed at the end of the
    // statement, so the text is on file before anything reads it, and binary mode keeps line
    // endings as given.
    void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

    // The command line parsed, then the credentials file it names read, as
    // chat-cluster does at start.
    Result<ClusterOptions> parse(std::vector<std::string> args) {
        // The views point into args, which is a copy owned by this call and so lives through both
        // steps below.
        std::vector<std::string_view> views(args.begin(), args.end());
        auto options = parseClusterOptions(views);
        if (!options) return options;
        if (auto read = readClusterCredentials(*options); !read) return read.error();
        return options;
    }

    std::string path_;
};

TEST_F(AuthFile, ReadOnceIntoTheAddressWhereverTheOptionStands) {
    write("chat s3cret\n");
    // The first row names the file before the address. The credentials must survive the address
    // being set after them, which holds because the file is read only once the whole line is
    // parsed.
    for (auto args : std::vector<std::vector<std::string>>{
             {"--redis-auth-file", path_, "--redis", "10.0.0.5:7000"},
             {"--redis=10.0.0.5:7000", "--redis-auth-file=" + path_}}) {
        auto options = parse(args);
        ASSERT_TRUE(options.ok()) << options.error().text;
        ASSERT_TRUE(options->redis.auth.has_value());
        EXPECT_EQ(options->redis.auth->user, "chat");
        EXPECT_EQ(options->redis.auth->password, "s3cret");
        // The text of an address leaves the user and password out.
        EXPECT_EQ(options->redis.text(), "10.0.0.5:7000");
    }
    auto none = parse({"--redis", "10.0.0.5:7000"});
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->redis.auth.has_value());
}

TEST_F(AuthFile, TheSentinelsHaveAFileOfTheirOwn) {
    write("sentinel-pass\n");
    auto options = parse({"--sentinel", "10.0.0.7:26379", "--sentinel-auth-file", path_});
    ASSERT_TRUE(options.ok()) << options.error().text;
    ASSERT_TRUE(options->sentinelAuth.has_value());
    EXPECT_EQ(options->sentinelAuth->password, "sentinel-pass");
    EXPECT_FALSE(options->redis.auth.has_value());  // the data connections have none

    auto missing = parse({"--sentinel", "10.0.0.7:26379", "--sentinel-auth-file", path_ + ".missing"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, "--sentinel-auth-file " + path_ + ".missing: No such file or directory");
}

TEST_F(AuthFile, AFileThatCannotServeSaysWhichAndWhy) {
    // Only the first row reads this text. The others name a missing file, a directory, an empty
    // path or no path at all.
    write("chat\ns3cret\n");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {{"--redis-auth-file", path_}, "--redis-auth-file " + path_ + ": want one line, PASSWORD or USER PASSWORD"},
             {{"--redis-auth-file", path_ + ".missing"},
              "--redis-auth-file " + path_ + ".missing: No such file or directory"},
             {{"--redis-auth-file", "/tmp"}, "--redis-auth-file /tmp: cannot read it"},
             {{"--redis-auth-file="}, "--redis-auth-file: the path is empty"},
             {{"--redis-auth-file"}, "--redis-auth-file: missing value"},
         }) {
        auto options = parse(c.args);
        ASSERT_FALSE(options.ok()) << c.error;
        EXPECT_EQ(options.error().text, c.error);
    }
    // One line without a space would pass as a password, so only its size, 5000 against the limit
    // of 4096, can get it refused. This comes after the loop because it overwrites the two-line
    // text used there.
    write(std::string(5000, 'x'));
    auto large = parse({"--redis-auth-file", path_});
    ASSERT_FALSE(large.ok());
    EXPECT_EQ(large.error().text, "--redis-auth-file " + path_ + ": longer than 4096 bytes");
}

}  // namespace
