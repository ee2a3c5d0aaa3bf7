"""What the soak's clients did, and so what the server must have done.

Every actor writes here what it sent that the server must have read (each
becomes a "value: " line), the failures the server must log, the texts that
must be in the history, how its connection ended, and the record of what it
received. The checks at the end compare the server's log, the final history
and the clients' records with this.
"""

import collections
import dataclasses


@dataclasses.dataclass
class Received:
    """A client's record of its stream: how many rendering bytes, their hash."""
    name: str
    length: int
    digest: bytes
    whole: bool      # it stayed to the end, so it must hold the whole history


class Ledger:
    def __init__(self):
        self.values = collections.Counter()     # expected "value: " payloads
        self.errors = collections.Counter()     # expected "error: " texts
        self.texts = set()                      # texts that must be in the history once
        self.empty_texts = 0                    # messages that reach the history with no text
        # What a client dropped on joining had sent: the server may or may
        # not have read it before the connection closed.
        self.maybe_values = collections.Counter()
        self.maybe_errors = collections.Counter()
        self.maybe_texts = set()
        self.maybe_empty = 0
        self.handshakes = 0                     # connections upgraded
        self.dropped = set()                    # ids of clients the server dropped
        self.dropped_unknown = 0                # clients dropped before they learnt their id
        self.either = 0                         # clients that may leave unlogged (replay_vanisher)
        self.received = []                      # Received, one per client that read
        self.failures = []                      # what went wrong, in words
        self.counts = collections.Counter()     # figures for the report

    def sent(self, conn, payload, text=None, error=None):
        """A payload the server will read and broadcast: its "value: " line,
        its "error: " line when it does not decode, and its text. It stays
        outstanding on `conn` until an echo shows the server has read it."""
        self.values[payload.decode()] += 1
        self.counts["messages sent"] += 1
        if error is not None:
            self.errors[error] += 1
        if text is None:
            self.empty_texts += 1
        else:
            self.texts.add(text)
        conn.outstanding.append((payload.decode(), text, error))

    def cut_off(self, conn, client_id=None):
        """The server dropped `conn` (its queue was full at a broadcast: the
        end of its history replay was still in it, or the server's event
        loop fell behind the hub): no "client unregistered" line, and what
        it had sent since its last echo may or may not have been read."""
        self.maybe(conn)
        self.read_ended()
        if client_id is None:
            self.dropped_unknown += 1
            self.counts["dropped on joining"] += 1
        else:
            self.dropped.add(client_id)
            self.counts["dropped later"] += 1

    def maybe(self, conn):
        """What `conn` sent and did not see read becomes uncertain."""
        for value, text, error in conn.outstanding:
            self.values[value] -= 1
            self.maybe_values[value] += 1
            if error is not None:
                self.errors[error] -= 1
                self.maybe_errors[error] += 1
            if text is None:
                self.empty_texts -= 1
                self.maybe_empty += 1
            else:
                self.texts.discard(text)
                self.maybe_texts.add(text)
        conn.outstanding.clear()

    def read_ended(self, payload=b"", error=None):
        """The server's read of this connection failed: its last "value: "
        line holds what the failed read gave."""
        self.values[payload.decode()] += 1
        if error is not None:
            self.errors[error] += 1

    def keep(self, conn, name, whole=False):
        self.received.append(Received(name, conn.length, conn.digest.digest(), whole))

    def fail(self, text):
        self.failures.append(text)
