// The renderings kept for replays: the newest within a budget, made with
// one template, and nothing older or of another template.
#include <gtest/gtest.h>

#include <string>

#include "chat/recent_renderings.hpp"

namespace {

// Each call makes a render function of its own, so templates from two calls give the same text and
// still count as different. The test with another template relies on that.
MessageTemplate someTemplate() {
    return MessageTemplate(std::make_shared<const MessageTemplate::RenderFunction>(
        [](const Message& m) { return m.Text; }));
}

Rendering bytes(std::size_t n) { return std::make_shared<const std::string>(n, 'x'); }

// Indices whose rendering is kept, among 0..upTo.
std::vector<std::size_t> kept(const RecentRenderings& recent, const MessageTemplate& tmpl, std::size_t upTo) {
    std::vector<std::size_t> out;
    // Goes up and includes upTo, so front() of the result is the oldest index kept and back() the
    // newest.
    for (std::size_t i = 0; i <= upTo; ++i)
        if (recent.find(i, tmpl)) out.push_back(i);
    return out;
}

TEST(RecentRenderings, KeepsTheNewestWithinItsBudget) {
    const MessageTemplate tmpl = someTemplate();
    // Four texts of 900 bytes make 3600 and a fifth would make 4500, so at most four of the twenty
    // can stay. The check for three leaves room for bytes counted besides the text.
    RecentRenderings recent(4 * 1000);
    for (std::size_t i = 0; i < 20; ++i) recent.add(i, bytes(900), tmpl);
    std::vector<std::size_t> newest = kept(recent, tmpl, 30);
    ASSERT_FALSE(newest.empty());
    EXPECT_EQ(newest.back(), 19u);
    EXPECT_EQ(newest.size(), newest.back() - newest.front() + 1);  // one window, no holes
    EXPECT_LE(recent.bytes(), 4000u);
    EXPECT_GE(newest.size(), 3u);
}

TEST(RecentRenderings, AnotherTemplateStartsAfreshAndLetsTheOldOneGo) {
    const MessageTemplate old = someTemplate(), edited = someTemplate();
    RecentRenderings recent(1 << 20);
    for (std::size_t i = 0; i < 5; ++i) recent.add(i, bytes(10), old);
    EXPECT_EQ(recent.find(4, edited), nullptr);
    // With the old template index 3 would be refused, being older than 4. The change of template
    // empties the window first, so 3 starts a new one.
    recent.add(3, bytes(10), edited);
    EXPECT_EQ(kept(recent, old, 10), std::vector<std::size_t>{});
    EXPECT_EQ(kept(recent, edited, 10), std::vector<std::size_t>{3});
}

TEST(RecentRenderings, OnlyTheNextOrANewerOneExtendsTheWindow) {
    const MessageTemplate tmpl = someTemplate();
    RecentRenderings recent(1 << 20);
    recent.add(10, bytes(10), tmpl);
    recent.add(11, bytes(10), tmpl);
    recent.add(3, bytes(10), tmpl);  // older: a replay rendering it again keeps nothing
    EXPECT_EQ(kept(recent, tmpl, 20), (std::vector<std::size_t>{10, 11}));
    recent.add(15, bytes(10), tmpl);  // 12 to 14 were never rendered
    EXPECT_EQ(kept(recent, tmpl, 20), std::vector<std::size_t>{15});
}

TEST(RecentRenderings, DropBeforeLetsGoOfTheOlderOnesOnly) {
    const MessageTemplate tmpl = someTemplate();
    RecentRenderings recent(1 << 20);
    for (std::size_t i = 0; i < 6; ++i) recent.add(i, bytes(10), tmpl);
    const std::size_t before = recent.bytes();
    recent.dropBefore(4);
    EXPECT_EQ(kept(recent, tmpl, 10), (std::vector<std::size_t>{4, 5}));
    // Six entries of equal size, four dropped: the two left must count for exactly a third.
    EXPECT_EQ(recent.bytes(), before / 3);
    recent.add(6, bytes(10), tmpl);  // the window goes on from there
    // 10 is past the newest index, 6, so the whole window goes and the byte count must come back
    // to zero.
    recent.dropBefore(10);
    EXPECT_EQ(kept(recent, tmpl, 10), std::vector<std::size_t>{});
    EXPECT_EQ(recent.bytes(), 0u);
}

}  // namespace
