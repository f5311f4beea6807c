// The page's link to the broker: what it reports (hello, vis), titles while hidden,
// reconnecting after the broker goes away, the editor proxy's prefix, the version
// reload, and the slim 400 px panel.

import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  Broker, launchBrowser, openPage, closePages, ready, setHidden, until, sleep, text, cardTexts,
} from './lib/harness.mjs';
import { startProxy, stopProxy } from './lib/proxy.mjs';

let broker, browser;

before(async () => {
  broker = await new Broker().start();
  browser = await launchBrowser(broker.home);
});

afterEach(closePages);

after(async () => {
  await browser?.close();
  await broker?.stop();
});

const status = (channel) => broker.json('api/viewer-status?channel=' + encodeURIComponent(channel));

test('hello and vis: the broker and `viewers` tell the truth about this page', async () => {
  const page = await openPage(browser, broker.page('seen', '?surface=webview&session=s-1'));
  await ready(page);
  await until(async () => (await status('seen')).surfaces.includes('webview'), 'the webview viewer');
  let s = await status('seen');
  assert.deepEqual([s.viewers, s.visible, s.visible_surfaces], [1, 1, ['webview']]);
  let cli = await broker.cli(['viewers', '-c', 'seen', '-p', String(broker.port)]);
  assert.equal(cli.code, 0, cli.stdout + cli.stderr);

  await setHidden(page, true);
  await until(async () => (await status('seen')).visible === 0, 'the hidden report');
  s = await status('seen');
  assert.deepEqual([s.viewers, s.surfaces], [1, ['webview']]);
  cli = await broker.cli(['viewers', '-c', 'seen', '-p', String(broker.port)]);
  assert.equal(cli.code, 4, cli.stdout + cli.stderr);

  // New shots while hidden count in the title; showing the page again clears it.
  await broker.shot('seen', 'while away one');
  await broker.shot('seen', 'while away two');
  await until(async () => (await page.title()) === '● 2 · seen', 'the counting title');
  await setHidden(page, false);
  assert.equal(await page.title(), 'kevo-vistrel · seen');
  await until(async () => (await status('seen')).visible === 1, 'the visible report');

  const zov = await openPage(browser, broker.page('seen', '?surface=zov&session=vistrel'));
  await ready(zov);
  await until(async () => (await status('seen')).zov_sessions.includes('vistrel'), 'the zov session');
  await zov.close();
  await page.close();
  await until(async () => (await status('seen')).viewers === 0, 'both viewers gone');
});

test('the broker goes away: grey LED, reconnect every 3 s, live again after it returns', async () => {
  await broker.shot('restart', 'before the restart');
  const page = await openPage(browser, broker.page('restart'));
  await ready(page);
  await broker.kill();
  await until(async () => !(await page.getAttribute('#wsLed', 'class')).includes('live'), 'the grey LED');
  assert.equal(await page.getAttribute('#wsLed', 'data-tooltip'), 'WebSocket disconnected — reconnecting…');
  await sleep(3500);  // at least one reconnect attempt fails while the port is closed
  await broker.start();
  await until(async () => (await page.getAttribute('#wsLed', 'class')).includes('live'), 'the live LED again', 8000);
  assert.equal(await page.getAttribute('#wsLed', 'data-tooltip'), 'WebSocket live — the server knows you are watching.');
  await until(async () => (await status('restart')).viewers === 1, 'the viewer registered again');
  await broker.inject('restart', 'after the restart');
  await until(async () => (await cardTexts(page))[0] === 'after the restart', 'the new shot');
  assert.deepEqual(await cardTexts(page), ['after the restart', 'before the restart']);
  assert.deepEqual(page.errors, []);
});

