// The console page's costs, measured side by side in one run: the page served by
// pellum-ui-serve (the embedded table) in Debian's chromium through playwright-core,
// with the shell replaced by the page tests' shim. Rows: the console's load to its
// first status paint beside a bare document from the same server; a 10,000-meeting
// inventory answer to its first 100 rows beside JSON.parse of the same answer; 1,000
// search hits highlighted for two words; a 500,000-character Markdown document shown
// with source annotation, then one inline edit. The library row's headline is last.
//
//   node bench/ui_console_bench.mjs   (after building pellum-ui-serve)
//
// PELLUM_UI_SERVE names the server (default build/desktop/assets/pellum-ui-serve),
// CHROMIUM the browser (default /usr/bin/chromium).
import { withPages, shimScript, grants, median } from './ui_bench_env.mjs';

const ms = (x) => `${x.toFixed(1)} ms`;

const IDLE = { recording: false, starting: false, processing: false, lifecycle: 'idle', latestOutput: null, liveTranscript: { active: false } };
const RECORDING = { ...IDLE, recording: true, lifecycle: 'recording', elapsed: '0:05', processingJobs: [] };
const BASE = {
  cmd_capture_status: { value: IDLE },
  cmd_get_ui_language: { value: 'en' },
  cmd_clock_hour_cycle: { value: 'h23' },
  cmd_desktop_capabilities: { value: { platform: 'linux' } },
  cmd_get_settings: { value: { notifications: {}, ui: { language: 'auto' } } },
  cmd_needs_setup: { value: { hasModel: true } },
  cmd_list_meetings: { value: [] },
  cmd_get_recall_workspace_state: { value: null },
  cmd_list_agents: { value: [] },
  cmd_proactive_context_bundle: { value: { summary: '', recentMeetingCount: 12, recentMemoCount: 3, staleCommitmentCount: 2, losingTouchCount: 1 } },
  cmd_mark_activation_nudge_shown: { value: null },
};

// The console with the shim answering `answers`; `before` runs ahead of the page's scripts.
async function openConsole(env, answers = {}, before = null) {
  const context = await env.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const tab = await context.newPage();
  await tab.addInitScript(shimScript({ label: 'main', grants, answers: { ...BASE, ...answers } }));
  if (before) await tab.addInitScript(before);
  await tab.goto(new URL('index.html', env.base).href, { waitUntil: 'load' });
  await tab.waitForSelector('html[data-scripts-loaded="true"]');
  return { context, tab };
}

// Marks the first paint of a capture status: the status pill's first text change when
// the page has the pill, else the first status answer handed to the page.
const STATUS_PAINT_PROBE = `(() => {
  window.__statusPaint = null;
  window.__statusPaintBy = 'the status pill';
  // Watched from the first byte: the start-up may paint the pill before DOMContentLoaded.
  new MutationObserver(() => {
    const pill = document.getElementById('status-pill');
    if (window.__statusPaint === null && pill && pill.textContent.trim() !== 'idle') window.__statusPaint = performance.now();
  }).observe(document, { childList: true, characterData: true, subtree: true, attributes: true });
})();`;

async function loadRow(env) {
  const ROUNDS = 5;
  const consoleTimes = [];
  let by = '';
  for (let r = 0; r < ROUNDS; r++) {
    // A recording status: the idle pill already reads "idle", so only a status that
    // changes it shows when the first answer was painted.
    const { context, tab } = await openConsole(env, { cmd_capture_status: { value: RECORDING } }, STATUS_PAINT_PROBE);
    try {
      const painted = await tab
        .waitForFunction(() => window.__statusPaint !== null, null, { timeout: 5000 })
        .then(() => true, () => false);
      if (painted) {
        consoleTimes.push(await tab.evaluate(() => window.__statusPaint));
        by = await tab.evaluate(() => window.__statusPaintBy);
      } else {
        // A page without the status cycle: its load event instead.
        consoleTimes.push(await tab.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd));
        by = 'no status poll on this page: its load event';
      }
    } finally {
      await context.close();
    }
  }
  // A bare document from the same server: a small asset the table serves as it is.
  const bareTimes = [];
  for (let r = 0; r < ROUNDS; r++) {
    const context = await env.browser.newContext();
    const tab = await context.newPage();
    try {
      await tab.goto(new URL('contracts/recall-chat.json', env.base).href, { waitUntil: 'load' });
      bareTimes.push(await tab.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd));
    } finally {
      await context.close();
    }
  }
  const c = median(consoleTimes);
  const b = median(bareTimes);
  return [
    `console load to first status paint (${by}): ${ms(c)}; a bare document from the same server: ${ms(b)}; ratio ${(c / b).toFixed(1)} (median of ${ROUNDS})`,
  ];
}

