// Counting the descriptor table, also when it is full.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "base/descriptor_use.hpp"
#include "full_table.hpp"

namespace {

TEST(CountDescriptors, FollowsOpensAndCloses) {
    Result<DescriptorUse> before = countDescriptors();
    ASSERT_TRUE(before) << before.error().text;
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    EXPECT_EQ(before->limit, rl.rlim_cur);

    std::vector<int> opened;
    for (int i = 0; i < 5; ++i) opened.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    Result<DescriptorUse> during = countDescriptors();
    // Closed before the assertions, since a failed ASSERT returns from the test at once and would
    // leave the five open for later tests.
    for (int fd : opened) ::close(fd);
    Result<DescriptorUse> after = countDescriptors();
    ASSERT_TRUE(during && after);
    EXPECT_EQ(during->open, before->open + 5);
    EXPECT_EQ(after->open, before->open);
}

TEST(CountDescriptors, SeesAFullTableAndALimitChangedSinceStart) {
    FullTable full;
    Result<DescriptorUse> use = countDescriptors();
    ASSERT_TRUE(use) << use.error().text;
    // full.limit() is the soft limit saved before FullTable lowered it, so a smaller value shows
    // the limit in force now. Every number below that is taken, hence open equals limit.
    EXPECT_LT(use->limit, full.limit());
    EXPECT_EQ(use->open, use->limit);
}

}  // namespace
