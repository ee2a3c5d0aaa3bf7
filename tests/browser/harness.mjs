// What the tests that drive the chat page in Chromium share: Debian's
// Chromium launched through playwright-core, temporary directories, child
// processes whose standard error is kept, and waits on the page's state.
// tests/deploy imports it too, and playwright-core from here.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

const temporary = [];
const processes = [];

export function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  temporary.push(dir);
  return dir;
}

// A working directory holding a copy of the repository's templates, as the
// servers expect.
export function workDir(prefix) {
  const dir = tempDir(prefix);
  fs.cpSync(path.join(repo, 'templates'), path.join(dir, 'templates'), { recursive: true });
  return dir;
}

export async function waitFor(check, what, timeout = 10_000) {
  const deadline = Date.now() + timeout;
  while (!(await check())) {
    assert.ok(Date.now() < deadline, `timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export function portAccepts(port, host = '127.0.0.1') {
  return new Promise((resolve) => {
    const socket = net.connect(port, host);
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// Starts a child process; its standard error collects in `child.log`.
export function start(bin, args, options) {
  const child = spawn(bin, args, { stdio: ['ignore', 'ignore', 'pipe'], ...options });
  child.log = '';
  child.stderr.on('data', (chunk) => { child.log += chunk; });
  processes.push(child);
  return child;
}

export function running(child) {
  return child.exitCode === null && child.signalCode === null;
}

// Kills the child and waits until it is gone.
export async function kill(child, signal = 'SIGKILL') {
  if (!running(child)) return;
  const gone = new Promise((r) => child.once('exit', r));
  child.kill(signal);
  await gone;
}

function killAll() {
  for (const child of processes) if (running(child)) child.kill('SIGKILL');
}
// Even when the runner is cut short, no child outlives it.
process.on('exit', killAll);

// Ends every child and removes every temporary directory.
export function cleanUp() {
  killAll();
  for (const dir of temporary) fs.rmSync(dir, { recursive: true, force: true });
}

// Headless Chromium with a profile of its own; `args` are added to the
// usual switches.
export function launchChromium(args = [], options = {}) {
  return chromium.launchPersistentContext(tempDir('chat-browser-profile-'), {
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', ...args],
    headless: true,
    ...options,
  });
}

// Runs in every document before its own script: records each state the
// status element shows, in order, whether the "loading history" notice is
// shown (true) or not (false) at each change, and every element ever added to the log
// that is not part of a message's own markup. A state that lasts only a
// moment, such as "disconnected" while the page retries, could pass between
// two polls; the record keeps it.
export function watchPage() {
  window.statusHistory = [];
  window.loadingShown = [];
  window.foreignElements = [];
  const ownMarkup = new Set(['DIV', 'SPAN']);
  new MutationObserver((records) => {
    const status = document.getElementById('status');
    if (status) {
      const shown = `${status.className}: ${status.textContent}`;
      if (window.statusHistory.at(-1) !== shown) window.statusHistory.push(shown);
    }
    const loading = document.getElementById('loading');
    if (loading && window.loadingShown.at(-1) !== !loading.hidden) window.loadingShown.push(!loading.hidden);
    for (const record of records) {
      if (!record.target.closest?.('#log') && record.target.id !== 'log') continue;
      for (const node of record.addedNodes) {
        if (node.nodeType !== Node.ELEMENT_NODE) continue;
        for (const element of [node, ...node.querySelectorAll('*')]) {
          if (!ownMarkup.has(element.tagName)) window.foreignElements.push(element.outerHTML);
        }
      }
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
}

export async function waitConnected(page, timeout = 10_000) {
  await page.waitForFunction(() => {
    const s = document.getElementById('status');
    return s.classList.contains('connected') && s.textContent === 'connected';
  }, null, { timeout });
}

// Waits until the page has shown a status of this class at some point after
// the first `since` entries of its history (see watchPage).
export async function waitStatusShown(page, state, since, timeout = 10_000) {
  await page.waitForFunction(([s, n]) => window.statusHistory.slice(n).some((shown) => shown.startsWith(`${s}:`)),
    [state, since], { timeout });
}

// What the log shows: per message, the sender's id, the sender tag's text
// and the message text.
export function messages(page) {
  return page.$$eval('#log .message', (nodes) => nodes.map((n) => ({
    sender: n.dataset.sender,
    tag: n.querySelector('.sender')?.textContent,
    text: n.querySelector('.text')?.textContent,
  })));
}

export async function waitForCount(page, count, timeout = 10_000) {
  await page.waitForFunction((n) => document.querySelectorAll('#log .message').length >= n, count, { timeout });
  return messages(page);
}

// Types `text` into the page's input and sends it with Enter.
export async function say(page, text) {
  await page.fill('#input', text);
  await page.press('#input', 'Enter');
}
