// The desktop pages' costs, measured side by side in one run: pages served by
// pellum-ui-serve (the embedded table) in Debian's chromium through playwright-core,
// with the shell replaced by the page tests' shim. One function per row; each row
// returns its lines, and the translation row's headline is printed last.
//
//   node bench/ui_pages_bench.mjs   (after building pellum-ui-serve)
//
// PELLUM_UI_SERVE names the server (default build/desktop/assets/pellum-ui-serve),
// CHROMIUM the browser (default /usr/bin/chromium).
import { withPages, shimScript, grants, median } from './ui_bench_env.mjs';


// A window of the desktop on `page` with the shim answering `answers`.
async function openWindow(env, label, page, answers = {}) {
  const context = await env.browser.newContext();
  const tab = await context.newPage();
  await tab.addInitScript(shimScript({ label, grants, answers }));
  await tab.goto(new URL(page, env.base).href, { waitUntil: 'load' });
  return { context, tab };
}

// The translation runtime switching a page of 5,000 text nodes to pt-BR (half of them
// catalog texts, half user data it must leave alone), beside a bare TreeWalker pass
// over the same nodes in a page without the runtime that writes each catalog text's
// translation from a plain map: the least any translation has to do.
async function i18nRow(env) {
  const NODES = 5000;
  const ROUNDS = 9;
  const build = (strings, n) => {
    const keys = Object.keys(strings);
    const box = document.createElement('div');
    for (let i = 0; i < n; i++) {
      const span = document.createElement('span');
      span.textContent = i % 2 === 0 ? ` ${keys[i % keys.length]} ` : `Meeting ${i} with Ana`;
      box.append(span);
    }
    document.body.append(box);
  };
  const ours = await openWindow(env, 'main', 'index.html', { cmd_get_ui_language: { value: 'en' } });
  // The bare pass runs in a blank page, where no runtime observes the nodes.
  const bareContext = await env.browser.newContext();
  const bare = { context: bareContext, tab: await bareContext.newPage() };
  try {
    const strings = await ours.tab.evaluate(() => window.__ORVANE_I18N['pt-BR'].strings);
    const make = `(${build.toString()})(${JSON.stringify(strings)}, ${NODES})`;
    await ours.tab.evaluate(make);
    await bare.tab.setContent('<!doctype html><html><body></body></html>');
    await bare.tab.evaluate(make);
    const oursMs = await ours.tab.evaluate(async (rounds) => {
      const times = [];
      for (let r = 0; r < rounds; r++) {
        window.OrvaneI18n.setLocale('en');
        await Promise.resolve();
        const t0 = performance.now();
        window.OrvaneI18n.setLocale('pt-BR');
        await Promise.resolve(); // the observer's records of the runtime's own writes
        times.push(performance.now() - t0);
      }
      return times;
    }, ROUNDS);

    const bareMs = await bare.tab.evaluate(
      async ([strings, rounds]) => {
        const map = new Map(Object.entries(strings));
        const english = new Map([...map].map(([en, pt]) => [pt, en]));
        const pass = (table) => {
          const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
          for (let n = walker.nextNode(); n; n = walker.nextNode()) {
            const t = n.nodeValue.trim();
            const to = table.get(t);
            if (to !== undefined) n.nodeValue = ` ${to} `;
          }
        };
        const times = [];
        for (let r = 0; r < rounds; r++) {
          pass(english);
          await Promise.resolve();
          const t0 = performance.now();
          pass(map);
          await Promise.resolve();
          times.push(performance.now() - t0);
        }
        return times;
      },
      [strings, ROUNDS],
    );
    const checked = await ours.tab.evaluate(() => document.body.textContent.includes('Tentar novamente'));
    if (!checked) throw new Error('the page did not switch to pt-BR');
    const n = median(oursMs);
    const b = median(bareMs);
    return {
      lines: [`bare TreeWalker pass writing 2,500 translations over 5,000 text nodes: ${b.toFixed(2)} ms (median of ${ROUNDS})`],
      headline: `i18n on 5,000 text nodes: ${n.toFixed(2)} ms, ratio ${(n / b).toFixed(2)} to a bare DOM walk (goal: ratio ≤ 3)`,
    };
  } finally {
    await ours.context.close();
    await bare.context.close();
  }
}