test('behind an editor proxy the page, its images and its socket use the /proxy/{port}/ prefix', async () => {
  const proxy = await startProxy({ fallbackPort: broker.port });
  try {
    await broker.shot('abc', 'seen through the proxy', { w: 300, h: 200 });
    const seen = [];
    const page = await openPage(browser);
    page.on('request', (r) => seen.push(new URL(r.url()).pathname));
    page.on('websocket', (ws) => seen.push(new URL(ws.url()).pathname));
    await page.goto(`http://127.0.0.1:${proxy.port}/proxy/${broker.port}/log/abc/`);
    await ready(page);
    assert.equal(await page.$eval('base', (b) => b.getAttribute('href')), `/proxy/${broker.port}/`);
    assert.equal(await text(page, '#channelName'), 'abc');
    await until(() => page.$eval('.shot-card-img', (i) => i.complete && i.naturalWidth === 300), 'the proxied image');
    await broker.shot('abc', 'live through the proxy');
    await until(async () => (await cardTexts(page))[0] === 'live through the proxy', 'the live shot');
    const outside = seen.filter((p) => !p.startsWith(`/proxy/${broker.port}/`));
    assert.deepEqual(outside, []);
    assert.ok(seen.includes(`/proxy/${broker.port}/ws/_all`), seen.join(' '));
    assert.ok(seen.includes(`/proxy/${broker.port}/favicon.svg`), seen.join(' '));

    // A prefix without digits is no proxy prefix: the base is the root.
    await page.goto(`http://127.0.0.1:${proxy.port}/proxy/abc/log/x/`);
    await ready(page);
    assert.equal(await page.$eval('base', (b) => b.getAttribute('href')), '/');
    assert.equal(await text(page, '#channelName'), 'x');
    assert.deepEqual(page.errors, []);
  } finally {
    await stopProxy(proxy);
  }
});

test('a page older than the broker reloads once per broker version', async () => {
  const version = (await broker.json('health')).version;
  const proxy = await startProxy({
    fallbackPort: broker.port,
    rewriteHtml: (html) => html.replace(`const APP_VERSION = '${version}';`, "const APP_VERSION = '0.0.1-old';"),
  });
  try {
    const page = await openPage(browser);
    let loads = 0;
    page.on('load', () => loads++);
    await page.goto(`http://127.0.0.1:${proxy.port}/proxy/${broker.port}/log/old/`);
    await until(() => loads >= 2, 'the reload');
    await ready(page);
    await sleep(1000);
    assert.equal(loads, 2);
    assert.equal(await page.evaluate((v) => sessionStorage.getItem('viReloaded-' + v), version), '1');
    assert.equal(await page.evaluate(() => APP_VERSION), '0.0.1-old');

    // The broker's own page is stamped with its version and never reloads.
    const direct = await openPage(browser);
    let directLoads = 0;
    direct.on('load', () => directLoads++);
    await direct.goto(broker.page('old'));
    await ready(direct);
    await sleep(800);
    assert.equal(directLoads, 1);
    assert.equal(await direct.evaluate(() => APP_VERSION), version);
  } finally {
    await stopProxy(proxy);
  }
});

test('at 400 px the header stays one row and drops the brand text, separators and count', async () => {
  await broker.shot('narrow-channel-with-a-rather-long-name', 'one');
  const page = await openPage(browser, broker.page('narrow-channel-with-a-rather-long-name'), { width: 400, height: 800 });
  await ready(page);
  const header = await page.locator('header').boundingBox();
  assert.equal(header.height, 44);
  for (const sel of ['.app-name', '.brand .sep', '.app-subtitle', '.vsep', '#shotCount']) {
    assert.equal(await page.isVisible(sel), false, sel);
  }
  for (const sel of ['.logo', '#channelName', '#toTopBtn', '#filterBtn', '#prefsBtn', '#clearBtn', '#wsLed']) {
    const box = await page.locator(sel).boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= 44 && box.x + box.width <= 400, sel + ' ' + JSON.stringify(box));
  }
  // The count lives in the channel name's tooltip.
  await page.hover('#channelName');
  await until(async () => (await text(page, '#global-tooltip')).endsWith('1 shot captured'), 'the count in the tooltip');
  const tip = await page.locator('#global-tooltip').boundingBox();
  assert.ok(tip.x >= 6 && tip.x + tip.width <= 394, JSON.stringify(tip));

  // The canvas toggle shows its icon only, a square like the other icon buttons.
  const slim = await openPage(browser, broker.page('narrow', '?surface=webview'), { width: 400, height: 800 });
  await ready(slim);
  const btn = await slim.locator('#canvasBtn').boundingBox();
  assert.equal(Math.round(btn.width), 26);
  assert.equal(await slim.isVisible('#canvasBtn .lbl'), false);
  assert.deepEqual(page.errors, []);
});
