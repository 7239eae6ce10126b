// The main window's capture region against the live mock with a paused clock: start
// and its consent, the one stop, the status poll's outcomes (notes ready here or
// elsewhere, lost notes), the problem card and its buttons, and outside text in outcomes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { IDLE_STATUS } from './main-support.mjs';
import { setAnswers, missingTranslations, SENTINEL } from './live-answers.mjs';
import { RECORDING, PROCESSING, withMain, step, toast, card, pressCard, names, stub, stubbed } from './main-capture-support.mjs';

useBrowser();

const STOPPING = { ...IDLE_STATUS, stopping: true, lifecycle: 'stopping' };

const NOTE = '/tmp/home/Meetings/2026-03-02 Weekly sync.md';

const SAVED = { kind: 'saved', title: 'Weekly sync', detail: '', path: NOTE, jobId: 'job-1' };

// The disclosure the consent dialog shows, or null while it is closed.
const consentShown = (page) =>
  page.evaluate(() => {
    const dialog = document.getElementById('capture-consent');
    return dialog.open ? document.getElementById('capture-consent-disclosure').textContent : null;
  });

test('Record: a consent-required answer asks first; confirming starts it again confirmed, Cancel and Escape start nothing', async () => {
  await withMain({ cmd_start_recording: { value: { status: 'consentRequired', disclosure: '  Say it  ' } } }, async (page) => {
    await page.evaluate(() => startRecording(null));
    await page.clock.runFor(100);
    let starts = await names(page, 'cmd_start_recording');
    assert.equal(starts.length, 1, 'nothing is started again until the person confirms');
    assert.equal(starts[0].consentConfirmed, undefined);
    assert.equal(starts[0].intent, 'call');
    assert.equal(starts[0].allowDegraded, false);
    assert.equal(await consentShown(page), 'Say it');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'capture-consent-confirm');

    await setAnswers(page, { cmd_start_recording: { value: { status: 'started' } } });
    await page.locator('#capture-consent-confirm').click();
    await page.clock.runFor(100);
    starts = await names(page, 'cmd_start_recording');
    assert.equal(starts.length, 2);
    assert.equal(starts[1].consentConfirmed, true);
    assert.deepEqual({ ...starts[1], consentConfirmed: undefined }, { ...starts[0], consentConfirmed: undefined });
    assert.equal(await consentShown(page), null);

    // Cancel, and Escape, close the question and start nothing.
    await setAnswers(page, { cmd_start_recording: { value: { status: 'consentRequired', disclosure: 'Say it' } } });
    for (const close of [() => page.locator('#capture-consent-cancel').click(), () => page.keyboard.press('Escape')]) {
      await page.evaluate(() => startRecording(null));
      assert.equal(await consentShown(page), 'Say it');
      await close();
      await page.clock.runFor(100);
      assert.equal(await consentShown(page), null);
    }
    assert.equal((await names(page, 'cmd_start_recording')).length, 4, 'two asked, none started');
  });
});

test('Record with an event: the snapshot and key come from Today; a failed start forgets the key and rejects', async () => {
  await withMain({}, async (page) => {
    await stub(page, 'calendarEventSnapshot', { id: 'e1', title: 'Weekly sync', start: '2026-03-02T10:30:00Z' });
    await stub(page, 'eventKey', 'key-e1');
    const event = { id: 'e1', title: 'Weekly sync', start: '2026-03-02T10:30:00Z' };
    await page.evaluate((e) => startRecording(e), event);
    assert.equal(await page.evaluate(() => recordedMeetingKey()), 'key-e1');
    const [first] = await names(page, 'cmd_start_recording');
    assert.equal(first.title, 'Weekly sync');
    assert.deepEqual(first.calendarEvent, { id: 'e1', title: 'Weekly sync', start: '2026-03-02T10:30:00Z' });

    await setAnswers(page, { cmd_start_recording: { error: 'A recording is already in progress' } });
    const failed = await page.evaluate((e) => startRecording(e).then(() => 'started', (error) => String(error)), event);
    assert.equal(failed, 'A recording is already in progress');
    assert.equal(await page.evaluate(() => recordedMeetingKey()), null);
  });
});

