"""Exactly once, whatever happens to Redis under load: killed, stopped
cleanly and restarted, paused, its connections cut, its replies lost. Every
participant at every node sees each message exactly once, in the stream's
order, and nobody who reads is dropped by the backlog that follows an
outage. Each scenario counts, per participant, gaps, duplicates,
reorderings and drops (faults_per_participant); every count is 0.

The stream itself may hold a message twice (appending stays at least once:
a node sends an append again when it cannot know whether Redis took it);
the nodes deliver it once."""

import asyncio
import signal
import socket
import threading
import time

import pytest

from conftest import HOST, REDIS_PORT, Participant, faults_per_participant, no_faults, room_order, run

RATE = 250      # messages per second from each speaker
SECONDS = 6     # how long they speak


async def speak(speaker, index, count, sent):
    """Says "INDEX-0", "INDEX-1", ... at RATE per second, in groups of 5."""
    for n in range(count):
        await speaker.say(f"{index}-{n}")
        sent.append((speaker.id, f"{index}-{n}"))
        if n % 5 == 4:
            await asyncio.sleep(5 / RATE)


async def settle(participants, count, timeout):
    """Waits until every participant has received `count` messages or was
    dropped, or until `timeout`; then a moment longer for late copies."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and any(len(p.received) < count and not p.dropped for p in participants):
        await asyncio.sleep(0.05)
    await asyncio.sleep(1.0)


async def chat_through(cluster, redis, fault):
    """A speaker and a listener at every node of `cluster`; the speakers say
    RATE messages a second for SECONDS while `fault()` runs in a thread.
    Returns (everyone, what was sent)."""
    speakers = [await Participant.join(node) for node in cluster]
    listeners = [await Participant.join(node) for node in cluster]
    everyone = speakers + listeners
    for p in everyone:
        p.listen()
    sent = []
    count = RATE * SECONDS
    talk = asyncio.gather(*(speak(s, i, count, sent) for i, s in enumerate(speakers)))
    await asyncio.sleep(0.5)
    await asyncio.to_thread(fault)
    await talk
    await settle(everyone, len(sent), timeout=40)
    return everyone, sent


def restarts(stop, times, gap=0.8):
    def fault(redis):
        for _ in range(times):
            stop(redis)
            redis.start()
            time.sleep(gap)
    return fault


def pause(seconds):
    def fault(redis):
        redis.signal(signal.SIGSTOP)
        time.sleep(seconds)
        redis.signal(signal.SIGCONT)
    return fault


def cut_connections(times=20, gap=0.15):
    def fault(redis):
        for _ in range(times):
            redis.command("CLIENT", "KILL", "TYPE", "normal")
            time.sleep(gap)
    return fault


FAULTS = {
    "stopped cleanly (SIGTERM) and restarted, 3 times": restarts(lambda r: r.stop(), 3),
    "killed (SIGKILL) and restarted, twice": restarts(lambda r: r.kill(), 2),
    "paused 3 s, shorter than the nodes' I/O timeout": pause(3),
    "paused 7 s, longer than the nodes' I/O timeout": pause(7),
    "its connections cut 20 times": cut_connections(),
}


@pytest.mark.parametrize("fault", FAULTS.values(), ids=FAULTS.keys())
def test_every_participant_sees_each_message_once_in_the_streams_order(redis, nodes, fault):
    async def scenario():
        everyone, sent = await chat_through(nodes(3), redis, lambda: fault(redis))
        order = room_order(redis)
        assert set(sent) <= set(order), "messages the stream lost"
        # Each speaker's messages in the order they were said.
        for index in range(3):
            said = [text for _, text in order if text.startswith(f"{index}-")]
            assert said == sorted(said, key=lambda t: int(t.split("-")[1]))
        assert faults_per_participant(everyone, sent, order) == no_faults(everyone)

    run(scenario)


# --- lost replies ---------------------------------------------------------------------

class ReplyLosingProxy:
    """A TCP relay on PORT to Redis that, for the first `cuts` appends it
    sees (every `every`-th one), passes the command on, lets Redis apply it
    and closes both connections without passing the reply back: the node
    cannot know that its message is on the stream."""

    PORT = 6392

    def __init__(self, cuts, every=25):
        self.cuts = cuts
        self.every = every
        self.appends = 0
        self.listener = socket.create_server((HOST, self.PORT))
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.listener.close()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection((HOST, REDIS_PORT))
            cut = threading.Event()
            threading.Thread(target=self._to_redis, args=(client, server, cut), daemon=True).start()
            threading.Thread(target=self._from_redis, args=(server, client, cut), daemon=True).start()

    def _to_redis(self, client, server, cut):
        try:
            while data := client.recv(65536):
                if b"XADD" in data and self._cut_this_one():
                    cut.set()  # before Redis can answer: the answer is not passed on
                    server.sendall(data)
                    time.sleep(0.05)  # Redis applies it
                    break
                server.sendall(data)
        except OSError:
            pass
        self._close(client, server)

    def _from_redis(self, server, client, cut):
        try:
            while (data := server.recv(65536)) and not cut.is_set():
                client.sendall(data)
        except OSError:
            pass
        self._close(client, server)

    def _cut_this_one(self):
        self.appends += 1
        if self.cuts > 0 and self.appends % self.every == 0:
            self.cuts -= 1
            return True
        return False

    @staticmethod
    def _close(*sockets):
        for s in sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def test_an_append_whose_reply_was_lost_is_on_the_stream_twice_and_delivered_once(redis, nodes):
    proxy = ReplyLosingProxy(cuts=8)

    async def scenario():
        cluster = nodes(3, redis_address=f"{HOST}:{ReplyLosingProxy.PORT}")
        everyone, sent = await chat_through(cluster, redis, lambda: None)
        order = room_order(redis)
        assert redis.stream_length() - len(order) == 8, "each lost reply: one message twice on the stream"
        assert faults_per_participant(everyone, sent, order) == no_faults(everyone)
        # A newcomer's history has each message once too.
        newcomer = await Participant.join(cluster[0])
        assert await newcomer.receive_until(len(order)) == order
        await newcomer.nothing_more(0.3)

    try:
        run(scenario)
    finally:
        proxy.close()
