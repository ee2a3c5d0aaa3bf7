"""Every participant who leaves is logged as leaving exactly once, however
it leaves and whatever the chat is doing meanwhile: while others chat, while
its history is being replayed, or after its own write side has failed. Only
a client dropped for a full queue leaves silently, and nobody here comes
near that (the history and the traffic stay well below 256 renderings)."""

import threading
import time

import pytest

from test_chat_replay_and_drop import Collector
from wsclient import WsClient, log_lines, open_registered, registered_ids, unregistered_ids, wait_for_log

HISTORY = 60
PEERS = 20


def leave_with_close_frame(ws):
    ws.send_close(1000)
    ws.read_to_end()
    ws.close()


def leave_with_fin(ws):
    ws.close()


def leave_with_reset(ws):
    ws.reset()


class Chatter(threading.Thread):
    """Sends a chat message every 10 ms until stopped, reading its own
    renderings so that it never falls behind."""

    def __init__(self, ws):
        super().__init__(daemon=True)
        self.ws = ws
        self.collector = Collector(ws)
        self.sent = 0
        self.stopped = threading.Event()
        self.start()

    def run(self):
        while not self.stopped.is_set():
            self.ws.send_text(b'{"text":"busy %d"}' % self.sent)
            self.sent += 1
            self.stopped.wait(0.01)

    def stop(self):
        self.stopped.set()
        self.join()
        self.collector.wait_for(HISTORY + self.sent)


@pytest.mark.parametrize("leave", [leave_with_close_frame, leave_with_fin, leave_with_reset])
def test_every_departure_under_traffic_is_logged_once(server, leave):
    chatter_ws, chatter_id = open_registered(server)
    for i in range(HISTORY):
        chatter_ws.send_text(b'{"text":"old %d"}' % i)
    chatter = Chatter(chatter_ws)

    # Each peer leaves right after its handshake, while its replay of the
    # history is under way and broadcasts keep coming.
    for _ in range(PEERS):
        leave(WsClient.open())
    chatter.stop()

    def all_left(lines):
        peers = [i for i in registered_ids(lines) if i != chatter_id]
        return len(peers) == PEERS and set(unregistered_ids(lines)) >= set(peers)

    lines = wait_for_log(server, all_left, timeout=10)
    time.sleep(0.2)  # a second line for anyone would come now
    lines = log_lines(server)
    peers = [i for i in registered_ids(lines) if i != chatter_id]
    assert sorted(unregistered_ids(lines)) == sorted(peers)
    assert chatter.sent + HISTORY < 256
