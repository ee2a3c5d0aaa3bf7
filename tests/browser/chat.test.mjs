// The chat page in a real browser: headless Chromium (Debian's package)
// driven by playwright-core against a chat-server started here, in a
// temporary working directory holding a copy of the repository's templates.
//
//   cd tests/browser && npm ci && CHAT_SERVER_BIN=../../build/chat-server node --test
//
// The server listens on the fixed port 3000, so nothing else may use it
// while this runs. A screenshot of the page is kept in test-artifacts/.
//
// Every wait is for a state the page reaches and keeps, or for an event the
// page has recorded (see watchPage): a state that lasts only a moment, such
// as "disconnected" while the page retries, could pass between two polls.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  cleanUp, kill, launchChromium, messages, portAccepts, repo, running, say, start, waitConnected, waitForCount,
  waitStatusShown, watchPage, workDir,
} from './harness.mjs';
import { fillRoom, historyText, newcomerJoins } from './long_history.mjs';

const serverBin = path.resolve(repo, 'tests/browser', process.env.CHAT_SERVER_BIN || '../../build/chat-server');
const url = 'http://127.0.0.1:3000/';
const artifacts = path.join(repo, 'test-artifacts');

let server;
let context;
const dialogs = [];

async function startServer() {
  assert.ok(fs.existsSync(serverBin), `server binary not found: ${serverBin} (set CHAT_SERVER_BIN)`);
  server = start(serverBin, [], { cwd: workDir('chat-browser-work-') });
  const deadline = Date.now() + 10_000;
  while (!(await portAccepts(3000))) {
    assert.ok(running(server), `server exited early:\n${server.log}`);
    assert.ok(Date.now() < deadline, 'server did not start listening on port 3000');
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function restartServer() {
  await kill(server);
  await startServer();
}

async function openChat() {
  const page = await context.newPage();
  page.on('dialog', async (dialog) => { dialogs.push(dialog.message()); await dialog.dismiss(); });
  await page.addInitScript(watchPage);
  await page.goto(url);
  await waitConnected(page);
  return page;
}

// The server's log grows as its standard error is read: waits until the
// pattern has been seen `count` times.
async function waitForLog(pattern, count) {
  const deadline = Date.now() + 10_000;
  while ((server.log.match(pattern) || []).length < count) {
    assert.ok(Date.now() < deadline, `log: expected ${count} of ${pattern}:\n${server.log}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

before(async () => {
  await startServer();
  context = await launchChromium([], { viewport: { width: 900, height: 640 } });
});

after(async () => {
  try {
    if (context) await context.close();
  } finally {
    cleanUp();
  }
});

test('the chat page in Chromium', { timeout: 120_000 }, async (t) => {
  let alice;
  let bob;
  const markup = '<img src=x onerror=alert(1)>';

  await t.test('two pages chat with each other', async () => {
    alice = await openChat();
    bob = await openChat();
    assert.deepEqual(await messages(alice), []);

    await alice.fill('#input', 'hello from alice');
    await alice.press('#input', 'Enter');
    // Two pages sending at once may be taken in either order: bob answers
    // once he has seen alice's message.
    await waitForCount(bob, 1);
    await bob.fill('#input', 'hi alice, bob here');
    await bob.click('#send');

    const seenByBob = await waitForCount(bob, 2);
    const seenByAlice = await waitForCount(alice, 2);
    assert.deepEqual(seenByAlice, seenByBob);
    assert.deepEqual(seenByAlice.map((m) => m.text), ['hello from alice', 'hi alice, bob here']);
    const [fromAlice, fromBob] = seenByAlice;
    assert.match(fromAlice.sender, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.notEqual(fromAlice.sender, fromBob.sender);
    for (const m of seenByAlice) assert.equal(m.tag, m.sender.slice(0, 8));
    // The input is cleared after sending.
    assert.equal(await alice.inputValue('#input'), '');
  });

  await t.test('markup in a message shows as text and runs nothing', async () => {
    await alice.fill('#input', markup);
    await alice.press('#input', 'Enter');
    for (const page of [alice, bob]) {
      const shown = await waitForCount(page, 3);
      assert.equal(shown[2].text, markup);
      // No element but a message's own ever entered the log, so there was
      // never an image whose error handler could run.
      assert.deepEqual(await page.evaluate(() => window.foreignElements), []);
    }
    assert.deepEqual(dialogs, []);
  });

  await t.test('a reloaded page shows the history and connects again', async () => {
    const before = await messages(bob);
    await bob.reload();
    await waitConnected(bob);
    const history = await waitForCount(bob, 3);
    assert.deepEqual(history, before);
    assert.deepEqual(await bob.evaluate(() => window.foreignElements), []);
    assert.deepEqual(dialogs, []);
  });

  await t.test('the status shows connected and a screenshot is kept', async () => {
    assert.equal(await alice.textContent('#status'), 'connected');
    assert.equal(await alice.inputValue('#input'), '');
    fs.mkdirSync(artifacts, { recursive: true });
    await alice.screenshot({ path: path.join(artifacts, 'chat.png') });
    assert.ok(fs.statSync(path.join(artifacts, 'chat.png')).size > 1000);
  });

  await t.test('the view follows the newest message', async () => {
    for (let i = 0; i < 30; i++) {
      await alice.fill('#input', `line ${i}`);
      await alice.press('#input', 'Enter');
    }
    await waitForCount(bob, 33);
    const log = await bob.$eval('#log', (l) => ({ top: l.scrollTop, height: l.clientHeight, full: l.scrollHeight }));
    assert.ok(log.full > log.height, 'the log overflows');
    assert.ok(log.top + log.height >= log.full - 2, JSON.stringify(log));
  });

  // The server lived through it all and logged every participant.
  assert.ok(running(server), server.log);
  await waitForLog(/client registered /g, 3);
  assert.equal((server.log.match(/client registered /g) || []).length, 3, server.log);

  await t.test('the page reconnects when the server comes back', async () => {
    const since = await alice.evaluate(() => window.statusHistory.length);
    await restartServer();
    await waitStatusShown(alice, 'disconnected', since);
    // The page retries with a growing delay (up to 10 s) while the server is
    // away, so its next attempt may come some seconds after the server is.
    await waitConnected(alice, 30_000);
    // A new process has no history: the log starts afresh.
    assert.deepEqual(await messages(alice), []);
    await alice.fill('#input', 'back again');
    await alice.press('#input', 'Enter');
    assert.equal((await waitForCount(alice, 1))[0].text, 'back again');
  });
});

// A newcomer to a room of 100,000 stored messages (texts of 50 bytes, stored
// through a raw WebSocket in a few seconds) on a fresh server. The page says
// that it loads the history while it does, shows the newest within 5 s, in
// order, takes a message sent then and shows it back within 1 s, keeps its
// heap in bounds (measured with this history: the script's at most 5 MiB
// while loading, the script's and the document's 17 MiB after a garbage
// collection; a page that keeps every message in the document takes over
// 1 GiB), and puts earlier messages back as the reader scrolls up to them.
test('a newcomer joins a room with a long history', { timeout: 120_000 }, async (t) => {
  const count = 100_000;
  await restartServer();
  const newest = await fillRoom('127.0.0.1', 3000, count);
  const numbered = (page) => page.$$eval('#log .message .text', (texts) => texts.map((t) => t.textContent));
  // The texts shown must be the newest of the history, in order, then `after`.
  const assertNewestInOrder = (shown, after) => {
    const tail = shown.slice(0, shown.length - after.length);
    assert.ok(tail.length >= 1000, `only ${tail.length} of the history shown`);
    assert.deepEqual(tail, tail.map((_, i) => historyText(count - tail.length + i)));
    assert.deepEqual(shown.slice(tail.length), after);
  };

  let page;
  await t.test('the newest within 5 s, a message sent then back within 1 s, the heap bounded', async () => {
    const joined = await newcomerJoins(context, url, newest, { timeout: 5_000, echoTimeout: 1_000, init: watchPage });
    page = joined.page;
    assert.notEqual(joined.toNewest, null, `the newest was not in view after 5 s (${joined.shown} messages shown)`);
    assert.notEqual(joined.echo, null, 'the message sent did not come back within 1 s');
    assert.ok(joined.peakHeap.js < 32 * 2 ** 20, `script heap ${joined.peakHeap.js} bytes while loading`);
    assert.ok(joined.heap.js + joined.heap.dom < 64 * 2 ** 20, `heap after loading ${JSON.stringify(joined.heap)}`);
    assert.deepEqual(await page.evaluate(() => window.loadingShown.filter((shown) => shown)), [true]);
    assert.equal(await page.evaluate(() => window.loadingShown.at(-1)), false);
    assertNewestInOrder(await numbered(page), ['just joined']);
    // Every sender tag is coloured, one colour per sender.
    const colours = await page.$$eval('#log .message', (nodes) => nodes.map((n) => [n.dataset.sender,
      n.querySelector('.sender').style.backgroundColor]));
    assert.ok(colours.every(([, colour]) => colour !== ''), 'a sender tag without its colour');
    assert.equal(new Map(colours).size, 2);
    assert.equal(new Set(colours.map(([sender, colour]) => sender + colour)).size, 2);
  });

  await t.test('a message sent while the history loads comes after it', async () => {
    const second = await openChat();
    assert.equal(await second.isVisible('#loading'), true);
    fs.mkdirSync(artifacts, { recursive: true });
    await second.screenshot({ path: path.join(artifacts, 'loading-history.png') });
    await say(second, 'said while loading');
    await second.waitForFunction(() => document.querySelector('#log .message:last-of-type .text')?.textContent ===
      'said while loading', null, { timeout: 30_000 });
    assertNewestInOrder(await numbered(second), ['just joined', 'said while loading']);
    await second.close();
  });

  await t.test('earlier messages come back as the reader scrolls up, and the view follows again at the end', async () => {
    const before = await numbered(page);
    let shown = before.length;
    for (let i = 0; i < 3; i++) {
      await page.$eval('#log', (log) => { log.scrollTop = 0; });
      await page.waitForFunction((n) => document.querySelectorAll('#log .message').length > n, shown);
      shown = await page.$$eval('#log .message', (nodes) => nodes.length);
    }
    const scrolledBack = await numbered(page);
    assert.ok(scrolledBack.length >= before.length + 1000, `${scrolledBack.length} after scrolling up`);
    assertNewestInOrder(scrolledBack, before.slice(-2));
    // Far back, the log gives up its newest messages instead of growing on.
    for (let i = 0; i < 20; i++) {
      const first = await page.$eval('#log .message .text', (text) => text.textContent);
      await page.$eval('#log', (log) => { log.scrollTop = 0; });
      await page.waitForFunction((text) => document.querySelector('#log .message .text').textContent !== text, first);
    }
    const farBack = await numbered(page);
    assert.ok(farBack.length <= 3 * 3000 + 256, `${farBack.length} messages in the log`);
    const from = Number(farBack[0].match(/\d+/)[0]);
    assert.ok(from + farBack.length < count - before.length, `the log still holds the newest, from ${from}`);
    assert.deepEqual(farBack, farBack.map((_, i) => historyText(from + i)));
    // At the end again, a new message is followed and the log holds only the newest again.
    await page.$eval('#log', (log) => { log.scrollTop = log.scrollHeight; });
    await say(page, 'back at the end');
    await page.waitForFunction(() => document.querySelector('#log .message:last-of-type .text')?.textContent ===
      'back at the end');
    await page.waitForFunction((n) => document.querySelectorAll('#log .message').length <= n, before.length + 1);
    const log = await page.$eval('#log', (l) => ({ top: l.scrollTop, height: l.clientHeight, full: l.scrollHeight }));
    assert.ok(log.top + log.height >= log.full - 2, JSON.stringify(log));
    await page.screenshot({ path: path.join(artifacts, 'long-history.png') });
  });
});
