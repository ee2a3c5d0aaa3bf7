"""A node's metrics listener: /metrics as Debian's real Prometheus scrapes
it, with the scrape configuration docs/deploy.md shows, counting what a
known run did; /ready following the node's Redis connection; the alert
rules checked and unit-tested by promtool; a listener that cannot be
opened ends the node as the chat's does."""

import asyncio
import json
import resource
import shutil
import socket
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request

import pytest

from conftest import HOST, REPO, Participant, run, wait_until
from wsclient import wait_for_log

PROMETHEUS = shutil.which("prometheus") or "/usr/bin/prometheus"
PROMTOOL = shutil.which("promtool") or "/usr/bin/promtool"
PROMETHEUS_DIR = REPO / "docs" / "prometheus"
PROMETHEUS_PORT = 9090


def get(port, path):
    """(status, content type, body) of a GET on the node's metrics listener."""
    try:
        with urllib.request.urlopen(f"http://{HOST}:{port}{path}", timeout=5) as reply:
            return reply.status, reply.headers["Content-Type"], reply.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.headers["Content-Type"], error.read().decode()


def samples(text):
    """{"name{labels}": value} of an exposition."""
    out = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            out[name] = float(value)
    return out


@pytest.fixture
def prometheus(tmp_path):
    """Debian's prometheus with the configuration of docs/prometheus as it
    stands; query(expr) -> {instance: value}."""
    log = open(tmp_path / "prometheus.log", "ab")
    proc = subprocess.Popen(
        [PROMETHEUS, f"--config.file={PROMETHEUS_DIR / 'prometheus.yml'}",
         f"--storage.tsdb.path={tmp_path / 'tsdb'}", f"--web.listen-address={HOST}:{PROMETHEUS_PORT}"],
        stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    log.close()

    def api(path):
        with urllib.request.urlopen(f"http://{HOST}:{PROMETHEUS_PORT}/api/v1/{path}", timeout=5) as reply:
            return json.load(reply)["data"]

    def query(expr):
        result = api("query?" + urllib.parse.urlencode({"query": expr}))["result"]
        return {r["metric"].get("instance"): float(r["value"][1]) for r in result}

    def ready():
        try:
            return api("status/runtimeinfo") is not None
        except OSError:
            return False

    wait_until(ready, "prometheus to answer", 20)
    query.api = api
    yield query
    proc.terminate()
    proc.wait(timeout=10)


def test_prometheus_scrapes_what_a_known_run_did(redis, nodes, prometheus):
    """100 messages among 3 participants at two nodes, one entry of
    another tool and one repeat on the stream, and a newcomer: every node's
    counters say so, as Prometheus scraped them."""
    first, second = nodes(2, metrics=True)
    instances = {node: f"{HOST}:{node.metrics_port}" for node in (first, second)}
    # The scrape configuration's targets are these nodes' listeners.
    assert set(instances.values()) <= set(open(PROMETHEUS_DIR / "prometheus.yml").read().split())

    async def scenario():
        alice, bob = await Participant.join(first), await Participant.join(first)
        carol = await Participant.join(second)
        for p in (alice, bob, carol):
            p.listen()
        said = {alice: 34, bob: 33, carol: 33}
        for n in range(34):
            for p, count in said.items():
                if n < count:
                    await p.say(f"{p.id[:4]}-{n}")
        for p in said:
            await p.receive_until(100)
        # Another tool's entry, and a second copy of a message: neither
        # reaches anyone.
        redis.add("note", "not a chat message")
        _, fields = redis.entries()[0]
        redis.add(*[x for pair in fields for x in pair])
        await carol.say("last")
        await carol.receive_until(101)
        dave = await Participant.join(second)
        await dave.receive_until(101)

    run(scenario)

    expected = {
        "chat_messages_delivered_total": {first: 101, second: 101},
        "chat_messages_appended_total": {first: 67, second: 34},
        "chat_stream_entries_skipped_total": {first: 1, second: 1},
        "chat_stream_repeats_suppressed_total": {first: 1, second: 1},
        "chat_participants_dropped_total": {first: 0, second: 0},
        "chat_replay_duration_seconds_count": {first: 0, second: 1},
        "chat_redis_failovers_total": {first: 0, second: 0},
        'chat_redis_connected{connection="subscriber"}': {first: 1, second: 1},
        "chat_ready": {first: 1, second: 1},
        "chat_stream_lag_entries": {first: 0, second: 0},
        "process_max_fds": {first: resource.getrlimit(resource.RLIMIT_NOFILE)[0]},
    }
    # The participants have left; the scrape after that counts them gone.
    expected["chat_participants"] = {first: 0, second: 0}

    def differing():
        return {(expr, instances[node]): (got, value) for expr, values in expected.items()
                for node, value in values.items() if (got := prometheus(expr).get(instances[node])) != value}
    deadline = time.monotonic() + 20
    while differing() and time.monotonic() < deadline:
        time.sleep(0.5)
    assert differing() == {}, "scraped (got, expected)"
    assert prometheus('up{job="chat-cluster"}') == {i: 1 for i in instances.values()}
    assert all(v > 1e6 for v in prometheus("process_resident_memory_bytes").values())
    assert all(v >= 5 for v in prometheus("process_open_fds").values())
    # The alert rules loaded and evaluated, and none firing.
    wait_until(lambda: [rule["health"] for g in prometheus.api("rules")["groups"] for rule in g["rules"]] == ["ok"] * 6,
               "the alert rules to be evaluated", 10)
    assert prometheus('ALERTS{alertstate="firing"}') == {}

    # The exposition itself, as promtool lints it (the second node's with
    # a replay in its histogram).
    for node in (first, second):
        status, content_type, text = get(node.metrics_port, "/metrics")
        assert (status, content_type) == (200, "text/plain; version=0.0.4; charset=utf-8")
        lint = subprocess.run([PROMTOOL, "check", "metrics"], input=text, capture_output=True, text=True)
        assert (lint.returncode, lint.stdout, lint.stderr) == (0, "", "")
    assert samples(text)['chat_replay_duration_seconds_bucket{le="+Inf"}'] == 1


def test_ready_follows_the_connection_to_redis_and_the_catch_up(redis_down, nodes):
    (node,) = nodes(1, metrics=True)
    port = node.metrics_port
    assert get(port, "/ready") == (503, "text/plain; charset=utf-8",
                                   "not ready: the subscriber is not connected to Redis\n")
    redis_down.start()
    wait_until(lambda: get(port, "/ready")[0] == 200, "ready once Redis is up")
    assert get(port, "/ready")[2] == "ready\n"

    redis_down.stop()
    wait_until(lambda: get(port, "/ready")[0] == 503, "not ready once Redis is gone", 5)
    figures = samples(get(port, "/metrics")[2])
    assert figures['chat_redis_connected{connection="subscriber"}'] == 0
    assert figures["chat_ready"] == 0

    redis_down.start()
    wait_until(lambda: get(port, "/ready")[0] == 200, "ready again once Redis is back", 10)
    figures = samples(get(port, "/metrics")[2])
    assert figures['chat_redis_reconnects_total{connection="subscriber"}'] == 1
    # The chat's own port knows nothing of either route.
    with socket.create_connection((HOST, node.port), timeout=5) as s:
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        assert s.recv(64).startswith(b"HTTP/1.1 404 ")


@pytest.mark.parametrize("method, path, status", [
    ("GET", "/", 404), ("GET", "/metrics/x", 404), ("POST", "/metrics", 405), ("HEAD", "/ready", 200)])
def test_the_metrics_listener_serves_its_two_routes_only(redis, nodes, method, path, status):
    (node,) = nodes(1, metrics=True)
    wait_until(lambda: get(node.metrics_port, "/ready")[0] == 200, "ready")
    request = urllib.request.Request(f"http://{HOST}:{node.metrics_port}{path}", method=method)
    try:
        with urllib.request.urlopen(request, timeout=5) as reply:
            got = reply.status
    except urllib.error.HTTPError as error:
        got = error.code
    assert got == status


def test_a_metrics_listener_that_cannot_be_opened_ends_the_node(redis, nodes):
    with socket.socket() as taken:
        taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # past the last test's connections
        taken.bind((HOST, 3001 + 6300))
        taken.listen()
        (node,) = nodes(1, metrics=True, listening=False)
        assert node.proc.wait(timeout=10) == 1
    assert node.lines() == ["listen tcp 127.0.0.1:9301: bind: address already in use"]


def test_deploy_md_shows_the_scrape_configuration_the_tests_use():
    shown = "".join(("    " + line if line.strip() else line)
                    for line in open(PROMETHEUS_DIR / "prometheus.yml").readlines())
    assert shown in open(REPO / "docs" / "deploy.md").read()


def test_promtool_checks_the_alert_rules_and_their_unit_tests():
    for args in (["check", "rules", str(PROMETHEUS_DIR / "chat-cluster-rules.yml")],
                 ["check", "config", str(PROMETHEUS_DIR / "prometheus.yml")],
                 ["test", "rules", str(REPO / "tests" / "cluster" / "alert_rules_test.yml")]):
        done = subprocess.run([PROMTOOL, *args], capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr


def test_a_redis_user_without_xinfo_leaves_the_lag_unmeasured_with_one_line(tmp_path, redis_down, nodes):
    redis_down.password = "admin-s3cret"
    redis_down.config = ["--user", "chat", "on", ">s3cret", "~chat", "+ping", "+xadd", "+xread"]
    redis_down.start()
    credentials = tmp_path / "redis-auth"
    credentials.write_text("chat s3cret\n")
    (node,) = nodes(1, auth_file=credentials, metrics=True)

    async def scenario():
        alice = await Participant.join(node)
        await alice.say("hello")
        assert await alice.receive_until(1) == [(alice.id, "hello")]

    run(scenario)
    assert [line for line in node.lines() if "cannot measure" in line] == [
        "redis: subscriber cannot measure how far behind the stream it is: NOPERM this user has no permissions to "
        "run the 'xinfo|stream' command"]
    assert get(node.metrics_port, "/ready")[0] == 200


def test_a_node_reading_a_long_stream_is_not_ready_and_says_how_far_behind_it_is(redis, nodes):
    from test_cluster_catch_up import write_history
    write_history(redis, 60000)
    (node,) = nodes(1, metrics=True, listening=False)
    seen = []  # (status of /ready, chat_stream_lag_entries) while it reads
    deadline = time.monotonic() + 30
    while not seen or seen[-1][0] != 200:
        assert time.monotonic() < deadline, seen[-5:]
        try:
            status = get(node.metrics_port, "/ready")[0]
            seen.append((status, samples(get(node.metrics_port, "/metrics")[2])["chat_stream_lag_entries"]))
        except OSError:
            pass  # not listening yet
        time.sleep(0.005)
    behind = [lag for status, lag in seen if status == 503 and lag > 0]
    assert behind and max(behind) < 60000, seen
    assert seen[-1] == (200, 0)
    wait_for_log(node, lambda lines: "chat-cluster: taking participants at 127.0.0.1:3001 "
                                     "(stream chat, 60000 messages of history read)" in lines)
