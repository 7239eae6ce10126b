// Standalone notes in the main window against the live mock: New note through the
// libreta, the note canvas saving only what changed with the words it replaces, a save
// that a second window made stale, typing then switching notes within the save delay,
// the local draft brought back, and the lock while the libreta records the note.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';
import { openMain, withStorage, IDLE_STATUS } from './main-support.mjs';

useBrowser();

const A = '/home/ana/Pellum/notes/plan.md';
const B = '/home/ana/Pellum/notes/ideas.md';
// A note as the program's detail carries it: its lines as the "- " items of its Notes
// section.
const notesSection = (notes) => ({ heading: 'Notes', display_heading: 'Notes', content: notes.split('\n').filter((l) => l.trim()).map((l) => `- ${l}`).join('\n') });
const note = (path, title, notes) => ({ path, title, sections: [notesSection(notes)], content_type: 'note', date: '2026-03-02T09:00:00Z' });
const clean = (problems) => problems.filter((p) => !p.includes('floating-appearance'));
const saves = async (page) => (await calls(page, 'cmd_save_note')).map((c) => c.args);

async function canvas(answers = {}, options = {}) {
  const opened = await openMain({ cmd_save_note: { value: null }, cmd_draft_save: { value: null }, cmd_draft_load: { value: '' }, ...answers }, options);
  await opened.page.evaluate(() => {
    window.__saved = [];
    document.addEventListener('pellum:note-saved', (e) => window.__saved.push(e.detail.path));
  });
  return opened;
}

// Opens a note the way the page does: the meeting view reads its record and hands it to
// the canvas, so a refresh of the open meeting reads this note again.
const openNote = async (page, detail) => {
  await setAnswers(page, { cmd_get_meeting_detail: { value: detail } });
  await page.evaluate((path) => openMeeting(path, { focus: true }), detail.path);
};

