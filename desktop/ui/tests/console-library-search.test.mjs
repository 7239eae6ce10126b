// The console's list pane against the live mock with the clock paused: search with
// highlights and only the newest answer shown, the Documents view, and the ambient card.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openConsole, NOW, text } from './console-support.mjs';
import { setAnswers, calls, SENTINEL } from './live-answers.mjs';
import { hoursAgo, MEETINGS, libraryUntranslated, fixRegionHeight, library } from './console-library-support.mjs';

useBrowser();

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
      const real = window.__pellumShellInvoke;
      window.__pellumShellInvoke = (name, args) => {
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
