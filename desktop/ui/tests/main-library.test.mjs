// The main window's Library, its meeting rows and Dictations against the live mock: a
// large library drawn a page at a time, background refreshes that rebuild nothing and
// keep the focus, the names line, suggestions asked once, capture origins, meeting
// links, the paste outcomes of a dictation, and outside text shown as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { useBrowser, deliver } from './harness.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, sentenceGaps, leftOutParts, SENTINEL } from './live-answers.mjs';
import { openMain, withStorage, spyOn, regionCalls } from './main-support.mjs';
import { MEETING_ANSWERS } from './main-meeting-fixtures.mjs';
import { uiDir } from './page-modules.mjs';

useBrowser();

const meeting = (i, extra = {}) => ({
  path: `/home/ana/Pellum/meetings/2026-02-${String((i % 27) + 1).padStart(2, '0')} m${i}.md`,
  title: `Meeting ${i}`,
  date: '2026-02-10',
  duration: '30 min',
  content_type: 'meeting',
  attendee_identities: [
    { name: 'Ana Lima', email: 'ana@pellum.test', is_self: true },
    { name: 'Bruno Costa', email: 'bruno@acme.test', is_self: false },
  ],
  capture_origin: null,
  ...extra,
});
const many = (n) => Array.from({ length: n }, (_, i) => meeting(i));

// The meeting region's opener, recorded.
const recordOpen = spyOn(['openMeeting']);
const opened = async (page) => (await regionCalls(page, 'openMeeting')).map((c) => c.args);

const LIB_REGIONS = ['library-header', 'saved-view', 'dictation-view'];
const clean = (problems) => problems.filter((p) => !p.includes('floating-appearance'));

async function library(answers, options = {}) {
  const opened = await openMain({ cmd_search: { value: [] }, ...answers }, options);
  await opened.page.evaluate(() => openLibrary());
  await opened.page.clock.runFor(20);
  return opened;
}

