// The accept loop's pause after temporary failures.
#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <cerrno>
#include <string>
#include <vector>

#include "http/accept_retry.hpp"

namespace {

TEST(AcceptBackoff, DoublesFrom5msUpTo1s) {
    AcceptBackoff b;
    std::vector<std::string> seen;
    // Eight calls reach 640ms; doubling again would give 1280ms, so the ninth is capped at 1s and
    // later ones stay there.
    for (int i = 0; i < 11; ++i) seen.push_back(formatDelay(b.next()));
    EXPECT_EQ(seen, (std::vector<std::string>{"5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms", "640ms", "1s",
                                              "1s", "1s"}));
}

// Without the reset the third delay would be 20ms.
TEST(AcceptBackoff, ResetStartsOver) {
    AcceptBackoff b;
    (void)b.next();
    (void)b.next();
    b.reset();
    EXPECT_EQ(formatDelay(b.next()), "5ms");
}

TEST(AcceptBackoff, TemporaryFailures) {
    // As the accept operation reports them: errno values in Asio's category.
    for (int e : {EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED, EINTR, EAGAIN})
        EXPECT_TRUE(isTemporaryAcceptError(asio::error_code(e, asio::error::get_system_category()))) << e;
    // These mean the socket or the call itself is wrong, so waiting would not help.
    for (int e : {EBADF, EINVAL, ENOTSOCK, EOPNOTSUPP})
        EXPECT_FALSE(isTemporaryAcceptError(asio::error_code(e, asio::error::get_system_category()))) << e;
    // Not an errno value: eof belongs to a category of Asio's own.
    EXPECT_FALSE(isTemporaryAcceptError(asio::error::eof));
}

// Both codes also count as temporary above, so code that tells the two apart has to ask this
// question first.
TEST(AcceptBackoff, DescriptorShortages) {
    // These close the accept gate instead of being retried.
    for (int e : {EMFILE, ENFILE})
        EXPECT_TRUE(isDescriptorShortage(asio::error_code(e, asio::error::get_system_category()))) << e;
    // Shortages of memory or buffers are not shortages of descriptors.
    for (int e : {ENOBUFS, ENOMEM, ECONNABORTED, EAGAIN})
        EXPECT_FALSE(isDescriptorShortage(asio::error_code(e, asio::error::get_system_category()))) << e;
}

}  // namespace
