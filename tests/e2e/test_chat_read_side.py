"""What a peer's messages do: the size limit, closes with and without a
code, the JSON decoding and its log lines, the sender stamp, and the
"value: " line after every read."""

import re

import pytest

from wsclient import (OP_BINARY, OP_CONT, OP_PING, OP_TEXT, close_payload, frame_bytes, log_entries,
                      log_lines, open_registered, parse_rendering, registered_ids, unregistered_ids,
                      wait_for_log)

UUID_V4 = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")


def lines_after_registration(server, client_id):
    lines = log_lines(server)
    return lines[lines.index("client registered " + client_id) + 1:]


def text_payload(size):
    """A JSON chat message of exactly `size` bytes."""
    payload = b'{"text":"' + b"a" * (size - 11) + b'"}'
    assert len(payload) == size
    return payload


# --- the 512-byte limit ----------------------------------------------------------------

@pytest.mark.parametrize("frames, accepted, logged", [
    pytest.param([(OP_TEXT, True, text_payload(512))], True, text_payload(512), id="512 in one frame"),
    pytest.param([(OP_TEXT, False, text_payload(512)[:256]), (OP_CONT, True, text_payload(512)[256:])],
                 True, text_payload(512), id="512 in two fragments"),
    pytest.param([(OP_TEXT, True, text_payload(513))], False, b"", id="513 in one frame"),
    # Refused at the second frame's header: the log shows the first fragment.
    pytest.param([(OP_TEXT, False, text_payload(600)[:300]), (OP_CONT, True, text_payload(600)[300:])],
                 False, text_payload(600)[:300], id="two fragments of 300"),
])
def test_message_size_limit(server, frames, accepted, logged):
    watcher, _ = open_registered(server)
    sender, sender_id = open_registered(server)
    for opcode, fin, payload in frames:
        sender.send_frame(opcode, payload, fin=fin)
    if accepted:
        for ws in (sender, watcher):
            (rendering,), _ = ws.read_renderings(1)
            assert parse_rendering(rendering) == (sender_id, "a" * 501)
        wait_for_log(server, lambda lines: "value: " + logged.decode() in lines)
        assert not [l for l in lines_after_registration(server, sender_id) if l.startswith("error")]
        return
    # Close 1009 with no reason, nothing after it, and nothing broadcast.
    assert sender.read_to_end() == b"\x88\x02\x03\xf1"
    wait_for_log(server, lambda lines: sender_id in unregistered_ids(lines))
    assert lines_after_registration(server, sender_id) == ["value: " + logged.decode(),
                                                          "client unregistered " + sender_id]
    assert watcher.nothing_arrives(0.3)


# --- closes from the peer ---------------------------------------------------------------

@pytest.mark.parametrize("payload, answer, error_line", [
    pytest.param(close_payload(1000, b"bye"), b"\x88\x02\x03\xe8",
                 "error: websocket: close 1000 (normal): bye", id="1000 bye"),
    pytest.param(close_payload(1001), b"\x88\x02\x03\xe9", None, id="1001"),
    pytest.param(b"", b"\x88\x00", "error: websocket: close 1005 (no status)", id="no code"),
    pytest.param(close_payload(4000, b"why"), b"\x88\x02\x0f\xa0", "error: websocket: close 4000: why",
                 id="4000 unnamed"),
    pytest.param(close_payload(1005), b"\x88\x15\x03\xea" + b"bad close code 1005", None,
                 id="invalid code 1005"),
])
def test_close_from_the_peer(server, payload, answer, error_line):
    ws, client_id = open_registered(server)
    ws.send_frame(0x8, payload)
    # The answer, once; the server's own close frame at the end of the queue
    # is never sent after it.
    assert ws.read_to_end() == answer
    wait_for_log(server, lambda lines: client_id in unregistered_ids(lines))
    expected = ["value: "] + ([error_line] if error_line else []) + ["client unregistered " + client_id]
    assert lines_after_registration(server, client_id) == expected


def close_1002(reason):
    return b"\x88" + bytes([2 + len(reason)]) + b"\x03\xea" + reason


