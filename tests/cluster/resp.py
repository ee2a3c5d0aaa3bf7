"""Talking to Redis directly in its protocol, so a test can write any bytes
to the stream (redis-cli cannot pass bytes that are not UTF-8) and write
many entries at once (commands sent in one go, replies read afterwards)."""

import socket


def encode(*args):
    """One command, each argument a str (sent as UTF-8) or bytes."""
    parts = [b"*%d\r\n" % len(args)]
    for arg in args:
        data = arg if isinstance(arg, bytes) else str(arg).encode()
        parts.append(b"$%d\r\n%s\r\n" % (len(data), data))
    return b"".join(parts)


def encode_reply(value):
    """A server's reply: bytes or str as a bulk string, int, None as nil,
    a list as an array, a RedisError as an error."""
    if isinstance(value, RedisError):
        return b"-%s\r\n" % str(value).encode()
    if value is None:
        return b"$-1\r\n"
    if isinstance(value, int):
        return b":%d\r\n" % value
    if isinstance(value, list):
        return b"*%d\r\n" % len(value) + b"".join(encode_reply(v) for v in value)
    data = value if isinstance(value, bytes) else str(value).encode()
    return b"$%d\r\n%s\r\n" % (len(data), data)


class RedisError(Exception):
    pass


class Connection:
    def __init__(self, host, port, timeout=10.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.buffer = b""
        self.at = 0  # where the next reply starts in buffer

    @classmethod
    def over(cls, sock):
        """The other end: a server's view of an accepted connection, whose
        reply() reads the client's next command (an array of bytes)."""
        conn = cls.__new__(cls)
        conn.sock, conn.buffer, conn.at = sock, b"", 0
        return conn

    def close(self):
        self.sock.close()

    def pipeline(self, commands):
        """Sends every command (a tuple of arguments), then reads one reply
        each; returns them in order. An error reply raises RedisError."""
        self.sock.sendall(b"".join(encode(*c) for c in commands))
        return [self.reply() for _ in commands]

    def command(self, *args):
        return self.pipeline([args])[0]

    def reply(self):
        """One reply: bytes for a string, int, None for nil, list for an array."""
        line = self._line()
        kind, rest = line[:1], line[1:]
        if kind == b"+":
            return rest
        if kind == b"-":
            raise RedisError(rest.decode(errors="replace"))
        if kind == b":":
            return int(rest)
        if kind == b"$":
            n = int(rest)
            return None if n < 0 else self._exact(n + 2)[:-2]
        if kind == b"*":
            n = int(rest)
            return None if n < 0 else [self.reply() for _ in range(n)]
        raise RedisError(f"unexpected reply {line!r}")

    def _fill(self):
        data = self.sock.recv(1 << 20)
        if not data:
            raise RedisError("connection closed")
        self.buffer = self.buffer[self.at:] + data
        self.at = 0

    def _line(self):
        while (end := self.buffer.find(b"\r\n", self.at)) < 0:
            self._fill()
        line, self.at = self.buffer[self.at:end], end + 2
        return line

    def _exact(self, n):
        while len(self.buffer) - self.at < n:
            self._fill()
        data, self.at = self.buffer[self.at:self.at + n], self.at + n
        return data
