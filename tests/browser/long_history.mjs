// A room with a long history and a newcomer's page joining it, shared by the
// browser test and bench/page_join.mjs: fills the room through a raw
// WebSocket, then opens the page in Chromium and takes the figures a user
// feels (time to the newest message, time for a message sent then to come
// back) and those the browser pays (JavaScript heap, DOM nodes), read over
// the DevTools protocol.
import { RawSocket } from './raw_socket.mjs';
import { say } from './harness.mjs';

// The i-th stored text: 50 bytes, numbered so that the newest is known.
export function historyText(i) {
  return `history message ${String(i).padStart(7, '0')} `.padEnd(50, 'abcdefghij');
}

// Stores `count` messages in the room at HOST:PORT, sent by one client;
// returns the newest text.
export async function fillRoom(host, port, count) {
  const filler = await RawSocket.open(host, port);
  const step = 10_000;  // texts made a slice at a time, not all at once
  try {
    for (let from = 0; from < count; from += step) {
      const texts = [];
      for (let i = from; i < Math.min(count, from + step); i++) texts.push(historyText(i));
      await filler.sayAll(texts);
    }
  } finally {
    filler.close();
  }
  return historyText(count - 1);
}

// The page's heap in use: the script's (V8's) and the document's (Blink's
// own objects: the DOM, its styles and layout), which the script's figure
// leaves out.
async function heapInUse(cdp) {
  const usage = await cdp.send('Runtime.getHeapUsage');
  return { js: usage.usedSize, dom: usage.embedderHeapUsedSize ?? 0 };
}

// The heap after a full garbage collection, and the number of DOM nodes alive.
async function pageMemory(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = await heapInUse(cdp);
  const { metrics } = await cdp.send('Performance.getMetrics');
  return { heap, nodes: metrics.find((m) => m.name === 'Nodes').value };
}

// Whether the log's last message shows `text` and lies within the log's view.
function newestInView(text) {
  const log = document.getElementById('log');
  const last = log.querySelector('.message:last-of-type');
  if (last?.querySelector('.text')?.textContent !== text) return false;
  const shown = log.getBoundingClientRect();
  const box = last.getBoundingClientRect();
  return box.bottom <= shown.bottom + 1 && box.top >= shown.top - 1;
}

// Waits until `check(arg)` holds in the page; returns the time it did
// (Date.now()), or null at `deadline`.
async function holdsAt(page, check, arg, deadline) {
  try {
    await page.waitForFunction(check, arg, { timeout: Math.max(1, deadline - Date.now()), polling: 20 });
    return Date.now();
  } catch {
    return null;
  }
}

// Opens `url` in a new page of `context` (a room whose newest message is
// `newest`; `init` runs in the page before its own script), waits up to
// `timeout` ms for the newest to be in view, then sends a message and waits
// up to `echoTimeout` ms for it to come back. Returns the figures: ms to
// the newest and for the echo (null past the timeout, with the messages
// shown by then), and the heap ({ js, dom } bytes) at its highest while
// loading (sampled every 100 ms) and after a garbage collection once all is in.
export async function newcomerJoins(context, url, newest, { timeout = 10_000, echoTimeout = 10_000, init } = {}) {
  const page = await context.newPage();
  if (init) await page.addInitScript(init);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const figures = { page, toNewest: null, echo: null, shown: 0, peakHeap: { js: 0, dom: 0 } };
  const highest = (heap) => {
    figures.peakHeap = { js: Math.max(figures.peakHeap.js, heap.js), dom: Math.max(figures.peakHeap.dom, heap.dom) };
  };
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      highest(await heapInUse(cdp).catch(() => ({ js: 0, dom: 0 })));
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  try {
    const start = Date.now();
    await page.goto(url);
    const newestAt = await holdsAt(page, newestInView, newest, start + timeout);
    if (newestAt !== null) {
      figures.toNewest = newestAt - start;
      const mine = 'just joined';
      const sent = Date.now();
      await say(page, mine);
      const echoAt = await holdsAt(page, newestInView, mine, sent + echoTimeout);
      if (echoAt !== null) figures.echo = echoAt - sent;
    }
    if (figures.echo !== null) {
      // The page stops saying that it loads the history once it has all.
      await page.waitForFunction(() => document.getElementById('loading')?.hidden ?? true, null, { timeout: 5_000 });
    }
    figures.shown = await page.evaluate(() => document.querySelectorAll('#log .message').length);
  } finally {
    sampling = false;
    await sampler;
  }
  Object.assign(figures, await pageMemory(cdp));
  highest(figures.heap);
  return figures;
}
