"""How connections stay open or close, request bodies the handler never
reads, pipelining, and the status line's version."""

import socket

import pytest

from conftest import HttpReader, connect, is_closed, parse_response, read_all

MAX_DISCARD = 262_144


def open_reader():
    sock = connect()
    return sock, HttpReader(sock)


# --- keep-alive and close ----------------------------------------------------------

def test_http11_stays_open_by_default(server):
    sock, reader = open_reader()
    for target in [b"/x", b"/ws/", b"//ws", b"/y"]:
        sock.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: x\r\n\r\n")
        resp = reader.read_response()
        assert resp.version == "HTTP/1.1"
        assert not resp.has_header("Connection")
    assert not is_closed(sock, timeout=0.5)
    sock.close()


def test_http11_connection_close(server):
    sock, reader = open_reader()
    sock.sendall(b"GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    resp = reader.read_response()
    assert resp.status == 404
    assert resp.header("Connection") == "close"
    assert is_closed(sock)
    sock.close()


def test_connection_close_among_other_tokens(server):
    sock, reader = open_reader()
    sock.sendall(b"GET /x HTTP/1.1\r\nHost: x\r\nConnection: foo, Close\r\n\r\n")
    assert reader.read_response().header("Connection") == "close"
    assert is_closed(sock)
    sock.close()


def test_http10_closes_by_default(server):
    raw = server.request(b"GET /x HTTP/1.0\r\n\r\n", timeout=3)
    resp = parse_response(raw)
    assert resp.status_line == "HTTP/1.0 404 Not Found"
    assert not resp.has_header("Connection")
    assert resp.header("Content-Length") == "10"
    assert raw == resp.raw  # and then the connection closed


@pytest.mark.parametrize("value", [b"keep-alive", b"Keep-Alive", b"foo, keep-alive"])
def test_http10_keep_alive(server, value):
    sock, reader = open_reader()
    for target in [b"/x", b"//ws", b"/ws"]:
        sock.sendall(b"GET " + target + b" HTTP/1.0\r\nConnection: " + value + b"\r\n\r\n")
        resp = reader.read_response()
        assert resp.version == "HTTP/1.0"
        assert resp.header("Connection") == "keep-alive"
    assert not is_closed(sock, timeout=0.5)
    sock.close()


@pytest.mark.parametrize("connection", [
    b"Connection: keep-alive, close\r\n",
    b"Connection: close, Keep-Alive\r\n",
    b"Connection: keep-alive\r\nConnection: close\r\n",
])
def test_http10_close_wins_over_keep_alive(server, connection):
    sock, reader = open_reader()
    sock.sendall(b"GET /x HTTP/1.0\r\n" + connection + b"\r\nGET /x HTTP/1.0\r\n\r\n")
    resp = reader.read_response()
    assert resp.status_line == "HTTP/1.0 404 Not Found"
    assert not resp.has_header("Connection")
    assert is_closed(sock)  # the second request is never answered
    sock.close()


def test_http10_keep_alive_head_request(server):
    sock, reader = open_reader()
    sock.sendall(b"HEAD / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
    resp = reader.read_response(head_request=True)
    assert resp.header("Connection") == "keep-alive"
    sock.sendall(b"GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
    assert reader.read_response().body == b"not found\n"
    sock.close()


def test_http10_then_http11_on_one_connection(server):
    sock, reader = open_reader()
    sock.sendall(b"GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /x HTTP/1.1\r\nHost: x\r\n\r\n")
    assert reader.read_response().status_line == "HTTP/1.0 404 Not Found"
    assert reader.read_response().status_line == "HTTP/1.1 404 Not Found"
    sock.close()


def test_minor_versions_above_one_answer_as_http11(server):
    resp = server.get(b"GET /x HTTP/1.5\r\nHost: x\r\n\r\n")
    assert resp.status_line == "HTTP/1.1 404 Not Found"


def test_idle_connection_is_not_timed_out(server):
    sock, reader = open_reader()
    sock.sendall(b"GET /x HTTP/1.1\r\nHost: x\r\n\r\n")
    reader.read_response()
    assert not is_closed(sock, timeout=3)
    sock.sendall(b"GET /x HTTP/1.1\r\nHost: x\r\n\r\n")
    assert reader.read_response().status == 404
    sock.close()


def test_slow_head_is_not_timed_out(server):
    sock, reader = open_reader()
    for b in b"GET /x HTTP/1.1\r\nHost: x\r\n\r\n":
        sock.sendall(bytes([b]))
    assert reader.read_response().status == 404
    sock.close()


# --- pipelining ----------------------------------------------------------------------

def test_100_pipelined_requests_answered_in_order(server):
    sock, reader = open_reader()
    requests = b"".join(b"GET //p%d HTTP/1.1\r\nHost: x\r\n\r\n" % i for i in range(100))
    sock.sendall(requests)
    for i in range(100):
        resp = reader.read_response()
        assert resp.status == 301
        assert resp.header("Location") == f"/p{i}"
    sock.close()


def test_pipelined_requests_of_mixed_kinds(server):
    sock, reader = open_reader()
    sock.sendall(b"GET /ws HTTP/1.1\r\nHost: x\r\n\r\n"
                 b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
                 b"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n"
                 b"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n"
                 b"GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                 b"GET /never HTTP/1.1\r\nHost: x\r\n\r\n")
    assert reader.read_response().body == b"Bad Request\n"
    assert reader.read_response().body == b"method not found\n"
    assert reader.read_response(head_request=True).header("Content-Length") == "17"
    assert reader.read_response().status == 200
    last = reader.read_response()
    assert last.body == b"not found\n" and last.header("Connection") == "close"
    assert is_closed(sock)  # the request after "Connection: close" is not answered
    sock.close()


# --- request bodies the handler does not read ---------------------------------------

@pytest.mark.parametrize("length", [1, 4096, 100_000, MAX_DISCARD - 1])
def test_short_declared_body_is_dropped_and_connection_kept(server, length):
    sock, reader = open_reader()
    sock.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % length + b"b" * length)
    resp = reader.read_response()
    assert resp.body == b"method not found\n"
    assert not resp.has_header("Connection")
    sock.sendall(b"GET /x HTTP/1.1\r\nHost: x\r\n\r\n")
    assert reader.read_response().body == b"not found\n"
    sock.close()


def test_body_sent_after_the_head_is_waited_for(server):
    sock, reader = open_reader()
    sock.sendall(b"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12345")
    sock.settimeout(0.3)
    with pytest.raises(socket.timeout):  # no reply yet: the rest of the body is awaited first
        sock.recv(1)
    sock.sendall(b"67890GET /y HTTP/1.1\r\nHost: x\r\n\r\n")
    assert reader.read_response().status == 404
    assert reader.read_response().status == 404
    sock.close()


@pytest.mark.parametrize("length", [MAX_DISCARD, MAX_DISCARD + 1, 10_000_000])
def test_long_declared_body_closes_connection(server, length):
    sock, reader = open_reader()
    sock.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\nabc" % length)
    resp = reader.read_response()
    assert resp.body == b"method not found\n"
    assert resp.header("Connection") == "close"
    assert is_closed(sock)
    sock.close()


def chunked(data, size):
    out = b""
    for i in range(0, len(data), size):
        part = data[i:i + size]
        out += b"%x\r\n" % len(part) + part + b"\r\n"
    return out + b"0\r\n\r\n"


@pytest.mark.parametrize("body", [
    b"0\r\n\r\n",
    b"5\r\nhello\r\n0\r\n\r\n",
    b"5;ext=1\r\nhello\r\n0\r\nTrailer: x\r\n\r\n",
    chunked(b"z" * 100_000, 7000),
    chunked(b"z" * MAX_DISCARD, 65536),
], ids=["empty", "one-chunk", "extension-and-trailer", "100000-bytes", "262144-bytes"])
def test_short_chunked_body_is_dropped_and_connection_kept(server, body):
    sock, reader = open_reader()
    sock.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + body)
    resp = reader.read_response()
    assert resp.body == b"method not found\n"
    assert not resp.has_header("Connection")
    sock.sendall(b"GET /x HTTP/1.1\r\nHost: x\r\n\r\n")
    assert reader.read_response().body == b"not found\n"
    sock.close()


def test_long_chunked_body_closes_connection(server):
    sock, reader = open_reader()
    sock.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 + chunked(b"z" * (MAX_DISCARD + 10), 65536))
    resp = reader.read_response()
    assert resp.body == b"method not found\n"
    assert resp.header("Connection") == "close"
    assert is_closed(sock)
    sock.close()


@pytest.mark.parametrize("body", [b"zz\r\n", b"5\r\nhelloXX", b"fffffffffffffffff\r\n"])
def test_broken_chunked_body_closes_connection(server, body):
    sock, reader = open_reader()
    sock.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + body)
    resp = reader.read_response()
    assert resp.status == 404
    assert resp.header("Connection") == "close"
    assert is_closed(sock)
    sock.close()


