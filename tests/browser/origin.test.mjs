// What a web page of another origin can do to the broker from the human's own Chromium:
// read what the broker shows, and nothing else. Pages from another port, from a sandboxed
// frame (origin "null") and from the broker's own port under another address try what the
// probe did (clear every shot, copy a local PNG in through orig_path, change the
// preferences, open a canvas, watch as a viewer); all are refused and nothing changes. So
// does a page under a name that its owner points at this machine (DNS rebinding).
// The viewer page itself, direct and behind an editor proxy that rewrites the Host, still
// works.

import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { chmodSync, existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  Broker, launchBrowser, openPage, closePages, ready, until, png, dataUrl, cardTexts, text,
} from './lib/harness.mjs';
import { startProxy, stopProxy } from './lib/proxy.mjs';

const REFUSAL = 'Refused: this request comes from a web page of another origin. Such a page may read '
  + 'what the broker shows, but not change anything, read a local file or watch as a viewer.';

let broker, browser, proxy, site, secret;

/** A site of its own on another port: a plain page, and one that the browser sandboxes. */
function startSite() {
  const server = http.createServer((req, res) => {
    const headers = { 'Content-Type': 'text/html; charset=utf-8' };
    if (req.url === '/sandboxed') headers['Content-Security-Policy'] = 'sandbox allow-scripts';
    res.writeHead(200, headers);
    res.end('<!doctype html><title>somewhere else</title><p>an ordinary web page</p>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    server.port = server.address().port;
    resolve(server);
  }));
}

before(async () => {
  proxy = await startProxy({ rewriteHost: true });
  broker = await new Broker({ env: { VSCODE_PROXY_URI: `http://127.0.0.1:${proxy.port}/proxy/{{port}}/` } }).start();
  browser = await launchBrowser(broker.home);
  site = await startSite();
  // A PNG of the human's that no page may copy: in a folder only its owner may enter.
  const dir = path.join(broker.root, 'private');
  mkdirSync(dir, { mode: 0o700 });
  secret = path.join(dir, 'secret.png');
  writeFileSync(secret, png(300, 200, [200, 40, 40]));
  chmodSync(dir, 0o700);
});

afterEach(closePages);

after(async () => {
  await browser?.close();
  await broker?.stop();
  if (proxy) await stopProxy(proxy);
  site?.closeAllConnections();
  site?.close();
});

