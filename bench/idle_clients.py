#!/usr/bin/env python3
"""Resident memory of the server per idle participant.

Starts the server (path as argument) in a temporary working directory,
reads its VmRSS with no client, then connects the clients in two equal
steps through worker processes (raw WebSocket handshakes, pings answered),
waits after each step until the server has logged "client registered" for
every one of them and has settled, and reads VmRSS again. Prints

  per client      (RSS with all clients - RSS idle) / clients
  marginal        (RSS with all - RSS with half) / (clients - half): the cost
                  of one more participant once the process has warmed up
                  (thread arenas, the first allocations of each size)

The goal is under 3.3 KB (3,379 bytes) resident per idle participant.

The server listens on the fixed port 3000; run this in a network namespace
of its own, and with the open-file limit it may raise to (20,000 here: the
server needs one descriptor per client):

    unshare -n sh -c 'ip link set lo up && \
        /usr/bin/python3 bench/idle_clients.py build/chat-server --clients 10000'
"""

import argparse
import sys
import time

import wsload

GOAL = 3.3 * 1024


def settle(server, seconds):
    """Waits until the server's RSS stops changing (or `seconds` pass)."""
    deadline = time.monotonic() + seconds
    last = server.rss()
    while time.monotonic() < deadline:
        time.sleep(0.5)
        now = server.rss()
        if now == last:
            break
        last = now
    return last


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("server", help="path of the chat-server executable")
    ap.add_argument("--clients", type=int, default=10000)
    ap.add_argument("--per-process", type=int, default=5000,
                    help="connections per worker process (at most ~9000)")
    args = ap.parse_args()

    limit = wsload.raise_fd_limit()
    if args.clients + 64 > limit:
        sys.exit(f"{args.clients} clients need more than the open-file limit of {limit}")
    half = args.clients // 2

    with wsload.Server(args.server) as server:
        idle = settle(server, 3)
        idle_anon = server.status("RssAnon")
        print(f"load average {wsload.load_average()}")
        print(f"idle:   VmRSS {idle / 1024:9.0f} KiB")

        steps = []
        workers = []
        try:
            for target in (half, args.clients):
                w = wsload.Workers(target - (steps[-1][0] if steps else 0), args.per_process,
                                   first_address=10 + 40 * len(workers))
                workers.append(w)
                w.wait_ready()
                server.wait_log_count(b"client registered ", target, timeout=120)
                rss = settle(server, 5)
                steps.append((target, rss, server.status("RssAnon")))
                print(f"{target:6d} clients: VmRSS {rss / 1024:9.0f} KiB")
        finally:
            for w in workers:
                w.close()

    (n1, rss1, _), (n2, rss2, anon2) = steps
    per_client = (rss2 - idle) / n2
    marginal = (rss2 - rss1) / (n2 - n1)
    print(f"per client: {per_client:7.0f} bytes  (anonymous memory {(anon2 - idle_anon) / n2:.0f})")
    print(f"marginal:   {marginal:7.0f} bytes  (from {n1} to {n2} clients)")
    verdict = "met" if per_client < GOAL else "NOT met"
    print(f"goal: under {GOAL:.0f} bytes per idle client: {verdict}")


if __name__ == "__main__":
    main()
