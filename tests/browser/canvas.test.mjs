// The canvas toggle and the zov help. The page's side of each switch is driven here with
// the canvas routes answered in the browser (page.route), while viewer presence comes
// from the real broker; the last tests talk to the broker's own canvas routes. The broker
// has nothing on PATH, so those routes find no desktop tool, as on a machine without them,
// and never start one.

import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  Broker, launchBrowser, openPage, closePages, ready, until, sleep, text, tempDir,
} from './lib/harness.mjs';

let broker, browser;

before(async () => {
  broker = await new Broker({ env: { PATH: tempDir('vistrel-empty-path-') } }).start();
  browser = await launchBrowser(broker.home);
});

afterEach(closePages);

after(async () => {
  await browser?.close();
  await broker?.stop();
});


/** Answers the canvas routes in the page and records what it asked. */
async function stubCanvas(page, { check, open }) {
  const calls = [];
  await page.route('**/api/canvas-*', async (route) => {
    const req = route.request();
    const name = new URL(req.url()).pathname.split('/').pop();
    calls.push([name, req.method() === 'POST' ? req.postDataJSON() : null]);
    const answer = name === 'canvas-check' ? check : name === 'canvas-open' ? await open() : { ok: true };
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify(answer) });
  });
  return calls;
}

async function toastStarts(page, prefix, ms = 5000) {
  await until(async () => (await text(page, '#toast')).startsWith(prefix), 'a toast "' + prefix + '…"', ms);
}

test('a plain browser or a phone has no canvas toggle', async () => {
  for (const q of ['', '?surface=browser', '?surface=mobile']) {
    const page = await openPage(browser, broker.page('canvas', q));
    await ready(page);
    assert.equal(await page.isVisible('#canvasBtn'), false, q);
    await page.close();
  }
});

test('simulate=no-zov opens the simulated help without asking the broker', async () => {
  const page = await openPage(browser, broker.page('sim', '?surface=webview&simulate=no-zov'));
  await ready(page);
  const asked = [];
  page.on('request', (r) => { if (r.url().includes('/api/canvas-')) asked.push(r.url()); });
  const btn = page.locator('#canvasBtn');
  assert.equal(await btn.isVisible(), true);
  assert.equal(await btn.textContent(), 'Zov');
  assert.match(await btn.getAttribute('class'), /\baccent\b/);
  await btn.click();
  await until(async () => (await page.getAttribute('#zovHelp', 'class')).includes('open'), 'the zov help');
  assert.equal(await text(page, '#zovHelpTitle'), '(simulated) Zov needs Kevo Desktop');
  assert.doesNotMatch(await text(page, '#zovHelpBody'), /\(.*\)$/);
  assert.match(await text(page, '#zovHelpPrompt'), /then show my vistrel channel "sim" in zov\.$/);
  assert.equal(await btn.isDisabled(), false);
  assert.deepEqual(asked, []);

  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: broker.url('').slice(0, -1) });
  await page.click('#zovHelpCopy');
  await until(async () => (await text(page, '#zovHelpCopy')) === 'copied ✓', 'the copy confirmation');
  assert.match(await page.evaluate(() => navigator.clipboard.readText()), /in zov\.$/);
  await page.keyboard.press('Escape');
  assert.doesNotMatch(await page.getAttribute('#zovHelp', 'class'), /open/);
  assert.deepEqual(page.errors, []);
});

test('zov help: each readiness reason, the hint in parentheses, unknown reasons as no-kevo-desktop', async () => {
  const cases = [
    [{ available: false, reason: 'probe-failed', hint: 'kevo-desktop: not found' },
      'Zov needs Kevo Desktop', / \(kevo-desktop: not found\)$/],
    [{ available: false, reason: 'desktop-not-connected' }, 'Kevo Desktop is not connected', /reconnects automatically\.$/],
    [{ available: false, reason: 'zov-not-ready', hint: 'warming' }, 'Zov bridge is still warming up', / \(warming\)$/],
    [{ available: false, reason: 'multiple-desktops' }, 'More than one Kevo Desktop is connected', /It needs a target\.$/],
    [{ available: false }, 'Zov needs Kevo Desktop', /installs automatically right after it\.$/],
  ];
  const page = await openPage(browser, broker.page('reasons', '?surface=webview'));
  await ready(page);
  let current;
  const others = [];
  page.on('request', (r) => { if (/\/api\/canvas-(?!check)/.test(r.url())) others.push(r.url()); });
  await page.route('**/api/canvas-check', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(current) }));
  for (const [result, title, body] of cases) {
    current = result;
    await page.click('#canvasBtn');
    await until(async () => (await page.getAttribute('#zovHelp', 'class')).includes('open'), 'the help for ' + result.reason);
    assert.equal(await text(page, '#zovHelpTitle'), title);
    assert.match(await text(page, '#zovHelpBody'), body);
    assert.match(await text(page, '#zovHelpPrompt'), /then show my vistrel channel "reasons" in zov\.$/);
    await page.click('#zovHelpDismiss');
    await until(async () => !(await page.isDisabled('#canvasBtn')), 'the button back');
  }
  assert.deepEqual(others, []);
  assert.deepEqual(page.errors, []);
});

