// The viewer page in Debian's Chromium, side by side with a static page:
//  1. navigation until all cards of a 200-shot channel are in the page with their images
//     loaded, against nginx serving one static HTML page of the same 200 images (same
//     browser, fresh profile state per run, runs alternated); ratio of medians.
//  2. time from an inject's HTTP answer until its card is in the visible page, p50/p99
//     over 100 injects.
// Environment: VISTREL_BINARY, VISTREL_BROWSER_DIR, BENCH_IMAGES (PNG files, comma-separated),
// BENCH_RESULT (a file for the figures as JSON), BENCH_RUNS and BENCH_DEBUG (optional).

import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { Broker, launchBrowser, freePort, until, sleep } from '../tests/browser/lib/harness.mjs';

const SHOTS = 200;
const RUNS = Number(process.env.BENCH_RUNS || 9);
const INJECTS = 100;

const images = (process.env.BENCH_IMAGES || '').split(',').filter(Boolean).map((f) => readFileSync(f));
if (!images.length) throw new Error('BENCH_IMAGES names the PNG files to use');
const dataUrl = (buf) => 'data:image/png;base64,' + buf.toString('base64');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};
const ms = (x) => x.toFixed(1) + ' ms';

// Records, in page time, when 200 cards are in the document and when all their images loaded.
const PROBE = `
  window.__bench = { cards: 0, loaded: 0 };
  const check = () => {
    const b = window.__bench;
    const cards = document.querySelectorAll('.shot-card, .card');
    if (!b.cards && cards.length >= ${SHOTS}) b.cards = performance.now();
    if (!b.loaded) {
      const imgs = document.querySelectorAll('.shot-card-img, .card img');
      if (imgs.length >= ${SHOTS} && [...imgs].every((i) => i.complete)) b.loaded = performance.now();
    }
  };
  new MutationObserver(check).observe(document, { childList: true, subtree: true });
  document.addEventListener('load', check, true);
  document.addEventListener('error', check, true);
`;

async function timeLoad(browser, url) {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await ctx.addInitScript(PROBE);
  const page = await ctx.newPage();
  await page.goto(url, { waitUntil: 'commit' });
  await page.waitForFunction(() => window.__bench && window.__bench.loaded > 0, null, { timeout: 120000, polling: 50 });
  const result = await page.evaluate(() => window.__bench);
  await ctx.close();
  return result;
}

/** nginx serving the static page and the channel's files; resolves its port and a stop function. */
async function startNginx(work, staticDir, shotsDir) {
  const port = await freePort();
  const dir = path.join(work, 'nginx');
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'nginx.conf'), `
worker_processes 2;
daemon off;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  types { text/html html; image/png png; }
  server {
    listen 127.0.0.1:${port};
    location /static/ { alias ${staticDir}/; }
    location /shots/bench/ { alias ${shotsDir}/; }
  }
}
`);
  const child = spawn('nginx', ['-c', path.join(dir, 'nginx.conf'), '-p', dir], { stdio: 'ignore' });
  try {
    await until(async () => (await fetch(`http://127.0.0.1:${port}/static/index.html`)).ok, 'nginx', 10000);
  } catch (err) {
    child.kill();
    throw err;
  }
  return { port, stop: () => child.kill() };
}

/** The static peer: the same cards' text and the same image files, newest first, same card image box. */
function writeStaticPage(dir, entries) {
  mkdirSync(dir, { recursive: true });
  const esc = (t) => t.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
  const cards = [...entries].reverse().map((e) =>
    `<div class="card"><p>${esc(e.description)}</p><img src="/shots/bench/${encodeURIComponent(e.filename)}" alt=""></div>`).join('\n');
  writeFileSync(path.join(dir, 'index.html'), `<!doctype html><html><head><meta charset="utf-8"><title>static</title>
<style>body{margin:0;background:#0d1117;color:#e6edf3;font:13px sans-serif}.card{margin:10px;border:1px solid #30363d;border-radius:10px}
.card img{display:block;width:100%;height:220px;object-fit:contain;background:#111}</style></head><body>
${cards}
</body></html>`);
}