def test_body_of_http10_request_without_keep_alive_is_not_read(server):
    sock, reader = open_reader()
    sock.sendall(b"POST / HTTP/1.0\r\nContent-Length: 100\r\n\r\nabc")
    resp = reader.read_response()
    assert resp.body == b"method not found\n"
    assert is_closed(sock)
    sock.close()


def test_options_asterisk_body_over_4096_closes(server):
    sock, reader = open_reader()
    sock.sendall(b"OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + b"o" * 5000)
    resp = reader.read_response()
    assert resp.status == 200
    assert resp.header("Content-Length") == "0"
    assert resp.header("Connection") == "close"
    assert is_closed(sock)
    sock.close()


def test_options_asterisk_body_up_to_4096_keeps_connection(server):
    sock, reader = open_reader()
    sock.sendall(b"OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 4096\r\n\r\n" + b"o" * 4096
                 + b"GET /x HTTP/1.1\r\nHost: x\r\n\r\n")
    resp = reader.read_response()
    assert resp.status == 200 and not resp.has_header("Connection")
    assert reader.read_response().body == b"not found\n"
    sock.close()


# --- many connections ---------------------------------------------------------------

def test_many_idle_connections_do_not_block_others(server):
    idle = [connect() for _ in range(200)]
    for i, s in enumerate(idle):
        if i % 2:
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")  # an unfinished head
    resp = server.get(b"GET /x HTTP/1.1\r\nHost: x\r\n\r\n")
    assert resp.status == 404
    for s in idle:
        s.close()


def test_ipv6_loopback(server):
    try:
        sock = socket.create_connection(("::1", 3000), timeout=3)
    except OSError:
        pytest.skip("no IPv6 loopback here")
    sock.sendall(b"GET /x HTTP/1.1\r\nHost: [::1]:3000\r\nConnection: close\r\n\r\n")
    assert parse_response(read_all(sock)).body == b"not found\n"
    sock.close()
