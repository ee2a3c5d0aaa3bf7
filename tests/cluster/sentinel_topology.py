"""The highly available cluster of docs/deploy.md on one machine: three
"machines" 127.0.0.11, .12 and .13 (inside the suite's network namespace),
each with a redis-server on port 6379 (a primary and two replicas, each
with its own directory and append-only file), a redis-sentinel on 26379
and a chat-cluster node on 3000; a fourth address, 127.0.0.14, for a node
started later.

The configuration is the one the operator's guide shows: its blocks are
read out of docs/deploy.md (each follows a `<!-- tested: NAME -->` line),
the guide's addresses 10.0.0.N become 127.0.0.N, and the guide's file paths
become the test's. A test may ask for fewer Redis or sentinels (the first
machines'), or none of the sentinels, naming its own to the nodes. Only
what one machine needs to pass for three is added: each process binds its
outgoing connections to its own address
(bind-source-addr), so the others see it at that address, and the data,
the logs and Sentinel's identity (so that the sentinels know each other
from the start, as they would after their first minutes) are set here.
"""

import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import textwrap
import time

import resp
from wsclient import log_lines

REPO = pathlib.Path(__file__).resolve().parents[2]
DEPLOY_MD = REPO / "docs" / "deploy.md"
REDIS_BIN = shutil.which("redis-server") or "/usr/bin/redis-server"
SENTINEL_BIN = shutil.which("redis-sentinel") or "/usr/bin/redis-sentinel"
CLUSTER_BIN = pathlib.Path(os.environ.get("CHAT_CLUSTER_BIN", REPO / "build" / "chat-cluster")).resolve()

MACHINES = ["127.0.0.11", "127.0.0.12", "127.0.0.13"]
LATE_MACHINE = "127.0.0.14"
REDIS_PORT = 6379
SENTINEL_PORT = 26379
NODE_PORT = 3000
MASTER = "mymaster"


def wait_until(predicate, what, timeout=15.0, every=0.05):
    deadline = time.monotonic() + timeout
    while True:
        try:
            if predicate():
                return
        except (OSError, resp.RedisError):
            pass
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(every)


# --- the guide's configuration ---------------------------------------------------------

def guide_blocks(path=DEPLOY_MD):
    """{name: text} of every block of the guide marked `<!-- tested: NAME -->`:
    the code block indented under the marker, without its indentation."""
    blocks = {}
    lines = path.read_text().splitlines()
    for i, line in enumerate(lines):
        marked = re.fullmatch(r"(\s*)<!-- tested: (\S+) -->\s*", line)
        if not marked:
            continue
        indent = marked.group(1) + "    "
        body, j = [], i + 1
        while j < len(lines) and not lines[j].strip():
            j += 1
        while j < len(lines) and (lines[j].startswith(indent) or not lines[j].strip()):
            body.append(lines[j])
            j += 1
        blocks[marked.group(2)] = textwrap.dedent("\n".join(body)).strip() + "\n"
    return blocks


def on_this_machine(text, ip):
    """A block as written for the guide's first machine, for the machine at
    `ip`: its address in `bind`, every other address of the guide's network
    on the loopback."""
    text = re.sub(r"(?m)^bind 10\.0\.0\.11$", f"bind {ip}", text)
    return text.replace("10.0.0.", "127.0.0.")


def conf_value(text, directive):
    """The arguments of the first `directive` line of a configuration."""
    for line in text.splitlines():
        words = line.split(None, 1)
        if words and words[0].lower() == directive.lower():
            return words[1] if len(words) > 1 else ""
    raise KeyError(directive)


class Credentials:
    """The passwords of the guide's configuration, read out of it."""

    def __init__(self, blocks):
        redis_conf, sentinel_conf = blocks["redis.conf"], blocks["sentinel.conf"]
        self.admin = conf_value(redis_conf, "requirepass")
        self.sentinel = conf_value(sentinel_conf, "requirepass")
        self.node_line = blocks["redis-auth"].strip()
        self.sentinel_line = blocks["sentinel-auth"].strip()


# --- processes ------------------------------------------------------------------------

