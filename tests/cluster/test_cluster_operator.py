"""What an operator sees of a node: the line when it starts taking
participants, message lines without their texts under --log-texts=no, and
a stop on SIGTERM that tells each participant the node is going away
(close 1001) before the node ends, within a bounded time, while the other
nodes keep their participants."""

import asyncio
import signal
import time

import pytest

from conftest import Participant, run
from wsclient import open_registered


def test_a_node_says_where_it_takes_participants_and_how_much_history_it_read(redis, nodes):
    for n in range(3):
        redis.add("clientID", "00000000-0000-4000-8000-000000000001", "text", f"old {n}")
    redis.add("note", "not a chat message")
    (node,) = nodes(1)
    assert [line for line in node.lines() if line.startswith("chat-cluster:")] == [
        "chat-cluster: taking participants at 127.0.0.1:3001 (stream chat, 3 messages of history read)"]


def test_without_redis_the_line_says_no_history_was_read(redis_down, nodes):
    (node,) = nodes(1)
    assert "chat-cluster: taking participants at 127.0.0.1:3001 (stream chat, 0 messages of history read)" in node.lines()


# The second line is the read that met the close (its payload is empty).
@pytest.mark.parametrize("setting, lines", [
    ([], ['value: {"text":"a secret"}', "value: "]),
    (["--log-texts=yes"], ['value: {"text":"a secret"}', "value: "]),
    (["--log-texts", "no"], ["value: (19 bytes)", "value: (0 bytes)"]),
])
def test_log_texts_decides_whether_a_message_line_holds_the_text(redis, nodes, setting, lines):
    (node,) = nodes(1, args=setting)

    async def scenario():
        alice = await Participant.join(node)
        await alice.say("a secret")
        assert await alice.receive_until(1) == [(alice.id, "a secret")]

    run(scenario)
    assert [entry for entry in node.lines() if entry.startswith("value: ")] == lines
    if setting[-1:] == ["no"]:
        assert "secret" not in node.log()


def test_sigterm_closes_every_connection_with_going_away_then_ends_the_node(redis, nodes):
    first, second = nodes(2)
    # One client answers the close frame, one never reads again: the node
    # ends all the same, within its bound.
    answering, _ = open_registered(first)
    silent, _ = open_registered(first)

    async def scenario():
        bob = await Participant.join(second)
        started = time.monotonic()
        first.proc.send_signal(signal.SIGTERM)
        for ws in (answering, silent):
            assert ws.read_frame(timeout=2).raw == b"\x88\x02\x03\xe9"
        answering.send_close(1001)
        assert await asyncio.to_thread(first.proc.wait, 5) == 0
        assert time.monotonic() - started < 4.5  # the bound is 3 s
        # The rolling restart's other node keeps its participant, and the
        # room goes on there.
        await bob.say("still here")
        assert await bob.receive_until(1) == [(bob.id, "still here")]

    run(scenario)
    lines = first.lines()
    assert "chat-cluster: stopping (SIGTERM)" in lines
    # Both left as anyone does (the node closes its side after the close
    # frame), without an error line.
    assert len([line for line in lines if line.startswith("client unregistered ")]) == 2
    assert [line for line in lines if line.startswith("error")] == []
