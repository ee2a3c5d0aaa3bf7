// ReplicaQuorum: how many replicas must acknowledge the subscriber's
// write before the entries it read are delivered.
//
// At least `least` (--min-replicas). With sentinels, also every replica of
// the primary that was attached to it since the subscriber connected and
// that the sentinels do not hold for down. Redis replicates
// asynchronously, and Sentinel promotes the replica it judges most up to
// date from reports up to a second old; in a planned switchover the old
// primary even goes on taking writes, with its other replica, after the
// promoted one has left it. An entry held by some replicas only may thus
// be missing on the new primary, and the replicas that held it resync
// from it and lose it. An entry every live replica holds is on whichever
// one is promoted. A replica that leaves alive (promoted, or cut off)
// stays counted, so deliveries wait until the sentinels hold it for down
// (down-after-milliseconds) or the node follows a new primary; one that
// died drops out after that same time.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cluster/server_replies.hpp"

class ReplicaQuorum {
public:
    explicit ReplicaQuorum(int least) : least_(least) {}

    // The subscriber is on `primary` ("HOST:PORT"): a primary other than
    // the last one starts with no replicas known.
    void on(const std::string& primary);

    // The replicas ROLE lists as attached to the primary now.
    void attached(const std::vector<std::string>& replicas);

    // What the sentinels know of the primary's replicas: those they hold
    // for down and that are not attached now no longer count.
    void known(const std::vector<KnownReplica>& replicas);

    // The number to wait for: 0 when `least` is 0 (nothing is waited for).
    int required() const;

    // Whether some replica that counts is not attached now: worth asking
    // the sentinels whether it is down.
    bool missing() const { return !detached_.empty(); }

private:
    int least_;
    std::string primary_;
    std::set<std::string> counted_;   // attached since on(), not held down
    std::set<std::string> detached_;  // of counted_, not attached at the last ROLE
};
