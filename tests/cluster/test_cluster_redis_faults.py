"""Redis out of reach: a node that starts without it serves and queues, a
restarted Redis costs no message and repeats none, and a full queue refuses
with a log line. Each state change of a node's Redis connection is one log
line, however many retries it takes."""

import asyncio
import socket
import time

from conftest import HOST, Participant, redis_lines, run, two_nodes_chatting, wait_until
from wsclient import wait_for_log


def page_status(node):
    with socket.create_connection((HOST, node.port), timeout=5) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        return s.recv(64).split(b"\r\n")[0]


roles = ("publisher", "subscriber")


def test_without_redis_a_node_serves_queues_and_appends_in_order_once_redis_is_up(redis_down, nodes):
    async def scenario():
        (node,) = nodes(1)
        assert page_status(node) == b"HTTP/1.1 200 OK"
        alice = await Participant.join(node)
        for n in range(5):
            await alice.say(f"m{n}")
        await alice.nothing_more(0.5)
        time.sleep(1.5)  # several retries, still one line per connection
        down = [f"redis: {role} cannot reach {redis_down.address}: Connection refused" for role in roles]
        assert sorted(redis_lines(node)) == down

        redis_down.start()
        assert await alice.receive_until(5, timeout=15) == [(alice.id, f"m{n}") for n in range(5)]
        assert redis_down.stream_length() == 5
        up = [f"redis: {role} connected to {redis_down.address}" for role in roles]
        assert sorted(redis_lines(node)) == sorted(down + up)

    run(scenario)


def test_a_redis_restart_mid_chat_costs_no_message_and_repeats_none(redis, nodes):
    async def scenario():
        first, second, alice, bob, _ = await two_nodes_chatting(nodes)

        redis.stop()
        for node in (first, second):
            await asyncio.to_thread(wait_for_log, node, lambda lines: any(" lost " in line for line in lines))
        for n in range(3, 6):
            await alice.say(f"a{n}")
            await bob.say(f"b{n}")
        redis.start()
        for n in range(6, 8):
            await alice.say(f"a{n}")
            await bob.say(f"b{n}")

        seen = await alice.receive_until(16, timeout=15)
        assert await bob.receive_until(16, timeout=15) == seen
        assert sorted(text for _, text in seen) == sorted(f"{w}{n}" for w in "ab" for n in range(8))
        assert redis.stream_length() == 16
        await alice.nothing_more(0.5)

        # The history after the restart is the same, at a newcomer too.
        carol = await Participant.join(second)
        assert await carol.receive_until(16) == seen

        # Down once, up once more, for each connection of each node.
        for node in (first, second):
            lines = redis_lines(node)
            for role in ("publisher", "subscriber"):
                assert len([line for line in lines if line.startswith(f"redis: {role} connected")]) == 2, lines
                assert len([line for line in lines if line.startswith(f"redis: {role} lost")]) == 1, lines

    run(scenario)


def test_a_full_queue_refuses_with_a_log_line_and_keeps_what_it_took(redis_down, nodes):
    capacity = 10000  # the node's queue while Redis is away

    async def scenario():
        (node,) = nodes(1)
        alice = await Participant.join(node)
        for n in range(capacity + 2):
            await alice.say(f"m{n}")
        lines = await asyncio.to_thread(
            wait_for_log, node, lambda lines: sum("queue full" in line for line in lines) == 2, 20)
        assert f"redis: queue full, message from {alice.id} refused" in lines

        # Alice herself may well be dropped as a slow client by the burst
        # that follows; the stream tells what the node kept.
        redis_down.start()
        wait_until(lambda: redis_down.stream_length() == capacity, "the queue on the stream", 30)
        assert redis_down.texts() == [f"m{n}" for n in range(capacity)]

    run(scenario)
