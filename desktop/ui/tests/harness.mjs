// The page-test harness: pellum-ui-serve (the embedded table and its policy, as the
// desktop's content scheme serves them) and Debian's chromium headless through
// playwright-core, each page opened as one window label with the shim in place of
// the shell. A test file calls `useBrowser()` once at its top and `open(...)` per page.
import { before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { chromium } from 'playwright-core';
import { ANSWER_FAULT, loadGrants, shimScript, violationRecorder } from './shim.mjs';

// Debian's headless shell (chromium-headless-shell, the same engine with no browser
// window around a page): each page a test opens costs a third less CPU time than in the
// full browser's headless mode, whose every page is a browser window with its toolbar.
// Without it, the full browser itself rather than Debian's /usr/bin/chromium launcher,
// which adds the distribution's desktop flags (GPU rasterization in software, extension
// loading).
const HEADLESS_SHELL = '/usr/lib/chromium/chromium-headless-shell';
const executablePath = process.env.CHROMIUM || [HEADLESS_SHELL, '/usr/lib/chromium/chromium'].find((p) => fs.existsSync(p)) || '/usr/bin/chromium';
// A window of the full browser also builds its omnibox popup as two WebUI pages of its
// own: a third of the suite's CPU time there.
const launchArgs = ['--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu', '--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup'];
export const grants = loadGrants();

let server;
let base;
let browser;

// The faults of fake answers the pages received (a key the program never sends, a value
// of a type it never sends there) and of the pages' reads (a key the program never sends)
// since the last test ended: each fails the test it happened in, whatever the test looks at.
const answerFaults = [];

// The faults of fake answers and of the pages' reads since the last test ended, taken
// out: the shim's own test reads them, where any other test fails on them.
export const takeAnswerFaults = () => answerFaults.splice(0);

// Records what goes wrong on `page` in `problems`, and each fault of a fake answer.
export function watchPage(page, problems) {
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    problems.push(`console: ${m.text()}`);
    if (m.text().startsWith(ANSWER_FAULT)) answerFaults.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`failed: ${r.url()} ${r.failure()?.errorText}`));
}

