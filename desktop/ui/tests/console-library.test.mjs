// The console's list pane against the live mock with the clock paused: the library
// grouped by day, a slow inventory that never reads as an empty library, the silent
// patient retry and the unavailable state, a refresh that keeps the scroll, search
// with highlights, the Documents view, the ambient card, the first-run card, and
// outside text shown as text in English and pt-BR.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { openConsole, NOW, text } from './console-support.mjs';
import { setAnswers, calls, assertGranted, SENTINEL, missingTranslations } from './live-answers.mjs';

useBrowser();

const hoursAgo = (h) => new Date(NOW.getTime() - h * 3600000).toISOString();
const STILL_CHECKING =
  'Meeting inventory is still checking. Pellum limited this check to one background worker; try again after the current check finishes.';
const CAPACITY = 'private search projection capacity unavailable: another bounded private policy projection is active';

const MEETINGS = [
  { path: '/m/standup.md', title: 'Standup', date: hoursAgo(1), content_type: 'meeting', badges: ['recorded'] },
  { path: '/m/idea.md', title: '', date: hoursAgo(2), content_type: 'memo', badges: [] },
  { path: '/m/pricing.md', title: 'Pricing review', date: hoursAgo(24), content_type: 'meeting', badges: ['prepped', 'debriefed'] },
  { path: '/m/old.md', title: 'Kickoff', date: '2026-02-20T15:05:00Z', content_type: 'dictation', badges: [] },
];
const many = (n) =>
  Array.from({ length: n }, (_, i) => ({
    path: `/m/${i}.md`,
    title: `Meeting ${i}`,
    date: hoursAgo(1 + i / 100),
    content_type: 'meeting',
    badges: [],
  }));

// The page's region globals the other tasks provide, recorded instead.
async function recordRegionCalls(page) {
  await page.evaluate(() => {
    window.__region = [];
    for (const name of ['openMeeting', 'openRecallOnMeeting', 'openRecall', 'restoreRecallPhase', 'startMeetingRecording']) {
      window[name] = (...args) => {
        window.__region.push([name, ...args]);
        return Promise.resolve(true);
      };
    }
  });
}
const regionCalls = (page) => page.evaluate(() => window.__region);

// The catalogs' gaps among the texts of the list pane's library (the rest of the page
// belongs to other regions).
async function libraryUntranslated(page) {
  const mine = await page.evaluate(() => {
    const texts = new Set();
    const norm = (t) => t.trim().replace(/\s+/g, ' ');
    for (const root of document.querySelectorAll('#list-header-library, #meeting-list-region')) {
      for (const n of root.querySelectorAll('*')) {
        for (const a of ['placeholder', 'title', 'aria-label']) if (n.getAttribute(a)) texts.add(norm(n.getAttribute(a)));
        for (const c of n.childNodes) if (c.nodeType === 3 && norm(c.nodeValue)) texts.add(norm(c.nodeValue));
      }
    }
    return [...texts];
  });
  return (await missingTranslations(page)).filter((m) => mine.includes(m.replace(/^[^:]+: /, '')));
}
// The list region scrolls within a fixed height, as the pane gives it.
const fixRegionHeight = (page, px) =>
  page.evaluate((h) => {
    const region = document.getElementById('meeting-list-region');
    region.style.height = `${h}px`;
    region.style.flex = 'none';
  }, px);

// Runs what the console's start-up runs for the library: the setup state, then the list.
async function startLibrary(page) {
  await page.evaluate(() => refreshSetupState().then(() => loadMeetings()));
  await page.clock.runFor(50);
}

async function library(answers = {}, options = {}) {
  const opened = await openConsole(answers, options);
  await recordRegionCalls(opened.page);
  await startLibrary(opened.page);
  return opened;
}

