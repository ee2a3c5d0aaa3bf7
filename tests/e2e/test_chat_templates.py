"""The message template as the running process uses it: as the file is at
every rendering, fatal when it cannot be read, escaped or executed, and
possibly empty."""

import os
import re
import shutil
import time

import pytest

from conftest import REPO
from wsclient import OP_TEXT, log_lines, open_registered


def message_template(server):
    return server.workdir / "templates" / "message.html"


def read_text_bytes(ws, size):
    """Text messages until `size` payload bytes have come; their payloads
    joined (renderings may be joined or apart)."""
    data = b""
    while len(data) < size:
        opcode, payload, _ = ws.read_message()
        assert opcode == OP_TEXT
        data += payload
    assert len(data) == size, data
    return data


@pytest.mark.parametrize("template, fatal_line", [
    pytest.param(None, re.compile(r"template parsing: open templates/message\.html: .+"), id="missing"),
    pytest.param(b'<div title="{{.Text}}',
                 re.compile(r"template execution: .*ends in a non-text context.*"), id="ends in an attribute"),
    pytest.param(b"<p>partial {{.Nope}}</p>\n",
                 re.compile(r"template execution: .*can't evaluate field Nope in type.*"), id="missing field"),
])
def test_bad_template_ends_the_process_at_the_first_rendering(tmp_path, start_server, template, fatal_line):
    workdir = tmp_path / "work"
    shutil.copytree(REPO / "templates", workdir / "templates")
    if template is None:
        (workdir / "templates" / "message.html").unlink()
    else:
        (workdir / "templates" / "message.html").write_bytes(template)
    server = start_server(workdir)

    # Until the first rendering the server serves as usual.
    page = server.get(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert page.status == 200
    ws, client_id = open_registered(server)
    assert server.proc.poll() is None

    ws.send_text(b'{"text":"first"}')
    assert server.wait_exit() == 1
    # Nothing of a partial rendering reaches the peer; the connection just ends.
    assert ws.read_to_end(timeout=2) == b""
    lines = log_lines(server)
    assert lines[-2:-1] == ['value: {"text":"first"}']
    assert fatal_line.fullmatch(lines[-1]), lines[-1]


def test_template_edits_apply_to_later_renderings_and_replays(server):
    message_template(server).write_bytes(b"one:{{.Text}}\n")
    alice, _ = open_registered(server)
    alice.send_text(b'{"text":"a"}')
    assert read_text_bytes(alice, 6) == b"one:a\n"

    message_template(server).write_bytes(b"two:{{.Text}}|\n")
    alice.send_text(b'{"text":"b"}')
    assert read_text_bytes(alice, 7) == b"two:b|\n"

    # The replay renders the old message afresh with the file as it is now.
    bob, _ = open_registered(server)
    assert read_text_bytes(bob, 14) == b"two:a|\ntwo:b|\n"


# A template left alone for a while (past any settling time), then changed
# in ways that keep what a careless check would compare.
SETTLED_TIME_NS = 1_700_000_000 * 10**9 + 500_000_000


def rewrite_same_size_with_the_old_times(path):
    path.write_bytes(b"TWO:{{.Text}}\n")
    os.utime(path, ns=(SETTLED_TIME_NS,) * 2)


def replace_with_a_new_file(path):
    fresh = path.with_name("message.html.new")
    fresh.write_bytes(b"TWO:{{.Text}}\n")
    os.utime(fresh, ns=(SETTLED_TIME_NS,) * 2)
    os.replace(fresh, path)


@pytest.mark.parametrize("change", [rewrite_same_size_with_the_old_times, replace_with_a_new_file])
@pytest.mark.parametrize("quiet_after_s", [0, 1.5], ids=["next message at once", "next message after a pause"])
def test_an_edit_of_a_settled_template_applies(server, change, quiet_after_s):
    path = message_template(server)
    path.write_bytes(b"one:{{.Text}}\n")
    os.utime(path, ns=(SETTLED_TIME_NS,) * 2)
    time.sleep(1.5)
    alice, _ = open_registered(server)
    for text in (b"a", b"b"):
        alice.send_text(b'{"text":"' + text + b'"}')
        assert read_text_bytes(alice, 6) == b"one:" + text + b"\n"

    change(path)
    time.sleep(quiet_after_s)
    alice.send_text(b'{"text":"c"}')
    assert read_text_bytes(alice, 6) == b"TWO:c\n"
    bob, _ = open_registered(server)
    assert read_text_bytes(bob, 18) == b"TWO:a\nTWO:b\nTWO:c\n"


def test_empty_template_gives_empty_text_messages(server):
    message_template(server).write_bytes(b"")
    alice, _ = open_registered(server)
    bob, _ = open_registered(server)
    alice.send_text(b'{"text":"nothing shows"}')
    for ws in (alice, bob):
        assert ws.read_frame().raw == b"\x81\x00"
    # Replayed as well: still one rendering of zero bytes.
    carol, _ = open_registered(server)
    assert carol.read_frame().raw == b"\x81\x00"
    assert carol.nothing_arrives(0.3)
