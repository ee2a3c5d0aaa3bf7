"""Serves the chat from the installed package: starts /usr/bin/chat-server as
an unprivileged user in /etc/chat-server (as the service does), fetches the
page and chats between two WebSocket clients.

    serve_installed.py [--running | --through-nginx] MARKER

MARKER is text that the installed message template was edited to hold, so
a rendering that carries it came from /etc/chat-server/templates. With
--running the server is already running (as the service) and is only
talked to. With --through-nginx it is talked to through nginx on ports 80
and 443, set up with the package's example site and Debian's self-signed
certificate, as a browser would ask for https://chat.example/. Port 3000 is
fixed: run this in a network namespace of its own.
Exits non-zero with the reason (and the log of a server it started) when
anything is off.
"""

import asyncio
import http.client
import json
import socket
import ssl
import subprocess
import sys
import tempfile
import time

import websockets

BINARY = "/usr/bin/chat-server"
WORKDIR = "/etc/chat-server"
PORT = 3000
FAILURES = (AssertionError, OSError, asyncio.TimeoutError, websockets.WebSocketException)
# The name the browser asks nginx for; the example site takes any.
NGINX_HOST = "chat.example"
SNAKEOIL = "/etc/ssl/certs/ssl-cert-snakeoil.pem"


def wait_for_port(server=None, timeout=10.0):
    """Waits until the port takes connections; `server`, a process this
    script started, must not end meanwhile."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if server is not None and server.poll() is not None:
            raise AssertionError(f"server ended at start-up with status {server.returncode}")
        try:
            socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise AssertionError(f"nothing listens on port {PORT} after {timeout} s")


def check_page(conn=None, headers=None):
    """GET / answers with the installed page file, byte for byte."""
    conn = conn or http.client.HTTPConnection("127.0.0.1", PORT, timeout=5)
    conn.request("GET", "/", headers=headers or {})
    reply = conn.getresponse()
    body = reply.read()
    conn.close()
    assert reply.status == 200, f"GET / answered {reply.status}"
    with open(f"{WORKDIR}/templates/index.html", "rb") as page:
        assert body == page.read(), "GET / did not serve /etc/chat-server/templates/index.html"


async def check_chat(marker, url=f"ws://127.0.0.1:{PORT}/ws", **connect):
    """One participant's message reaches both, rendered through the
    installed (edited) message template."""
    text = "hello from the installed package"
    async with websockets.connect(url, **connect) as alice, websockets.connect(url, **connect) as bob:
        await alice.send(json.dumps({"text": text}))
        for name, ws in (("alice", alice), ("bob", bob)):
            rendering = await asyncio.wait_for(ws.recv(), 5)
            assert text in rendering, f"{name} got {rendering!r}"
            assert marker in rendering, f"{name}'s rendering lacks the template edit: {rendering!r}"


def check_serving(marker):
    check_page()
    asyncio.run(check_chat(marker))


def check_through_nginx(marker):
    """Plain HTTP is redirected to HTTPS, where the page and the chat are,
    behind Debian's certificate (trusted as it stands: it names the machine,
    not chat.example)."""
    conn = http.client.HTTPConnection("127.0.0.1", 80, timeout=5)
    conn.request("GET", "/?from=http", headers={"Host": NGINX_HOST})
    reply = conn.getresponse()
    reply.read()
    conn.close()
    location = reply.getheader("Location")
    assert (reply.status, location) == (301, f"https://{NGINX_HOST}/?from=http"), f"{reply.status} {location}"
    tls = ssl.create_default_context(cafile=SNAKEOIL)
    tls.check_hostname = False
    check_page(http.client.HTTPSConnection("127.0.0.1", 443, timeout=5, context=tls), {"Host": NGINX_HOST})
    asyncio.run(check_chat(marker, f"wss://{NGINX_HOST}/ws", host="127.0.0.1", port=443, ssl=tls,
                           server_hostname=NGINX_HOST, origin=f"https://{NGINX_HOST}"))


def serve_and_check(marker):
    with tempfile.TemporaryFile() as log:
        server = subprocess.Popen([BINARY], cwd=WORKDIR, user="nobody", group="nogroup",
                                  extra_groups=[], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        try:
            wait_for_port(server)
            check_serving(marker)
            assert server.poll() is None, f"server ended with status {server.returncode}"
        except FAILURES:
            log.seek(0)
            sys.stderr.write(f"server log:\n{log.read().decode(errors='replace')}")
            raise
        finally:
            server.kill()
            server.wait()


def main():
    args = sys.argv[1:]
    mode = args[0] if len(args) > 1 else None
    marker = args[-1]
    try:
        if mode == "--running":
            wait_for_port()
            check_serving(marker)
        elif mode == "--through-nginx":
            check_through_nginx(marker)
        else:
            serve_and_check(marker)
    except FAILURES as failure:
        sys.stderr.write(f"{type(failure).__name__}: {failure}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