test('switch to zov: a destination already watching confirms at once and closes this canvas', async () => {
  const zov = await openPage(browser, broker.page('sw-now', '?surface=zov&session=vistrel'));
  await ready(zov);
  const page = await openPage(browser, broker.page('sw-now', '?surface=webview'));
  await ready(page);
  const calls = await stubCanvas(page, { check: { available: true }, open: () => ({ ok: true }) });
  await page.click('#canvasBtn');
  await toastStarts(page, 'zov is live - closing this webview tab.');
  assert.equal(await text(page, '#canvasBtn'), 'switched ✓');
  await until(() => calls.length === 3, 'the close');
  assert.deepEqual(calls, [
    ['canvas-check', null],
    ['canvas-open', { channel: 'sw-now', to: 'zov' }],
    ['canvas-close', { channel: 'sw-now', surface: 'webview' }],
  ]);
  await until(async () => (await text(page, '#canvasBtn')) === 'Zov', 'the button restored', 6000);
  await zov.close();
  assert.deepEqual(page.errors, []);
});

test('switch to webview: waits until the opened canvas connects, then closes this zov tab', async () => {
  const page = await openPage(browser, broker.page('sw-wait', '?surface=zov&session=vistrel'));
  await ready(page);
  let opened = null;
  const calls = await stubCanvas(page, {
    check: null,
    open: async () => {
      // The opened canvas connects a little later, as a real one would.
      setTimeout(async () => { opened = await openPage(browser, broker.page('sw-wait', '?surface=webview')); }, 1200);
      return { ok: true };
    },
  });
  await page.click('#canvasBtn');
  await until(async () => (await text(page, '#canvasBtn')).startsWith('waiting for webview… '), 'the waiting state');
  assert.equal(await page.isDisabled('#canvasBtn'), true);
  await toastStarts(page, 'webview is live - closing this zov tab.', 10000);
  await until(() => calls.length === 2, 'the close');
  assert.deepEqual(calls, [
    ['canvas-open', { channel: 'sw-wait', to: 'webview' }],
    ['canvas-close', { channel: 'sw-wait', surface: 'zov' }],
  ]);
  await opened?.close();
  assert.deepEqual(page.errors, []);
});

test('switch: a refused open keeps this tab and says why', async () => {
  const page = await openPage(browser, broker.page('sw-fail', '?surface=webview'));
  await ready(page);
  const calls = await stubCanvas(page, { check: { available: true }, open: () => ({ ok: false, error: 'kevo-desktop exited 1' }) });
  await page.click('#canvasBtn');
  await toastStarts(page, 'could not open zov: kevo-desktop exited 1 - this tab stays open.');
  await until(async () => (await text(page, '#canvasBtn')) === 'Zov' && !(await page.isDisabled('#canvasBtn')), 'the button back');
  assert.deepEqual(calls.map((c) => c[0]), ['canvas-check', 'canvas-open']);
  assert.deepEqual(page.errors, []);
});

test('switch: a destination that never connects is closed again after 30 s', async () => {
  const page = await openPage(browser, broker.page('sw-never', '?surface=webview'));
  await ready(page);
  const calls = await stubCanvas(page, { check: { available: true }, open: () => ({ ok: true }) });
  await page.click('#canvasBtn');
  await toastStarts(page, 'zov opened but never connected (waited 30s) - rolled back, this tab stays open. Is the zov window blocked or the laptop asleep?', 40000);
  assert.deepEqual(calls.map((c) => c[0]), ['canvas-check', 'canvas-open', 'canvas-close']);
  assert.deepEqual(calls[2][1], { channel: 'sw-never', surface: 'zov' });
  await until(async () => (await text(page, '#canvasBtn')) === 'Zov', 'the button back');
  assert.deepEqual(page.errors, []);
});

test('switch: an unreachable broker aborts before anything opens', async () => {
  const page = await openPage(browser, broker.page('sw-down', '?surface=zov'));
  await ready(page);
  const calls = await stubCanvas(page, { check: null, open: () => ({ ok: true }) });
  await page.route('**/api/viewer-status*', (route) => route.abort());
  await page.click('#canvasBtn');
  await toastStarts(page, 'cannot reach the vistrel broker - switch aborted, nothing changed.');
  assert.deepEqual(calls, []);
  assert.deepEqual(page.errors, []);
});

// ---------------------------------------------------------------------------
// Against the broker's own canvas routes.

test('real canvas routes: with no Kevo Desktop the zov toggle shows the help', async () => {
  const page = await openPage(browser, broker.page('real-zov', '?surface=webview'));
  await ready(page);
  await page.click('#canvasBtn');
  await until(async () => (await page.getAttribute('#zovHelp', 'class')).includes('open'), 'the zov help', 30000);
  assert.equal(await text(page, '#zovHelpTitle'), 'Zov needs Kevo Desktop');
  assert.deepEqual(page.errors, []);
});

test('real canvas routes: opening the webview without the workspace tool says it could not', async () => {
  const page = await openPage(browser, broker.page('real-webview', '?surface=zov'));
  await ready(page);
  await page.click('#canvasBtn');
  await until(async () => /^(could not open webview: |webview opened but never connected)/.test(await text(page, '#toast')),
    'the refusal or the rollback', 45000);
  await sleep(100);
  assert.deepEqual(page.errors, []);
});
