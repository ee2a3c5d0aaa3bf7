"""The server under soak: started in a working directory of its own, its
descriptors and resident memory sampled from /proc. Its log is read with
the end-to-end suite's helpers (wsclient.log_lines)."""

import asyncio
import os
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]


class Server:
    def __init__(self, binary):
        self.workdir = Path(tempfile.mkdtemp(prefix="chat-soak-"))
        shutil.copytree(REPO / "templates", self.workdir / "templates")
        self.log_path = self.workdir / "server.log"
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen([binary], cwd=self.workdir, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=log)
        self.peak_fds = 0
        self.peak_rss = 0
        self._wait_listening()

    def _wait_listening(self):
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", 3000), timeout=0.2).close()
                return
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the server did not start: " + self.log_path.read_text())
                time.sleep(0.02)

    def alive(self):
        return self.proc.poll() is None

    def fds(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def rss(self):
        """Resident memory in bytes."""
        with open(f"/proc/{self.proc.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        raise RuntimeError("no VmRSS")

    async def sample(self, every=0.25):
        """Keeps the peaks of descriptors and memory while the soak runs."""
        while self.alive():
            self.peak_fds = max(self.peak_fds, self.fds())
            self.peak_rss = max(self.peak_rss, self.rss())
            await asyncio.sleep(every)

    async def steady_fds(self, timeout=30):
        """The descriptor count once it has not changed for a second (each
        event loop opens its own descriptors when first used, and a closed
        connection takes a moment to go)."""
        deadline = time.monotonic() + timeout
        last, since = self.fds(), time.monotonic()
        while time.monotonic() < deadline:
            await asyncio.sleep(0.1)
            now = self.fds()
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= 1.0:
                break
        return last

    async def settle(self, fds, timeout):
        """Waits until the descriptors are back to `fds`; True if they are."""
        deadline = time.monotonic() + timeout
        while self.alive() and time.monotonic() < deadline:
            if self.fds() == fds:
                return True
            await asyncio.sleep(0.1)
        return self.alive() and self.fds() == fds

    def stop(self, keep_log=False):
        """Kills the server; its working directory goes unless `keep_log`."""
        if self.alive():
            self.proc.kill()
        self.proc.wait()
        if not keep_log:
            shutil.rmtree(self.workdir, ignore_errors=True)
