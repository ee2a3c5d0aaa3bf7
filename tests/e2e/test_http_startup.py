"""Start-up and the listener: the port-in-use exit, both address families."""

import re
import socket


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
