// Route matching: segment by segment, each segment percent-decoded; the
// longest pattern wins; subtree patterns end in "/".
#include <gtest/gtest.h>

#include "http/router.hpp"

namespace {

// Checks which registered pattern a path selects by comparing the text patternFor returns, so the
// handler is an empty coroutine that only fills the handler argument. Each path runs against a new
// router holding a catch-all, one exact pattern and one subtree.
asio::awaitable<void> nothing(ResponseWriter&, Request&) { co_return; }

struct Match {
    const char* path;
    const char* pattern;
};

class RouterMatch : public ::testing::TestWithParam<Match> {
protected:
    RouterMatch() {
        router.handle("/", nothing);
        router.handle("/ws", nothing);
        router.handle("/a/", nothing);
    }
    Router router;
};

TEST_P(RouterMatch, Picks) { EXPECT_EQ(router.patternFor(GetParam().path), GetParam().pattern); }

// An escaped slash does not split a segment: "/a%2Fb" is the single segment "a/b", so it misses
// "/a/" and falls to "/".
INSTANTIATE_TEST_SUITE_P(Paths, RouterMatch, ::testing::Values(
    Match{"/", "/"}, Match{"/ws", "/ws"}, Match{"/%77s", "/ws"}, Match{"/%77%73", "/ws"},
    Match{"/ws/", "/"}, Match{"/ws/x", "/"}, Match{"/wsx", "/"}, Match{"/WS", "/"}, Match{"/ws%2F", "/"},
    Match{"//ws", "/"}, Match{"/a", "/"}, Match{"/a/", "/a/"}, Match{"/a/b/c", "/a/"}, Match{"/%61/b", "/a/"},
    Match{"/a%2Fb", "/"}, Match{"/index.html", "/"}, Match{"/%zz", "/"}));

TEST(Router, NothingMatchesWithoutACatchAll) {
    Router r;
    r.handle("/ws", nothing);
    EXPECT_EQ(r.patternFor("/ws"), "/ws");
    EXPECT_EQ(r.patternFor("/"), "");
    EXPECT_EQ(r.patternFor("/ws/"), "");
}

}  // namespace
