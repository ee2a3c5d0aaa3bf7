"""History replay longer than a client's queue, and the client that stops
reading: the hub drops it without slowing anyone down, and its write pump
sends what was queued and a close frame, or gives up at the write deadline
when the peer does not read in time."""

import threading
import time

from wsclient import (OP_TEXT, log_lines, open_registered, parse_rendering,
                      registered_ids, split_renderings, unregistered_ids, wait_for_log)

# Renderings of about 16 kB. A peer that does not read stops its write pump
# once the socket buffers between them are full (up to 4 MiB on the
# server's side: some 260 renderings); the outbound message being written
# then (at most 257 renderings) and the queue of 256 behind it still stay
# below FLOOD, so the stalled client is dropped before the flood ends.
PADDED_TEMPLATE = ('<div class="message" data-sender="{{.ClientID}}"><i hidden>' + "." * 16000 +
                   '</i><span class="text">{{.Text}}</span></div>\n')
FLOOD = 1000


def test_replay_of_300_messages_in_order(server):
    sender, sender_id = open_registered(server)
    for batch in range(6):
        for i in range(50 * batch, 50 * batch + 50):
            sender.send_text(b'{"text":"m%d"}' % i)
        sender.read_renderings(50)   # keep the sender's own queue short
    late, _ = open_registered(server)
    renderings, messages = late.read_renderings(300)
    assert [parse_rendering(r) for r in renderings] == [(sender_id, f"m{i}") for i in range(300)]
    # Renderings that wait together go out together.
    assert messages < 300
    assert late.nothing_arrives(0.3)


class Collector(threading.Thread):
    """Reads a client's text messages in the background and keeps the
    texts of the renderings in them."""

    def __init__(self, ws):
        super().__init__(daemon=True)
        self.ws = ws
        self.texts = []
        self.failure = None
        self.start()

    def run(self):
        try:
            while True:
                opcode, payload, _ = self.ws.read_message(timeout=30)
                assert opcode == OP_TEXT, opcode
                self.texts += [parse_rendering(r)[1] for r in split_renderings(payload.decode())]
        except EOFError:
            pass
        except Exception as e:  # noqa: BLE001 - handed to the test
            self.failure = e

    def wait_for(self, count, timeout=10.0):
        deadline = time.monotonic() + timeout
        while len(self.texts) < count and self.failure is None and time.monotonic() < deadline:
            time.sleep(0.01)
        assert self.failure is None, self.failure
        return self.texts


def flood_past_a_stalled_reader(server, count):
    """A client with a tiny receive window that never reads, then `count`
    large renderings from another client; returns (stalled, its id, sender,
    the sender's collector, the sender's id)."""
    (server.workdir / "templates" / "message.html").write_text(PADDED_TEMPLATE)
    stalled, stalled_id = open_registered(server, rcvbuf=4096)
    sender, sender_id = open_registered(server)
    collector = Collector(sender)
    for i in range(count):
        # The sender reads its own renderings too: it stays a few behind at
        # most, far from being dropped itself.
        if i >= 50:
            collector.wait_for(i - 50)
        sender.send_text(b'{"text":"m%d"}' % i)
    # Everyone else keeps receiving, in order, while the stalled one waits.
    assert collector.wait_for(count) == [f"m{i}" for i in range(count)]
    return stalled, stalled_id, sender, collector, sender_id


def read_until_end(ws, timeout=10.0):
    """Frames until the connection ends: (texts of the renderings, the
    frames that are not data frames, whether the stream ended inside a
    frame)."""
    texts, others, pending = [], [], []
    try:
        while True:
            frame = ws.read_frame(timeout)
            if frame.opcode & 0x8:
                others.append(frame.raw)
                continue
            pending.append(frame.payload)
            if frame.fin:
                message = b"".join(pending).decode()
                texts += [parse_rendering(r)[1] for r in split_renderings(message)]
                pending = []
    except EOFError:
        return texts, others, bool(ws.buf or pending)


def test_stalled_reader_is_dropped_then_gets_its_queue_and_a_close_frame(server):
    started = time.monotonic()
    stalled, stalled_id, sender, _, sender_id = flood_past_a_stalled_reader(server, FLOOD)
    # Well within the 10 s write deadline of the write that is blocked:
    # reading again lets it finish, then the rest of the queue goes out.
    assert time.monotonic() - started < 6
    texts, others, cut = read_until_end(stalled)
    assert others == [b"\x88\x00"] and not cut
    # A prefix of the history, at least the 256 that fill a queue, and not
    # the messages broadcast after the drop.
    assert 256 <= len(texts) < FLOOD
    assert texts == [f"m{i}" for i in range(len(texts))]

    # Dropped, so its unregistration leaves no line; the sender's does.
    sender.send_close(1000)
    lines = wait_for_log(server, lambda lines: sender_id in unregistered_ids(lines))
    assert stalled_id not in unregistered_ids(lines)
    assert registered_ids(lines) == [stalled_id, sender_id]


def test_stalled_reader_is_cut_off_at_the_write_deadline(server):
    joined = time.monotonic()
    stalled, stalled_id, sender, collector, sender_id = flood_past_a_stalled_reader(server, FLOOD)
    values_before = log_lines(server).count("value: ")
    # The blocked write fails at its deadline, 10 s after its message began
    # (after the join), and the write pump closes the connection; the read
    # pump's read ends with it (one more "value: " line).
    wait_for_log(server, lambda lines: lines.count("value: ") > values_before, timeout=15)
    assert time.monotonic() - joined > 9.9
    texts, others, _ = read_until_end(stalled)
    assert others == []           # no close frame: the queue was never drained
    assert len(texts) < 256
    assert texts == [f"m{i}" for i in range(len(texts))]

    # The others carry on.
    sender.send_text(b'{"text":"after"}')
    assert collector.wait_for(FLOOD + 1)[-1] == "after"
    sender.send_close(1000)
    lines = wait_for_log(server, lambda lines: sender_id in unregistered_ids(lines))
    assert stalled_id not in unregistered_ids(lines)