@pytest.mark.parametrize("frame, answers", [
    pytest.param(frame_bytes(OP_TEXT, b'{"text":"x"}', mask=False), [close_1002(b"bad MASK")], id="unmasked"),
    pytest.param(frame_bytes(OP_TEXT, b"{}", mask=False, rsv=4), [close_1002(b"RSV1 set, bad MASK")],
                 id="RSV1 and unmasked"),
    pytest.param(frame_bytes(0x3, b"x"), [close_1002(b"bad opcode 3")], id="opcode 3"),
    pytest.param(frame_bytes(OP_PING, b"p" * 126), [close_1002(b"len > 125 for control")], id="long ping"),
    pytest.param(frame_bytes(OP_CONT, b"x"), [close_1002(b"continuation after FIN")], id="stray continuation"),
    # Refused without a word; the write pump's own close frame at the end of
    # its queue may still win the race with the read side's close.
    pytest.param(b"\x81\xff\x80" + b"\x00" * 7 + b"\x00\x00\x00\x00", [b"", b"\x88\x00"], id="64-bit length, top bit"),
])
def test_protocol_error_ends_the_connection(server, frame, answers):
    ws, client_id = open_registered(server)
    ws.send_raw(frame)
    assert ws.read_to_end() in answers
    wait_for_log(server, lambda lines: client_id in unregistered_ids(lines))
    assert lines_after_registration(server, client_id) == ["value: ", "client unregistered " + client_id]


# --- decoding the payload ---------------------------------------------------------------

CANNOT_UNMARSHAL_TEXT = re.compile(r"error: json: cannot unmarshal number .*Message\.text.* string")

DECODING = [
    # (payload, error line or pattern, the escaped text of the rendering)
    (b'{"text":"hi"}', None, "hi"),
    (b"", "error: EOF", ""),
    (b"hello", "error: invalid character 'h' looking for beginning of value", ""),
    (b'{"text":"ab', "error: unexpected EOF", ""),
    (b'{"text":"hi",', "error: unexpected EOF", ""),   # nothing assigned after a syntax failure
    (b'{"text":5}', CANNOT_UNMARSHAL_TEXT, ""),
    (b'{"text":"kept","clientID":7}', re.compile(r"error: json: cannot unmarshal number .*Message\.clientID.* string"),
     "kept"),
    (b'"only a string"', re.compile(r"error: json: cannot unmarshal string .*Message"), ""),
    (b'{"text":null}', None, ""),
    (b"null", None, ""),
    (b'{"TEXT":"upper"}', None, "upper"),
    (b'{"text":"a","Text":"b"}', None, "b"),
    (b'{"text":"first"} ]] not json', None, "first"),
    (b'{"clientID":"00000000-0000-4000-8000-000000000000","text":"spoof"}', None, "spoof"),
    (b'{"text":"caf\\u00e9 \\ud83d\\ude00 <i>"}', None, "caf\u00e9 \U0001F600 &lt;i&gt;"),
]


@pytest.mark.parametrize("payload, error, text", DECODING, ids=[repr(row[0])[2:-1][:40] for row in DECODING])
def test_decoding_and_its_log_lines(server, payload, error, text):
    ws, client_id = open_registered(server)
    ws.send_text(payload)
    # Broadcast whatever the payload, always stamped with this connection's id.
    (rendering,), _ = ws.read_renderings(1)
    assert parse_rendering(rendering) == (client_id, text)
    lines = lines_after_registration(server, client_id)
    assert lines[0] == "value: " + payload.decode()
    if error is None:
        assert lines[1:] == []
    elif isinstance(error, str):
        assert lines[1:] == [error]
    else:
        assert len(lines) == 2 and error.fullmatch(lines[1]), lines


