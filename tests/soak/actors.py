"""The soak's clients. Each actor connects, does its part and leaves in its
own way, and writes into the ledger what the server must have seen.

Chat texts are unique ("<actor>.<n>"), so a client waits for the echo of its
own message, and the checks find each text once in the final history.
"""

import asyncio
import json
import random
import re

from wire import OP_CLOSE, OP_CONT, OP_TEXT, Connection, ServerClosed, close_payload, frame_bytes

WAIT = 60.0   # seconds: longer than any wait the server itself may impose (a 10 s write deadline)


def marker(text):
    return b'<span class="text">' + text.encode() + b"</span>"


def sender_of(window, text):
    """The sender id in the rendering of `text` found in `window`."""
    m = re.search(rb'data-sender="([^"]*)"><span class="sender"[^>]*>[^<]*</span>' + re.escape(marker(text)),
                  window)
    assert m, window[-400:]
    return m.group(1).decode()


async def say(conn, ledger, text):
    """Sends one chat message and waits for its echo; returns the sender id."""
    payload = json.dumps({"text": text}).encode()
    conn.send_text(payload)
    ledger.sent(conn, payload, text)
    window = await conn.seen(marker(text), WAIT)
    conn.outstanding.clear()  # read in order: all sent before it was read too
    return sender_of(window, text)


async def join(ledger, name, rcvbuf=None, keep=False):
    """Connects and says hello; returns the connection and its id, or None
    when the server dropped it before the echo. The echo comes after the
    whole history, so from then on the replay is behind the client; until
    then the end of the replay may still fill its queue at the next
    broadcast, and the server drops it."""
    conn = await Connection.open(rcvbuf)
    ledger.handshakes += 1
    conn.start_reading(keep)
    try:
        return conn, await say(conn, ledger, f"{name}.hello")
    except ServerClosed:
        ledger.cut_off(conn)
        conn.close()
        return None


# Payloads that do not decode, each with the failure the server logs. Every
# one is still broadcast, as a message with an empty text.
BAD_JSON = [
    (b'{"text": "abc', "unexpected EOF"),
    (b"not json", "invalid character 'o' in literal null (expecting 'u')"),
    (b'{"text": 5}', "json: cannot unmarshal number into field Message.text of type string"),
    (b"[1]", "json: cannot unmarshal array into value of type Message"),
    (b'{"text" 1}', "invalid character '1' after object key"),
]


async def chat(conn, ledger, name, count, stop):
    """`count` messages, now and then one that does not decode."""
    for n in range(count):
        if stop.is_set():
            return
        if random.random() < 0.1:
            payload, error = random.choice(BAD_JSON)
            conn.send_text(payload)
            ledger.sent(conn, payload, None, error)
        await say(conn, ledger, f"{name}.{n}")
        await asyncio.sleep(random.uniform(0.05, 1.0))


# --- ways to leave ---------------------------------------------------------------
# Each sends its last bytes and returns the close code the server must
# answer with, what its failed read gives and the failure it logs. QUIET: no
# close frame answers; the server ends the connection once its read side
# has failed, and its write side may send its own empty close frame (1005)
# first, when it reaches the end of the closed queue before that.
QUIET = (None, 1005)

def leave_close(conn, code, reason, logged):
    conn.send_frame(OP_CLOSE, close_payload(code, reason))
    return code, b"", logged


def leave_fin(conn):
    conn.end_writing()
    return QUIET, b"", None


def leave_mid_frame(conn):
    # The header of a 100-byte frame and ten bytes of it, then the end.
    conn.send_raw(frame_bytes(OP_TEXT, b"x" * 100)[:16])
    conn.end_writing()
    return QUIET, b"", None


def leave_mid_message(conn, name):
    # A whole first fragment, then half a continuation: the failed read
    # holds the first fragment.
    first = f"{name} first fragment".encode()
    conn.send_frame(OP_TEXT, first, fin=False)
    conn.send_raw(frame_bytes(OP_CONT, b"y" * 60)[:30])
    conn.end_writing()
    return QUIET, first, None


BAD_FRAMES = [
    lambda: frame_bytes(OP_TEXT, b"rsv1", rsv=4),
    lambda: frame_bytes(OP_TEXT, b"unmasked", mask=False),
    lambda: frame_bytes(3, b"bad opcode"),
    lambda: frame_bytes(OP_CONT, b"nothing to continue"),
    lambda: frame_bytes(0x9, b"p" * 126),
]


