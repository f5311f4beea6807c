// The controls around the feed: preferences, clipboard paste, the two-step clear,
// tooltips and the app-info popover.

import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import {
  Broker, launchBrowser, openPage, closePages, ready, screenshot, until, sleep, png, text, cardTexts,
} from './lib/harness.mjs';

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


/** The bodies the page posts to `route`, in order. */
function recordPosts(page, route) {
  const bodies = [];
  page.on('request', (req) => {
    if (req.method() === 'POST' && new URL(req.url()).pathname.endsWith('/' + route)) bodies.push(req.postDataJSON());
  });
  return bodies;
}

async function toastSays(page, expected) {
  await until(async () => (await text(page, '#toast')) === expected &&
    (await page.getAttribute('#toast', 'class')).includes('show'), 'the toast "' + expected + '"');
}

test('preferences: switches, the canvas choice, numbers and a refused value', async () => {
  await broker.shot('prefs', 'a shot behind the dialog', { w: 900, h: 500 });
  const page = await openPage(browser, broker.page('prefs'));
  await ready(page);
  const posts = recordPosts(page, 'api/prefs');
  await page.click('#prefsBtn');
  // The dialog opens once the preferences have been fetched.
  await page.waitForSelector('#prefsDlg.open');
  for (const id of ['prefHook', 'prefAlerts', 'prefAutoswitch']) {
    assert.equal(await page.getAttribute('#' + id, 'aria-checked'), 'true', id);
  }
  assert.equal(await page.inputValue('#prefWidth'), '20');
  assert.equal(await page.inputValue('#prefMaxShots'), '200');
  assert.equal(await page.inputValue('#prefRetention'), '30');
  assert.equal(await text(page, '#prefCanvas button.on'), 'Webview');
  await screenshot(page, 'prefs-1280');
  await page.setViewportSize({ width: 400, height: 800 });
  await screenshot(page, 'prefs-400');
  await page.setViewportSize({ width: 1280, height: 800 });

  await page.click('#prefAutoswitch');
  await toastSays(page, 'auto-switch OFF: tabs flash + badge, you stay put.');
  assert.equal(await page.getAttribute('#prefAutoswitch', 'aria-checked'), 'false');
  assert.equal((await broker.json('api/prefs')).update_autoswitch, false);
  await page.click('#prefAutoswitch');
  await toastSays(page, 'auto-switch ON: updated channels come to the front.');

  await page.click('#prefHook');
  await toastSays(page, 'read-hook OFF: nothing auto-captures until you turn it back on.');
  assert.equal((await broker.json('api/prefs')).read_hook, false);
  await page.click('#prefHook');
  await toastSays(page, 'read-hook ON: images AIs read auto-capture again.');

  await page.click('#prefCanvas button[value="zov"]');
  await toastSays(page, 'channels now default to zov.');
  assert.equal(await text(page, '#prefCanvas button.on'), 'Zov');
  assert.equal((await broker.json('api/prefs')).default_canvas, 'zov');

  // The page checks no range: the broker refuses, the field shows the saved value again.
  posts.length = 0;
  await page.fill('#prefWidth', '60');
  await page.press('#prefWidth', 'Enter');
  await toastSays(page, 'could not save: webview_width must be 10-50 (percent)');
  assert.equal(await page.inputValue('#prefWidth'), '20');
  await page.fill('#prefWidth', '25');
  await page.press('#prefWidth', 'Enter');
  await toastSays(page, 'webview panel width is now 25% for new opens.');
  assert.equal((await broker.json('api/prefs')).webview_width, 25);
  await page.fill('#prefRetention', '0');
  await page.locator('#prefRetention').blur();
  await toastSays(page, 'idle channels are never pruned.');
  // One patch per commit: Enter's blur does not send the same value again.
  assert.deepEqual(posts, [{ webview_width: 60 }, { webview_width: 25 }, { retention_days: 0 }]);

  // Letters are no number: nothing is sent.
  await page.click('#prefMaxShots', { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await page.keyboard.type('abc');
  await page.keyboard.press('Enter');
  await sleep(300);
  assert.equal(posts.length, 3);

  // A body the broker cannot read at all (out of the field's integer type) is told too.
  await page.fill('#prefWidth', '256');
  await page.press('#prefWidth', 'Enter');
  await until(async () => (await text(page, '#toast')).startsWith('could not save: Failed to deserialize the JSON body'), 'the rejection toast');

  await page.keyboard.press('Escape');
  assert.doesNotMatch(await page.getAttribute('#prefsDlg', 'class'), /open/);
  await broker.post('api/prefs', { default_canvas: 'webview', webview_width: 20, retention_days: 30 });
  assert.deepEqual(page.errors, []);
});

/** Dispatches a paste event carrying `items` ({type, bytes} files or {type, text}). */
async function paste(page, items) {
  await page.evaluate((list) => {
    const dt = new DataTransfer();
    for (const it of list) {
      if (it.text !== undefined) dt.items.add(it.text, it.type);
      else dt.items.add(new File([new Uint8Array(it.bytes)], 'clip.png', { type: it.type }));
    }
    document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  }, items);
}

test('paste: an image goes to the channel and arrives live; text is left to the browser', async () => {
  const page = await openPage(browser, broker.page('paste'));
  await ready(page);
  const posts = recordPosts(page, 'api/paste');
  await paste(page, [{ type: 'text/plain', text: 'just words' }]);
  await sleep(300);
  assert.equal(posts.length, 0);
  assert.doesNotMatch(await page.getAttribute('#pasteOverlay', 'class'), /active/);

  const image = png(1600, 800, [30, 120, 170]);
  await paste(page, [{ type: 'text/plain', text: 'label' }, { type: 'image/png', bytes: [...image] }]);
  assert.match(await page.getAttribute('#pasteOverlay', 'class'), /active/);
  await until(async () => (await text(page, '#pasteMsg')).startsWith('Saved to log'), 'the saved message');
  const lines = await page.$$eval('#pasteMsg > div', (ds) => ds.map((d) => d.textContent));
  assert.equal(lines[0], 'Saved to log');
  assert.match(lines[1], /^File: clipboard-paste.*\.png$/);
  assert.match(lines[2], /^Size: 1400×700 · \d+ KB$/);
  assert.equal(lines[3], 'Original: 1600×800');
  assert.equal(posts.length, 1);
  assert.equal(posts[0].channel, 'paste');
  assert.match(posts[0].dataUrl, /^data:image\/png;base64,iVBOR/);
  await until(async () => (await cardTexts(page)).length === 1, 'the pasted card');
  assert.equal(await page.locator('#feed .shot-card .chip').textContent(), 'paste');
  await until(async () => !(await page.getAttribute('#pasteOverlay', 'class')).includes('active'), 'the overlay to close', 4000);

  // A request that fails is told in the overlay, in the danger colour.
  await page.route('**/api/paste', (route) => route.abort());
  await paste(page, [{ type: 'image/png', bytes: [...png(10, 10)] }]);
  await until(async () => (await text(page, '#pasteMsg')).startsWith('Error: '), 'the error');
  assert.equal(await page.$eval('#pasteMsg > div', (d) => getComputedStyle(d).color), 'rgb(248, 81, 73)');
  assert.deepEqual(page.errors, []);
});

test('clear needs a second click within 3 s and leaves the channel empty', async () => {
  await broker.shot('clearme', 'first to go');
  await broker.shot('clearme', 'second to go');
  await broker.shot('clear-other', 'stays');
  const page = await openPage(browser, broker.page('clearme'));
  await ready(page);
  const btn = page.locator('#clearBtn');
  await btn.click();
  assert.equal(await btn.textContent(), 'sure? clears all');
  assert.match(await btn.getAttribute('class'), /\barm\b/);
  await until(async () => (await btn.textContent()) === 'clear', 'the disarm', 4500);
  assert.equal((await cardTexts(page)).length, 2);

  await btn.click();
  await btn.click();
  await toastSays(page, 'cleared');
  assert.match(await text(page, '#feed .empty'), /^No screenshots yet in clearme\./);
  assert.equal(await text(page, '#shotCount'), '');
  await until(async () => (await broker.json('api/shots?channel=clearme')).length === 0, 'the broker to forget');
  assert.deepEqual(readdirSync(path.join(broker.dataDir, 'clearme')), []);

  await page.click('#chtabs .chtab[data-channel="clear-other"]');
  await until(async () => (await cardTexts(page))[0] === 'stays', 'the other channel');
  await page.click('#chtabs .chtab[data-channel="clearme"]');
  await until(async () => (await page.locator('#feed .empty').count()) === 1, 'the empty channel');
  await broker.shot('clearme', 'a new start');
  await until(async () => (await cardTexts(page)).length === 1, 'the new shot');
  assert.deepEqual(await cardTexts(page), ['a new start']);
  assert.equal(await text(page, '#shotCount'), '1 shot');
  assert.deepEqual(page.errors, []);
});

test('tooltips after a pause, the rich channel tooltip, the app-info popover', async () => {
  await broker.shot('tips', 'one');
  await broker.shot('tips', 'two');
  const page = await openPage(browser, broker.page('tips'));
  await ready(page);
  const tip = page.locator('#global-tooltip');
  await page.hover('#toTopBtn');
  await sleep(200);
  assert.doesNotMatch(await tip.getAttribute('class') || '', /show/);
  await until(async () => (await tip.getAttribute('class') || '').includes('show'), 'the tooltip');
  assert.equal(await tip.textContent(), 'Scroll to newest (top)');
  const box = await tip.boundingBox();
  assert.ok(box.x >= 6 && box.x + box.width <= 1280 - 6, JSON.stringify(box));

  await page.hover('#channelName');
  await until(async () => (await tip.textContent()).startsWith('Channel: tips'), 'the rich tooltip');
  assert.match(await tip.textContent(), /2 shots captured$/);
  await page.mouse.move(640, 500);
  await page.mouse.move(645, 505);
  await until(async () => !(await tip.getAttribute('class')).includes('show'), 'the tooltip to fade');

  await page.click('#brandZone');
  assert.match(await page.getAttribute('#app-info', 'class'), /open/);
  assert.match(await text(page, '#app-info'), /Ctrl\+V anywhere to paste a screenshot from the clipboard/);
  await page.mouse.click(900, 60);  // the empty end of the tab strip
  assert.doesNotMatch(await page.getAttribute('#app-info', 'class'), /open/);
  await page.hover('#brandZone');
  await until(async () => (await page.getAttribute('#app-info', 'class')).includes('open'), 'the popover on hover');
  assert.deepEqual(page.errors, []);
});
