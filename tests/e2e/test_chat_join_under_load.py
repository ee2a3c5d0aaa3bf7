"""Clients that read are never dropped because of a replay. Newcomers that
read at network speed are not dropped by their own: not when messages
arrive just as a replay of a whole number of queues ends, and not when they
join during a flood. Nor is a client on a modest link dropped when the
messages held up by someone else's replay go round at once."""

import os
import pathlib
import socket
import threading
import time

import pytest

from wsclient import (OP_CLOSE, OP_TEXT, WsClient, frame_bytes, log_lines, open_registered, parse_rendering,
                      registered_ids, split_renderings)

# Room for everything a newcomer is sent in these tests (the kernel caps it
# at twice net.core.rmem_max): the peer never holds the server up.
ROOMY = 1 << 22


class Reader(threading.Thread):
    """Reads one client from the moment it is opened, keeping the payloads
    of its text messages (parsed only when asked for, so even a hundred
    readers keep up), and whether the server closed it (a drop)."""

    def __init__(self, ws):
        super().__init__(daemon=True)
        self.ws = ws
        self.payloads = []
        self.renderings = 0
        self.closed_by_server = False
        self.failure = None
        self.start()

    def run(self):
        try:
            while True:
                opcode, payload, _ = self.ws.read_message(timeout=30)
                if opcode == OP_CLOSE:
                    self.closed_by_server = True
                    return
                assert opcode == OP_TEXT, opcode
                self.payloads.append(payload)
                self.renderings += payload.count(b"</div>\n")
        except (EOFError, socket.timeout, OSError):
            pass
        except Exception as e:  # noqa: BLE001 - handed to the test
            self.failure = e

    def wait_for(self, count, timeout=20.0):
        """The texts of the first renderings, once `count` have come (or the
        connection ended, or the time is up)."""
        deadline = time.monotonic() + timeout
        while (self.renderings < count and not self.closed_by_server and self.failure is None
               and time.monotonic() < deadline):
            time.sleep(0.01)
        assert self.failure is None, self.failure
        return [parse_rendering(r)[1] for p in self.payloads for r in split_renderings(p.decode())]


def send_all(ws, texts):
    """Sends one chat message per text, all in one write."""
    ws.send_raw(b"".join(frame_bytes(OP_TEXT, b'{"text":"%s"}' % t.encode()) for t in texts))


# Renderings of about 16 kB: a replay of 256 of them (one queue's worth)
# is more than the socket buffers hold, so the newcomer's write pump is
# still writing one batch while the hub queues the next, and a replay of
# a whole number of queues ends with the queue full.
PADDED_TEMPLATE = ('<div class="message" data-sender="{{.ClientID}}"><i hidden>' + "." * 16000 +
                   '</i><span class="text">{{.Text}}</span></div>\n')


@pytest.mark.parametrize("history", [512, 1024, 1792])
def test_newcomer_reading_at_once_survives_messages_at_the_end_of_its_replay(server, history):
    (server.workdir / "templates" / "message.html").write_text(PADDED_TEMPLATE)
    sender, _ = open_registered(server)
    own = Reader(sender)
    for start in range(0, history, 256):
        send_all(sender, [f"h{i}" for i in range(start, start + 256)])
        own.wait_for(start + 256)

    before = len(registered_ids(log_lines(server)))
    newcomer = Reader(WsClient.open(rcvbuf=ROOMY))
    # Sent while the replay runs (it takes milliseconds): the hub takes
    # them once it is over.
    while len(registered_ids(log_lines(server))) == before:
        time.sleep(0.001)
    send_all(sender, [f"n{i}" for i in range(30)])
    expected = [f"h{i}" for i in range(history)] + [f"n{i}" for i in range(30)]
    assert newcomer.wait_for(len(expected)) == expected
    assert not newcomer.closed_by_server


def on_two_cores():
    """Runs the server on two of this machine's cores, as on the machines
    it is sized for: there the hub, the event loops and their wake-ups
    compete for time, which is where a replay outruns its write pump."""
    cores = sorted(os.sched_getaffinity(0))[:2]
    os.sched_setaffinity(0, cores)


