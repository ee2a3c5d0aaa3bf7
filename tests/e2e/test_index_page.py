"""The chat page at "/": the page file's bytes with its validators, the
conditional request headers, byte ranges, and the refusals for other paths
and methods. Every test writes its own templates/index.html (or leaves it
out) in the server's working directory; the server reads it afresh on every
request."""

import email.utils
import os
import re
import time

import pytest

from conftest import HttpReader, connect

# A file time half a second past a whole second: the server must cut it.
PAGE_TIME = 1_700_000_000
PAGE_DATE = "Tue, 14 Nov 2023 22:13:20 GMT"
HUNDRED = bytes(range(48, 148))  # 100 distinct bytes, some beyond ASCII


def http_date(t):
    return email.utils.formatdate(t, usegmt=True)


def page_path(server):
    return server.workdir / "templates" / "index.html"


def page_as_directory(server):
    """Puts a directory where the page file was."""
    path = page_path(server)
    path.unlink(missing_ok=True)
    path.mkdir()
    return path


def write_page(server, content, mtime=PAGE_TIME):
    path = page_path(server)
    path.write_bytes(content)
    os.utime(path, ns=(mtime * 10**9 + 500_000_000,) * 2)
    return path


def get(server, headers=(), target="/", method="GET"):
    lines = [f"{method} {target} HTTP/1.1", "Host: localhost", "Connection: close"]
    lines += [f"{name}: {value}" for name, value in headers]
    raw = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
    return server.get(raw, head_request=(method == "HEAD"))


def assert_plain_error(resp, status, text):
    assert resp.status == status
    assert resp.body == text.encode() + b"\n"
    assert resp.header("Content-Type") == "text/plain; charset=utf-8"
    assert resp.header("X-Content-Type-Options") == "nosniff"
    assert resp.header("Content-Length") == str(len(text) + 1)


# --- serveIndex: the page and the refusals ------------------------------------------

def test_page_is_sent_unchanged_with_its_headers(server):
    content = b"<!doctype html>\r\n<p>caf\xc3\xa9 \x00\xff</p>\n"
    write_page(server, content)
    for target in ("/", "/?x=1"):
        resp = get(server, target=target)
        assert resp.status == 200
        assert resp.body == content
        assert resp.header("Content-Type") == "text/html; charset=utf-8"
        assert resp.header("Accept-Ranges") == "bytes"
        assert resp.header("Last-Modified") == PAGE_DATE
        assert resp.header("Content-Length") == str(len(content))
        assert resp.header("Transfer-Encoding") is None
        assert resp.has_header("Date")


@pytest.mark.parametrize("target", ["/index.html", "/ws/", "/templates/index.html"])
def test_other_paths_are_not_found(server, target):
    write_page(server, b"page")
    assert_plain_error(get(server, target=target), 404, "not found")


@pytest.mark.parametrize("method", ["POST", "PUT", "get", "OPTIONS"])
def test_other_methods_are_refused(server, method):
    write_page(server, b"page")
    resp = get(server, method=method)
    assert_plain_error(resp, 404, "method not found")
    assert not resp.has_header("Allow")


def test_head_is_refused_without_a_body(server):
    write_page(server, b"page")
    resp = get(server, method="HEAD")
    assert resp.status == 404
    assert resp.header("Content-Length") == "17"
    assert resp.body == b""


