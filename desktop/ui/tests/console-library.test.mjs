// The console's list pane against the live mock with the clock paused: the library
// grouped by day, a slow inventory that never reads as an empty library, the silent
// patient retry and the unavailable state, a refresh that keeps the scroll, the first-run
// card, and outside text shown as text in English and pt-BR.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { openConsole, NOW, text } from './console-support.mjs';
import fs from 'node:fs';
import path from 'node:path';
import { setAnswers, calls, assertGranted, leftOutParts, SENTINEL } from './live-answers.mjs';
import { uiDir } from './page-modules.mjs';
import { programAnswer } from './shim.mjs';
import { hoursAgo, MEETINGS, recordRegionCalls, libraryUntranslated, fixRegionHeight, library } from './console-library-support.mjs';

useBrowser();

const STILL_CHECKING =
  'Meeting inventory is still checking. Pellum limited this check to one background worker; try again after the current check finishes.';

const CAPACITY = 'private search projection capacity unavailable: another bounded private policy projection is active';

const many = (n) =>
  Array.from({ length: n }, (_, i) => ({
    path: `/m/${i}.md`,
    title: `Meeting ${i}`,
    date: hoursAgo(1 + i / 100),
    content_type: 'meeting',
    badges: [],
  }));

// What the program answers for a folder holding one entry of every kind it leaves out
// (the contract the library's tests hold to the program's own).
const LEFT_OUT = JSON.parse(fs.readFileSync(path.join(uiDir, 'contracts', 'library-left-out.json'), 'utf8')).answer;

const regionCalls = (page) => page.evaluate(() => window.__region);

// The row read at the top of the list and where it stands.
const topRow = (page) =>
  page.evaluate(() => {
    const at = document.getElementById('meeting-list-region').getBoundingClientRect().top;
    for (const row of document.querySelectorAll('#meeting-list .meeting-row')) {
      const box = row.getBoundingClientRect();
      if (box.bottom > at) return { title: row.querySelector('.meeting-title').textContent, offset: Math.round(box.top - at) };
    }
    return null;
  });

// Answers `cmd_list_meetings` as a library that takes `ms` to list: the first call
// answers after that time; a call while it runs is refused as still checking.
const slowLibrary = (ms, rows) => async (page) => {
  await page.addInitScript(
    ([delay, value, busy]) => {
      document.addEventListener(
        'load',
        (event) => {
          if (!String(event.target.src || '').endsWith('/console-core.js')) return;
          const real = window.__pellumShellInvoke;
          let until = null;
          window.__listCalls = 0;
          window.__pellumShellInvoke = (name, args) => {
            if (name !== 'cmd_list_meetings') return real(name, args);
            window.__listCalls += 1;
            const now = Date.now();
            if (until === null) {
              until = now + delay;
              return new Promise((resolve) => setTimeout(() => resolve(value), delay));
            }
            return now < until ? Promise.reject(busy) : Promise.resolve(value);
          };
        },
        true,
      );
    },
    [ms, rows, STILL_CHECKING],
  );
};

