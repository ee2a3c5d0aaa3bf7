#!/usr/bin/env python3
"""Shared pieces of the load scripts: the server under test and many raw
WebSocket clients, with the Python standard library alone.

Server     starts chat-server in a temporary working directory holding a copy
           of the repository's templates/, its log in a file there, and reads
           its resident memory, CPU time and log from outside.
WsClient   one participant as an asyncio protocol: a minimal upgrade request,
           then frames read as they come; pings are answered with pongs, data
           messages are joined from their frames and the occurrences of a
           marker in each are counted (the server may join several renderings
           into one message, so messages are not renderings).
Workers    connections are held in worker processes of this same file
           ("wsload.py worker SRC COUNT MARKER"), a few thousand each, so that
           no process runs out of file descriptors. A worker opens its
           connections from its own loopback source address (no shortage of
           ephemeral ports), prints "ready", and then obeys lines on stdin:
             expect N  print "done T" (T = time.monotonic(), the same clock in
                       every process) once every connection has counted N
                       markers, or "lost K" if K connections closed first;
             quit      or end of input: exit, closing every connection.
"""

import asyncio
import base64
import os
import pathlib
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
HOST = "127.0.0.1"
PORT = 3000
CLK_TCK = os.sysconf("SC_CLK_TCK")


def raise_fd_limit():
    """Raises this process's open-file limit to its hard limit (children,
    the server included, inherit it) and returns the new limit."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


def cpu_seconds(pid):
    """User plus system CPU time that process `pid` has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # after the command name: state is field 3, utime 14 and stime 15
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Server:
    """chat-server running in a temporary working directory."""

    def __init__(self, binary):
        self.binary = pathlib.Path(binary).resolve()
        if not os.access(self.binary, os.X_OK):
            sys.exit(f"not an executable: {self.binary}")
        self.workdir = pathlib.Path(tempfile.mkdtemp(prefix="chat-bench-"))
        shutil.copytree(REPO / "templates", self.workdir / "templates")
        self.log_path = self.workdir / "server.log"
        self.proc = None

    def __enter__(self):
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen([str(self.binary)], cwd=self.workdir, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=log)
        self._wait_listening()
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.workdir, ignore_errors=True)

    @property
    def pid(self):
        return self.proc.pid

    def _wait_listening(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.check_alive()
            try:
                socket.create_connection((HOST, PORT), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.02)
        sys.exit("server did not start listening (inside `unshare -n`, is lo up?)")

    def check_alive(self):
        if self.proc.poll() is not None:
            tail = self.log_path.read_text(errors="replace")[-2000:]
            sys.exit(f"server exited with status {self.proc.returncode}; log ends:\n{tail}")

    def status(self, field):
        """A "kB" field of /proc/PID/status, in bytes (VmRSS, RssAnon, ...)."""
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
        raise RuntimeError(f"no {field} in /proc/{self.pid}/status")

    def rss(self):
        return self.status("VmRSS")

    def cpu_seconds(self):
        return cpu_seconds(self.pid)

    def log_count(self, needle):
        return self.log_path.read_bytes().count(needle)

    def wait_log_count(self, needle, n, timeout):
        deadline = time.monotonic() + timeout
        while True:
            self.check_alive()
            have = self.log_count(needle)
            if have >= n:
                return have
            if time.monotonic() > deadline:
                sys.exit(f"timed out: {have} of {n} {needle!r} lines in the server log")
            time.sleep(0.1)


# --- one participant ---------------------------------------------------------

def upgrade_request():
    key = base64.b64encode(os.urandom(16)).decode()
    return (f"GET /ws HTTP/1.1\r\nHost: {HOST}:{PORT}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode()


def client_frame(opcode, payload):
    """One final frame as a client sends it: masked."""
    n = len(payload)
    if n < 126:
        head = bytes([0x80 | opcode, 0x80 | n])
    elif n < 65536:
        head = bytes([0x80 | opcode, 0x80 | 126]) + n.to_bytes(2, "big")
    else:
        head = bytes([0x80 | opcode, 0x80 | 127]) + n.to_bytes(8, "big")
    key = os.urandom(4)
    mask = (key * (n // 4 + 1))[:n]
    masked = (int.from_bytes(payload, "big") ^ int.from_bytes(mask, "big")).to_bytes(n, "big") if n else b""
    return head + key + masked


class WsClient(asyncio.Protocol):
    def __init__(self, marker=b"", on_message=None):
        self.marker = marker
        self.on_message = on_message  # called with the client after each data message
        self.opened = asyncio.get_running_loop().create_future()
        self.closed = asyncio.get_running_loop().create_future()
        self.transport = None
        self.buf = bytearray()
        self.upgraded = False
        self.parts = []
        self.messages = 0
        self.markers = 0

    def connection_made(self, transport):
        self.transport = transport
        transport.write(upgrade_request())

    def connection_lost(self, exc):
        if not self.opened.done():
            self.opened.set_exception(ConnectionError(f"closed before the upgrade: {exc}"))
        if not self.closed.done():
            self.closed.set_result(None)

    def data_received(self, data):
        self.buf += data
        if not self.upgraded:
            end = self.buf.find(b"\r\n\r\n")
            if end < 0:
                return
            head = bytes(self.buf[:end])
            del self.buf[:end + 4]
            if not head.startswith(b"HTTP/1.1 101 "):
                self.opened.set_exception(ConnectionError(head.split(b"\r\n", 1)[0].decode(errors="replace")))
                self.transport.close()
                return
            self.upgraded = True
            self.opened.set_result(None)
        self._read_frames()

    def _read_frames(self):
        buf, pos, end = self.buf, 0, len(self.buf)
        while end - pos >= 2:
            b0, n = buf[pos], buf[pos + 1] & 0x7F
            start = pos + 2
            if n == 126:
                if end - pos < 4:
                    break
                n, start = int.from_bytes(buf[pos + 2:pos + 4], "big"), pos + 4
            elif n == 127:
                if end - pos < 10:
                    break
                n, start = int.from_bytes(buf[pos + 2:pos + 10], "big"), pos + 10
            if end - start < n:
                break
            payload = bytes(buf[start:start + n])
            pos = start + n
            self._frame(b0 & 0x0F, b0 & 0x80, payload)
        del buf[:pos]

    def _frame(self, op, fin, payload):
        if op == 0x9:
            self.transport.write(client_frame(0xA, payload))
        elif op == 0x8:
            self.transport.close()
        elif op in (0x0, 0x1, 0x2):
            self.parts.append(payload)
            if fin:
                message = self.parts[0] if len(self.parts) == 1 else b"".join(self.parts)
                self.parts = []
                self.messages += 1
                if self.marker:
                    self.markers += message.count(self.marker)
                if self.on_message:
                    self.on_message(self)

    def send_text(self, payload):
        self.transport.write(client_frame(0x1, payload))


async def connect(factory, count, source="", concurrency=200):
    """Opens `count` upgraded connections, at most `concurrency` handshakes
    at a time, and returns their protocols."""
    loop = asyncio.get_running_loop()
    gate = asyncio.Semaphore(concurrency)
    local = (source, 0) if source else None

    async def one():
        async with gate:
            _, proto = await loop.create_connection(factory, HOST, PORT, local_addr=local)
            await proto.opened
            return proto

    return await asyncio.gather(*(one() for _ in range(count)))


# --- a worker process holding many connections ------------------------------

async def worker_main(source, count, marker):
    raise_fd_limit()
    loop = asyncio.get_running_loop()
    expect = None
    reached = 0
    finished = asyncio.Event()

    def on_message(client):
        nonlocal reached
        if expect is not None and client.markers >= expect and not getattr(client, "counted", False):
            client.counted = True
            reached += 1
            if reached == count:
                print(f"done {time.monotonic():.6f}", flush=True)
                finished.set()

    clients = await connect(lambda: WsClient(marker, on_message), count, source)
    print("ready", flush=True)

    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        words = line.split()
        if not words or words[0] == "quit":
            break
        if words[0] == "expect":
            expect, reached = int(words[1]), 0
            finished.clear()
            for c in clients:
                c.counted = False
                on_message(c)
            asyncio.ensure_future(_report_lost(clients, finished))
    for c in clients:
        c.transport.abort()


async def _report_lost(clients, finished):
    """Reports connections that closed before they received what was expected."""
    lost = [c.closed for c in clients]
    while not finished.is_set():
        k = sum(1 for f in lost if f.done())
        if k:
            print(f"lost {k}", flush=True)
            return
        await asyncio.sleep(0.2)


class Workers:
    """Worker processes holding `total` connections, at most `per_process`
    each, each worker on its own loopback source address."""

    def __init__(self, total, per_process, marker=b"", first_address=10):
        self.procs = []
        left, i = total, 0
        while left > 0:
            n = min(left, per_process)
            source = f"127.0.0.{first_address + i}"
            self.procs.append(subprocess.Popen(
                [sys.executable, __file__, "worker", source, str(n), marker.decode()],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True))
            left -= n
            i += 1

    def _lines(self):
        return [p.stdout.readline().strip() for p in self.procs]

    def wait_ready(self):
        for line in self._lines():
            if line != "ready":
                sys.exit(f"a worker failed to connect ({line or 'no answer'})")

    def expect(self, n):
        """Returns the latest "done" time of all workers; exits on a loss."""
        for p in self.procs:
            p.stdin.write(f"expect {n}\n")
            p.stdin.flush()
        times = []
        for line in self._lines():
            if not line.startswith("done "):
                sys.exit(f"a worker reports: {line or 'no answer'}")
            times.append(float(line.split()[1]))
        return max(times)

    def cpu_seconds(self):
        return sum(cpu_seconds(p.pid) for p in self.procs)

    def close(self):
        for p in self.procs:
            try:
                p.stdin.write("quit\n")
                p.stdin.close()
            except OSError:
                pass
        for p in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


if __name__ == "__main__" and len(sys.argv) == 5 and sys.argv[1] == "worker":
    try:
        asyncio.run(worker_main(sys.argv[2], int(sys.argv[3]), sys.argv[4].encode()))
    except Exception as e:  # the parent reads this line instead of "ready"
        print(f"error {e!r}", flush=True)
        sys.exit(1)
