"""Running out of descriptors: peers that hold connections open must not end
the server. It stops accepting while its descriptor table is nearly full
(one log line), keeps serving the participants it has, and accepts again
once descriptors free (one more line). Even a table that is full to the last
slot still lets the hub read the message template."""

import os
import re
import resource
import time

from conftest import HttpReader, connect
from wsclient import WsClient, handshake_request, log_lines, open_registered, parse_rendering, wait_for_log

PAUSED = re.compile(r"^http: not accepting connections: (\d+) of (\d+) descriptors in use$")
RESUMED = re.compile(r"^http: accepting connections again: (\d+) of (\d+) descriptors in use$")

# Low enough to fill quickly, high enough for the server's own descriptors:
# each event loop (one per core it may use) holds three.
LIMIT = max(128, 3 * len(os.sched_getaffinity(0)) + 80)


def state_lines(lines):
    """The accept loop's changes of state, as ("paused"|"resumed", in use, limit)."""
    out = []
    for line in lines:
        for name, pattern in (("paused", PAUSED), ("resumed", RESUMED)):
            m = pattern.match(line)
            if m:
                out.append((name, int(m.group(1)), int(m.group(2))))
    return out


def assert_alternating(changes):
    """One line per change of state: paused and resumed take turns, from a pause."""
    assert changes, changes
    assert [c[0] for c in changes] == ["paused", "resumed"] * (len(changes) // 2) + ["paused"] * (len(changes) % 2), \
        changes


def test_idle_connections_do_not_cut_off_the_room(start_server):
    def low_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (LIMIT, LIMIT))

    server = start_server(preexec=low_limit)
    alice, alice_id = open_registered(server)
    bob, _ = open_registered(server)
    page = connect()  # a browser's connection, kept alive

    # Plain TCP connections that never send a byte: the HTTP server keeps
    # them for ever. More of them than the table holds.
    idle = [connect() for _ in range(LIMIT + 72)]
    lines = wait_for_log(server, lambda lines: state_lines(lines))
    changes = state_lines(lines)
    assert changes[0][0] == "paused" and changes[0][2] == LIMIT and changes[0][1] <= LIMIT, changes

    # The room goes on: a message goes round, the page is still served.
    alice.send_text(b'{"text":"still here"}')
    for ws in (alice, bob):
        renderings, _ = ws.read_renderings(1)
        assert [parse_rendering(r) for r in renderings] == [(alice_id, "still here")]
    page.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    assert HttpReader(page).read_response().status == 200

    # Once the idle connections go, a newcomer joins and gets the history.
    for sock in idle:
        sock.close()
    carol, _ = open_registered(server)
    renderings, _ = carol.read_renderings(1)
    assert [parse_rendering(r) for r in renderings] == [(alice_id, "still here")]

    lines = wait_for_log(server, lambda lines: state_lines(lines)[-1][0] == "resumed")
    changes = state_lines(lines)
    assert_alternating(changes)
    assert all(c[1] < changes[0][1] for c in changes if c[0] == "resumed"), changes
    assert not any("Accept error" in line for line in lines), lines
    assert server.proc.poll() is None


def lowest_free_descriptor(pid):
    used = {int(name) for name in os.listdir(f"/proc/{pid}/fd")}
    return next(n for n in range(len(used) + 1) if n not in used)


def test_full_table_still_renders_and_recovers(server):
    alice, alice_id = open_registered(server)
    bob, _ = open_registered(server)
    alice.send_text(b'{"text":"before"}')
    for ws in (alice, bob):
        ws.read_renderings(1)

    # From outside, the limit drops to the lowest free descriptor number:
    # every open in the server now fails with "too many open files".
    pid = server.proc.pid
    soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (lowest_free_descriptor(pid), hard))

    alice.send_text(b'{"text":"during"}')
    for ws in (alice, bob):
        renderings, _ = ws.read_renderings(1)
        assert [parse_rendering(r) for r in renderings] == [(alice_id, "during")]

    # A newcomer cannot be accepted now; it waits in the listener's queue
    # and is taken once the limit is back.
    sock = connect()
    sock.sendall(handshake_request())
    wait_for_log(server, lambda lines: [c[0] for c in state_lines(lines)] == ["paused"])
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))
    lines = wait_for_log(server, lambda lines: [c[0] for c in state_lines(lines)] == ["paused", "resumed"])
    carol = WsClient(sock)
    assert carol._read_until(b"\r\n\r\n").startswith(b"HTTP/1.1 101 ")
    renderings, _ = carol.read_renderings(2)
    assert [parse_rendering(r)[1] for r in renderings] == ["before", "during"]
    assert not any(line.startswith("template parsing") for line in lines), lines
    time.sleep(0.2)
    assert server.proc.poll() is None
