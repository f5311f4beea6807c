// The live feed as a person sees it: shots arriving, cards, tabs and badges, the zoom
// modal with child windows and metadata, and the filters.

import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  Broker, launchBrowser, openPage, closePages, ready, screenshot, until, png, dataUrl, text, cardTexts,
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


test('shots arrive live, newest first, with their facts on the card', async () => {
  await broker.inject('arrive', 'First shot: the login form, empty');
  await broker.inject('arrive', 'Second shot: the login form with an error', {
    w: 1600, h: 900, color: [150, 60, 60],
    args: ['-s', 'read-hook/kd-window', '--thread', 'Fix the login flow', '--context', 'make login work'],
  });
  const page = await openPage(browser, broker.page('arrive'));
  await ready(page);
  assert.deepEqual(await cardTexts(page), ['Second shot: the login form with an error', 'First shot: the login form, empty']);
  assert.equal(await text(page, '#channelName'), 'arrive');
  assert.equal(await text(page, '#shotCount'), '2 shots');
  assert.equal(await page.title(), 'vistrel · arrive');

  const top = page.locator('#feed .shot-card').first();
  assert.equal(await top.locator('.dim-main').textContent(), '1400×788');
  assert.equal(await top.locator('.dim-orig').textContent(), 'orig 1600×900');
  assert.deepEqual(await top.locator('.chip').allTextContents(), ['auto', 'KD·window']);
  assert.equal(await top.locator('.thr').textContent(), 'Fix the login flow');
  assert.match(await top.locator('.thr').getAttribute('data-tooltip'), /Working on: "make login work"/);
  // Equal stored and original sizes show no "orig" item.
  assert.equal(await page.locator('#feed .shot-card').nth(1).locator('.dim-orig').count(), 0);
  // The image is served through the relative shots/ address.
  await until(() => top.locator('.shot-card-img').evaluate((i) => i.complete && i.naturalWidth === 1400), 'the card image');

  await broker.inject('arrive', 'Third shot: logged in, the dashboard', { w: 320, h: 200, color: [40, 140, 120] });
  await until(async () => (await cardTexts(page))[0] === 'Third shot: logged in, the dashboard', 'the live card');
  assert.equal(await text(page, '#shotCount'), '3 shots');
  assert.equal((await cardTexts(page)).length, 3);
  await screenshot(page, 'channel-1280');
  await page.setViewportSize({ width: 400, height: 800 });
  await screenshot(page, 'channel-400');
  assert.deepEqual(page.errors, []);
});

test('shot text is shown as text and never runs', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  await broker.shot('xss', evil, {
    thread: '<b>thread</b>', context: '<script>window.__pwned=2</script>',
    popups: [{ image: dataUrl(png(30, 20)), title: '<i>child</i>', kind: '<u>menu</u>' }],
    meta: { shotId: '<svg onload="window.__pwned=3">' },
  });
  await broker.shot('xss', '');
  const page = await openPage(browser, broker.page('<b>xss</b>'));
  await ready(page);
  assert.equal(await text(page, '#channelName'), '<b>xss</b>');
  await page.click('#chtabs .chtab[data-channel="xss"]');
  await until(async () => (await cardTexts(page)).length === 2, 'two cards');
  const [blank, first] = await cardTexts(page);
  assert.equal(first, evil);
  assert.equal(blank, '⚠ No description — inject with -d "what and why"');
  assert.equal(await page.locator('.shot-card-desc.no-desc').count(), 1);
  assert.equal(await page.locator('#feed .shot-card-desc img, #feed .thr b, .pop-cap i').count(), 0);
  await page.locator('#feed .shot-card .shot-card-img').nth(1).click();
  assert.equal(await text(page, '#mDesc'), evil);
  assert.equal(await text(page, '#mWhy'), 'while working on"<script>window.__pwned=2</script>"');
  await page.locator('#mNerd summary').click();
  assert.match(await text(page, '#mNerd'), /<svg onload="window.__pwned=3">/);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(page.errors, []);
});

