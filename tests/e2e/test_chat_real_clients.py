"""Chat between real WebSocket clients (the websockets library, asyncio):
messages reach every participant in one order, and a late joiner gets the
history, oldest first."""

import asyncio
import websockets

from wsclient import parse_rendering, registered_ids, split_renderings, unregistered_ids, wait_for_log

URL = "ws://127.0.0.1:3000/ws"


async def receive_renderings(ws, count, timeout=5.0):
    """Renderings from text messages until `count` have come; a message may
    hold several, joined end to end."""
    renderings = []
    while len(renderings) < count:
        message = await asyncio.wait_for(ws.recv(), timeout)
        assert isinstance(message, str), message
        renderings += split_renderings(message)
    assert len(renderings) == count
    return [parse_rendering(r) for r in renderings]


async def no_message(ws, wait=0.3):
    try:
        message = await asyncio.wait_for(ws.recv(), wait)
    except asyncio.TimeoutError:
        return True
    raise AssertionError(f"unexpected message {message!r}")


def test_two_clients_chat_and_a_third_gets_the_history(server):
    async def scenario():
        async with websockets.connect(URL) as alice:
            wait_for_log(server, lambda lines: len(registered_ids(lines)) == 1)
            async with websockets.connect(URL) as bob:
                await chat(alice, bob)

    async def chat(alice, bob):
        alice_id, bob_id = registered_ids(wait_for_log(server, lambda lines: len(registered_ids(lines)) == 2))
        # Sent at the same moment: the hub takes them one after the other,
        # and both participants see that one order.
        await asyncio.gather(alice.send('{"text":"hello from alice"}'),
                             bob.send('{"text":"hi <b>bob</b> & co"}'))
        seen_by_alice = await receive_renderings(alice, 2)
        assert await receive_renderings(bob, 2) == seen_by_alice
        assert set(seen_by_alice) == {(alice_id, "hello from alice"),
                                      (bob_id, "hi &lt;b&gt;bob&lt;/b&gt; &amp; co")}

        await alice.send('{"text":"third"}')
        history = seen_by_alice + await receive_renderings(alice, 1)
        assert await receive_renderings(bob, 1) == history[2:]

        async with websockets.connect(URL) as carol:
            assert await receive_renderings(carol, 3) == history
            await no_message(carol)
            await carol.send('{"text":"carol here"}')
            last = await receive_renderings(carol, 1)
            assert await receive_renderings(alice, 1) == last
            assert await receive_renderings(bob, 1) == last
            assert last[0][1] == "carol here"
            assert last[0][0] not in {sender for sender, _ in history}

    asyncio.run(scenario())
    # Each closed normally (1000, no reason): unregistered and logged.
    lines = wait_for_log(server, lambda lines: len(unregistered_ids(lines)) == 3)
    assert sorted(unregistered_ids(lines)) == sorted(registered_ids(lines))
    assert lines.count("error: websocket: close 1000 (normal)") == 3
