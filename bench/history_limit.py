#!/usr/bin/env python3
"""What a bound on the history holds: one chat-cluster node with
--history-limit N and one redis-server, the stream filled to 2 N, 5 N and
10 N messages as nodes append them (XADD MAXLEN ~ N, 200-byte texts); at
each step the node's resident memory (its own metrics), the stream's
MEMORY USAGE and length, and the time a newcomer takes from its connect
until it has the N messages of the history (the median of five, each a
plain socket that reads as fast as it can).

    bench/history_limit.py [--limit N] [--node build/chat-cluster]

Runs in a network namespace of its own (the node's port is fixed), holding
/tmp/bench.lock like every timed run. Prints one table row per step."""

import argparse
import base64
import os
import pathlib
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import uuid

REPO = pathlib.Path(__file__).resolve().parents[1]
HOST, NODE_PORT, METRICS_PORT, REDIS_PORT = "127.0.0.1", 3001, 9301, 6399
TEXT = "x" * 200


def redis(*args):
    return subprocess.run(["redis-cli", "-p", str(REDIS_PORT), "--raw", *args],
                          capture_output=True, text=True, check=True).stdout.split()


def append(count, limit):
    """`count` entries as a node writes them, pipelined."""
    sender = str(uuid.uuid4())
    lines = "".join(f"XADD chat MAXLEN ~ {limit} * clientID {sender} text {TEXT}\n" for _ in range(count))
    subprocess.run(["redis-cli", "-p", str(REDIS_PORT), "--pipe"], input=lines, text=True, check=True,
                   capture_output=True)


def metrics():
    with urllib.request.urlopen(f"http://{HOST}:{METRICS_PORT}/metrics", timeout=5) as reply:
        return {line.rsplit(" ", 1)[0]: float(line.rsplit(" ", 1)[1])
                for line in reply.read().decode().splitlines() if line and not line.startswith("#")}


def replay_seconds(count):
    """A newcomer's connect until it holds `count` renderings."""
    start = time.monotonic()
    sock = socket.create_connection((HOST, NODE_PORT))
    key = base64.b64encode(os.urandom(16))
    sock.sendall(b"GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Key: " + key + b"\r\nSec-WebSocket-Version: 13\r\n\r\n")
    data = bytearray()
    while b"\r\n\r\n" not in data:
        data += sock.recv(65536)
    data = data[data.index(b"\r\n\r\n") + 4:]
    seen = 0
    carry = b""  # the end of the last payload: a closing tag may straddle two frames
    while seen < count:
        while len(data) >= 2:
            n = data[1] & 0x7F
            head = 2 + (2 if n == 126 else 8 if n == 127 else 0)
            if len(data) < head:
                break
            if n == 126:
                n = struct.unpack(">H", data[2:4])[0]
            elif n == 127:
                n = struct.unpack(">Q", data[2:10])[0]
            if len(data) < head + n:
                break
            joined = carry + bytes(data[head:head + n])
            seen += joined.count(b"</div>\n")
            carry = joined[-6:]
            del data[:head + n]
        if seen < count:
            chunk = sock.recv(1 << 20)
            if not chunk:
                raise SystemExit("the node closed the newcomer's connection")
            data += chunk
    elapsed = time.monotonic() - start
    sock.close()
    return elapsed


def wait(predicate, what, timeout=120):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise SystemExit(f"timed out waiting for {what}")
        time.sleep(0.05)


def sitting(limit, node_bin):
    work = pathlib.Path(tempfile.mkdtemp(prefix="history-limit-"))
    shutil.copytree(REPO / "templates", work / "templates")
    procs = [subprocess.Popen(["redis-server", "--port", str(REDIS_PORT), "--bind", HOST, "--save", "",
                               "--appendonly", "no", "--dir", str(work)], stdout=subprocess.DEVNULL)]
    try:
        wait(lambda: subprocess.run(["redis-cli", "-p", str(REDIS_PORT), "PING"], capture_output=True,
                                    text=True).stdout.strip() == "PONG", "redis")
        log = open(work / "node.log", "wb")
        procs.append(subprocess.Popen([node_bin, "--redis", f"{HOST}:{REDIS_PORT}", "--listen", f"{HOST}:{NODE_PORT}",
                                       "--metrics", f"{HOST}:{METRICS_PORT}", "--history-limit", str(limit)],
                                      cwd=work, stderr=log))
        wait(lambda: metrics_or_none() is not None, "the node's metrics")
        print(f"--history-limit {limit}, texts of {len(TEXT)} bytes")
        print("| messages | node resident MB | stream MEMORY USAGE MB | XLEN | newcomer's replay s (median of 5) |")
        print("|---|---|---|---|---|")
        appended = 0
        for step in (2, 5, 10):
            append(step * limit - appended, limit)
            appended = step * limit
            wait(lambda: metrics()["chat_messages_delivered_total"] >= appended, "the node to deliver")
            times = [replay_seconds(limit) for _ in range(5)]
            figures = metrics()
            print(f"| {appended} | {figures['process_resident_memory_bytes'] / 1e6:.1f} | "
                  f"{int(redis('MEMORY', 'USAGE', 'chat')[0]) / 1e6:.2f} | {redis('XLEN', 'chat')[0]} | "
                  f"{statistics.median(times):.3f} |", flush=True)
    finally:
        for proc in reversed(procs):
            proc.terminate()
            proc.wait(timeout=10)
        if os.environ.get("KEEP"):
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def metrics_or_none():
    try:
        return metrics()
    except OSError:
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--limit", type=int, default=10000)
    parser.add_argument("--node", default=str(REPO / "build" / "chat-cluster"))
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.inside:
        os.execvp("flock", ["flock", "/tmp/bench.lock", "unshare", "-rn", "sh", "-c",
                            'ip link set lo up && exec "$0" "$@"', sys.executable, __file__,
                            "--inside", "--limit", str(args.limit), "--node", args.node])
    sitting(args.limit, args.node)


if __name__ == "__main__":
    main()