const meetings = (n) =>
  Array.from({ length: n }, (_, i) => ({
    path: `/home/ana/Meetings/2026/03/${String(i).padStart(5, '0')}-weekly-sync.md`,
    title: `Weekly sync ${i} with the pricing team`,
    date: new Date(Date.UTC(2026, 2, 2, 10) - i * 3600000).toISOString(),
    content_type: i % 7 === 0 ? 'memo' : 'meeting',
    badges: i % 3 === 0 ? ['recorded', 'debriefed'] : ['recorded'],
    calendar_association: null,
  }));

// Stamps the moment each answer of `name` reaches the page (the transport is the mock's).
const answerStamp = (name) => `(() => {
  window.__answered = null;
  document.addEventListener('load', (event) => {
    if (!String(event.target.src || '').endsWith('/console-core.js')) return;
    const real = window.invoke;
    window.invoke = (n, a) => n !== ${JSON.stringify(name)} ? real(n, a) : real(n, a).then((v) => { window.__answered = performance.now(); return v; });
  }, true);
})();`;

async function libraryRow(env) {
  const N = 10000;
  const ROUNDS = 7;
  const rows = meetings(N);
  const answer = JSON.stringify(rows);
  const { context, tab } = await openConsole(env, { cmd_list_meetings: { value: rows } }, answerStamp('cmd_list_meetings'));
  try {
    const times = await tab.evaluate(async (rounds) => {
      const out = [];
      for (let r = 0; r < rounds; r++) {
        // A fresh list each round: the first rows of an inventory, not a refresh of one.
        document.getElementById('meeting-list').replaceChildren();
        void document.body.offsetHeight;
        const t0 = performance.now();
        await loadMeetings();
        void document.body.offsetHeight; // style and layout of what was added
        const t1 = performance.now();
        if (document.querySelectorAll('#meeting-list .meeting-row').length < 100) throw new Error('fewer than 100 rows shown');
        out.push({ total: t1 - t0, page: t1 - window.__answered });
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      return out;
    }, ROUNDS);
    const refresh = await tab.evaluate(async () => {
      const t0 = performance.now();
      await loadMeetings({ keepScroll: true });
      void document.body.offsetHeight;
      return performance.now() - t0;
    });
    const parse = await tab.evaluate(
      ([text, rounds]) => {
        const out = [];
        for (let r = 0; r < rounds; r++) {
          const t0 = performance.now();
          JSON.parse(text);
          out.push(performance.now() - t0);
        }
        return out;
      },
      [answer, ROUNDS],
    );
    const total = median(times.map((x) => x.total));
    const n = median(times.map((x) => x.page));
    const p = median(parse);
    return {
      lines: [
        `library: ${N.toLocaleString('en')} meetings (${(answer.length / 1e6).toFixed(1)} MB answer): from the invoke through the mock transport (which copies the answer by JSON stringify and parse) to the first 100 rows laid out ${ms(total)}; the page's own part, from the answer in hand, ${ms(n)}; JSON.parse of the answer alone ${ms(p)} (median of ${ROUNDS})`,
        `library: an unchanged refresh of the same 10,000 meetings through the mock, keeping the scroll: ${ms(refresh)}`,
      ],
      headline: `console library at 10,000 meetings: first rows in ${Math.round(n)} ms, ratio ${(n / p).toFixed(2)} to parsing the answer alone (goal: ratio ≤ 2)`,
    };
  } finally {
    await context.close();
  }
}

async function searchRow(env) {
  const HITS = 1000;
  const ROUNDS = 5;
  const hits = meetings(HITS).map((m, i) => ({
    ...m,
    title: `Pricing review ${i}: Q3 plan`,
    snippet: `we went over the q3 pricing proposal, then pricing for Q3 renewals and the rest of item ${i}`,
  }));
  const { context, tab } = await openConsole(env, { cmd_search: { value: hits } }, answerStamp('cmd_search'));
  try {
    const result = await tab.evaluate(
      async ([rounds, total]) => {
        const first = [];
        const whole = [];
        const rowsNow = () => document.querySelectorAll('#meeting-list .meeting-row').length;
        const region = document.getElementById('meeting-list-region');
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        for (let r = 0; r < rounds; r++) {
          searchFor('');
          while (rowsNow() > 0) await frame();
          window.__answered = null;
          searchFor(r % 2 ? 'pricing q3' : 'Pricing Q3');
          // Timed from the answer in hand (the 80 ms typing pause is not the page's work).
          while (window.__answered === null || rowsNow() < 100) await new Promise((resolve) => setTimeout(resolve, 0));
          void document.body.offsetHeight;
          first.push(performance.now() - window.__answered);
          // Then every hit, built as the reader scrolls to the end.
          const t0 = performance.now();
          while (rowsNow() < total) {
            region.scrollTop = region.scrollHeight;
            await frame();
          }
          whole.push(performance.now() - t0);
        }
        return { first, whole, marks: document.querySelectorAll('#meeting-list mark').length };
      },
      [ROUNDS, HITS],
    );
    return [
      `search: 1,000 hits highlighted for two words (${result.marks.toLocaleString('en')} marks): first 100 rows in ${ms(median(result.first))} from the answer in hand; the other 900 built while scrolling to the end in ${ms(median(result.whole))}, frames included (median of ${ROUNDS})`,
    ];
  } finally {
    await context.close();
  }
}

function markdownDocument(chars) {
  const parts = ['# Quarterly planning notes\n'];
  let i = 0;
  while (parts.join('').length < chars) {
    parts.push(
      `\n## Section ${i}\n\nParagraph ${i} covers the **pricing** review, the Q3 plan and the follow-ups we agreed on with the team. It links [the brief](https://pellum.app/brief) and keeps going for a while so the block is a realistic size.\n\n- item one of ${i}\n- item two of ${i}\n`,
    );
    i++;
  }
  return parts.join('').slice(0, chars);
}

async function documentRow(env) {
  const CHARS = 500000;
  const { context, tab } = await openConsole(env, {
    cmd_write_text_file: { value: null },
    cmd_set_open_artifact: { value: null },
    cmd_get_text_file_review: { value: { available: false } },
  });
  try {
    const present = await tab.evaluate(() => typeof window.showDocument === 'function');
    if (!present) return ['document: document viewer not on this page'];
    const text = markdownDocument(CHARS);
    const shown = await tab.evaluate(async (t) => {
      const t0 = performance.now();
      await showDocument('/home/ana/.orvane/assistant/artifacts/plan.md', 'plan.md', t, { editable: true, kind: 'markdown' });
      void document.body.offsetHeight;
      return { ms: performance.now() - t0, blocks: document.querySelectorAll('#doc-preview .md-block').length };
    }, text);
    if (!shown.blocks) return [`document: ${CHARS.toLocaleString('en')} characters shown in ${ms(shown.ms)}, but no .md-block to edit`];
    const block = tab.locator('#doc-preview .md-block').nth(Math.floor(shown.blocks / 2));
    await block.scrollIntoViewIfNeeded();
    const t0 = Date.now();
    await block.click();
    // The viewer's own editor: the page has other text areas (Recall's question box).
    const area = tab.locator('#doc-preview textarea.md-inline-editor');
    await area.waitFor({ timeout: 5000 });
    await area.fill('Paragraph edited in the bench.');
    await area.evaluate((a) => a.blur());
    const closed = await tab
      .waitForFunction(() => !document.querySelector('#doc-preview .md-inline-editor'), null, { timeout: 5000 })
      .then(() => true, () => false);
    const editMs = Date.now() - t0;
    const landed = await tab.evaluate(() => document.getElementById('doc-preview').textContent.includes('Paragraph edited in the bench.'));
    if (!closed || !landed) return [`document: the inline edit did not ${closed ? 'show in the viewer' : 'close'} within 5 s`];
    return [
      `document: ${CHARS.toLocaleString('en')} Markdown characters shown with source annotation in ${ms(shown.ms)} (${shown.blocks.toLocaleString('en')} blocks); one inline edit (click, change, blur) in ${editMs} ms`,
    ];
  } finally {
    await context.close();
  }
}

await withPages(async (env) => {
  for (const line of await loadRow(env)) console.log(line);
  const library = await libraryRow(env);
  for (const line of await searchRow(env)) console.log(line);
  for (const line of await documentRow(env)) console.log(line);
  for (const line of library.lines) console.log(line);
  console.log(library.headline);
});
