"""Catch-up without drops. A node reads the entries already on the stream
into its history before it takes participants, so newcomers get them
through the replay. A backlog that reaches a node after an outage is fed to
its participants no faster than they take it: nobody who reads is dropped,
while a participant that stopped reading still is, by the 256 rule."""

import asyncio
import uuid

from conftest import Participant, faults_per_participant, no_faults, room_order, run
from wsclient import WsClient, parse_rendering, split_renderings

HISTORY = 60000


def write_history(redis, count):
    """`count` entries from three senders, as nodes write them but without
    the nodes' own identity fields; returns them as (sender, text)."""
    senders = [str(uuid.uuid4()) for _ in range(3)]
    messages = [(senders[n % 3], f"h{n}") for n in range(count)]
    conn = redis.connection()
    try:
        for start in range(0, count, 5000):
            conn.pipeline([("XADD", "chat", "*", "clientID", sender, "text", text)
                           for sender, text in messages[start:start + 5000]])
    finally:
        conn.close()
    return messages


def test_a_node_started_on_a_long_stream_reads_it_before_taking_participants(redis, nodes):
    history = write_history(redis, HISTORY)

    async def scenario():
        # Participants knock at once, as pages reconnecting to a restarted
        # node do; they read as fast as their network (64 kB in flight) lets them.
        (node,) = nodes(1, listening=False)
        early = await asyncio.gather(*(Participant.join(node, with_id=False, retry_for=20, rcvbuf=65536)
                                       for _ in range(4)))
        for p in early:
            p.listen()
        for p in early:
            await p.receive_until(HISTORY, timeout=60)
        assert faults_per_participant(early, history, room_order(redis)) == no_faults(early)

        speaker = await Participant.join(node)
        speaker.listen()
        await speaker.say("after")
        for p in early + [speaker]:
            assert (await p.receive_until(HISTORY + 1))[-1] == (speaker.id, "after")

    run(scenario)


# Renderings of about 4 kB: a participant that does not read fills the
# socket buffers between it and its node (some 4 MiB on the node's side)
# within about 1,000 of them, and then its queue of 256.
PADDED_TEMPLATE = ('<div class="message" data-sender="{{.ClientID}}"><i hidden>' + "." * 4000 +
                   '</i><span class="text">{{.Text}}</span></div>\n')
BACKLOG = 3000


def frames_until_end(ws):
    """(texts of the renderings, control frames) until the connection ends."""
    texts, controls, pending = [], [], []
    try:
        while True:
            frame = ws.read_frame(10)
            if frame.opcode & 0x8:
                controls.append(frame.raw)
                continue
            pending.append(frame.payload)
            if frame.fin:
                texts += [parse_rendering(r)[1] for r in split_renderings(b"".join(pending).decode())]
                pending = []
    except EOFError:
        return texts, controls


def test_a_backlog_after_an_outage_drops_only_the_participant_that_stopped_reading(redis, nodes):
    async def scenario():
        first, second = nodes(2)
        (first.workdir / "templates" / "message.html").write_text(PADDED_TEMPLATE)
        stalled = WsClient.open(rcvbuf=4096)  # at the first node; it never reads until the end
        readers = [await Participant.join(first, max_size=None), await Participant.join(second)]
        speaker = await Participant.join(second)
        for p in readers + [speaker]:
            p.listen()

        # Said while Redis is away: queued by the second node, appended at
        # once when Redis is back, read by both nodes as one backlog.
        redis.stop()
        sent = []
        for n in range(BACKLOG):
            await speaker.say(f"m{n}")
            sent.append((speaker.id, f"m{n}"))
        await asyncio.sleep(0.5)
        await asyncio.to_thread(redis.start)

        everyone = readers + [speaker]
        for p in everyone:
            await p.receive_until(BACKLOG, timeout=60)
        await asyncio.sleep(0.5)
        assert faults_per_participant(everyone, sent, room_order(redis)) == no_faults(everyone)

        texts, controls = await asyncio.to_thread(frames_until_end, stalled)
        assert controls == [b"\x88\x00"], "dropped: what was queued, then a close frame"
        assert 256 <= len(texts) < BACKLOG
        assert texts == [f"m{n}" for n in range(len(texts))]

    run(scenario)
