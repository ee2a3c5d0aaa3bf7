// Two chat pages in headless Chromium on two chat-cluster nodes that share
// one Redis stream: they chat with each other in one order, and a page
// reloaded at either node shows the same history. Redis (Debian's
// redis-server) listens on a Unix socket in a temporary directory; the
// nodes take free ports on 127.0.0.1. Skipped when chat-cluster was not
// built (no hiredis).
//
//   cd tests/browser && npm ci && CHAT_CLUSTER_BIN=../../build/chat-cluster node --test cluster.test.mjs
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const clusterBin = path.resolve(here, process.env.CHAT_CLUSTER_BIN || '../../build/chat-cluster');
const built = fs.existsSync(clusterBin);

const processes = [];
const temporary = [];
let context;

function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  temporary.push(dir);
  return dir;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(check, what) {
  const deadline = Date.now() + 10_000;
  while (!(await check())) {
    assert.ok(Date.now() < deadline, `timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function start(bin, args, options) {
  const child = spawn(bin, args, { stdio: ['ignore', 'ignore', 'pipe'], ...options });
  child.log = '';
  child.stderr.on('data', (chunk) => { child.log += chunk; });
  processes.push(child);
  return child;
}

async function startRedis() {
  const dir = tempDir('chat-cluster-redis-');
  const socket = path.join(dir, 'redis.sock');
  start('redis-server', ['--port', '0', '--unixsocket', socket, '--dir', dir, '--appendonly', 'yes', '--save', '']);
  await waitFor(() => spawnSync('redis-cli', ['-s', socket, 'PING']).stdout?.toString().trim() === 'PONG',
    'redis-server');
  return socket;
}

async function startNode(redisSocket) {
  const workdir = tempDir('chat-cluster-node-');
  fs.cpSync(path.join(repo, 'templates'), path.join(workdir, 'templates'), { recursive: true });
  const port = await freePort();
  const node = start(clusterBin, ['--redis', redisSocket, '--listen', `127.0.0.1:${port}`], { cwd: workdir });
  node.url = `http://127.0.0.1:${port}/`;
  await waitFor(() => new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  }), `chat-cluster on ${port}`);
  return node;
}

async function openChat(url) {
  const page = await context.newPage();
  await page.goto(url);
  await waitConnected(page);
  return page;
}

async function waitConnected(page) {
  await page.waitForFunction(() => document.getElementById('status').classList.contains('connected'), null,
    { timeout: 10_000 });
}

async function messagesOnceThereAre(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll('#log .message').length >= n, count,
    { timeout: 10_000 });
  return page.$$eval('#log .message', (nodes) => nodes.map((n) => ({
    sender: n.dataset.sender,
    text: n.querySelector('.text')?.textContent,
  })));
}

function stopAll() {
  for (const child of processes) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}
process.on('exit', stopAll);

before(async () => {
  if (!built) return;
  context = await chromium.launchPersistentContext(tempDir('chat-cluster-profile-'), {
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
    headless: true,
  });
});

after(async () => {
  try {
    if (context) await context.close();
  } finally {
    stopAll();
    for (const dir of temporary) fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('two pages on two nodes of a cluster', { timeout: 120_000, skip: !built && 'chat-cluster not built' }, async () => {
  const redis = await startRedis();
  const [first, second] = [await startNode(redis), await startNode(redis)];
  const alice = await openChat(first.url);
  const bob = await openChat(second.url);

  // Both type before either has seen the other's message.
  await alice.fill('#input', 'hello from the first node');
  await bob.fill('#input', 'hello from the second node');
  await Promise.all([alice.press('#input', 'Enter'), bob.press('#input', 'Enter')]);
  for (let i = 0; i < 5; i++) {
    await alice.fill('#input', `a${i}`);
    await alice.press('#input', 'Enter');
    await bob.fill('#input', `b${i}`);
    await bob.press('#input', 'Enter');
  }

  const seenByAlice = await messagesOnceThereAre(alice, 12);
  const seenByBob = await messagesOnceThereAre(bob, 12);
  assert.equal(seenByAlice.length, 12);
  assert.deepEqual(seenByAlice, seenByBob);
  assert.equal(new Set(seenByAlice.map((m) => m.sender)).size, 2);

  // The history is the same at either node.
  await bob.reload();
  await waitConnected(bob);
  assert.deepEqual(await messagesOnceThereAre(bob, 12), seenByAlice);
  const carol = await openChat(first.url);
  assert.deepEqual(await messagesOnceThereAre(carol, 12), seenByAlice);

  for (const node of [first, second]) assert.equal(node.exitCode, null, node.log);
});