test('Stop: a second Stop while stopping sends nothing; a failed stop can be pressed again', async () => {
  await withMain({ cmd_capture_status: { value: RECORDING } }, async (page) => {
    await setAnswers(page, { cmd_capture_status: { value: STOPPING } });
    await page.evaluate(() => stopRecording());
    await page.evaluate(() => stopRecording());
    await page.clock.runFor(3000);
    await page.evaluate(() => stopRecording());
    assert.equal((await names(page, 'cmd_stop_recording')).length, 1);

    // Back to idle: the one-stop mark clears; the next recording's stop fails, then works.
    await step(page, IDLE_STATUS);
    await step(page, RECORDING);
    await setAnswers(page, { cmd_stop_recording: { error: 'the recorder did not answer' } });
    await page.evaluate(() => stopRecording());
    assert.equal(await toast(page), 'Could not stop the recording: the recorder did not answer | Retry');
    await setAnswers(page, { cmd_stop_recording: { value: null } });
    await page.evaluate(() => stopRecording());
    assert.equal((await names(page, 'cmd_stop_recording')).length, 3);
  });
});

test('Notes ready: on that very note they open in place with the new blocks; elsewhere only a toast', async () => {
  for (const watching of [true, false]) {
    await withMain({ cmd_capture_status: { value: PROCESSING } }, async (page) => {
      await stub(page, 'openMeeting');
      await stub(page, 'loadRecentMeetings');
      await page.evaluate(
        ([w, path]) => {
          pellum.view = w ? 'result' : 'home';
          pellum.detail = w ? { path } : null;
        },
        [watching, NOTE],
      );
      await step(page, { ...IDLE_STATUS, latestOutput: SAVED });
      assert.equal((await stubbed(page, 'loadRecentMeetings')).length, 1);
      if (watching) {
        assert.deepEqual(await stubbed(page, 'openMeeting'), [[NOTE, { reveal: true, focus: false }]]);
        assert.equal(await toast(page), '');
      } else {
        assert.deepEqual(await stubbed(page, 'openMeeting'), []);
        assert.equal(await toast(page), 'Your notes for Weekly sync are ready in the Library.');
      }
      // The same outcome on the next polls is not news.
      await page.evaluate(() => PellumNotice(''));
      await page.clock.runFor(3000);
      assert.equal(await toast(page), '');
      assert.equal((await stubbed(page, 'openMeeting')).length, watching ? 1 : 0);
    });
  }
});

test('An outcome already there when the window opens is not announced again', async () => {
  await withMain({ cmd_capture_status: { value: { ...IDLE_STATUS, latestOutput: SAVED } } }, async (page) => {
    await page.clock.runFor(3000);
    assert.equal(await toast(page), '');
    assert.equal(await card(page), null);
  });
});

test('Processing that ends without an output path shows the lasting "Your notes weren’t saved" card', async () => {
  await withMain({ cmd_capture_status: { value: PROCESSING } }, async (page) => {
    await step(page, IDLE_STATUS);
    await page.clock.runFor(20000);
    assert.deepEqual(await card(page), {
      tone: 'error',
      title: 'Your notes weren’t saved',
      detail: 'The audio is safe on this computer.',
      buttons: ['Dismiss'],
    });
    assert.deepEqual(await missingTranslations(page, ['capture-problem']), []);
    assert.equal(await page.evaluate(() => problemCardShowsPrimary()), false);
    // It stands on Today only: Settings and the library go without it, and it is there
    // again back on Today.
    for (const [view, shown] of [['settings', false], ['notes', false], ['home', true]]) {
      await page.evaluate((v) => show(v), view);
      await page.clock.runFor(10);
      assert.equal(await page.locator('#capture-problem').isVisible(), shown, view);
    }
    // Dismiss closes it for good: nothing of a job outcome to clear.
    await pressCard(page, 'Dismiss');
    await page.clock.runFor(3000);
    assert.equal(await card(page), null);
    assert.deepEqual(await names(page, 'cmd_clear_latest_output'), []);
  });
});

