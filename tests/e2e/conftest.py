"""Black-box harness: runs the chat-server binary and talks to it over raw sockets.

The server always listens on port 3000, so only one runs at a time: every
fixture here is function-scoped and the suite runs sequentially (no xdist).
Run the suite in a network namespace of its own when other servers may be
running on the machine, e.g.

    unshare -rn sh -c 'ip link set lo up && CHAT_SERVER_BIN=build/chat-server \
        /usr/bin/python3 -m pytest tests/e2e'

Fixtures:
  server        a started server in a fresh working directory holding a copy of
                the repository's templates/ (see ServerProcess)
  start_server  a function start_server(workdir=None, wait=True, preexec=None)
                for tests that prepare the working directory first, expect
                start-up to fail or run the server under resource limits
Helpers:
  connect()               a TCP connection to the server
  HttpReader(sock)        reads HTTP responses one by one from a socket
  read_all(sock, timeout) every byte until the peer closes (or the timeout)
"""

import os
import pathlib
import shutil
import signal
import socket
import subprocess
import time

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
SERVER_BIN = pathlib.Path(os.environ.get("CHAT_SERVER_BIN", REPO / "build" / "chat-server")).resolve()
HOST = "127.0.0.1"
PORT = 3000


# --- raw socket helpers -------------------------------------------------------

def connect(host=HOST, port=PORT, timeout=5.0):
    """A new TCP connection to the server."""
    sock = socket.create_connection((host, port), timeout=timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def read_all(sock, timeout=5.0):
    """Reads until the peer closes the connection or `timeout` seconds pass
    without the connection closing; returns what arrived."""
    deadline = time.monotonic() + timeout
    chunks = []
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        sock.settimeout(left)
        try:
            data = sock.recv(65536)
        except socket.timeout:
            break
        except (ConnectionResetError, BrokenPipeError):
            break
        if not data:
            break
        chunks.append(data)
    return b"".join(chunks)


def is_closed(sock, timeout=2.0):
    """True when the peer closes (or resets) the connection within `timeout`
    seconds without sending anything more."""
    sock.settimeout(timeout)
    try:
        data = sock.recv(1)
    except socket.timeout:
        return False
    except (ConnectionResetError, BrokenPipeError):
        return True
    return data == b""


class Response:
    """One parsed HTTP response."""

    def __init__(self, status_line, headers, body, raw):
        self.status_line = status_line          # e.g. "HTTP/1.1 200 OK"
        parts = status_line.split(" ", 2)
        self.version = parts[0]
        self.status = int(parts[1])
        self.reason = parts[2] if len(parts) > 2 else ""
        self.headers = headers                  # [(name, value)] in order, as sent
        self.body = body                        # bytes (chunked bodies de-chunked)
        self.raw = raw                          # the exact bytes of the response

    def header(self, name, default=None):
        """The first value of a header (name compared without case)."""
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return default

    def header_values(self, name):
        return [v for n, v in self.headers if n.lower() == name.lower()]

    def has_header(self, name):
        return any(n.lower() == name.lower() for n, _ in self.headers)

    def __repr__(self):
        return f"Response({self.status_line!r}, {self.headers!r}, {self.body[:200]!r})"


class HttpReader:
    """Reads responses one after another from one socket (keep-alive tests)."""

    def __init__(self, sock, timeout=5.0):
        self.sock = sock
        self.timeout = timeout
        self.buf = b""
        self.eof = False

    def _fill(self):
        if self.eof:
            raise EOFError("connection closed")
        self.sock.settimeout(self.timeout)
        try:
            data = self.sock.recv(65536)
        except ConnectionResetError:
            data = b""
        if not data:
            self.eof = True
            raise EOFError("connection closed")
        self.buf += data

    def _read_until(self, marker):
        while marker not in self.buf:
            self._fill()
        i = self.buf.index(marker) + len(marker)
        out, self.buf = self.buf[:i], self.buf[i:]
        return out

    def _read_exact(self, n):
        while len(self.buf) < n:
            self._fill()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def _read_to_close(self):
        while True:
            try:
                self._fill()
            except EOFError:
                break
        out, self.buf = self.buf, b""
        return out

    def read_response(self, head_request=False):
        """Parses the next response. `head_request`: the request was a HEAD,
        so no body follows whatever the headers say."""
        head = self._read_until(b"\r\n\r\n")
        lines = head[:-4].decode("latin-1").split("\r\n")
        status_line = lines[0]
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.append((name, value.strip(" \t")))
        resp = Response(status_line, headers, b"", head)
        raw = head
        te = resp.header("Transfer-Encoding")
        cl = resp.header("Content-Length")
        if head_request or resp.status in (204, 304) or 100 <= resp.status < 200:
            body = b""
        elif te is not None and te.lower() == "chunked":
            body = b""
            while True:
                size_line = self._read_until(b"\r\n")
                raw += size_line
                size = int(size_line.split(b";")[0].strip(), 16)
                if size == 0:
                    trailer = self._read_until(b"\r\n")
                    raw += trailer
                    while trailer != b"\r\n":
                        trailer = self._read_until(b"\r\n")
                        raw += trailer
                    break
                chunk = self._read_exact(size + 2)
                raw += chunk
                body += chunk[:-2]
        elif cl is not None:
            body = self._read_exact(int(cl))
            raw += body
        else:
            body = self._read_to_close()
            raw += body
        resp.body = body
        resp.raw = raw
        return resp


def parse_response(data, head_request=False):
    """Parses one response from bytes already received in full."""

    class _Buffered:
        def __init__(self, data):
            self.data = data

        def settimeout(self, _):
            pass

        def recv(self, n):
            out, self.data = self.data[:n], self.data[n:]
            return out

    return HttpReader(_Buffered(data)).read_response(head_request)


# --- the server process ---------------------------------------------------------

_sanitized = None


def server_has_sanitizers():
    """Whether the binary was built with a sanitizer runtime (some tests
    starve the process of resources that the runtime needs itself)."""
    global _sanitized
    if _sanitized is None:
        data = SERVER_BIN.read_bytes() if SERVER_BIN.exists() else b""
        _sanitized = any(marker in data for marker in (b"__ubsan_handle", b"__asan_init", b"__tsan_init"))
    return _sanitized


def port_accepts(port=PORT):
    try:
        socket.create_connection((HOST, port), timeout=0.2).close()
        return True
    except OSError:
        return False


def wait_port_free(port=PORT, timeout=10.0):
    """Waits until port 3000 can be bound again (the last server is gone)."""
    deadline = time.monotonic() + timeout
    while True:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("", port))
            return
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
        finally:
            s.close()


