#!/usr/bin/env python3
"""Fan-out speed: one participant sends, every participant receives.

For each client count N (default 1000 and 5000), starts a fresh server (so
no history is replayed), connects N-1 participants through worker processes
and one sender in this process, and then the sender writes M chat messages
back to back. Measured from the first message written until every one of
the N participants (the sender included) has received all M renderings:

  deliveries/s     M * N renderings delivered per second of wall time
  server CPU       the server's user+system CPU time over the same span,
                   per delivered rendering (rendering, queueing, framing,
                   writing)
  client CPU       the same for the worker processes: on 2 cores the Python
                   clients compete with the server, so wall time is a lower
                   bound of what the server alone can do; its CPU per
                   delivery is the figure to compare between builds.

M stays under the send queue's 256, so no participant can fall far enough
behind to be dropped; a loss is reported as a failure. Each run is bounded
(about 30 s for 5000 clients on 2 cores shared with other work; the whole
script under a minute).

Run in a network namespace of its own (the port is fixed):

    unshare -n sh -c 'ip link set lo up && \
        /usr/bin/python3 bench/fanout.py build/chat-server'
"""

import argparse
import asyncio
import json
import sys
import time

import wsload

MARKER = b"fanout-"


async def run_one(server, workers, n, m, timeout):
    loop = asyncio.get_running_loop()
    got_all = loop.create_future()

    def on_message(client):
        if client.markers >= m and not got_all.done():
            got_all.set_result(time.monotonic())

    (sender,) = await wsload.connect(lambda: wsload.WsClient(MARKER, on_message), 1)
    await loop.run_in_executor(None, server.wait_log_count, b"client registered ", n, 30)

    cpu0, client_cpu0 = server.cpu_seconds(), workers.cpu_seconds()
    t0 = time.monotonic()
    workers_done = loop.run_in_executor(None, workers.expect, m)
    for i in range(m):
        sender.send_text(json.dumps({"text": f"{MARKER.decode()}{i:06d} one line of chat"}).encode())
    try:
        sender_done = await asyncio.wait_for(got_all, timeout)
        done = max(sender_done, await asyncio.wait_for(workers_done, timeout))
    except asyncio.TimeoutError:
        sys.exit(f"timed out after {timeout} s: not every participant received {m} messages")
    cpu = server.cpu_seconds() - cpu0
    client_cpu = workers.cpu_seconds() - client_cpu0
    sender.transport.abort()

    deliveries = m * n
    wall = done - t0
    print(f"{n:6d} clients x {m} messages: {deliveries:8d} deliveries in {wall:6.2f} s = "
          f"{deliveries / wall:9.0f} /s; server CPU {cpu:5.2f} s = {cpu / deliveries * 1e6:5.2f} us/delivery; "
          f"client CPU {client_cpu:5.2f} s", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("server", help="path of the chat-server executable")
    ap.add_argument("--clients", default="1000,5000", help="comma-separated client counts")
    ap.add_argument("--messages", type=int, default=40, help="messages sent (at most 256)")
    ap.add_argument("--per-process", type=int, default=2500, help="connections per worker process")
    ap.add_argument("--timeout", type=float, default=50, help="seconds allowed per run")
    args = ap.parse_args()
    if not 0 < args.messages <= 256:
        sys.exit("--messages must be 1..256: more could overflow a participant's send queue")

    wsload.raise_fd_limit()
    print(f"load average {wsload.load_average()}", flush=True)
    for n in (int(x) for x in args.clients.split(",")):
        with wsload.Server(args.server) as server, \
                wsload.Workers(n - 1, args.per_process, MARKER) as workers:
            workers.wait_ready()
            asyncio.run(run_one(server, workers, n, args.messages, args.timeout))
    print(f"load average {wsload.load_average()}")


if __name__ == "__main__":
    main()
