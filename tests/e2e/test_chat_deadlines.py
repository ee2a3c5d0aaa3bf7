"""The participant's clock: a ping every 54 seconds from the write pump's
start, and the 60 seconds the server waits for a pong before it lets the
connection go. One run of about a minute watches three clients at once:
one that answers the ping, one that never does, and one that answers and
chats after the first deadline has passed."""

import threading
import time

from wsclient import OP_PING, OP_PONG, log_lines, open_registered, parse_rendering, unregistered_ids, wait_for_log

PING_PERIOD = 54.0
PONG_WAIT = 60.0
SLACK = 1.5  # a busy test machine's lateness, either way


class PingWatcher(threading.Thread):
    """Reads a client's frames in the background: the times of its pings,
    answered with a pong when asked, and when the connection ended."""

    def __init__(self, ws, answer):
        super().__init__(daemon=True)
        self.ws, self.answer = ws, answer
        self.pings, self.texts, self.ended = [], [], None
        self.start()

    def run(self):
        try:
            while True:
                frame = self.ws.read_frame(timeout=PONG_WAIT + 10)
                if frame.opcode == OP_PING:
                    self.pings.append(time.monotonic())
                    assert frame.raw == b"\x89\x00", frame.raw
                    if self.answer:
                        self.ws.send_frame(OP_PONG, frame.payload)
                elif frame.opcode == 0x1:
                    self.texts.append(parse_rendering(frame.payload.decode())[1])
        except EOFError:
            self.ended = time.monotonic()
        except Exception:  # noqa: BLE001 - a timeout: the test looks at what was seen
            pass


def test_pings_every_54_seconds_and_a_silent_peer_is_let_go_after_60(server):
    answering, answering_id = open_registered(server)
    start = time.monotonic()
    silent, silent_id = open_registered(server)
    chatting, _ = open_registered(server)
    watchers = {name: PingWatcher(ws, answer=name != "silent")
                for name, ws in [("answering", answering), ("silent", silent), ("chatting", chatting)]}

    time.sleep(PONG_WAIT + SLACK + 0.5)
    chatting.send_text(b'{"text":"after the deadline"}')
    wait_for_log(server, lambda lines: silent_id in unregistered_ids(lines), timeout=5)
    time.sleep(0.5)

    for name, w in watchers.items():
        assert len(w.pings) == 1, (name, [p - start for p in w.pings])
        assert abs(w.pings[0] - start - PING_PERIOD) < SLACK, (name, w.pings[0] - start)
    silent_watch = watchers["silent"]
    assert silent_watch.ended is not None and abs(silent_watch.ended - start - PONG_WAIT) < SLACK, \
        silent_watch.ended and silent_watch.ended - start
    # The others answered and stay; a message after the deadline still goes round.
    assert watchers["answering"].ended is None and watchers["chatting"].ended is None
    assert "after the deadline" in watchers["answering"].texts
    lines = log_lines(server)
    assert answering_id not in unregistered_ids(lines)
    # The read deadline is no failure the read pump logs: only its empty value.
    after = lines[lines.index("client registered " + silent_id) + 1:]
    assert [l for l in after if l.startswith("error")] == []
