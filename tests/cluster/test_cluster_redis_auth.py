"""Redis with a password: nodes sign in with the credentials of their
--redis-auth-file, as Redis's default user (requirepass) or as a user of its
access control lists that may do no more than a node needs, and sign in
again on every new connection. Credentials Redis refuses, or none where it
wants some, end the node with one log line and status 1."""

import asyncio
import re
import subprocess

import pytest

from conftest import CLUSTER_BIN, redis_lines, run, two_nodes_chatting
from wsclient import wait_for_log

ADMIN_PASSWORD = "admin-s3cret"
# What a node needs, and no more: its stream, PING, XADD, XREAD and XINFO
# STREAM (for its lag). The password has a space, which the file keeps (all
# after the user name).
CHAT_USER = ["--user", "chat", "on", ">chat s3cret", "~chat", "+ping", "+xadd", "+xread", "+xinfo|stream"]


def auth_file(tmp_path, line):
    path = tmp_path / "redis-auth"
    path.write_text(line + "\n")
    path.chmod(0o600)
    return path


@pytest.mark.parametrize("config, line", [
    pytest.param([], ADMIN_PASSWORD, id="requirepass"),
    pytest.param(CHAT_USER, "chat chat s3cret", id="acl-user"),
])
def test_nodes_sign_in_chat_and_sign_in_again_after_a_redis_restart(tmp_path, redis_down, nodes, config, line):
    redis_down.password = ADMIN_PASSWORD
    redis_down.config = config
    redis_down.start()
    credentials = auth_file(tmp_path, line)

    async def scenario():
        first, second, alice, bob, seen = await two_nodes_chatting(
            lambda count: nodes(count, auth_file=credentials), rounds=2)
        assert await bob.receive_until(4) == seen
        assert redis_down.texts() == [text for _, text in seen]

        redis_down.stop()
        for node in (first, second):
            await asyncio.to_thread(wait_for_log, node, lambda lines: any(" lost " in line for line in lines))
        redis_down.start()
        # Alice's publisher and Bob's subscriber carry it on new connections.
        await alice.say("after the restart")
        assert (await bob.receive_until(5, timeout=15))[-1] == (alice.id, "after the restart")

        def connections(node, role):
            return sum(line.startswith(f"redis: {role} connected") for line in redis_lines(node))
        assert connections(first, "publisher") == 2
        assert [connections(node, "subscriber") for node in (first, second)] == [2, 2]
        assert [node.proc.poll() for node in (first, second)] == [None, None]
        assert not any("cannot measure" in line for line in first.lines() + second.lines())

    run(scenario)


WRONGPASS = re.escape("WRONGPASS invalid username-password pair or user is disabled.")


@pytest.mark.parametrize("password, config, line, reply", [
    pytest.param(ADMIN_PASSWORD, [], "wrong", WRONGPASS, id="wrong-password"),
    pytest.param(ADMIN_PASSWORD, CHAT_USER, "chat wrong", WRONGPASS, id="wrong-user-password"),
    pytest.param(ADMIN_PASSWORD, CHAT_USER, "nobody chat s3cret", WRONGPASS, id="unknown-user"),
    pytest.param(ADMIN_PASSWORD, [], None, re.escape("NOAUTH Authentication required."), id="no-credentials"),
    # Credentials the operator believes in but Redis has no use for.
    pytest.param(None, [], "s3cret", "ERR AUTH .* called without any password configured .*",
                 id="redis-without-password"),
])
def test_refused_credentials_end_the_node_with_one_line(tmp_path, redis_down, nodes, password, config, line, reply):
    redis_down.password = password
    redis_down.config = config
    redis_down.start()
    (node,) = nodes(1, auth_file=auth_file(tmp_path, line) if line else None, listening=False)
    assert node.proc.wait(timeout=10) == 1, node.log()
    # One line, from whichever of the node's two connections was refused first.
    (only,) = node.lines()
    assert re.fullmatch(rf"redis: (publisher|subscriber) cannot sign in to {re.escape(redis_down.address)}: {reply}",
                        only), only
    assert redis_down.stream_length() == 0


@pytest.mark.parametrize("make, reason", [
    pytest.param(lambda path: None, "No such file or directory", id="missing"),
    pytest.param(lambda path: path.write_text("chat\ns3cret\n"), "want one line, PASSWORD or USER PASSWORD",
                 id="two-lines"),
    pytest.param(lambda path: path.mkdir(), "cannot read it", id="a-directory"),
])
def test_a_credentials_file_that_cannot_serve_ends_the_node_with_one_line(tmp_path, make, reason):
    """The command line is fine, so no usage follows: only what is wrong with
    the file, and status 1, before the node goes near Redis."""
    path = tmp_path / "redis-auth"
    make(path)
    done = subprocess.run([str(CLUSTER_BIN), "--redis-auth-file", str(path)], capture_output=True, text=True,
                          timeout=10)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == f"chat-cluster: --redis-auth-file {path}: {reason}\n"
