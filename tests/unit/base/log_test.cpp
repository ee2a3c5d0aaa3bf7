// The log line format and that concurrent lines never interleave.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"

namespace {

struct LineCase {
    const char* message;
    const char* expectedTail;  // what follows the date/time prefix
};

class LogFormat : public ::testing::TestWithParam<LineCase> {};

// Local time goes in through mktime, so the expected text matches only if formatLogLine prints
// local time too.
TEST_P(LogFormat, AddsALineFeedOnlyWhenMissing) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 0;
    when.tm_mday = 2;
    when.tm_hour = 3;
    when.tm_min = 4;
    when.tm_sec = 5;
    // Leaves it to mktime to decide whether summer time applies, so the hour holds in any time
    // zone.
    when.tm_isdst = -1;
    std::string line = formatLogLine(GetParam().message, std::mktime(&when));
    EXPECT_EQ(line, std::string("2026/01/02 03:04:05 ") + GetParam().expectedTail);
}

// Only the very end of the message counts: an inner line feed does not stop one being added, two
// at the end both stay, and an empty message still gives a line.
INSTANTIATE_TEST_SUITE_P(Lines, LogFormat,
                         ::testing::Values(LineCase{"client registered x", "client registered x\n"},
                                           LineCase{"value: hi\n", "value: hi\n"},
                                           LineCase{"", "\n"},
                                           LineCase{"a\nb", "a\nb\n"},
                                           LineCase{"two\n\n", "two\n\n"}));

TEST(Log, LinesFromManyThreadsArriveWhole) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    setLogFd(fds[1]);
    const std::string payload(300, 'x');
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) logLine(std::to_string(t) + payload);
        });
    std::string all;
    // Reads while the writers run: 200 lines of 322 bytes make 64400, and a pipe that filled up
    // with nobody reading would block them.
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
    });
    for (auto& w : writers) w.join();
    // Logging leaves the pipe before its write end closes. The close must come before the join,
    // since read returns 0, ending the reader's loop, only once no write end is open.
    setLogFd(2);
    close(fds[1]);
    reader.join();
    close(fds[0]);

    std::size_t lines = 0;
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string line = all.substr(start, end - start);
        // The prefix is 10 characters of date, a space, 8 of time and a space, so 20; a whole line
        // is 321 without its line feed, and mixed lines would miss that length.
        ASSERT_EQ(line.size(), 20 + 1 + payload.size()) << line;  // prefix, thread digit, payload
        EXPECT_EQ(line.substr(21), payload);
        ++lines;
        start = end + 1;
    }
    EXPECT_EQ(lines, 200u);
}

}  // namespace
