"""--history-limit N: over a run of ten times N messages, every node keeps
the newest N and the stream about N, so a node's memory and the stream's
stay flat once N is reached; every node's newcomer, one at a node started
afterwards included, gets the same newest N, and no slower at 10 N than at
2 N."""

import asyncio
import subprocess
import time
import urllib.request

from conftest import CLUSTER_BIN, HOST, Participant, run

LIMIT = 300
TEXT = "x" * 480  # messages near the most a participant may send, so a history that grows shows


def sanitized():
    """A sanitizer's allocator holds freed memory back for a while, so
    resident memory says nothing of what the node keeps."""
    libraries = subprocess.run(["ldd", str(CLUSTER_BIN)], capture_output=True, text=True).stdout
    return "libasan" in libraries or "libtsan" in libraries


def resident(node):
    with urllib.request.urlopen(f"http://{HOST}:{node.metrics_port}/metrics", timeout=5) as reply:
        for line in reply.read().decode().splitlines():
            if line.startswith("process_resident_memory_bytes "):
                return float(line.split()[1])


def stream_bytes(redis):
    return int(redis.command("MEMORY", "USAGE", "chat")[0])


def test_the_history_stays_at_its_limit_in_every_node_and_on_the_stream(redis, nodes):
    cluster = nodes(2, metrics=True, args=["--history-limit", str(LIMIT)])

    async def scenario():
        speakers = [await Participant.join(node) for node in cluster]
        for p in speakers:
            p.listen()
        said = []

        async def say(count):
            # In steps of half the bound, each delivered before the next: a
            # node more than N entries behind the stream would miss what
            # was trimmed before it read it (deploy.md says so).
            for _ in range(count // (LIMIT // 2)):
                for _ in range(LIMIT // 2):
                    p = speakers[len(said) % 2]
                    said.append((p.id, f"{len(said)} {TEXT}"))
                    await p.say(said[-1][1])
                for p in speakers:
                    await p.receive_until(len(said), timeout=60)
            assert speakers[1].received == speakers[0].received

        async def newcomers_get_the_newest(at):
            times = []
            for node in at:
                start = time.monotonic()
                newcomer = await Participant.join(node)
                # The newest N in the room's order, which the speakers saw.
                newest = speakers[0].received[-LIMIT:]
                assert await newcomer.receive_until(LIMIT, timeout=30) == newest, node.port
                times.append(time.monotonic() - start)
                await newcomer.nothing_more(0.1)
                await newcomer.ws.close()
            return times

        await say(2 * LIMIT)
        at_2n = await newcomers_get_the_newest(cluster)
        memory_2n = [resident(node) for node in cluster]
        stream_2n = stream_bytes(redis)

        await say(8 * LIMIT)
        at_10n = await newcomers_get_the_newest(cluster)
        memory_10n = [resident(node) for node in cluster]
        stream_10n = stream_bytes(redis)

        # The stream holds at least N, as MAXLEN ~ trims whole nodes of its
        # storage: at most one node (100 entries) more.
        assert LIMIT <= redis.stream_length() <= LIMIT + 100
        # Kept, the 8 N messages more would cost at least their texts: on
        # the stream, and in each node (with their renderings, three times
        # that, measured).
        texts = 8 * LIMIT * len(TEXT)
        assert stream_10n - stream_2n < texts / 4, (stream_2n, stream_10n)
        if not sanitized():
            for before, after in zip(memory_2n, memory_10n):
                assert after - before < texts, (memory_2n, memory_10n)
        # As long as with the same N: a loose bound, the speed itself is
        # the benchmarks' business.
        assert max(at_10n) < 3 * max(at_2n) + 0.5, (at_2n, at_10n)

        # A node started now reads about N from the stream and keeps N.
        (late,) = nodes(1, first_port=3003, args=["--history-limit", str(LIMIT)])
        await newcomers_get_the_newest([late])
        assert any(f"(stream chat, {LIMIT + n} messages of history read)" in line
                   for line in late.lines() for n in range(101)), late.lines()

    run(scenario)
