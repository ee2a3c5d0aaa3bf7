"""Which handler a request reaches, and the replies the route table makes
itself: the cleaning redirect, the asterisk target, CONNECT, absolute-form
targets."""

import re

import pytest

from conftest import parse_response

IMF_FIXDATE = re.compile(r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT$")

PLAIN = "text/plain; charset=utf-8"
HTML = "text/html; charset=utf-8"


def get(server, target, method="GET", version="HTTP/1.1", extra=b""):
    raw = f"{method} {target} {version}\r\nHost: localhost:3000\r\n".encode("latin-1") + extra + b"\r\n"
    return server.get(raw, head_request=(method == "HEAD"))


def assert_not_found(resp, text):
    assert resp.status == 404
    assert resp.header("Content-Type") == PLAIN
    assert resp.header("X-Content-Type-Options") == "nosniff"
    assert resp.body == text.encode() + b"\n"
    assert resp.header("Content-Length") == str(len(text) + 1)


def assert_ws_handler(resp):
    # The /ws handler refuses a request without the upgrade headers with
    # 400 "Bad Request"; serveIndex would have said 404.
    assert resp.status == 400
    assert resp.body == b"Bad Request\n"


def assert_index_page(resp):
    # The chat page (200), or the page responder's 404 while the working
    # directory holds no page.
    assert resp.status in (200, 404)
    if resp.status == 404:
        assert resp.body == b"404 page not found\n"


# --- serveIndex and the /ws handler ------------------------------------------------

@pytest.mark.parametrize("target", ["/", "/?anything", "/?x=1", "http://example.com/", "http://other.host:81/?q"])
def test_get_of_root_reaches_index(server, target):
    assert_index_page(get(server, target))


@pytest.mark.parametrize("target", ["/ws", "/ws?x=1", "/%77s", "/w%73", "http://example.com/ws"])
@pytest.mark.parametrize("method", ["GET", "POST", "PUT"])
def test_ws_path_reaches_ws_handler(server, target, method):
    assert_ws_handler(get(server, target, method))


@pytest.mark.parametrize("target", ["/ws/", "/ws/x", "/wsx", "/WS", "/ws%2F", "/ws%2f", "/index.html",
                                    "/favicon.ico", "/a/b/c", "/%2F", "/ws;x", "http://example.com/index.html"])
def test_other_paths_get_not_found(server, target):
    assert_not_found(get(server, target), "not found")


def test_post_of_root_gets_method_not_found(server):
    resp = server.get(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello")
    assert_not_found(resp, "method not found")


@pytest.mark.parametrize("method", ["HEAD", "get", "PUT", "DELETE", "OPTIONS"])
def test_other_methods_of_root_get_method_not_found(server, method):
    resp = get(server, "/", method)
    assert resp.status == 404
    assert resp.header("Content-Type") == PLAIN
    assert resp.header("Content-Length") == "17"
    assert resp.body == (b"" if method == "HEAD" else b"method not found\n")


def test_head_of_root_sends_headers_only(server):
    # After the head, nothing: the next bytes on the connection are the next reply.
    raw = server.request(b"HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    head, _, rest = raw.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 404 Not Found\r\n")
    assert b"\r\nContent-Length: 17" in head
    assert rest == b""


def test_every_reply_has_date(server):
    for target in ["/", "/x", "//ws", "/ws"]:
        resp = get(server, target)
        assert IMF_FIXDATE.match(resp.header("Date", "")), resp


# --- the cleaning redirect ----------------------------------------------------------

@pytest.mark.parametrize("target,location", [
    ("//ws", "/ws"),
    ("/a/../ws", "/ws"),
    ("/./ws", "/ws"),
    ("/ws/..", "/"),
    ("/x/..", "/"),
    ("/a/../", "/"),
    ("/a/..?q=1", "/?q=1"),
    ("//a%20b", "/a%20b"),
    ("/a//b/", "/a/b/"),
    ("/a/./b/../c/", "/a/c/"),
    ("/..", "/"),
    ("/../../x", "/x"),
    ("/%2e/../x", "/x"),
    ("//x?", "/x"),
    ("http://example.com", "/"),
    ("http://example.com?q=1", "/?q=1"),
    ("http://example.com//ws", "/ws"),
])
def test_unclean_path_redirects(server, target, location):
    resp = get(server, target)
    assert resp.status_line == "HTTP/1.1 301 Moved Permanently"
    assert resp.header("Location") == location
    assert resp.header("Content-Type") == HTML
    assert resp.body == f'<a href="{location}">Moved Permanently</a>.\n\n'.encode()
    assert resp.header("Content-Length") == str(len(resp.body))


def test_redirect_of_get_has_the_exact_body(server):
    raw = server.request(b"GET /a/../ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert raw.endswith(b'\r\n\r\n<a href="/">Moved Permanently</a>.\n\n')


def test_redirect_escapes_location_for_html_and_high_bytes(server):
    resp = get(server, "//x?a=1&b=\"<'>\"\xc3\xa9".encode("latin-1").decode("latin-1"))
    assert resp.header("Location") == "/x?a=1&b=\"<'>\"%c3%a9"
    assert resp.body == b'<a href="/x?a=1&amp;b=&#34;&lt;&#39;&gt;&#34;%c3%a9">Moved Permanently</a>.\n\n'


def test_redirect_keeps_percent_escapes_as_sent(server):
    resp = get(server, "//A%2fb%7E/./c")
    assert resp.header("Location") == "/A%2fb%7E/c"


def test_redirect_of_head_has_type_but_no_body(server):
    resp = get(server, "//ws", "HEAD")
    assert resp.status == 301
    assert resp.header("Location") == "/ws"
    assert resp.header("Content-Type") == HTML
    assert resp.body == b""


@pytest.mark.parametrize("method", ["POST", "PUT", "DELETE", "get"])
def test_redirect_of_other_methods_has_neither_type_nor_body(server, method):
    resp = get(server, "//ws", method)
    assert resp.status == 301
    assert resp.header("Location") == "/ws"
    assert not resp.has_header("Content-Type")
    assert resp.body == b""
    assert resp.header("Content-Length") == "0"


# --- asterisk and CONNECT -----------------------------------------------------------

def test_options_asterisk(server):
    raw = server.request(b"OPTIONS * HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    resp = parse_response(raw)
    assert resp.status_line == "HTTP/1.1 200 OK"
    assert resp.header("Content-Length") == "0"
    assert raw.endswith(b"\r\n\r\n")


@pytest.mark.parametrize("method", ["GET", "POST", "HEAD", "DELETE"])
def test_other_asterisk_requests_get_400_and_close(server, method):
    raw = server.request(f"{method} * HTTP/1.1\r\nHost: x\r\n\r\n".encode())
    resp = parse_response(raw, head_request=(method == "HEAD"))
    assert resp.status_line == "HTTP/1.1 400 Bad Request"
    assert resp.header("Connection") == "close"
    assert resp.body == b""
    assert raw == resp.raw  # nothing follows: the connection was closed


def test_asterisk_on_http10_has_no_connection_header(server):
    resp = server.get(b"GET * HTTP/1.0\r\n\r\n")
    assert resp.status_line == "HTTP/1.0 400 Bad Request"
    assert not resp.has_header("Connection")


@pytest.mark.parametrize("target", ["example.com:443", "localhost:3000", "[::1]:80"])
def test_connect_without_path_redirects_to_root(server, target):
    resp = server.get(f"CONNECT {target} HTTP/1.1\r\n\r\n".encode())  # CONNECT needs no Host
    assert resp.status == 301
    assert resp.header("Location") == "/"
    assert not resp.has_header("Content-Type")
    assert resp.body == b""


@pytest.mark.parametrize("target,reaches", [
    ("/ws", "ws"),
    ("/%77s", "ws"),
    ("//ws", "index"),     # not cleaned, not redirected
    ("/a/../ws", "index"),
])
def test_connect_with_path_is_routed_uncleaned(server, target, reaches):
    resp = server.get(f"CONNECT {target} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
    if reaches == "ws":
        assert_ws_handler(resp)
    else:
        assert_not_found(resp, "not found")
