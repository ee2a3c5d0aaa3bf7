#!/usr/bin/env python3
"""Resident memory of the server while it sends a large chat page.

Starts the server in a temporary working directory whose templates/index.html
is SIZE_MB megabytes, reads VmRSS from /proc/PID/status while idle, then
downloads the page (whole, then as two large ranges in one multipart reply)
while sampling VmRSS every few milliseconds, and prints the figures. The page
is streamed from the file, so the peak should stay within a few megabytes of
the idle figure whatever the page size (target: under 20 MB above idle).

The server listens on the fixed port 3000; run this in a network namespace
of its own when other servers may be running:

    unshare -n sh -c 'ip link set lo up && python3 bench/page_memory.py build/chat-server'
"""

import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

SIZE_MB = int(os.environ.get("SIZE_MB", "200"))
REPO = pathlib.Path(__file__).resolve().parents[1]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def wait_listening(proc, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            sys.exit(f"server exited with {proc.returncode}")
        try:
            socket.create_connection(("127.0.0.1", 3000), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.02)
    sys.exit("server did not start listening")


def download(request, read_size=65536):
    """Sends the request and reads the whole reply; returns the byte count."""
    sock = socket.create_connection(("127.0.0.1", 3000))
    sock.sendall(request)
    total = 0
    while True:
        data = sock.recv(read_size)
        if not data:
            break
        total += len(data)
    sock.close()
    return total


def measure(pid, label, request):
    peak = [0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], rss_kib(pid))
            time.sleep(0.005)

    sampler = threading.Thread(target=sample)
    sampler.start()
    started = time.monotonic()
    received = download(request)
    elapsed = time.monotonic() - started
    done.set()
    sampler.join()
    print(f"{label}: {received / 2**20:.1f} MiB received in {elapsed:.2f} s, "
          f"peak VmRSS {peak[0] / 1024:.1f} MiB, after {rss_kib(pid) / 1024:.1f} MiB")
    return peak[0]


def main():
    binary = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build" / "chat-server").resolve()
    work = pathlib.Path(tempfile.mkdtemp(prefix="page-memory-"))
    try:
        templates = work / "templates"
        if (REPO / "templates").is_dir():
            shutil.copytree(REPO / "templates", templates)
        else:
            templates.mkdir()
        block = bytes(range(256)) * 4096  # 1 MiB
        with open(templates / "index.html", "wb") as f:
            for _ in range(SIZE_MB):
                f.write(block)

        proc = subprocess.Popen([str(binary)], cwd=work, stderr=subprocess.DEVNULL)
        try:
            wait_listening(proc)
            # One small request first, so that the idle figure includes a
            # connection's worth of set-up.
            download(b"GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            time.sleep(0.2)
            idle = rss_kib(proc.pid)
            print(f"page: {SIZE_MB} MiB; idle VmRSS {idle / 1024:.1f} MiB")
            half = SIZE_MB * 2**20 // 2
            peaks = [
                measure(proc.pid, "whole page",
                        b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
                measure(proc.pid, "two ranges (multipart)",
                        f"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                        f"Range: bytes={half}-,0-{half - 1}\r\n\r\n".encode()),
            ]
            growth = max(peaks) - idle
            verdict = "OK" if growth < 20 * 1024 else "OVER"
            print(f"largest growth above idle: {growth / 1024:.1f} MiB (limit 20 MiB): {verdict}")
            return 0 if verdict == "OK" else 1
        finally:
            proc.kill()
            proc.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