test('a large Library draws 100 rows until the reader scrolls, then the next page', { timeout: 60000 }, async () => {
  const { context, page, problems } = await library({ cmd_search: { value: many(250) } });
  try {
    await page.evaluate(() => document.addEventListener('pellum:meetings-rendered', (e) => (window.__rendered = e.target.id)));
    assert.equal(await page.locator('#lib-rows > .meeting-row').count(), 100);
    assert.equal(await page.locator('#lib-status').innerText(), '250 meetings saved on this computer');
    assert.equal(await page.locator('#lib-more').innerText(), 'Show 100 more · 150 left');
    await page.locator('#lib-more').focus();
    await page.keyboard.press('Enter');
    await page.clock.runFor(20);
    assert.equal(await page.evaluate(() => window.__rendered), 'lib-rows', 'the drawn list announces itself');
    assert.equal(await page.locator('#lib-rows > .meeting-row').count(), 200);
    assert.equal(
      await page.evaluate(() => document.activeElement.closest('.meeting-row')?.dataset.path),
      many(250)[100].path,
      'the focus moves to the first new row',
    );
    // Coming within reach of the screen loads the rest by itself.
    await page.locator('#lib-more').scrollIntoViewIfNeeded();
    await page.waitForFunction(() => document.querySelectorAll('#lib-rows > .meeting-row').length === 250);
    assert.equal(await page.locator('#lib-more').isHidden(), true);
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

// Every way back to a Library scrolled far down: the meeting's Back and Escape come back
// to the row the meeting was opened from, focused where it stood; Settings' Back comes
// back to the same place. The rows drawn by then stay drawn.
test('back in a large Library returns to the row the reader left', { timeout: 120000 }, async () => {
  const list = many(2013);
  const row = list[1500];
  const ways = [
    { name: 'the meeting’s Back', leave: (page) => page.locator(`#lib-rows .row-open[data-path="${row.path}"]`).click(), back: (page) => page.locator('#meeting-back').click(), focused: true },
    { name: 'Escape in the meeting', leave: (page) => page.locator(`#lib-rows .row-open[data-path="${row.path}"]`).click(), back: (page) => page.keyboard.press('Escape'), focused: true },
    { name: 'Settings’ Back', leave: (page) => page.locator('#sidebar-settings').click(), back: (page) => page.keyboard.press('Escape'), focused: false },
  ];
  const { context, page, problems } = await library({ cmd_search: { value: list }, ...MEETING_ANSWERS });
  try {
    // The button is pressed where it stands: brought into view, it may load the next rows by
    // itself first and move under the pointer.
    while ((await page.locator('#lib-rows > .meeting-row').count()) <= 1500) {
      await page.locator('#lib-more').evaluate((el) => el.click());
      await page.clock.runFor(20);
    }
    const open = page.locator(`#lib-rows .row-open[data-path="${row.path}"]`);
    await open.evaluate((el) => el.scrollIntoView({ block: 'center' }));
    await page.clock.runFor(1000);
    const drawn = await page.locator('#lib-rows > .meeting-row').count();
    const stood = await open.evaluate((el) => [Math.round(el.getBoundingClientRect().top), Math.round(window.scrollY)]);
    for (const way of ways) {
      await way.leave(page);
      await page.waitForFunction(() => pellum.view !== 'saved');
      await page.clock.runFor(100);
      await way.back(page);
      await page.waitForFunction(() => pellum.view === 'saved');
      await page.clock.runFor(500);
      assert.equal(await page.locator('#lib-rows > .meeting-row').count(), drawn, way.name);
      assert.deepEqual(await open.evaluate((el) => [Math.round(el.getBoundingClientRect().top), Math.round(window.scrollY)]), stood, way.name);
      if (way.focused) assert.equal(await page.evaluate(() => document.activeElement.dataset.path), row.path, way.name);
    }
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('a background refresh that changes nothing rebuilds no row and keeps the focus; a new meeting builds one row', { timeout: 60000 }, async () => {
  const list = many(12);
  const { context, page, problems } = await library({ cmd_search: { value: list } });
  try {
    await page.locator('#lib-rows .row-open').nth(3).focus();
    await page.evaluate(() => {
      window.__mutations = 0;
      for (const row of document.querySelectorAll('#lib-rows > .meeting-row')) row.__old = true;
      new MutationObserver((records) => (window.__mutations += records.length)).observe(document.getElementById('lib-rows'), {
        childList: true,
        subtree: true,
        characterData: true,
        attributes: true,
      });
    });
    await deliver(page, 'artifacts:changed', null);
    await page.clock.runFor(50);
    assert.equal(await page.evaluate(() => window.__mutations), 0);
    assert.equal(await page.evaluate(() => document.activeElement.closest('.meeting-row')?.dataset.path), list[3].path);

    // One new meeting at the top and one renamed: two rows built, the rest kept in place.
    const next = [meeting(99, { title: 'Fresh' }), ...list.map((m, i) => (i === 5 ? { ...m, title: 'Renamed' } : m))];
    await setAnswers(page, { cmd_search: { value: next } });
    await deliver(page, 'artifacts:changed', null);
    await page.clock.runFor(50);
    const rows = await page.evaluate(() => [...document.querySelectorAll('#lib-rows > .meeting-row')].map((r) => !!r.__old));
    assert.equal(rows.length, 13);
    assert.deepEqual(
      rows.map((old, i) => (old ? '' : i)).filter((x) => x !== ''),
      [0, 6],
    );
    assert.equal(await page.evaluate(() => document.activeElement.closest('.meeting-row')?.dataset.path), list[3].path);
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('the names line and the counterpart organization', { timeout: 60000 }, async () => {
  const { context, page } = await openMain();
  try {
    const me = { name: 'Ana Lima', email: 'ana@pellum.test', is_self: true };
    const p = (name, email = '') => ({ name, email, is_self: false });
    const cases = [
      { people: [], names: '' },
      { people: [me], names: 'Me' },
      { people: [me, p('Bruno Costa')], names: 'Bruno Costa' },
      { people: [me, p('', 'dev.ops@acme.test')], names: 'dev.ops@acme.test' },
      { people: [p('Bruno Costa'), p('Caio Reis')], names: 'Bruno & Caio' },
      // Someone from an organization comes before the people without one.
      { people: [p('Bruno Costa'), p('Caio Reis'), p('', 'dora@x.test')], names: 'dora, Bruno & Caio' },
      { people: [me, p('Bruno'), p('Caio'), p('Dora'), p('Eva')], names: 'Bruno, Caio & 2 others' },
      // Two organizations of two people each: the one invited first comes first.
      {
        people: [me, p('Zed', 'zed@beta.test'), p('Yan', 'yan@acme.test'), p('Xia', 'xia@beta.test'), p('Wu', 'wu@acme.test')],
        names: 'Zed, Xia & 2 others',
        organization: 'beta.test',
      },
      // The larger organization wins over the first invited; the person's own domain never counts.
      {
        people: [me, p('Ola', 'ola@pellum.test'), p('Yan', 'yan@acme.test'), p('Pia', 'pia@beta.test'), p('Wu', 'wu@acme.test')],
        names: 'Yan, Wu & 2 others',
        organization: 'acme.test',
      },
    ];
    const got = await page.evaluate(
      (all) =>
        all.map((c) => ({
          names: PellumMeetingRows.namesLine(c.people, { ownDomains: ['pellum.test'] }),
          organization: PellumMeetingRows.counterparts(c.people, { ownDomains: ['pellum.test'] }).organization,
        })),
      cases,
    );
    cases.forEach((c, i) => {
      assert.equal(got[i].names, c.names, JSON.stringify(c.people));
      if (c.organization) assert.equal(got[i].organization, c.organization);
    });
  } finally {
    await context.close();
  }
});

test('row meta lines: people, duration, device origins, notes and the space', { timeout: 60000 }, async () => {
  const rows = [
    meeting(1, { attendee_identities: [], attendees: [] }),
    meeting(2, { content_type: 'note', title: 'Ideas', attendee_identities: [] }),
    meeting(3, { content_type: 'memo', title: 'Walk', attendee_identities: [], capture_origin: 'Watch' }),
    meeting(4, { title: 'Searched', snippet: '## Pricing\n- **renewal** talk\n[SPEAKER_01 12:03] we agreed', capture_origin: undefined }),
    meeting(5, { content_type: 'note', title: 'Mine', attendee_identities: [{ name: 'Ana Lima', email: 'ana@acme.com', is_self: true }] }),
  ];
  delete rows[3].capture_origin;
  const { context, page, problems } = await library({
    cmd_search: { value: rows },
    cmd_capture_origins: { value: { [rows[3].path]: 'iPhone' } },
  });
  try {
    const meta = await page.locator('#lib-rows .row-meta').allInnerTexts();
    assert.deepEqual(meta.slice(0, 3), ['Speakers not identified · 30 min', 'Me', '30 min · quick note']);
    assert.match(await page.locator('#lib-rows .row-head').nth(2).innerText(), /Watch/);
    assert.equal(await page.locator('#lib-rows .row-snippet').innerText(), 'Pricing renewal talk we agreed');
    const asked = await calls(page, 'cmd_capture_origins');
    assert.deepEqual(asked.map((c) => c.args.paths), [[rows[3].path]], 'only rows without an origin are asked, once');
    await page.waitForFunction(() => /from iPhone/.test(document.querySelectorAll('#lib-rows .row-meta')[3].textContent));
    await deliver(page, 'artifacts:changed', null);
    await page.clock.runFor(50);
    assert.equal((await calls(page, 'cmd_capture_origins')).length, 1);
    // The tooltip names everyone, while the line's own "Me" stays translatable.
    const mine = page.locator('#lib-rows .meeting-row').nth(4);
    assert.equal(await mine.locator('.row-meta').innerText(), 'Me');
    assert.equal(await mine.locator('.row-meta-tip').getAttribute('title'), 'Ana Lima');
    assert.equal(await mine.locator('.row-meta > span', { hasText: 'Me' }).evaluate((n) => !!n.closest('[data-i18n-skip]')), false);
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('a note and its copies are rows that each say which file they are, to the eye and to a screen reader', { timeout: 60000 }, async () => {
  const dir = '/home/ana/Pellum/meetings';
  const twin = (file) => meeting(1, { title: 'Budget sync', attendee_identities: [], attendees: [], path: `${dir}/${file}` });
  const rows = [
    twin('budget-sync.md'),
    twin('budget-sync (copy).md'),
    twin('budget-sync.sync-conflict-20260210-101010-ABCDEFG.md'),
    twin('2026/budget-sync.md'),
    meeting(2),
  ];
  const { context, page, problems } = await library({ cmd_search: { value: rows } });
  try {
    const meta = await page.locator('#lib-rows .row-meta').allInnerTexts();
    assert.deepEqual(meta, [
      'Speakers not identified · 30 min · meetings/budget-sync.md',
      'Speakers not identified · 30 min · budget-sync (copy).md',
      'Speakers not identified · 30 min · budget-sync.sync-conflict-20260210-101010-ABCDEFG.md',
      'Speakers not identified · 30 min · 2026/budget-sync.md',
      'Bruno Costa · 30 min',
    ]);
    const names = await page.locator('#lib-rows .row-open').evaluateAll((nodes) => nodes.map((n) => n.textContent));
    assert.equal(new Set(names).size, names.length, 'no two rows read alike');
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('two faces of a row leave the first one’s initials whole', { timeout: 60000 }, async () => {
  const two = meeting(1, {
    attendee_identities: [
      { name: 'Bruno Costa', email: 'bruno@acme.test', is_self: false },
      { name: 'Caio Reis', email: 'caio@acme.test', is_self: false },
    ],
  });
  const { context, page, problems } = await library({ cmd_search: { value: [two] } });
  try {
    const faces = await page.$$eval('#lib-rows .meeting-row .row-face', (els) =>
      els.map((el) => {
        const r = el.getBoundingClientRect();
        return { left: r.left, right: r.right, width: r.width };
      }),
    );
    assert.equal(faces.length, 2);
    const covered = Math.max(0, faces[0].right - faces[1].left) / faces[0].width;
    assert.ok(covered <= 0.2, `the second face covers ${Math.round(covered * 100)}% of the first`);
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

// What the program answers for a folder holding one entry of every kind it leaves out
// (the contract the library's tests hold to the program's own): each file's path, the
// listing's own sentence for it and that sentence after the path.
const LEFT_OUT = JSON.parse(fs.readFileSync(path.join(uiDir, 'contracts', 'library-left-out.json'), 'utf8')).answer;

test('files the listing leaves out are named under the count, with what is wrong and the command that removes them', { timeout: 60000 }, async () => {
  const { context, page, problems } = await library({ cmd_search: { value: many(3) }, cmd_library_left_out: { value: LEFT_OUT } });
  try {
    await page.waitForSelector('#lib-left-out:not([hidden])');
    assert.equal(await page.locator('#lib-status').innerText(), '3 meetings saved on this computer');
    assert.equal(await page.locator('#lib-left-out-title').innerText(), `${LEFT_OUT.length} files in the meetings folder are left out of the Library:`);
    assert.deepEqual(await page.locator('#lib-left-out-list li').allInnerTexts(), LEFT_OUT.map((f) => f.warning));
    assert.equal(await page.locator('#lib-left-out-list').evaluate((n) => !!n.querySelector('[data-i18n-skip]')), true);
    // One left: said in the singular; none: the card goes.
    await setAnswers(page, { cmd_library_left_out: { value: LEFT_OUT.slice(-1) } });
    await deliver(page, 'artifacts:changed', null);
    await page.waitForFunction(() => document.querySelectorAll('#lib-left-out-list li').length === 1);
    assert.equal(await page.locator('#lib-left-out-title').innerText(), '1 file in the meetings folder is left out of the Library:');
    await setAnswers(page, { cmd_library_left_out: { value: [] } });
    await deliver(page, 'artifacts:changed', null);
    await page.waitForSelector('#lib-left-out[hidden]', { state: 'attached' });
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('a left-out file’s own words are said in the interface’s language, its path and command kept as written', { timeout: 60000 }, async () => {
  const { context, page, problems } = await library({ cmd_search: { value: many(1) }, cmd_library_left_out: { value: LEFT_OUT } });
  try {
    await page.waitForSelector('#lib-left-out:not([hidden])');
    const english = LEFT_OUT.map((f) => leftOutParts(f));
    assert.deepEqual(await sentenceGaps(page, english.map((p) => p.words), english.map((p) => p.detail).filter(Boolean)), []);
    for (const language of ['pt-BR', 'zh-CN', 'en']) {
      await deliver(page, 'ui:language', language);
      await page.clock.runFor(50);
      const shown = await page.locator('#lib-left-out-list li').allTextContents();
      assert.equal(shown.length, LEFT_OUT.length, language);
      for (const [i, parts] of english.entries()) {
        const said = await page.evaluate((w) => window.OrvaneI18n.t(w), parts.words);
        assert.equal(shown[i], `${parts.path}: ${said}${parts.words.endsWith(' ') ? ' ' : ''}${parts.command}`, `${language}: ${LEFT_OUT[i].warning}`);
        if (language !== 'en') assert.notEqual(said, parts.words.trim(), `${language}: ${parts.words}`);
      }
    }
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('a row without a space is offered its suggestion once, however often the list redraws', { timeout: 60000 }, async () => {
  const list = many(3);
  const spaces = {
    version: 1,
    spaces: [{ id: 'acme', name: 'Acme', color: 'blue', description: '', keywords: [], people: [], count: 1 }],
    assignments: { [list[2].path]: 'acme' },
    dismissed: {},
    read_only: false,
  };
  const { context, page, problems } = await library(
    {
      cmd_search: { value: list },
      cmd_spaces_state: { value: spaces },
      cmd_spaces_suggest: { value: { space_id: 'acme', reasons: ['Bruno usually joins'] } },
      cmd_spaces_assign: { value: null },
      cmd_spaces_dismiss: { value: null },
    },
    { setup: recordOpen },
  );
  try {
    await page.waitForFunction(() => document.querySelectorAll('#lib-rows .suggest-pill').length === 2);
    for (let i = 0; i < 3; i++) {
      await deliver(page, 'artifacts:changed', null);
      await page.clock.runFor(50);
    }
    const asked = (await calls(page, 'cmd_spaces_suggest')).map((c) => c.args.path).sort();
    assert.deepEqual(asked, [list[0].path, list[1].path].sort(), 'the filed row is not asked; the others once');
    const accept = page.locator('#lib-rows .meeting-row').nth(0).locator('.suggest-accept');
    assert.equal(await accept.getAttribute('aria-label'), 'Add to Acme');
    assert.equal(await accept.getAttribute('title'), 'Add to Acme · Bruno usually joins');
    await page.locator('#lib-rows .meeting-row').nth(1).locator('.suggest-dismiss').click();
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_spaces_dismiss')).map((c) => c.args), [{ path: list[1].path, spaceId: 'acme' }]);
    assert.equal(await page.locator('#lib-rows .suggest-pill').count(), 1);
    await accept.click();
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_spaces_assign')).map((c) => c.args), [
      { path: list[0].path, spaceId: 'acme', fromSuggestion: true },
    ]);
    assert.equal(await page.locator('#notice').innerText(), 'Moved to Acme.');
    // The space the row is filed in shows in its meta line; opening it tells where it came from.
    await page.locator('#lib-rows .row-open').nth(2).click();
    assert.match(await page.locator('#lib-rows .row-meta').nth(2).innerText(), /Acme$/);
    assert.deepEqual(await opened(page), [
      [list[2].path, { focus: true, origin: { view: 'saved', space: null } }],
    ]);
    await assertGranted(page, 'main');
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('search: typing waits 180 ms, Enter searches at once, dictations are dropped, a failure says so', { timeout: 60000 }, async () => {
  const { context, page, problems } = await library({
    cmd_search: { value: [meeting(1), meeting(2, { content_type: 'dictation' })] },
  });
  try {
    const before = (await calls(page, 'cmd_search')).length;
    await page.locator('#lib-search').fill('  pricing ');
    await page.clock.runFor(100);
    assert.equal((await calls(page, 'cmd_search')).length, before);
    await page.clock.runFor(100);
    assert.deepEqual((await calls(page, 'cmd_search')).at(-1).args, { query: 'pricing' });
    assert.equal(await page.locator('#lib-status').innerText(), '1 meeting found');
    assert.equal(await page.locator('#lib-rows > .meeting-row').count(), 1);

    await setAnswers(page, { cmd_search: { value: [] } });
    await page.locator('#lib-search').press('Enter');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#lib-status').innerText(), 'No meetings match your search.');

    await setAnswers(page, { cmd_search: { error: 'The search index is busy.' } });
    await page.locator('#lib-search').press('Enter');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#lib-status').innerText(), 'Could not search meetings: The search index is busy. Try again.');
    assert.equal(await page.locator('#lib-rows > *').count(), 0);
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('a meeting link opens its meeting; a link to nothing shows the Library and says why', { timeout: 60000 }, async () => {
  const path = meeting(7).path;
  const { context, page, problems } = await openMain(
    { cmd_meeting_link_take: { value: path }, cmd_search: { value: [] } },
    { setup: recordOpen },
  );
  try {
    await page.clock.runFor(20);
    assert.deepEqual((await opened(page)).map((a) => a[0]), [path], 'the link that launched the app');
    await setAnswers(page, { cmd_meeting_link_take: { value: null } });
    await deliver(page, 'meeting-link:open', null);
    await page.clock.runFor(20);
    assert.equal(await page.evaluate(() => pellum.view), 'saved');
    assert.equal(
      await page.locator('#notice').innerText(),
      'That meeting isn’t on this computer. It may have been deleted. Here is your Library.',
    );
    // A link two notes hold opens neither, and the Library says so.
    const ambiguous = 'This link names more than one meeting in your Library, so none was opened.';
    await setAnswers(page, { cmd_meeting_link_take: { value: { path: null, notice: ambiguous } } });
    await deliver(page, 'meeting-link:open', null);
    await page.clock.runFor(20);
    assert.equal(await page.locator('#notice').innerText(), `${ambiguous} Here is your Library.`);
    assert.deepEqual((await opened(page)).map((a) => a[0]), [path], 'no meeting opened for it');
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

const dictation = (id, extra = {}) => ({
  id,
  cleanedText: `Cleaned ${id}`,
  rawText: `Cleaned ${id}`,
  capturedAt: '2026-03-02T09:30:00Z',
  targetContext: { appName: 'Editor' },
  insertion: { message: 'Pasted into Editor' },
  recoveryAudioPath: null,
  ...extra,
});

test('Dictations: paste outcomes, a blocked paste shows its message, local filtering, delete', { timeout: 60000 }, async () => {
  const records = [
    dictation('d1', { cleanedText: 'Café com leite', rawText: 'cafe com leite uh' }),
    dictation('d2', { recoveryAudioPath: '/tmp/d2.wav' }),
    dictation('d3', { cleanedText: '', rawText: '' }),
  ];
  const { context, page, problems } = await openMain({
    cmd_recent_dictations: { value: records },
    cmd_paste_dictation_from_history: { value: { outcome: 'blocked', message: 'Pellum can’t type into this app. The text is on the clipboard.' } },
    cmd_copy_dictation: {
      value: {
        outcome: 'copied',
        method: 'clipboard_only',
        verified: false,
        delivery: 'clipboard',
        clipboardRestored: false,
        targetContext: null,
        message: 'Copied dictation to the clipboard.',
      },
    },
    cmd_delete_dictation_history_record: { value: null },
  });
  try {
    await deliver(page, 'orvane://show-dictation-history', null);
    await page.clock.runFor(20);
    assert.equal(await page.evaluate(() => pellum.view), 'dictation');
    assert.deepEqual((await calls(page, 'cmd_recent_dictations')).map((c) => c.args), [{ limit: 100 }]);
    assert.equal(await page.locator('#lib-dict-status').innerText(), '3 recent saved dictations');
    const first = page.locator('.dict-card').nth(0);
    await first.locator('.dict-paste').click();
    await page.clock.runFor(10);
    assert.equal(await first.locator('.dict-line').innerText(), 'Pellum can’t type into this app. The text is on the clipboard.');
    assert.deepEqual((await calls(page, 'cmd_paste_dictation_from_history')).at(-1).args, { text: 'Café com leite' });
    for (const [answer, said] of [
      [{ outcome: 'typed' }, 'Pasted.'],
      [{ outcome: 'pasted', message: 'ignored' }, 'Pasted.'],
      [{ outcome: 'copied' }, 'Copied. Paste it with Ctrl+V.'],
    ]) {
      await setAnswers(page, { cmd_paste_dictation_from_history: { value: answer } });
      await first.locator('.dict-paste').click();
      await page.clock.runFor(10);
      assert.equal(await first.locator('.dict-line').innerText(), said, JSON.stringify(answer));
    }
    await first.locator('.dict-copy').click();
    await page.clock.runFor(10);
    assert.equal(await first.locator('.dict-line').innerText(), 'Copied dictation to the clipboard.');
    assert.equal(await page.locator('.dict-card').nth(2).locator('.dict-text').innerText(), 'No transcript yet. Recover from saved audio if available.');
    assert.equal(await page.locator('.dict-card').nth(0).getByText('Copy original').count(), 1);
    assert.equal(await page.locator('.dict-card').nth(1).getByText('Copy original').count(), 0);
    assert.equal(await page.locator('.dict-card').nth(1).getByText('Preview recovery').count(), 1);

    await page.locator('#dict-search').fill('CAFE');
    assert.equal(await page.locator('.dict-card').count(), 1);
    assert.equal(await page.locator('#lib-dict-status').innerText(), '1 dictation found');
    await page.locator('#dict-search').fill('editor');
    assert.equal(await page.locator('.dict-card').count(), 3, 'the application name counts');
    await page.locator('#dict-search').fill('nothing like it');
    assert.equal(await page.locator('#lib-dict-status').innerText(), 'No dictations match your search.');
    await page.locator('#dict-search').fill('');

    await setAnswers(page, { cmd_recent_dictations: { value: records.slice(1) } });
    await page.locator('.dict-card').nth(0).getByText('Delete dictation').click();
    await page.locator('.dict-card').nth(0).getByText('Confirm delete dictation').click();
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_delete_dictation_history_record')).map((c) => c.args), [{ id: 'd1' }]);
    assert.equal(await page.locator('#notice').innerText(), 'Dictation deleted. Exported notes were kept.');
    assert.equal(await page.locator('.dict-card').count(), 2);

    await setAnswers(page, { cmd_recent_dictations: { error: 'The history file is unreadable.' } });
    await page.locator('#dict-refresh').click();
    await page.clock.runFor(10);
    assert.equal(
      await page.locator('#lib-dict-status').innerText(),
      'Could not load dictations: The history file is unreadable. Choose Refresh to retry.',
    );
    await assertGranted(page, 'main');
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('a recovery preview shows the recovered text for review; a missing candidate keeps the saved text', { timeout: 60000 }, async () => {
  const { context, page, problems } = await openMain({
    cmd_recent_dictations: { value: [dictation('d2', { recoveryAudioPath: '/tmp/d2.wav' })] },
    cmd_reprocess_dictation: { value: { candidateId: null } },
    cmd_accept_dictation_recovery: { value: 'Recovered text saved.' },
  });
  try {
    await page.evaluate(() => openDictations());
    await page.clock.runFor(20);
    const card = page.locator('.dict-card').nth(0);
    await card.getByText('Preview recovery').click();
    await page.clock.runFor(10);
    assert.equal(await card.locator('.dict-line').innerText(), 'Recovery preview is unavailable. Your saved transcript is unchanged.');
    await setAnswers(page, { cmd_reprocess_dictation: { value: { candidateId: 'c1', text: 'Recovered words' } } });
    await card.getByText('Preview recovery').click();
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_reprocess_dictation')).at(-1).args, { id: 'd2', previewOnly: true });
    assert.match(await card.locator('.dict-confirm').innerText(), /Review recovered text[\s\S]*Recovered words/);
    await card.getByText('Use recovered text').click();
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_accept_dictation_recovery')).map((c) => c.args), [{ candidateId: 'c1' }]);
    assert.equal(await page.locator('#notice').innerText(), 'Recovered text saved.');
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('outside text in titles, snippets, space names and dictations stays text', { timeout: 60000 }, async () => {
  const list = [meeting(1, { title: SENTINEL, snippet: SENTINEL, attendee_identities: [{ name: SENTINEL, email: '', is_self: false }] })];
  const { context, page, problems } = await library({
    cmd_search: { value: list },
    cmd_spaces_state: {
      value: {
        version: 1,
        spaces: [{ id: 's', name: SENTINEL, color: 'red', description: SENTINEL, keywords: [SENTINEL], people: [], count: 1 }],
        assignments: { [list[0].path]: 's' },
        dismissed: {},
        read_only: false,
      },
    },
    cmd_recent_dictations: { value: [dictation('x', { cleanedText: SENTINEL, rawText: SENTINEL, targetContext: { appName: SENTINEL } })] },
  });
  try {
    await page.evaluate(() => openLibrary());
    await page.clock.runFor(20);
    assert.equal(await page.locator('#lib-rows .row-title').innerText(), SENTINEL);
    await page.evaluate(() => openDictations());
    await page.clock.runFor(20);
    assert.equal(await page.locator('.dict-card .dict-text').innerText(), SENTINEL);
    await page.evaluate(() => window.openSettings?.('spaces'));
    const ran = await page.evaluate(() => window.__ran);
    assert.equal(ran, undefined);
    const tags = await page.evaluate(
      (ids) => ids.map((id) => document.getElementById(id).querySelectorAll('img, b, script').length),
      ['saved-view', 'dictation-view', 'spaces-group', 'panel-spaces', 'library-header'],
    );
    assert.deepEqual(tags, [0, 0, 0, 0, 0]);
    assert.deepEqual(clean(problems).filter((p) => !p.includes('x')), []);
  } finally {
    await context.close();
  }
});

test('the Library and Dictations texts are in both catalogs', { timeout: 60000 }, async () => {
  const spaces = {
    version: 1,
    spaces: [{ id: 'acme', name: 'Acme', color: 'blue', description: '', keywords: [], people: [], count: 0 }],
    assignments: {},
    dismissed: {},
    read_only: false,
  };
  const { context, page } = await library({
    cmd_search: { value: [...many(120), meeting(200, { content_type: 'note', title: '' })] },
    cmd_spaces_state: { value: spaces },
    cmd_spaces_suggest: { value: { space_id: 'acme', reasons: [] } },
    cmd_recent_dictations: { value: [dictation('a', { recoveryAudioPath: '/tmp/a.wav', rawText: 'other' }), dictation('b', { cleanedText: '', rawText: '' })] },
    cmd_paste_dictation_from_history: { value: { outcome: 'typed' } },
  });
  try {
    await page.waitForFunction(() => document.querySelector('#lib-rows .suggest-pill'));
    assert.deepEqual(await missingTranslations(page, LIB_REGIONS), []);
    await page.evaluate(() => openLibrary({ space: 'acme' }));
    await page.clock.runFor(20);
    assert.deepEqual(await missingTranslations(page, LIB_REGIONS), []);
    await page.locator('#lib-search').fill('zzz');
    await page.locator('#lib-search').press('Enter');
    await page.clock.runFor(20);
    assert.deepEqual(await missingTranslations(page, LIB_REGIONS), []);
    await page.evaluate(() => openDictations());
    await page.clock.runFor(20);
    await page.locator('.dict-card').nth(0).locator('.dict-paste').click();
    await page.locator('.dict-card').nth(0).getByText('Delete saved audio').click();
    await page.clock.runFor(10);
    assert.deepEqual(await missingTranslations(page, LIB_REGIONS), []);
  } finally {
    await context.close();
  }
});
