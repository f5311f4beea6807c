// What every browser test needs: the real broker on a free port with its own data
// directory and HOME, Debian's Chromium driven by playwright-core, small PNGs, the real
// CLI and HTTP to inject, and a folder for the screenshots a person looks at.

import { spawn, execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export { playwright, launchBrowser } from './chromium.mjs';

export const BINARY = process.env.VISTREL_BINARY;
if (!BINARY) throw new Error('VISTREL_BINARY names the kevo-vistrel executable to test');

export const SCREENSHOTS = process.env.VISTREL_SCREENSHOT_DIR ||
  path.join(os.tmpdir(), 'vistrel-browser-screenshots');
mkdirSync(SCREENSHOTS, { recursive: true });

/** A temporary folder removed when the process ends. */
export function tempDir(prefix) {
  const dir = mkdtempSync(path.join(os.tmpdir(), prefix));
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

/** A free loopback port. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `fn` until it returns a truthy value; throws with `what` after `ms`. */
export async function until(fn, what, ms = 5000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + ' (last: ' + String(last) + ')');
    await sleep(50);
  }
}

/** The real broker, started as `kevo-vistrel serve` with a temporary HOME and data dir. */
export class Broker {
  /** `env`: more variables for the broker and the CLI (undefined removes one). */
  constructor({ env = {} } = {}) {
    this.extraEnv = env;
    this.root = tempDir('vistrel-browser-');
    this.home = path.join(this.root, 'home');
    this.dataDir = path.join(this.root, 'data');
    mkdirSync(this.home, { recursive: true });
    this.port = 0;
    this.child = null;
    this.output = '';
  }

  /** The environment of every child: HOME is ours, and no canvas is forced open unless
   * the broker was made with VISTREL_NO_FORCE_OPEN undefined. */
  env(extra = {}) {
    return { ...process.env, HOME: this.home, VISTREL_NO_FORCE_OPEN: '1', ...this.extraEnv, ...extra };
  }

  async start() {
    if (!this.port) this.port = await freePort();
    this.child = spawn(BINARY, ['serve', '--port', String(this.port), '--data-dir', this.dataDir], {
      env: this.env(), stdio: ['ignore', 'pipe', 'pipe'],
    });
    const keep = (d) => { this.output = (this.output + d).slice(-20000); };
    this.child.stdout.on('data', keep);
    this.child.stderr.on('data', keep);
    const child = this.child;
    process.once('exit', () => child.kill('SIGKILL'));  // never outlive the tests
    const exited = new Promise((resolve) => child.once('exit', resolve));
    this.exited = exited;
    await until(async () => (await fetch(this.url('health'))).ok, 'the broker on port ' + this.port, 15000);
    return this;
  }

  /** Ends the broker at once, as a crash or a kill would. */
  async kill() {
    if (!this.child) return;
    this.child.kill('SIGKILL');
    await this.exited;
    this.child = null;
  }

  async stop() {
    await this.kill();
  }

  url(rest = '') {
    return 'http://127.0.0.1:' + this.port + '/' + rest;
  }

  page(channel = '', query = '') {
    return this.url('log/' + (channel ? encodeURIComponent(channel) + '/' : '') + query);
  }

  async json(rest, init) {
    const res = await fetch(this.url(rest), init);
    return res.json();
  }

  async post(rest, body) {
    return this.json(rest, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
  }

  /** Stores a shot through POST "/api/shots"; `fields` are InjectRequest members. */
  async shot(channel, description, fields = {}) {
    const image = fields.image || dataUrl(png(fields.w || 64, fields.h || 40, fields.color || [40, 90, 160]));
    const body = { channel, image, description, ...fields };
    delete body.w; delete body.h; delete body.color;
    const res = await this.post('api/shots', body);
    if (!res.ok) throw new Error('inject refused: ' + JSON.stringify(res));
    return res;
  }

  /** Runs the real CLI against this broker; resolves {code, stdout, stderr}. */
  cli(args) {
    return new Promise((resolve) => {
      execFile(BINARY, args, { env: this.env() }, (err, stdout, stderr) => {
        resolve({ code: err ? (typeof err.code === 'number' ? err.code : -1) : 0, stdout, stderr });
      });
    });
  }

  /** `kevo-vistrel inject` of a PNG file written for the purpose. */
  async inject(channel, description, { w = 64, h = 40, color = [60, 140, 90], args = [] } = {}) {
    const file = path.join(this.root, 'in-' + Math.random().toString(36).slice(2) + '.png');
    writeFileSync(file, png(w, h, color));
    const native = w > 1500 || h > 1500 ? [] : ['--native'];
    const res = await this.cli(['inject', '-p', String(this.port), '-c', channel, '-d', description,
      ...native, ...args, file]);
    if (res.code !== 0) throw new Error('inject failed: ' + res.stdout + res.stderr);
    return res;
  }
}

const openContexts = new Set();

/** A page of its own context that records any script error it reports. */
export async function openPage(browser, url, { width = 1280, height = 800 } = {}) {
  const ctx = await browser.newContext({ viewport: { width, height } });
  openContexts.add(ctx);
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (err) => page.errors.push(err.message));
  if (url) await page.goto(url);
  return page;
}

/** Closes every page opened so far: each open page is a viewer of every channel. */
export async function closePages() {
  for (const ctx of openContexts) await ctx.close().catch(() => {});
  openContexts.clear();
}

/** Waits until the page has finished its first activation and its socket is live. */
export async function ready(page) {
  await page.waitForFunction(() =>
    document.querySelector('#wsLed.live') && !document.querySelector('#feed > .empty:only-child')?.textContent.startsWith('loading'));
}

/** Emulates the page going to the background or coming back (headless tabs stay visible). */
export async function setHidden(page, hidden) {
  await page.evaluate((h) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

/** The text of the first element matching `sel`. */
export const text = (page, sel) => page.$eval(sel, (n) => n.textContent);

/** The descriptions of the cards in the feed, top first. */
export const cardTexts = (page) =>
  page.$$eval('#feed .shot-card .shot-card-desc', (ds) => ds.map((d) => d.textContent));

export async function screenshot(page, name) {
  await page.screenshot({ path: path.join(SCREENSHOTS, name + '.png') });
}

// ---------------------------------------------------------------------------
// PNG files without any library: a gradient with a few bands, so that they look like something

const CRC = new Int32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});

function crc32(buf) {
  let c = -1;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

/** An RGB PNG of w×h in the colour `rgb`, shaded towards the bottom with light bands. */
export function png(w, h, rgb = [40, 90, 160]) {
  const zlib = createRequire(import.meta.url)('node:zlib');
  const row = 1 + w * 3;
  const raw = Buffer.alloc(row * h);
  for (let y = 0; y < h; y++) {
    raw[y * row] = 0;
    const shade = 1 - 0.5 * (y / Math.max(1, h - 1));
    const band = Math.floor(y / Math.max(1, Math.floor(h / 6))) % 2 === 0;
    for (let x = 0; x < w; x++) {
      const light = band && x < w * 0.6 ? 40 : 0;
      const i = y * row + 1 + x * 3;
      raw[i] = Math.min(255, rgb[0] * shade + light);
      raw[i + 1] = Math.min(255, rgb[1] * shade + light);
      raw[i + 2] = Math.min(255, rgb[2] * shade + light);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; ihdr[9] = 2; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw, { level: 1 })), chunk('IEND', Buffer.alloc(0)),
  ]);
}

export function dataUrl(buf) {
  return 'data:image/png;base64,' + buf.toString('base64');
}
