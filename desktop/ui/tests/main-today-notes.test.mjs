// Today in the main window against the live mock: the notes-setup banner, and the notes
// before a meeting with their draft, opened from the card or from the calendar.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { calls, setAnswers, missingTranslations } from './live-answers.mjs';
import { withStorage } from './main-support.mjs';
import { row } from './main-notes-ai-support.mjs';
import { openToday, NOW, at, cal, text, shown, stubs, stubCalls, EVENT } from './main-today-support.mjs';

useBrowser();

const both = (...fns) => async (page) => { for (const f of fns) await f(page); };

test('the notes-setup banner: wanted without a provider, snoozed 3 days by Later, never beside the problem card or Finish setup', async () => {
  const day = 24 * 3600 * 1000;
  const cases = [
    ['never snoozed', null, {}, true],
    ['Later two days ago', NOW.getTime() - 2 * day, {}, false],
    ['Later four days ago', NOW.getTime() - 4 * day, {}, true],
    ['problem card shows', null, { problemCardShowsPrimary: true }, false],
  ];
  for (const [name, later, globals, wanted] of cases) {
    const storage = later === null ? {} : { 'pellum.notesSetupLater': String(later) };
    const { page, problems, context } = await openToday({ cmd_summary_provider_state: { value: { provider: 'none' } } }, { setup: both(withStorage(storage), stubs(globals)) });
    assert.equal(await shown(page, 'today-notes-setup'), wanted, name);
    assert.deepEqual(problems, [], name);
    await context.close();
  }
  const { page, problems, context } = await openToday({ cmd_summary_provider_state: { value: { provider: 'none' } } }, { setup: stubs({ openSettings: 'ok' }) });
  assert.equal(await shown(page, 'today-notes-setup'), true);
  // Unfinished setup takes the place; the chip opens onboarding.
  await page.evaluate(() => { pellum.setup = { needsSetup: false, hasModel: false }; pellumBus.emit('setup', pellum.setup); });
  assert.deepEqual([await shown(page, 'today-setup-chip'), await shown(page, 'today-notes-setup')], [true, false]);
  await page.evaluate(() => { pellum.setup = { needsSetup: false, hasModel: true }; pellumBus.emit('setup', pellum.setup); });
  assert.deepEqual([await shown(page, 'today-setup-chip'), await shown(page, 'today-notes-setup')], [false, true]);
  // So does an access the window's last permission check found not usable, and only while it is.
  for (const [mic, call, chip] of [[false, true, true], [true, false, true], [true, true, false]]) {
    await setAnswers(page, { cmd_macos_permission_rows: { value: [row('microphone', mic), row('screenRecording', call)] } });
    await page.evaluate(() => void recheckRecordingPermissions());
    await page.clock.runFor(20);
    assert.deepEqual([await shown(page, 'today-setup-chip'), await shown(page, 'today-notes-setup')], [chip, !chip], `${mic} ${call}`);
  }
  await page.click('#today-notes-setup-choose');
  assert.deepEqual((await stubCalls(page, 'openSettings')).map((s) => s.args), [['ai', { focusProvider: true }]]);
  await page.click('#today-notes-setup-later');
  assert.equal(await shown(page, 'today-notes-setup'), false);
  assert.ok(Number(await page.evaluate(() => localStorage.getItem('pellum.notesSetupLater'))) >= NOW.getTime(), 'Later keeps its time');
  assert.deepEqual(await missingTranslations(page, ['toolbar', 'home-view']), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a draft says where it was kept: the draft file, this window only, or nowhere', async () => {
  const cases = [
    ['file and storage', { value: null }, false, 'Draft saved on this computer.'],
    ['storage only', { error: 'disk full' }, false, 'Draft kept in this window only.'],
    ['neither', { error: 'disk full' }, true, 'Couldn’t save this draft. Copy it somewhere safe.'],
  ];
  for (const [name, save, storageThrows, line] of cases) {
    const setup = storageThrows
      ? async (page) => page.addInitScript(() => { Storage.prototype.setItem = () => { throw new Error('quota'); }; })
      : async () => {};
    const { page, problems, context } = await openToday({ ...cal([EVENT]), cmd_find_calendar_meeting: { value: null }, cmd_draft_load: { value: '' }, cmd_draft_save: save }, { setup });
    await page.evaluate((e) => openEventNotes(e), EVENT);
    await page.clock.runFor(50);
    await page.fill('#today-notes-draft', 'Ask about the budget');
    assert.equal(await text(page, 'today-notes-saved'), 'Saving…', name);
    await page.clock.runFor(399);
    assert.equal((await calls(page, 'cmd_draft_save')).length, 0, `${name}: not before 400 ms`);
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_draft_save')).map((c) => c.args), [{ key: `pellum.draft.ev1.${EVENT.start}`, text: 'Ask about the budget' }], name);
    assert.equal(await text(page, 'today-notes-saved'), line, name);
    assert.deepEqual(problems, [], name);
    await context.close();
  }
});

test('opening notes: a recorded meeting opens instead, the draft loads from the file else this window, a bad start is refused', async () => {
  const key = `pellum.draft.ev1.${EVENT.start}`;
  const { page, problems, context } = await openToday(
    { ...cal([EVENT]), cmd_find_calendar_meeting: { value: '/m/planning.md' }, cmd_draft_load: { value: 'from the file' } },
    { setup: both(stubs({ openMeeting: 'ok' }), withStorage({ [key]: 'kept here' })) },
  );
  await page.click('#today-actions [data-action="notes"]');
  await page.clock.runFor(50);
  assert.deepEqual((await calls(page, 'cmd_find_calendar_meeting')).map((c) => c.args), [{ calendarAssociation: { id: 'ev1', account: 'me@acme.com', calendar_id: 'c1', start: EVENT.start } }]);
  assert.equal((await stubCalls(page, 'openMeeting'))[0].args[0], '/m/planning.md');

  await setAnswers(page, { cmd_find_calendar_meeting: { value: null } });
  await page.evaluate((e) => openEventNotes(e), EVENT);
  await page.clock.runFor(50);
  assert.equal(await page.evaluate(() => pellum.view), 'notes');
  assert.equal(await text(page, 'today-notes-title'), 'Planning');
  assert.equal(await page.inputValue('#today-notes-draft'), 'from the file');
  await setAnswers(page, { cmd_draft_load: { error: 'unreadable' } });
  await page.evaluate((e) => openEventNotes(e), EVENT);
  await page.clock.runFor(50);
  assert.equal(await page.inputValue('#today-notes-draft'), 'kept here');

  await page.evaluate((e) => openEventNotes({ ...e, start: 'tomorrow-ish' }), EVENT);
  assert.equal(await text(page, 'notice'), 'This calendar event has an invalid start time. Refresh the calendar and try again.');
  await setAnswers(page, { cmd_find_calendar_meeting: { error: 'index busy' } });
  await page.evaluate((e) => openEventNotes(e), EVENT);
  await page.clock.runFor(50);
  assert.match(await text(page, 'notice'), /^Could not open this event’s notes: /);
  assert.deepEqual(await missingTranslations(page, ['notes-view']), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('calendar:open-notes opens the notes with the caret in the draft, or, while a recording starts, only attaches the event', async () => {
  const { page, problems, context } = await openToday({ ...cal([]), cmd_draft_load: { value: '' } });
  await deliver(page, 'calendar:open-notes', { event: { title: '', start: at(5) }, recording: true, title: '' });
  assert.deepEqual(await page.evaluate(() => [pellum.view, pellum.noteEvent.title]), ['home', 'Meeting']);
  await deliver(page, 'calendar:open-notes', { event: { title: 'Standup', start: at(5) }, focus_draft: true });
  await page.clock.runFor(50);
  assert.deepEqual(await page.evaluate(() => [pellum.view, document.activeElement.id, pellum.noteEvent.title]), ['notes', 'today-notes-draft', 'Standup']);
  // The draft goes with the recording of its own meeting once, then is gone in both places.
  await page.fill('#today-notes-draft', 'agenda first');
  const taken = await page.evaluate(() => [todayTakeDraftForRecording(), todayTakeDraftForRecording(), localStorage.getItem(`pellum.draft.Standup.${pellum.noteEvent.start}`)]);
  assert.deepEqual(taken, [{ key: `pellum.draft.Standup.${at(5)}`, text: 'agenda first' }, null, null]);
  assert.deepEqual(problems, []);
  await context.close();
});