def leave_bad_frame(conn):
    conn.send_raw(random.choice(BAD_FRAMES)())
    return 1002, b"", None


def leave_oversized(conn, name):
    if random.random() < 0.5:
        conn.send_text(b"z" * 600)
        return 1009, b"", None
    else:
        # 300 + 300 bytes: the second fragment crosses the limit, and the
        # failed read holds the first.
        first = (name + ".").encode().ljust(300, b"f")
        conn.send_frame(OP_TEXT, first, fin=False)
        conn.send_frame(OP_CONT, b"g" * 300)
        return 1009, first, None


async def leave(conn, ledger, name, how, client_id):
    """Leaves in the given way and checks what the server answers. A close
    frame with no code (1005) where another was due means the server had
    dropped the client just before. (After a QUIET leave, 1005 is what the
    write side sends once the hub has closed the queue at the client's
    unregistration; a drop in the moment between the leave and its read
    would look the same, and the log check would report it.)"""
    if how == "reset":
        conn.abort()
        ledger.read_ended()
        return
    if conn.closed.done():
        raise ServerClosed(conn.closed.result())
    try:
        if how == "close 1000":
            expect, last, logged = leave_close(conn, 1000, b"bye", "websocket: close 1000 (normal): bye")
        elif how == "close 1001":
            expect, last, logged = leave_close(conn, 1001, b"", None)
        elif how == "close 4000":
            expect, last, logged = leave_close(conn, 4000, b"later", "websocket: close 4000: later")
        elif how == "fin":
            expect, last, logged = leave_fin(conn)
        elif how == "mid frame":
            expect, last, logged = leave_mid_frame(conn)
        elif how == "mid message":
            expect, last, logged = leave_mid_message(conn, name)
        elif how == "bad frame":
            expect, last, logged = leave_bad_frame(conn)
        else:
            expect, last, logged = leave_oversized(conn, name)
    except OSError:
        # The server had closed the connection already: a drop.
        raise ServerClosed(await conn.ended(WAIT)) from None
    code = await conn.ended(WAIT)
    conn.close()
    if code == expect or (expect == QUIET and code in QUIET):
        ledger.read_ended(last, logged)
    elif code == 1005:
        # Its last bytes may or may not have been read before the close.
        ledger.maybe_values[last.decode()] += 1
        ledger.maybe_values[""] += 1
        if logged:
            ledger.maybe_errors[logged] += 1
        ledger.dropped.add(client_id)
        ledger.counts["dropped later"] += 1
    else:
        ledger.fail(f"{name} left by {how}: the server closed with {code}, expected {expect}")


WAYS_OUT = ["close 1000", "close 1001", "close 4000", "fin", "reset", "mid frame", "mid message",
            "bad frame", "oversized"]


# --- the actors ------------------------------------------------------------------

async def churner(ledger, name, stop, chatty, linger):
    """Joins, chats (with probability `chatty`) or stays up to `linger`
    seconds, and leaves in one of the ways above."""
    joined = await join(ledger, name)
    if joined is None:
        return
    conn, my_id = joined
    how = random.choice(WAYS_OUT)
    ledger.counts["left by " + how] += 1
    try:
        if random.random() < chatty:
            await chat(conn, ledger, name, random.randint(1, 4), stop)
        else:
            await asyncio.sleep(random.uniform(0.1, linger))
        await leave(conn, ledger, name, how, my_id)
    except ServerClosed as closed:
        if closed.code != 1005:
            ledger.fail(f"{name} ({my_id}) was cut off by the server ({closed.code}) before it left by {how}")
        ledger.cut_off(conn, my_id)
        conn.close()
        return
    except asyncio.TimeoutError:
        ledger.fail(f"{name} ({my_id}): no echo or close within {WAIT:g} s, {conn.length} bytes received")
        conn.close()
        return
    if how != "reset":
        ledger.keep(conn, name)


# A keeper's receive buffer: room for the harness's own stalls. This harness
# is one process, and it can stall for some 100 ms; a burst after a long
# replay goes round at 20,000 messages a second on a machine with cores to
# spare, so a keeper whose window is still small would be 256 renderings
# behind, and rightly dropped, for the harness's lag rather than its own.
KEEPER_RCVBUF = 4 << 20