// Starts the server and the browser before the file's tests and stops them after.
export function useBrowser() {
  afterEach(() => {
    const faults = answerFaults.splice(0);
    assert.deepEqual(faults, [], 'the page was answered, or read, what the program never sends');
  });
  before(async () => {
    server = spawn(process.env.PELLUM_UI_SERVE, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    base = await new Promise((resolve, reject) => {
      let out = '';
      server.stdout.on('data', (chunk) => {
        out += chunk;
        const line = out.split('\n');
        if (line.length > 1) resolve(line[0].trim());
      });
      server.on('exit', (code) => reject(new Error(`pellum-ui-serve exited with ${code}`)));
    });
    browser = await chromium.launch({
      executablePath,
      headless: true,
      args: launchArgs,
    });
  });
  after(async () => {
    if (browser) await browser.close();
    if (server) server.kill('SIGTERM');
  });
}

export const serverBase = () => base;
export const theBrowser = () => browser;

// The pages whose regions are modules: a test reaches their sections through the page's
// region registry. The bridge the page loads (the same module) is `window.__pellumRegions`
// from the start, and once the page's modules have run, before the page's own start-up
// (and any stub a test's setup adds then), each provided name is mirrored on `window`:
// reading it answers what the registry holds now, assigning it provides a replacement.
// The main window and the console (the top-level index.html, not the palette's).
const REGION_PAGES = /(?:^|\/)pellum\.html(?:[?#]|$)|^\/?index\.html(?:[?#]|$)/;
export async function reachRegions(page, path) {
  if (!REGION_PAGES.test(path)) return;
  await page.addInitScript(() => {
    // The shared modules the regions import, by the names they export.
    const shared = ['clipboard', 'duration', 'meeting-rows', 'note-document', 'note-flow', 'note-times', 'post-meeting', 'qr-modules', 'scroll-keeper', 'share-render', 'transcript-link', 'user-errors', 'cloud-words', 'meeting-actions', 'shortcut-recorder', 'by-id', 'recall-chat', 'recall-contract'];
    const modules = {};
    const importAll = () => {
      import('/scripts/bridge.js').then((bridge) => (window.__pellumRegions = bridge));
      Promise.all(shared.map((m) => import(`/scripts/${m}.js`).then((exports) => (m === 'clipboard' ? (modules.PellumClipboard = exports) : Object.assign(modules, exports)))));
    };
    // A module the page loads deferred, after its document exists, can run from the
    // cache before the parser has made the root element (the scroll keeper reads it as
    // it loads): the imports start once the root element is there.
    if (document.documentElement) importAll();
    else
      new MutationObserver((_, observer) => {
        if (!document.documentElement) return;
        observer.disconnect();
        importAll();
      }).observe(document, { childList: true });
    document.addEventListener(
      'DOMContentLoaded',
      () => {
        const bridge = window.__pellumRegions;
        if (!bridge) return console.error('[test] the bridge had not loaded when the page did');
        for (const [name, value] of Object.entries({ invoke: bridge.invoke, listen: bridge.listen, PellumBridge: bridge, ...modules })) if (!(name in window)) window[name] = value;
        // A test that assigns the name (`window.openMeeting = …`, or a bare assignment in
        // page.evaluate) provides its stub in the registry, where the regions look.
        for (const name of bridge.providedNames()) {
          if (name in window) continue;
          Object.defineProperty(window, name, {
            configurable: true,
            get: () => bridge.provided(name),
            set: (value) => bridge.provide({ [name]: value }),
          });
        }
      },
      { capture: true, once: true },
    );
  });
}

// The requests each page has in flight. A reload cuts short whatever the page is still
// loading (a font the case's panel has just asked for, slow on a busy machine), which the
// page would report as a failed request: `requestsSettled` lets a reload wait for them.
const inFlight = new WeakMap();
export function trackRequests(page) {
  const record = { pending: new Set(), waiters: [] };
  inFlight.set(page, record);
  page.on('request', (r) => record.pending.add(r));
  const done = (r) => {
    record.pending.delete(r);
    if (record.pending.size) return;
    for (const wake of record.waiters.splice(0)) wake();
  };
  page.on('requestfinished', done);
  page.on('requestfailed', done);
}

// Resolves once the page has no request in flight, or after `bound` ms (a request that
// never ends is then cut short by what follows, and reported as the page's own problem).
export async function requestsSettled(page, bound = 10000) {
  const record = inFlight.get(page);
  if (!record || !record.pending.size) return;
  let timer;
  await Promise.race([
    new Promise((wake) => record.waiters.push(wake)),
    new Promise((wake) => (timer = setTimeout(wake, bound))),
  ]);
  clearTimeout(timer);
}

// Opens `path` as the window `label` would, recording what went wrong on the way.
// `setup(page)` runs before the page loads (init scripts, clock).
export async function open(label, path, answers = {}, setup = async () => {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  trackRequests(page);
  const problems = [];
  const scripts = [];
  watchPage(page, problems);
  page.on('response', (r) => {
    if (r.status() >= 400) problems.push(`status ${r.status()}: ${r.url()}`);
    if (r.request().resourceType() === 'script') scripts.push(r);
  });
  await page.addInitScript(violationRecorder);
  await page.addInitScript(shimScript({ label, grants, answers }));
  await reachRegions(page, path);
  await setup(page);
  const response = await page.goto(new URL(path, base).href, { waitUntil: 'load' });
  return { context, page, problems, scripts, response };
}

// Opens `path` as the window `label` in an existing browser context, so several
// windows share one origin's storage as the desktop's windows do. Same record as
// `open` (without closing the context: the caller owns it).
export async function openInContext(context, label, path, answers = {}, setup = async () => {}) {
  const page = await context.newPage();
  trackRequests(page);
  const problems = [];
  watchPage(page, problems);
  await page.addInitScript(violationRecorder);
  await page.addInitScript(shimScript({ label, grants, answers }));
  await reachRegions(page, path);
  await setup(page);
  const response = await page.goto(new URL(path, base).href, { waitUntil: 'load' });
  return { page, problems, response };
}

// The shell sends an emitted event to every window, the sender included: delivers
// what `from` has emitted since the last call to each page of `to`.
export async function relayEmits(from, to) {
  const sent = await from.evaluate(() => {
    const calls = window.__pellumShellCalls;
    const start = window.__relayedUpTo ?? 0;
    window.__relayedUpTo = calls.length;
    return calls.slice(start).filter((c) => c.emit);
  });
  for (const page of to) {
    for (const c of sent) await page.evaluate(([e, p]) => window.__pellumShellDeliver(e, p), [c.emit, c.payload]);
  }
  return sent;
}

// The commands a page has invoked, by name.
export async function invoked(page, name) {
  return page.evaluate((n) => window.__pellumShellCalls.filter((c) => c.name === n), name);
}

// Delivers an event to the page as the shell would.
export const deliver = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__pellumShellDeliver(e, p), [event, payload]);
