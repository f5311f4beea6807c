// Debian's Chromium driven by playwright-core, shared by the tests and the live desktop
// stand-in (which runs as a process of its own, without a broker).

import { createRequire } from 'node:module';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

/** playwright-core from the folder `npm ci` filled (the build's, else the source's). */
export function playwright() {
  const dir = process.env.VISTREL_BROWSER_DIR || path.join(here, '..');
  return createRequire(path.join(dir, 'package.json'))('playwright-core');
}

/** The first `name` on PATH. */
function onPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const file = path.join(dir || '.', name);
    if (existsSync(file)) return file;
  }
  throw new Error(name + ' is not on PATH (scripts/install-deps installs it)');
}

/**
 * Chromium from Debian (found on PATH), headless, with a fresh profile and a temporary HOME;
 * `args` are further switches.
 */
export async function launchBrowser(home, args = []) {
  const { chromium } = playwright();
  return chromium.launch({
    executablePath: process.env.VISTREL_CHROMIUM || onPath('chromium'),
    headless: true,
    env: { ...process.env, HOME: home },
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic', ...args],
  });
}