// Answers `cmd_list_meetings` as a library that takes `ms` to list: the first call
// answers after that time; a call while it runs is refused as still checking.
const slowLibrary = (ms, rows) => async (page) => {
  await page.addInitScript(
    ([delay, value, busy]) => {
      document.addEventListener(
        'load',
        (event) => {
          if (!String(event.target.src || '').endsWith('/console-core.js')) return;
          const real = window.invoke;
          let until = null;
          window.__listCalls = 0;
          window.invoke = (name, args) => {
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
    assert.match(await row.locator('.meeting-time').textContent(), /^\d{1,2}:\d\d (AM|PM)$/);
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
    await scrollToEnd(300);
    assert.equal(await rows(), 300);
    const top = await page.evaluate(() => document.getElementById('meeting-list-region').scrollTop);
    await page.evaluate(() => loadMeetings({ keepScroll: true }));
    assert.equal(await rows(), 300, 'the rows read so far stay');
    assert.equal(await page.evaluate(() => document.getElementById('meeting-list-region').scrollTop), top);
    await scrollToEnd(450);
    assert.equal(await rows(), 450);
    assert.equal(await page.locator('#meeting-list .list-more').count(), 0);
    assert.equal(await page.locator('#meeting-list .meeting-title').last().textContent(), 'Meeting 449');
  } finally {
    await context.close();
  }
});

test('highlights split text into text nodes and mark elements, terms literal and case-insensitive', async () => {
  const { context, page } = await openConsole();
  try {
    const cases = [
      { text: 'Pricing for Q3 and pricing again', words: ['pricing', 'q3'], marks: ['Pricing', 'Q3', 'pricing'] },
      { text: 'a.b axb', words: ['a.b'], marks: ['a.b'] },
      { text: 'C++ (beta) [x]', words: ['c++', '(beta)'], marks: ['C++', '(beta)'] },
      { text: 'roadmap road', words: ['road', 'roadmap'], marks: ['roadmap', 'road'] },
      { text: SENTINEL, words: ['img'], marks: ['img'] },
      { text: 'nothing here', words: [], marks: [] },
    ];
    for (const c of cases) {
      const out = await page.evaluate(({ text: t, words }) => {
        const el = document.createElement('div');
        document.body.append(el);
        highlightInto(el, t, words);
        const kinds = [...el.childNodes].map((n) => (n.nodeType === 3 ? '#text' : n.localName));
        const result = { text: el.textContent, marks: [...el.querySelectorAll('mark')].map((m) => m.textContent), kinds };
        el.remove();
        return result;
      }, c);
      assert.equal(out.text, c.text, c.text);
      assert.deepEqual(out.marks, c.marks, c.text);
      assert.ok(out.kinds.every((k) => k === '#text' || k === 'mark'), `${c.text}: ${out.kinds}`);
    }
    assert.equal(await page.evaluate(() => window.__ran), undefined);
  } finally {
    await context.close();
  }
});

test('typing pricing q3 searches after 80 ms and highlights both words in titles and snippets; errors keep the rows', async () => {
  const hits = [
    { path: '/m/p.md', title: 'Pricing Q3 plan', date: hoursAgo(1), content_type: 'meeting', snippet: 'we agreed q3 pricing', badges: [] },
  ];
  const { context, page, problems } = await library({ cmd_list_meetings: { value: MEETINGS }, cmd_search: { value: hits } });
  try {
    await page.fill('#search-input', '  pricing q3 ');
    await page.clock.runFor(79);
    assert.equal((await calls(page, 'cmd_search')).length, 0);
    await page.clock.runFor(1);
    assert.deepEqual((await calls(page, 'cmd_search')).map((c) => c.args), [{ query: 'pricing q3' }]);
    assert.deepEqual(await page.locator('#meeting-list .meeting-title mark').allTextContents(), ['Pricing', 'Q3']);
    assert.deepEqual(await page.locator('#meeting-list .meeting-snippet mark').allTextContents(), ['q3', 'pricing']);
    assert.deepEqual(await page.evaluate(() => activeSearchWords()), ['pricing', 'q3']);

    await setAnswers(page, { cmd_search: { error: { code: 'search.index_failed', message: 'The search index is being rebuilt.' } } });
    await page.fill('#search-input', 'pricing');
    await page.clock.runFor(100);
    assert.equal(await text(page, '#search-error'), 'Search error: The search index is being rebuilt.');
    assert.equal(await page.locator('#meeting-list .meeting-row').count(), 1, 'an error clears nothing shown');

    const listed = (await calls(page, 'cmd_list_meetings')).length;
    await page.fill('#search-input', '');
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_list_meetings')).length, listed + 1, 'an empty query refreshes at once');
    assert.equal(await page.locator('#meeting-list .meeting-row').count(), MEETINGS.length);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('only the newest search answer renders', async () => {
  const { context, page } = await library({ cmd_list_meetings: { value: MEETINGS } });
  try {
    // The first query's answer arrives after the second's.
    await page.evaluate(() => {
      const real = window.invoke;
      window.invoke = (name, args) => {
        if (name !== 'cmd_search') return real(name, args);
        const rows = [{ path: `/m/${args.query}.md`, title: args.query, date: null, content_type: 'meeting' }];
        return new Promise((resolve) => setTimeout(() => resolve(rows), args.query === 'slow' ? 500 : 10));
      };
    });
    await page.fill('#search-input', 'slow');
    await page.clock.runFor(100);
    await page.fill('#search-input', 'fast');
    await page.clock.runFor(1000);
    assert.deepEqual(await page.locator('#meeting-list .meeting-title').allTextContents(), ['fast']);
  } finally {
    await context.close();
  }
});

test('the Documents view: labels, rows, a quiet reload that keeps the scroll, and leaving reloads the meetings', async () => {
  const now = NOW.getTime();
  const docs = [
    { path: '/d/a.md', filename: 'brief.md', mtime: now - 20000, source: 'meeting', meeting_slug: 'weekly-sync', kind: 'markdown' },
    { path: '/d/b.md', filename: 'notes.txt', mtime: now - 5 * 60000, source: 'assistant', meeting_slug: null, kind: 'text' },
    { path: '/d/c.md', filename: '', mtime: now - 3 * 3600000, source: 'prep', meeting_slug: null },
    { path: '/d/d.json', filename: 'data.json', mtime: now - 3 * 86400000, source: 'meeting', meeting_slug: null, kind: 'json' },
    ...Array.from({ length: 40 }, (_, i) => ({ path: `/d/x${i}.md`, filename: `x${i}.md`, mtime: now - 9 * 86400000, source: 'assistant', kind: 'markdown' })),
  ];
  const { context, page, problems } = await library(
    { cmd_list_meetings: { value: MEETINGS }, cmd_list_documents: { value: docs }, cmd_search: { value: [] } },
    { height: 600 },
  );
  try {
    await fixRegionHeight(page, 300);
    await page.fill('#search-input', 'pricing');
    await page.clock.runFor(100);
    await page.click('#documents-toggle');
    await page.clock.runFor(10);
    const toggle = page.locator('#documents-toggle');
    assert.equal(await toggle.innerText(), 'Meetings');
    assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
    assert.equal(await toggle.getAttribute('aria-label'), 'Back to meetings');
    assert.equal(await page.locator('#search-input').isDisabled(), true);
    assert.equal(await page.locator('#search-input').getAttribute('placeholder'), 'Documents');
    assert.equal(await page.locator('#search-input').inputValue(), '', 'entering clears the search');
    assert.deepEqual((await calls(page, 'cmd_list_documents')).at(-1).args, { limit: 200 });

    const rows = page.locator('#meeting-list .document-row');
    const meta = (i) => rows.nth(i).locator('.meeting-meta').textContent();
    assert.equal(await meta(0), 'just now · weekly-sync');
    assert.equal(await meta(1), '5m ago · assistant');
    assert.equal(await rows.nth(2).locator('.meeting-title').textContent(), 'Untitled');
    assert.equal(await meta(2), '3h ago · prep');
    assert.equal(await rows.nth(2).locator('.badge').textContent(), 'text', 'the kind defaults to text');
    assert.equal(await meta(3), '3d ago · meeting');

    await page.evaluate(() => {
      document.getElementById('meeting-list-region').scrollTop = 500;
      window.__firstRow = document.querySelector('#meeting-list .document-row');
    });
    const top = await page.evaluate(() => document.getElementById('meeting-list-region').scrollTop);
    const asked = (await calls(page, 'cmd_list_documents')).length;
    await page.clock.runFor(8000);
    assert.equal((await calls(page, 'cmd_list_documents')).length, asked + 2, 'a quiet reload every 4 s');
    assert.equal(await page.evaluate(() => window.__firstRow === document.querySelector('#meeting-list .document-row')), true);
    assert.equal(await page.evaluate(() => document.getElementById('meeting-list-region').scrollTop), top);

    const searched = (await calls(page, 'cmd_search')).length;
    const listed = (await calls(page, 'cmd_list_meetings')).length;
    await page.click('#documents-toggle');
    await page.clock.runFor(10);
    assert.equal(await toggle.innerText(), 'Documents');
    assert.equal(await toggle.getAttribute('aria-label'), 'Show documents');
    assert.equal(await page.locator('#search-input').getAttribute('placeholder'), 'Search recordings...');
    assert.equal((await calls(page, 'cmd_list_meetings')).length, listed + 1);
    assert.equal((await calls(page, 'cmd_search')).length, searched, 'not the old search');
    await page.clock.runFor(8000);
    assert.equal((await calls(page, 'cmd_list_documents')).length, asked + 2, 'leaving stops the quiet reload');

    await setAnswers(page, { cmd_list_documents: { value: [] } });
    await page.click('#documents-toggle');
    await page.clock.runFor(10);
    assert.equal(await text(page, '#meeting-list'), 'No documents yet.');
    assert.deepEqual(await libraryUntranslated(page), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a Documents row opens once through the viewer with the access answer, the row kind as fallback', async () => {
  const docs = [{ path: '/d/a.json', filename: 'a.json', mtime: NOW.getTime(), source: 'assistant', kind: 'json' }];
  const { context, page } = await library({
    cmd_list_documents: { value: docs },
    cmd_get_text_file_access: { value: { editable: true } },
    cmd_read_text_file: { value: '{"a": 1}' },
  });
  try {
    await page.evaluate(() => {
      window.__shown = [];
      window.showDocument = (...args) => {
        window.__shown.push(args);
        return new Promise((resolve) => setTimeout(() => resolve(true), 1000));
      };
      window.setDocumentStatus = (...args) => window.__shown.push(['status', ...args]);
    });
    await page.click('#documents-toggle');
    await page.clock.runFor(10);
    await page.click('#meeting-list .document-row');
    await page.locator('#meeting-list .document-row').press('Enter');
    await page.clock.runFor(1100);
    const shown = await page.evaluate(() => window.__shown);
    assert.deepEqual(shown[0], ['/d/a.json', 'a.json', '{"a": 1}', { editable: true, kind: 'json' }]);
    assert.equal(shown.length, 2, 'the second press came while it was still opening');
    assert.deepEqual(shown[1], ['status', 'Slow open — viewer setup 1.0s', 'warning']);
  } finally {
    await context.close();
  }
});

test('the ambient card: counts as chips, only memos and commitments are buttons', async () => {
  const cases = [
    { bundle: { recentMeetingCount: 3, recentMemoCount: 1, staleCommitmentCount: 2, losingTouchCount: 0 }, chips: ['3 meetings', '1 memo', '2 stale commitments'], buttons: ['1 memo', '2 stale commitments'] },
    { bundle: { recentMeetingCount: 0, recentMemoCount: 0, staleCommitmentCount: 0, losingTouchCount: 1 }, chips: ['1 losing-touch alert'], buttons: [] },
    { bundle: { recentMeetingCount: 0, recentMemoCount: 0, staleCommitmentCount: 0, losingTouchCount: 0, summary: 'Quiet week' }, chips: null },
  ];
  for (const c of cases) {
    const { context, page } = await library({ cmd_list_meetings: { value: MEETINGS }, cmd_proactive_context_bundle: { value: c.bundle } });
    try {
      if (!c.chips) {
        assert.equal(await page.locator('.ambient-card').count(), 0);
        continue;
      }
      assert.equal(await text(page, '.ambient-title'), 'Ambient Context');
      assert.deepEqual(await page.locator('.ambient-chips .chip').allTextContents(), c.chips);
      assert.deepEqual(await page.locator('.ambient-chips button.chip').allTextContents(), c.buttons);
      assert.deepEqual(await libraryUntranslated(page), []);
    } finally {
      await context.close();
    }
  }
});

test('the ambient bundle is cached, shared, and dropped when the inventory changes', async () => {
  const bundle = { recentMeetingCount: 2, recentMemoCount: 0, staleCommitmentCount: 0, losingTouchCount: 0 };
  const { context, page } = await library({ cmd_list_meetings: { value: MEETINGS }, cmd_proactive_context_bundle: { value: bundle } });
  try {
    assert.equal((await calls(page, 'cmd_proactive_context_bundle')).length, 1);
    await page.evaluate(() => loadMeetings());
    await page.clock.runFor(50);
    assert.equal((await calls(page, 'cmd_proactive_context_bundle')).length, 1, 'the same inventory uses the cache');
    await setAnswers(page, {
      cmd_list_meetings: { value: MEETINGS.slice(1) },
      cmd_proactive_context_bundle: { value: { ...bundle, recentMeetingCount: 5 } },
    });
    await page.evaluate(() => loadMeetings());
    await page.clock.runFor(50);
    assert.equal((await calls(page, 'cmd_proactive_context_bundle')).length, 2);
    assert.deepEqual(await page.locator('.ambient-chips .chip').allTextContents(), ['5 meetings']);
  } finally {
    await context.close();
  }
});

test('an empty library shows the first-run card; a model download moves, saves both settings and enables the test', async () => {
  const { context, page, problems } = await library({
    cmd_needs_setup: { value: { hasModel: false, needsSetup: true, activation: { milestones: {} }, standalone_live: { configured_backend: 'inherit' } } },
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
      const real = window.invoke;
      window.invoke = (name, args) =>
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
