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
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {
  cleanUp, launchChromium, portAccepts, repo, say, start, tempDir, waitConnected, waitFor, waitForCount, workDir,
} from './harness.mjs';

const clusterBin = path.resolve(repo, 'tests/browser', process.env.CHAT_CLUSTER_BIN || '../../build/chat-cluster');
const built = fs.existsSync(clusterBin);

let context;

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

async function startRedis() {
  const dir = tempDir('chat-cluster-redis-');
  const socket = path.join(dir, 'redis.sock');
  start('redis-server', ['--port', '0', '--unixsocket', socket, '--dir', dir, '--appendonly', 'yes', '--save', '']);
  await waitFor(() => spawnSync('redis-cli', ['-s', socket, 'PING']).stdout?.toString().trim() === 'PONG',
    'redis-server');
  return socket;
}

async function startNode(redisSocket) {
  const port = await freePort();
  const node = start(clusterBin, ['--redis', redisSocket, '--listen', `127.0.0.1:${port}`],
    { cwd: workDir('chat-cluster-node-') });
  node.url = `http://127.0.0.1:${port}/`;
  await waitFor(() => portAccepts(port), `chat-cluster on ${port}`);
  return node;
}

async function openChat(url) {
  const page = await context.newPage();
  await page.goto(url);
  await waitConnected(page);
  return page;
}

before(async () => {
  if (!built) return;
  context = await launchChromium();
});

after(async () => {
  try {
    if (context) await context.close();
  } finally {
    cleanUp();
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
    await say(alice, `a${i}`);
    await say(bob, `b${i}`);
  }

  const seenByAlice = await waitForCount(alice, 12);
  const seenByBob = await waitForCount(bob, 12);
  assert.equal(seenByAlice.length, 12);
  assert.deepEqual(seenByAlice, seenByBob);
  assert.equal(new Set(seenByAlice.map((m) => m.sender)).size, 2);

  // The history is the same at either node.
  await bob.reload();
  await waitConnected(bob);
  assert.deepEqual(await waitForCount(bob, 12), seenByAlice);
  const carol = await openChat(first.url);
  assert.deepEqual(await waitForCount(carol, 12), seenByAlice);

  for (const node of [first, second]) assert.equal(node.exitCode, null, node.log);
});
