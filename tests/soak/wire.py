"""One WebSocket client connection on asyncio streams, for the soak.

The frame bytes and the handshake request come from the end-to-end suite's
client (tests/e2e/wsclient.py); this side adds what many concurrent clients
need: non-blocking reads, and a record of what a client received that stays
small however long the history grows. The server sends every client the
same renderings in the same order, only cut into text messages differently,
so a client keeps the joined payloads of its text messages as a running
hash and a length: that is enough to check later that it received exactly
a prefix of the final history.
"""

import asyncio
import base64
import hashlib
import os
import socket
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from wsclient import (OP_CLOSE, OP_CONT, OP_PING, OP_PONG, OP_TEXT,  # noqa: E402
                      accept_value, close_payload, frame_bytes, handshake_request)

HOST, PORT = "127.0.0.1", 3000

__all__ = ["Connection", "ServerClosed", "open_socket", "OP_CLOSE", "OP_CONT", "OP_PING", "OP_TEXT",
           "close_payload", "frame_bytes"]


class ServerClosed(Exception):
    """The server ended the connection: a close frame (its code, or None
    when the stream simply ended)."""

    def __init__(self, code):
        super().__init__(f"server closed the connection (close code {code})")
        self.code = code


async def open_socket(rcvbuf=None):
    """A TCP connection to the server as asyncio streams. `rcvbuf` sets
    SO_RCVBUF before connecting, which keeps the advertised window small;
    the stream's own buffer is then kept small too, or it would read on
    from the socket while the client reads nothing."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setblocking(False)
    if rcvbuf is not None:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    await asyncio.get_running_loop().sock_connect(sock, (HOST, PORT))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return await asyncio.open_connection(sock=sock, limit=(1 << 22) if rcvbuf is None else rcvbuf)


class Connection:
    """A client after a completed handshake. Every text message received is
    appended to the stream record; pings are answered as they come."""

    def __init__(self, reader, writer):
        self.reader = reader
        self.writer = writer
        self.digest = hashlib.sha256()
        self.length = 0          # bytes of renderings received
        self.tail = b""          # the last bytes received, to find a marker cut in two
        self.close_code = None   # the server's close frame, once one came
        self.closed = None       # set when the server has ended the connection
        self.waiting = []        # (condition, future) pairs of callers waiting for bytes
        self.resume = asyncio.Event()
        self.resume.set()
        self.task = None
        self.keep = None         # every rendering byte, when the caller wants them
        self.outstanding = []    # what was sent and not yet seen read (see Ledger.sent)
        self.writing_ended = False  # a FIN has been sent

    @classmethod
    async def open(cls, rcvbuf=None):
        reader, writer = await open_socket(rcvbuf)
        key = base64.b64encode(os.urandom(16))
        writer.write(handshake_request(key))
        head = await reader.readuntil(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 101 ") or accept_value(key) not in head:
            writer.close()
            raise AssertionError(f"handshake refused: {head[:200]!r}")
        return cls(reader, writer)

    # --- writing -------------------------------------------------------------------

    def send_frame(self, opcode, payload=b"", **kw):
        self.send_raw(frame_bytes(opcode, payload, **kw))

    def send_text(self, payload):
        self.send_frame(OP_TEXT, payload)

    def send_raw(self, data):
        # Once this side has ended its writing (FIN) or the connection is
        # gone, nothing more can reach the server: a pong for a ping that
        # crossed the FIN, or a message to a server that already closed.
        if self.writing_ended or self.writer.transport.is_closing():
            return
        self.writer.write(data)

    def end_writing(self):
        """Half-closes: a FIN, while the server's bytes are still read."""
        self.writing_ended = True
        self.writer.write_eof()

    async def drain(self):
        await self.writer.drain()

    def abort(self):
        """Vanishes without a close: a reset (SO_LINGER 0) instead of a FIN."""
        sock = self.writer.get_extra_info("socket")
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass  # already closed by the server: there is nothing left to reset
        self.writer.transport.abort()

    def close(self):
        self.writer.close()

    # --- reading -------------------------------------------------------------------

    async def _frame(self):
        head = await self.reader.readexactly(2)
        n = head[1] & 0x7F
        if n == 126:
            n = struct.unpack(">H", await self.reader.readexactly(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", await self.reader.readexactly(8))[0]
        if head[1] & 0x80:
            raise AssertionError("a server frame is masked")
        return head[0] & 0x80, head[0] & 0x0F, await self.reader.readexactly(n)

    async def _data_frame(self):
        """The next data frame; control frames on the way are handled (the
        server may send one between the frames of a message)."""
        while True:
            try:
                fin, opcode, payload = await self._frame()
            except (asyncio.IncompleteReadError, ConnectionError):
                raise ServerClosed(self.close_code) from None
            if opcode == OP_PING:
                self.send_frame(OP_PONG, payload)
            elif opcode == OP_CLOSE:
                self.close_code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 1005
                raise ServerClosed(self.close_code)
            elif opcode != OP_PONG:
                return fin, opcode, payload

    async def read_message(self):
        """Reads the next text message into the stream record and returns
        its payload. Raises ServerClosed when the server closes."""
        fin, opcode, payload = await self._data_frame()
        if opcode != OP_TEXT:
            raise AssertionError(f"unexpected frame: opcode {opcode}, fin {fin}")
        while not fin:
            fin, opcode, more = await self._data_frame()
            if opcode != OP_CONT:
                raise AssertionError(f"frame {opcode} inside a fragmented message")
            payload += more
        self.digest.update(payload)
        self.length += len(payload)
        return payload

    def start_reading(self, keep=False):
        """Reads in the background from now on: every text message goes
        into the stream record (and into `keep` when asked), pings are
        answered, markers waited for are looked for."""
        if keep:
            self.keep = bytearray()
        self.closed = asyncio.get_running_loop().create_future()
        self.task = asyncio.create_task(self._read_loop())

    async def _read_loop(self):
        try:
            while True:
                await self.resume.wait()
                payload = await self.read_message()
                if self.keep is not None:
                    self.keep += payload
                window = self.tail + payload
                self.tail = window[-TAIL:]
                for condition, found in list(self.waiting):
                    if condition(window):
                        self.waiting.remove((condition, found))
                        if not found.done():
                            found.set_result(window)
        except ServerClosed as closed:
            self.closed.set_result(closed.code)
            for _, found in self.waiting:
                if not found.done():
                    found.set_exception(ServerClosed(closed.code))
            self.waiting.clear()

    def expect(self, marker):
        """A future of the arrival of `marker`, from now on: the bytes
        around it (its whole rendering, as a rendering is shorter than TAIL).
        Ask before sending what the marker answers, or it may pass unseen."""
        return self._until(lambda window: marker in window)

    async def seen(self, marker, timeout):
        """Waits until `marker` arrives (asked for before awaiting)."""
        return await asyncio.wait_for(self.expect(marker), timeout)

    async def reached(self, length, timeout):
        """Waits until `length` rendering bytes have been received."""
        if self.length < length:
            await asyncio.wait_for(self._until(lambda window: self.length >= length), timeout)

    def _until(self, condition):
        found = asyncio.get_running_loop().create_future()
        if self.closed.done():
            found.set_exception(ServerClosed(self.closed.result()))
        self.waiting.append((condition, found))
        return found

    def pause(self):
        """Stops reading (after the message being read, if any)."""
        self.resume.clear()

    async def ended(self, timeout):
        """Waits until the server has ended the connection; returns its
        close code (None when the stream ended without a close frame)."""
        return await asyncio.wait_for(asyncio.shield(self.closed), timeout)


# Bytes kept from the end of what arrived: more than one rendering.
TAIL = 1024
