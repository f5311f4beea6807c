// The desktop behind the stand-in tools in live mode: one headless Chromium whose pages
// are the shared zov window's tabs (kevo-desktop, tool "kd") and the workspace's webview
// panels (kevo-cli, tool "kc"). The stand-ins are short-lived processes run by the broker;
// this one holds their pages for them and answers one JSON line per connection on a Unix
// socket (the tools' part of the protocol is described in tests/fakes/standin.py). A test
// adds what a person does: close a page, look at it, take a screenshot.
//
//   node live-desktop.mjs SOCKET HOME
// prints "ready" once it listens; on SIGTERM, or when its standard input closes (the test
// that started it ended), it closes Chromium and removes the socket.

import net from 'node:net';
import { rmSync } from 'node:fs';
import { launchBrowser } from './chromium.mjs';

const [socketPath, home] = process.argv.slice(2);
if (!socketPath || !home) {
  console.error('usage: live-desktop.mjs SOCKET HOME');
  process.exit(2);
}

const browser = await launchBrowser(home);
const contexts = new Map();  // tool -> its own profile, as each app has
const pages = new Map();     // key -> {page, url, width, height, errors}

async function contextOf(tool) {
  if (!contexts.has(tool)) contexts.set(tool, await browser.newContext());
  return contexts.get(tool);
}

/** Loads `url` as a browser would: a failed load leaves the error page showing. */
async function load(page, url) {
  await page.goto(url, { waitUntil: 'domcontentloaded', timeout: 15000 }).catch(() => {});
}

/** Opens, resizes or moves the page `key` to match `spec`; true when it was (re)loaded. */
async function show(key, spec) {
  let entry = pages.get(key);
  if (!entry) {
    const page = await (await contextOf(key.split(':')[0])).newPage();
    entry = { page, url: null, width: 0, height: 0, errors: [] };
    page.on('pageerror', (err) => entry.errors.push(err.message));
    // A page that goes by itself (a crash, window.close) is closed for the tools too.
    page.on('close', () => { if (pages.get(key) === entry) pages.delete(key); });
    pages.set(key, entry);
  }
  if (entry.width !== spec.width || entry.height !== spec.height) {
    entry.width = spec.width;
    entry.height = spec.height;
    await entry.page.setViewportSize({ width: spec.width, height: spec.height });
  }
  if (entry.url === spec.url) return false;
  entry.url = spec.url;
  await load(entry.page, spec.url);
  return true;
}

async function close(key) {
  const entry = pages.get(key);
  if (!entry) return false;
  pages.delete(key);
  await entry.page.close().catch(() => {});
  return true;
}

function owned(tool) {
  return [...pages.keys()].filter((key) => !tool || key.startsWith(tool + ':'));
}

function find(key) {
  const entry = pages.get(key);
  if (!entry) throw new Error('no page ' + key);
  return entry.page;
}

const ops = {
  ping: async () => ({}),
  /** The pages of a tool (every page without one), with the script errors each reported. */
  list: async ({ tool }) => ({
    pages: Object.fromEntries(owned(tool).map((key) => {
      const { url, width, height, errors } = pages.get(key);
      return [key, { url, width, height, errors }];
    })),
  }),
  /** The tool's pages become exactly `pages`; `reload` lists pages refreshed in place. */
  sync: async ({ tool, pages: want, reload = [] }) => {
    for (const key of owned(tool)) if (!(key in want)) await close(key);
    for (const [key, spec] of Object.entries(want)) {
      const loaded = await show(key, spec);
      if (!loaded && reload.includes(key)) await find(key).reload({ waitUntil: 'domcontentloaded' }).catch(() => {});
    }
    return {};
  },
  /** The user closes a page (the tab's or the panel's close button). */
  close: async ({ key }) => ({ closed: await close(key) }),
  screenshot: async ({ key, path }) => {
    await find(key).screenshot({ path });
    return {};
  },
  /** The value of a script expression in the page, as a test looks at it. */
  evaluate: async ({ key, expression }) => ({ value: await find(key).evaluate(expression) }),
};

// One operation at a time: the pages change in the order the requests came.
let queue = Promise.resolve();
function serial(fn) {
  const run = queue.then(fn);
  queue = run.catch(() => {});
  return run;
}

function handle(conn) {
  let data = '';
  conn.setEncoding('utf8');
  conn.on('error', () => {});
  conn.on('data', async (chunk) => {
    if (data === null) return;  // one request per connection
    data += chunk;
    const end = data.indexOf('\n');
    if (end < 0) return;
    const line = data.slice(0, end);
    data = null;
    let reply;
    try {
      const request = JSON.parse(line);
      const op = ops[request.op];
      if (!op) throw new Error('unknown op ' + JSON.stringify(request.op));
      reply = { ok: true, ...(await serial(() => op(request))) };
    } catch (err) {
      reply = { ok: false, error: String(err?.message || err) };
    }
    conn.end(JSON.stringify(reply) + '\n');
  });
}

const server = net.createServer(handle);
rmSync(socketPath, { force: true });
server.listen(socketPath, () => process.stdout.write('ready\n'));

let ending = false;
async function shutdown() {
  if (ending) return;
  ending = true;
  server.close();
  rmSync(socketPath, { force: true });
  await browser.close().catch(() => {});
  process.exit(0);
}
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
process.stdin.on('end', shutdown);
process.stdin.on('error', shutdown);
process.stdin.resume();
