/*
 * Keeps two sets of addresses, the replicas that count and those of them the last ROLE did not
 * list, and derives from the first how many acknowledgements to wait for.
 */
#include "cluster/replica_quorum.hpp"

#include <algorithm>

void ReplicaQuorum::on(const std::string& primary) {
    if (primary == primary_) return;
    primary_ = primary;
    counted_.clear();
    detached_.clear();
}

void ReplicaQuorum::attached(const std::vector<std::string>& replicas) {
    // Starts from the replicas counted so far and strikes out the attached ones: counted {A, B}
    // and attached {B, C} leave detached {A} and counted {A, B, C}.
    detached_ = counted_;
    for (const std::string& replica : replicas) {
        counted_.insert(replica);
        detached_.erase(replica);
    }
}

void ReplicaQuorum::known(const std::vector<KnownReplica>& replicas) {
    for (const KnownReplica& replica : replicas) {
        if (!replica.down || !detached_.contains(replica.address)) continue;
        detached_.erase(replica.address);
        counted_.erase(replica.address);
    }
}

int ReplicaQuorum::required() const {
    if (least_ == 0) return 0;
    return std::max(least_, static_cast<int>(counted_.size()));
}
