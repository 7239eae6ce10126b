// The main window's capture region against the live mock with a paused clock: start
// and its consent, the one stop, the status poll's outcomes (notes ready here or
// elsewhere, lost notes, the draft sent once), the way back, the problem card and its
// buttons, the call-end countdown and its undo, and the requests from outside.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { openMain, IDLE_STATUS } from './main-support.mjs';
import { setAnswers, calls, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';

useBrowser();

const RECORDING = { ...IDLE_STATUS, recording: true, lifecycle: 'recording', elapsed: '0:42' };
const STOPPING = { ...IDLE_STATUS, stopping: true, lifecycle: 'stopping' };
const PROCESSING = {
  ...IDLE_STATUS,
  processing: true,
  lifecycle: 'processing',
  processingJobs: [{ stage: 'transcribing', outputPath: null }],
  processingStage: 'transcribing',
};
const NOTE = '/tmp/home/Meetings/2026-03-02 Weekly sync.md';
const SAVED = { kind: 'saved', title: 'Weekly sync', detail: '', path: NOTE, jobId: 'job-1' };
const BASE = {
  cmd_start_recording: { value: { status: 'started' } },
  cmd_stop_recording: { value: null },
  cmd_libreta_show: { value: true },
  cmd_clear_latest_output: { value: null },
  cmd_retry_processing_job: { value: null },
  cmd_recover_abandoned_capture: { value: null },
  cmd_discard_empty_recording: { value: null },
  cmd_cancel_call_end_countdown: { value: null },
  cmd_add_premeeting_notes: { value: null },
  cmd_call_prompt_ack_consent: { value: null },
  cmd_open_file: { value: null },
};

async function withMain(answers, body, options = {}) {
  const opened = await openMain({ ...BASE, ...answers }, options);
  try {
    await body(opened.page);
    await assertGranted(opened.page, 'main');
    assert.deepEqual(opened.problems, []);
  } finally {
    await opened.context.close();
  }
}

const poll = (page) => page.evaluate(() => pollStatus());
async function step(page, status) {
  await setAnswers(page, { cmd_capture_status: { value: status } });
  await poll(page);
}
// The toast's sentence and its buttons, " | " between them.
const toast = (page) =>
  page.locator('#notice').evaluate((n) => (n.hidden ? '' : [...n.children].map((c) => c.textContent.trim()).join(' | ')));
const card = (page) =>
  page.evaluate(() => {
    const host = document.getElementById('capture-problem');
    if (host.hidden) return null;
    return {
      tone: host.dataset.tone,
      title: document.getElementById('capture-problem-title').textContent,
      detail: document.getElementById('capture-problem-detail').textContent,
      buttons: [...host.querySelectorAll('#capture-problem-actions button')].map(
        (b) => b.textContent + (b.classList.contains('btn-primary') ? '*' : ''),
      ),
    };
  });
const pressCard = (page, label) => page.locator('#capture-problem-actions button', { hasText: label }).click();
const names = async (page, name) => (await calls(page, name)).map((c) => c.args);
// A page global another region provides, recorded instead.
const stub = (page, name, answer = undefined) =>
  page.evaluate(
    ([n, a]) => {
      window.__stubbed = window.__stubbed || {};
      window.__stubbed[n] = [];
      window[n] = (...args) => (window.__stubbed[n].push(args), a);
    },
    [name, answer],
  );
const stubbed = (page, name) => page.evaluate((n) => (window.__stubbed || {})[n] || [], name);

test('Record: a consent-required answer is confirmed exactly once and no dialog opens; the echoed consent event starts nothing more', async () => {
  await withMain({ cmd_start_recording: { value: { status: 'consentRequired', disclosure: 'Say it' } } }, async (page) => {
    await page.evaluate(() => startRecording(null));
    await deliver(page, 'orvane://recording-consent-required', { disclosure: 'Say it' });
    await page.clock.runFor(100);
    const starts = await names(page, 'cmd_start_recording');
    assert.equal(starts.length, 2);
    assert.equal(starts[0].consentConfirmed, undefined);
    assert.equal(starts[1].consentConfirmed, true);
    assert.deepEqual({ ...starts[1], consentConfirmed: undefined }, { ...starts[0], consentConfirmed: undefined });
    assert.equal(starts[0].intent, 'call');
    assert.equal(starts[0].allowDegraded, false);
    assert.equal(await page.locator('dialog[open]').count(), 0);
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

test('A recording that stopped unexpectedly: offered once, recovered, or dismissed until reload; it closes when the audio is gone', async () => {
  const abandoned = { ...IDLE_STATUS, abandonedCapture: '/tmp/home/.orvane/current.wav' };
  await withMain({ cmd_capture_status: { value: abandoned } }, async (page) => {
    assert.deepEqual(await card(page), {
      tone: 'warning',
      title: 'We found a recording that stopped unexpectedly. Recover it?',
      detail: 'Pellum closed while recording. The audio is safe on this computer.',
      buttons: ['Recover recording*', 'Open saved audio', 'Dismiss'],
    });
    assert.deepEqual(await missingTranslations(page, ['capture-problem']), []);
    await pressCard(page, 'Recover recording');
    await page.clock.runFor(10);
    assert.equal((await names(page, 'cmd_recover_abandoned_capture')).length, 1);
    assert.equal(await toast(page), 'Recovering your recording. Your notes will appear in the Library.');

    // Still there on the next poll: offered again, then dismissed for good.
    await poll(page);
    await pressCard(page, 'Dismiss');
    await page.clock.runFor(3000);
    assert.equal(await card(page), null);
    assert.deepEqual(await names(page, 'cmd_clear_latest_output'), []);

    // Another capture left behind: offered, and gone when its audio goes.
    await step(page, { ...IDLE_STATUS, abandonedCapture: '/tmp/home/.orvane/other.wav' });
    assert.equal((await card(page)).tone, 'warning');
    await step(page, IDLE_STATUS);
    assert.equal(await card(page), null);
  });
});

test('The way back: the sidebar row with the full sidebar, the banner otherwise, never both', async () => {
  const cases = [
    [RECORDING, 'Recording · 0:42', 'Back to recording'],
    [{ ...RECORDING, elapsed: null }, 'Recording · 0:00', 'Back to recording'],
    [{ ...IDLE_STATUS, stopping: true, recording: true, lifecycle: undefined }, 'Saving your audio', 'See progress'],
    [{ ...IDLE_STATUS, starting: true }, 'Preparing to record', 'See progress'],
    [PROCESSING, 'Preparing your notes', 'See progress'],
  ];
  const shown = (page) =>
    page.evaluate(() => ({
      row: !document.getElementById('sidebar-recording').hidden,
      banner: !document.getElementById('capture-banner').hidden,
    }));
  await withMain({}, async (page) => {
    assert.deepEqual(await shown(page), { row: false, banner: false });
    for (const [status, label, action] of cases) {
      for (const layout of ['full', 'rail', 'hidden']) {
        await page.evaluate((l) => (document.body.dataset.sidebar = l), layout);
        await step(page, status);
        const where = layout === 'full' ? 'row' : 'banner';
        assert.deepEqual(await shown(page), { row: where === 'row', banner: where === 'banner' }, `${label} ${layout}`);
        assert.equal(await page.locator(`#capture-${where}-label`).textContent(), label);
        assert.equal(await page.locator(`#capture-${where}-action`).textContent(), action);
        assert.deepEqual(await missingTranslations(page, ['sidebar-recording', 'capture-banner']), []);
      }
    }
    // The layout changing on its own (a narrower window) moves the control.
    await step(page, RECORDING);
    await page.evaluate(() => (document.body.dataset.sidebar = 'full'));
    await page.clock.runFor(10);
    assert.deepEqual(await shown(page), { row: true, banner: false });

    // Back to recording shows the libreta; without one, the Library opens.
    await stub(page, 'openLibrary');
    await page.click('#capture-row');
    await page.clock.runFor(10);
    assert.equal((await names(page, 'cmd_libreta_show')).length, 1);
    assert.deepEqual(await stubbed(page, 'openLibrary'), []);
    await setAnswers(page, { cmd_libreta_show: { value: false } });
    await page.click('#capture-row');
    await page.clock.runFor(10);
    assert.equal((await stubbed(page, 'openLibrary')).length, 1);

    await step(page, IDLE_STATUS);
    assert.deepEqual(await shown(page), { row: false, banner: false });
  });
});

test('The notes-view draft goes with the recording once, again after a failed send, never for a libreta note recording', async () => {
  await withMain({}, async (page) => {
    await page.evaluate(() => {
      window.__drafts = [{ key: 'k', text: 'Ask about the budget' }];
      window.todayTakeDraftForRecording = () => window.__drafts.shift() || null;
    });
    await step(page, { ...RECORDING, recordingNote: '/tmp/home/Meetings/a.md' });
    assert.deepEqual(await names(page, 'cmd_add_premeeting_notes'), []);

    await setAnswers(page, { cmd_add_premeeting_notes: { error: 'busy' } });
    await step(page, RECORDING);
    await setAnswers(page, { cmd_add_premeeting_notes: { value: null } });
    await page.clock.runFor(4500);
    assert.deepEqual(await names(page, 'cmd_add_premeeting_notes'), [{ text: 'Ask about the budget' }, { text: 'Ask about the budget' }]);

    // A new recording after idle takes the draft again.
    await page.evaluate(() => window.__drafts.push({ key: 'k2', text: 'Second' }));
    await step(page, IDLE_STATUS);
    await step(page, RECORDING);
    await page.clock.runFor(3000);
    assert.deepEqual((await names(page, 'cmd_add_premeeting_notes')).map((a) => a.text), ['Ask about the budget', 'Ask about the budget', 'Second']);
  });
});

test('The call-end countdown: counts down from the status, Keep recording cancels, Stop now stops, the events clear it', async () => {
  const counting = (s) => ({ ...RECORDING, callEndCountdown: { app: 'Zoom', secondsLeft: s } });
  const bar = (page) =>
    page.evaluate(() => {
      const b = document.getElementById('capture-countdown');
      if (b.hidden) return null;
      return [...b.querySelectorAll('span, button')].filter((e) => !e.hidden && e.children.length === 0).map((e) => e.textContent);
    });
  await withMain({}, async (page) => {
    await step(page, counting(5));
    assert.deepEqual(await bar(page), ['The call ended. Stopping in 5 s', 'Keep recording', 'Stop now']);
    assert.deepEqual(await missingTranslations(page, ['capture-countdown']), []);
    await setAnswers(page, { cmd_capture_status: { value: RECORDING } });
    // The event alone starts it too; the next status without a countdown clears it.
    await deliver(page, 'call:ended', { countdown_secs: 3 });
    await page.clock.runFor(200);
    assert.deepEqual(await bar(page), ['The call ended. Stopping in 3 s', 'Keep recording', 'Stop now']);
    await page.clock.runFor(1000);
    assert.deepEqual(await bar(page), ['The call ended. Stopping in 2 s', 'Keep recording', 'Stop now']);
    await page.clock.runFor(1500);
    assert.equal(await bar(page), null);

    await step(page, counting(8));
    await page.click('#capture-keep');
    await page.clock.runFor(10);
    assert.equal((await names(page, 'cmd_cancel_call_end_countdown')).length, 1);
    assert.equal(await bar(page), null);

    await step(page, counting(8));
    await page.click('#capture-stop-now');
    await page.clock.runFor(10);
    assert.equal((await names(page, 'cmd_stop_recording')).length, 1);

    await step(page, counting(8));
    await setAnswers(page, { cmd_capture_status: { value: RECORDING } });
    for (const event of ['call:end-countdown:cancelled', 'call:end-countdown:fired']) {
      await deliver(page, 'call:ended', { countdown_secs: 9 });
      await deliver(page, event, null);
      assert.equal(await bar(page), null, event);
    }
  });
});

test('After call:end-stopped the bar offers Undo for 10 s, then goes', async () => {
  await withMain({}, async (page) => {
    await deliver(page, 'call:end-stopped', null);
    const text = () => page.locator('#capture-countdown-text').textContent();
    assert.equal(await text(), 'The call ended. Your notes are on the way.');
    assert.equal(await page.locator('#capture-undo').textContent(), 'Undo (10 s)');
    assert.equal(await page.locator('#capture-keep').isVisible(), false);
    assert.deepEqual(await missingTranslations(page, ['capture-countdown']), []);
    await page.clock.runFor(3000);
    assert.equal(await page.locator('#capture-undo').textContent(), 'Undo (7 s)');
    await page.clock.runFor(7500);
    assert.equal(await page.locator('#capture-countdown').isHidden(), true);

    // The status's stop notice opens it too, never for less than a second.
    await step(page, { ...IDLE_STATUS, callEndStopped: { app: 'Zoom', secondsLeft: 0 } });
    assert.equal(await page.locator('#capture-undo').textContent(), 'Undo (1 s)');
  });
});

test('An event the application sends while the page still starts is not lost', async () => {
  // Delivered by the first handler of DOMContentLoaded: the controller and this region
  // have run, the page's start-up has not finished.
  const early = async (page) =>
    page.addInitScript(() =>
      document.addEventListener('DOMContentLoaded', () => window.__pellumShellDeliver('call:end-stopped', null), {
        once: true,
      }),
    );
  await withMain({}, async (page) => {
    assert.equal(await page.locator('#capture-countdown-text').textContent(), 'The call ended. Your notes are on the way.');
    assert.equal(await page.locator('#capture-countdown').isHidden(), false);
  }, { setup: early });
});

// Starts answer from a script: the first `fails` attempts fail as the stop still saves.
const failingStarts = (page, fails) =>
  page.evaluate((n) => {
    let tries = 0;
    Object.defineProperty(window.__liveAnswers, 'cmd_start_recording', {
      configurable: true,
      get: () => (++tries <= n ? { error: 'A recording is already in progress' } : { value: { status: 'started' } }),
    });
  }, fails);

test('Undo 2 s after the automatic stop keeps recording once a start succeeds within 12 s', async () => {
  // The status still carries the stop notice while the cancel is on its way.
  await withMain({ cmd_capture_status: { value: { ...IDLE_STATUS, callEndStopped: { secondsLeft: 10 } } } }, async (page) => {
    await deliver(page, 'call:end-stopped', null);
    await page.clock.runFor(2000);
    await failingStarts(page, 6);
    await page.click('#capture-undo');
    await page.clock.runFor(6000);
    const starts = await names(page, 'cmd_start_recording');
    assert.equal(starts.length, 7);
    assert.deepEqual([starts[0].title, starts[0].calendarEvent], [null, null]);
    assert.equal((await names(page, 'cmd_cancel_call_end_countdown')).length, 1);
    assert.equal(await page.locator('#capture-countdown').isHidden(), true);
    assert.equal(await toast(page), '');
    // The stop notice still in the status does not bring the bar back.
    await step(page, { ...RECORDING, callEndStopped: { secondsLeft: 2 } });
    assert.equal(await page.locator('#capture-countdown').isHidden(), true);
  });
});

test('Undo whose starts keep failing gives up after 12 s with the last reason', async () => {
  await withMain({}, async (page) => {
    await deliver(page, 'call:end-stopped', null);
    await failingStarts(page, 1000);
    await page.click('#capture-undo');
    await page.clock.runFor(11000);
    assert.equal(await toast(page), '');
    await page.clock.runFor(2000);
    const tries = (await names(page, 'cmd_start_recording')).length;
    assert.ok(tries >= 19 && tries <= 21, `${tries} attempts`);
    assert.equal(await toast(page), 'Couldn’t keep recording: A recording is already in progress');
    await page.clock.runFor(3000);
    assert.equal((await names(page, 'cmd_start_recording')).length, tries);
  });
});

test('Requests from outside: a start with no event, a note while recording or not', async () => {
  await withMain({}, async (page) => {
    await deliver(page, 'recording:start-requested', null);
    await page.clock.runFor(10);
    const [start] = await names(page, 'cmd_start_recording');
    assert.deepEqual([start.title, start.calendarEvent, start.intent], [null, null, 'call']);

    await setAnswers(page, { cmd_start_recording: { error: 'No microphone is available' } });
    await deliver(page, 'recording:start-requested', null);
    await page.clock.runFor(10);
    assert.equal(await toast(page), 'No microphone is available | Retry');

    await deliver(page, 'note:requested', null);
    assert.equal(await toast(page), 'Start a recording to add notes.');
    assert.deepEqual(await names(page, 'cmd_libreta_show'), []);
    await step(page, RECORDING);
    await deliver(page, 'note:requested', null);
    await page.clock.runFor(10);
    assert.equal((await names(page, 'cmd_libreta_show')).length, 1);
  });
});

test('A call confirmation handed over: acknowledged once and started with its event; a request during a read reads once more', async () => {
  const pending = {
    requestId: 'r1',
    title: 'Design review',
    source: 'call_detect',
    calendarEvent: { id: 'e9', title: 'Review', start: '2026-03-02T10:00:00Z' },
  };
  await withMain({}, async (page) => {
    await stub(page, 'calendarEventSnapshot', { id: 'e9', title: 'Review' });
    await page.evaluate((p) => {
      let reads = 0;
      Object.defineProperty(window.__liveAnswers, 'cmd_call_prompt_pending_consent', {
        configurable: true,
        get: () => {
          reads += 1;
          // Another request arrives while this read is under way.
          if (reads === 1) window.__pellumShellDeliver('call:consent-pending', null);
          return { value: reads <= 2 ? p : null };
        },
      });
    }, pending);
    const before = (await names(page, 'cmd_call_prompt_pending_consent')).length;
    await deliver(page, 'call:consent-pending', null);
    await page.clock.runFor(50);
    assert.equal((await names(page, 'cmd_call_prompt_pending_consent')).length - before, 2);
    assert.deepEqual(await names(page, 'cmd_call_prompt_ack_consent'), [{ requestId: 'r1' }]);
    const starts = await names(page, 'cmd_start_recording');
    assert.equal(starts.length, 1);
    assert.deepEqual(starts[0], {
      intent: 'call',
      allowDegraded: false,
      title: 'Design review',
      calendarEvent: { id: 'e9', title: 'Review' },
      origin: 'call',
      consentConfirmed: true,
      source: 'call_detect',
    });

    // The application's consent event with a payload starts right away, without a source.
    await deliver(page, 'orvane://recording-consent-required', { disclosure: 'Say it', title: 'Standup' });
    await page.clock.runFor(10);
    const second = (await names(page, 'cmd_start_recording'))[1];
    assert.deepEqual([second.title, second.consentConfirmed, second.source], ['Standup', true, undefined]);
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