test('typing saves after 500 ms only what changed, with the words it replaces', { timeout: 60000 }, async () => {
  const { context, page, problems } = await canvas();
  try {
    await openNote(page, note(A, 'Plan', 'first\n[4:05] timed line'));
    assert.equal(await page.locator('#note-save-line').innerText(), 'Saved on this computer.');
    assert.equal(await page.locator('#note-lines').inputValue(), 'first\ntimed line');
    await page.locator('#note-lines').focus();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('\nthird');
    await page.clock.runFor(400);
    assert.deepEqual(await saves(page), [], 'not before 500 ms');
    const draft = await page.evaluate((p) => JSON.parse(localStorage.getItem(`pellum.note.${p}`)), A);
    assert.equal(draft.notes, 'first\n[4:05] timed line\nthird', 'the local draft is kept at once');
    await page.clock.runFor(200);
    assert.deepEqual(await saves(page), [
      { path: A, changes: { notes: 'first\n[4:05] timed line\nthird', expected: 'first\n[4:05] timed line' } },
    ]);
    assert.equal(await page.locator('#note-save-line').innerText(), 'Saved on this computer.');
    assert.equal(await page.evaluate((p) => localStorage.getItem(`pellum.note.${p}`), A), null, 'the draft goes once saved');
    assert.deepEqual(await page.evaluate(() => window.__saved), [A]);
    assert.deepEqual(await page.evaluate(() => pellum.detail.sections), [notesSection('first\n[4:05] timed line\nthird')], 'the open detail follows');

    // The title alone; "Untitled note" counts as no title.
    await page.locator('#note-title').fill('Plan B');
    await page.clock.runFor(600);
    await page.locator('#note-title').fill('Untitled note');
    await page.clock.runFor(600);
    assert.deepEqual((await saves(page)).slice(1).map((s) => s.changes), [
      { title: 'Plan B', expected_title: 'Plan' },
      { title: '', expected_title: 'Plan B' },
    ]);
    const fileDrafts = (await calls(page, 'cmd_draft_save')).map((c) => c.args.key);
    assert.ok(fileDrafts.every((k) => k === `pellum.note.${A}`), fileDrafts.join());
    await assertGranted(page, 'main');
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('typing, then switching to another note within 500 ms, still saves the first note', { timeout: 60000 }, async () => {
  const { context, page, problems } = await canvas();
  try {
    await openNote(page, note(A, 'Plan', 'one'));
    await page.locator('#note-lines').focus();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' two');
    await page.clock.runFor(200);
    await openNote(page, note(B, 'Ideas', 'other words'));
    await page.clock.runFor(20);
    assert.deepEqual(await saves(page), [{ path: A, changes: { notes: 'one two', expected: 'one' } }]);
    assert.equal(await page.locator('#note-lines').inputValue(), 'other words', 'the second note shows its own words');
    assert.equal(await page.locator('#note-title').inputValue(), 'Ideas');
    await page.clock.runFor(1000);
    assert.equal((await saves(page)).length, 1, 'the second note, untouched, sends nothing');
    // Leaving the view saves as well.
    await page.locator('#note-lines').focus();
    await page.keyboard.type('!');
    await page.evaluate(() => show('home'));
    await page.clock.runFor(20);
    assert.deepEqual((await saves(page)).at(-1), { path: B, changes: { notes: 'other words!', expected: 'other words' } });
    assert.equal(await page.locator('#note-canvas').isHidden(), true);
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('a save made stale by a second window fails instead of overwriting, and the words are kept', { timeout: 60000 }, async () => {
  const stale = { code: 'note_changed', message: 'This note changed in another window. Open it again to see the newer words.' };
  const { context, page, problems } = await canvas({ cmd_save_note: { error: stale } });
  try {
    await openNote(page, note(A, 'Plan', 'old words'));
    await page.locator('#note-lines').fill('my words');
    await page.clock.runFor(600);
    assert.deepEqual((await saves(page)).map((s) => s.changes), [{ notes: 'my words', expected: 'old words' }]);
    assert.match(await page.locator('#note-save-line').innerText(), /changed in another window/);
    assert.equal(await page.locator('#note-save-line').getAttribute('data-tone'), 'attention');
    assert.equal(await page.locator('#note-lines').inputValue(), 'my words');
    assert.equal(await page.evaluate((p) => JSON.parse(localStorage.getItem(`pellum.note.${p}`)).notes, A), 'my words');
    assert.deepEqual(await page.evaluate(() => window.__saved), []);

    // Away from the note, the failure is a toast naming it.
    await page.locator('#note-lines').fill('more words');
    await openNote(page, note(B, 'Ideas', ''));
    await page.clock.runFor(20);
    assert.equal(
      await page.locator('#notice').innerText(),
      'Pellum couldn’t save your last changes to “Plan”. They’re kept on this computer; open the note to save them.',
    );
    assert.equal(await page.evaluate((p) => JSON.parse(localStorage.getItem(`pellum.note.${p}`)).notes, A), 'more words');
    assert.deepEqual(await missingTranslations(page, ['note-canvas', 'notice']), []);
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('what was being written comes back from the draft and is saved; a draft equal to the note is dropped', { timeout: 60000 }, async () => {
  const draft = JSON.stringify({ title: 'Plan', notes: 'words from before the crash' });
  const { context, page, problems } = await canvas(
    { cmd_draft_load: { value: JSON.stringify({ title: 'Ideas', notes: 'same' }) } },
    { setup: withStorage({ [`pellum.note.${A}`]: draft, [`pellum.note./broken.md`]: '{not json' }) },
  );
  try {
    await openNote(page, note(A, 'Plan', 'older words'));
    await page.clock.runFor(20);
    assert.equal(await page.locator('#note-lines').inputValue(), 'words from before the crash');
    assert.deepEqual(await saves(page), [{ path: A, changes: { notes: 'words from before the crash', expected: 'older words' } }]);
    assert.equal(await page.locator('#note-save-line').innerText(), 'Recovered what you were writing. Saved on this computer.');

    // The draft file of the other note holds what the note already says.
    await openNote(page, note(B, 'Ideas', 'same'));
    await page.clock.runFor(20);
    assert.equal((await saves(page)).length, 1);
    assert.ok((await calls(page, 'cmd_draft_save')).some((c) => c.args.key === `pellum.note.${B}` && c.args.text === ''));

    // A draft that cannot be read is ignored.
    await setAnswers(page, { cmd_draft_load: { value: '' } });
    await openNote(page, note('/broken.md', 'Broken', 'kept'));
    await page.clock.runFor(20);
    assert.equal(await page.locator('#note-lines').inputValue(), 'kept');
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('a note the libreta records is read-only here, with the way to the libreta', { timeout: 60000 }, async () => {
  const { context, page, problems } = await canvas({ cmd_libreta_show: { value: true } });
  try {
    await openNote(page, note(A, 'Plan', 'words'));
    const status = (extra) => page.evaluate((s) => {
      pellum.status = s;
      pellumBus.emit('status', s);
    }, { ...IDLE_STATUS, ...extra });
    await status({ recording: true, lifecycle: 'recording', recordingNote: A });
    assert.equal(await page.locator('#note-lines').evaluate((e) => e.readOnly), true);
    assert.equal(await page.locator('#note-title').evaluate((e) => e.readOnly), true);
    assert.equal(await page.locator('#note-lock').isVisible(), true);
    await page.locator('#note-show-libreta').click();
    assert.equal((await calls(page, 'cmd_libreta_show')).length, 1);
    await status({ processing: true, processingJobs: [{ id: 'j', state: 'running', outputPath: A }] });
    assert.equal(await page.locator('#note-lines').evaluate((e) => e.readOnly), true, 'a job writing it keeps the lock');
    await status({ recording: true, recordingNote: B });
    assert.equal(await page.locator('#note-lines').evaluate((e) => e.readOnly), false, 'another note recording leaves this one editable');
    assert.equal(await page.locator('#note-lock').isHidden(), true);
    assert.deepEqual(await missingTranslations(page, ['note-canvas']), []);
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('New note opens in the libreta, in the space the Library shows', { timeout: 60000 }, async () => {
  const { context, page, problems } = await canvas({
    cmd_libreta_new_note: { value: null },
    cmd_search: { value: [] },
    cmd_spaces_state: {
      value: { version: 1, spaces: [{ id: 'acme', name: 'Acme', color: 'blue', count: 1 }], assignments: { [A]: 'acme' }, dismissed: {}, read_only: false },
    },
  });
  try {
    await deliver(page, 'pellum:new-note', null);
    await page.clock.runFor(10);
    await page.evaluate(() => openLibrary({ space: 'acme' }));
    await page.clock.runFor(10);
    await page.locator('#lib-new-note').click();
    await page.clock.runFor(10);
    // A meeting of a space on screen: the note starts there too, whatever the Library showed.
    await page.evaluate((path) => {
      pellum.space = null;
      show('result');
      pellum.detail = { path, title: 'Plan', content_type: 'meeting' };
      newNote();
    }, A);
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_libreta_new_note')).map((c) => c.args), [
      { spaceId: null, fromMain: true },
      { spaceId: 'acme', fromMain: true },
      { spaceId: 'acme', fromMain: true },
    ]);
    await setAnswers(page, { cmd_libreta_new_note: { error: 'The libreta could not open.' } });
    await page.evaluate(() => newNote());
    assert.equal(await page.locator('#notice').innerText(), 'Could not open a new note: The libreta could not open.');
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('outside text in a note title and lines stays text', { timeout: 60000 }, async () => {
  const { context, page, problems } = await canvas();
  try {
    await openNote(page, note(A, SENTINEL, `${SENTINEL}\n[1:00] ${SENTINEL}`));
    assert.equal(await page.locator('#note-title').inputValue(), SENTINEL);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#note-canvas img, #note-canvas b').count(), 0);
    assert.deepEqual(await page.locator('#note-gutter span').allInnerTexts(), ['', '1:00']);
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('linking a meeting: today’s events, words typed while it saves are kept, unlinking, the suggestion while recording', { timeout: 60000 }, async () => {
  const acme = {
    id: 'e1',
    calendar_id: 'work',
    account: 'ana@acme.com',
    title: 'Acme sync',
    start: '2026-03-02T09:58:00Z',
    end: '2026-03-02T10:30:00Z',
    attendees: ['Bo <bo@acme.com>'],
  };
  const later = { id: 'e2', calendar_id: 'work', title: 'Later', start: '2026-03-02T15:00:00Z' };
  const tomorrow = { id: 'e3', calendar_id: 'work', title: 'Tomorrow', start: '2026-03-03T15:00:00Z' };
  const linked = { ...note(A, 'Plan', 'one more'), calendar_event: { title: 'Acme sync' }, calendar_association: { id: 'e1', calendar_id: 'work' } };
  const { context, page, problems } = await canvas();
  try {
    const calendar = (snapshot) =>
      page.evaluate((c) => {
        pellum.calendar = c;
        pellumBus.emit('calendar', c);
      }, snapshot);
    await openNote(page, note(A, 'Plan', 'one'));
    // The file once linked, as the open note is read again.
    await setAnswers(page, { cmd_get_meeting_detail: { value: linked } });
    assert.equal(await page.locator('#note-link-chip').innerText(), 'Link a meeting');
    await page.locator('#note-link-chip').click();
    assert.equal(await page.locator('#note-link-list').innerText(), 'Connect a calendar in Settings to link a meeting.');
    await calendar({ events: [], calendars: [{ id: 'work' }] });
    assert.equal(await page.locator('#note-link-list').innerText(), 'No meetings on your calendar today.');
    await calendar({ events: [acme, later, tomorrow], calendars: [{ id: 'work' }] });
    const items = page.locator('#note-link-list .menu-item');
    assert.deepEqual(await items.allInnerTexts(), [`${await page.evaluate(() => PellumDuration.clock('2026-03-02T09:58:00Z'))} · Acme sync`, `${await page.evaluate(() => PellumDuration.clock('2026-03-02T15:00:00Z'))} · Later`]);
    assert.equal(await page.locator('#note-unlink').isHidden(), true);

    // Typed words go first; a word typed while the link saves (here, as its answer is
    // looked up) wins over the file's words.
    await page.evaluate(() => {
      let asked = 0;
      Object.defineProperty(window.__liveAnswers, 'cmd_save_note', {
        configurable: true,
        get() {
          asked += 1;
          if (asked === 2) {
            const lines = document.getElementById('note-lines');
            lines.value += '!';
            lines.dispatchEvent(new Event('input', { bubbles: true }));
          }
          return { value: null };
        },
      });
    });
    await page.locator('#note-lines').focus();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' more');
    await items.nth(0).click();
    await page.clock.runFor(10);
    assert.deepEqual((await saves(page)).map((s) => s.changes), [
      { notes: 'one more', expected: 'one' },
      {
        event: {
          title: 'Acme sync',
          attendees: ['Bo <bo@acme.com>'],
          association: { id: 'e1', account: 'ana@acme.com', calendar_id: 'work', start: '2026-03-02T09:58:00.000Z' },
        },
      },
    ]);
    assert.equal(await page.locator('#note-lines').inputValue(), 'one more!', 'the words typed meanwhile stay');
    assert.equal(await page.locator('#notice').innerText(), 'Linked to Acme sync.');
    assert.equal(await page.locator('#note-link').evaluate((d) => d.open), false);
    assert.equal(await page.locator('#note-link-chip').innerText(), 'Meeting: Acme sync');
    assert.deepEqual(await items.evaluateAll((b) => b.map((x) => x.getAttribute('aria-pressed'))), ['true', 'false']);
    await page.clock.runFor(600);
    assert.deepEqual((await saves(page)).at(-1).changes, { notes: 'one more!', expected: 'one more' });

    // Unlinking sends no event.
    await setAnswers(page, { cmd_get_meeting_detail: { value: note(A, 'Plan', 'one more!') } });
    await page.locator('#note-link-chip').click();
    await page.locator('#note-unlink').click();
    await page.clock.runFor(10);
    assert.deepEqual((await saves(page)).at(-1).changes, { event: null });
    assert.equal(await page.locator('#notice').innerText(), 'Meeting unlinked.');
    assert.equal(await page.locator('#note-link-chip').innerText(), 'Link a meeting');

    // Recording in the libreta, unlinked: the meeting happening now is offered, and Link works.
    const status = (extra) => page.evaluate((s) => {
      pellum.status = s;
      pellumBus.emit('status', s);
    }, { ...IDLE_STATUS, ...extra });
    await status({ recording: true, lifecycle: 'recording', recordingNote: A });
    assert.equal(await page.locator('#note-link-suggest-text').innerText(), 'Link to Acme sync?');
    await setAnswers(page, { cmd_get_meeting_detail: { value: linked } });
    await page.locator('#note-link-accept').click();
    await page.clock.runFor(10);
    assert.equal((await saves(page)).at(-1).changes.event.title, 'Acme sync', 'a note the libreta records may still link');
    assert.equal(await page.locator('#note-link-suggest').isHidden(), true);
    // "Not now" is remembered for the note; a meeting not happening now is not offered.
    await setAnswers(page, { cmd_get_meeting_detail: { value: note(A, 'Plan', 'one more!') } });
    await page.evaluate(() => window.__pellumRegions.regionCall('noteLink', null));
    await page.clock.runFor(10);
    await status({ recording: true, lifecycle: 'recording', recordingNote: A });
    await page.locator('#note-link-later').click();
    await page.clock.runFor(1000);
    assert.equal(await page.locator('#note-link-suggest').isHidden(), true);
    await calendar({ events: [later], calendars: [{ id: 'work' }] });
    await openNote(page, note(B, 'Ideas', 'x'));
    await status({ recording: true, lifecycle: 'recording', recordingNote: B });
    assert.equal(await page.locator('#note-link-suggest').isHidden(), true);
    await assertGranted(page, 'main');
    assert.deepEqual(await missingTranslations(page, ['note-canvas']), []);
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('"New note starts recording": read as off unless true, saved on change, a failed save says so and reloads', { timeout: 60000 }, async () => {
  const { context, page, problems } = await canvas({ cmd_get_note_settings: { value: { newNoteRecords: false } }, cmd_set_note_settings: { value: null } });
  try {
    const mount = () =>
      page.evaluate(async () => {
        let host = document.getElementById('test-note-settings');
        if (!host) {
          host = document.createElement('div');
          host.id = 'test-note-settings';
          document.body.append(host);
        }
        await noteSettingsMount(host);
      });
    const box = page.locator('#test-note-settings .note-records');
    await mount();
    assert.equal(await box.isChecked(), false, 'saved off');
    await setAnswers(page, { cmd_get_note_settings: { error: 'unreadable' } });
    await mount();
    assert.equal(await box.isChecked(), false, 'a failed read is off');
    await setAnswers(page, { cmd_get_note_settings: { value: { newNoteRecords: true } } });
    await mount();
    assert.equal(await box.isChecked(), true);
    await box.click();
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_set_note_settings')).map((c) => c.args), [{ settings: { newNoteRecords: false } }]);
    await setAnswers(page, { cmd_set_note_settings: { error: 'the settings file is read-only' } });
    await box.click();
    await page.clock.runFor(10);
    assert.equal(await page.locator('#test-note-settings .note-records-line').innerText(), 'Couldn’t save this: the settings file is read-only');
    assert.equal(await box.isChecked(), true, 'the switch shows what is stored again');
    assert.deepEqual(await missingTranslations(page, ['test-note-settings']), []);
    await assertGranted(page, 'main');
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('a save under way: the next change waits for it, and reopening the note shows the newest words', { timeout: 60000 }, async () => {
  const { context, page, problems } = await canvas();
  try {
    // Saves are held until the test lets each one land.
    await page.evaluate(() => {
      const real = window.__pellumShellInvoke;
      window.__held = [];
      window.__pellumShellInvoke = (name, args) =>
        name === 'cmd_save_note' ? new Promise((resolve) => window.__held.push(() => resolve(real(name, args)))) : real(name, args);
    });
    const land = async () => {
      await page.evaluate(() => window.__held.shift()());
      await page.clock.runFor(10);
    };
    await openNote(page, note(A, 'Plan', 'old'));
    await page.locator('#note-lines').fill('new words');
    await page.clock.runFor(600);
    await page.locator('#note-lines').fill('new words again');
    await page.clock.runFor(600);
    assert.equal(await page.evaluate(() => window.__held.length), 1, 'one save at a time');
    assert.equal(await page.locator('#note-save-line').innerText(), 'Saving…');

    // Away and back while it runs: the file still says "old", the window the newest words.
    await openNote(page, note(B, 'Ideas', 'other'));
    await openNote(page, note(A, 'Plan', 'old'));
    assert.equal(await page.locator('#note-lines').inputValue(), 'new words again');

    await land();
    assert.equal(await page.evaluate(() => window.__held.length), 1, 'the waiting change goes next');
    await land();
    assert.deepEqual(await saves(page), [
      { path: A, changes: { notes: 'new words', expected: 'old' } },
      { path: A, changes: { notes: 'new words again', expected: 'new words' } },
    ]);
    assert.equal(await page.locator('#note-save-line').innerText(), 'Saved on this computer.');
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});