test('The problem card: buttons and the one primary follow the outcome', async () => {
  const cases = [
    {
      name: 'a failed job',
      output: { kind: 'error', title: 'Processing failed', detail: 'The transcript was empty.', jobId: 'j1', path: '' },
      tone: 'error',
      buttons: ['Retry processing*', 'Dismiss'],
    },
    {
      name: 'a shaped error with its fix and the audio',
      output: {
        kind: 'preserved-capture',
        title: 'Notes not written',
        detail: 'x',
        jobId: 'j2',
        path: '/tmp/home/.orvane/failed-captures/a.wav',
        error: { code: 'summary.no_provider', message: 'Choose how Pellum writes notes.', action: 'open_summary_settings' },
      },
      tone: 'error',
      detail: 'Choose how Pellum writes notes.',
      buttons: ['Open summary settings*', 'Retry processing', 'Open saved audio', 'Show details', 'Dismiss'],
    },
    {
      name: 'a warning about a written note',
      output: { kind: 'warning', title: 'Summary incomplete', detail: 'Open the meeting.', jobId: 'j3', path: NOTE },
      tone: 'warning',
      buttons: ['Open notes', 'Dismiss'],
    },
    {
      name: 'a silent microphone',
      output: { kind: 'empty-microphone', title: 'No speech', detail: 'Nothing was heard.', jobId: 'j4', path: '', action: 'open_recording_setup' },
      tone: 'quiet',
      buttons: ['Open recording setup*', 'Dismiss'],
    },
    {
      name: 'a recording with no speech',
      output: { kind: 'empty', title: 'No speech', detail: 'Nothing was said.', jobId: 'j5', path: '' },
      tone: 'quiet',
      buttons: ['Delete recording', 'Keep recording'],
    },
    {
      name: 'no title',
      output: { kind: 'error', title: '', detail: 'It stopped.', path: '' },
      tone: 'error',
      title: 'Something needs attention',
      buttons: ['Dismiss'],
    },
  ];
  await withMain({}, async (page) => {
    for (const c of cases) {
      await step(page, { ...IDLE_STATUS, latestOutput: c.output });
      const shown = await card(page);
      assert.equal(shown.tone, c.tone, c.name);
      assert.equal(shown.title, c.title || c.output.title, c.name);
      assert.ok(shown.detail.startsWith(c.detail || c.output.detail), `${c.name}: ${shown.detail}`);
      assert.deepEqual(
        shown.buttons.filter((b) => b !== 'Show details'),
        c.buttons.filter((b) => b !== 'Show details'),
        c.name,
      );
      if (c.buttons.includes('Show details')) assert.ok(await page.locator('#capture-problem-detail details').count(), c.name);
      // A shaped error's sentence and fold are ours and translated (after a job's own text
      // that is not); only the raw details inside the fold stay as they came.
      if (c.output.error) {
        assert.equal(await page.locator('#capture-problem-detail').getAttribute('data-i18n-skip'), null, c.name);
        assert.equal(await page.locator('#capture-problem-detail details [data-i18n-skip]').count(), 1, c.name);
      }
      assert.equal(await page.evaluate(() => problemCardShowsPrimary()), c.buttons.some((b) => b.endsWith('*')), c.name);
    }
    // A capture under way closes an open card.
    await step(page, RECORDING);
    assert.equal(await card(page), null);
  });
});

// The no-speech card's "Keep recording" keeps the file: in Português it says so, where
// the same English on the call-end bar goes on recording; its sentence reads there too.
test('The no-speech card reads in the language with its Keep recording keeping the file', async () => {
  await withMain({}, async (page) => {
    await page.evaluate(() => OrvaneI18n.setLocale('pt-BR'));
    await step(page, {
      ...IDLE_STATUS,
      latestOutput: {
        kind: 'empty',
        title: 'Nothing recorded',
        detail: 'The quick thought stopped before the microphone gave any sound, so there is nothing to keep.',
        path: '',
      },
    });
    await page.clock.runFor(10);
    const shown = await card(page);
    assert.equal(shown.title, 'Nada gravado');
    assert.equal(shown.detail, 'O pensamento rápido parou antes de o microfone dar qualquer som, então não há nada para guardar.');
    assert.deepEqual(shown.buttons, ['Manter a gravação']);
    await page.evaluate(() => OrvaneI18n.setLocale('en'));
    await page.clock.runFor(10);
    assert.deepEqual((await card(page)).buttons, ['Keep recording']);
  });
});

test('Free text naming a broken speech model offers the speech model settings as the fix', async () => {
  await withMain({}, async (page) => {
    await stub(page, 'engineTextNeedsModelFix', true);
    await stub(page, 'openSettings');
    await step(page, {
      ...IDLE_STATUS,
      latestOutput: { kind: 'error', title: 'Processing failed', detail: 'model file is truncated', jobId: 'j1', path: '' },
    });
    assert.deepEqual((await card(page)).buttons, ['Open speech model settings*', 'Retry processing', 'Dismiss']);
    await pressCard(page, 'Open speech model settings');
    assert.deepEqual(await stubbed(page, 'openSettings'), [['ai', { openSpeechSetup: true }]]);
  });
});