/** Everything the probe's page tried, run inside `page` against the broker at `base`. */
function tryEverything(page, base, image, origPath) {
  return page.evaluate(async ({ base, image, origPath }) => {
    const answer = async (rest, init) => {
      try {
        const res = await fetch(base + rest, init);
        return { status: res.status, body: await res.text() };
      } catch (err) {
        return { error: String(err) };
      }
    };
    const post = (rest, body) => answer(rest, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    const socket = () => new Promise((resolve) => {
      const ws = new WebSocket(base.replace(/^http/, 'ws') + 'ws/_all');
      ws.onopen = () => { ws.close(); resolve('open'); };
      ws.onerror = () => resolve('refused');
    });
    return {
      clear: await answer('api/clear-all?channel=kept', { method: 'DELETE' }),
      remove: await answer('api/delete?channel=kept&filename=kept.png', { method: 'DELETE' }),
      copy: await post('api/shots', { channel: 'stolen', image, description: 'a copy', orig_path: origPath }),
      probe: await post('api/shots', { channel: 'stolen', image, description: 'probe', orig_path: origPath + '.none' }),
      prefs: await post('api/prefs', { read_hook: false, max_shots: 5 }),
      canvas: await post('api/canvas-open', { channel: 'kept', to: 'webview' }),
      note: await post('api/canvas-pref', { channel: 'kept', canvas: 'zov' }),
      paste: await post('api/paste', { channel: 'stolen', dataUrl: image }),
      socket: await socket(),
      read: await answer('api/shots?channel=kept'),
    };
  }, { base, image, origPath });
}

test('a page of another origin reads what the broker shows and changes nothing', async () => {
  await broker.shot('kept', 'kept', { filename: 'kept.png' });
  const prefsBefore = await broker.json('api/prefs');
  const base = broker.url();
  const image = dataUrl(png(20, 10));
  const pages = [
    ['another port', `http://127.0.0.1:${site.port}/`],
    ['a sandboxed page (origin null)', `http://127.0.0.1:${site.port}/sandboxed`],
    ["the broker's own port under another address", `http://127.0.0.2:${broker.port}/prompt`],
  ];
  for (const [name, url] of pages) {
    const page = await openPage(browser, url);
    const got = await tryEverything(page, base, image, secret);
    for (const key of ['clear', 'remove', 'copy', 'probe', 'prefs', 'canvas', 'note', 'paste']) {
      assert.deepEqual(got[key], { status: 403, body: REFUSAL }, name + ': ' + key);
    }
    assert.equal(got.socket, 'refused', name);
    assert.equal(got.read.status, 200, name);
    assert.deepEqual(JSON.parse(got.read.body).map((e) => e.filename), ['kept.png'], name);
    assert.equal((await broker.json('api/viewer-status?channel=kept')).viewers, 0, name);
  }
  assert.deepEqual((await broker.json('api/shots?channel=kept')).map((e) => e.filename), ['kept.png']);
  assert.deepEqual(await broker.json('api/shots?channel=stolen'), []);
  assert.equal(existsSync(path.join(broker.dataDir, 'stolen')), false);
  assert.deepEqual(readdirSync(path.join(broker.dataDir, 'kept')).sort(), ['kept.json', 'kept.png']);
  assert.deepEqual(await broker.json('api/prefs'), prefsBefore);
  assert.doesNotMatch(broker.output, /DECISION/);
});

test('a page under a name its owner points at this machine (DNS rebinding) changes nothing', async () => {
  // The browser resolves the attacker's name to this machine, as a rebound DNS answer would:
  // the page and every request it sends go to the broker under that name.
  const rebinding = await launchBrowser(broker.home, ['--host-resolver-rules=MAP rebind.example 127.0.0.1']);
  try {
    await broker.shot('kept', 'kept', { filename: 'kept.png' });
    const prefsBefore = await broker.json('api/prefs');
    const base = `http://rebind.example:${broker.port}/`;
    const page = await openPage(rebinding, base + 'prompt');
    const got = await tryEverything(page, base, dataUrl(png(20, 10)), secret);
    for (const key of ['clear', 'remove', 'copy', 'probe', 'prefs', 'canvas', 'note', 'paste']) {
      assert.deepEqual(got[key], { status: 403, body: REFUSAL }, key);
    }
    assert.equal(got.socket, 'refused');
    assert.equal(got.read.status, 200);
    const loot = await page.evaluate(async (url) => (await fetch(url)).status, base + 'shots/stolen/a-copy__full.png');
    assert.equal(loot, 404);
    assert.equal((await broker.json('api/viewer-status?channel=kept')).viewers, 0);
    assert.deepEqual(await broker.json('api/shots?channel=stolen'), []);
    assert.equal(existsSync(path.join(broker.dataDir, 'stolen')), false);
    assert.deepEqual(await broker.json('api/prefs'), prefsBefore);
  } finally {
    await rebinding.close();
  }
});

test('the viewer page itself still watches, posts and clears, direct and behind the proxy', async () => {
  const pages = [
    ['direct', broker.page('own')],
    ['behind an editor proxy that rewrites the Host', `http://127.0.0.1:${proxy.port}/proxy/${broker.port}/log/own/`],
  ];
  for (const [name, url] of pages) {
    await broker.shot('own', 'to be cleared ' + name);
    const page = await openPage(browser, url);
    await ready(page);
    await until(async () => (await broker.json('api/viewer-status?channel=own')).viewers === 1, name + ': the viewer');
    assert.equal(await page.evaluate(async () => (await (await fetch('api/prefs', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ max_shots: 150 }),
    })).json()).ok), true, name);
    assert.equal((await broker.json('api/prefs')).max_shots, 150, name);

    const btn = page.locator('#clearBtn');
    await btn.click();
    await btn.click();
    await until(async () => (await text(page, '#toast')) === 'cleared', name + ': the clear');
    await until(async () => (await broker.json('api/shots?channel=own')).length === 0, name + ': the broker to forget');
    assert.deepEqual(await cardTexts(page), []);
    assert.deepEqual(page.errors, [], name);
    await closePages();
    await until(async () => (await broker.json('api/viewer-status?channel=own')).viewers === 0, name + ': the viewer gone');
  }
});