test('the channel comes from the path, then the query, then read-captures', async () => {
  const cases = [
    ['log/', 'read-captures'],
    ['log/my%20chan/', 'my chan'],
    ['log/?channel=from-query', 'from-query'],
    ['log/100%zz/', '100%zz'],  // malformed escape: the segment as written
  ];
  const page = await openPage(browser);
  for (const [rest, name] of cases) {
    await page.goto(broker.url(rest));
    await ready(page);
    assert.equal(await text(page, '#channelName'), name, rest);
    assert.equal(await page.locator('#chtabs .chtab.active').textContent(), name + '0', rest);
    assert.match(await text(page, '#feed .empty'), new RegExp('No screenshots yet in ' + name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')), rest);
    assert.equal(await text(page, '#shotCount'), '', rest);
  }
  assert.equal(await text(page, '#feed .empty code'), 'vistrel inject -c 100%zz -d "what and why" FILE');
  assert.deepEqual(page.errors, []);
});

test('tabs: read-captures first, newest channel next, unseen badges, 99+, auto-switch', async () => {
  await broker.post('api/prefs', { update_autoswitch: false });
  try {
    await broker.shot('tabs-old', 'an older channel');
    const page = await openPage(browser, broker.page('tabs-home'));
    await ready(page);
    const names = () => page.$$eval('#chtabs .chtab', (ts) => ts.map((t) => t.dataset.channel));
    assert.equal((await names())[0], 'read-captures');

    await broker.shot('tabs-new', 'a new shot elsewhere');
    const tab = page.locator('#chtabs .chtab[data-channel="tabs-new"]');
    await until(async () => (await tab.count()) === 1, 'a tab for the new channel');
    await until(async () => (await tab.getAttribute('class')).includes('unseen'), 'the unseen mark');
    assert.equal(await tab.locator('.badge').textContent(), '1');
    assert.match(await tab.getAttribute('class'), /flash/);
    assert.equal(await text(page, '#channelName'), 'tabs-home');
    const order = await names();
    assert.equal(order[0], 'read-captures');
    assert.ok(order.indexOf('tabs-new') < order.indexOf('tabs-old'), order.join(','));
    assert.ok(order.indexOf('tabs-old') < order.indexOf('tabs-home'), order.join(','));

    for (let i = 0; i < 99; i++) await broker.shot('tabs-new', 'burst shot ' + i, { w: 8, h: 8 });
    await until(async () => (await tab.locator('.badge').textContent()) === '99+', 'the 99+ badge');
    await tab.click();
    await until(async () => (await text(page, '#shotCount')) === '100 shots', 'the 100 shots');
    assert.doesNotMatch(await tab.getAttribute('class'), /unseen/);
    assert.match(await tab.getAttribute('class'), /active/);
    assert.equal(await page.title(), 'vistrel · tabs-new');

    await broker.post('api/prefs', { update_autoswitch: true });
    await page.reload();
    await ready(page);
    await broker.shot('tabs-switch', 'switches the page');
    await until(async () => (await text(page, '#channelName')) === 'tabs-switch', 'the automatic switch');
    assert.deepEqual(await cardTexts(page), ['switches the page']);
    assert.deepEqual(page.errors, []);
  } finally {
    await broker.post('api/prefs', { update_autoswitch: true });
  }
});

test('zoom modal: child windows, safe/full pair, metadata and the keyboard', async () => {
  const full = path.join(broker.root, 'full.png');
  writeFileSync(full, png(1200, 600, [90, 60, 150]));
  const meta = {
    shotId: 'shot-42', dpiScale: 1.25,
    coordMap: { screenRect: { x: 0, y: 0, w: 1200, h: 600 }, imageToScreen: { scale: 2 }, screenResolution: '3840x2160' },
  };
  await broker.shot('zoom', 'Export dialog over the editor', {
    w: 600, h: 300, color: [90, 60, 150], orig_w: 1200, orig_h: 600, orig_path: full, meta,
    thread: 'Ship the export', context: 'check the export dialog',
    popups: [{ image: dataUrl(png(240, 160, [200, 160, 40])), title: 'Save as…', kind: 'dialog', coordMap: { screenRect: [1, 2] } }],
  });
  const page = await openPage(browser, broker.page('zoom'));
  await ready(page);
  const card = page.locator('#feed .shot-card').first();
  assert.equal(await card.locator('.badge-pop').textContent(), '+1 child window');
  assert.equal(await card.locator('.chip.kd').textContent(), 'full');
  assert.equal(await card.locator('.pop-cap').textContent(), 'dialog · Save as…  240×160');
  await card.locator('.badge-nerd').click();
  assert.match(await card.locator('.card-nerd').getAttribute('class'), /open/);
  assert.match(await card.locator('.card-nerd').textContent(), /dpiScale1\.25/);

  await card.locator('.shot-card-img').click();
  assert.match(await page.locator('#modal').getAttribute('class'), /open/);
  assert.equal(await text(page, '#mDesc'), 'Export dialog over the editor');
  assert.equal(await text(page, '#mWhy'), 'while working on"check the export dialog"');
  const metaText = await text(page, '#mMeta');
  for (const part of ['600×300', 'orig 1200×600', 'view full 1200×600', 'Ship the export']) {
    assert.ok(metaText.includes(part), part + ' in ' + metaText);
  }
  assert.equal(await text(page, '#mPopups .m-popups-head'), 'Child windows · 1 captured');
  await until(() => page.$eval('#mImg', (i) => i.complete && i.naturalWidth === 600), 'the modal image');
  await screenshot(page, 'modal-1280');
  await page.setViewportSize({ width: 400, height: 800 });
  await screenshot(page, 'modal-400');
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.click('.m-full-toggle');
  assert.match(await page.getAttribute('#mImg', 'src'), /__full\.png$/);
  assert.equal(await text(page, '.m-full-toggle'), 'viewing FULL 1200×600 - click for safe');
  await until(() => page.$eval('#mImg', (i) => i.complete && i.naturalWidth === 1200), 'the full image');
  await page.locator('#mNerd summary').click();
  const rows = await page.$$eval('#mNerd .nerd-row', (rs) => rs.map((r) => r.children[0].textContent + '=' + r.children[1].textContent));
  assert.deepEqual(rows, ['shotId=shot-42', 'image size=600×300', 'orig capture=1200×600',
    'screenRect={"h":600,"w":1200,"x":0,"y":0}', 'dpiScale=1.25', 'imageToScreen={"scale":2}',
    'screen resolution=3840x2160', 'child windows=1']);
  assert.match(await text(page, '#mNerd .nerd-json'), /"filename": "export-dialog-over-the-editor\.png"/);

  await page.keyboard.press('Escape');
  assert.doesNotMatch(await page.locator('#modal').getAttribute('class'), /open/);
  // A child-window cell opens the child, not the parent.
  await card.locator('.pop-cell').click();
  assert.equal(await text(page, '#mDesc'), 'Save as…');
  assert.equal(await text(page, '#mPopups'), '');
  assert.match(await text(page, '#mMeta'), /child window/);
  // A click inside the card keeps it open; a click on the image closes it.
  await page.click('#mDesc');
  assert.match(await page.locator('#modal').getAttribute('class'), /open/);
  await page.click('#mImg');
  assert.doesNotMatch(await page.locator('#modal').getAttribute('class'), /open/);
  assert.deepEqual(page.errors, []);
});

test('filters: kinds by AND, endpoints by OR, direct and auto exclusive, hidden live shots counted', async () => {
  await broker.shot('filt', 'auto capture of a kd window', { source: 'read-hook/kd-window' });
  await broker.shot('filt', 'a zov page', { source: 'zov' });
  await broker.shot('filt', 'a pasted image', { source: 'clipboard' });
  await broker.shot('filt', 'with a child window', { source: 'cli', popups: [{ image: dataUrl(png(20, 20)), title: 'menu' }] });
  const page = await openPage(browser, broker.page('filt'));
  await ready(page);
  await page.click('#filterBtn');
  const chip = (sel) => page.locator('#filterDlg ' + sel);
  await chip('[data-f="auto"]').click();
  assert.deepEqual(await cardTexts(page), ['auto capture of a kd window']);
  assert.equal(await text(page, '#filterCount'), '1 of 4 shown');
  assert.match(await page.getAttribute('#filterBtn', 'class'), /filters-on/);

  await chip('[data-f="direct"]').click();
  assert.doesNotMatch(await chip('[data-f="auto"]').getAttribute('class'), /\bon\b/);
  assert.equal(await text(page, '#filterCount'), '3 of 4 shown');
  await chip('[data-p="zov"]').click();
  await chip('[data-p="clipboard"]').click();
  assert.deepEqual(await cardTexts(page), ['a pasted image', 'a zov page']);
  await chip('[data-f="arrays"]').click();
  assert.match(await text(page, '#feed .empty'), /^No shots match the active filters \(4 hidden\)\./);

  // A live shot the filters hide raises the count and adds no card.
  await broker.shot('filt', 'hidden live shot', { source: 'cli' });
  await until(async () => (await text(page, '#shotCount')) === '5 shots', 'the count of 5');
  assert.equal(await page.locator('#feed .shot-card').count(), 0);

  await chip('#filterClear').click();
  assert.equal(await text(page, '#filterCount'), '');
  assert.doesNotMatch(await page.getAttribute('#filterBtn', 'class'), /filters-on/);
  assert.equal((await cardTexts(page)).length, 5);
  await page.keyboard.press('Escape');
  assert.doesNotMatch(await page.getAttribute('#filterDlg', 'class'), /open/);
  assert.deepEqual(page.errors, []);
});

test('a pushed shot whose id is listed updates its card in place', async () => {
  const { id } = await broker.shot('inplace', 'before the update');
  await broker.shot('inplace', 'another shot');
  const page = await openPage(browser, broker.page('inplace'));
  await ready(page);
  const listed = (await broker.json('api/shots?channel=inplace'))[0];
  await page.evaluate((e) => onEntry({ type: 'entry', channel: 'inplace', entry: e }),
    { ...listed, description: 'after the update', popups: { popups: [{ filename: listed.filename, title: 'wrapped' }] } });
  assert.deepEqual(await cardTexts(page), ['another shot', 'after the update']);
  assert.equal(await text(page, '#shotCount'), '2 shots');
  assert.equal(await page.locator(`#feed .shot-card[data-id="${id}"] .badge-pop`).textContent(), '+1 child window');
  assert.deepEqual(page.errors, []);
});