@pytest.mark.parametrize("frames", [
    pytest.param([(OP_BINARY, True, b'{"text":"hi"}')], id="binary frame"),
    pytest.param([(OP_TEXT, False, b'{"te'), (OP_PING, True, b"abc"), (OP_CONT, False, b'xt":"h'),
                  (OP_CONT, True, b'i"}')], id="three fragments with a ping between"),
])
def test_framing_does_not_change_the_message(server, frames):
    ws, client_id = open_registered(server)
    for opcode, fin, payload in frames:
        ws.send_frame(opcode, payload, fin=fin)
    if any(opcode == OP_PING for opcode, _, _ in frames):
        pong = ws.read_frame()
        assert pong.raw == b"\x8a\x03abc"
    (rendering,), _ = ws.read_renderings(1)
    assert parse_rendering(rendering) == (client_id, "hi")
    assert lines_after_registration(server, client_id) == ['value: {"text":"hi"}']


def test_value_line_for_every_read_and_payloads_ending_in_a_line_feed(server):
    ws, client_id = open_registered(server)
    ws.send_text(b'{"text":"one"}\n')
    ws.send_text(b'{"text":"two\\nlines"}')
    renderings, _ = ws.read_renderings(2)
    assert [parse_rendering(r)[1] for r in renderings] == ["one", "two\nlines"]
    ws.send_close(1001)
    assert ws.read_to_end() == b"\x88\x02\x03\xe9"
    wait_for_log(server, lambda lines: client_id in unregistered_ids(lines))
    entries = log_entries(server)
    entries = entries[entries.index(f"client registered {client_id}\n") + 1:]
    # The payload's own line feed ends the line: no second one, no empty line.
    assert entries == ['value: {"text":"one"}\n', 'value: {"text":"two\\nlines"}\n', "value: \n",
                       f"client unregistered {client_id}\n"]


def test_identifiers_are_distinct_version_4_uuids(server):
    clients = [open_registered(server) for _ in range(3)]
    ids = [client_id for _, client_id in clients]
    assert registered_ids(log_lines(server)) == ids
    assert len(set(ids)) == 3
    for client_id in ids:
        assert len(client_id) == 36 and UUID_V4.fullmatch(client_id), client_id
    for i, (ws, _) in enumerate(clients):
        ws.send_text(b'{"text":"%d"}' % i)
        for reader, _ in clients:
            (rendering,), _ = reader.read_renderings(1)
            assert parse_rendering(rendering) == (ids[i], str(i))
            assert f'<span class="sender" title="{ids[i]}">{ids[i][:8]}</span>' in rendering


# --- bursts: many messages in one write ---------------------------------------------

def burst_payloads():
    """A burst larger than one read of the server's: plain messages, one that
    is not JSON (an error line right after its value line) and a ping."""
    return [b'{"text":"m%d %s"}' % (i, b"." * (i % 23)) for i in range(60)] + [b"hello"] + \
        [b'{"text":"n%d"}' % i for i in range(40)]


@pytest.mark.parametrize("cut", [1, 2, 6, 9], ids=["in the header", "before the mask", "in the mask",
                                                   "in the payload"])
def test_a_burst_goes_round_in_order_and_a_cut_frame_holds_back_none_before_it(server, cut):
    watcher, _ = open_registered(server)
    sender, sender_id = open_registered(server)
    payloads = burst_payloads()
    frames = [frame_bytes(OP_TEXT, p) for p in payloads]
    frames.insert(30, frame_bytes(OP_PING, b"mid"))
    last = frame_bytes(OP_TEXT, b'{"text":"last"}')
    sender.send_raw(b"".join(frames) + last[:cut])

    # Everything before the cut frame arrives while that frame is unfinished.
    texts = [parse_rendering(r)[1] for r in watcher.read_renderings(len(payloads))[0]]
    assert texts == [p[9:-2].decode() if p.startswith(b'{"text"') else "" for p in payloads]
    assert watcher.nothing_arrives(0.2)
    sender.send_raw(last[cut:])
    (rendering,), _ = watcher.read_renderings(1)
    assert parse_rendering(rendering) == (sender_id, "last")

    expected = []
    for p in payloads + [b'{"text":"last"}']:
        expected.append("value: " + p.decode())
        if p == b"hello":
            expected.append("error: invalid character 'h' looking for beginning of value")
    wait_for_log(server, lambda lines: 'value: {"text":"last"}' in lines)
    assert lines_after_registration(server, sender_id) == expected
