"""Whatever other tools write to the stream, no entry is fatal and every
node makes the same decision about it, so histories stay identical: an
entry a node cannot use is skipped with one log line at every node; a text
that is not valid UTF-8 is delivered with each invalid byte replaced by
U+FFFD; fields a node does not know are ignored."""

import asyncio

from conftest import Participant, run, two_nodes_chatting

SENDER = "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b"
NODE = "9a5e1c3f-4b2d-4e8f-8a6b-0c1d2e3f4a5b"

# (fields of the entry, why every node skips it)
UNUSABLE = [
    ([b"text", b"hello"], "no clientID"),
    ([b"clientID", b"", b"text", b"hello"], "clientID is not a client identifier"),
    ([b"clientID", b"abc", b"text", b"hello"], "clientID is not a client identifier"),
    ([b"clientID", SENDER[:-1].encode(), b"text", b"hello"], "clientID is not a client identifier"),
    ([b"clientID", SENDER.upper().encode(), b"text", b"hello"], "clientID is not a client identifier"),
    ([b"clientID", SENDER.replace("-", "x").encode(), b"text", b"hello"], "clientID is not a client identifier"),
    ([b"clientID", b"\xff" * 36, b"text", b"hello"], "clientID is not a client identifier"),
    ([b"clientID", SENDER.encode()], "no text"),
    ([b"clientID", SENDER.encode(), b"text", b"x" * 4097], "text longer than 4096 bytes"),
    ([b"clientID", SENDER.encode(), b"text", b"a", b"text", b"b"], "text given twice"),
    ([b"clientID", SENDER.encode(), b"text", b"hello", b"node", NODE.encode()], "node without seq"),
    ([b"clientID", SENDER.encode(), b"text", b"hello", b"seq", b"1"], "seq without node"),
    ([b"clientID", SENDER.encode(), b"text", b"hello", b"node", b"n1", b"seq", b"1"], "node is not an identifier"),
    ([b"clientID", SENDER.encode(), b"text", b"hello", b"node", NODE.encode(), b"seq", b"01"],
     "seq is not a sequence number"),
    ([b"clientID", SENDER.encode(), b"text", b"hello", b"node", NODE.encode(), b"seq", b"-3"],
     "seq is not a sequence number"),
]

# Delivered, with their texts as every participant sees them.
INVALID_UTF8 = b"caf\xe9 \xed\xa0\x80 ok \xf0\x9f\x98"
MENDED = "caf\ufffd \ufffd\ufffd\ufffd ok \ufffd\ufffd\ufffd"
USABLE = [
    ([b"clientID", SENDER.encode(), b"text", INVALID_UTF8], MENDED),
    # Another tool's entry: no identity of a node, a field nobody reads.
    ([b"lang", b"en", b"clientID", SENDER.encode(), b"text", b"plain \xe2\x9c\x93"], "plain \u2713"),
    ([b"clientID", SENDER.encode(), b"text", b"", b"node", NODE.encode(), b"seq", b"7"], ""),
]


def test_every_node_skips_the_entries_it_cannot_use_and_mends_invalid_utf8(redis, nodes):
    async def scenario():
        first, second, alice, bob, before = await two_nodes_chatting(nodes, rounds=1)
        await bob.receive_until(len(before))

        skipped = [(redis.add(*fields), why) for fields, why in UNUSABLE]
        for fields, _ in USABLE:
            redis.add(*fields)
        await bob.say("after")

        expected = before + [(SENDER, text) for _, text in USABLE] + [(bob.id, "after")]
        for p in (alice, bob):
            assert await p.receive_until(len(expected)) == expected
            await p.nothing_more(0.2)

        # A node started now makes the same history from the stream, and
        # renders it for its newcomer.
        (third,) = nodes(1, first_port=3003)
        carol = await Participant.join(third)
        assert await carol.receive_until(len(expected)) == expected

        for node in (first, second, third):
            assert node.proc.poll() is None
            lines = node.lines()
            for id, why in skipped:
                assert lines.count(f"redis: entry {id} skipped: {why}") == 1, (id, why, lines[-30:])
            assert sum(" skipped: " in line for line in lines) == len(skipped)

    run(scenario)


def test_a_message_of_one_node_repeated_on_the_stream_is_delivered_once(redis, nodes):
    """The same node and sequence number twice, as after a lost reply,
    however far apart: the later entry is skipped, with one log line."""
    async def scenario():
        (node,) = nodes(1)
        alice = await Participant.join(node)
        identity = [b"node", NODE.encode(), b"seq", b"5"]
        redis.add(b"clientID", SENDER.encode(), b"text", b"one", *identity)
        await alice.say("between")
        await alice.receive_until(2)
        repeat = redis.add(b"clientID", SENDER.encode(), b"text", b"one", *identity)
        # An older sequence number of the same node is a repeat too.
        older = redis.add(b"clientID", SENDER.encode(), b"text", b"zero", b"node", NODE.encode(), b"seq", b"4")
        redis.add(b"clientID", SENDER.encode(), b"text", b"two", b"node", NODE.encode(), b"seq", b"6")

        assert await alice.receive_until(3) == [(SENDER, "one"), (alice.id, "between"), (SENDER, "two")]
        await alice.nothing_more(0.3)
        lines = await asyncio.to_thread(node.lines)
        for id in (repeat, older):
            assert lines.count(f"redis: entry {id} skipped: a repeat (node {NODE} delivered up to seq 5)") == 1, \
                lines[-10:]

    run(scenario)