def test_post_with_a_body_leaves_the_connection_usable(server):
    write_page(server, b"page")
    sock = connect()
    try:
        body = b"x" * 1000
        sock.sendall(b"POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\n\r\n" + body +
                     b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")
        reader = HttpReader(sock)
        assert_plain_error(reader.read_response(), 404, "method not found")
        second = reader.read_response()
        assert second.status == 200
        assert second.body == b"page"
    finally:
        sock.close()


# --- The page file on disk ------------------------------------------------------------

def test_missing_page(server):
    page_path(server).unlink(missing_ok=True)
    assert_plain_error(get(server), 404, "404 page not found")


def test_templates_as_a_regular_file(server):
    templates = server.workdir / "templates"
    for entry in templates.iterdir():
        entry.unlink()
    templates.rmdir()
    templates.write_bytes(b"not a directory")
    assert_plain_error(get(server), 404, "404 page not found")


def test_page_changed_between_requests(server):
    write_page(server, b"first version")
    first = get(server)
    assert first.body == b"first version"
    assert first.header("Last-Modified") == PAGE_DATE

    write_page(server, b"second, longer version", mtime=PAGE_TIME + 3600)
    second = get(server)
    assert second.body == b"second, longer version"
    assert second.header("Last-Modified") == http_date(PAGE_TIME + 3600)
    assert second.header("Content-Length") == "22"


@pytest.mark.parametrize("headers", [(), (("Range", "bytes=0-"),)])
def test_empty_page(server, headers):
    write_page(server, b"")
    resp = get(server, headers)
    assert resp.status == 200
    assert resp.header("Content-Length") == "0"
    assert resp.body == b""
    assert resp.header("Content-Range") is None


def test_directory_with_index_html_serves_it(server):
    inner = page_as_directory(server)
    (inner / "index.html").write_bytes(b"inner page")
    resp = get(server)
    assert resp.status == 200
    assert resp.body == b"inner page"
    assert resp.header("Content-Type") == "text/html; charset=utf-8"


def test_directory_without_index_html_is_listed(server):
    inner = page_as_directory(server)
    (inner / "b&c.txt").write_bytes(b"")
    (inner / "a b").write_bytes(b"")
    (inner / "sub").mkdir()
    resp = get(server)
    assert resp.status == 200
    assert resp.header("Content-Type") == "text/html; charset=utf-8"
    assert resp.body == (b"<pre>\n"
                         b'<a href="a%20b">a b</a>\n'
                         b'<a href="b&c.txt">b&amp;c.txt</a>\n'
                         b'<a href="sub/">sub/</a>\n'
                         b"</pre>\n")


# --- Conditional requests ----------------------------------------------------------------

@pytest.mark.parametrize("headers, status", [
    ([("If-Modified-Since", PAGE_DATE)], 304),
    ([("If-Modified-Since", http_date(PAGE_TIME - 1))], 200),
    ([("If-None-Match", "*")], 304),
    ([("If-None-Match", '"some-tag"'), ("If-Modified-Since", PAGE_DATE)], 200),
    ([("If-Match", '"some-tag"')], 412),
    ([("If-Match", "*")], 200),
    ([("If-Unmodified-Since", http_date(PAGE_TIME - 1))], 412),
    ([("If-Unmodified-Since", PAGE_DATE)], 200),
], ids=["ims-equal", "ims-second-earlier", "inm-star", "inm-tag-with-ims", "im-tag", "im-star",
        "ius-second-earlier", "ius-equal"])
def test_conditional_headers(server, headers, status):
    write_page(server, b"0123456789")
    resp = get(server, headers)
    assert resp.status == status
    assert resp.header("Last-Modified") == PAGE_DATE
    if status == 200:
        assert resp.body == b"0123456789"
    elif status == 304:
        assert resp.body == b""
        assert resp.header("Content-Type") is None
        assert resp.header("Content-Length") is None
    else:
        assert resp.body == b""
        assert resp.header("Content-Length") == "0"


# --- Byte ranges on a 100-byte page -------------------------------------------------------

@pytest.mark.parametrize("range_value, status, content_range, body", [
    ("bytes=0-9", 206, "bytes 0-9/100", HUNDRED[0:10]),
    ("bytes=-10", 206, "bytes 90-99/100", HUNDRED[90:]),
    ("bytes=90-200", 206, "bytes 90-99/100", HUNDRED[90:]),
    ("bytes=100-", 416, "bytes */100", b"invalid range: failed to overlap\n"),
    ("bytes=5-2", 416, None, b"invalid range\n"),
    ("items=0-1", 416, None, b"invalid range\n"),
    ("bytes=0-99,0-99", 200, None, HUNDRED),
])
def test_range_table(server, range_value, status, content_range, body):
    write_page(server, HUNDRED)
    resp = get(server, [("Range", range_value)])
    assert resp.status == status
    assert resp.header("Content-Range") == content_range
    assert resp.body == body
    assert resp.header("Content-Length") == str(len(body))
    if status == 416:
        assert resp.header("Content-Type") == "text/plain; charset=utf-8"
        assert resp.header("Last-Modified") == PAGE_DATE


def test_several_ranges_are_multipart(server):
    write_page(server, HUNDRED)
    resp = get(server, [("Range", "bytes=0-1,5-6")])
    assert resp.status == 206
    m = re.fullmatch(r"multipart/byteranges; boundary=([0-9a-f]{60})", resp.header("Content-Type"))
    assert m, resp.header("Content-Type")
    b = m.group(1).encode()
    part_type = b"Content-Type: text/html; charset=utf-8\r\n"
    expected = (b"--" + b + b"\r\nContent-Range: bytes 0-1/100\r\n" + part_type + b"\r\n" +
                HUNDRED[0:2] + b"\r\n" +
                b"--" + b + b"\r\nContent-Range: bytes 5-6/100\r\n" + part_type + b"\r\n" +
                HUNDRED[5:7] + b"\r\n" +
                b"--" + b + b"--\r\n")
    assert resp.body == expected
    assert resp.header("Content-Length") == str(len(expected))
    assert resp.header("Content-Range") is None


@pytest.mark.parametrize("if_range, status", [
    (PAGE_DATE, 206),
    (http_date(PAGE_TIME - 1), 200),
    ('"some-tag"', 200),
], ids=["same-date", "other-date", "entity-tag"])
def test_if_range(server, if_range, status):
    write_page(server, HUNDRED)
    resp = get(server, [("Range", "bytes=0-9"), ("If-Range", if_range)])
    assert resp.status == status
    assert resp.body == (HUNDRED[0:10] if status == 206 else HUNDRED)


# --- A page left alone, then edited: every change is seen at once ---------------
# The server may send an unchanged page from memory; these pages are left
# alone for a while first (past any settling time), fetched a few times, and
# then changed in ways that keep what a careless check would compare.

SETTLE_S = 1.5
WARM_REQUESTS = 6  # more than one connection each, so more than one event loop


def settled_page(server, content):
    path = write_page(server, content)
    time.sleep(SETTLE_S)
    for _ in range(WARM_REQUESTS):
        assert get(server).body == content
    return path


def rewrite_same_size_in_the_same_second(path):
    path.write_bytes(b"B" * 64)
    os.utime(path, ns=(PAGE_TIME * 10**9 + 700_000_000,) * 2)
    return b"B" * 64, PAGE_DATE


def rewrite_with_the_old_times_put_back(path):
    path.write_bytes(b"C" * 64)
    os.utime(path, ns=(PAGE_TIME * 10**9 + 500_000_000,) * 2)
    return b"C" * 64, PAGE_DATE


def replace_with_a_new_file(path):
    fresh = path.with_name("index.html.new")
    fresh.write_bytes(b"D" * 64)
    os.utime(fresh, ns=(PAGE_TIME * 10**9 + 500_000_000,) * 2)
    os.replace(fresh, path)
    return b"D" * 64, PAGE_DATE


def touch_an_hour_later(path):
    os.utime(path, ns=((PAGE_TIME + 3600) * 10**9,) * 2)
    return b"A" * 64, http_date(PAGE_TIME + 3600)


@pytest.mark.parametrize("change", [
    rewrite_same_size_in_the_same_second,
    rewrite_with_the_old_times_put_back,
    replace_with_a_new_file,
    touch_an_hour_later,
])
def test_an_edit_of_a_settled_page_is_served_at_once(server, change):
    path = settled_page(server, b"A" * 64)
    body, last_modified = change(path)
    for _ in range(WARM_REQUESTS):
        resp = get(server)
        assert resp.status == 200
        assert resp.body == body
        assert resp.header("Last-Modified") == last_modified
        # The old validator no longer matches: the new page is sent whole.
        if last_modified != PAGE_DATE:
            assert get(server, headers=[("If-Modified-Since", PAGE_DATE)]).status == 200


@pytest.mark.parametrize("change, status, text", [
    (lambda path: path.unlink(), 404, "404 page not found"),
    (lambda path: (path.unlink(), path.mkdir(), (path / "index.html").write_bytes(b"x")), 200, None),
    (lambda path: (path.parent / "x").write_bytes(b"") or path.parent.rename(path.parent.with_name("gone")),
     404, "404 page not found"),
])
def test_a_settled_page_that_goes_away_is_answered_as_missing(server, change, status, text):
    path = settled_page(server, b"A" * 64)
    change(path)
    resp = get(server)
    if text is None:
        assert resp.status == status and resp.body == b"x"
    else:
        assert_plain_error(resp, status, text)


@pytest.mark.parametrize("headers, status, body", [
    ((), 200, HUNDRED),
    ((("Range", "bytes=10-19"),), 206, HUNDRED[10:20]),
    ((("If-Modified-Since", PAGE_DATE),), 304, b""),
    ((("If-Unmodified-Since", http_date(PAGE_TIME - 1)),), 412, b""),
    ((("Range", "bytes=0-1,98-"), ("If-Range", PAGE_DATE)), 206, None),
])
def test_a_settled_page_answers_conditions_and_ranges_as_before(server, headers, status, body):
    settled_page(server, HUNDRED)
    for _ in range(WARM_REQUESTS):
        resp = get(server, headers=headers)
        assert resp.status == status
        if status in (200, 206):
            assert resp.header("Last-Modified") == PAGE_DATE
        if body is not None:
            assert resp.body == body
        else:  # two ranges: a multipart body holding both pieces
            assert resp.header("Content-Type").startswith("multipart/byteranges; boundary=")
            assert b"\r\n\r\n" + HUNDRED[0:2] + b"\r\n" in resp.body
            assert b"\r\n\r\n" + HUNDRED[98:] + b"\r\n" in resp.body