const broker = new Broker();
let browser, nginx;
try {
  await broker.start();
  browser = await launchBrowser(broker.home);
  // 200 shots, the images taken in turn, four injects in flight at a time.
  const bodies = images.map(dataUrl);
  for (let i = 0; i < SHOTS; i += 4) {
    await Promise.all([0, 1, 2, 3].filter((k) => i + k < SHOTS).map((k) =>
      broker.post('api/shots', { channel: 'bench', image: bodies[(i + k) % bodies.length], description: 'bench shot ' + (i + k + 1) })));
  }
  const entries = await broker.json('api/shots?channel=bench');
  if (entries.length !== SHOTS) throw new Error('expected ' + SHOTS + ' shots, have ' + entries.length);
  const staticDir = path.join(broker.root, 'static');
  writeStaticPage(staticDir, entries);
  // nginx's workers may run as another user: let them into the folders.
  for (const d of [broker.root, broker.dataDir, path.join(broker.dataDir, 'bench'), staticDir]) chmodSync(d, 0o755);
  nginx = await startNginx(broker.root, staticDir, path.join(broker.dataDir, 'bench'));

  const ours = [], peer = [], oursCards = [];
  await timeLoad(browser, broker.page('bench'));  // warm-up of both
  await timeLoad(browser, `http://127.0.0.1:${nginx.port}/static/index.html`);
  for (let r = 0; r < RUNS; r++) {
    const a = await timeLoad(browser, broker.page('bench'));
    ours.push(a.loaded);
    oursCards.push(a.cards);
    peer.push((await timeLoad(browser, `http://127.0.0.1:${nginx.port}/static/index.html`)).loaded);
  }
  const totalKb = Math.round(entries.reduce((s, e) => s + e.bytes, 0) / 1024);
  const result = { load_ours: +median(ours).toFixed(1), load_peer: +median(peer).toFixed(1),
    load_ratio: +(median(ours) / median(peer)).toFixed(2) };
  console.log(`page load, ${SHOTS}-shot channel (${totalKb} KB of PNG), ${RUNS} runs each: ` +
    `viewer page ${ms(median(ours))} until every card and image is in (cards alone ${ms(median(oursCards))}), ` +
    `static page on nginx ${ms(median(peer))}; ratio of medians ${(median(ours) / median(peer)).toFixed(2)} (target <= 1.5)`);

  // Inject answer -> card in the page.
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await ctx.addInitScript(`
    window.__cards = {};
    new MutationObserver((records) => {
      const now = performance.timeOrigin + performance.now();
      for (const r of records) for (const n of r.addedNodes) {
        if (n.classList && n.classList.contains('shot-card') && !(n.dataset.id in window.__cards)) window.__cards[n.dataset.id] = now;
      }
    }).observe(document, { childList: true, subtree: true });
  `);
  const page = await ctx.newPage();
  await page.goto(broker.page('live'));
  await page.waitForFunction(() => document.querySelector('#wsLed.live') && document.querySelector('#feed .empty'));
  // The first image as the broker stored it (a real screenshot when those are given).
  const first = entries.find((e) => e.description === 'bench shot 1');
  const image = dataUrl(readFileSync(path.join(broker.dataDir, 'bench', first.filename)));
  const answers = {};
  for (let i = 0; i < INJECTS; i++) {
    const res = await broker.post('api/shots', { channel: 'live', image, description: 'live shot ' + (i + 1) });
    answers[res.id] = performance.timeOrigin + performance.now();
    await sleep(20);
  }
  await page.waitForFunction((n) => Object.keys(window.__cards).length >= n, INJECTS, { timeout: 30000 });
  const cards = await page.evaluate(() => window.__cards);
  const lat = Object.keys(answers).map((id) => cards[id] - answers[id]);
  if (process.env.BENCH_DEBUG) console.log(lat.map((x) => x.toFixed(1)).join(" "));
  result.live_p50 = +pct(lat, 50).toFixed(1);
  result.live_p99 = +pct(lat, 99).toFixed(1);
  if (process.env.BENCH_RESULT) writeFileSync(process.env.BENCH_RESULT, JSON.stringify(result));
  console.log(`inject answer -> card in the visible page, ${INJECTS} injects of a ${Math.round(image.length * 3 / 4 / 1024)} KB PNG: ` +
    `p50 ${ms(pct(lat, 50))}, p99 ${ms(pct(lat, 99))}, max ${ms(Math.max(...lat))} (target p99 < 50 ms; ` +
    'negative: the card was in before the answer reached the client)');
} finally {
  nginx?.stop();
  await browser?.close();
  await broker.stop();
}