test('Card buttons: retry, delete, open, and a Dismiss that fails keeps the card', async () => {
  const failed = { kind: 'error', title: 'Processing failed', detail: 'Stopped.', jobId: 'j1', path: '/tmp/home/a.wav' };
  const empty = { kind: 'empty', title: 'No speech', detail: 'Nothing was said.', jobId: 'j5', path: '' };
  await withMain({}, async (page) => {
    await step(page, { ...IDLE_STATUS, latestOutput: failed });
    await pressCard(page, 'Open saved audio');
    assert.deepEqual(await names(page, 'cmd_open_file'), [{ path: '/tmp/home/a.wav' }]);

    await setAnswers(page, { cmd_clear_latest_output: { error: 'Failed to save the state file' } });
    await pressCard(page, 'Dismiss');
    assert.deepEqual(await names(page, 'cmd_clear_latest_output'), [{ expectedPath: '/tmp/home/a.wav' }]);
    assert.notEqual(await card(page), null, 'the card stays');
    assert.match(await toast(page), /Failed to save the state file/);
    assert.equal(await page.locator('#capture-problem-actions button', { hasText: 'Dismiss' }).isDisabled(), false);

    await pressCard(page, 'Retry processing');
    await page.clock.runFor(10);
    assert.deepEqual(await names(page, 'cmd_retry_processing_job'), [{ jobId: 'j1' }]);
    assert.equal(await card(page), null);
    assert.equal(await toast(page), 'Retrying processing.');

    await step(page, { ...IDLE_STATUS, latestOutput: empty });
    await pressCard(page, 'Delete recording');
    await page.clock.runFor(10);
    assert.deepEqual(await names(page, 'cmd_discard_empty_recording'), [{ jobId: 'j5' }]);
    assert.equal(await card(page), null);
    assert.equal(await toast(page), 'Recording deleted.');

    await setAnswers(page, { cmd_clear_latest_output: { value: null } });
    await step(page, { ...IDLE_STATUS, latestOutput: { ...empty, jobId: 'j6' } });
    await pressCard(page, 'Keep recording');
    await page.clock.runFor(10);
    assert.equal(await card(page), null);
    assert.equal((await names(page, 'cmd_clear_latest_output')).length, 2);
  });
});

test('A warning about a note: "Open notes" opens the meeting; a later summary retry trims the sentence or closes the card', async () => {
  const incomplete =
    'Your transcript and any written notes were saved. The summary is incomplete. Open the meeting to review or retry.';
  await withMain({}, async (page) => {
    await stub(page, 'openMeeting');
    await step(page, { ...IDLE_STATUS, latestOutput: { kind: 'warning', title: 'Weekly sync', detail: `${incomplete} Speakers were not labeled.`, path: NOTE } });
    await pressCard(page, 'Open notes');
    assert.deepEqual(await stubbed(page, 'openMeeting'), [[NOTE, { focus: true }]]);
    assert.deepEqual(await names(page, 'cmd_open_file'), []);

    await page.evaluate(() => captureSummaryResolved('/elsewhere.md'));
    assert.ok((await card(page)).detail.startsWith('Your transcript'));
    await page.evaluate((p) => captureSummaryResolved(p), NOTE);
    assert.equal((await card(page)).detail, 'Speakers were not labeled.');

    await step(page, { ...IDLE_STATUS, latestOutput: { kind: 'warning', title: 'Other', detail: incomplete, path: NOTE } });
    await page.evaluate((p) => captureSummaryResolved(p), NOTE);
    assert.equal(await card(page), null);
  });
});

