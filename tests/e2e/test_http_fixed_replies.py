"""Requests that cannot be read never reach a handler: the server writes a
fixed reply (byte for byte below) and closes, or just closes."""

import socket
import struct
import threading
import time

import pytest

from conftest import HttpReader, connect, parse_response, read_all

HEADERS = b"\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"


def fixed(status_text, body=None):
    return b"HTTP/1.1 " + status_text + HEADERS + (status_text if body is None else body)


PLAIN_400 = fixed(b"400 Bad Request")
MISSING_HOST = fixed(b"400 Bad Request: missing required Host header")
MALFORMED_HOST = fixed(b"400 Bad Request: malformed Host header")
BAD_NAME = fixed(b"400 Bad Request: invalid header name")
BAD_VALUE = fixed(b"400 Bad Request: invalid header value")
VERSION_505 = fixed(b"505 HTTP Version Not Supported: unsupported protocol version")
TE_501 = fixed(b"501 Not Implemented", b"Unsupported transfer encoding")
TOO_LARGE_431 = fixed(b"431 Request Header Fields Too Large")

HEAD_LIMIT = 1_048_576 + 4_096


@pytest.mark.parametrize("raw,expected", [
    # Host
    (b"GET / HTTP/1.1\r\n\r\n", MISSING_HOST),
    (b"GET / HTTP/1.2\r\n\r\n", MISSING_HOST),
    (b"GET http://example.com/ HTTP/1.1\r\n\r\n", MISSING_HOST),
    (b"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", MALFORMED_HOST),
    (b"GET / HTTP/1.1\r\nHost: exa<mple\r\n\r\n", MALFORMED_HOST),
    (b"GET / HTTP/1.1\r\nHost: caf\xc3\xa9\r\n\r\n", MALFORMED_HOST),
    (b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", PLAIN_400),
    # field names and values
    (b"GET / HTTP/1.1\r\nHost: x\r\nBad Name: 1\r\n\r\n", BAD_NAME),
    (b"GET / HTTP/1.1\r\nHost: x\r\nX(y): 1\r\n\r\n", BAD_NAME),
    (b"GET / HTTP/1.1\r\nHost: x\r\nX-A\xff: 1\r\n\r\n", BAD_NAME),
    (b"GET / HTTP/1.1\r\nHost: x\r\n: 1\r\n\r\n", BAD_NAME),
    (b"GET / HTTP/1.1\r\nHost: x\r\nX: a\x01b\r\n\r\n", BAD_VALUE),
    (b"GET / HTTP/1.1\r\nHost: x\r\nX: a\x7fb\r\n\r\n", BAD_VALUE),
    (b"GET / HTTP/1.1\r\nHost: x\r\nX: a\rb\r\n\r\n", BAD_VALUE),
    (b"GET / HTTP/1.1\r\nHost: x\r\nX: a\x00\r\n\r\n", BAD_VALUE),
    # protocol version
    (b"GET / HTTP/2.0\r\nHost: x\r\n\r\n", VERSION_505),
    (b"GET / HTTP/0.9\r\nHost: x\r\n\r\n", VERSION_505),
    (b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", VERSION_505),
    # transfer coding
    (b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", TE_501),
    (b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", TE_501),
    (b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", TE_501),
    (b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n\r\n", TE_501),
    # everything else that cannot be read
    (b"GARBAGE\r\n\r\n", PLAIN_400),
    (b"\r\n\r\n", PLAIN_400),
    (b"GET /\r\n\r\n", PLAIN_400),
    (b"GET / HTTP/1.1 x\r\nHost: x\r\n\r\n", PLAIN_400),
    (b"GET  / HTTP/1.1\r\nHost: x\r\n\r\n", PLAIN_400),
    (b"G(T / HTTP/1.1\r\nHost: x\r\n\r\n", PLAIN_400),
    (b"GET / HTTP/1.10\r\nHost: x\r\n\r\n", PLAIN_400),
    (b"GET / http/1.1\r\nHost: x\r\n\r\n", PLAIN_400),
    (b"GET foo HTTP/1.1\r\nHost: x\r\n\r\n", PLAIN_400),
    (b"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", PLAIN_400),
    (b"GET /a%4 HTTP/1.1\r\nHost: x\r\n\r\n", PLAIN_400),
    (b"GET /a\x01b HTTP/1.1\r\nHost: x\r\n\r\n", PLAIN_400),
    (b"GET :x HTTP/1.1\r\nHost: x\r\n\r\n", PLAIN_400),
    (b"GET http://ho st/ HTTP/1.1\r\nHost: x\r\n\r\n", PLAIN_400),
    (b"GET http://host:8a/ HTTP/1.1\r\nHost: x\r\n\r\n", PLAIN_400),
    (b"GET / HTTP/1.1\r\nHost: x\r\nNoColon\r\n\r\n", PLAIN_400),
    (b"GET / HTTP/1.1\r\n Folded: x\r\nHost: x\r\n\r\n", PLAIN_400),
    (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", PLAIN_400),
    (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", PLAIN_400),
    (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: +1\r\n\r\n", PLAIN_400),
    (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", PLAIN_400),
    (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n", PLAIN_400),
    (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n\r\n", PLAIN_400),
])
def test_fixed_reply_then_close(server, raw, expected):
    assert server.request(raw) == expected


@pytest.mark.parametrize("raw,expected", [
    # a malformed request line is answered before the head ends
    (b"GARBAGE\r\n", PLAIN_400),
    (b"GET / HTTP/3\r\n", PLAIN_400),
])
def test_bad_request_line_is_answered_at_once(server, raw, expected):
    assert server.request(raw, timeout=3) == expected


@pytest.mark.parametrize("raw,expected", [
    # the order of the checks decides between several faults
    (b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\nTransfer-Encoding: gzip\r\n\r\n", PLAIN_400),
    (b"GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: x\r\n\r\n", TE_501),
    (b"GET / HTTP/2.0\r\nContent-Length: x\r\n\r\n", PLAIN_400),
    (b"GET / HTTP/2.0\r\nX: \x01\r\n\r\n", VERSION_505),
    (b"GET / HTTP/1.1\r\nBad Name: \x01\r\n\r\n", MISSING_HOST),
    (b"GET / HTTP/1.1\r\nHost: a b\r\nBad Name: 1\r\n\r\n", MALFORMED_HOST),
])
def test_check_order(server, raw, expected):
    assert server.request(raw) == expected


@pytest.mark.parametrize("raw", [
    b"GET /x HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n",     # HTTP/1.0 ignores transfer codings
    b"GET /x HTTP/1.0\r\n\r\n",                                 # HTTP/1.0 needs no Host
    b"GET /x HTTP/1.1\r\nHost:\r\n\r\n",                        # an empty Host is a valid one
    b"GET /x HTTP/1.1\r\nHost: [::1]:3000\r\n\r\n",
    b"GET /x HTTP/1.1\r\nhOsT: x\r\n\r\n",
    b"GET /x HTTP/1.1\nHost: x\n\n",                          # bare line feeds
    b"GET /x HTTP/1.1\r\nHost: x\r\nX: caf\xc3\xa9\t!\r\n\r\n",  # bytes >= 0x80 and tabs are fine in values
    b"GET /x HTTP/1.1\r\nHost: x\r\nX: a\r\n  folded\r\n\r\n",
    b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab",
    b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\nContent-Length: 9\r\n\r\n0\r\n\r\n",
])
def test_readable_heads_reach_the_table(server, raw):
    resp = server.get(raw)
    assert resp.status == 404  # serveIndex: "not found" or "method not found"
    assert resp.body in (b"not found\n", b"method not found\n")


def test_head_over_limit_gets_431(server):
    sock = connect()
    received = []

    def reader():
        received.append(read_all(sock, timeout=10))

    t = threading.Thread(target=reader)
    t.start()
    head = b"GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + b"a" * (HEAD_LIMIT + 10_000)
    try:
        sock.sendall(head)
    except (BrokenPipeError, ConnectionResetError):
        pass
    t.join()
    sock.close()
    assert received[0] == TOO_LARGE_431


def test_head_exactly_at_limit_is_read(server):
    start = b"GET /x HTTP/1.1\r\nHost: x\r\nX-Long: "
    end = b"\r\n\r\n"
    head = start + b"a" * (HEAD_LIMIT - len(start) - len(end)) + end
    assert len(head) == HEAD_LIMIT
    sock = connect(timeout=10)
    sock.sendall(head)
    resp = HttpReader(sock).read_response()
    sock.close()
    assert resp.status == 404


def test_head_one_byte_over_limit_gets_431(server):
    start = b"GET / HTTP/1.1\r\nHost: x\r\nX-Long: "
    end = b"\r\n\r\n"
    head = start + b"a" * (HEAD_LIMIT + 1 - len(start) - len(end)) + end
    sock = connect(timeout=10)
    sock.sendall(head)
    got = read_all(sock, timeout=3)
    sock.close()
    assert got == TOO_LARGE_431


def test_431_half_closes_then_closes_after_a_pause(server):
    sock = connect(timeout=10)
    sock.sendall(b"GET / HTTP/1.1\r\n" + b"X: " + b"a" * HEAD_LIMIT)
    got = b""
    sock.settimeout(5)
    while len(got) < len(TOO_LARGE_431):
        more = sock.recv(4096)
        assert more, got
        got += more
    assert got == TOO_LARGE_431
    assert sock.recv(10) == b""  # the server's sending side is done
    # The peer may still write for a while: the server drops it and closes
    # after about half a second.
    began = time.monotonic()
    try:
        while time.monotonic() - began < 5:
            sock.sendall(b"more")
            time.sleep(0.05)
    except (BrokenPipeError, ConnectionResetError):
        pass
    assert 0.3 < time.monotonic() - began < 3
    sock.close()


@pytest.mark.parametrize("partial", [
    b"",
    b"GET / HT",
    b"GET / HTTP/1.1\r\n",
    b"GET / HTTP/1.1\r\nHost: x\r\n",
    b"GET / HTTP/1.1\r\nHost: x\r\n\r",
])
def test_peer_leaving_mid_head_gets_no_reply(server, partial):
    sock = connect()
    sock.sendall(partial)
    sock.shutdown(socket.SHUT_WR)
    assert read_all(sock, timeout=3) == b""
    sock.close()


def test_peer_resetting_mid_head_leaves_the_server_serving(server):
    for _ in range(20):
        sock = connect()
        sock.sendall(b"GET / HTTP/1.1\r\nHost")
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()  # RST
    assert parse_response(server.request(b"GET /x HTTP/1.0\r\n\r\n")).status == 404


@pytest.mark.parametrize("expect", [b"something", b"100-continue-not", b"200-ok"])
def test_unsupported_expect_gets_417_and_close(server, expect):
    raw = server.request(b"GET / HTTP/1.1\r\nHost: x\r\nExpect: " + expect + b"\r\n\r\n")
    resp = parse_response(raw)
    assert resp.status_line == "HTTP/1.1 417 Expectation Failed"
    assert resp.header("Connection") == "close"
    assert resp.body == b""
    assert raw == resp.raw  # and nothing after it: closed


def test_expect_on_http10_gets_417_too(server):
    resp = parse_response(server.request(b"GET / HTTP/1.0\r\nExpect: x\r\n\r\n"))
    assert resp.status_line == "HTTP/1.0 417 Expectation Failed"


def test_expect_100_continue_without_reading_the_body(server):
    # The handler never reads the body, so no "100 Continue" is sent; the
    # reply closes the connection, since what follows may or may not be body.
    sock = connect()
    sock.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n")
    raw = read_all(sock, timeout=3)
    sock.close()
    assert not raw.startswith(b"HTTP/1.1 100")
    resp = parse_response(raw)
    assert resp.status == 404
    assert resp.body == b"method not found\n"
    assert resp.header("Connection") == "close"


def test_expect_100_continue_without_body_is_ordinary(server):
    sock = connect()
    sock.sendall(b"GET /x HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\n\r\nGET /y HTTP/1.1\r\nHost: x\r\n\r\n")
    reader = HttpReader(sock)
    assert reader.read_response().status == 404
    assert reader.read_response().status == 404
    sock.close()


def test_options_asterisk_reads_its_body_after_100_continue(server):
    sock = connect()
    sock.sendall(b"OPTIONS * HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n")
    reader = HttpReader(sock)
    interim = reader._read_until(b"\r\n\r\n")
    assert interim == b"HTTP/1.1 100 Continue\r\n\r\n"
    sock.sendall(b"abcdGET /x HTTP/1.1\r\nHost: x\r\n\r\n")
    resp = reader.read_response()
    assert resp.status == 200 and resp.header("Content-Length") == "0"
    assert reader.read_response().status == 404  # the connection is still in step
    sock.close()


def test_fixed_replies_do_not_disturb_other_connections(server):
    idle = connect()
    idle.sendall(b"GET /x HTTP/1.1\r\nHost: x\r\n")  # half a head, left hanging
    for raw in [b"GARBAGE\r\n\r\n", b"GET / HTTP/1.1\r\n\r\n", b"GET / HTTP/2.0\r\n\r\n"]:
        server.request(raw)
    idle.sendall(b"\r\n")
    assert HttpReader(idle).read_response().status == 404
    idle.close()
