// The whole canvas loop with real pages. The stand-in tools run in live mode: the zov
// tabs of kevo-desktop and the webview panels of kevo-cli are pages of one headless
// Chromium held by the live desktop (lib/live-desktop.mjs), so a canvas the broker forces
// open is a real viewer over WebSocket. The tests run in order on one broker, as one
// person's afternoon: a forced zov opening, the zov tab closed, a forced webview, the
// page's canvas toggle both ways, and Kevo Desktop coming back during the zov retries.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Broker, tempDir, until } from './lib/harness.mjs';
import { LiveDesktop, LiveTools } from './lib/live.mjs';

const CH = 'live';
let tools, desktop, broker;

before(async () => {
  const root = tempDir('vistrel-live-');
  desktop = await new LiveDesktop(root).start();
  tools = new LiveTools(root, desktop);
  broker = await new Broker({
    env: {
      ...tools.env(),
      VISTREL_NO_FORCE_OPEN: undefined,
      VSCODE_PROXY_URI: 'http://127.0.0.1:{{port}}/',
      // Kept short so that the desktop's return is seen within seconds.
      VISTREL_ZOV_RETRY_N: '30',
      VISTREL_ZOV_RETRY_SECS: '1',
    },
  }).start();
});

after(async () => {
  await desktop?.stop();
  await broker?.stop();
});

const status = (ch) => broker.json('api/viewer-status?channel=' + encodeURIComponent(ch));
const surfacesOf = async (ch) => (await status(ch)).surfaces || [];
const viewers = (ch) => broker.cli(['viewers', '-c', ch, '-p', String(broker.port)]);
const consoleShows = (line, what, ms = 30000) => until(() => broker.output.includes(line), what, ms);

/** The one page of `tool` ("kd" zov tabs, "kc" webview panels) once it is open: [key, page]. */
async function onlyPage(tool, what) {
  return until(async () => {
    const entries = Object.entries(await desktop.pages(tool));
    return entries.length === 1 && entries[0];
  }, what, 30000);
}

/** Injects a screenshot-sized shot through the CLI, each in a colour of its own. */
const COLOURS = [[60, 140, 90], [40, 90, 160], [160, 90, 40], [120, 60, 150]];
let injected = 0;
const inject = (ch, description) =>
  broker.inject(ch, description, { w: 800, h: 500, color: COLOURS[injected++ % COLOURS.length] });

const cardsIn = (key) => desktop.evaluate(key,
  "[...document.querySelectorAll('#feed .shot-card .shot-card-desc')].map((d) => d.textContent)");

