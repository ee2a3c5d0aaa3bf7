"""The room through the loss of one machine of the highly available cluster
of docs/deploy.md (sentinel_topology.py): three Redis, three sentinels and
three nodes that follow the sentinels' primary (--sentinel), under load: a
speaker and a listener at every node. After each fault, newcomers at every
node, and at a node started after it that rebuilds its history from the
stream, get the room's history; room_checker.py counts, per participant,
messages lost, duplicated, out of order and participants dropped, and
measures how long messages stopped. Every count is 0, and messages flow
again within 10 s.

Under the sanitizers scripts/test sets CHAT_SENTINEL_SCENARIOS=representative,
which runs only the scenarios marked so (a primary killed, a switchover, a
paused primary); the Release build runs them all."""

import os
import subprocess

import pytest

from sentinel_faults import (no_replica_for_5_seconds, node_killed_and_restarted, primary_killed_twice,
                             primary_paused_past_the_failover, replica_killed, replicas_lag_when_the_primary_dies,
                             room_through, sentinel_killed_then_the_primary, switchover_there_and_back)
from sentinel_topology import CLUSTER_BIN, Topology

MAX_GAP = 10.0    # seconds without a message that the room may take

SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "runtime error:", "ThreadSanitizer:")


def sentinel_mode():
    """Whether the node takes --sentinel (it is on main once its side lands)."""
    done = subprocess.run([str(CLUSTER_BIN), "--help"], capture_output=True, text=True, timeout=10)
    return "--sentinel" in done.stdout


@pytest.fixture
def topology(tmp_path):
    if not CLUSTER_BIN.exists():
        pytest.fail(f"chat-cluster not found: {CLUSTER_BIN} (set CHAT_CLUSTER_BIN)")
    topo = Topology(tmp_path)
    try:
        yield topo.start()
    finally:
        topo.stop()
        for node in topo.nodes:
            log = node.log()
            if any(report in log for report in SANITIZER_REPORTS):
                pytest.fail(f"sanitizer report from {node.name}:\n" + log[-5000:])


representative = pytest.mark.representative
SCENARIOS = [
    pytest.param(primary_killed_twice, id="primary-killed-twice", marks=representative),
    pytest.param(switchover_there_and_back, id="switchover-there-and-back", marks=representative),
    pytest.param(primary_paused_past_the_failover, id="primary-paused-past-the-failover", marks=representative),
    pytest.param(replicas_lag_when_the_primary_dies, id="replicas-lag-when-the-primary-dies"),
    pytest.param(no_replica_for_5_seconds, id="no-replica-for-5-s"),
    pytest.param(replica_killed, id="replica-killed"),
    pytest.param(sentinel_killed_then_the_primary, id="sentinel-killed-then-the-primary"),
    pytest.param(node_killed_and_restarted, id="node-killed-and-restarted"),
]


@pytest.mark.parametrize("fault", SCENARIOS)
def test_the_room_loses_nothing_through_the_loss_of_one_machine(request, topology, fault):
    if os.environ.get("CHAT_SENTINEL_SCENARIOS") == "representative" and \
            not request.node.get_closest_marker("representative"):
        pytest.skip("CHAT_SENTINEL_SCENARIOS=representative: the Release run has it")
    if not sentinel_mode():
        pytest.skip("this chat-cluster has no --sentinel")
    report = room_through(topology, fault)
    print(report.text())
    assert report.faults() == {}, report.text()
    assert report.longest_gap < MAX_GAP, report.text()
