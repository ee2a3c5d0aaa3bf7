"""Harness for chat-cluster: a real redis-server from Debian and several
nodes, each a chat-cluster process on its own port.

Ports are fixed (Redis on 6391, nodes on 3001, 3002, ...), so the suite runs
in a network namespace of its own, one test at a time:

    unshare -n sh -c 'ip link set lo up && CHAT_CLUSTER_BIN=build/chat-cluster \
        /usr/bin/python3 -m pytest tests/cluster'

Fixtures:
  redis       a RedisServer in a temporary directory, append-only file on,
              started (redis.stop() / redis.start() restart it on its data)
  redis_down  the same, not started yet; redis_down.config (extra
              redis-server arguments, e.g. a password) applies from its start
  nodes       a function nodes(count, first_port=3001, redis_address=None,
              auth_file=None, listening=True, metrics=False, args=(),
              redis_args=None) -> [Node], every node started against
              `redis` (or another address, or with `redis_args`, e.g.
              ["--sentinel", ADDR], instead of --redis) in its own working
              directory (a copy of the repository's templates/), with
              --redis-auth-file when auth_file is given, with --metrics on
              127.0.0.1 at its port + 6300 (node.metrics_port) when
              `metrics`, and `args` besides; killed at the end of the test
Participants are real WebSocket clients (the websockets library): see
Participant. faults_per_participant() counts what each of them saw wrong.

The Sentinel tests (test_cluster_sentinel.py, test_cluster_follows_sentinel.py,
test_cluster_sentinel_names_a_replica.py) have a harness of their own:
sentinel_topology.py (three Redis, or fewer, three sentinels, or fewer, and
the nodes, as docs/deploy.md configures them, on 127.0.0.11 to .14),
sentinel_faults.py (the faults), room_checker.py (participants that
reconnect as pages do, and the one check of every scenario) and
fake_sentinel.py (a sentinel that names what the test tells it).
"""

import asyncio
import collections
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import time

import pytest
import websockets

import resp

REPO = pathlib.Path(__file__).resolve().parents[2]
CLUSTER_BIN = pathlib.Path(os.environ.get("CHAT_CLUSTER_BIN", REPO / "build" / "chat-cluster")).resolve()
REDIS_BIN = shutil.which("redis-server") or "/usr/bin/redis-server"
REDIS_CLI = shutil.which("redis-cli") or "/usr/bin/redis-cli"
HOST = "127.0.0.1"
PORT = 3001          # the first node's port (wsclient reads HOST and PORT from here)
REDIS_PORT = 6391
METRICS_OFFSET = 6300  # a node's metrics listener, when it has one: 3001 -> 9301

# The helpers of the end-to-end suite; they import HOST and PORT from here.
sys.path.insert(0, str(REPO / "tests" / "e2e"))
from wsclient import log_lines, parse_rendering, registered_ids, split_renderings, wait_for_log  # noqa: E402


def port_accepts(port, timeout=0.2):
    try:
        socket.create_connection((HOST, port), timeout=timeout).close()
        return True
    except OSError:
        return False


