// The stand-in tools in live mode for the browser tests: the tools on PATH with their call
// log and state (tests/fakes), and the long-lived desktop process (live-desktop.mjs) whose
// Chromium shows the zov tabs and webview panels they open. One desktop per test file,
// started and stopped by the test, stopped by pid whatever happens.

import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, symlinkSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { SCREENSHOTS } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const FAKES = path.join(here, '..', '..', 'fakes');

/** kevo-desktop, kevo-cli and kevo-vscode first on PATH, logging to and keeping state in `root`. */
export class LiveTools {
  constructor(root, desktop) {
    this.bin = path.join(root, 'bin');
    this.log = path.join(root, 'calls.log');
    this.stateDir = path.join(root, 'state');
    this.desktop = desktop;
    mkdirSync(this.bin, { recursive: true });
    for (const tool of ['kevo-desktop', 'kevo-cli', 'kevo-vscode']) {
      symlinkSync(path.join(FAKES, tool), path.join(this.bin, tool));
    }
  }

  /** The variables that put the tools in live mode for a broker and what it runs. */
  env() {
    return {
      PATH: this.bin + ':' + process.env.PATH,
      FAKE_TOOLS_LOG: this.log,
      FAKE_TOOLS_STATE: this.stateDir,
      FAKE_LIVE_DESKTOP: this.desktop.socket,
    };
  }

  /** Every call so far as [tool, ...args], in order; only `tool`'s when given. */
  calls(tool) {
    let text = '';
    try { text = readFileSync(this.log, 'utf8'); } catch { return []; }
    return text.split('\n').filter(Boolean).map((l) => JSON.parse(l))
      .filter((c) => !tool || c.tool === tool).map((c) => [c.tool, ...c.args]);
  }

  /** Runs a tool as the broker would; its standard output. */
  run(tool, args) {
    return execFileSync(path.join(this.bin, tool), args, { env: { ...process.env, ...this.env() }, encoding: 'utf8' });
  }
}

/** The desktop process: `start()`, `stop()`, and what a person does with its pages. */
export class LiveDesktop {
  constructor(root) {
    this.socket = path.join(root, 'desktop.sock');
    this.home = path.join(root, 'desktop-home');
    mkdirSync(this.home, { recursive: true });
    this.child = null;
    this.output = '';
  }

  async start() {
    const child = spawn(process.execPath, [path.join(here, 'live-desktop.mjs'), this.socket, this.home], {
      env: { ...process.env, HOME: this.home }, stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.child = child;
    this.exited = new Promise((resolve) => child.once('exit', resolve));
    process.once('exit', () => child.kill('SIGKILL'));
    child.stderr.on('data', (d) => { this.output = (this.output + d).slice(-10000); });
    await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (d) => { out += d; if (out.includes('ready\n')) resolve(); });
      child.once('exit', (code) => reject(new Error('the live desktop ended (' + code + '): ' + this.output)));
    });
    return this;
  }

  /** Ends the desktop and its Chromium (every page goes, as when the app quits). */
  async stop() {
    const child = this.child;
    if (!child) return;
    this.child = null;
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
    await this.exited;
    clearTimeout(timer);
  }

  /** One request to the desktop; its answer, or an error with the desktop's reason. */
  call(request) {
    return new Promise((resolve, reject) => {
      const conn = net.createConnection(this.socket);
      let data = '';
      conn.setEncoding('utf8');
      conn.on('connect', () => conn.write(JSON.stringify(request) + '\n'));
      conn.on('data', (d) => { data += d; });
      conn.on('error', reject);
      conn.on('end', () => {
        try {
          const reply = JSON.parse(data);
          if (reply.ok) resolve(reply); else reject(new Error(reply.error));
        } catch (err) {
          reject(err);
        }
      });
    });
  }

  /** {key: {url, width, height, errors}} of the open pages; "kd" tabs or "kc" panels only with `tool`. */
  async pages(tool) {
    return (await this.call({ op: 'list', tool })).pages;
  }

  /** The user closes the page, as with the tab's close button. */
  async closeByUser(key) {
    return (await this.call({ op: 'close', key })).closed;
  }

  async evaluate(key, expression) {
    return (await this.call({ op: 'evaluate', key, expression })).value;
  }

  async screenshot(key, name) {
    await this.call({ op: 'screenshot', key, path: path.join(SCREENSHOTS, name + '.png') });
  }
}
