// When the accept loop takes connections: closed near the descriptor limit,
// open again a margin below, and counting the table only when it must.
#include <gtest/gtest.h>

#include <cstddef>

#include "http/accept_gate.hpp"

namespace {

using Change = AcceptGate::Change;

struct MarginCase {
    std::size_t limit;
    std::size_t margin;
};

class GateMargin : public ::testing::TestWithParam<MarginCase> {};

TEST_P(GateMargin, IsASixteenthWithinBounds) { EXPECT_EQ(AcceptGate::margin(GetParam().limit), GetParam().margin); }

INSTANTIATE_TEST_SUITE_P(Limits, GateMargin,
                         ::testing::Values(MarginCase{24, 8}, MarginCase{128, 8}, MarginCase{1024, 64},
                                           MarginCase{4096, 256}, MarginCase{20000, 256},
                                           MarginCase{1048576, 256}));

TEST(AcceptGate, ClosesAtTheLineAndOpensAMarginBelow) {
    // At 128 the margin is 8: closed from 120 in use, open again at 112.
    AcceptGate gate;
    EXPECT_EQ(gate.counted({119, 128}), Change::none);
    EXPECT_TRUE(gate.isOpen());
    EXPECT_EQ(gate.counted({120, 128}), Change::closed);
    EXPECT_FALSE(gate.isOpen());
    EXPECT_EQ(gate.counted({128, 128}), Change::none);
    EXPECT_EQ(gate.counted({113, 128}), Change::none);
    EXPECT_FALSE(gate.isOpen());
    EXPECT_EQ(gate.counted({112, 128}), Change::opened);
    EXPECT_TRUE(gate.isOpen());
    EXPECT_EQ(gate.counted({119, 128}), Change::none);
}

TEST(AcceptGate, FollowsALimitChangedFromOutside) {
    AcceptGate gate;
    EXPECT_EQ(gate.counted({100, 1024}), Change::none);
    EXPECT_EQ(gate.counted({100, 100}), Change::closed);
    EXPECT_EQ(gate.counted({100, 1024}), Change::opened);
}

TEST(AcceptGate, CountsOnlyWhenAcceptsCouldHaveReachedTheLine) {
    AcceptGate gate;
    EXPECT_TRUE(gate.needsCount());  // never counted
    (void)gate.counted({50, 128});
    for (int i = 0; i < 70; ++i) {
        EXPECT_FALSE(gate.needsCount()) << i;
        gate.accepted();
    }
    EXPECT_TRUE(gate.needsCount());  // 50 + 70: may be at the line by now
    (void)gate.counted({60, 128});   // some of them left meanwhile
    EXPECT_FALSE(gate.needsCount());

    (void)gate.counted({125, 128});
    EXPECT_TRUE(gate.needsCount());  // closed: every look counts
}

TEST(AcceptGate, LogLines) {
    EXPECT_EQ(gateChangeLine(Change::closed, {120, 128}), "http: not accepting connections: 120 of 128 descriptors in use");
    EXPECT_EQ(gateChangeLine(Change::opened, {52, 128}), "http: accepting connections again: 52 of 128 descriptors in use");
}

}  // namespace
