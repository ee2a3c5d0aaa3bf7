"""A node follows Sentinel's primary (--sentinel) and loses nothing: a
primary with one replica and one sentinel on this machine, three nodes
under load (a speaker and a listener at each), and a failover, planned
(SENTINEL FAILOVER) or after the primary was killed. Every participant
sees each message once, in the new primary's order, the new primary's
stream holds everything anyone saw, and newcomers (at a node that was
there and at one started afterwards) get that whole history. With one
replica, the new primary has none until the old one is back as its
replica, and messages wait meanwhile. Sentinels that are not there yet
when a node starts are waited for, as an absent Redis is. The
operator's three-machine topology and its faults are tested in
test_cluster_sentinel.py; this is the node's own quick check."""

import os
import shutil
import signal
import subprocess

import pytest

import resp
from conftest import HOST, PORT, Participant, faults_per_participant, no_faults, run, wait_until
from test_cluster_exactly_once import chat_through

REDIS_BIN = shutil.which("redis-server") or "/usr/bin/redis-server"
SENTINEL_BIN = shutil.which("redis-sentinel") or "/usr/bin/redis-sentinel"
PRIMARY_PORT, REPLICA_PORT, SENTINEL_PORT = 6401, 6402, 26401
MASTER = "mymaster"


class Server:
    """A redis-server or redis-sentinel on HOST:`port`, its files in `dir`."""

    def __init__(self, dir, port, config):
        self.dir, self.port, self.config = dir, port, config
        self.address = f"{HOST}:{port}"
        dir.mkdir()

    def start(self, binary):
        # Written once: Sentinel rewrites its own, and the configuration of
        # a server it made a replica.
        conf = self.dir / "server.conf"
        if not conf.exists():
            conf.write_text(self.config)
        self.binary = binary
        log = open(self.dir / "server.log", "ab")
        self.proc = subprocess.Popen([binary, str(conf)], cwd=self.dir, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        wait_until(lambda: self.command("PING") == b"PONG", f"{binary} on {self.port}")
        return self

    def restart(self):
        return self.start(self.binary)

    def command(self, *args):
        try:
            conn = resp.Connection(HOST, self.port, timeout=2.0)
        except OSError:
            return None
        try:
            return conn.command(*args)
        except (OSError, resp.RedisError):
            return None
        finally:
            conn.close()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(timeout=10)

    def room_order(self):
        """Each (sender, text) of the stream at its first entry."""
        order, seen = [], set()
        for _, fields in self.command("XRANGE", "chat", "-", "+") or []:
            values = dict(zip(fields[::2], fields[1::2]))
            message = (values[b"clientID"].decode(), values[b"text"].decode())
            if message not in seen:
                seen.add(message)
                order.append(message)
        return order


def redis_config(port, replica_of=None):
    lines = [f"port {port}", f"bind {HOST}", "appendonly yes", 'save ""', "daemonize no"]
    if replica_of:
        lines.append(f"replicaof {HOST} {replica_of}")
    return "\n".join(lines) + "\n"


def sentinel_config(port):
    return "\n".join([
        f"port {port}", f"bind {HOST}", "daemonize no",
        f"sentinel monitor {MASTER} {HOST} {PRIMARY_PORT} 1",
        f"sentinel down-after-milliseconds {MASTER} 1000",
        f"sentinel failover-timeout {MASTER} 10000",
    ]) + "\n"


class Topology:
    def __init__(self, dir):
        self.primary = Server(dir / "primary", PRIMARY_PORT, redis_config(PRIMARY_PORT)).start(REDIS_BIN)
        self.replica = Server(dir / "replica", REPLICA_PORT, redis_config(REPLICA_PORT, PRIMARY_PORT)).start(REDIS_BIN)
        wait_until(lambda: b"master_link_status:up" in (self.replica.command("INFO", "replication") or b""),
                   "the replica to sync")
        self.sentinel = Server(dir / "sentinel", SENTINEL_PORT, sentinel_config(SENTINEL_PORT)).start(SENTINEL_BIN)
        wait_until(lambda: self.sentinel.command("SENTINEL", "REPLICAS", MASTER), "the sentinel to find the replica")
        self.servers = {PRIMARY_PORT: self.primary, REPLICA_PORT: self.replica}

    def primary_port(self):
        host, port = self.sentinel.command("SENTINEL", "get-master-addr-by-name", MASTER)
        return int(port)

    def current_primary(self):
        return self.servers[self.primary_port()]

    def wait_for_new_primary(self, old_port, timeout=15):
        wait_until(lambda: self.primary_port() != old_port, "the sentinel to name a new primary", timeout)

    def stop(self):
        for server in (self.sentinel, self.replica, self.primary):
            server.stop()


@pytest.fixture
def topology(tmp_path):
    t = Topology(tmp_path)
    yield t
    t.stop()


@pytest.fixture
def sentinel_nodes(nodes):
    """nodes(), each started with --sentinel instead of --redis."""
    def start(count, first_port=PORT):
        return nodes(count, first_port, redis_args=["--sentinel", f"{HOST}:{SENTINEL_PORT}"])
    return start


def switchover(topology):
    old = topology.primary_port()
    assert topology.sentinel.command("SENTINEL", "FAILOVER", MASTER) == b"OK"
    topology.wait_for_new_primary(old)


def primary_killed(topology):
    """The primary killed, and restarted once the replica has taken over:
    until it is back as the new primary's replica, the room has no
    replica, and messages wait."""
    old = topology.primary_port()
    killed = topology.current_primary()
    killed.stop()
    topology.wait_for_new_primary(old)
    killed.restart()


@pytest.mark.parametrize("failover", [switchover, primary_killed], ids=["switchover", "primary-killed"])
def test_a_failover_under_load_loses_nothing_and_every_node_follows(topology, sentinel_nodes, failover):
    # Under the sanitizers the scenarios of test_cluster_sentinel.py that
    # they keep cover the same ground, on the operator's topology.
    if os.environ.get("CHAT_SENTINEL_SCENARIOS") == "representative":
        pytest.skip("CHAT_SENTINEL_SCENARIOS=representative: the Release run has it")
    old_primary = topology.current_primary().address

    async def scenario():
        cluster = sentinel_nodes(3)
        everyone, sent = await chat_through(cluster, None, lambda: failover(topology))
        primary = topology.current_primary()
        assert primary.address != old_primary
        order = primary.room_order()
        assert set(sent) <= set(order), f"{len(set(sent) - set(order))} messages missing from the new primary"
        assert faults_per_participant(everyone, sent, order) == no_faults(everyone)
        for node in cluster:
            assert any(f"follows {MASTER} from {old_primary} to {primary.address}" in line for line in node.lines()), \
                node.log()
        # Newcomers get the whole history, at a node that was there and at
        # one that reads it afresh from the new primary.
        late = sentinel_nodes(1, first_port=PORT + 3)[0]
        for node in (cluster[0], late):
            newcomer = await Participant.join(node)
            assert await newcomer.receive_until(len(order), timeout=20) == order
            await newcomer.nothing_more(0.3)

    run(scenario)


def test_sentinels_away_at_start_are_waited_for(tmp_path, sentinel_nodes):
    node = sentinel_nodes(1)[0]  # serves without Redis after a second
    wait_until(lambda: sum("cannot reach the primary of" in line for line in node.lines()) == 2,
               "both links to say they cannot reach the primary")
    topology = Topology(tmp_path)
    try:
        primary = topology.current_primary().address
        connected = [f"redis: {role} connected to {primary}, the primary of {MASTER}"
                     for role in ("publisher", "subscriber")]
        wait_until(lambda: all(line in node.lines() for line in connected), "both links to connect", timeout=15)
        lines = [line for line in node.lines() if line.startswith("redis: ")]
        assert sorted(lines) == sorted(connected + [
            f"redis: {role} cannot reach the primary of {MASTER}: no sentinel answers: "
            f"{HOST}:{SENTINEL_PORT}: Connection refused" for role in ("publisher", "subscriber")]), lines

        async def scenario():
            alice = await Participant.join(node)
            await alice.say("hello")
            assert await alice.receive_until(1) == [(alice.id, "hello")]
        run(scenario)
    finally:
        topology.stop()
