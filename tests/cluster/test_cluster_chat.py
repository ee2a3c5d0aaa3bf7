"""Several nodes on one stream: participants of every node chat with each
other, all see one order (the stream's), and a newcomer at any node, one
started late or restarted included, gets the whole history."""

import asyncio

from conftest import Participant, run, two_nodes_chatting


def test_participants_of_three_nodes_see_one_order_the_streams(redis, nodes):
    async def scenario():
        cluster = nodes(3)
        people = [await Participant.join(node) for node in cluster for _ in range(2)]
        # Everybody talks at once, so the nodes' appends interleave.
        await asyncio.gather(*(p.say(f"{i}-{n}") for i, p in enumerate(people) for n in range(5)))
        total = len(people) * 5
        seen = [await p.receive_until(total) for p in people]
        for other in seen[1:]:
            assert other == seen[0]
        texts = [text for _, text in seen[0]]
        assert sorted(texts) == sorted(f"{i}-{n}" for i in range(len(people)) for n in range(5))
        # Each sender's messages keep the order they were sent in.
        for i in range(len(people)):
            assert [t for t in texts if t.startswith(f"{i}-")] == [f"{i}-{n}" for n in range(5)]
        # The senders are the participants, as their own nodes named them.
        senders = {sender for sender, _ in seen[0]}
        assert senders == {p.id for p in people}
        assert texts == redis.texts()
        for p in people:
            await p.nothing_more(0.2)

    run(scenario)


def test_a_node_started_late_gives_its_newcomer_the_whole_history(redis, nodes):
    async def scenario():
        _, _, alice, bob, history = await two_nodes_chatting(nodes)
        assert await bob.receive_until(6) == history

        (late,) = nodes(1, first_port=3003)
        carol = await Participant.join(late)
        assert await carol.receive_until(6) == history
        # And the late node is part of the chat from then on.
        await carol.say("c0")
        for p in (alice, bob, carol):
            assert (await p.receive_until(7))[-1] == (carol.id, "c0")

    run(scenario)


def test_a_killed_node_leaves_the_others_chatting_and_comes_back_with_the_history(redis, nodes):
    async def scenario():
        first, second = nodes(2)
        alice, bob = await Participant.join(first), await Participant.join(second)
        await alice.say("before")
        await alice.receive_until(1)

        second.kill()
        # Bob's connection ends with his node (his page would connect again).
        await asyncio.wait_for(bob.ws.wait_closed(), 5)
        await alice.say("while it is gone")
        await alice.receive_until(2)

        second.start()
        dave = await Participant.join(second)
        await dave.say("back")
        expected = [(alice.id, "before"), (alice.id, "while it is gone"), (dave.id, "back")]
        assert await dave.receive_until(3) == expected
        assert await alice.receive_until(3) == expected

    run(scenario)
