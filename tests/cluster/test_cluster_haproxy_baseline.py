"""The way the room followed a failover before the nodes asked the
sentinels themselves: each node's --redis pointed at HAProxy, which routes
to whichever Redis answers `role:master` to its health check. The same
topology, faults and checker as test_cluster_sentinel.py; this shows what
that way loses. It runs only when asked, since it takes CI time and asserts
nothing about today's nodes:

    CHAT_HAPROXY_BASELINE=1 unshare -rn sh -c 'ip link set lo up && \\
        /usr/bin/python3 -m pytest -s tests/cluster/test_cluster_haproxy_baseline.py'

Each scenario prints the checker's report."""

import os
import shutil
import subprocess

import pytest

from sentinel_faults import (primary_killed_twice, primary_paused_past_the_failover, room_through,
                             switchover_there_and_back)
from sentinel_topology import CLUSTER_BIN, MACHINES, NODE_PORT, REDIS_PORT, Process, Topology, wait_until

pytestmark = pytest.mark.skipif(not os.environ.get("CHAT_HAPROXY_BASELINE"),
                                reason="set CHAT_HAPROXY_BASELINE=1 to run the HAProxy baseline")

PROXY = ("127.0.0.1", 6380)


def haproxy_config(admin_password):
    """TCP to the Redis whose INFO says role:master, checked every 500 ms;
    a server that fails a check is out at once, with its sessions cut."""
    servers = "".join(f"    server redis{n} {ip}:{REDIS_PORT} check inter 500ms fall 1 rise 1 "
                      "on-marked-down shutdown-sessions\n" for n, ip in enumerate(MACHINES))
    return f"""global
    maxconn 1000
defaults
    mode tcp
    timeout connect 1s
    timeout client 1m
    timeout server 1m
frontend redis
    bind {PROXY[0]}:{PROXY[1]}
    default_backend primary
backend primary
    option tcp-check
    tcp-check connect
    tcp-check send AUTH\\ {admin_password}\\r\\n
    tcp-check expect string +OK
    tcp-check send info\\ replication\\r\\n
    tcp-check expect string role:master
    tcp-check send QUIT\\r\\n
    tcp-check expect string +OK
{servers}"""


@pytest.fixture
def topology(tmp_path):
    topo = Topology(tmp_path, node_argv=lambda ip: [
        str(CLUSTER_BIN), "--redis", f"{PROXY[0]}:{PROXY[1]}", "--redis-auth-file", str(tmp_path / "redis-auth"),
        "--listen", f"{ip}:{NODE_PORT}"])
    proxy = Process("haproxy", tmp_path / "haproxy")
    config = proxy.dir / "haproxy.cfg"
    config.write_text(haproxy_config(topo.credentials.admin))
    try:
        topo.start()
        proxy.spawn([shutil.which("haproxy") or "/usr/sbin/haproxy", "-db", "-f", str(config)])
        wait_until(lambda: subprocess.run(["redis-cli", "-h", PROXY[0], "-p", str(PROXY[1]), "--no-auth-warning",
                                           "-a", topo.credentials.admin, "ROLE"],
                                          capture_output=True, text=True).stdout.startswith("master"),
                   "HAProxy to route to the primary")
        yield topo
    finally:
        proxy.kill()
        topo.stop()


@pytest.mark.parametrize("fault", [primary_killed_twice, switchover_there_and_back, primary_paused_past_the_failover],
                         ids=["primary-killed-twice", "switchover-there-and-back", "primary-paused-past-the-failover"])
def test_what_a_proxy_that_follows_the_primary_loses(topology, fault):
    report = room_through(topology, fault)
    print(f"\n{fault.__name__} through HAProxy:\n{report.text()}")
