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
  nodes       a function nodes(count, first_port=3001, auth_file=None) -> [Node],
              every node started against `redis` in its own working directory
              (a copy of the repository's templates/), with --redis-auth-file
              when auth_file is given, killed at the end of the test
Participants are real WebSocket clients (the websockets library): see
Participant.
"""

import asyncio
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

REPO = pathlib.Path(__file__).resolve().parents[2]
CLUSTER_BIN = pathlib.Path(os.environ.get("CHAT_CLUSTER_BIN", REPO / "build" / "chat-cluster")).resolve()
REDIS_BIN = shutil.which("redis-server") or "/usr/bin/redis-server"
REDIS_CLI = shutil.which("redis-cli") or "/usr/bin/redis-cli"
HOST = "127.0.0.1"
PORT = 3001          # the first node's port (wsclient reads HOST and PORT from here)
REDIS_PORT = 6391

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

    def __init__(self, workdir, port, redis_address, log_path, auth_file=None):
        self.workdir = workdir
        self.port = port
        self.redis_address = redis_address
        self.log_path = log_path
        self.auth_file = auth_file
        self.proc = None
        self.url = f"ws://{HOST}:{port}/ws"

    def launch(self):
        """Starts the process and returns at once."""
        auth = ["--redis-auth-file", str(self.auth_file)] if self.auth_file else []
        log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(
            [str(CLUSTER_BIN), "--redis", self.redis_address, *auth, "--listen", f"{HOST}:{self.port}"],
            cwd=self.workdir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
        log.close()
        return self

    def start(self):
        """Starts the process and waits until it listens."""
        self.launch()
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

    def start(count, first_port=PORT, auth_file=None, listen=True):
        """Starts `count` nodes; with listen=False, returns without waiting
        for them to listen (a node expected to end by itself)."""
        made = []
        for port in range(first_port, first_port + count):
            workdir = tmp_path / f"node-{port}"
            if not workdir.exists():
                workdir.mkdir()
                shutil.copytree(REPO / "templates", workdir / "templates")
            node = Node(workdir, port, redis_down.address, tmp_path / f"node-{port}.log", auth_file)
            if listen:
                node.start()
            else:
                node.launch()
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
            await asyncio.gather(*(p.ws.close() for p in Participant.joined), return_exceptions=True)
            Participant.joined.clear()
    asyncio.run(main())


class Participant:
    """A WebSocket client at one node that keeps every (sender, text) it
    has received, in order, and knows its own id from the node's log."""

    joined = []  # every participant of the running scenario

    def __init__(self, ws, node, id):
        self.ws = ws
        self.node = node
        self.id = id
        self.received = []
        Participant.joined.append(self)

    @classmethod
    async def join(cls, node):
        before = len(registered_ids(node.lines()))
        # A participant with a backlog (one dropped as a slow client) may
        # never see the node's close frame: don't wait long for it.
        ws = await websockets.connect(node.url, close_timeout=0.5)
        lines = await asyncio.to_thread(wait_for_log, node, lambda lines: len(registered_ids(lines)) > before)
        return cls(ws, node, registered_ids(lines)[before])

    async def say(self, text):
        await self.ws.send('{"text":"%s"}' % text)

    async def receive_until(self, count, timeout=10.0):
        """Waits until `count` messages have arrived in all; returns them."""
        deadline = time.monotonic() + timeout
        while len(self.received) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{self.id} at {self.node.port}: {len(self.received)} of {count} messages:"
                                     f" {self.received}")
            try:
                message = await asyncio.wait_for(self.ws.recv(), left)
            except asyncio.TimeoutError:
                continue
            self.received += [parse_rendering(r) for r in split_renderings(message)]
        assert len(self.received) == count, self.received
        return self.received

    async def nothing_more(self, wait=0.5):
        try:
            message = await asyncio.wait_for(self.ws.recv(), wait)
        except asyncio.TimeoutError:
            return
        raise AssertionError(f"unexpected message {message!r}")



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
