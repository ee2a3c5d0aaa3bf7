"""One checker for a room under a fault: what every participant received,
held against everything anyone saw, and against the histories newcomers
get afterwards.

Participants are real WebSocket clients (the websockets library). Each
keeps every rendering it received with the moment it arrived; a speaker
says unique texts ("NAME-N") at a steady rate. When a participant's
connection ends without the test closing it, it connects again to the next
node, as a page does through its balancer, and goes on: each connection is
a Session, and a new session receives the room's history first.

Room.check() counts, per participant (its sessions together):
  lost        messages it should have and has not: everything some
              participant saw, and everything said by a session that stayed
              connected to the end. A session that ended (its node was
              killed) owes only what comes before the last message it got.
  duplicated  every extra copy of a message within one session
  disordered  messages received after one that follows them in the room's
              order (the history a node started after the fault rebuilt
              from the stream, or else the first newcomer's)
  dropped     sessions the node ended (a close frame or a reset) that the
              test did not end by killing their node
and, per newcomer (one at every node once the room is quiet, and one at a
node started afterwards), lost, duplicated and disordered the same way,
plus `differs` when its history is not exactly the first newcomer's.
It also measures the longest time any participant went without a message
while the speakers spoke: the time until messages flowed again after a fault.
"""

import asyncio
import collections
import dataclasses
import socket
import time

import websockets

from wsclient import parse_rendering, split_renderings

ZERO = {"lost": 0, "duplicated": 0, "disordered": 0, "dropped": 0}


class Session:
    """One connection: its renderings as (moment, sender, text)."""

    def __init__(self, node):
        self.node = node
        self.received = []
        self.texts_sent = []
        self.ended = None        # why the connection ended: "closed" (by the test), "node" or "reset"
        self.excused = False     # its node was killed by the test
        self.ws = None

    def stayed(self):
        """Whether it is open, or was closed by the test, not by its node."""
        return self.ended in (None, "closed") and not self.excused

    def identities(self):
        return [(sender, text) for _, sender, text in self.received]

    def sender_id(self, everyone):
        """The id the node gave this session: the sender of its own messages
        as they came back (None if none came back)."""
        mine = set(self.texts_sent)
        for _, sender, text in self.received:
            if text in mine:
                return sender
        for session in everyone:
            for _, sender, text in session.received:
                if text in mine:
                    return sender
        return None


async def connect(node, timeout=5.0):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setblocking(False)
    try:
        await asyncio.wait_for(asyncio.get_running_loop().sock_connect(sock, (node.host, node.port)), timeout)
        return await asyncio.wait_for(websockets.connect(node.url, sock=sock, close_timeout=0.5,
                                                         max_size=None, max_queue=None), timeout)
    except BaseException:
        sock.close()
        raise


