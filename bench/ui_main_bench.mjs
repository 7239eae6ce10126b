// The main window's costs, measured side by side in one run: pellum.html served by
// pellum-ui-serve (the embedded table) in Debian's chromium through playwright-core,
// with the shell replaced by the page tests' shim. Rows: the Library opened on a
// 10,000-meeting answer beside the same on 10 meetings (and on 100, which draws as
// many rows as 10,000), to its first rows laid out; an unchanged background refresh of
// the Library, its rows added or removed counted by a MutationObserver (none is right)
// and timed; a three-hour meeting (2,000 transcript lines, notes with 300 citations)
// rendered, then one citation followed to its line; the status poll while the window
// is hidden, counted over ten minutes of page clock and timed per poll in real time.
// The library row's headline is last.
//
//   node bench/ui_main_bench.mjs   (after building pellum-ui-serve)
//
// PELLUM_UI_SERVE names the server (default build/desktop/assets/pellum-ui-serve),
// CHROMIUM the browser (default /usr/bin/chromium).
import { withPages, shimScript, grants, median } from './ui_bench_env.mjs';

const ms = (x) => `${x.toFixed(1)} ms`;
const NOW = new Date('2026-03-02T10:00:00Z');

const IDLE = {
  recording: false,
  starting: false,
  stopping: false,
  processing: false,
  lifecycle: 'idle',
  elapsed: null,
  statusText: null,
  processingJobs: [],
  processingStage: null,
  recordingNote: null,
  callEndCountdown: null,
  callEndStopped: null,
  abandonedCapture: null,
  latestOutput: null,
};
const BASE = {
  cmd_capture_status: { value: IDLE },
  cmd_get_ui_language: { value: 'en' },
  cmd_clock_hour_cycle: { value: 'h23' },
  cmd_desktop_capabilities: { value: { platform: 'linux', folderRevealLabel: 'Show in Folder', hidesWindowsFromScreenSharing: false } },
  cmd_take_webview_recovery: { value: false },
  cmd_get_settings: { value: { config_path: '/tmp/home/.orvane/config.toml', privacy: {}, call_detection: {}, notifications: {}, ui: { language: 'auto' } } },
  cmd_needs_setup: { value: { needsSetup: false, hasModel: true, modelName: 'small', engine: 'whisper' } },
  cmd_list_meetings: { value: [] },
  cmd_search: { value: [] },
  cmd_calendar_snapshot: { value: { events: [], calendars: [], accounts: [] } },
  cmd_spaces_state: { value: { version: 1, spaces: [], assignments: {} } },
  cmd_call_prompt_pending_consent: { value: null },
  cmd_check_whats_new: { value: { show: false } },
  cmd_pellum_mcp_selection: { value: [] },
  cmd_cloud_meeting_states: { value: {} },
  cmd_post_meeting_state: { error: 'not needed here' },
  cmd_draft_save: { value: null },
};

// The main window with the shim answering `answers`; `before` runs ahead of the page's
// scripts, `clock` installs the page clock (paused at NOW) before the page loads.
async function openMain(env, answers = {}, { before = null, clock = false } = {}) {
  const context = await env.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const tab = await context.newPage();
  await tab.addInitScript(shimScript({ label: 'main', grants, answers: { ...BASE, ...answers } }));
  if (before) await tab.addInitScript(before);
  if (clock) {
    await tab.clock.install({ time: new Date(NOW.getTime() - 1000) });
    await tab.clock.pauseAt(NOW);
  }
  await tab.goto(new URL('pellum.html', env.base).href, { waitUntil: 'load' });
  await tab.waitForSelector('html[data-scripts-loaded="true"]');
  if (clock) await tab.clock.runFor(2000);
  // The start-up sequence's first poll is in: the regions are up.
  await tab.waitForFunction(() => pellum.status !== null, null, { timeout: 10000 });
  if (!clock) await tab.waitForTimeout(300);
  return { context, tab };
}

const meetings = (n) =>
  Array.from({ length: n }, (_, i) => ({
    path: `/home/ana/Pellum/meetings/2026/${String(i).padStart(5, '0')} weekly sync.md`,
    title: `Weekly sync ${i} with the pricing team`,
    date: new Date(NOW.getTime() - (i + 1) * 3600000).toISOString(),
    duration: '30 min',
    content_type: i % 7 === 0 ? 'memo' : 'meeting',
    attendee_identities: [
      { name: 'Ana Lima', email: 'ana@pellum.test', is_self: true },
      { name: `Bruno Costa ${i % 50}`, email: `bruno${i % 50}@acme.test`, is_self: false },
    ],
    capture_origin: null,
  }));