test('the library groups meetings by day with times, badges and types; a row opens its detail and ➜ discusses it', async () => {
  const { context, page, problems } = await library({ cmd_list_meetings: { value: MEETINGS } });
  try {
    const headers = await page.locator('#meeting-list .date-header').allTextContents();
    assert.deepEqual(headers.map((h) => h.toLowerCase()), ['today', 'yesterday', 'february 20, 2026']);
    const titles = await page.locator('#meeting-list .meeting-title').allTextContents();
    assert.deepEqual(titles, ['Standup', 'Untitled', 'Pricing review', 'Kickoff']);
    const row = page.locator('#meeting-list .meeting-row').nth(2);
    assert.deepEqual(await row.locator('.badge').allTextContents(), ['prepped', 'debriefed', 'meeting']);
    assert.match(await row.locator('.meeting-time').textContent(), /^\d\d:\d\d$/);
    assert.equal(await page.locator('#meeting-list .badge.type.memo').count(), 1);
    assert.equal(await page.locator('#meeting-list .badge.type.dictation').count(), 1);
    assert.equal(await page.locator('#meeting-list .badge.lifecycle.recorded').count(), 1);
    assert.equal(await page.locator('#list-loading').isHidden(), true);
    assert.equal(await page.locator('#first-run-card').count(), 0);

    await row.click();
    await page.locator('#meeting-list .meeting-row').nth(1).locator('.discuss').click();
    assert.deepEqual(await regionCalls(page), [
      ['openMeeting', '/m/pricing.md'],
      ['openRecallOnMeeting', '/m/idea.md', 'Meeting', { phase: 'debrief' }],
    ]);
    assert.deepEqual((await calls(page, 'cmd_list_meetings')).at(-1).args, { limit: 30 });
    assert.deepEqual(await libraryUntranslated(page), []);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a library that takes 7 s shows the loading texts, waits through the deadline and never reads as empty', async () => {
  const { context, page, problems } = await openConsole({}, { setup: slowLibrary(7000, MEETINGS) });
  try {
    await recordRegionCalls(page);
    // The console's own start-up asks first, so its read is the slow scan; a second load
    // here would only be refused as still checking and read as waiting from the start.
    assert.equal(await page.evaluate(() => window.__listCalls), 1, 'the start-up read the list once');
    const line = () => text(page, '#list-loading-text');
    const seen = [await line()];
    for (let t = 0; t < 9; t++) {
      await page.clock.runFor(1000);
      seen.push(await line());
      assert.equal(await page.locator('#first-run-card').count(), 0, `no first-run card at ${t + 1}s`);
      assert.equal(await page.locator('#list-unavailable').isHidden(), true, `no error state at ${t + 1}s`);
      if (await page.locator('#list-loading').isHidden()) break;
    }
    assert.equal(seen[0], 'Loading meetings…');
    assert.ok(seen.includes('Still loading your meetings… (3s)'), seen.join(' | '));
    assert.ok(seen.includes('Still loading your meetings… (4s)'), seen.join(' | '));
    assert.ok(seen.includes('Waiting for another Pellum task to finish…'), seen.join(' | '));
    assert.equal(await page.locator('#list-loading').isHidden(), true);
    assert.equal(await page.locator('#meeting-list .meeting-row').count(), MEETINGS.length);
    assert.equal(await text(page, '#search-error'), '');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a failed read retries once silently, then shows the unavailable state whose Try again reads while it runs', async () => {
  const failing = { cmd_list_meetings: { error: 'The meetings folder could not be read.' } };
  const { context, page, problems } = await library(failing);
  try {
    assert.equal((await calls(page, 'cmd_list_meetings')).length >= 2, true, 'one patient retry followed');
    assert.equal(await page.locator('#list-unavailable').isVisible(), true);
    assert.equal(await text(page, '#list-unavailable h3'), "Couldn't load your meetings");
    assert.equal(await page.locator('#first-run-card').count(), 0);
    assert.equal(await text(page, '#search-error'), 'Search error: The meetings folder could not be read.');

    await setAnswers(page, { cmd_list_meetings: { error: STILL_CHECKING } });
    await page.click('#list-try-again');
    await page.clock.runFor(50);
    assert.equal(await text(page, '#list-try-again'), 'Reading…');
    assert.equal(await page.locator('#list-try-again').isDisabled(), true);
    await setAnswers(page, { cmd_list_meetings: { value: MEETINGS } });
    await page.clock.runFor(1000);
    assert.equal(await page.locator('#list-unavailable').isHidden(), true);
    assert.equal(await page.locator('#meeting-list .meeting-row').count(), MEETINGS.length);
    assert.equal(await text(page, '#search-error'), '');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a private-projection capacity error keeps the list and reloads once after 250 ms without an error', async () => {
  const { context, page } = await library({ cmd_list_meetings: { value: MEETINGS } });
  try {
    await setAnswers(page, { cmd_list_meetings: { error: CAPACITY } });
    const before = (await calls(page, 'cmd_list_meetings')).length;
    await page.evaluate(() => {
      loadMeetings({ keepScroll: true });
      loadMeetings({ keepScroll: true });
    });
    await page.clock.runFor(50);
    assert.equal(await page.locator('#meeting-list .meeting-row').count(), MEETINGS.length);
    assert.equal(await text(page, '#search-error'), '');
    await setAnswers(page, { cmd_list_meetings: { value: MEETINGS.slice(0, 2) } });
    await page.clock.runFor(250);
    assert.equal((await calls(page, 'cmd_list_meetings')).length, before + 3, 'two loads and one pending reload');
    assert.equal(await page.locator('#meeting-list .meeting-row').count(), 2);
  } finally {
    await context.close();
  }
});

test('artifacts:changed refreshes after 350 ms of quiet, and an unchanged refresh keeps the scroll', async () => {
  const { context, page } = await library({ cmd_list_meetings: { value: many(80) } }, { height: 600 });
  try {
    await fixRegionHeight(page, 300);
    await page.evaluate(() => {
      document.getElementById('meeting-list-region').scrollTop = 900;
    });
    const top = await page.evaluate(() => document.getElementById('meeting-list-region').scrollTop);
    assert.ok(top > 0, 'the list scrolls');
    const before = (await calls(page, 'cmd_list_meetings')).length;
    await deliver(page, 'artifacts:changed', {});
    await page.clock.runFor(300);
    await deliver(page, 'artifacts:changed', {});
    await page.clock.runFor(300);
    assert.equal((await calls(page, 'cmd_list_meetings')).length, before, 'a later trigger restarts the delay');
    await page.clock.runFor(100);
    assert.equal((await calls(page, 'cmd_list_meetings')).length, before + 1);
    assert.equal(await page.evaluate(() => document.getElementById('meeting-list-region').scrollTop), top);
  } finally {
    await context.close();
  }
});

test('a long answer shows its first 100 rows, builds the rest on scroll, and a refresh keeps what was read', async () => {
  const { context, page } = await library({ cmd_list_meetings: { value: many(450) } });
  try {
    await fixRegionHeight(page, 400);
    const rows = () => page.locator('#meeting-list .meeting-row').count();
    assert.equal(await rows(), 100);
    // The tail is built when its marker scrolls into view (the browser's own frames).
    const scrollToEnd = async (count) => {
      await page.evaluate(() => {
        const region = document.getElementById('meeting-list-region');
        region.scrollTop = region.scrollHeight;
      });
      await page.clock.runFor(50);
      await page.locator('#meeting-list .meeting-row').nth(count - 1).waitFor({ state: 'attached', timeout: 5000 });
    };
    // Where the list stands once its layout has settled: rows built a frame before may
    // still move it on a busy machine.
    const settledTop = async () => {
      const read = () => page.evaluate(() => document.getElementById('meeting-list-region').scrollTop);
      let last = -1;
      let now = await read();
      while (now !== last) {
        last = now;
        await page.clock.runFor(50);
        now = await read();
      }
      return now;
    };
    await scrollToEnd(300);
    assert.equal(await rows(), 300);
    await settledTop();
    const read = await topRow(page);
    assert.notEqual(read, null);
    await page.evaluate(() => loadMeetings({ keepScroll: true }));
    assert.equal(await rows(), 300, 'the rows read so far stay');
    assert.deepEqual(await topRow(page), read, 'the refresh shows the row read, where it stood');
    await settledTop();
    assert.deepEqual(await topRow(page), read, 'and it stays there once the rows in view are drawn');
    await scrollToEnd(450);
    assert.equal(await rows(), 450);
    assert.equal(await page.locator('#meeting-list .list-more').count(), 0);
    assert.equal(await page.locator('#meeting-list .meeting-title').last().textContent(), 'Meeting 449');
  } finally {
    await context.close();
  }
});

// Rows of three heights over several days: every fourth carries badges enough to wrap
// its line, and a day's header comes every ten rows. Rows off screen are laid out at an
// estimate until drawn, so an offset put back over rows drawn afresh shows other rows
// than it did.
const varied = (n) =>
  Array.from({ length: n }, (_, i) => ({
    path: `/m/${i}.md`,
    title: `Meeting ${i}`,
    date: hoursAgo(1 + Math.floor(i / 10) * 24 + (i % 10) / 10),
    content_type: 'meeting',
    badges: i % 4 === 1 ? Array.from({ length: 40 }, () => 'debriefed') : i % 4 === 2 ? ['recorded'] : [],
  }));

// Holds the page's next call of `name` until `release(page)` lets its answer through.
const holdNext = (page, name) =>
  page.evaluate((n) => {
    const real = window.__pellumShellInvoke;
    window.__pellumShellInvoke = (call, args) => {
      if (call !== n) return real(call, args);
      window.__pellumShellInvoke = real;
      return new Promise((resolve) => (window.__release = () => resolve(real(call, args))));
    };
  }, name);
const release = (page) => page.evaluate(() => window.__release());

// The row at the top once the rows around it are drawn at their own heights: the same
// after three of the browser's own frames (an observer's first report comes with a
// frame, whatever the page's paused clock says).
const settledTopRow = async (page) => {
  const frames = () =>
    page.evaluate(async () => {
      for (let i = 0; i < 3; i++)
        await new Promise((resolve) => {
          const seen = new IntersectionObserver(() => {
            seen.disconnect();
            resolve();
          });
          seen.observe(document.body);
        });
    });
  let last = null;
  let now = await topRow(page);
  while (JSON.stringify(now) !== JSON.stringify(last)) {
    last = now;
    await page.clock.runFor(50);
    await frames();
    now = await topRow(page);
  }
  return now;
};

// Every refresh of a scrolled list keeps the row read at the top where it stood, whatever
// it draws afresh or above that row: the same inventory read again, a meeting that arrives
// with the recent context the card above the list shows for it, and that context or a
// file the listing now leaves out named only once the reader has moved on.
test('a refresh of a scrolled list keeps the row read at the top where it stood, with what it adds above it', async () => {
  const rows = varied(80);
  const bundle = { recentMeetingCount: 2, recentMemoCount: 0, staleCommitmentCount: 0, losingTouchCount: 0 };
  const arrived = { path: '/m/new.md', title: 'Just recorded', date: hoursAgo(0.5), content_type: 'meeting', badges: ['recorded'] };
  const arrival = { cmd_list_meetings: { value: [arrived, ...rows] }, cmd_proactive_context_bundle: { value: { ...bundle, recentMeetingCount: 3 } } };
  const again = (page) => page.evaluate(() => loadMeetings({ keepScroll: true }));
  const refreshes = [
    { name: 'the same inventory again', answers: {}, refresh: again },
    { name: 'a meeting arrives', answers: arrival, refresh: (page) => deliver(page, 'artifacts:changed', {}), card: '3 meetings' },
    {
      name: 'its recent context comes once the reader moved on',
      answers: arrival,
      refresh: (page) => deliver(page, 'artifacts:changed', {}),
      held: 'cmd_proactive_context_bundle',
      card: '3 meetings',
    },
    {
      name: 'a file left out is named once the reader moved on',
      answers: { cmd_library_left_out: { value: LEFT_OUT.slice(0, 1) } },
      refresh: again,
      held: 'cmd_library_left_out',
    },
  ];
  for (const r of refreshes) {
    const { context, page, problems } = await library(
      { cmd_list_meetings: { value: rows }, cmd_proactive_context_bundle: { value: bundle }, cmd_library_left_out: { value: [] } },
      { height: 700 },
    );
    try {
      await fixRegionHeight(page, 300);
      await page.evaluate(() => {
        document.getElementById('meeting-list-region').scrollTop = 1520;
      });
      let read = await settledTopRow(page);
      assert.ok(read && read.title !== 'Meeting 0', `${r.name}: the list scrolls`);
      await setAnswers(page, r.answers);
      if (r.held) await holdNext(page, r.held);
      await r.refresh(page);
      await page.clock.runFor(400);
      if (r.held) {
        await page.evaluate(() => {
          const region = document.getElementById('meeting-list-region');
          region.dispatchEvent(new WheelEvent('wheel', { deltaY: 120 }));
          region.scrollTop += 120;
        });
        read = await settledTopRow(page);
        await release(page);
        await page.clock.runFor(50);
      }
      if (r.card) assert.deepEqual(await page.locator('#meeting-list .ambient-card .chip').allTextContents(), [r.card], r.name);
      assert.deepEqual(await settledTopRow(page), read, `${r.name}: the row read stays where it stood`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('the first-run card names a standalone live engine chosen apart, from the program’s own setup answer', async () => {
  const chosen = programAnswer('cmd_needs_setup', { standalone_live: { configuredBackend: 'whisper' } });
  const { context, page, problems } = await library({ cmd_needs_setup: { value: chosen }, cmd_mark_activation_nudge_shown: { value: null } });
  try {
    assert.equal(
      await text(page, '#first-run-card .standalone-live'),
      `Standalone live transcript: Needs setup. ${chosen.standalone_live.detail}`,
    );
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('an empty library shows the first-run card; a model download moves, saves both settings and enables the test', async () => {
  const { context, page, problems } = await library({
    cmd_needs_setup: { value: { hasModel: false, needsSetup: true, activation: { milestones: {} }, standalone_live: { configuredBackend: 'inherit' } } },
    cmd_mark_activation_nudge_shown: { value: null },
    cmd_set_setting: { value: 'saved' },
  });
  try {
    assert.equal(await text(page, '#first-run-card .first-run-title'), 'Welcome to Pellum');
    assert.equal(await page.locator('#capture-footer').isHidden(), true);
    assert.deepEqual((await calls(page, 'cmd_mark_activation_nudge_shown')).map((c) => c.args), [{ kind: 'first-run-onboarding' }]);
    assert.equal(await page.locator('#first-run-record button').isDisabled(), true);

    // Held open until the test answers it.
    await page.evaluate(() => {
      const real = window.__pellumShellInvoke;
      window.__pellumShellInvoke = (name, args) =>
        name === 'cmd_download_model' ? new Promise((resolve, reject) => (window.__download = { resolve, reject })) : real(name, args);
    });
    await page.click('#first-run-model [data-model="base"]');
    await page.clock.runFor(10);
    const fill = () => page.evaluate(() => document.querySelector('#first-run-card .download-fill').style.width);
    assert.equal(await fill(), '20%');
    assert.equal(await text(page, '#first-run-card .download-text'), 'Downloading base model...');
    assert.equal(await page.locator('#first-run-model .model-choice:disabled').count(), 3);
    await page.clock.runFor(1000);
    assert.equal(await fill(), '24%');
    await page.clock.runFor(30000);
    assert.equal(await fill(), '86%', 'it stops climbing at 85%');

    await page.evaluate(() => window.__download.reject('Network is unreachable.'));
    await page.clock.runFor(10);
    assert.equal(await fill(), '0%');
    assert.equal(await text(page, '#first-run-card .download-text'), 'Error: Network is unreachable.');
    assert.equal(await page.locator('#first-run-card .download-progress.failed').count(), 1);
    assert.equal(await page.locator('#first-run-model .model-choice:disabled').count(), 0);

    await page.click('#first-run-model [data-model="tiny"]');
    await page.clock.runFor(10);
    await page.evaluate(() => window.__download.resolve('Model tiny ready.'));
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_set_setting')).map((c) => c.args), [
      { section: 'transcription', key: 'model', value: 'tiny' },
      { section: 'dictation', key: 'model', value: 'tiny' },
    ]);
    assert.equal(await text(page, '#first-run-model .step-state'), 'Done');
    assert.equal(await page.locator('#first-run-model .step-body').isHidden(), true);
    assert.equal(await page.locator('#first-run-record button').isDisabled(), false);
    await page.click('#first-run-record button');
    assert.deepEqual(await regionCalls(page), [['startMeetingRecording', {}]]);
    assert.deepEqual(await libraryUntranslated(page), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('status polls move the first-run card through recording, processing and saved', async () => {
  const { context, page } = await library({ cmd_needs_setup: { value: { hasModel: true, activation: { milestones: {} } } } });
  try {
    const step3 = page.locator('#first-run-watch');
    assert.equal(await step3.evaluate((n) => n.classList.contains('disabled')), true);
    const steps = [
      [{ phase: 'recording-first-artifact', milestones: { firstRecordingStartedAt: 'x' } }, 'Recording...'],
      [{ phase: 'processing-first-artifact', milestones: { firstRecordingStartedAt: 'x' } }, 'Processing...'],
      [{ milestones: { firstRecordingStartedAt: 'x', firstArtifactSavedAt: 'y' } }, 'Saved'],
    ];
    for (const [activation, state] of steps) {
      await page.evaluate((a) => consoleBus.emit('status', { recording: false, activation: a }), activation);
      assert.equal(await text(page, '#first-run-watch .step-state'), state);
      assert.equal(await step3.evaluate((n) => n.classList.contains('disabled')), false);
    }
    assert.equal(await step3.evaluate((n) => n.classList.contains('done')), true);
  } finally {
    await context.close();
  }
});

test('outside text through titles, snippets and document names runs nothing and shows literally, in pt-BR too', async () => {
  for (const language of ['en', 'pt-BR']) {
    const rows = [{ path: '/m/s.md', title: SENTINEL, date: hoursAgo(1), content_type: 'meeting', snippet: SENTINEL, badges: [] }];
    const { context, page, problems } = await library({
      cmd_get_ui_language: { value: language },
      cmd_list_meetings: { value: rows },
      cmd_search: { value: rows },
      cmd_list_documents: { value: [{ path: '/d/s', filename: SENTINEL, mtime: NOW.getTime(), source: 'meeting', meeting_slug: SENTINEL }] },
    });
    try {
      assert.equal(await page.locator('#meeting-list .meeting-title').textContent(), SENTINEL, await page.evaluate(() => document.getElementById('meeting-list-region').outerHTML));
      await page.fill('#search-input', 'bold');
      await page.clock.runFor(100);
      assert.equal(await page.locator('#meeting-list .meeting-snippet').textContent(), SENTINEL, await page.evaluate(() => document.getElementById('meeting-list').outerHTML));
      assert.deepEqual(await page.locator('#meeting-list .meeting-snippet mark').allTextContents(), ['bold']);
      await page.click('#documents-toggle');
      await page.clock.runFor(10);
      assert.equal(await page.locator('#meeting-list .meeting-title').textContent(), SENTINEL);
      assert.match(await page.locator('#meeting-list .meeting-meta').textContent(), /<img src=x/);
      assert.equal(await page.locator('#meeting-list img, #meeting-list script, #meeting-list b').count(), 0);
      assert.equal(await page.evaluate(() => window.__ran), undefined);
      if (language === 'pt-BR') assert.equal(await text(page, '#documents-toggle'), 'Reuniões');
      else assert.deepEqual(await libraryUntranslated(page), []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});


test('the files the listing leaves out are named with their own words in the interface’s language, paths and commands as written', async () => {
  const { context, page, problems } = await library({ cmd_list_meetings: { value: MEETINGS }, cmd_library_left_out: { value: LEFT_OUT } });
  try {
    await page.waitForSelector('#left-out-card');
    assert.equal(await page.locator('#left-out-card .left-out-title').textContent(), `${LEFT_OUT.length} files in the meetings folder are left out of the Library:`);
    const english = LEFT_OUT.map((f) => leftOutParts(f));
    for (const language of ['pt-BR', 'zh-CN', 'en']) {
      await deliver(page, 'ui:language', language);
      await page.clock.runFor(50);
      const shown = await page.locator('#left-out-card li').allTextContents();
      assert.equal(shown.length, LEFT_OUT.length, language);
      for (const [i, parts] of english.entries()) {
        const said = await page.evaluate((w) => window.OrvaneI18n.t(w), parts.words);
        assert.equal(shown[i], `${parts.path}: ${said}${parts.words.endsWith(' ') ? ' ' : ''}${parts.command}`, `${language}: ${LEFT_OUT[i].warning}`);
        if (language !== 'en') assert.notEqual(said, parts.words.trim(), `${language}: ${parts.words}`);
      }
    }
    assert.deepEqual(await libraryUntranslated(page), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
