"""A node follows Sentinel's primary (--sentinel) where the room has a
single replica: the operator's configuration (sentinel_topology.py) with
one primary, one replica and the three sentinels, three nodes under load
(a speaker and a listener at each), and a failover, planned (SENTINEL
FAILOVER) or after the primary was killed. With one replica the new
primary has none until the old one is back as its replica, so messages
wait meanwhile; room_checker.py counts losses, duplicates, disorder and
drops, all 0, and the new primary's stream is the room's history. Sentinels
that are not there yet when a node starts are waited for, as an absent
Redis is. The three-machine topology and its faults are in
test_cluster_sentinel.py."""

import asyncio
import os

import pytest

from room_checker import connect
from sentinel_faults import room_through
from sentinel_topology import MACHINES, MASTER, REDIS_PORT, SENTINEL_PORT, Topology, wait_until
from test_cluster_sentinel import sentinel_mode
from wsclient import parse_rendering, registered_ids, split_renderings, wait_for_log


@pytest.fixture
def small(tmp_path):
    """One primary, one replica and the three sentinels, not started yet.
    (A sentinel alone, with a quorum of one, now and then holds a primary
    it has just promoted for down before its first PING is answered, and
    fails over again.)"""
    topo = Topology(tmp_path, redis=2)
    yield topo
    topo.stop()


def switchover(topo, room):
    old = topo.primary()
    assert topo.sentinels[0].command("SENTINEL", "FAILOVER", MASTER) == b"OK"
    topo.wait_failover(old)


def primary_killed(topo, room):
    """The primary killed, and started again once the replica has taken
    over: until it is back as the new primary's replica, the room has no
    replica, and messages wait."""
    old = topo.primary()
    old.kill()
    topo.wait_failover(old)
    old.start()


def stream_order(redis):
    """Each (sender, text) of the stream at its first entry."""
    order = {}
    for _, fields in redis.entries():
        order.setdefault((fields[b"clientID"].decode(), fields[b"text"].decode()), None)
    return list(order)


@pytest.mark.parametrize("failover", [switchover, primary_killed], ids=["switchover", "primary-killed"])
def test_a_failover_with_one_replica_loses_nothing_and_every_node_follows(small, failover):
    # Under the sanitizers the scenarios of test_cluster_sentinel.py that
    # they keep cover the same ground, on the operator's topology.
    if os.environ.get("CHAT_SENTINEL_SCENARIOS") == "representative":
        pytest.skip("CHAT_SENTINEL_SCENARIOS=representative: the Release run has it")
    if not sentinel_mode():
        pytest.skip("this chat-cluster has no --sentinel")
    old = small.start().primary()
    report = room_through(small, failover)
    print(report.text())
    assert report.faults() == {}, report.text()
    primary = small.primary()
    assert primary is not old
    # The late newcomer's history, which its node read afresh, is the new
    # primary's stream, and nothing of the room is missing from it.
    assert report.order == stream_order(primary), report.text()
    assert not report.missing, report.text()
    follows = f"follows {MASTER} from {old.ip}:{REDIS_PORT} to {primary.ip}:{REDIS_PORT}"
    for node in small.nodes[:len(MACHINES)]:
        assert any(follows in line for line in node.lines()), node.log()


def test_sentinels_away_at_start_are_waited_for(small):
    node = small.node(MACHINES[0])  # serves without Redis after a second
    wait_until(lambda: sum("cannot reach the primary of" in line for line in node.lines()) == 2,
               "both links to say they cannot reach the primary")
    small.start()
    primary = f"{small.primary().ip}:{REDIS_PORT}"
    connected = [f"redis: {role} connected to {primary}, the primary of {MASTER}"
                 for role in ("publisher", "subscriber")]
    wait_until(lambda: all(line in node.lines() for line in connected), "both links to connect")
    lines = [line for line in node.lines() if line.startswith("redis: ")]
    refused = "; ".join(f"{ip}:{SENTINEL_PORT}: Connection refused" for ip in MACHINES)
    assert sorted(lines) == sorted(connected + [
        f"redis: {role} cannot reach the primary of {MASTER}: no sentinel answers: {refused}"
        for role in ("publisher", "subscriber")]), lines

    async def scenario():
        ws = await connect(node)
        try:
            lines = await asyncio.to_thread(wait_for_log, node, registered_ids)
            await ws.send('{"text":"hello"}')
            got = [parse_rendering(r) for r in split_renderings(await asyncio.wait_for(ws.recv(), 10))]
            assert got == [(registered_ids(lines)[0], "hello")]
        finally:
            await ws.close()
    asyncio.run(scenario())
