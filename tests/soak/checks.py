"""The checks after a soak: the history, the log and the process's
resources, against what the ledger says the clients did. Each returns a
list of failures in words (empty when all is well)."""

import collections
import hashlib
import re

from wsclient import RENDERING, registered_ids, unregistered_ids


def check_history(history, ledger):
    """`history`: every rendering byte the final observer received, which is
    the whole history. Every client's stream must be a prefix of it (each
    message once, in the one order), a client that stayed to the end must
    hold all of it, and every text sent is in it exactly once."""
    failures = []
    # One pass over the history, hashing up to each client's length.
    records = sorted(ledger.received, key=lambda r: r.length)
    digest, done = hashlib.sha256(), 0
    for record in records:
        if record.length > len(history):
            failures.append(f"{record.name} received {record.length} bytes, more than the history's {len(history)}")
            continue
        digest.update(history[done:record.length])
        done = record.length
        if digest.digest() != record.digest:
            failures.append(f"{record.name}: its {record.length} bytes are not the start of the history")
        if record.whole and record.length != len(history):
            failures.append(f"{record.name} stayed to the end but received {record.length} of {len(history)} bytes")

    text = history.decode()
    found = [m.group("text") for m in RENDERING.finditer(text)]
    if sum(len(m.group(0)) for m in RENDERING.finditer(text)) != len(text):
        failures.append("the history is not whole renderings")
    counts = collections.Counter(found)
    repeated = [t for t, n in counts.items() if n > 1 and t]
    if repeated:
        failures.append(f"texts more than once in the history: {repeated[:10]}")
    missing = ledger.texts - counts.keys()
    if missing:
        failures.append(f"{len(missing)} texts missing from the history, e.g. {sorted(missing)[:10]}")
    unknown = counts.keys() - ledger.texts - ledger.maybe_texts - {""}
    if unknown:
        failures.append(f"{len(unknown)} texts in the history nobody sent, e.g. {sorted(unknown)[:10]}")
    if not ledger.empty_texts <= counts[""] <= ledger.empty_texts + ledger.maybe_empty:
        failures.append(f"{counts['']} empty texts in the history, {ledger.empty_texts} expected "
                        f"(and up to {ledger.maybe_empty} more)")
    return failures, len(found)


def _compare(kind, got, want, maybe):
    """`got` must hold all of `want` and beyond it only some of `maybe`."""
    short, extra = want - got, (got - want) - maybe
    if not short and not extra:
        return []
    return [f"{kind} lines: unexpected {dict(list(extra.items())[:10])}, missing {dict(list(short.items())[:10])}"]


def check_log(lines, ledger):
    """Exactly the lines the events call for: a registration per upgraded
    connection, an unregistration for each client but the dropped ones,
    one "value: " per message read and per failed read, the failures of
    payloads and close frames, and nothing else."""
    failures = []
    registered = registered_ids(lines)
    unregistered = unregistered_ids(lines)
    if len(set(registered)) != len(registered) or len(registered) != ledger.handshakes:
        failures.append(f"{len(registered)} registrations ({len(set(registered))} distinct) "
                        f"for {ledger.handshakes} connections")
    repeated = [i for i, n in collections.Counter(unregistered).items() if n > 1]
    if repeated:
        failures.append(f"unregistered more than once: {repeated[:5]}")
    if set(unregistered) - set(registered):
        failures.append("unregistered without being registered")
    unlogged = set(registered) - set(unregistered)
    if not ledger.dropped <= unlogged:
        failures.append(f"dropped clients logged as unregistered: {sorted(ledger.dropped - unlogged)}")
    low = ledger.dropped_unknown
    if not low <= len(unlogged - ledger.dropped) <= low + ledger.either:
        failures.append(f"{len(unlogged - ledger.dropped)} other clients never unregistered: {low} were "
                        f"dropped on joining and up to {ledger.either} more may leave unlogged")

    values = collections.Counter(line[len("value: "):] for line in lines if line.startswith("value: "))
    errors = collections.Counter(line[len("error: "):] for line in lines if line.startswith("error: "))
    failures += _compare("value", values, ledger.values, ledger.maybe_values)
    failures += _compare("error", errors, ledger.errors, ledger.maybe_errors)
    other = [line for line in lines if not re.match(r"(client (un)?registered |value: |error: )", line)]
    if other:
        failures.append(f"{len(other)} other log lines, e.g. {other[:5]}")
    return failures