// The recording pill's live transcript: 1,000 lines appended as the pill appends them
// (a row, a speaker label, the text inside data-i18n-skip) on the pill page with the
// translation runtime observing, beside the same appends in a blank page: the
// difference is what the observer costs per line.
async function pillLinesRow(env) {
  const LINES = 1000;
  const ROUNDS = 5;
  const append = async (n) => {
    const box = document.createElement('div');
    document.body.append(box);
    const t0 = performance.now();
    for (let i = 0; i < n; i++) {
      const row = document.createElement('div');
      row.className = 'line';
      if (i % 5 === 0) {
        const tag = document.createElement('span');
        tag.className = 'speaker';
        tag.textContent = i % 10 === 0 ? 'You' : 'Call';
        row.append(tag);
      }
      const text = document.createElement('span');
      text.setAttribute('data-i18n-skip', '');
      text.textContent = `Line ${i}: Recording the plan for Jobs and Settings`;
      row.append(text);
      box.append(row);
      // One poll's worth of lines, then the observer's records (queued at the first
      // change, so they run before this continuation).
      if (i % 50 === 49) await new Promise((r) => queueMicrotask(r));
    }
    await new Promise((r) => queueMicrotask(r));
    const ms = performance.now() - t0;
    box.remove();
    return ms;
  };
  // The meter idles (no recording), so its reads do not share the measured time.
  const ours = await openWindow(env, 'recording-pill', 'recording-pill.html', {
    cmd_get_ui_language: { value: 'pt-BR' },
    cmd_capture_status: { value: { recording: true, elapsed: '0:10' } },
    cmd_capture_levels: { value: { recording: false } },
  });
  const bareContext = await env.browser.newContext();
  const bare = await bareContext.newPage();
  try {
    await ours.tab.evaluate(() => window.OrvaneI18n.setLocale('pt-BR'));
    await bare.setContent('<!doctype html><html><body></body></html>');
    const run = (tab) => tab.evaluate(`(async () => { const f = ${append.toString()}; const t = []; for (let r = 0; r < ${ROUNDS}; r++) t.push(await f(${LINES})); return t; })()`);
    const o = median(await run(ours.tab));
    const b = median(await run(bare));
    return {
      lines: [
        `pill: 1,000 live transcript lines appended inside data-i18n-skip: ${o.toFixed(2)} ms with the runtime, ${b.toFixed(2)} ms without (median of ${ROUNDS})`,
        `pill: observer cost per line: ${(((o - b) / LINES) * 1000).toFixed(1)} µs`,
      ],
    };
  } finally {
    await ours.context.close();
    await bareContext.close();
  }
}

// The capture meter's level reads: three pill windows recording, each polling every
// 80 ms while shown; then two of them hidden, which must stop reading at once.
async function meterRow(env) {
  const SECONDS = 2;
  const answers = {
    cmd_capture_status: { value: { recording: true, elapsed: '0:10' } },
    cmd_capture_levels: { value: { recording: true, mic: 30, call: 20 } },
    cmd_get_ui_language: { value: 'en' },
  };
  const windows = [];
  for (let i = 0; i < 3; i++) windows.push(await openWindow(env, 'recording-pill', 'recording-pill.html', answers));
  const count = (w) => w.tab.evaluate(() => window.__pellumShellCalls.filter((c) => c.name === 'cmd_capture_levels').length);
  const perSecond = async () => {
    const before = await Promise.all(windows.map(count));
    await new Promise((r) => setTimeout(r, SECONDS * 1000));
    const after = await Promise.all(windows.map(count));
    return after.map((a, i) => (a - before[i]) / SECONDS);
  };
  try {
    await new Promise((r) => setTimeout(r, 500));
    const shown = await perSecond();
    for (const w of windows.slice(1)) {
      await w.tab.evaluate(() => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
        document.dispatchEvent(new Event('visibilitychange'));
      });
    }
    await new Promise((r) => setTimeout(r, 200));
    const hidden = await perSecond();
    const fmt = (xs) => xs.map((x) => x.toFixed(1)).join(', ');
    return {
      lines: [
        `meter: level reads per second, three windows shown: ${fmt(shown)} (goal: about 12 each)`,
        `meter: level reads per second, one shown and two hidden: ${fmt(hidden)} (goal: about 12, 0, 0)`,
      ],
    };
  } finally {
    for (const w of windows) await w.context.close();
  }
}

// Rows run in order; add a row by adding its function here.
const rows = [pillLinesRow, meterRow, i18nRow];
const headlineRow = i18nRow;

await withPages(async (env) => {
  let headline = null;
  for (const row of rows) {
    const result = await row(env);
    for (const line of result.lines) console.log(line);
    if (row === headlineRow) headline = result.headline;
    else if (result.headline) console.log(result.headline);
  }
  console.log(headline);
});
