"""A write pump held inside the first rendering of a message by a peer that
does not read: renderings that arrive meanwhile still belong to that
message. Its content is decided once the first rendering's own frames are
on the wire, so they join its staged tail exactly as if they had been
waiting from the start, and a drop still delivers them inside that message
before the close frame."""

import os
import threading

import pytest

from wsclient import OP_CONT, OP_TEXT, open_registered

# A rendering this large cannot fit into the socket buffers between the
# server and a peer with a tiny receive window: its frame stays unfinished.
BIG = 9_700_000


def cut_frames(appends, buffer_size=1024):
    """The frames of one outbound message made of `appends` (byte strings),
    as (fin, opcode, payload): a writer with a staging buffer of 1024
    payload bytes sends an append of more than 2076 bytes at once behind
    the staged bytes, and stages smaller ones, cutting a frame whenever
    the buffer is full and more bytes follow."""
    frames, staged = [], b""

    def end_frame(fin):
        nonlocal staged
        frames.append((fin, OP_CONT if frames else OP_TEXT, staged))
        staged = b""

    for data in appends:
        if len(data) > 2 * (buffer_size + 14):
            staged += data
            end_frame(False)
            continue
        while data:
            if len(staged) == buffer_size:
                end_frame(False)
            n = min(buffer_size - len(staged), len(data))
            staged, data = staged + data[:n], data[n:]
    end_frame(True)
    return frames


class Drain(threading.Thread):
    """Reads a client's frames in the background and counts the payload
    bytes of its text messages, so that client never holds anything up."""

    def __init__(self, ws):
        super().__init__(daemon=True)
        self.ws = ws
        self.received = 0
        self.changed = threading.Condition()
        self.start()

    def run(self):
        try:
            while True:
                opcode, payload, _ = self.ws.read_message(timeout=30)
                if opcode == OP_TEXT:
                    with self.changed:
                        self.received += len(payload)
                        self.changed.notify_all()
        except (EOFError, OSError):
            pass

    def wait_for(self, size, timeout=10.0):
        with self.changed:
            assert self.changed.wait_for(lambda: self.received >= size, timeout), self.received


class Room:
    """A sender whose messages are rendered by a template chosen per message
    (the server reads it afresh for each), and a drain of its own copies."""

    def __init__(self, server):
        self.template = server.workdir / "templates" / "message.html"
        self.sender, _ = open_registered(server)
        self.drain = Drain(self.sender)
        self.sent = 0

    def broadcast(self, rendering_size, count=1, text="a"):
        """Sends `count` messages whose renderings are `rendering_size`
        bytes each (padding, then the text) and waits until the sender has
        its own copies, so every participant's queue holds them."""
        tmp = self.template.with_name("message.html.new")
        tmp.write_bytes(b"y" * (rendering_size - len(text)) + b"{{.Text}}")
        os.replace(tmp, self.template)
        for _ in range(count):
            self.sender.send_text(b'{"text":"%s"}' % text.encode())
        self.sent += count * rendering_size
        self.drain.wait_for(self.sent)
        return [b"y" * (rendering_size - len(text)) + text.encode()] * count


def read_frames_until_end(ws, timeout=10.0):
    """Every frame until the server closes the connection, as (fin, opcode,
    payload); fails when the stream ends inside a frame."""
    frames = []
    try:
        while True:
            frame = ws.read_frame(timeout)
            frames.append((frame.fin, frame.opcode, frame.payload))
    except EOFError:
        assert not ws.buf, "the connection ended inside a frame"
    return frames


def stalled_participant(server, room):
    """A participant that does not read, held inside the write of a first
    rendering of BIG bytes; returns (it, that rendering)."""
    stalled, _ = open_registered(server, rcvbuf=4096)
    first = room.broadcast(BIG, text="big")
    return stalled, first


@pytest.mark.parametrize("behind", [
    pytest.param([600, 600], id="two of 600 join the staged tail"),
    pytest.param([1024, 3000], id="a full buffer then a direct frame"),
    pytest.param([5], id="one small"),
    pytest.param([3000, 100], id="a direct frame then a staged tail"),
])
def test_renderings_behind_a_stalled_first_append_end_its_message(server, behind):
    room = Room(server)
    stalled, first = stalled_participant(server, room)
    waiting = [r for size in behind for r in room.broadcast(size)]

    stalled.sock.settimeout(10)
    frames = []
    expected = cut_frames(first + waiting)
    while len(frames) < len(expected):
        frame = stalled.read_frame(10)
        frames.append((frame.fin, frame.opcode, frame.payload))
    # Compared by layout first: a mismatch of megabytes is unreadable.
    assert [(fin, op, len(p)) for fin, op, p in frames] == [(fin, op, len(p)) for fin, op, p in expected]
    assert frames == expected
    assert stalled.nothing_arrives(0.3)


def test_a_drop_behind_a_stalled_first_append_ends_its_message_then_closes(server):
    room = Room(server)
    stalled, first = stalled_participant(server, room)
    # 256 fill the queue behind the stalled write; the next one drops it.
    waiting = room.broadcast(40, count=256, text="w")
    room.broadcast(40, text="x")

    frames = read_frames_until_end(stalled)
    expected = cut_frames(first + waiting) + [(True, 0x8, b"")]
    assert [(fin, op, len(p)) for fin, op, p in frames] == [(fin, op, len(p)) for fin, op, p in expected]
    assert frames == expected