class Process:
    """A server process with its own directory, its log in `log_path`."""

    def __init__(self, name, dir):
        self.name = name
        self.dir = dir
        self.proc = None
        dir.mkdir(parents=True, exist_ok=True)
        self.log_path = dir / "log"

    def spawn(self, argv, cwd=None):
        log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(argv, cwd=cwd or self.dir, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def signal(self, sig):
        self.proc.send_signal(sig)

    def kill(self):
        if self.alive():
            self.proc.send_signal(signal.SIGCONT)
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(timeout=10)

    def stop(self):
        if self.alive():
            self.proc.send_signal(signal.SIGCONT)
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.kill()

    def log(self):
        return self.log_path.read_text(errors="replace") if self.log_path.exists() else ""


class RedisMachine(Process):
    """redis-server at ip:6379. Its configuration file is its own, as on a
    machine: Sentinel rewrites it when it turns the server into a replica
    or a primary, and a restart starts from what it says then."""

    def __init__(self, ip, dir, conf_text, password):
        super().__init__(f"redis@{ip}", dir)
        self.ip = ip
        self.password = password
        self.conf = dir / "redis.conf"
        self.conf.write_text(conf_text + f"port {REDIS_PORT}\nbind-source-addr {ip}\ndir {dir}\n"
                             "daemonize no\nlogfile \"\"\nsave \"\"\n")

    def start(self):
        self.spawn([REDIS_BIN, str(self.conf)])
        return self

    def connection(self, timeout=2.0):
        conn = resp.Connection(self.ip, REDIS_PORT, timeout=timeout)
        conn.command("AUTH", self.password)
        return conn

    def command(self, *args, timeout=2.0):
        conn = self.connection(timeout)
        try:
            return conn.command(*args)
        finally:
            conn.close()

    def info(self, section="replication"):
        text = self.command("INFO", section).decode()
        return dict(line.split(":", 1) for line in text.splitlines() if ":" in line)

    def role(self):
        return self.command("ROLE")[0].decode()

    def entries(self, stream="chat"):
        reply = self.command("XRANGE", stream, "-", "+", timeout=10.0)
        return [(id.decode(), dict(zip(fields[::2], fields[1::2]))) for id, fields in reply]


class SentinelMachine(Process):
    def __init__(self, ip, dir, conf_text, password, myid, peers, replicas):
        super().__init__(f"sentinel@{ip}", dir)
        self.ip = ip
        self.password = password
        self.conf = dir / "sentinel.conf"
        known = "".join(f"sentinel known-sentinel {MASTER} {peer_ip} {SENTINEL_PORT} {peer_id}\n"
                        for peer_ip, peer_id in peers)
        known += "".join(f"sentinel known-replica {MASTER} {r} {REDIS_PORT}\n" for r in replicas)
        self.conf.write_text(conf_text + f"bind-source-addr {ip}\ndir {dir}\ndaemonize no\nlogfile \"\"\n"
                             f"sentinel myid {myid}\n" + known)

    def start(self):
        self.spawn([SENTINEL_BIN, str(self.conf)])
        return self

    def command(self, *args, timeout=2.0):
        conn = resp.Connection(self.ip, SENTINEL_PORT, timeout=timeout)
        try:
            conn.command("AUTH", self.password)
            return conn.command(*args)
        finally:
            conn.close()

    def primary(self):
        host, _ = self.command("SENTINEL", "GET-MASTER-ADDR-BY-NAME", MASTER)
        return host.decode()


class NodeMachine(Process):
    """A chat-cluster node at ip:3000, run with the guide's command line."""

    def __init__(self, ip, dir, argv):
        super().__init__(f"node@{ip}", dir)
        self.ip = self.host = ip
        self.port = NODE_PORT
        self.url = f"ws://{ip}:{NODE_PORT}/ws"
        self.argv = argv
        if not (dir / "templates").exists():
            shutil.copytree(REPO / "templates", dir / "templates")

    def start(self, wait=True, timeout=15.0):
        self.spawn(self.argv)
        if wait:
            wait_until(self._listening, f"{self.name} to listen", timeout)
        return self

    def lines(self):
        """Its log's messages, without their date and time."""
        return log_lines(self)

    def _listening(self):
        assert self.alive(), f"{self.name} ended with {self.proc.returncode}:\n{self.log()}"
        try:
            socket.create_connection((self.ip, NODE_PORT), timeout=0.2).close()
            return True
        except OSError:
            return False


# --- the whole --------------------------------------------------------------------------

def with_quorum(sentinel_conf, sentinels):
    """The guide's sentinel.conf for `sentinels` sentinels: its quorum, at
    most their majority, so that fewer sentinels than the guide's can still
    agree that the primary is down."""
    def monitor(m):
        return f"{m.group(1)} {min(int(m.group(2)), sentinels // 2 + 1)}"
    return re.sub(r"(?m)^(sentinel monitor \S+ \S+ \S+) (\d+)$", monitor, sentinel_conf)


class Topology:
    """The guide's Redis (a primary and replicas: three unless `redis`
    says fewer) and sentinels (three unless `sentinels` says fewer) on the
    first machines, and nodes made on demand at any: node(ip) with the
    guide's command line (--sentinel, naming the sentinels that are there),
    or with `node_argv` (a function of the node's ip) in its place."""

    def __init__(self, dir, node_argv=None, redis=len(MACHINES), sentinels=len(MACHINES)):
        self.dir = dir
        blocks = guide_blocks()
        self.blocks = blocks
        self.credentials = Credentials(blocks)
        self.redis = []
        redis_ips, sentinel_ips = MACHINES[:redis], MACHINES[:sentinels]
        for n, ip in enumerate(redis_ips):
            text = on_this_machine(blocks["redis.conf"], ip)
            if n > 0:
                text += on_this_machine(blocks["redis-replica.conf"], ip)
            self.redis.append(RedisMachine(ip, dir / f"redis-{ip}", text, self.credentials.admin))
        ids = [f"{n + 1:040x}" for n in range(len(sentinel_ips))]
        sentinel_conf = with_quorum(blocks["sentinel.conf"], len(sentinel_ips))
        self.sentinels = [
            SentinelMachine(ip, dir / f"sentinel-{ip}", on_this_machine(sentinel_conf, ip),
                            self.credentials.sentinel, ids[n],
                            [(p, i) for p, i in zip(sentinel_ips, ids) if p != ip], redis_ips[1:])
            for n, ip in enumerate(sentinel_ips)]
        self.redis_auth = self._secret("redis-auth", self.credentials.node_line)
        self.sentinel_auth = self._secret("sentinel-auth", self.credentials.sentinel_line)
        self.sentinel_addresses = [f"{s.ip}:{SENTINEL_PORT}" for s in self.sentinels]
        self.node_argv = node_argv or self.guide_node_argv
        self.nodes = []

    def _secret(self, name, line):
        path = self.dir / name
        path.write_text(line + "\n")
        path.chmod(0o600)
        return path

    def guide_node_argv(self, ip):
        """The guide's node command line, for the node at `ip`."""
        line = " ".join(self.blocks["node"].replace("\\\n", " ").split())
        line = on_this_machine(line, ip).replace("127.0.0.11:3000", f"{ip}:{NODE_PORT}")
        line = line.replace("/etc/chat-server/redis-auth", str(self.redis_auth))
        line = line.replace("/etc/chat-server/sentinel-auth", str(self.sentinel_auth))
        argv = line.split()
        assert argv[0] == "chat-cluster", argv
        # The guide names all three sentinels; a smaller topology has fewer,
        # and a test may name others (sentinel_addresses).
        argv[argv.index("--sentinel") + 1] = ",".join(self.sentinel_addresses)
        return [str(CLUSTER_BIN)] + argv[1:]

    # -- starting and readiness

    def start(self):
        for r in self.redis:
            r.start()
        for s in self.sentinels:
            s.start()
        self.wait_ready()
        return self

    def wait_ready(self, replicas=None, timeout=20.0):
        """Until the sentinels agree on one primary, it has `replicas`
        replicas online (by default every other Redis), and every sentinel
        knows the others and can reach a quorum."""
        if replicas is None:
            replicas = len(self.redis) - 1

        def ready():
            # Without sentinels, the guide's first primary is the primary.
            primaries = {s.primary() for s in self.sentinels if s.alive()} if self.sentinels else {MACHINES[0]}
            if len(primaries) != 1:
                return False
            primary = self.by_ip(primaries.pop())
            info = primary.info()
            if info.get("role") != "master":
                return False
            online = [k for k, v in info.items() if k.startswith("slave") and "state=online" in v]
            if len(online) < replicas:
                return False
            return all(s.command("SENTINEL", "CKQUORUM", MASTER).startswith(b"OK")
                       for s in self.sentinels if s.alive())
        wait_until(ready, "the primary, its replicas and the sentinels to be ready", timeout)

    def by_ip(self, ip):
        return next(r for r in self.redis if r.ip == ip)

    def primary(self):
        """The Redis the sentinels name as the primary."""
        return self.by_ip(next(s for s in self.sentinels if s.alive()).primary())

    def replicas(self):
        primary = self.primary()
        return [r for r in self.redis if r is not primary]

    def wait_failover(self, old, timeout=20.0):
        """Until every sentinel that runs names a primary other than `old`;
        returns it."""
        wait_until(lambda: all(s.primary() != old.ip for s in self.sentinels if s.alive()),
                   f"the sentinels to fail over from {old.ip}", timeout)
        return self.primary()

    # -- nodes

    def node(self, ip, wait=True):
        """Starts (or starts again) the node at `ip`."""
        existing = next((n for n in self.nodes if n.ip == ip), None)
        node = existing or NodeMachine(ip, self.dir / f"node-{ip}", self.node_argv(ip))
        if not existing:
            self.nodes.append(node)
        return node.start(wait)

    def start_nodes(self, machines=MACHINES):
        return [self.node(ip) for ip in machines]

    def stop(self):
        for p in self.nodes + self.sentinels + self.redis:
            p.kill()

    def logs(self):
        return {p.name: p.log() for p in self.nodes + self.sentinels + self.redis}