// Stamps the moment each answer of `name` reaches the page (through the page's invoke).
const answerStamp = (name) => `(() => {
  window.__answered = null;
  document.addEventListener('DOMContentLoaded', () => {
    const real = window.invoke;
    window.invoke = (n, a) => n !== ${JSON.stringify(name)} ? real(n, a) : real(n, a).then((v) => { window.__answered = performance.now(); return v; });
  }, { capture: true, once: true });
})();`;

// Opens the Library `rounds` times from Today on an answer of `n` meetings: from the ask
// to the first rows laid out, and the page's own part from the answer in hand. The open
// tab is handed on for the refresh row.
async function libraryOpens(env, n, rounds) {
  const rows = meetings(n);
  const answer = JSON.stringify(rows);
  const opened = await openMain(env, { cmd_search: { value: rows }, cmd_list_meetings: { value: rows } }, { before: answerStamp('cmd_search') });
  const times = await opened.tab.evaluate(
    async ([rounds, want]) => {
      const out = [];
      const list = document.getElementById('lib-rows');
      for (let r = 0; r < rounds; r++) {
        // A fresh list each round: the Library opened, not refreshed.
        show('home', false);
        list.replaceChildren();
        void document.body.offsetHeight;
        window.__answered = null;
        const t0 = performance.now();
        await openLibrary({ focus: false });
        void document.body.offsetHeight; // style and layout of what was added
        const t1 = performance.now();
        const drawn = list.querySelectorAll(':scope > .meeting-row').length;
        if (drawn !== want) throw new Error(`${drawn} rows drawn, not ${want}`);
        out.push({ total: t1 - t0, page: t1 - window.__answered });
        await new Promise((resolve) => setTimeout(resolve, 150));
      }
      return out;
    },
    [rounds, Math.min(n, 100)],
  );
  const parse = await opened.tab.evaluate(
    ([text, rounds]) => {
      const out = [];
      for (let r = 0; r < rounds; r++) {
        const t0 = performance.now();
        JSON.parse(text);
        out.push(performance.now() - t0);
      }
      return out;
    },
    [answer, rounds],
  );
  return {
    ...opened,
    total: median(times.map((x) => x.total)),
    page: median(times.map((x) => x.page)),
    parse: median(parse),
    megabytes: answer.length / 1e6,
  };
}