def test_joiners_during_a_flood_all_get_everything(start_server):
    server = start_server(preexec=on_two_cores)
    senders = [open_registered(server)[0] for _ in range(10)]
    own = [Reader(ws) for ws in senders]
    per_sender = 1500
    total = len(senders) * per_sender
    joiners = []

    def flood(index, ws):
        for start in range(0, per_sender, 50):
            send_all(ws, [f"s{index}-{i}" for i in range(start, start + 50)])
            time.sleep(0.005)

    threads = [threading.Thread(target=flood, args=(i, ws), daemon=True) for i, ws in enumerate(senders)]
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        joiners.append(Reader(WsClient.open(rcvbuf=ROOMY)))
        time.sleep(0.005)

    order = own[0].wait_for(total)
    assert len(order) == total
    dropped = [i for i, r in enumerate(own + joiners) if r.wait_for(total) != order or r.closed_by_server]
    assert dropped == [], f"{len(dropped)} of {len(own) + len(joiners)} clients dropped or short"


class ModestLink(WsClient):
    """A client on a modest link: it reads at most 8 kB every 5 ms
    (1.6 MB/s), through a small receive buffer, for as long as it lives."""

    def _fill(self, timeout):
        time.sleep(0.005)
        self.sock.settimeout(timeout)
        data = self.sock.recv(8192)
        if not data:
            raise EOFError("connection closed")
        self.buf += data


def long_texts(prefix, count):
    return [f"{prefix}{i}-" + "x" * 200 for i in range(count)]


def in_network_namespace_of_its_own():
    """Whether this process's network holds nothing but loopback, as in the
    namespace scripts/test gives the suite: a setting changed there changes
    nothing for the machine."""
    lines = pathlib.Path("/proc/net/dev").read_text().splitlines()[2:]
    return [line.split(":")[0].strip() for line in lines] == ["lo"]


@pytest.fixture
def network_send_buffers():
    """Send buffers capped as the kernel sizes them across a real network
    rather than loopback, for the namespace's new sockets."""
    if not in_network_namespace_of_its_own():
        pytest.skip("send buffers are capped only in a network namespace of the suite's own")
    knob = pathlib.Path("/proc/sys/net/ipv4/tcp_wmem")
    before = knob.read_text()
    knob.write_text("4096 16384 65536")
    yield
    knob.write_text(before)


@pytest.mark.parametrize("cores", ["all", "two"])
def test_a_backlog_after_a_stalled_replay_reaches_a_steady_reader(start_server, network_send_buffers, cores):
    """A newcomer that reads nothing holds the hub in its replay, so the
    messages sent meanwhile wait for it; once the newcomer vanishes they go
    round. A client that keeps reading at its link's steady pace must get
    every one of them, not be dropped because the backlog came in one go."""
    server = start_server(preexec=on_two_cores if cores == "two" else None)
    sender, _ = open_registered(server)
    own = Reader(sender)
    # More history than a queue and the socket buffers of a newcomer who
    # does not read can hold: its replay waits.
    history = 2000
    for start in range(0, history, 200):
        send_all(sender, long_texts(f"h{start}-", 200))
        own.wait_for(start + 200)
    steady = Reader(ModestLink.open(rcvbuf=8192))
    assert len(steady.wait_for(history)) == history

    staller, _ = open_registered(server, rcvbuf=4096)
    backlog = 1000
    # More than the socket buffers hold while the server reads nothing
    # beyond the message that waits for the hub: sent from a thread.
    sending = threading.Thread(target=send_all, args=(sender, long_texts("b", backlog)), daemon=True)
    sending.start()
    time.sleep(0.3)
    assert len(own.wait_for(history, timeout=0)) == history, "the hub was not held by the replay"
    staller.reset()
    sending.join(timeout=10)

    total = history + backlog
    order = own.wait_for(total)
    assert len(order) == total
    assert steady.wait_for(total, timeout=30) == order
    assert not steady.closed_by_server