def wait_until(predicate, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


# --- Redis --------------------------------------------------------------------------

class RedisServer:
    """redis-server on REDIS_PORT with its data in `dir` (append-only file on).
    `config` holds further redis-server arguments; `password`, when set, is
    the default user's (requirepass), which command() signs in with."""

    def __init__(self, dir):
        self.dir = dir
        self.proc = None
        self.address = f"{HOST}:{REDIS_PORT}"
        self.config = []
        self.password = None

    def start(self):
        log = open(self.dir / "redis.log", "ab")
        password = ["--requirepass", self.password] if self.password else []
        self.proc = subprocess.Popen(
            [REDIS_BIN, "--port", str(REDIS_PORT), "--bind", HOST, "--dir", str(self.dir),
             "--appendonly", "yes", "--save", "", "--daemonize", "no", *password, *self.config],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        wait_until(self._ping, "redis-server to answer PING")

    def stop(self):
        """Shuts Redis down in order (it flushes its append-only file)."""
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=10)

    def command(self, *args):
        """Runs one command with redis-cli; returns its output lines."""
        # redis-cli reads the password from its environment, off the command line.
        env = dict(os.environ, REDISCLI_AUTH=self.password) if self.password else None
        done = subprocess.run([REDIS_CLI, "-h", HOST, "-p", str(REDIS_PORT), "--raw", *args],
                              capture_output=True, text=True, timeout=10, env=env)
        return done.stdout.splitlines()

    def connection(self):
        """A connection in Redis's own protocol (see resp.py)."""
        return resp.Connection(HOST, REDIS_PORT)

    def add(self, *fields, stream="chat"):
        """Appends one entry of `fields` (name, value, ...: str or bytes)
        as any other tool would; returns its id."""
        conn = self.connection()
        try:
            return conn.command("XADD", stream, "*", *fields).decode()
        finally:
            conn.close()

    def entries(self, stream="chat"):
        """Every entry, oldest first: (id, [(field, value), ...]) in bytes."""
        conn = self.connection()
        try:
            reply = conn.command("XRANGE", stream, "-", "+")
        finally:
            conn.close()
        return [(id.decode(), list(zip(fields[::2], fields[1::2]))) for id, fields in reply]

    def signal(self, sig):
        self.proc.send_signal(sig)

    def kill(self):
        """Ends Redis at once (SIGKILL); what it wrote to its append-only
        file is kept by the kernel."""
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(timeout=10)

    def stream_length(self, stream="chat"):
        return int(self.command("XLEN", stream)[0])

    def texts(self, stream="chat"):
        """The "text" fields on the stream, oldest first (the tests' texts
        hold no line breaks)."""
        lines = self.command("XRANGE", stream, "-", "+")
        return [lines[i + 1] for i, line in enumerate(lines[:-1]) if line == "text"]

    def _ping(self):
        return self.command("PING") == ["PONG"]


@pytest.fixture
def redis_down(tmp_path):
    server = RedisServer(tmp_path / "redis")
    server.dir.mkdir()
    yield server
    server.stop()


@pytest.fixture
def redis(redis_down):
    redis_down.start()
    return redis_down


# --- nodes --------------------------------------------------------------------------

class Node:
    """One chat-cluster process; log_path is its standard error, so the
    helpers of tests/e2e/wsclient.py read its log."""

    def __init__(self, workdir, port, redis_address, log_path, auth_file=None, metrics=False, args=(),
                 redis_args=None):
        self.workdir = workdir
        self.port = port
        self.redis_address = redis_address
        self.redis_args = redis_args or ["--redis", redis_address]
        self.log_path = log_path
        self.auth_file = auth_file
        self.metrics_port = port + METRICS_OFFSET if metrics else None
        self.args = list(args)
        self.proc = None
        self.url = f"ws://{HOST}:{port}/ws"

    def launch(self):
        """Starts the process and returns at once."""
        auth = ["--redis-auth-file", str(self.auth_file)] if self.auth_file else []
        metrics = ["--metrics", f"{HOST}:{self.metrics_port}"] if self.metrics_port else []
        log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(
            [str(CLUSTER_BIN), *self.redis_args, *auth, "--listen", f"{HOST}:{self.port}",
             *metrics, *self.args],
            cwd=self.workdir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
        log.close()
        return self

    def start(self, listening=True):
        """Starts the process and, if `listening`, waits until it takes
        connections."""
        self.launch()
        if not listening:
            return self
        deadline = time.monotonic() + 10
        while not port_accepts(self.port):
            assert self.proc.poll() is None, f"node exited with {self.proc.returncode}:\n{self.log()}"
            assert time.monotonic() < deadline, f"node did not listen on {self.port}"
            time.sleep(0.02)
        return self

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(timeout=10)

    def log(self):
        return self.log_path.read_text(errors="replace")

    def lines(self):
        return log_lines(self)


@pytest.fixture
def nodes(tmp_path, redis_down):
    started = []

    def start(count, first_port=PORT, redis_address=None, auth_file=None, listening=True, metrics=False, args=(),
              redis_args=None):
        """Starts `count` nodes; with listening=False, returns without
        waiting for them to listen (a node still reading its stream, or one
        expected to end by itself)."""
        made = []
        for port in range(first_port, first_port + count):
            workdir = tmp_path / f"node-{port}"
            if not workdir.exists():
                workdir.mkdir()
                shutil.copytree(REPO / "templates", workdir / "templates")
            node = Node(workdir, port, redis_address or redis_down.address,
                        tmp_path / f"node-{port}.log", auth_file, metrics, args, redis_args)
            node.start(listening)
            started.append(node)
            made.append(node)
        return made

    if not CLUSTER_BIN.exists():
        pytest.fail(f"chat-cluster not found: {CLUSTER_BIN} (set CHAT_CLUSTER_BIN)")
    yield start
    for node in started:
        node.kill()
    for node in started:
        log = node.log()
        if any(report in log for report in ("ERROR: AddressSanitizer", "runtime error:", "ThreadSanitizer:")):
            pytest.fail("sanitizer report from a node:\n" + log[-5000:])


# --- participants -------------------------------------------------------------------

def run(scenario):
    """Runs the coroutine function `scenario`, then closes every participant
    that joined during it (a connection left open would hold the event
    loop's shutdown for its close timeout)."""
    async def main():
        try:
            await scenario()
        finally:
            for p in Participant.joined:
                p.leaving = True
            await asyncio.gather(*(p.ws.close() for p in Participant.joined), return_exceptions=True)
            Participant.joined.clear()
    asyncio.run(main())


class Participant:
    """A WebSocket client at one node that keeps every (sender, text) it
    has received, in order, and knows its own id from the node's log.

    It receives when asked (receive_until) or, once listen() has been
    called, all the time in the background, as a page does; `dropped` then
    tells whether the node closed the connection before the test did."""

    joined = []  # every participant of the running scenario

    def __init__(self, ws, node, id):
        self.ws = ws
        self.node = node
        self.id = id
        self.received = []
        self.leaving = False  # the test is closing the connection itself
        self.dropped = False
        self.listener = None
        Participant.joined.append(self)

    @classmethod
    async def join(cls, node, with_id=True, retry_for=0.0, rcvbuf=None, **connect_args):
        """Connects to `node`, trying again for `retry_for` seconds while
        nothing listens there yet, as a page does. `rcvbuf` bounds the
        socket's receive buffer, as a real network bounds what is in
        flight (on loopback it grows to tens of megabytes). With `with_id`,
        waits for the node's "client registered" line to learn the
        participant's id; joins made at the same moment must go without it."""
        before = len(registered_ids(node.lines()))
        deadline = time.monotonic() + retry_for
        while True:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if rcvbuf is not None:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            sock.setblocking(False)
            try:
                await asyncio.get_running_loop().sock_connect(sock, (HOST, node.port))
                break
            except OSError:
                sock.close()
                if time.monotonic() > deadline:
                    raise
                await asyncio.sleep(0.02)
        # A participant with a backlog (one dropped as a slow client) may
        # never see the node's close frame: don't wait long for it.
        ws = await websockets.connect(node.url, sock=sock, close_timeout=0.5, **connect_args)
        if not with_id:
            return cls(ws, node, None)
        lines = await asyncio.to_thread(wait_for_log, node, lambda lines: len(registered_ids(lines)) > before)
        return cls(ws, node, registered_ids(lines)[before])

    def __str__(self):
        return f"{self.id or 'participant'} at {self.node.port}"

    async def say(self, text):
        await self.ws.send('{"text":"%s"}' % text)

    async def receive_until(self, count, timeout=10.0):
        """Waits until `count` messages have arrived in all; returns them."""
        deadline = time.monotonic() + timeout
        while len(self.received) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{self}: {len(self.received)} of {count} messages: {self.received[-5:]} ...")
            if self.listener:
                if self.listener.done():
                    raise AssertionError(f"{self}: closed by the node after {len(self.received)} of {count}")
                await asyncio.sleep(0.02)
                continue
            try:
                message = await asyncio.wait_for(self.ws.recv(), left)
            except asyncio.TimeoutError:
                continue
            self.received += [parse_rendering(r) for r in split_renderings(message)]
        assert len(self.received) == count, self.received
        return self.received

    def listen(self):
        """Receives in the background from now on."""
        self.listener = asyncio.create_task(self._listen())

    async def _listen(self):
        try:
            async for message in self.ws:
                self.received += [parse_rendering(r) for r in split_renderings(message)]
        except websockets.ConnectionClosed:
            pass
        self.dropped = not self.leaving

    async def nothing_more(self, wait=0.5):
        if self.listener:
            count = len(self.received)
            await asyncio.sleep(wait)
            assert self.received[count:] == [], f"{self}: unexpected {self.received[count:][:5]}"
            return
        try:
            message = await asyncio.wait_for(self.ws.recv(), wait)
        except asyncio.TimeoutError:
            return
        raise AssertionError(f"unexpected message {message!r}")


def room_order(redis):
    """The room's order as the stream holds it: each (sender, text) at its
    first entry (the tests' texts are unique, so a later entry with the same
    pair is a repeat)."""
    order = []
    seen = set()
    for _, fields in redis.entries():
        values = dict(fields)
        message = (values[b"clientID"].decode(), values[b"text"].decode())
        if message not in seen:
            seen.add(message)
            order.append(message)
    return order


def faults_per_participant(participants, sent, order):
    """What each participant saw wrong, as {participant: counts}, where the
    counts are: gaps (messages in `sent` it never received), duplicates
    (messages received more than once, each extra copy counted),
    reorderings (messages received before one that precedes them in
    `order`, the room's order) and dropped (1 if the node closed its
    connection). Every count is 0 when all went well."""
    sent_set = set(sent)
    position = {message: i for i, message in enumerate(order)}
    result = {}
    for p in participants:
        copies = collections.Counter(p.received)
        firsts = [position.get(m, -1) for m in dict.fromkeys(p.received)]
        result[str(p)] = {
            "gaps": len(sent_set - copies.keys()),
            "duplicates": sum(n - 1 for n in copies.values()),
            "reorderings": sum(1 for a, b in zip(firsts, firsts[1:]) if b < a),
            "dropped": int(p.dropped),
        }
    return result


def no_faults(participants):
    zero = {"gaps": 0, "duplicates": 0, "reorderings": 0, "dropped": 0}
    return {str(p): zero for p in participants}


async def two_nodes_chatting(nodes, rounds=3):
    """Two nodes, Alice at the first and Bob at the second, who have said
    a0, b0, a1, b1, ... for `rounds` rounds; returns (first, second, alice,
    bob, what Alice has seen)."""
    first, second = nodes(2)
    alice, bob = await Participant.join(first), await Participant.join(second)
    for n in range(rounds):
        await alice.say(f"a{n}")
        await bob.say(f"b{n}")
    return first, second, alice, bob, await alice.receive_until(2 * rounds)


def redis_lines(node):
    return [line for line in node.lines() if line.startswith("redis: ")]


def pytest_configure(config):
    config.addinivalue_line("markers", "representative: a Sentinel scenario the sanitized runs keep "
                                       "(CHAT_SENTINEL_SCENARIOS=representative)")
