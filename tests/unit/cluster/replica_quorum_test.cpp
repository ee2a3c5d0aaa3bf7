#include "cluster/replica_quorum.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ReplicaQuorum, NothingToWaitForWithoutMinReplicas) {
    ReplicaQuorum quorum(0);
    quorum.on("p:1");
    quorum.attached({"r1:1", "r2:1"});
    EXPECT_EQ(quorum.required(), 0);
}

TEST(ReplicaQuorum, EveryLiveReplicaCountsAndAtLeastTheMinimum) {
    ReplicaQuorum quorum(1);
    quorum.on("p:1");
    EXPECT_EQ(quorum.required(), 1);  // no replica attached yet: still one
    quorum.attached({"r1:1", "r2:1"});
    EXPECT_EQ(quorum.required(), 2);
    EXPECT_FALSE(quorum.missing());

    // r1 leaves the primary: promoted in a switchover, or cut off. It
    // still counts, since it may become the primary without what only
    // r2 holds, until the sentinels hold it for down.
    quorum.attached({"r2:1"});
    EXPECT_TRUE(quorum.missing());
    EXPECT_EQ(quorum.required(), 2);
    quorum.known({{"r1:1", false}, {"r2:1", false}});
    EXPECT_EQ(quorum.required(), 2);
    quorum.known({{"r1:1", true}, {"r2:1", false}});
    EXPECT_EQ(quorum.required(), 1);
    EXPECT_FALSE(quorum.missing());

    // Back and attached, it counts again.
    quorum.attached({"r1:1", "r2:1"});
    EXPECT_EQ(quorum.required(), 2);
}

TEST(ReplicaQuorum, AReplicaAttachedNowIsNotDroppedForAnOldVerdict) {
    ReplicaQuorum quorum(1);
    quorum.on("p:1");
    quorum.attached({"r1:1", "r2:1"});
    // The sentinels still hold r2 down from before it came back.
    quorum.known({{"r1:1", false}, {"r2:1", true}});
    EXPECT_EQ(quorum.required(), 2);
}

TEST(ReplicaQuorum, ANewPrimaryStartsAfreshTheSameKeepsItsReplicas) {
    ReplicaQuorum quorum(1);
    quorum.on("p:1");
    quorum.attached({"r1:1", "r2:1"});
    quorum.on("p:1");  // the same primary after a lost connection
    EXPECT_EQ(quorum.required(), 2);
    // r1 promoted: its replicas are r2 and, later, the old primary.
    quorum.on("r1:1");
    EXPECT_EQ(quorum.required(), 1);
    quorum.attached({"r2:1"});
    EXPECT_EQ(quorum.required(), 1);
    quorum.attached({"r2:1", "p:1"});
    EXPECT_EQ(quorum.required(), 2);
}

TEST(ReplicaQuorum, MoreThanTheReplicasThereAreIsWaitedFor) {
    ReplicaQuorum quorum(3);
    quorum.on("p:1");
    quorum.attached({"r1:1"});
    EXPECT_EQ(quorum.required(), 3);
}

}  // namespace