class ServerProcess:
    """A running chat-server with its own working directory and captured
    standard error."""

    def __init__(self, workdir, proc, log_path):
        self.workdir = workdir
        self.proc = proc
        self.log_path = log_path

    def log(self):
        """Standard error of the server so far."""
        return self.log_path.read_text(errors="replace")

    def wait_exit(self, timeout=10.0):
        """Waits for the process to end; returns its exit status."""
        return self.proc.wait(timeout=timeout)

    def request(self, raw, timeout=5.0):
        """Sends `raw` on a new connection and returns everything the server
        sends back until it closes the connection or `timeout` passes."""
        sock = connect(timeout=timeout)
        try:
            try:
                sock.sendall(raw)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return read_all(sock, timeout)
        finally:
            sock.close()

    def get(self, raw, timeout=5.0, head_request=False):
        """Sends `raw` on a new connection and parses the first response."""
        sock = connect(timeout=timeout)
        try:
            sock.sendall(raw)
            return HttpReader(sock, timeout).read_response(head_request)
        finally:
            sock.close()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(timeout=10)


def _start(tmp_path, workdir=None, wait=True, preexec=None):
    if not SERVER_BIN.exists():
        pytest.fail(f"server binary not found: {SERVER_BIN} (set CHAT_SERVER_BIN)")
    if workdir is None:
        workdir = tmp_path / "work"
        workdir.mkdir()
        src = REPO / "templates"
        if src.is_dir():
            shutil.copytree(src, workdir / "templates")
        else:
            (workdir / "templates").mkdir()
    workdir = pathlib.Path(workdir)
    log_path = tmp_path / "server-stderr.log"
    log_file = open(log_path, "wb")
    proc = subprocess.Popen([str(SERVER_BIN)], cwd=workdir, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=log_file, preexec_fn=preexec)
    log_file.close()
    server = ServerProcess(workdir, proc, log_path)
    if wait:
        deadline = time.monotonic() + 10
        while not port_accepts():
            if proc.poll() is not None:
                pytest.fail(f"server exited with {proc.returncode}: {server.log()}")
            if time.monotonic() > deadline:
                server.stop()
                pytest.fail("server did not start listening on port 3000")
            time.sleep(0.02)
    return server


@pytest.fixture
def start_server(tmp_path):
    """start_server(workdir=None, wait=True, preexec=None) -> ServerProcess.
    `preexec` runs in the child before the binary (e.g. to set resource
    limits). Every server started here is killed at the end of the test."""
    started = []

    def start(workdir=None, wait=True, preexec=None):
        server = _start(tmp_path, workdir, wait, preexec)
        started.append(server)
        return server

    wait_port_free()
    yield start
    for server in started:
        server.stop()
    wait_port_free()
    # A server built with sanitizers reports on standard error; any report
    # fails the test that provoked it.
    for server in started:
        log = server.log()
        if "ERROR: AddressSanitizer" in log or "runtime error:" in log or "ERROR: ThreadSanitizer" in log:
            pytest.fail("sanitizer report from the server:\n" + log[-5000:])


@pytest.fixture
def server(start_server):
    """A server running in a fresh working directory (tmp_path/work) that
    holds a copy of the repository's templates/."""
    return start_server()