// The Library asked to reload with the same answer: rows added or removed under the
// list (none is right), other changes inside it, and the time of the reload.
async function refreshRow(tab, rounds) {
  const result = await tab.evaluate(async (rounds) => {
    const list = document.getElementById('lib-rows');
    const isRow = (node) => node.nodeType === Node.ELEMENT_NODE && node.classList.contains('meeting-row');
    const out = [];
    for (let r = 0; r < rounds; r++) {
      let rows = 0;
      let inside = 0;
      const count = (records) => {
        for (const record of records) {
          if (record.type === 'childList' && record.target === list)
            rows += [...record.addedNodes].filter(isRow).length + [...record.removedNodes].filter(isRow).length;
          else inside += 1;
        }
      };
      const observer = new MutationObserver(count);
      observer.observe(list, { childList: true, subtree: true, attributes: true, characterData: true });
      const t0 = performance.now();
      await reloadLibrary();
      void document.body.offsetHeight;
      const t1 = performance.now();
      count(observer.takeRecords());
      observer.disconnect();
      out.push({ ms: t1 - t0, rows, inside });
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return { out, shown: list.querySelectorAll(':scope > .meeting-row').length };
  }, rounds);
  const worst = (key) => Math.max(...result.out.map((x) => x[key]));
  return `library refresh, unchanged, ${result.shown} rows shown of 10,000: ${worst('rows')} rows added or removed (goal: 0), ${worst('inside')} other changes inside the list; ${ms(median(result.out.map((x) => x.ms)))} from the ask to laid out, through the mock (median of ${rounds})`;
}

// --- the meeting document -----------------------------------------------------

const clock = (s) => {
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = String(s % 60).padStart(2, '0');
  return h ? `${h}:${String(m).padStart(2, '0')}:${sec}` : `${m}:${sec}`;
};

// A three-hour meeting: `lines` transcript lines spread over 10,800 s, and notes whose
// `cites` citations each name a time up to 20 s after a line (the page finds the line).
function longMeeting(path, lines, cites) {
  const SPAN = 3 * 3600;
  const at = (i) => Math.floor((i * SPAN) / lines);
  const transcript = Array.from(
    { length: lines },
    (_, i) => `[SPEAKER_${i % 4} ${clock(at(i))}] Line ${i}: we went over the pricing proposal for the third quarter and what the renewals need from us.`,
  ).join('\n');
  const cite = (k) => clock(at(Math.floor((k * lines) / cites)) + (k % 21));
  let k = 0;
  const next = () => cite(k++);
  const summary = [];
  for (let p = 0; p < cites / 5; p++) summary.push(`Paragraph ${p} of the summary: the team agreed on the plan [${next()}] and the budget [${next()}].`);
  const keyPoints = [];
  for (let p = 0; p < cites / 5; p++) keyPoints.push(`- Point ${p}: the renewals depend on the new tiers [${next()}]`);
  const actions = [];
  while (k < cites) actions.push(`- Follow up on item ${k} with Bruno [${next()}]`);
  return {
    path,
    title: 'Quarterly planning, three hours',
    date: '2026-03-02T09:00:00Z',
    duration: '3:00:00',
    status: 'complete',
    content_type: 'meeting',
    attendees: ['Ana Souza', 'Bruno Lima', 'Carla Dias', 'Davi Melo'],
    speaker_map: [0, 1, 2, 3].map((i) => ({ speaker_label: `SPEAKER_${i}`, name: ['Ana', 'Bruno', 'Carla', 'Davi'][i], confidence: 'high' })),
    sections: [
      { heading: 'Summary', content: summary.join('\n\n') },
      { heading: 'Key Points', content: keyPoints.join('\n') },
      { heading: 'Action Items', content: actions.join('\n') },
      { heading: 'Transcript', content: transcript },
    ],
    decisions: [],
    action_items: [],
    edited_sections: [],
    summary_issue: null,
  };
}

async function meetingRow(env) {
  const LINES = 2000;
  const CITES = 300;
  const ROUNDS = 5;
  const FOLLOWS = 7;
  const path = '/home/ana/Pellum/meetings/2026-03-02 quarterly planning.md';
  const detail = longMeeting(path, LINES, CITES);
  const { context, tab } = await openMain(env, { cmd_get_meeting_detail: { value: detail } });
  try {
    const shown = await tab.evaluate(
      async ([p, rounds]) => {
        const out = [];
        for (let r = 0; r < rounds; r++) {
          show('home', false);
          void document.body.offsetHeight;
          const t0 = performance.now();
          await openMeeting(p, { focus: false });
          void document.body.offsetHeight;
          out.push(performance.now() - t0);
          await new Promise((resolve) => setTimeout(resolve, 150));
        }
        return {
          out,
          lines: document.querySelectorAll('#meeting-transcript .nd-tline').length,
          chips: document.querySelectorAll('#meeting-doc button.nd-time').length,
        };
      },
      [path, ROUNDS],
    );
    if (shown.lines !== LINES) return [`meeting: ${shown.lines} transcript lines drawn, not ${LINES}: the row did not run`];
    // The citation of the latest time: the jump goes furthest down the transcript.
    const followed = await tab.evaluate(async (rounds) => {
      const chips = [...document.querySelectorAll('#meeting-doc button.nd-time')];
      if (!chips.length) return { error: 'no citation chip to follow' };
      const chip = chips.reduce((a, b) => (Number(b.dataset.seconds) > Number(a.dataset.seconds) ? b : a));
      const out = [];
      for (let r = 0; r < rounds; r++) {
        meetingSelectTab('notes', false);
        window.scrollTo(0, 0);
        chip.scrollIntoView({ block: 'center' });
        void document.body.offsetHeight;
        const t0 = performance.now();
        chip.click();
        void document.body.offsetHeight;
        out.push(performance.now() - t0);
        const target = document.querySelector('#meeting-transcript .nd-target');
        if (!target || target.dataset.seconds !== chip.dataset.seconds) return { error: `the click on ${chip.textContent} did not mark its line` };
        const box = target.getBoundingClientRect();
        if (box.bottom < 0 || box.top > window.innerHeight) return { error: `the line of ${chip.textContent} was marked but not scrolled into view` };
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      return { out, label: chip.textContent };
    }, FOLLOWS);
    const render = `meeting: three hours, ${LINES.toLocaleString('en')} transcript lines, notes with ${CITES} citations (${shown.chips} chips that jump): rendered from the ask to laid out in ${ms(median(shown.out))} (median of ${ROUNDS})`;
    if (followed.error) return [render, `meeting: citation: ${followed.error}`];
    return [render, `meeting: one citation (${followed.label}, the latest) followed by a click to its transcript line, tab switched and scrolled: ${ms(median(followed.out))} (median of ${FOLLOWS})`];
  } finally {
    await context.close();
  }
}

// --- the status poll, window hidden ---------------------------------------------

// Makes the document read as hidden (the state a hidden window's page is in) and says so.
const HIDE = () => {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
  document.dispatchEvent(new Event('visibilitychange'));
};
const statusCalls = (tab) => tab.evaluate(() => window.__pellumShellCalls.filter((c) => c.name === 'cmd_capture_status').length);

async function pollRow(env) {
  const SPAN_MS = 10 * 60 * 1000;
  const REAL_MS = 9000;
  const lines = [];
  // The count: ten minutes of page clock, fast forwarded.
  {
    const { context, tab } = await openMain(env, {}, { clock: true });
    try {
      await tab.evaluate(HIDE);
      const before = await statusCalls(tab);
      await tab.clock.runFor(SPAN_MS);
      const n = (await statusCalls(tab)) - before;
      lines.push(
        `status poll, window hidden: ${n} cmd_capture_status calls in 10 minutes of page clock (one every 1,500 ms would be ${SPAN_MS / 1500}; a page that rests while hidden would make none)`,
      );
    } finally {
      await context.close();
    }
  }
  // The cost: real time, each poll timed in the page, the page's task time from the browser.
  {
    const { context, tab } = await openMain(env);
    try {
      const cdp = await context.newCDPSession(tab);
      await cdp.send('Performance.enable');
      await tab.evaluate(HIDE);
      await tab.evaluate(() => {
        window.__pollTimes = [];
        const real = window.capturePollOnce;
        window.capturePollOnce = async (...args) => {
          const t0 = performance.now();
          try {
            return await real(...args);
          } finally {
            window.__pollTimes.push(performance.now() - t0);
          }
        };
      });
      const metric = async (name) => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name)?.value ?? 0;
      const before = await statusCalls(tab);
      const task0 = await metric('TaskDuration');
      const script0 = await metric('ScriptDuration');
      await tab.waitForTimeout(REAL_MS);
      const task1 = await metric('TaskDuration');
      const script1 = await metric('ScriptDuration');
      const n = (await statusCalls(tab)) - before;
      const times = await tab.evaluate(() => window.__pollTimes);
      const per = (x) => (n ? `${((x * 1000) / n).toFixed(2)} ms` : 'n/a');
      lines.push(
        `status poll, window hidden, ${REAL_MS / 1000} s real time: ${n} calls; one poll in the page ${times.length ? ms(median(times)) : 'n/a'} (median of ${times.length}); the page's whole task time per call ${per(task1 - task0)}, its script time ${per(script1 - script0)}`,
      );
    } finally {
      await context.close();
    }
  }
  return lines;
}

await withPages(async (env) => {
  const ROUNDS = 9;
  const small = await libraryOpens(env, 10, ROUNDS);
  await small.context.close();
  // 100 meetings draw the same 100 rows as 10,000: what the rest of the library costs.
  const hundred = await libraryOpens(env, 100, ROUNDS);
  await hundred.context.close();
  const large = await libraryOpens(env, 10000, ROUNDS);
  let refresh;
  try {
    refresh = await refreshRow(large.tab, 5);
  } finally {
    await large.context.close();
  }
  const library = [
    `library: ${(10000).toLocaleString('en')} meetings (${large.megabytes.toFixed(1)} MB answer), from asking for the Library view through the mock transport (which copies the answer by JSON stringify and parse) to the first 100 rows laid out ${ms(large.total)}; the page's own part, from the answer in hand, ${ms(large.page)}; JSON.parse of the answer alone ${ms(large.parse)} (median of ${ROUNDS})`,
    `library: 10 meetings (10 rows), the same way: ${ms(small.total)}; the page's own part ${ms(small.page)} (median of ${ROUNDS})`,
    `library: 100 meetings (the same 100 rows as 10,000), the same way: ${ms(hundred.total)}; the page's own part ${ms(hundred.page)} (median of ${ROUNDS})`,
  ];
  for (const line of library) console.log(line);
  console.log(refresh);
  for (const line of await meetingRow(env)) console.log(line);
  for (const line of await pollRow(env)) console.log(line);
  console.log(
    `library at 10,000 meetings: opens in ${large.total.toFixed(1)} ms, ratio ${(large.total / small.total).toFixed(2)} to a library of 10 (goal: ratio ≤ 1.5)`,
  );
});