async def keeper(ledger, name, stop, end_length, pace):
    """Stays from start to end, chatting every `pace` seconds or so; at the
    end it must hold the whole history, whose length in bytes the future
    `end_length` gives."""
    conn, my_id = await join(ledger, name, rcvbuf=KEEPER_RCVBUF)
    n = 0
    while not stop.is_set():
        await say(conn, ledger, f"{name}.{n}")
        n += 1
        try:
            await asyncio.wait_for(stop.wait(), random.uniform(0.5, 1.5) * pace)
        except asyncio.TimeoutError:
            pass
    await conn.reached(await end_length, WAIT)
    await leave(conn, ledger, name, "close 1001", my_id)
    ledger.keep(conn, name, whole=True)


async def burst(ledger, name, count, sent):
    """Sends `count` messages at about 200 a second while reading everything
    (a pace at which every other client keeps up, and a burst of a thousand
    well within the write deadline); sets the event `sent` when it has sent
    them (or cannot), and returns once its last one has come back, or None
    when the server dropped it."""
    try:
        return await send_burst(ledger, name, count, sent)
    finally:
        sent.set()  # whatever happened, the slow reader must not wait for ever


async def send_burst(ledger, name, count, sent):
    joined = await join(ledger, name)
    if joined is None:
        return None
    conn, my_id = joined
    last = f"{name}.{count - 1}"
    echo = conn.expect(marker(last))
    try:
        for n in range(count):
            text = f"{name}.{n}"
            payload = json.dumps({"text": text}).encode()
            conn.send_text(payload)
            ledger.sent(conn, payload, text)
            if n % 20 == 19:
                await conn.drain()
                await asyncio.sleep(0.1)
        sent.set()
        await asyncio.wait_for(echo, WAIT)
    except (ServerClosed, ConnectionError):
        # Dropped during its burst, as any reader is whose queue fills
        # (this harness is one process: when it falls behind, so do all
        # its readers).
        ledger.cut_off(conn, my_id)
        conn.close()
        return None
    conn.outstanding.clear()
    await leave(conn, ledger, name, "close 1001", my_id)
    ledger.keep(conn, name)
    return last


async def slow_reader(ledger, name, burst_size):
    """Reads the history, then stops reading while another client sends a
    burst bigger than its queue and the socket buffers hold: the server
    drops it. Its small receive buffer keeps the TCP window small, so the
    burst stays within what a client that reads holds in its buffers."""
    joined = await join(ledger, name, rcvbuf=4096)
    if joined is None:
        return
    conn, my_id = joined
    conn.pause()
    sent = asyncio.Event()
    bursting = asyncio.create_task(burst(ledger, name + "-burst", burst_size, sent))
    await sent.wait()
    await asyncio.sleep(0.5)
    # Asked for before reading resumes: the burst's end may be in the very
    # first bytes read, before the burster has seen its own echo.
    burst_end = conn.expect(marker(f"{name}-burst.{burst_size - 1}"))
    conn.resume.set()
    last = await bursting
    if last is not None:
        seen = asyncio.ensure_future(asyncio.wait_for(burst_end, WAIT))
    else:
        # The burster was dropped, so its burst may have been cut short,
        # and what of it came may or may not have dropped this reader.
        last = f"{name}.alone"
        try:
            await say(conn, ledger, last)
        except ServerClosed:
            ledger.cut_off(conn, my_id)
            conn.close()
            ledger.keep(conn, name)
            return
        seen = asyncio.ensure_future(asyncio.wait_for(conn.expect(marker(last)), WAIT))
    ended = asyncio.ensure_future(conn.ended(WAIT))
    await asyncio.wait([seen, ended], return_when=asyncio.FIRST_COMPLETED)
    if ended.done():
        # Dropped: its queue closed, what was queued and a close frame went
        # out, then the connection was closed, which ended the read side.
        seen.cancel()
        ledger.dropped.add(my_id)
        ledger.read_ended()
        ledger.counts["slow readers dropped"] += 1
        conn.close()
    else:
        ended.cancel()
        ledger.counts["slow readers kept up"] += 1
        await leave(conn, ledger, name, "close 1001", my_id)
    ledger.keep(conn, name)


async def replay_vanisher(ledger, name):
    """Resets its connection in the middle of the history replay. The hub
    may give it up while replaying (no log line) or it may leave through
    its read side (logged), depending on when its write side notices."""
    conn = await Connection.open(rcvbuf=4096)
    ledger.handshakes += 1
    await asyncio.sleep(random.uniform(0.0, 0.2))
    conn.abort()
    ledger.read_ended()
    ledger.either += 1
