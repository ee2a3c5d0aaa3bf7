"""Start-up and the listener: the port-in-use exit, both address families,
and accept failures that pass."""

import os
import pathlib
import re
import socket
import subprocess

import pytest

from conftest import HttpReader, connect, server_has_sanitizers


LOG_LINE = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d listen tcp :3000: bind: address already in use\n$")


def test_port_in_use_is_fatal(start_server):
    blocker = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    blocker.bind(("0.0.0.0", 3000))
    blocker.listen()
    try:
        server = start_server(wait=False)
        assert server.wait_exit(timeout=10) == 1
        assert LOG_LINE.match(server.log()), server.log()
    finally:
        blocker.close()


def test_port_in_use_on_ipv6_is_fatal(start_server):
    try:
        blocker = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("::1", 3000))
    except OSError:
        return  # no IPv6 here; the IPv4 case covers the exit
    blocker.listen()
    try:
        server = start_server(wait=False)
        assert server.wait_exit(timeout=10) == 1
        assert LOG_LINE.match(server.log()), server.log()
    finally:
        blocker.close()


def test_serving_logs_nothing(server):
    server.get(b"GET /x HTTP/1.1\r\nHost: x\r\n\r\n")
    server.request(b"GARBAGE\r\n\r\n")
    assert server.log() == ""


@pytest.mark.skipif(server_has_sanitizers(), reason="the sanitizer runtime must be the first library loaded")
def test_accept_failures_back_off_and_recover(start_server, tmp_path):
    # The system's table full (not the server's own): each failed accept is
    # logged with a pause that doubles up to one second, and the server
    # serves again once accepts work.
    shim = tmp_path / "fail_accepts.so"
    source = pathlib.Path(__file__).with_name("fail_accepts.c")
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(shim), str(source), "-ldl"], check=True)

    def failing_accepts():
        os.environ["LD_PRELOAD"] = str(shim)
        os.environ["FAIL_ACCEPTS"] = "9"

    server = start_server(preexec=failing_accepts)
    sock = connect()
    sock.sendall(b"GET /x HTTP/1.1\r\nHost: x\r\n\r\n")
    assert HttpReader(sock, timeout=10).read_response().body == b"not found\n"
    sock.close()

    lines = server.log().splitlines()
    pattern = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: Accept error: accept tcp .*:3000: "
                         r"accept4: too many open files in system; retrying in (\d+ms|1s)$")
    matches = [pattern.match(line) for line in lines]
    assert all(matches), lines
    assert [m.group(1) for m in matches] == ["5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms", "640ms", "1s"]
    assert server.proc.poll() is None
