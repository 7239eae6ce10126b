// What the page benches share: pellum-ui-serve (the embedded table) and Debian's
// chromium through playwright-core, with the page tests' shim and the window grants.
// PELLUM_UI_SERVE names the server (default build/desktop/assets/pellum-ui-serve),
// CHROMIUM the browser (default /usr/bin/chromium).
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import fs from 'node:fs';

const repo = path.resolve(import.meta.dirname, '..');
const tests = path.join(repo, 'desktop', 'ui', 'tests');
const { chromium } = createRequire(path.join(tests, 'package.json'))('playwright-core');
export const { shimScript } = await import(path.join(tests, 'shim.mjs'));
export const grants = JSON.parse(fs.readFileSync(path.join(repo, 'desktop', 'window-grants.json'), 'utf8'));
const serve = process.env.PELLUM_UI_SERVE || path.join(repo, 'build', 'desktop', 'assets', 'pellum-ui-serve');

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function startServer() {
  const server = spawn(serve, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const base = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
    server.on('error', reject);
    server.on('exit', (code) => reject(new Error(`pellum-ui-serve exited with ${code}`)));
  });
  return { server, base };
}

// Runs `rows(env)` with the server and the browser up ({ browser, base }), then stops both.
export async function withPages(rows) {
  const { server, base } = await startServer();
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu'],
  });
  try {
    await rows({ browser, base });
  } finally {
    await browser.close();
    server.kill('SIGTERM');
  }
}
