#!/usr/bin/env node
// A newcomer's chat page joining a room with a long history, in headless
// Chromium: for each history size, a fresh chat-server is filled through a
// raw WebSocket (texts of 50 bytes), then a page opens it and the figures
// are printed: ms to the newest message in view, ms for a message sent then
// to come back, the page's heap (the script's, V8, and the document's, Blink)
// at its highest while loading and after a garbage collection, and the DOM
// nodes alive.
//
//   unshare -rn sh -c 'ip link set lo up && node bench/page_join.mjs build/chat-server 100000 500000'
//
// PAGE=FILE serves FILE as the chat page instead of templates/index.html
// (to measure an older page: git show REV:templates/index.html > FILE).
// TIMEOUT=S gives up on a page after S seconds (default 300) and prints how
// many messages it showed by then. FRONT=nginx opens the page through the
// nginx front of docs/deploy.md over TLS, set up as tests/deploy does (needs
// root: unshare -n instead of -rn). The server listens on the fixed port
// 3000, hence the network namespace of its own.
import fs from 'node:fs';
import path from 'node:path';
import {
  cleanUp, kill, launchChromium, portAccepts, start, tempDir, waitFor, watchPage, workDir,
} from '../tests/browser/harness.mjs';
import { fillRoom, newcomerJoins } from '../tests/browser/long_history.mjs';
import {
  chromiumSwitches, configureNginx, makeCertificate, startNginx, stopNginx,
} from '../tests/deploy/nginx_front.mjs';

const [serverBin, ...sizes] = process.argv.slice(2);
if (!serverBin || !sizes.length) {
  console.error('usage: node bench/page_join.mjs SERVER_BINARY COUNT...');
  process.exit(2);
}
const timeout = Number(process.env.TIMEOUT || 300) * 1000;
const mib = (bytes) => (bytes / 2 ** 20).toFixed(1);

// The resident memory of the largest of the renderer processes of the
// Chromium started here (the page's renderer; other Chromiums may run on the
// machine).
function rendererResident() {
  const parents = new Map();
  const renderers = [];
  const browser = String(process.pid);
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      parents.set(pid, stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (cmdline.includes('--type=renderer')) renderers.push(pid);
    } catch { /* the process has gone */ }
  }
  const descends = (pid) => { for (; pid && pid !== '0'; pid = parents.get(pid)) if (pid === browser) return true; return false; };
  let most = 0;
  for (const pid of renderers.filter(descends)) {
    try {
      const rss = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      most = Math.max(most, Number(rss[1]) * 1024);
    } catch { /* gone */ }
  }
  return most;
}
const heap = (h) => `JS ${mib(h.js)} MiB + DOM ${mib(h.dom)} MiB`;

let nginx = null;
let switches = [];
let url = 'http://127.0.0.1:3000/';
if (process.env.FRONT === 'nginx') {
  const dir = tempDir('chat-page-join-nginx-');
  const certificate = makeCertificate(dir);
  configureNginx(dir, certificate);
  nginx = await startNginx(dir);
  switches = chromiumSwitches(certificate);
  url = 'https://chat.test/';
}
const context = await launchChromium(switches, { viewport: { width: 900, height: 640 } });
try {
  for (const count of sizes.map(Number)) {
    const dir = workDir('chat-page-join-');
    if (process.env.PAGE) fs.copyFileSync(process.env.PAGE, path.join(dir, 'templates/index.html'));
    const server = start(path.resolve(serverBin), [], { cwd: dir });
    await waitFor(() => portAccepts(3000), 'the server listening');
    const filled = Date.now();
    const newest = await fillRoom('127.0.0.1', 3000, count);
    const fill = Date.now() - filled;
    const f = await newcomerJoins(context, url, newest, { timeout, echoTimeout: timeout, init: watchPage });
    const reconnects = await f.page.evaluate(() => window.statusHistory.filter((s) => s.startsWith('disconnected')).length);
    const seconds = (ms) => (ms === null ? `>${timeout / 1000} s` : `${(ms / 1000).toFixed(2)} s`);
    console.log(`${count} messages (filled in ${(fill / 1000).toFixed(1)} s): newest after ${seconds(f.toNewest)}` +
      (f.toNewest === null ? '' : `, echo after ${seconds(f.echo)}`) +
      `; heap at most ${heap(f.peakHeap)}` +
      `, after GC ${heap(f.heap)}; ${f.nodes} DOM nodes, ${f.shown} messages in the document` +
      (reconnects ? `; the page lost its connection ${reconnects} times` : '') +
      `; renderer resident ${mib(rendererResident())} MiB`);
    for (const page of context.pages()) await page.close();
    await kill(server);
  }
} finally {
  await context.close();
  if (nginx) await stopNginx(nginx);
  cleanUp();
}
