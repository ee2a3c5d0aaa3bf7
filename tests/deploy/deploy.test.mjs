// The chat deployed as docs/deploy.md says: Debian's nginx, with Debian's own
// nginx.conf and default site, serving packaging/nginx/chat-server.conf and
// chat-cluster.conf as they stand but for their certificate paths, ports and
// upstream addresses, with a certificate made here (nginx_front.mjs); headless Chromium opens
// https://chat.test/ through it (the name mapped to 127.0.0.1, the test
// certificate's key trusted).
//
// Needs root (nginx binds ports 80 and 443 and runs its workers as
// www-data), in a network namespace of its own: scripts/test runs it as
//   unshare -n sh -c 'ip link set lo up && exec node --test tests/deploy/deploy.test.mjs'
// The browser tests' packages (tests/browser, npm ci) must be installed.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  cleanUp, kill, launchChromium, messages, portAccepts, repo, running, say, start, tempDir, waitConnected, waitFor,
  waitForCount, waitStatusShown, watchPage, workDir,
} from '../browser/harness.mjs';
import { chromiumSwitches, configureNginx, makeCertificate, startNginx, stopNginx } from './nginx_front.mjs';

const build = path.join(repo, 'build');
const serverBin = path.resolve(repo, process.env.CHAT_SERVER_BIN || path.join(build, 'chat-server'));
const clusterBin = path.resolve(repo, process.env.CHAT_CLUSTER_BIN || path.join(build, 'chat-cluster'));
const clusterBuilt = fs.existsSync(clusterBin);
const redisPort = 6392;
const redisPassword = 'deploy-s3cret';

let dir;
let nginx;
let context;

function startServer(bin, args) {
  return start(bin, args, { cwd: workDir('chat-deploy-work-') });
}

async function waitListening(child, port) {
  await waitFor(async () => {
    assert.ok(running(child), `exited early:\n${child.log}`);
    return portAccepts(port);
  }, `a server on port ${port}`);
}

async function openChat(url) {
  const page = await context.newPage();
  await page.addInitScript(watchPage);
  const sockets = [];
  page.on('websocket', (ws) => sockets.push(ws.url()));
  page.sockets = sockets;
  await page.goto(url);
  await waitConnected(page);
  return page;
}

// GET of `target` from nginx on port 80 for chat.test; the reply's head.
function plainGet(target) {
  return new Promise((resolve, reject) => {
    const request = http.get({ host: '127.0.0.1', port: 80, path: target, headers: { Host: 'chat.test' } }, (reply) => {
      reply.resume();
      resolve(reply);
    });
    request.once('error', reject);
  });
}

function accessLog() {
  return fs.readFileSync(path.join(dir, 'access.log'), 'utf8');
}

before(async () => {
  dir = tempDir('chat-deploy-');
  // nginx's workers (www-data) read nothing here; the master reads the key.
  const certificate = makeCertificate(dir);
  configureNginx(dir, certificate);
  nginx = await startNginx(dir);
  context = await launchChromium(chromiumSwitches(certificate));
});

after(async () => {
  try {
    if (context) await context.close();
    if (nginx) await stopNginx(nginx);
  } finally {
    cleanUp();
  }
});