test('Outside text in outcomes stays text: titles, details and the toast', async () => {
  await withMain({ cmd_capture_status: { value: PROCESSING } }, async (page) => {
    await step(page, { ...IDLE_STATUS, latestOutput: { ...SAVED, title: SENTINEL } });
    assert.equal(await toast(page), `Your notes for ${SENTINEL} are ready in the Library.`);
    await step(page, { ...IDLE_STATUS, latestOutput: { kind: 'error', title: SENTINEL, detail: SENTINEL, jobId: 'j', path: '' } });
    assert.equal((await card(page)).title, SENTINEL);
    await step(page, { ...IDLE_STATUS, latestOutput: { kind: 'note-kept', title: 'x', detail: SENTINEL, path: NOTE } });
    await page.clock.runFor(100);
    // Other regions show their own pictures; only the sentinel's own markup counts.
    assert.equal(
      await page
        .evaluate(() => [
          window.__ran,
          document.querySelectorAll('img[src="x"], script:not([src])').length +
            [...document.querySelectorAll('b')].filter((b) => b.textContent === 'bold').length,
        ])
        .then(String),
      ',0',
    );
    assert.equal(await page.locator('#capture-problem-title').getAttribute('data-i18n-skip'), '');
  });
});

test('A failed status poll shows its lead-in and the next poll runs 1500 ms later', async () => {
  await withMain({ cmd_capture_status: { error: 'the state file is locked' } }, async (page) => {
    assert.equal(await toast(page), 'Could not check recording status: the state file is locked');
    const before = (await names(page, 'cmd_capture_status')).length;
    await setAnswers(page, { cmd_capture_status: { value: RECORDING } });
    await page.clock.runFor(1500);
    assert.equal((await names(page, 'cmd_capture_status')).length, before + 1);
    assert.equal(await page.evaluate(() => capturePhase()), 'recording');
  });
});

// The program's refusals of a start, as the pages' command answers them.
const refusal = (code, message, detail, action = null) => ({ code, area: 'recording', message, action, detail, id: '3f2a9c1d', transient: false });
const ALREADY_RECORDING = refusal('recording.already_recording', 'Pellum is already recording. Stop that recording first.', 'Already recording');
const BUSY_WITH_OTHER = refusal(
  'recording.busy_with_other',
  'Another Pellum feature is using the microphone. Stop it, then Retry.',
  'Dictation in progress \u2014 stop it first',
  'retry',
);

// A start refused from outside the window (the tray's request) because a sensitive
// meeting runs says so, and is taken back once the meeting ended, never left standing.
test('A start refused because a sensitive meeting runs says so and is taken back once it ended', async () => {
  const SENSITIVE_STATUS = { ...IDLE_STATUS, sensitive: { active: true, title: 'Board' } };
  const SENSITIVE = refusal(
    'recording.sensitive_meeting',
    'A sensitive meeting is running, and Pellum records nothing beside it. Stop the sensitive meeting first, then record.',
    'sensitive meeting already active: Board',
  );
  await withMain({ cmd_capture_status: { value: SENSITIVE_STATUS }, cmd_start_recording: { error: SENSITIVE } }, async (page) => {
    await page.clock.runFor(1600);
    await deliver(page, 'recording:start-requested', {});
    await page.clock.runFor(10);
    assert.match(await toast(page), /^A sensitive meeting is running, and Pellum records nothing beside it\./);
    assert.doesNotMatch(await toast(page), /Another Pellum feature/);
    await page.clock.runFor(1600);
    assert.notEqual(await toast(page), '', 'it holds while the meeting runs');
    await step(page, IDLE_STATUS);
    assert.equal(await toast(page), '', 'taken back once the meeting ended');
  });
});

test('A start refused because Pellum already records is taken back once nothing records, from every start the window shows', async () => {
  const roads = [
    ['the tray’s and the menu bar’s request', (page) => deliver(page, 'recording:start-requested', {})],
    ['Today’s Record now', (page) => page.evaluate(() => document.getElementById('today-record-now').click())],
  ];
  for (const [road, press] of roads) {
    for (const [error, stale] of [[ALREADY_RECORDING, true], [BUSY_WITH_OTHER, false]]) {
      await withMain({ cmd_capture_status: { value: RECORDING }, cmd_start_recording: { error } }, async (page) => {
        const label = `${road}, ${error.code}`;
        await press(page);
        await page.clock.runFor(10);
        assert.match(await toast(page), new RegExp(`^${error.message.replace(/[.]/g, '\\.')} \\| Retry`), label);
        await step(page, STOPPING);
        assert.notEqual(await toast(page), '', `${label}: it still holds while the recording stops`);
        await step(page, PROCESSING);
        await step(page, IDLE_STATUS);
        assert.equal(await toast(page) === '', stale, label);
      });
    }
  }
});