class Participant:
    """A speaker (rate > 0: says NAME-0, NAME-1, ... that many times a
    second) or a listener, first at `nodes[0]`; when its connection ends
    on the node's side it connects to the next node of `nodes` that takes
    it, as a page does."""

    def __init__(self, name, nodes, rate=0.0):
        self.name = name
        self.nodes = nodes
        self.rate = rate
        self.sessions = []
        self.said = 0
        self.speaking = rate > 0
        self.leaving = False
        self.task = None

    async def start(self):
        await self._open(0)
        self.task = asyncio.create_task(self._live())

    async def _open(self, first):
        """A session at the first node from nodes[first] on that takes it."""
        index = first
        while True:
            node = self.nodes[index % len(self.nodes)]
            session = Session(node)
            try:
                session.ws = await connect(node)
                self.sessions.append(session)
                return session
            except (OSError, asyncio.TimeoutError, websockets.InvalidHandshake, websockets.ConnectionClosed):
                index += 1
                await asyncio.sleep(0.05)

    async def _live(self):
        while True:
            session = self.sessions[-1]
            speaking = asyncio.create_task(self._speak(session)) if self.rate else None
            await self._receive(session)  # until the connection ends
            if speaking:
                speaking.cancel()
                await asyncio.gather(speaking, return_exceptions=True)
            if self.leaving:
                return
            await self._open(self.nodes.index(session.node) + 1)

    async def _receive(self, session):
        try:
            async for message in session.ws:
                now = time.monotonic()
                for rendering in split_renderings(message):
                    sender, text = parse_rendering(rendering)
                    session.received.append((now, sender, text))
        except websockets.ConnectionClosedError as closed:
            if not self.leaving:
                session.ended = "reset" if closed.rcvd is None else "node"
        except websockets.ConnectionClosedOK:
            pass
        if not self.leaving and session.ended is None:
            session.ended = "node"

    async def _speak(self, session):
        """Says the next texts at `rate`, catching up after a stall (a page
        queues what its user types meanwhile)."""
        interval = 1.0 / self.rate
        due = time.monotonic()
        while self.speaking:
            text = f"{self.name}-{self.said}"
            try:
                await session.ws.send('{"text":"%s"}' % text)
            except websockets.ConnectionClosed:
                return
            session.texts_sent.append(text)
            self.said += 1
            due += interval
            delay = due - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)
            elif delay < -1.0:
                due = time.monotonic()

    async def leave(self):
        self.leaving = True
        for session in self.sessions:
            if session.ended is None:
                session.ended = "closed"
        if self.task:
            self.task.cancel()
            await asyncio.gather(self.task, return_exceptions=True)
        await asyncio.gather(*(s.ws.close() for s in self.sessions if s.ws), return_exceptions=True)


@dataclasses.dataclass
class Report:
    participants: dict
    newcomers: dict
    longest_gap: float
    gap_at: str
    messages: int  # everything that somebody saw or a session that stayed said
    missing: list  # texts of those missing from the room's order, the first few
    order: list    # the room's order: (sender, text) as the node started last holds them

    def faults(self):
        """Every count that is not 0, by participant; {} when all went well."""
        found = {}
        for name, counts in list(self.participants.items()) + list(self.newcomers.items()):
            bad = {k: v for k, v in counts.items() if v and k not in ("received", "gap")}
            if bad:
                found[name] = bad
        return found

    def text(self):
        lines = [f"{'participant':<26}{'received':>9}{'lost':>7}{'dup':>6}{'order':>6}{'drop':>5}{'differs':>8}"
                 f"{'gap s':>7}"]
        for name, c in list(self.participants.items()) + list(self.newcomers.items()):
            gap = f"{c['gap']:>7.2f}" if "gap" in c else ""
            lines.append(f"{name:<26}{c['received']:>9}{c['lost']:>7}{c['duplicated']:>6}{c['disordered']:>6}"
                         f"{c.get('dropped', 0):>5}{c.get('differs', 0):>8}{gap}")
        lines.append(f"messages in the room: {self.messages}; longest gap in delivery: "
                     f"{self.longest_gap:.2f} s ({self.gap_at})")
        if self.missing:
            lines.append("missing from the room's history: " + ", ".join(self.missing))
        return "\n".join(lines)


