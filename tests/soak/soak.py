"""A soak of the chat server under churn. Run it through tests/soak/run,
which gives it a network namespace of its own.

For --duration seconds: a few keepers stay connected and chat; a steady
crowd of churners connect, read the history, some chat (now and then a
payload that is not JSON), and leave in every way there is (close frames
with and without a logged code, a plain FIN, a reset, a cut frame, a cut
fragmented message, a frame that breaks the protocol, an oversized
message); now and then a slow reader stops reading while a burst goes by
and is dropped, and a client resets in the middle of its history replay;
HTTP clients send malformed heads, pipelined requests and range requests.

Then it checks that the server is alive, that every client received a
prefix of the one history (those that stayed, all of it), that the log
holds exactly the lines these events call for, and that descriptors and
resident memory are back at their idle level, allowing for the history's
own growth. It prints the figures, and exits 1 on any failure.
"""

import argparse
import asyncio
import os
import random
import sys
import time

import actors  # through wire, puts tests/e2e (wsclient) on the import path
from checks import check_history, check_log
from http_actor import http_client
from ledger import Ledger
from server import REPO, Server
from wsclient import log_lines

# Resident memory that the history may add per message: the message, its
# id and text, and the bookkeeping around them, with room to spare.
HISTORY_BYTES_PER_MESSAGE = 1024
# What the allocator may keep beyond the idle level after a load: freed
# memory that it holds on to rather than returning it to the system.
RSS_SLACK = 16 << 20


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--server", default=str(REPO / "build" / "chat-server"))
    p.add_argument("--duration", type=float, default=60, help="seconds of load")
    p.add_argument("--churners", type=int, default=120, help="churners connected at once")
    p.add_argument("--linger", type=float, default=6, help="most seconds a quiet churner stays")
    p.add_argument("--chatty", type=float, default=0.4, help="share of churners that chat")
    p.add_argument("--keepers", type=int, default=10)
    p.add_argument("--pace", type=float, default=2.5, help="seconds between a keeper's messages")
    p.add_argument("--http", type=int, default=4, help="HTTP clients at once")
    p.add_argument("--slow-every", type=float, default=15, help="seconds between slow readers")
    p.add_argument("--burst", type=int, default=1000, help="messages in the burst that drops a slow reader")
    p.add_argument("--seed", type=int, default=None)
    args = p.parse_args()
    # The server runs in a directory of its own, so a path given relative
    # to where the soak was started must not stay relative.
    args.server = os.path.abspath(args.server)
    return args


async def crowd(ledger, args, stop):
    """Keeps `size` churners connected, each replaced when it leaves."""
    serial = 0
    running = set()
    while not stop.is_set():
        while len(running) < args.churners:
            serial += 1
            churner = actors.churner(ledger, f"c{serial}", stop, args.chatty, args.linger)
            running.add(asyncio.create_task(guard(ledger, f"c{serial}", churner)))
            ledger.counts["connections"] += 1
        done, running = await asyncio.wait(running, timeout=0.1, return_when=asyncio.FIRST_COMPLETED)
    await asyncio.gather(*running)


async def guard(ledger, name, actor):
    """Runs an actor; whatever it raises is a failure of the soak."""
    try:
        await actor
    except Exception as failure:  # every failure is reported, with its kind
        ledger.fail(f"{name}: {failure!r}")


async def now_and_then(ledger, every, stop, make, prefix):
    """Runs `make(n)` every `every` seconds until told to stop."""
    tasks, n = [], 0
    while not stop.is_set():
        try:
            await asyncio.wait_for(stop.wait(), every)
        except asyncio.TimeoutError:
            n += 1
            tasks.append(asyncio.create_task(guard(ledger, f"{prefix}{n}", make(n))))
    await asyncio.gather(*tasks)


async def lag(figures, stop):
    """The longest this harness's event loop fell behind, for the report."""
    loop = asyncio.get_running_loop()
    worst = 0.0
    while not stop.is_set():
        before = loop.time()
        await asyncio.sleep(0.1)
        worst = max(worst, loop.time() - before - 0.1)
        figures["harness lag max s"] = round(worst, 2)


async def warm_up(ledger):
    """Some connections and messages before the idle level is taken, so the
    allocator's arenas, the threads' first buffers and the descriptors of
    every event loop (opened when it first serves a connection) count as
    idle."""
    async def one(n):
        joined = await actors.join(ledger, f"w{n}")
        if joined:
            await actors.leave(joined[0], ledger, f"w{n}", "close 1001", joined[1])
    await asyncio.gather(*(one(n) for n in range(50)))


