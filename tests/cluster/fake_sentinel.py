"""A sentinel that names whatever the test tells it to: a stale or lying
sentinel, such as one cut off from the others that still names the server
it last knew, or one that names a replica. It speaks Redis's protocol
(resp.py) on its own address and answers what a node asks a sentinel:
AUTH (any password), PING, `SENTINEL get-master-addr-by-name` with
`names` (an (ip, port) pair, or None for a master it does not know) and
`SENTINEL REPLICAS` with none (a node then holds no replica for down)."""

import socket
import threading

import resp


class FakeSentinel:
    def __init__(self, ip, port, names=None):
        self.address = f"{ip}:{port}"
        self.names = names
        self.asked = 0  # the get-master-addr-by-name questions answered
        self._listener = socket.create_server((ip, port))
        self._clients = []
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        # A socket closed while a thread waits in accept() stays open (and
        # the port taken) until the wait ends: shutdown ends it.
        for sock in [self._listener] + self._clients:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass  # not connected (any more)
            sock.close()

    def _accept(self):
        while True:
            try:
                sock, _ = self._listener.accept()
            except OSError:
                return  # closed
            self._clients.append(sock)
            threading.Thread(target=self._serve, args=(sock,), daemon=True).start()

    def _serve(self, sock):
        conn = resp.Connection.over(sock)
        try:
            while True:
                sock.sendall(resp.encode_reply(self._answer([a.decode() for a in conn.reply()])))
        except (OSError, resp.RedisError):
            sock.close()  # the node went away, or the test closed us

    def _answer(self, command):
        name = [w.lower() for w in command[:2]]
        if name[:1] == ["auth"]:
            return b"OK"
        if name[:1] == ["ping"]:
            return b"PONG"
        if name == ["sentinel", "get-master-addr-by-name"]:
            self.asked += 1
            names = self.names
            return None if names is None else [names[0], str(names[1])]
        if name == ["sentinel", "replicas"]:
            return []
        return resp.RedisError(f"ERR unknown command {command[:2]}")