class Room:
    """The participants of one scenario, the nodes they use, and the check."""

    def __init__(self):
        self.participants = []
        self.newcomers = []
        self.spoke_from = self.spoke_until = None

    async def populate(self, nodes, rate):
        """A speaker and a listener at each node, each with the other nodes
        to go to next."""
        for i, node in enumerate(nodes):
            order = nodes[i:] + nodes[:i]
            self.participants += [Participant(f"speaker{i + 1}", order, rate),
                                  Participant(f"listener{i + 1}", order)]
        for p in self.participants:
            await p.start()
        self.spoke_from = time.monotonic()

    def node_killed(self, node):
        """Tells the checker the test is about to kill `node`: its sessions'
        ends are excused."""
        for p in self.participants:
            for s in p.sessions:
                if s.node is node and s.ended is None:
                    s.excused = True

    async def speak_through(self, fault, after=2.0):
        """Lets the speakers speak while `fault` (a blocking function, run in
        a thread) runs and `after` seconds more, then stops them; they stay
        connected and go on receiving."""
        await asyncio.to_thread(fault)
        await asyncio.sleep(after)
        for p in self.participants:
            p.speaking = False
        self.spoke_until = time.monotonic()

    def _everyone_sessions(self):
        return [s for p in self.participants for s in p.sessions]

    async def settle(self, timeout=30.0, quiet=1.5):
        """Waits until no session that is still open receives anything for
        `quiet` seconds, or `timeout`."""
        deadline = time.monotonic() + timeout
        last = -1
        still = time.monotonic()
        while time.monotonic() < deadline:
            total = sum(len(s.received) for s in self._everyone_sessions())
            if total != last:
                last, still = total, time.monotonic()
            elif time.monotonic() - still > quiet:
                return
            await asyncio.sleep(0.1)

    async def welcome_newcomers(self, nodes, timeout=30.0):
        """One newcomer at each of `nodes`; returns once each has its history
        (nothing more for 1 s)."""
        made = []
        for node in nodes:
            p = Participant(f"newcomer@{node.ip}", [node])
            await p.start()
            made.append(p)
        self.newcomers += made
        deadline = time.monotonic() + timeout
        counts = None
        while time.monotonic() < deadline:
            now = [len(p.sessions[-1].received) for p in made]
            if now == counts and all(now):
                break
            counts = now
            await asyncio.sleep(1.0)

    async def leave(self):
        await asyncio.gather(*(p.leave() for p in self.participants + self.newcomers))

    # --- the check --------------------------------------------------------------

    def check(self):
        """The report. The room's order is the history of the last newcomer
        (the one at the node started last, which read it from the stream)."""
        sent_by_stayers = set()
        for p in self.participants:
            for s in p.sessions:
                if s.stayed():
                    who = s.sender_id(self._everyone_sessions())
                    sent_by_stayers.update((who, text) for text in s.texts_sent)
        seen = set()
        for s in self._everyone_sessions() + [s for p in self.newcomers for s in p.sessions]:
            seen.update(s.identities())
        required = seen | sent_by_stayers

        histories = [p.sessions[0].identities() for p in self.newcomers]
        order = dict.fromkeys(histories[-1] if histories else [])
        position = {m: i for i, m in enumerate(order)}

        def counts(sessions, whole):
            c = {"received": 0, "lost": 0, "duplicated": 0, "disordered": 0, "dropped": 0}
            for s in sessions:
                got = s.identities()
                copies = collections.Counter(got)
                c["received"] += len(got)
                c["duplicated"] += sum(n - 1 for n in copies.values())
                firsts = [position[m] for m in dict.fromkeys(got) if m in position]
                c["disordered"] += sum(1 for a, b in zip(firsts, firsts[1:]) if b < a)
                if whole or s.stayed():
                    owed = required
                else:
                    last = max(firsts, default=-1)
                    owed = {m for m in required if position.get(m, len(position)) <= last}
                c["lost"] += len(owed - copies.keys())
                c["dropped"] += int(s.ended in ("node", "reset") and not s.excused)
            return c

        participants = {p.name: counts(p.sessions, False) for p in self.participants}
        newcomers = {}
        for p in self.newcomers:
            c = counts(p.sessions[:1], True)
            del c["dropped"]
            c["differs"] = int(p.sessions[0].identities() != histories[0])
            newcomers[p.name] = c
        gaps = self.gaps()
        for name, (gap, _) in gaps.items():
            participants[name]["gap"] = gap
        worst = max(gaps, key=lambda name: gaps[name][0])
        gap, began = gaps[worst]
        missing = sorted(text for _, text in required - order.keys())
        return Report(participants, newcomers, gap, f"{worst}, from {began:.1f} s into the speech", len(required),
                      missing[:12], list(order))

    def gaps(self):
        """Per participant, the longest time between two messages it received
        while the speakers spoke (or between the speech's start or end and
        the nearest one), and when in the speech it began."""
        start, end = self.spoke_from, self.spoke_until
        result = {}
        for p in self.participants:
            moments = sorted(t for s in p.sessions for t, _, _ in s.received if start <= t <= end)
            marks = [start] + moments + [end]
            result[p.name] = max(((b - a, a - start) for a, b in zip(marks, marks[1:])), default=(0.0, 0.0))
        return result
