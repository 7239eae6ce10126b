// Deleting an open meeting and what follows: the confirmation in place (refused while a job
// processes the meeting), its recovery records, the missing-notes card and automatic retries.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { setAnswers, calls, assertGranted, missingTranslations } from './live-answers.mjs';
import { IDLE_STATUS } from './main-support.mjs';
import { PATH, DETAIL, openWith, openMeetingPage, toast } from './main-meeting-fixtures.mjs';
import { argsOf, editButton } from './main-actions-support.mjs';

useBrowser();


test('delete asks in place, is refused while a job processes the meeting and allowed right after', async () => {
  const busy = { ...IDLE_STATUS, processing: true, processingJobs: [{ id: 'j1', state: 'running', outputPath: PATH }] };
  const { context, page, problems } = await openWith(
    { cmd_delete_meeting: { value: 'Deleted.' }, cmd_capture_status: { value: IDLE_STATUS }, cmd_clear_latest_output: { value: null } },
    { setup: (p) => p.addInitScript(() => (window.__back = [])) },
  );
  try {
    await openMeetingPage(page, PATH, { origin: { view: 'saved', space: null } });
    await page.evaluate(() => (window.goBack = (place) => window.__back.push(place)));
    const setStatus = (s) =>
      page.evaluate((status) => {
        pellum.status = status;
        pellumBus.emit('status', status, 'idle');
      }, s);
    await setStatus({ ...busy, latestOutput: { path: PATH } });
    await page.locator('#meeting-more > summary').click();
    await page.locator('#meeting-delete-open').click();
    const question = page.locator('#meeting-delete-confirm');
    assert.equal(
      await question.locator('p').first().innerText(),
      'Delete this meeting and its saved audio on this computer? This cannot be undone.',
    );
    assert.equal(await question.locator('.status-line').innerText(), 'Wait until recording and processing finish to delete this.');
    assert.equal(await question.getByRole('button', { name: 'Delete meeting' }).isDisabled(), true);

    // The job finishes: the same question allows it.
    await setStatus({ ...IDLE_STATUS, latestOutput: { path: PATH } });
    assert.equal(await question.locator('.status-line').isHidden(), true);
    assert.equal(await question.getByRole('button', { name: 'Delete meeting' }).isEnabled(), true);

    // Closing the menu cancels the question.
    await page.locator('#meeting-more > summary').click();
    await page.locator('#meeting-more > summary').click();
    assert.equal(await page.locator('#meeting-delete-confirm').count(), 0);

    // A job that starts between the question and the press stops the deletion.
    await page.locator('#meeting-delete-open').click();
    await setAnswers(page, { cmd_capture_status: { value: busy } });
    await question.getByRole('button', { name: 'Delete meeting' }).click();
    await page.waitForFunction(() => !meetingState.deleting.size);
    assert.deepEqual(await argsOf(page, 'cmd_delete_meeting'), []);

    await setAnswers(page, { cmd_capture_status: { value: IDLE_STATUS } });
    await setStatus({ ...IDLE_STATUS, latestOutput: { path: PATH } });
    await question.getByRole('button', { name: 'Delete meeting' }).click();
    await page.waitForFunction(() => meetingWasDeletedHere('/home/ana/Pellum/meetings/2026-03-02 weekly standup.md') && !meetingState.deleting.size);
    await page.waitForFunction(() => !document.getElementById('notice').hidden);
    assert.deepEqual(await argsOf(page, 'cmd_delete_meeting'), [{ path: PATH, withAudio: true, force: true }]);
    assert.deepEqual(await argsOf(page, 'cmd_clear_latest_output'), [{ expectedPath: PATH }]);
    assert.deepEqual(await page.evaluate(() => window.__back), [{ view: 'saved', space: null }]);
    assert.equal(await toast(page), 'Meeting deleted.');
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a failed delete with a recovery record blocks editing; a malformed record never unlocks it', async () => {
  const good = {
    code: 'meeting.delete_recovery_required',
    message: 'Deletion needs another try.',
    path: PATH,
    disposition: 'recovery_required',
    markdownPresent: true,
    removed: ['audio'],
    remaining: ['markdown'],
    recoverable: [{ path: PATH, stagedPath: '/tmp/staged.md' }],
    recoveryPath: '/tmp/recovery',
    detail: 'The note could not be removed.',
  };
  const cases = [
    ['a sound record', good],
    ['another path', { ...good, path: '/elsewhere.md' }],
    ['an unknown disposition', { ...good, disposition: 'fine' }],
    ['no detail', { ...good, detail: 7 }],
    ['a bad recoverable entry', { ...good, recoverable: [{ path: PATH }] }],
  ];
  for (const [name, record] of cases) {
    const { context, page, problems } = await openWith({ cmd_delete_meeting: { error: record }, cmd_capture_status: { value: IDLE_STATUS } });
    try {
      await openMeetingPage(page);
      await page.locator('#meeting-more > summary').click();
      await page.locator('#meeting-delete-open').click();
      await page.locator('#meeting-delete-confirm').getByRole('button', { name: 'Delete meeting' }).click();
      await page.waitForFunction(() => meetingState.recovery.size === 1, null, { timeout: 5000 });
      assert.equal(
        await page.locator('#meeting-status').innerText(),
        'Deletion needs another try. Your text is kept here; editing is paused until deletion is resolved.',
        name,
      );
      assert.equal(await page.locator('#meeting-status-retry').isVisible(), true, name);
      assert.equal(await editButton(page, 'Edit Summary').isDisabled(), true, name);
      assert.equal(await page.locator('#meeting-regen').isDisabled(), true, name);
      assert.equal(await page.locator('#meeting-add-note-open').isDisabled(), true, name);
      assert.ok((await page.locator('#meeting-summary').innerText()).startsWith('We agreed'), `${name}: the text stays`);
      assert.match(await toast(page), /^Deletion needs another try\./, name);
      // Writes of a blocked path are refused before they reach the desktop.
      await page.evaluate((p) => meetingWrite(p, () => invoke('cmd_annotate_meeting', { path: p, text: 'x' })).catch(() => {}), PATH);
      assert.deepEqual(await argsOf(page, 'cmd_annotate_meeting'), [], name);

      // Leaving shows the toast again on the next view.
      await page.evaluate(() => {
        PellumNotice('');
        show('home');
      });
      assert.match(await toast(page), /^Deletion needs another try\./, name);
      assert.deepEqual(problems, [], name);
    } finally {
      await context.close();
    }
  }
});

test('a recovery record saying the file is gone retires the meeting and still tells about the cleanup', async () => {
  const gone = {
    code: 'meeting.delete_recovery_required',
    message: 'x',
    path: PATH,
    disposition: 'retired',
    markdownPresent: false,
    removed: ['markdown'],
    remaining: ['audio'],
    recoverable: [],
    recoveryPath: '/tmp/recovery',
    detail: 'Audio left.',
  };
  const { context, page, problems } = await openWith({ cmd_delete_meeting: { error: gone }, cmd_capture_status: { value: IDLE_STATUS } });
  try {
    await openMeetingPage(page);
    await page.locator('#meeting-more > summary').click();
    await page.locator('#meeting-delete-open').click();
    await page.locator('#meeting-delete-confirm').getByRole('button', { name: 'Delete meeting' }).click();
    await page.waitForFunction(() => meetingState.deleted.size === 1);
    assert.equal(await page.evaluate(() => pellum.view), 'home');
    assert.equal(await toast(page), 'This item is no longer available. Deletion needs another try to finish cleaning up its saved files. | Retry');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the missing-notes card: the error, the privacy line, the retry line, and discarding', async () => {
  const empty = { ...DETAIL, sections: [], action_items: [], status: 'complete' };
  const cases = [
    {
      name: 'not configured',
      issue: { error: { code: 'summary.not_configured', message: 'Choose how Pellum writes notes.', action: 'choose_notes_provider' }, retry: null },
      lines: ['Choose how Pellum writes notes.', 'Your audio never leaves this computer. Only the transcript goes to the provider you choose, and only to write the notes.'],
      buttons: ['Choose how to write notes', 'Discard meeting'],
    },
    {
      name: 'gave up',
      issue: { error: { code: 'summary.provider_failed', message: 'The provider refused the request.', action: 'retry' }, retry: { state: 'gave_up', attempts: 3 } },
      lines: ['The provider refused the request.', 'Pellum tried again 3 times without luck.'],
      buttons: ['Retry', 'Discard meeting'],
    },
    {
      name: 'scheduled',
      issue: { error: null, retry: { state: 'scheduled', nextAt: Date.parse('2026-03-02T10:30:00Z') / 1000 } },
      lines: ['Pellum hasn’t written notes for this meeting yet.', 'Pellum will try again at 10:30.'],
      buttons: ['Write notes now', 'Discard meeting'],
    },
  ];
  const { context, page, problems } = await openWith({ cmd_delete_meeting: { value: 'ok' }, cmd_capture_status: { value: IDLE_STATUS } });
  try {
    for (const c of cases) {
      await setAnswers(page, { cmd_get_meeting_detail: { value: { ...empty, summary_issue: c.issue } } });
      await page.evaluate(() => show('home'));
      await openMeetingPage(page);
      const card = page.locator('#meeting-missing');
      const text = await card.innerText();
      for (const line of c.lines) assert.ok(text.includes(line), `${c.name}: ${line}`);
      assert.deepEqual(await card.locator('.meeting-missing-buttons button').allInnerTexts(), c.buttons, c.name);
    }
    assert.deepEqual(await missingTranslations(page, ['meeting-doc']), []);

    // An empty meeting is discarded at once; one with a transcript asks first.
    await page.locator('#meeting-missing').getByRole('button', { name: 'Discard meeting' }).click();
    await page.waitForFunction(() => meetingState.deleted.size === 1);
    assert.equal(await toast(page), 'Meeting discarded.');

    const other = '/home/ana/Pellum/meetings/other.md';
    await setAnswers(page, { cmd_get_meeting_detail: { value: { ...empty, path: other, sections: [DETAIL.sections[2]] } } });
    await openMeetingPage(page, other);
    await page.locator('#meeting-missing').getByRole('button', { name: 'Discard meeting' }).click();
    assert.equal(
      await page.locator('#meeting-discard-confirm p').first().innerText(),
      'Discard this meeting and its saved audio on this computer? This cannot be undone.',
    );
    assert.equal((await argsOf(page, 'cmd_delete_meeting')).length, 1);
    await page.locator('#meeting-discard-confirm').getByRole('button', { name: 'Discard meeting' }).click();
    await page.waitForFunction(() => meetingState.deleted.size === 2);
    assert.equal((await argsOf(page, 'cmd_delete_meeting')).length, 2);

    // A kept local draft counts as something to lose, and it goes with the meeting.
    const drafted = '/home/ana/Pellum/meetings/drafted.md';
    await page.evaluate((p) => localStorage.setItem(`pellum.note.${p}`, '{"notes":"half a thought"}'), drafted);
    await setAnswers(page, { cmd_get_meeting_detail: { value: { ...empty, path: drafted } } });
    await openMeetingPage(page, drafted);
    await page.locator('#meeting-missing').getByRole('button', { name: 'Discard meeting' }).click();
    assert.equal((await argsOf(page, 'cmd_delete_meeting')).length, 2);
    await page.locator('#meeting-discard-confirm').getByRole('button', { name: 'Discard meeting' }).click();
    await page.waitForFunction(() => meetingState.deleted.size === 3);
    assert.equal(await page.evaluate((p) => localStorage.getItem(`pellum.note.${p}`), drafted), null);
    assert.deepEqual((await argsOf(page, 'cmd_draft_save')).at(-1), { key: `pellum.note.${drafted}`, text: '' });
    assert.equal(await toast(page), 'Meeting discarded.');
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('an automatic retry refreshes the open meeting and says it resolved; a blocked path is ignored', async () => {
  const empty = { ...DETAIL, sections: [DETAIL.sections[2]], action_items: [] };
  const { context, page, problems } = await openWith({ cmd_get_meeting_detail: { value: empty } });
  try {
    await openMeetingPage(page);
    assert.equal(await page.locator('#meeting-missing').isVisible(), true);
    await setAnswers(page, { cmd_get_meeting_detail: { value: { ...DETAIL, summary_issue: { retry: { state: 'resolved' } } } } });
    await deliver(page, 'summary-retry', { path: PATH, retry: { state: 'resolved' } });
    await page.waitForFunction(() => !document.getElementById('notice').hidden);
    assert.equal(await toast(page), 'Pellum wrote the missing notes on a later try.');
    assert.equal(await page.locator('#meeting-missing').innerText(), 'Pellum wrote these notes on a later try.');

    const before = (await calls(page, 'cmd_get_meeting_detail')).length;
    await page.evaluate((p) => meetingState.recovery.set(p, { record: null, gone: false }), PATH);
    await page.evaluate(() => PellumNotice(''));
    await deliver(page, 'summary-retry', { path: PATH, retry: { state: 'resolved' } });
    assert.equal((await calls(page, 'cmd_get_meeting_detail')).length, before);
    assert.equal(await toast(page), '');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
