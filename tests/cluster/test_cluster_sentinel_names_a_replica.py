"""A node is never kept on a server that is not the primary, whatever a
sentinel says: two Redis of the operator's configuration (a primary and its
replica, sentinel_topology.py), one node under load (a speaker and a
listener) and a late node, and in place of real sentinels one that names
what the test tells it (fake_sentinel.py).

- A sentinel that names a replica (stale, or lying) for a while, then the
  primary: the node refuses the replica (its ROLE), serves with no history
  meanwhile as with Redis away, and reads the room from the primary alone.
  The replica holds entries the primary never had: had the node read from
  it, participants would see them. Without replicas to wait for
  (--min-replicas 0) nothing but the ROLE check keeps them out.
- The primary made a replica under the node (REPLICAOF, as a switchover
  does), the sentinel naming the new primary: the first READONLY sends the
  node's link to it, nothing is lost, and the node writes nothing more to
  the demoted server.
room_checker.py counts losses, duplicates, disorder and drops: all 0."""

import time
import uuid

import pytest

from fake_sentinel import FakeSentinel
from sentinel_faults import room_through
from sentinel_topology import (MACHINES, REDIS_PORT, SENTINEL_PORT, RedisMachine, Topology, on_this_machine,
                               wait_until)
from test_cluster_follows_sentinel import stream_order
from test_cluster_sentinel import sentinel_mode

FAKE_SENTINEL = "127.0.0.16"
STALE = "127.0.0.15"   # a replica whose primary is gone, holding what the room never had
NOWHERE = "127.0.0.99"
ONE_NODE = MACHINES[:1]


@pytest.fixture
def pair(tmp_path):
    """A primary and its replica (not followed by any sentinel) and the
    sentinel the node asks, naming the primary."""
    if not sentinel_mode():
        pytest.skip("this chat-cluster has no --sentinel")
    topo = Topology(tmp_path, redis=2, sentinels=0)
    sentinel = FakeSentinel(FAKE_SENTINEL, SENTINEL_PORT, names=(MACHINES[0], REDIS_PORT))
    topo.sentinel_addresses = [sentinel.address]
    try:
        topo.start()
        yield topo, sentinel
    finally:
        sentinel.close()
        topo.stop()


def stale_replica(topo, texts):
    """A Redis of the operator's configuration whose stream holds `texts`
    as chat messages, then made a replica of a primary that is not there:
    it keeps serving reads of its stream, as a replica cut off does."""
    server = RedisMachine(STALE, topo.dir / "stale", on_this_machine(topo.blocks["redis.conf"], STALE),
                          topo.credentials.admin).start()
    topo.redis.append(server)  # stopped with the rest
    wait_until(lambda: server.command("PING") == b"PONG", "the stale replica to answer")
    server.command("CONFIG", "SET", "min-replicas-to-write", "0")
    append_messages(server, texts)
    server.command("REPLICAOF", NOWHERE, str(REDIS_PORT))
    assert server.role() == "slave"
    return server


def append_messages(server, texts):
    """`texts` appended to the server's stream as one participant's
    messages, through a node that is gone; returns them as (sender, text)."""
    sender, node = str(uuid.uuid4()), str(uuid.uuid4())
    for n, text in enumerate(texts):
        server.command("XADD", "chat", "*", "clientID", sender, "text", text, "node", node, "seq", str(n + 1))
    return [(sender, text) for text in texts]


@pytest.mark.parametrize("min_replicas", [None, "0"], ids=["waiting-for-a-replica", "min-replicas-0"])
def test_a_sentinel_that_names_a_replica_is_not_followed_there(pair, min_replicas):
    topo, sentinel = pair
    primary = topo.redis[0]
    earlier = append_messages(primary, [f"earlier-{n}" for n in range(50)])
    stale = stale_replica(topo, [f"stale-{n}" for n in range(50)])
    if min_replicas is not None:
        guide = topo.node_argv
        topo.node_argv = lambda ip: guide(ip) + ["--min-replicas", min_replicas]
    sentinel.names = (stale.ip, REDIS_PORT)
    refused = f"{stale.ip}:{REDIS_PORT} is not a primary (ROLE slave)"

    def the_sentinel_comes_right(topo, room):
        node = topo.nodes[0]
        time.sleep(2.0)  # the participants speak meanwhile, the node asking the sentinel again and again
        sentinel.names = (primary.ip, REDIS_PORT)
        # ("connected to" it, or "follows ... to" it from the replica.)
        wait_until(lambda: all(any(line.startswith(f"redis: {role} ") and f" to {primary.ip}:{REDIS_PORT}" in line
                                   for line in node.lines()) for role in ("publisher", "subscriber")),
                   "the node to reach the primary")

    report = room_through(topo, the_sentinel_comes_right, ONE_NODE)
    print(report.text())
    assert report.faults() == {}, report.text()
    assert not report.missing, report.text()
    assert report.order == stream_order(primary), report.text()
    assert report.order[:50] == earlier, report.order[:5]
    for node in topo.nodes:
        lines = node.lines()
        assert not any(f"connected to {stale.ip}" in line for line in lines), lines
    lines = topo.nodes[0].lines()
    for role in ("publisher", "subscriber"):
        assert f"redis: {role} cannot reach the primary of mymaster: {refused}" in lines, lines
        assert f"redis: {role} connected to {primary.ip}:{REDIS_PORT}, the primary of mymaster" in lines, lines


def readonly_errors(server):
    """How many commands the server refused with READONLY since it started."""
    info = server.info("errorstats")
    stat = info.get("errorstat_READONLY", "count=0")
    return int(stat.split(",")[0].split("=")[1])


def test_a_primary_made_a_replica_under_the_node_is_left_on_readonly(pair):
    topo, sentinel = pair
    old, new = topo.redis
    writes_refused = []

    def switch_over_by_hand(topo, room):
        """What a switchover does, step by step: the replica promoted, the
        old primary made its replica, and the sentinel naming the new one
        some time later (until then the node finds no primary)."""
        node = topo.nodes[0]
        new.command("REPLICAOF", "NO", "ONE")
        old.command("REPLICAOF", new.ip, str(REDIS_PORT))
        time.sleep(2.0)
        writes_refused.append(readonly_errors(old))
        sentinel.names = (new.ip, REDIS_PORT)
        follows = f"follows mymaster from {old.ip}:{REDIS_PORT} to {new.ip}:{REDIS_PORT}"
        wait_until(lambda: sum(follows in line for line in node.lines()) == 2, "both links to follow")
        wait_until(lambda: old.info().get("master_link_status") == "up", "the old primary to sync as a replica")

    report = room_through(topo, switch_over_by_hand, ONE_NODE)
    print(report.text())
    assert report.faults() == {}, report.text()
    assert not report.missing, report.text()
    assert report.order == stream_order(new), report.text()
    # Each link leaves at its first READONLY (the publisher's append, the
    # subscriber's read position) and never writes there again.
    assert readonly_errors(old) <= 2 and writes_refused[0] <= 2, (writes_refused, readonly_errors(old))
