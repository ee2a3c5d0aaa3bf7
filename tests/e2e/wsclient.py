"""A small WebSocket client over a plain socket, for tests where the exact
bytes on the wire matter: the handshake response, every frame header, close
frames, and frames that a library client would never send.

    ws = WsClient.open()                  # handshake done, 101 checked
    ws.send_text(b'{"text":"hi"}')
    frame = ws.read_frame()               # Frame(fin, opcode, payload, header)
    ws.read_renderings(3)                 # the next 3 rendered messages

Also: the helpers for the server's log (lines without their date and time)
and for cutting a text message back into the renderings joined in it.
"""

import base64
import hashlib
import os
import re
import socket
import struct
import time

from conftest import HOST, PORT

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

OP_CONT, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0x0, 0x1, 0x2, 0x8, 0x9, 0xA


def accept_value(key):
    """The Sec-WebSocket-Accept value for a Sec-WebSocket-Key (RFC 6455)."""
    return base64.b64encode(hashlib.sha1(key + GUID).digest())


def handshake_request(key=b"dGhlIHNhbXBsZSBub25jZQ==", method=b"GET", extra=b""):
    return (method + b" /ws HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nUpgrade: websocket\r\n"
            b"Connection: Upgrade\r\nSec-WebSocket-Key: " + key + b"\r\n"
            b"Sec-WebSocket-Version: 13\r\n" + extra + b"\r\n")


def frame_bytes(opcode, payload=b"", fin=True, mask=True, rsv=0):
    """One client frame; masked with a random key unless `mask` is false."""
    first = (0x80 if fin else 0) | (rsv << 4) | opcode
    n = len(payload)
    if n <= 125:
        head = bytes([first, (0x80 if mask else 0) | n])
    elif n <= 0xFFFF:
        head = bytes([first, (0x80 if mask else 0) | 126]) + struct.pack(">H", n)
    else:
        head = bytes([first, (0x80 if mask else 0) | 127]) + struct.pack(">Q", n)
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def close_payload(code, reason=b""):
    return struct.pack(">H", code) + reason


class Frame:
    def __init__(self, fin, opcode, payload, header):
        self.fin = fin
        self.opcode = opcode
        self.payload = payload
        self.header = header      # the frame's header bytes as received

    @property
    def raw(self):
        return self.header + self.payload

    def __repr__(self):
        return f"Frame(fin={self.fin}, opcode={self.opcode:#x}, {len(self.payload)} bytes: {self.payload[:80]!r})"


