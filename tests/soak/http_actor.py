"""Plain HTTP clients beside the chat: malformed request heads, pipelined
requests on one connection and range requests, each reply checked against
the page's bytes. None of them may leave a line in the log."""

import asyncio
import random

from wire import open_socket

WAIT = 30.0


async def read_response(reader):
    """(status, headers as a lower-case dict, body) of one response with a
    Content-Length (every reply these requests get has one)."""
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head[:-4].decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    body = await reader.readexactly(int(headers.get("content-length", "0")))
    return int(lines[0].split(" ")[1]), headers, body


async def exchange(request, replies):
    """Sends `request` whole and reads `replies` responses."""
    reader, writer = await open_socket()
    try:
        writer.write(request)
        return [await asyncio.wait_for(read_response(reader), WAIT) for _ in range(replies)]
    finally:
        writer.close()


def get(extra=b"", path=b"/"):
    return b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1:3000\r\n" + extra + b"\r\n"


MALFORMED = [
    (b"GARBAGE\r\n\r\n", 400),
    (b"GET / HTTP/1.1\r\nHost: a\r\nNo colon here\r\n\r\n", 400),
    (b"GET / HTTP/9.9\r\nHost: a\r\n\r\n", 505),
    (b"GET / HTTP/1.1\r\n\r\n", 400),                      # no Host
    (b"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: x\r\n\r\n", 400),
]


async def malformed(ledger, page):
    request, want = random.choice(MALFORMED)
    (status, _, _), = await exchange(request, 1)
    if status != want:
        ledger.fail(f"{request[:40]!r} got {status}, not {want}")


async def pipelined(ledger, page):
    count = random.randint(2, 6)
    replies = await exchange(get() * count, count)
    if any(status != 200 or body != page for status, _, body in replies):
        ledger.fail(f"pipelined requests: {[status for status, _, _ in replies]}")


async def ranged(ledger, page):
    first = random.randrange(len(page) - 1)
    last = random.randrange(first, len(page))
    (status, headers, body), = await exchange(get(b"Range: bytes=%d-%d\r\n" % (first, last)), 1)
    want = f"bytes {first}-{last}/{len(page)}"
    if status != 206 or body != page[first:last + 1] or headers.get("content-range") != want:
        ledger.fail(f"range {first}-{last}: {status} {headers.get('content-range')}")
    (status, headers, body), = await exchange(get(b"Range: bytes=0-9,-10\r\n"), 1)
    if status != 206 or not headers.get("content-type", "").startswith("multipart/byteranges; boundary="):
        ledger.fail(f"two ranges: {status} {headers.get('content-type')}")
    (status, _, _), = await exchange(get(b"Range: bytes=%d-\r\n" % len(page)), 1)
    if status != 416:
        ledger.fail(f"a range beyond the page: {status}")


async def http_client(ledger, page, stop):
    while not stop.is_set():
        kind = random.choice([malformed, pipelined, ranged])
        try:
            await kind(ledger, page)
        except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError) as failure:
            ledger.fail(f"{kind.__name__}: {failure!r}")
        ledger.counts["http exchanges"] += 1
        await asyncio.sleep(random.uniform(0.0, 0.2))
