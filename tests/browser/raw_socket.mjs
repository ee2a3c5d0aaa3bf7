// The least WebSocket client that can fill a room quickly: the opening
// handshake over a plain TCP socket, chat messages written as masked text
// frames many at a time, and the server's messages read only far enough to
// count the renderings they carry. The room's server echoes every message
// to its sender too, and drops a sender that leaves 256 of them unread, so
// the writer keeps at most `window` messages ahead of their echoes.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import net from 'node:net';

// Every rendering of the stock message template holds this once.
const renderingMark = Buffer.from('class="message"');

export class RawSocket {
  // Opens a WebSocket to ws://HOST:PORT/ws.
  static async open(host, port) {
    const socket = net.connect(port, host);
    socket.setNoDelay(true);
    await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('error', reject); });
    const key = crypto.randomBytes(16).toString('base64');
    socket.write(`GET /ws HTTP/1.1\r\nHost: ${host}:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
    let head = Buffer.alloc(0);
    while (head.indexOf('\r\n\r\n') < 0) {
      const chunk = await new Promise((resolve, reject) => {
        socket.once('data', resolve);
        socket.once('error', reject);
        socket.once('end', () => reject(new Error('closed during the handshake')));
      });
      head = Buffer.concat([head, chunk]);
    }
    const end = head.indexOf('\r\n\r\n') + 4;
    assert.match(head.subarray(0, end).toString('latin1'), /^HTTP\/1\.1 101 /);
    return new RawSocket(socket, head.subarray(end));
  }

  constructor(socket, rest) {
    this.socket = socket;
    this.renderings = 0;      // renderings counted in the server's messages so far
    this.closed = null;       // why the connection ended, once it has
    this.input = Buffer.alloc(0);
    this.tail = Buffer.alloc(0);  // the end of the payload read so far, for a mark cut in two
    this.waiters = [];
    socket.on('data', (chunk) => this.read(chunk));
    socket.on('error', (error) => this.end(error.message));
    socket.on('close', () => this.end('connection closed'));
    if (rest.length) this.read(rest);
  }

  // Takes in the server's frames: counts the marks in text payloads and
  // answers pings; a close frame ends the connection.
  read(chunk) {
    this.input = this.input.length ? Buffer.concat([this.input, chunk]) : chunk;
    for (;;) {
      if (this.input.length < 2) break;
      const opcode = this.input[0] & 0x0f;
      let length = this.input[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (this.input.length < 4) break;
        length = this.input.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (this.input.length < 10) break;
        length = Number(this.input.readBigUInt64BE(2));
        offset = 10;
      }
      if (this.input.length < offset + length) break;
      const payload = this.input.subarray(offset, offset + length);
      this.input = this.input.subarray(offset + length);
      if (opcode === 0x8) return this.end('the server sent a close frame');
      if (opcode === 0x9) this.socket.write(frame(0xa, payload));
      if (opcode <= 0x2) this.count(payload);
    }
    this.wake();
  }

  count(payload) {
    const text = Buffer.concat([this.tail, payload]);
    for (let at = text.indexOf(renderingMark); at >= 0; at = text.indexOf(renderingMark, at + renderingMark.length)) {
      this.renderings++;
    }
    this.tail = Buffer.from(text.subarray(Math.max(0, text.length - renderingMark.length + 1)));
  }

  end(why) {
    this.closed ??= why;
    this.wake();
  }

  wake() {
    for (const wake of this.waiters.splice(0)) wake();
  }

  // Waits until `n` renderings have been counted.
  async renderingsAtLeast(n) {
    while (this.renderings < n) {
      assert.equal(this.closed, null, `the room dropped the filler: ${this.closed}`);
      await new Promise((resolve) => this.waiters.push(resolve));
    }
  }

  // Sends every text as one chat message, at most `window` ahead of the
  // echoes, and returns once all of them have come back.
  async sayAll(texts, window = 128) {
    const start = this.renderings;
    let sent = 0;
    while (sent < texts.length) {
      const frames = [];
      for (; sent < texts.length && sent - (this.renderings - start) < window; sent++) {
        frames.push(frame(0x1, Buffer.from(JSON.stringify({ text: texts[sent] }))));
      }
      this.socket.write(Buffer.concat(frames));
      await this.renderingsAtLeast(start + sent - window / 2);
    }
    await this.renderingsAtLeast(start + texts.length);
  }

  close() {
    this.socket.destroy();
  }
}

// One client frame: final, masked with a key of zeros (the server must
// unmask; it cannot tell one key from another), so the payload goes as it is.
function frame(opcode, payload) {
  const length = payload.length;
  const head = length < 126 ? Buffer.from([0x80 | opcode, 0x80 | length, 0, 0, 0, 0])
    : Buffer.from([0x80 | opcode, 0x80 | 126, length >> 8, length & 0xff, 0, 0, 0, 0]);
  assert.ok(length < 65536);
  return Buffer.concat([head, payload]);
}
