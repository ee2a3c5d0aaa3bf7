"""The opening handshake at /ws as a peer sees it: the exact 101 response,
the refusals on a connection that stays usable, and a first frame that
comes with the request head."""

import re

import pytest

from conftest import HttpReader, connect, is_closed, read_all
from wsclient import (OP_TEXT, WsClient, frame_bytes, handshake_request, log_lines, registered_ids,
                      wait_for_log)

UUID_V4 = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")


@pytest.mark.parametrize("key, accept, extra", [
    # The sample handshake of RFC 6455, section 1.3.
    (b"dGhlIHNhbXBsZSBub25jZQ==", b"s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", b""),
    # Offered subprotocols and compression are ignored: still three headers.
    (b"AQIDBAUGBwgJCgsMDQ4PEA==", b"C/0nmHhBztSRGR1CwL6Tf4ZjwpY=",
     b"Sec-WebSocket-Protocol: chat, superchat\r\n"
     b"Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"
     b"Origin: http://127.0.0.1:3000\r\n"),
])
def test_switching_protocols_response_is_exact(server, key, accept, extra):
    sock = connect()
    sock.sendall(handshake_request(key, extra=extra))
    ws = WsClient(sock)
    head = ws._read_until(b"\r\n\r\n")
    assert head == (b"HTTP/1.1 101 Switching Protocols\r\n"
                    b"Upgrade: websocket\r\n"
                    b"Connection: Upgrade\r\n"
                    b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    # Registered with an identifier; an empty history sends nothing.
    ids = registered_ids(wait_for_log(server, lambda lines: registered_ids(lines)))
    assert len(ids) == 1 and UUID_V4.fullmatch(ids[0])
    assert ws.nothing_arrives(0.3)
    ws.close()


def handshake_with(*replace, method=b"GET"):
    """The sample handshake with some header lines replaced: each item is
    (name, [values]) and puts one line per value in place of that header
    (no values: the header is left out)."""
    headers = [(b"Host", [b"127.0.0.1:3000"]), (b"Upgrade", [b"websocket"]), (b"Connection", [b"Upgrade"]),
               (b"Sec-WebSocket-Key", [b"dGhlIHNhbXBsZSBub25jZQ=="]), (b"Sec-WebSocket-Version", [b"13"])]
    changes = dict(replace)
    headers = [(name, changes.pop(name, values)) for name, values in headers] + list(changes.items())
    lines = [b"%s: %s\r\n" % (name, value) for name, values in headers for value in values]
    return method + b" /ws HTTP/1.1\r\n" + b"".join(lines) + b"\r\n"


@pytest.mark.parametrize("request_bytes", [
    handshake_with((b"Connection", [b"keep-alive, Upgrade"])),
    handshake_with((b"Connection", [b"keep-alive", b"upgrade"])),
    handshake_with((b"Upgrade", [b"WebSocket"]), (b"Connection", [b"UPGRADE"])),
    handshake_with((b"Sec-WebSocket-Version", [b"8, 13"])),
    handshake_with((b"Origin", [b"https://127.0.0.1:3000"])),
    handshake_with((b"Host", [b"LOCALHOST:3000"]), (b"Origin", [b"http://localhost:3000"])),
], ids=["keep-alive, Upgrade", "two Connection lines", "letter case", "versions 8, 13",
        "origin with another scheme", "origin host in another case"])
def test_accepted_handshake_variants(server, request_bytes):
    sock = connect()
    sock.sendall(request_bytes)
    head = WsClient(sock)._read_until(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 101 Switching Protocols\r\n")
    assert b"\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n" in head
    wait_for_log(server, lambda lines: registered_ids(lines))
    sock.close()


STEP_1 = "websocket: the client is not using the websocket protocol: 'upgrade' token not found in 'Connection' header"
STEP_4 = "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header"

REFUSALS = [
    # (request, status line, body, log line)
    pytest.param(b"GET /ws HTTP/1.1\r\nHost: x\r\n\r\n",
                 b"HTTP/1.1 400 Bad Request", b"Bad Request\n", STEP_1, id="plain GET"),
    pytest.param(handshake_request(method=b"POST"),
                 b"HTTP/1.1 405 Method Not Allowed", b"Method Not Allowed\n",
                 "websocket: the client is not using the websocket protocol: request method is not GET",
                 id="POST with upgrade headers"),
    pytest.param(b"POST /ws HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
                 b"HTTP/1.1 400 Bad Request", b"Bad Request\n", STEP_1, id="POST without upgrade headers"),
    pytest.param(handshake_with((b"Connection", [b"Upgrade;x=1"])),
                 b"HTTP/1.1 400 Bad Request", b"Bad Request\n", STEP_1, id="Connection with a parameter"),
    pytest.param(handshake_with((b"Sec-WebSocket-Version", [b"8"])),
                 b"HTTP/1.1 400 Bad Request", b"Bad Request\n", STEP_4, id="version 8"),
    pytest.param(handshake_with((b"Sec-WebSocket-Version", [])),
                 b"HTTP/1.1 400 Bad Request", b"Bad Request\n", STEP_4, id="no version"),
    pytest.param(handshake_with((b"Origin", [b"null"])), b"HTTP/1.1 403 Forbidden", b"Forbidden\n", None,
                 id="origin null"),
    pytest.param(handshake_with((b"Origin", [b"http://127.0.0.1:3001"])), b"HTTP/1.1 403 Forbidden",
                 b"Forbidden\n", None, id="origin with another port"),
    pytest.param(handshake_request(extra=b"Origin: http://evil.example\r\n"),
                 b"HTTP/1.1 403 Forbidden", b"Forbidden\n", None, id="foreign origin"),
    pytest.param(handshake_request(key=b"AQIDBAUGBwgJCgsMDQ4P"),
                 b"HTTP/1.1 400 Bad Request", b"Bad Request\n",
                 "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be "
                 "Base64 encoded value of 16-byte in length", id="15-byte key"),
]


@pytest.mark.parametrize("request_bytes, status_line, body, log_line", REFUSALS)
def test_refusal_reply_and_log_line(server, request_bytes, status_line, body, log_line):
    sock = connect()
    sock.sendall(request_bytes)
    reader = HttpReader(sock)
    resp = reader.read_response()
    assert resp.raw.startswith(status_line + b"\r\n")
    assert resp.body == body
    assert b"\r\nSec-Websocket-Version: 13\r\n" in resp.raw
    assert resp.header("Content-Type") == "text/plain; charset=utf-8"
    assert resp.header("X-Content-Type-Options") == "nosniff"
    assert resp.header("Content-Length") == str(len(body))
    assert not resp.has_header("Allow")
    # The connection carries on as after any other reply.
    sock.sendall(b"GET /nothing-here HTTP/1.1\r\nHost: x\r\n\r\n")
    assert reader.read_response().body == b"not found\n"
    sock.close()

    lines = log_lines(server)
    if log_line is None:
        assert any(line.startswith("websocket: request origin not allowed by ") for line in lines), lines
    else:
        assert log_line in lines
    assert not registered_ids(lines)


def test_first_frame_in_the_same_packet_as_the_head(server):
    sock = connect()
    sock.sendall(handshake_request() + frame_bytes(OP_TEXT, b'{"text":"too early"}'))
    assert read_all(sock, timeout=3) == b""   # no response at all, then the end
    assert is_closed(sock, timeout=0.1)
    sock.close()
    lines = wait_for_log(server, lambda lines: lines)
    assert lines == ["websocket: client sent data before handshake is complete"]