test('an inject nobody watches opens the zov canvas; its page is then a human on screen', async () => {
  assert.equal((await broker.post('api/prefs', { default_canvas: 'zov' })).ok, true);
  const first = await inject(CH, 'first shot, nobody watching');
  assert.match(first.stderr, /NO live viewer is connected to 'live'/);
  assert.match(first.stdout, /force-opening this channel's chosen canvas \(zov\) now/);
  await consoleShows("DECISION force-open 'live' canvas=zov (nobody watching)", 'the force-open decision');

  const [key, zov] = await onlyPage('kd', 'the zov tab');
  assert.equal(zov.url, 'http://127.0.0.1:' + broker.port + '/log/?surface=zov&session=vistrel&channel=live');
  await until(async () => (await surfacesOf('_all')).includes('zov'), 'the zov page to connect', 15000);
  const seen = await viewers(CH);
  assert.equal(seen.code, 0, seen.stdout + seen.stderr);
  // The first attempt succeeded: no retry line, no fallback.
  assert.doesNotMatch(broker.output, /zov force-open for 'live'|zov never came up/);

  const second = await inject(CH, 'second shot, seen in zov');
  assert.match(second.stdout, /1 of 1 viewer\(s\) ON-SCREEN \[zov\] — a human can see this shot\./);
  assert.match(second.stdout, /flashing the zov taskbar orange \(session vistrel\)/);
  await until(() => tools.calls('kevo-desktop').some(([, verb, arg]) =>
    verb === 'browser_alert_window' && arg === '{"sessionId":"vistrel"}'), 'the taskbar flash');
  await until(async () => (await cardsIn(key)).length === 2, 'both cards in the zov page');
  assert.deepEqual(await cardsIn(key), ['second shot, seen in zov', 'first shot, nobody watching']);
  await desktop.screenshot(key, 'live-zov-forced-open');
  assert.deepEqual((await desktop.pages('kd'))[key].errors, []);
});

test('closing the zov tab turns the app to webview; the next forced opening docks a webview panel', async () => {
  const [key] = await onlyPage('kd', 'the zov tab of the first test');
  assert.equal(await desktop.closeByUser(key), true);
  await until(async () => (await status('_all')).viewers === 0, 'the zov viewer to leave', 15000);
  await consoleShows('DECISION vistrel zov window closed by the user - app note set to webview until restart.',
    'the zov window follow-up');
  // The follow-up asked the bridge, which no longer lists the closed tab.
  const listed = tools.calls('kevo-desktop').filter(([, verb]) => verb === 'browser_list_tabs');
  assert.ok(listed.length > 0);

  const third = await inject(CH, 'third shot, after the zov tab closed');
  assert.match(third.stdout, /force-opening this channel's chosen canvas \(webview\) now/);
  await consoleShows("DECISION force-open 'live' canvas=webview (nobody watching)", 'the webview decision');
  const [panel, webview] = await onlyPage('kc', 'the webview panel');
  assert.equal(panel, 'kc:Vistrel');
  assert.equal(webview.url, 'http://127.0.0.1:' + broker.port + '/log/?surface=webview&channel=live');
  assert.equal(webview.width, 320, 'a 20% panel of the 1600 px workspace');
  const { root } = JSON.parse(tools.run('kevo-cli', ['tessaril', 'workspace', 'get']));
  assert.deepEqual([root.type, root.first.id, root.second.id], ['split', 'main', 'leaf-1']);
  assert.deepEqual(await desktop.pages('kd'), {});

  await until(async () => (await surfacesOf(CH)).includes('webview'), 'the webview page to connect', 15000);
  const fourth = await inject(CH, 'fourth shot, seen in the webview');
  assert.match(fourth.stdout, /1 of 1 viewer\(s\) ON-SCREEN \[webview\]/);
  assert.match(fourth.stdout, /'Shots: live' webview: tab pulled to front \+ orange alert/);
  // The opener brought the new panel forward once; the pull-forward does it again, with the alert.
  const alerts = () => tools.calls('kevo-cli').filter((c) => c.join(' ') === 'kevo-cli tessaril alert set --name Vistrel -d 6000');
  await until(() => alerts().length === 2, 'the pull-forward alert');
  await until(async () => (await cardsIn(panel)).length === 4, 'four cards in the webview panel');
  await desktop.screenshot(panel, 'live-webview-forced-open');
  assert.deepEqual((await desktop.pages('kc'))[panel].errors, []);
});

test("the page's canvas toggle moves the viewer to zov and back through the live tools", async () => {
  const [panel] = await onlyPage('kc', 'the webview panel of the previous test');
  const click = "document.querySelector('#canvasBtn').click(), true";
  const label = "document.querySelector('#canvasBtn').textContent.trim()";
  assert.equal(await desktop.evaluate(panel, label), 'Zov');

  // Webview -> zov: the readiness check, the zov tab opened, then this panel closed.
  await desktop.evaluate(panel, click);
  const [tab, zov] = await onlyPage('kd', 'the zov tab the toggle opened');
  assert.match(zov.url, /\/log\/\?surface=zov&session=vistrel&channel=live$/);
  await until(async () => Object.keys(await desktop.pages('kc')).length === 0, 'the webview panel to close', 15000);
  await consoleShows("DECISION canvas-open result ok=true", 'the canvas-open line');
  assert.ok(tools.calls('kevo-cli').some((c) => c.join(' ') === 'kevo-cli tessaril workspace remove-tab --name Vistrel'));
  await until(async () => JSON.stringify(await surfacesOf(CH)) === '["zov"]', 'zov alone watching', 15000);
  assert.equal(await desktop.evaluate(tab, label), 'Webview');

  // Zov -> webview: the panel opens again in the existing leaf, and the zov tab closes.
  await desktop.evaluate(tab, click);
  const [back, webview] = await onlyPage('kc', 'the webview panel the toggle opened');
  assert.equal(back, 'kc:Vistrel');
  assert.match(webview.url, /\/log\/\?surface=webview&channel=live$/);
  await until(async () => Object.keys(await desktop.pages('kd')).length === 0, 'the zov tab to close', 15000);
  assert.ok(tools.calls('kevo-desktop').some(([, verb]) => verb === 'browser_close_tab'));
  await until(async () => JSON.stringify(await surfacesOf(CH)) === '["webview"]', 'the webview alone watching', 15000);
  const listed = await tools.calls('kevo-cli');
  assert.ok(listed.some((c) => c.includes('open-or-refresh') && c.includes('leaf-1')), 'into the leaf the split made');
});

test('a zov force-open while Kevo Desktop is away succeeds once it is back', async () => {
  await desktop.stop();
  await until(async () => (await status('_all')).viewers === 0, 'every page gone with the desktop', 15000);
  assert.equal((await broker.post('api/canvas-pref', { channel: '_app', canvas: 'zov' })).ok, true);

  const late = await inject('late', 'a shot while the desktop is away');
  assert.match(late.stdout, /force-opening this channel's chosen canvas \(zov\) now/);
  await consoleShows("WARN: zov force-open for 'late' attempt 1/30 failed (Kevo Desktop offline / reconnecting?) - retrying in 1s",
    'the first failed attempt');
  await desktop.start();
  const [key] = await onlyPage('kd', 'the zov tab once the desktop is back');
  await consoleShows("OK: zov force-open for 'late' succeeded on attempt ", 'the success line');
  assert.match(broker.output, /succeeded on attempt ([2-9]|[12]\d|30) \(Kevo Desktop is back\)\./);
  assert.doesNotMatch(broker.output, /zov never came up for 'late'/);
  await until(async () => (await surfacesOf('late')).includes('zov'), 'the zov page of late', 15000);
  assert.deepEqual(await cardsIn(key), ['a shot while the desktop is away']);
});