async def soak(args):
    ledger = Ledger()
    server = Server(args.server)
    page = (REPO / "templates" / "index.html").read_bytes()
    figures = {}
    failures = ["the soak did not finish"]
    try:
        await warm_up(ledger)
        idle_fds = await server.steady_fds()
        idle_rss = server.rss()
        sampler = asyncio.create_task(server.sample())

        stop = asyncio.Event()
        end_length = asyncio.get_running_loop().create_future()
        started = time.monotonic()
        # A slow reader's burst goes on after the stop until it is all sent.
        bursts = asyncio.ensure_future(
            now_and_then(ledger, args.slow_every, stop, lambda n: actors.slow_reader(ledger, f"s{n}", args.burst), "s"))
        work = [
            crowd(ledger, args, stop),
            *(guard(ledger, f"k{n}", actors.keeper(ledger, f"k{n}", stop, end_length, args.pace))
              for n in range(args.keepers)),
            bursts,
            now_and_then(ledger, 1.0, stop, lambda n: actors.replay_vanisher(ledger, f"v{n}"), "v"),
            *(http_client(ledger, page, stop) for _ in range(args.http)),
            lag(figures, stop),
        ]
        running = asyncio.gather(*work)
        await asyncio.sleep(args.duration)
        stop.set()
        # The keepers still listen: the observer's hello, the last message,
        # tells them the history is complete, so it waits for the last burst
        # (on a harness that falls behind, one can outlast the stop by many
        # seconds). Its own hello can drop an observer whose queue still
        # holds the end of the replay; the next one then tries.
        await bursts
        await asyncio.sleep(1.0)
        for attempt in range(10):
            joined = await actors.join(ledger, f"observer{attempt}", keep=True)
            if joined:
                break
        observer, _ = joined
        end_length.set_result(observer.length)
        await running
        await actors.leave(observer, ledger, "observer", "close 1001", None)
        ledger.keep(observer, "observer", whole=True)
        figures["load seconds"] = round(time.monotonic() - started, 1)

        settled = await server.settle(idle_fds, 30)
        sampler.cancel()
        failures = list(ledger.failures)
        if not server.alive():
            failures.append(f"the server ended with status {server.proc.returncode}")
            return failures, figures
        history_failures, messages = check_history(bytes(observer.keep), ledger)
        failures += history_failures
        # The log lines of the last departures may still be on their way.
        deadline = time.monotonic() + 15
        while check_log(log_lines(server), ledger) and time.monotonic() < deadline:
            await asyncio.sleep(0.2)
        failures += check_log(log_lines(server), ledger)
        final_fds, final_rss = server.fds(), server.rss()
        if not settled:
            failures.append(f"descriptors: {final_fds} at the end, {idle_fds} when idle")
        allowance = messages * HISTORY_BYTES_PER_MESSAGE + RSS_SLACK
        if final_rss > idle_rss + allowance:
            failures.append(f"resident memory: {final_rss >> 10} KiB at the end, {idle_rss >> 10} KiB idle, "
                            f"allowance {allowance >> 10} KiB")
        figures.update({
            "messages in history": messages,
            "history bytes": observer.length,
            "connections upgraded": ledger.handshakes,
            "descriptors idle/peak/final": f"{idle_fds}/{server.peak_fds}/{final_fds}",
            "resident KiB idle/peak/final": f"{idle_rss >> 10}/{server.peak_rss >> 10}/{final_rss >> 10}",
            **dict(sorted(ledger.counts.items())),
            "replay resets (may leave unlogged)": ledger.either,
        })
        if not ledger.counts["slow readers dropped"]:
            failures.append("no slow reader was dropped: the burst is too small for the buffers")
        return failures, figures
    finally:
        server.stop(keep_log=bool(failures))
        if failures:
            print(f"the server's log: {server.log_path}")


def main():
    args = parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    random.seed(seed)
    print(f"soak: {args.duration:g} s against {args.server} (seed {seed})", flush=True)
    failures, figures = asyncio.run(soak(args))
    for name, value in figures.items():
        print(f"  {name}: {value}")
    for failure in failures[:50]:
        print("FAIL", failure)
    print("soak:", "FAILED" if failures else "passed", flush=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
