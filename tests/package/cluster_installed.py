"""Chats with chat-cluster nodes that run as the installed service
(chat-cluster@NODE) under systemd; run inside the container, as root, by
cluster_under_systemd.sh.

    cluster_installed.py solo PORT
        one participant at the node on PORT gets their own message back.
    cluster_installed.py pair PORT_A:METRICS_A PORT_B:METRICS_B UNIT_B
        the nodes on chat ports PORT_A and PORT_B, with their metrics
        listeners on METRICS_A and METRICS_B, each keep the newest 2
        messages (--history-limit 2). Two participants at A and one at B
        chat across them; then UNIT_B is restarted (systemctl restart): the
        participant at B is told the node is going away (close 1001), those
        at A stay connected and keep receiving, a message sent meanwhile is
        in the room, and a newcomer at the restarted B, once it is ready
        (GET /ready), gets the newest 2 messages in order and chats with A.

Exits non-zero with the reason when anything is off.
"""

import asyncio
import http.client
import re
import socket
import subprocess
import sys
import time
import uuid

import websockets

FAILURES = (AssertionError, OSError, asyncio.TimeoutError, websockets.WebSocketException,
            subprocess.CalledProcessError)
# A node takes participants once it has read the stream; the restarted one
# within a second or two.
START_TIMEOUT = 15.0
RECEIVE_TIMEOUT = 5.0
# Every text this run sends, so a rendering is told apart from a message of
# an earlier run in the same stream (there is none: Redis starts empty).
RUN = uuid.uuid4().hex[:8]
TEXT = re.compile(rf"m\d+-{RUN}")


def wait_for_port(port, timeout=START_TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise AssertionError(f"nothing listens on port {port} after {timeout} s")


def wait_until_ready(port, timeout=START_TIMEOUT):
    """Until the node's metrics listener on `port` answers GET /ready with 200."""
    deadline = time.monotonic() + timeout
    answer = "no answer"
    while time.monotonic() < deadline:
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=1)
            conn.request("GET", "/ready")
            reply = conn.getresponse()
            answer = f"{reply.status} {reply.read()!r}"
            conn.close()
            if reply.status == 200:
                return
        except OSError as error:
            answer = str(error)
        time.sleep(0.05)
    raise AssertionError(f"GET /ready on port {port}: {answer} after {timeout} s")


def connect(port):
    return websockets.connect(f"ws://127.0.0.1:{port}/ws")


async def receive_texts(ws, count, who):
    """The texts of the next `count` messages `ws` receives (a frame may
    carry several, as a replay's do)."""
    texts = []
    while len(texts) < count:
        rendering = await asyncio.wait_for(ws.recv(), RECEIVE_TIMEOUT)
        found = TEXT.findall(rendering)
        assert found, f"{who} got {rendering!r}"
        texts.extend(found)
    assert len(texts) == count, f"{who} got {texts} where {count} were due"
    return texts


async def say(sender, text, *everyone):
    """`sender` sends `text`; each of `everyone` (name, ws) receives it next."""
    await sender.send(f'{{"text": "{text}"}}')
    for name, ws in everyone:
        got = await receive_texts(ws, 1, name)
        assert got == [text], f"{name} got {got} instead of {text}"


async def solo(port):
    wait_for_port(port)
    async with connect(port) as ws:
        await say(ws, f"m0-{RUN}", ("the participant", ws))


async def pair(node_a, node_b, unit_b):
    (port_a, metrics_a), (port_b, metrics_b) = node_a, node_b
    wait_until_ready(metrics_a)
    wait_until_ready(metrics_b)
    async with connect(port_a) as alice, connect(port_a) as dave, connect(port_b) as bob:
        at_a = [("alice at A", alice), ("dave at A", dave)]
        await say(alice, f"m1-{RUN}", *at_a, ("bob at B", bob))
        await say(bob, f"m2-{RUN}", *at_a, ("bob at B", bob))

        # systemctl returns once the new process runs; it takes participants
        # once it has read the stream.
        await asyncio.to_thread(subprocess.run, ["systemctl", "restart", unit_b], check=True)
        try:
            await asyncio.wait_for(bob.recv(), RECEIVE_TIMEOUT)
            raise AssertionError("bob at B got a message after B was restarted")
        except websockets.ConnectionClosed as closed:
            code = closed.rcvd.code if closed.rcvd else None
            assert code == 1001, f"bob at B: the restart closed the connection with {code}, not 1001"
        await say(dave, f"m3-{RUN}", *at_a)

        await asyncio.to_thread(wait_until_ready, metrics_b)
        async with connect(port_b) as carol:
            history = await receive_texts(carol, 2, "carol at the restarted B")
            assert history == [f"m2-{RUN}", f"m3-{RUN}"], f"carol's history: {history}"
            await say(carol, f"m4-{RUN}", *at_a, ("carol at B", carol))
            await say(alice, f"m5-{RUN}", *at_a, ("carol at B", carol))


def main():
    mode, *args = sys.argv[1:]
    try:
        if mode == "solo":
            asyncio.run(solo(int(args[0])))
        elif mode == "pair":
            nodes = [tuple(int(port) for port in arg.split(":")) for arg in args[:2]]
            asyncio.run(pair(*nodes, args[2]))
        else:
            raise SystemExit(f"unknown mode {mode}")
    except FAILURES as failure:
        sys.stderr.write(f"{type(failure).__name__}: {failure}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
