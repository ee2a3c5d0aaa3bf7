"""The faults of the Sentinel scenarios, each a function of the topology
(sentinel_topology.py) and the room (room_checker.py) that runs in a thread
while the speakers speak, and the driver that runs one and checks the room."""

import asyncio
import signal
import time

from room_checker import Room
from sentinel_topology import LATE_MACHINE, MACHINES, wait_until

RATE = 100        # messages per second from each speaker
FLOWING = 1.0     # seconds of chat before the fault
AFTER = 2.0       # seconds of chat after it


def room_through(topology, fault, machines=MACHINES):
    """A node at each of `machines` (three unless told), a speaker and a
    listener at each; `fault(topology, room)` runs (in a thread) while they
    speak. Then newcomers at every node that runs and at a node started
    afterwards; returns the checker's report."""
    async def scenario():
        topology.start_nodes(machines)
        room = Room()
        try:
            await room.populate(list(topology.nodes), RATE)
            await asyncio.sleep(FLOWING)
            await room.speak_through(lambda: fault(topology, room), after=AFTER)
            await room.settle()
            await room.welcome_newcomers([n for n in topology.nodes if n.alive()])
            await room.welcome_newcomers([topology.node(LATE_MACHINE)])
            return room.check()
        finally:
            await room.leave()

    return asyncio.run(scenario())


def primary_killed_twice(topo, room):
    """SIGKILL of the primary; once the sentinels promoted a replica, the
    old primary comes back (from its own configuration it claims to be a
    primary until the sentinels make it a replica), and the new primary is
    killed in turn."""
    for _ in range(2):
        old = topo.primary()
        old.kill()
        topo.wait_failover(old)
        old.start()
        topo.wait_ready(timeout=30)


def switchover_there_and_back(topo, room):
    """SENTINEL FAILOVER, as an operator runs it, and once the old primary
    is a replica online again, once more (to whichever replica the
    sentinels pick)."""
    for _ in range(2):
        old = topo.primary()
        topo.sentinels[0].command("SENTINEL", "FAILOVER", "mymaster")
        topo.wait_failover(old)
        topo.wait_ready()


def primary_paused_past_the_failover(topo, room):
    """SIGSTOP of the primary until the sentinels promoted a replica, then
    SIGCONT: it still answers as a primary for several seconds, until the
    sentinels demote it, and two nodes are restarted in that window."""
    old = topo.primary()
    old.signal(signal.SIGSTOP)
    topo.wait_failover(old)
    old.signal(signal.SIGCONT)
    wait_until(lambda: old.role() == "master", "the paused primary to answer again")
    time.sleep(1.5)  # long enough for whatever checks servers to see it answer again
    for node in topo.nodes[1:]:
        room.node_killed(node)
        node.kill()
        node.start()
    assert old.role() == "master", "the stale primary was demoted before the nodes were restarted"
    topo.wait_ready(timeout=30)


def replicas_lag_when_the_primary_dies(topo, room):
    """Both replicas stopped (SIGSTOP) for 2 s, and the primary killed while
    they are. Ahead of the room's entries in their replication stream go
    32 MB of another key, more than the kernel buffers between two
    processes, as a slow network would hold them back: what the primary
    took meanwhile is on no replica when it dies."""
    primary, replicas = topo.primary(), topo.replicas()
    for r in replicas:
        r.signal(signal.SIGSTOP)
    primary.command("SET", "ballast", b"." * (32 << 20), timeout=10.0)
    time.sleep(1.0)
    primary.kill()
    time.sleep(1.0)
    for r in replicas:
        r.signal(signal.SIGCONT)
    topo.wait_failover(primary)
    primary.start()


def no_replica_for_5_seconds(topo, room):
    replicas = topo.replicas()
    for r in replicas:
        r.signal(signal.SIGSTOP)
    time.sleep(5.0)
    for r in replicas:
        r.signal(signal.SIGCONT)
    topo.wait_ready()


def replica_killed(topo, room):
    topo.replicas()[0].kill()
    time.sleep(2.0)


def sentinel_killed_then_the_primary(topo, room):
    """The first sentinel of every node's list is killed; then the primary,
    so the nodes must learn of the failover from the other two."""
    topo.sentinels[0].kill()
    time.sleep(1.0)
    old = topo.primary()
    old.kill()
    topo.wait_failover(old)


def node_killed_and_restarted(topo, room):
    """SIGKILL of a node: its participants connect to the next node, as
    pages do through nginx; the node is started again 2 s later."""
    node = topo.nodes[0]
    room.node_killed(node)
    node.kill()
    time.sleep(2.0)
    node.start()
