// Path cleaning and the cleaning redirect's Location and body.
#include <gtest/gtest.h>

#include "http/clean_path.hpp"
#include "http/redirect.hpp"

namespace {

struct Clean {
    const char* in;
    const char* out;
};

class CleanPath : public ::testing::TestWithParam<Clean> {};

TEST_P(CleanPath, Cleans) { EXPECT_EQ(cleanPath(GetParam().in), GetParam().out); }

// A trailing slash survives cleaning, but a final dot segment does not leave one: "/a/./" gives
// "/a/" and "/a/." gives "/a". Going up from the root stays at the root. Percent escapes are not
// decoded, so "%2e%2e" and "a%2F.." count as ordinary segments.
INSTANTIATE_TEST_SUITE_P(Paths, CleanPath, ::testing::Values(
    Clean{"", "/"}, Clean{"/", "/"}, Clean{"a", "/a"}, Clean{"a/", "/a/"},
    Clean{"//", "/"}, Clean{"//ws", "/ws"}, Clean{"/a//b///c", "/a/b/c"},
    Clean{"/.", "/"}, Clean{"/./", "/"}, Clean{"/./ws", "/ws"}, Clean{"/a/.", "/a"}, Clean{"/a/./", "/a/"},
    Clean{"/..", "/"}, Clean{"/../", "/"}, Clean{"/../../a", "/a"}, Clean{"/a/..", "/"}, Clean{"/a/../", "/"},
    Clean{"/a/../ws", "/ws"}, Clean{"/ws/..", "/"}, Clean{"/a/b/../../c/", "/c/"}, Clean{"/a/b/..", "/a"},
    Clean{"/a/b/c/../../..", "/"}, Clean{"/...", "/..."}, Clean{"/..a/b..", "/..a/b.."},
    Clean{"/%2e%2e/x", "/%2e%2e/x"}, Clean{"/a%2F../b", "/a%2F../b"}, Clean{"/a%2F..%2Fb", "/a%2F..%2Fb"},
    Clean{"/ws/", "/ws/"}, Clean{"/ws", "/ws"}, Clean{"/a%20b", "/a%20b"}, Clean{"/a/b/", "/a/b/"}));

// An empty query adds no question mark, and escapes already present are neither decoded nor
// escaped again.
TEST(Redirect, LocationAppendsTheRawQuery) {
    EXPECT_EQ(redirectLocation("/ws", ""), "/ws");
    EXPECT_EQ(redirectLocation("/", "q=1"), "/?q=1");
    EXPECT_EQ(redirectLocation("/a%20b", "x=%41&y"), "/a%20b?x=%41&y");
}

// Escaping starts at byte 0x80; 0x7f is just below and passes through unchanged.
TEST(Redirect, LocationEscapesHighBytesInLowerCase) {
    EXPECT_EQ(redirectLocation("/caf\xc3\xa9", "\xff=\x80"), "/caf%c3%a9?%ff=%80");
    EXPECT_EQ(redirectLocation("/\x7f", ""), "/\x7f");
}

// The target is escaped for HTML as it stands inside the href attribute; quotes become the numeric
// forms &#34; and &#39;.
TEST(Redirect, BodyIsOneLinkLineAndAnEmptyLine) {
    EXPECT_EQ(redirectBody("/"), "<a href=\"/\">Moved Permanently</a>.\n\n");
    EXPECT_EQ(redirectBody("/x?a=1&b=\"<'>\""),
              "<a href=\"/x?a=1&amp;b=&#34;&lt;&#39;&gt;&#34;\">Moved Permanently</a>.\n\n");
}

}  // namespace