class WsClient:
    """One client connection. Reads keep what arrived beyond the last frame."""

    def __init__(self, sock, buffered=b""):
        self.sock = sock
        self.buf = bytearray(buffered)   # grows in place: frames can be megabytes

    @classmethod
    def open(cls, key=b"dGhlIHNhbXBsZSBub25jZQ==", rcvbuf=None, timeout=5.0):
        """Connects and completes the handshake. `rcvbuf` sets SO_RCVBUF
        before connecting, so the TCP window stays that small."""
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        sock.settimeout(timeout)
        sock.connect((HOST, PORT))
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.sendall(handshake_request(key))
        ws = cls(sock)
        head = ws._read_until(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 101 "), head
        ws.response_head = head
        return ws

    # --- reading ----------------------------------------------------------------

    def _fill(self, timeout):
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(1 << 20)
        except ConnectionResetError:
            data = b""
        if not data:
            raise EOFError("connection closed")
        self.buf += data

    def _read_until(self, marker, timeout=5.0):
        while marker not in self.buf:
            self._fill(timeout)
        i = self.buf.index(marker) + len(marker)
        out = bytes(self.buf[:i])
        del self.buf[:i]
        return out

    def _read_exact(self, n, timeout):
        while len(self.buf) < n:
            self._fill(timeout)
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def read_frame(self, timeout=5.0):
        """The next frame; socket.timeout when none comes in time, EOFError
        when the connection ends first."""
        head = self._read_exact(2, timeout)
        n = head[1] & 0x7F
        if n == 126:
            ext = self._read_exact(2, timeout)
            n = struct.unpack(">H", ext)[0]
            head += ext
        elif n == 127:
            ext = self._read_exact(8, timeout)
            n = struct.unpack(">Q", ext)[0]
            head += ext
        assert not head[1] & 0x80, "server frames are never masked"
        payload = self._read_exact(n, timeout)
        return Frame(bool(head[0] & 0x80), head[0] & 0x0F, payload, head)

    def read_message(self, timeout=5.0):
        """The next data message, its frames joined: (opcode, payload, frames).
        A control frame in the way is returned on its own instead."""
        first = self.read_frame(timeout)
        frames = [first]
        if first.opcode & 0x8:
            return first.opcode, first.payload, frames
        while not frames[-1].fin:
            frame = self.read_frame(timeout)
            assert frame.opcode == OP_CONT, frames + [frame]
            frames.append(frame)
        return first.opcode, b"".join(f.payload for f in frames), frames

    def read_renderings(self, count, timeout=5.0):
        """Reads text messages until `count` renderings have come; returns
        (renderings, number of text messages they came in)."""
        renderings, messages = [], 0
        while len(renderings) < count:
            opcode, payload, _ = self.read_message(timeout)
            assert opcode == OP_TEXT, (opcode, payload)
            messages += 1
            renderings += split_renderings(payload.decode())
        assert len(renderings) == count, renderings
        return renderings, messages

    def read_to_end(self, timeout=5.0):
        """Every byte until the server ends the connection (or `timeout`)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                self._fill(max(0.01, deadline - time.monotonic()))
            except (EOFError, socket.timeout):
                break
        out = bytes(self.buf)
        self.buf.clear()
        return out

    def nothing_arrives(self, wait=0.3):
        """True when no byte arrives (and the connection stays open) for
        `wait` seconds."""
        if self.buf:
            return False
        try:
            self._fill(wait)
        except socket.timeout:
            return True
        except EOFError:
            return False
        return False

    # --- writing ----------------------------------------------------------------

    def send_raw(self, data):
        self.sock.sendall(data)

    def send_frame(self, opcode, payload=b"", **kw):
        self.sock.sendall(frame_bytes(opcode, payload, **kw))

    def send_text(self, payload):
        if isinstance(payload, str):
            payload = payload.encode()
        self.send_frame(OP_TEXT, payload)

    def send_close(self, code=None, reason=b""):
        self.send_frame(OP_CLOSE, b"" if code is None else close_payload(code, reason))

    def close(self):
        self.sock.close()

    def reset(self):
        """Vanishes without a close: a reset (SO_LINGER 0) instead of a FIN."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


# --- renderings ------------------------------------------------------------------

# The repository's message fragment: one element per message, then a line feed.
RENDERING = re.compile(
    r'<div class="message" data-sender="(?P<sender>[^"]*)">.*?<span class="text">(?P<text>.*?)</span></div>\n',
    re.S)


def split_renderings(text):
    """Cuts a text message into the renderings joined end to end in it (each
    ends with "</div>" and a line feed); the joins leave nothing between."""
    parts = re.findall(r".*?</div>\n", text, re.S)
    assert "".join(parts) == text, f"not whole renderings: {text[:300]!r}"
    return parts


def parse_rendering(rendering):
    """(sender id, escaped text) of one rendering of the repository's fragment."""
    m = RENDERING.fullmatch(rendering)
    assert m, rendering
    return m.group("sender"), m.group("text")


# --- the server's log --------------------------------------------------------------

LOG_PREFIX = re.compile(rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ", re.M)


def log_entries(server):
    """The log's messages without their date and time, in order. A message
    that holds line feeds stays one entry (its later lines carry no date)."""
    data = server.log_path.read_bytes()
    starts = [m.start() for m in LOG_PREFIX.finditer(data)]
    entries = []
    for i, start in enumerate(starts):
        end = starts[i + 1] if i + 1 < len(starts) else len(data)
        entries.append(data[start + 20:end].decode("utf-8", "replace"))
    return entries


def log_lines(server):
    """The log's messages, each without its final line feed."""
    return [e[:-1] if e.endswith("\n") else e for e in log_entries(server)]


def wait_for_log(server, predicate, timeout=5.0):
    """Waits until predicate(log_lines) holds; returns the lines."""
    deadline = time.monotonic() + timeout
    while True:
        lines = log_lines(server)
        if predicate(lines):
            return lines
        if time.monotonic() > deadline:
            raise AssertionError("log condition not met; log:\n" + "\n".join(lines[-40:]))
        time.sleep(0.02)


def registered_ids(lines):
    return [line[len("client registered "):] for line in lines if line.startswith("client registered ")]


def unregistered_ids(lines):
    return [line[len("client unregistered "):] for line in lines if line.startswith("client unregistered ")]


def open_registered(server, count_before=None, **kw):
    """Opens a client and waits for its "client registered" line; returns
    (client, its id)."""
    before = len(registered_ids(log_lines(server))) if count_before is None else count_before
    ws = WsClient.open(**kw)
    lines = wait_for_log(server, lambda lines: len(registered_ids(lines)) > before)
    return ws, registered_ids(lines)[before]
