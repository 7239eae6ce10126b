// Helpers shared by the capture windows' page tests (pill, prompts, dictation overlay,
// Coach HUD): waiting for a state under a fake clock, reading the shim's call record,
// the catalogs and the command names a page's scripts can invoke.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import assert from 'node:assert/strict';
import { grants } from './harness.mjs';

export const uiDir = process.env.PELLUM_UI_DIR;

// A script and markup sentinel: shown literally, it never runs.
export const SENTINEL = '<img src=x data-x="1" onerror="window.__pwned=1"><script>window.__pwned=2</script> Jobs';

// Polls `fn` in the page (with `arg`) until it returns a truthy value; 30 s deadline so a
// busy machine still passes.
export async function until(page, fn, arg, what = 'the page state') {
  const deadline = Date.now() + 30000;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Lets the page's pending promise callbacks run between clock steps.
export const settle = (page) => page.evaluate(() => new Promise((r) => queueMicrotask(r)));

export const callsOf = (page, name) =>
  page.evaluate((n) => window.__pellumShellCalls.filter((c) => c.name === n), name);

export const allCalls = (page) => page.evaluate(() => window.__pellumShellCalls);

// A setup that installs the fake clock and seeds local storage before the page loads.
export function setup({ storage = {}, reducedMotion = false, clock = true } = {}) {
  return async (page) => {
    // The clock stands still between steps, so real time on a busy machine never
    // fires a page timer early.
    if (clock) {
      await page.clock.install({ time: new Date('2026-03-02T10:00:00Z') });
      await page.clock.pauseAt(new Date('2026-03-02T10:00:01Z'));
    }
    if (reducedMotion) await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.addInitScript((items) => {
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, storage);
  };
}

// The pages' visible English texts must all be in both catalogs.
export function catalogs() {
  const context = { window: {} };
  context.globalThis = context.window;
  vm.createContext(context);
  for (const file of ['zh-CN.js', 'pt-BR.js']) {
    const source = fs.readFileSync(path.join(uiDir, 'locales', file), 'utf8');
    vm.runInContext(source, context, { filename: file });
  }
  return context.window.__ORVANE_I18N || context.__ORVANE_I18N;
}

export function assertTranslated(strings) {
  const registry = catalogs();
  for (const locale of ['pt-BR', 'zh-CN']) {
    const catalog = registry[locale];
    assert.ok(catalog && catalog.strings, `catalog ${locale}`);
    const missing = strings.filter((s) => typeof catalog.strings[s] !== 'string' || !catalog.strings[s]);
    assert.deepEqual(missing, [], `strings missing from ${locale}`);
  }
}

// The 343 command names the desktop binds.
export function commandTable() {
  const table = fs.readFileSync(path.join(uiDir, '..', 'dispatch', 'src', 'table.cpp'), 'utf8');
  return new Set([...table.matchAll(/\{"((?:cmd_|palette_)[a-z0-9_]+)"/g)].map((m) => m[1]));
}

// Every command a page's own files name is granted to its window and bound.
export function assertGranted(label, files) {
  const names = new Set();
  for (const file of files) {
    const source = fs.readFileSync(path.join(uiDir, file), 'utf8');
    for (const m of source.matchAll(/['"`](cmd_[a-z0-9_]+)['"`]/g)) names.add(m[1]);
  }
  assert.ok(names.size > 0, `${label} invokes commands`);
  const granted = new Set(grants[label].commands);
  const table = commandTable();
  assert.deepEqual([...names].filter((n) => !granted.has(n)), [], `${label}: invoked but not granted`);
  assert.deepEqual([...names].filter((n) => !table.has(n)), [], `${label}: not a desktop command`);
}
