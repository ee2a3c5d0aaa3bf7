// The chat server's observable behaviour on Node.js and the `ws` package:
// the peer the benchmark suite compares chat-server with.
//
// Each participant gets a random id. A payload {"text": ...} becomes a
// message stamped with the sender's id, rendered into the same fragment
// that templates/message.html gives (its final newline included, the text
// HTML-escaped the same way), kept in the history and sent to every
// participant. A newcomer first gets the whole history, joined into one
// message. Participants are pinged every 54 s and dropped when a ping went
// unanswered. GET / serves templates/index.html from the working directory.
//
// Usage: node server.js [PORT]        (3000 when not given)
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const { WebSocketServer, WebSocket } = require('ws');

const port = Number(process.argv[2] || 3000);
const maxMessageSize = 512;
const pingPeriodMs = 54000;

const htmlEscapes = {
  '\0': '\uFFFD', '"': '&#34;', '&': '&amp;', "'": '&#39;', '+': '&#43;', '<': '&lt;', '>': '&gt;',
};
const escapeHtml = (text) => text.replace(/[\0"&'+<>]/g, (c) => htmlEscapes[c]);

function render(clientId, text) {
  const id = escapeHtml(clientId);
  return `<div class="message" data-sender="${id}"><span class="sender" title="${id}">` +
    `${escapeHtml(clientId.slice(0, 8))}</span><span class="text">${escapeHtml(text)}</span></div>\n`;
}

// Whatever the payload holds, a message goes out; one that is not the
// expected JSON carries an empty text.
function textOf(payload) {
  try {
    const value = JSON.parse(payload);
    return value !== null && typeof value === 'object' && typeof value.text === 'string' ? value.text : '';
  } catch (err) {
    console.error(`error: ${err.message}`);
    return '';
  }
}

const history = [];

const server = http.createServer((req, res) => {
  if (req.url !== '/' || (req.method !== 'GET' && req.method !== 'HEAD')) {
    res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
    res.end('404 page not found\n');
    return;
  }
  fs.readFile('templates/index.html', (err, page) => {
    if (err) {
      res.writeHead(500, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end('Internal Server Error\n');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': page.length });
    res.end(req.method === 'HEAD' ? undefined : page);
  });
});

const wss = new WebSocketServer({ server, path: '/ws', maxPayload: maxMessageSize });

wss.on('connection', (ws) => {
  const id = crypto.randomUUID();
  ws.alive = true;
  ws.on('pong', () => { ws.alive = true; });
  ws.on('error', (err) => console.error(`error: ${err.message}`));
  if (history.length > 0) ws.send(history.join(''));

  ws.on('message', (data) => {
    const rendering = render(id, textOf(data.toString()));
    history.push(rendering);
    for (const client of wss.clients) {
      if (client.readyState === WebSocket.OPEN) client.send(rendering);
    }
  });
});

setInterval(() => {
  for (const ws of wss.clients) {
    if (!ws.alive) {
      ws.terminate();
      continue;
    }
    ws.alive = false;
    ws.ping();
  }
}, pingPeriodMs).unref();

server.on('error', (err) => {
  console.error(`listen: ${err.message}`);
  process.exit(1);
});
server.listen(port, () => console.error(`node peer: listening on :${port}`));