test('one chat-server behind nginx over TLS', { timeout: 60_000 }, async (t) => {
  const server = startServer(serverBin, []);
  await waitListening(server, 3000);
  let alice;
  let bob;

  await t.test('plain HTTP is redirected to the page over HTTPS, whose WebSocket is wss:', async () => {
    alice = await openChat('http://chat.test/');
    assert.equal(alice.url(), 'https://chat.test/');
    assert.deepEqual(alice.sockets, ['wss://chat.test/ws']);
    // But for a certificate authority's checks, which nginx answers from
    // /var/www/html (here with "not found").
    const challenge = await plainGet('/.well-known/acme-challenge/probe');
    assert.equal(challenge.statusCode, 404);
    assert.equal((await plainGet('/elsewhere?x')).headers.location, 'https://chat.test/elsewhere?x');
  });

  await t.test('two pages chat over wss:', async () => {
    bob = await openChat('https://chat.test/');
    await say(alice, 'hello over TLS');
    await waitForCount(bob, 1);
    await say(bob, 'hi alice');
    const seen = await waitForCount(alice, 2);
    assert.deepEqual(seen.map((m) => m.text), ['hello over TLS', 'hi alice']);
    assert.deepEqual(await waitForCount(bob, 2), seen);
    assert.equal(new Set(seen.map((m) => m.sender)).size, 2);
  });

  await t.test('a page of another origin is refused the WebSocket', async () => {
    // Served from this machine as well: Chromium lets only a page of a
    // local address open a connection to one.
    const elsewhere = http.createServer((request, response) => {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end('<!DOCTYPE html><title>elsewhere</title>');
    });
    await new Promise((resolve) => elsewhere.listen(8000, '127.0.0.1', resolve));
    const foreign = await context.newPage();
    await foreign.goto('http://other.test:8000/');
    elsewhere.close();
    const events = await foreign.evaluate(() => new Promise((resolve) => {
      const seen = [];
      const ws = new WebSocket('wss://chat.test/ws');
      ws.onopen = () => seen.push('open');
      ws.onerror = () => seen.push('error');
      ws.onclose = (event) => { seen.push(`close ${event.code}`); resolve(seen); };
    }));
    assert.deepEqual(events, ['error', 'close 1006']);
    await waitFor(() => /"GET \/ws HTTP\/1\.1" 403 /.test(accessLog()), 'the refusal in the access log');
    assert.match(server.log, /websocket: request origin not allowed by Upgrader\.checkOrigin/);
    // The chat's own pages were let in: one WebSocket each, nobody else.
    assert.equal((server.log.match(/client registered /g) || []).length, 2, server.log);
    await foreign.close();
  });

  for (const page of [alice, bob]) await page?.close();
  assert.ok(running(server), server.log);
  await kill(server);
});

test('a chat-cluster behind nginx: a page whose node dies reconnects to the other one',
  { timeout: 60_000, skip: !clusterBuilt && 'chat-cluster not built' }, async () => {
    // Redis as docs/deploy.md sets it up: a password and the append-only file.
    const redisDir = tempDir('chat-deploy-redis-');
    const redis = start('redis-server', ['--port', String(redisPort), '--bind', '127.0.0.1', '--dir', redisDir,
      '--appendonly', 'yes', '--save', '', '--requirepass', redisPassword]);
    await waitListening(redis, redisPort);
    const authFile = path.join(redisDir, 'redis-auth');
    fs.writeFileSync(authFile, `${redisPassword}\n`, { mode: 0o600 });
    const nodes = [];
    for (const port of [3001, 3002]) {
      const node = startServer(clusterBin, ['--redis', `127.0.0.1:${redisPort}`, '--redis-auth-file', authFile,
        '--listen', `127.0.0.1:${port}`]);
      await waitListening(node, port);
      nodes.push(node);
    }

    const page = await openChat('https://chat.test:8443/');
    for (const text of ['one', 'two', 'three']) await say(page, text);
    const history = await waitForCount(page, 3);
    assert.deepEqual(history.map((m) => m.text), ['one', 'two', 'three']);

    // The node that took the page's WebSocket is the one that registered
    // its sender.
    const registered = (node) => node.log.includes(`client registered ${history[0].sender}`);
    const dying = nodes.find(registered);
    const surviving = nodes.find((node) => node !== dying);
    assert.ok(dying && !registered(surviving), nodes.map((node) => node.log).join('\n'));
    const since = await page.evaluate(() => window.statusHistory.length);
    await kill(dying);

    await waitStatusShown(page, 'disconnected', since);
    await waitConnected(page);
    await waitFor(() => /client registered /.test(surviving.log), 'the page at the other node');
    // The whole history, once: the page starts its log afresh on connecting.
    assert.deepEqual(await waitForCount(page, 3), history);
    await say(page, 'four');
    const after = await waitForCount(page, 4);
    assert.deepEqual(after.map((m) => m.text), ['one', 'two', 'three', 'four']);
    assert.deepEqual(await messages(page), after);
    assert.deepEqual(page.sockets, ['wss://chat.test:8443/ws', 'wss://chat.test:8443/ws']);
    assert.ok(running(surviving), surviving.log);
  });
