// The console's capture controls against the live mock with a paused clock: the start
// flow with its consent dialog and failures, the mode picker, two clicks on Live that
// start one session, a stop that outlives the 600 s rescue, the live events, Stop
// Recording, the Coach buttons, the quick note and the microphone picker.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { IDLE_STATUS, text } from './console-support.mjs';
import { setAnswers, calls, assertGranted, SENTINEL } from './live-answers.mjs';
import { openStatusConsole, missingHere, show, regions, cues, hidden } from './console-capture-support.mjs';
import { openMain } from './main-support.mjs';

useBrowser();

const NOT_LIVE = { value: { active: false, line_count: 0, duration_secs: null, audioLevel: 0 } };
const LIVE = { value: { active: true, line_count: 0, duration_secs: 12, audioLevel: 0 } };
const RECORDING = { ...IDLE_STATUS, recording: true, lifecycle: 'recording', elapsed: '0:30', liveTranscript: { active: true, lineCount: 0 } };
const BASE = {
  cmd_live_transcript_status: NOT_LIVE,
  cmd_start_recording: { value: { status: 'started' } },
  cmd_start_live_transcript: { value: null },
  cmd_stop_live_transcript: { value: null },
};
const open = (answers = {}, options = {}) => openStatusConsole({ ...BASE, ...answers }, options);
const starts = async (page) => (await calls(page, 'cmd_start_recording')).map((c) => c.args);
const inCaptureMode = (page) => page.locator('#capture-footer').evaluate((f) => f.classList.contains('capture-mode'));
const disabled = (page, sel) => page.locator(sel).evaluate((el) => el.disabled);

test('a start under the consent requirement: Cancel records nothing, Confirm starts with consentConfirmed', async () => {
  const { context, page, problems } = await open({
    cmd_start_recording: { value: { status: 'consentRequired', disclosure: `Say: ${SENTINEL}` } },
  });
  try {
    await page.click('#btn-record');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#consent-overlay').evaluate((o) => o.classList.contains('active')), true);
    assert.equal(await text(page, '#consent-disclosure'), `Say: ${SENTINEL}`);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'consent-confirm');
    assert.equal(await inCaptureMode(page), false, 'the dialog frees the footer');

    await page.click('#consent-cancel');
    await page.clock.runFor(3000);
    assert.equal(await page.locator('#consent-overlay').evaluate((o) => o.classList.contains('active')), false);
    assert.deepEqual(await starts(page), [{}], 'nothing started after Cancel');
    assert.equal(await inCaptureMode(page), false);
    assert.equal(await disabled(page, '#btn-record'), false);

    await page.evaluate(() => window.callSessionState = () => ({ appName: 'Zoom', dismissed: false, bannerShowing: true }));
    await page.click('#btn-record');
    await page.clock.runFor(10);
    await setAnswers(page, { cmd_start_recording: { value: { status: 'started' } } });
    await page.click('#consent-confirm');
    await page.clock.runFor(10);
    assert.deepEqual((await starts(page)).slice(1), [
      { intent: 'call', source: 'call_detect' },
      { intent: 'call', source: 'call_detect', consentConfirmed: true },
    ]);
    assert.equal(await inCaptureMode(page), true, 'the confirmed start holds the footer until the poll says');

    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a refused start frees the footer and says why, over an older notice the status still carries', async () => {
  const saved = { kind: 'saved', title: 'Weekly sync', path: '/tmp/home/Meetings/w.md', detail: '', jobId: 'j1' };
  const { context, page, problems } = await open({ cmd_capture_status: { value: { ...IDLE_STATUS, latestOutput: saved } } });
  try {
    assert.equal(await text(page, '#notice-title'), 'Weekly sync');
    const cases = [
      ['Already recording', 'Already recording'],
      [{ code: 'recording.start_failed', message: 'The microphone is busy.' }, 'The microphone is busy.'],
      [{}, 'Recording could not be started.'],
    ];
    for (const [error, shown] of cases) {
      await setAnswers(page, { cmd_start_recording: { error } });
      await page.click('#btn-record');
      await page.clock.runFor(10);
      assert.equal(await inCaptureMode(page), false);
      assert.equal(await text(page, '#notice-title'), 'Recording not started');
      assert.match(await text(page, '#notice-detail'), new RegExp(`^${shown.replace('.', '\\.')}`));
      // The notice is the page's own: the next idle poll does not take it away.
      await page.clock.runFor(2000);
      assert.equal(await hidden(page, '#output-notice'), false);
      assert.equal(await text(page, '#notice-title'), 'Recording not started');
    }
    assert.deepEqual(await cues(page), ['cue-complete.wav', 'cue-error.wav', 'cue-error.wav', 'cue-error.wav']);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// What the program sends the pages to have a recording started outside them (the tray's
// and the menu bar's Start Recording; the palette's, a reminder's or the command line's
// start that needs the consent confirmed first), with the payloads it sends: delivered
// to every window, one page starts it, the main window, once the consent it asks for
// is confirmed there.
const START_REQUESTS = [
  ['recording:start-requested', {}],
  ['orvane://recording-consent-required', { disclosure: 'Recording for my notes.', mode: 'meeting' }],
];

test('a start asked from outside the pages is started by one page, the main window, with the console open', async () => {
  for (const [event, payload] of START_REQUESTS) {
    const windows = [await open(), await openMain({ cmd_start_recording: BASE.cmd_start_recording })];
    try {
      for (const { page } of windows) await deliver(page, event, payload);
      for (const { page } of windows) await page.clock.runFor(100);
      if (payload.disclosure) {
        const main = windows[1].page;
        assert.equal(await main.locator('#capture-consent-disclosure').textContent(), payload.disclosure);
        assert.equal(await starts(main).then((s) => s.length), 0, 'nothing records before the consent is confirmed');
        await main.locator('#capture-consent-confirm').click();
        await main.clock.runFor(100);
      }
      const [fromConsole, fromMain] = await Promise.all(windows.map(({ page }) => starts(page)));
      assert.deepEqual([fromConsole.length, fromMain.length], [0, 1], event);
      assert.equal(await windows[0].page.locator('#consent-overlay').evaluate((o) => o.classList.contains('active')), false, event);
      for (const { problems } of windows) assert.deepEqual(problems, [], event);
    } finally {
      for (const { context } of windows) await context.close();
    }
  }
});

test('a start the console asked, refused because Pellum already records, is taken back once nothing records', async () => {
  const refusal = (code, message, detail) => ({ code, area: 'recording', message, action: null, detail, id: '3f2a9c1d', transient: false });
  const cases = [
    [refusal('recording.already_recording', 'Pellum is already recording. Stop that recording first.', 'Already recording'), true],
    [refusal('recording.start_failed', 'Recording could not be started. Open Pellum to see what to fix.', 'the recorder ended'), false],
  ];
  for (const [error, stale] of cases) {
    const { context, page, problems } = await open({ cmd_start_recording: { error } });
    try {
      await page.click('#btn-record');
      await page.clock.runFor(10);
      assert.equal(await text(page, '#notice-title'), 'Recording not started', error.code);
      // Something else records (the command line's recorder, say): the refusal holds.
      await show(page, RECORDING);
      assert.equal(await hidden(page, '#output-notice'), false, error.code);
      await show(page, IDLE_STATUS);
      assert.equal(await hidden(page, '#output-notice'), stale, error.code);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('the mode picker: stored and restored, one handler per mode, ignored while capturing', async () => {
  const { context, page } = await open({}, { storage: { 'orvane.captureMode': 'memo' } });
  try {
    assert.equal(await text(page, '#btn-record'), 'Record Memo');
    await page.click('#btn-record');
    await page.clock.runFor(10);
    assert.deepEqual(await starts(page), [{ mode: 'quick-thought' }]);
    await show(page, { ...RECORDING, recordingMode: 'quick-thought' });
    await page.locator('#capture-mode-picker [data-mode="live"]').click({ force: true });
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.captureMode')), 'memo', 'no change while capturing');

    await show(page, IDLE_STATUS);
    await page.click('#capture-mode-picker [data-mode="meeting"]');
    assert.equal(await text(page, '#btn-record'), 'Start Recording');
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.captureMode')), 'meeting');
    assert.equal(await page.locator('#capture-mode-picker [data-mode="meeting"]').getAttribute('aria-checked'), 'true');
    await page.click('#capture-mode-picker [data-mode="live"]');
    assert.equal(await text(page, '#btn-record'), 'Go Live');
  } finally {
    await context.close();
  }
  const unknown = await open({}, { storage: { 'orvane.captureMode': 'video' } });
  try {
    assert.equal(await text(unknown.page, '#btn-record'), 'Start Recording');
    assert.equal(await unknown.page.evaluate(() => localStorage.getItem('orvane.captureMode')), 'video', 'not written back');
  } finally {
    await unknown.context.close();
  }
});

test('two clicks on Live during the first-use explainer start one session', async () => {
  const { context, page, problems } = await open({}, { storage: { 'orvane.captureMode': 'live' } });
  try {
    await page.click('#btn-record');
    await page.clock.runFor(10);
    assert.equal(await text(page, '#btn-record'), 'Starting...');
    assert.equal(await disabled(page, '#btn-record'), true);
    await page.locator('#btn-record').click({ force: true });
    assert.equal(await text(page, '#notice-title'), 'Live Transcript');
    assert.deepEqual(await missingHere(page), []);
    assert.equal(await text(page, '#notice-icon'), '🎙');
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane_live_intro_seen')), '1');
    await page.clock.runFor(2500);
    assert.equal((await calls(page, 'cmd_start_live_transcript')).length, 0, 'the explainer comes first');
    await page.clock.runFor(600);
    assert.equal(await hidden(page, '#output-notice'), true);
    await page.clock.runFor(5000);
    assert.equal((await calls(page, 'cmd_start_live_transcript')).length, 1);
    assert.equal(await disabled(page, '#btn-live'), true, 'idle polls do not re-enable it');
    assert.equal(await text(page, '#btn-record'), 'Starting...');

    await deliver(page, 'live-transcript:started', null);
    assert.equal(await hidden(page, '#live-bar'), false);
    assert.equal(await inCaptureMode(page), true);
    assert.equal(await text(page, '#btn-live'), 'Live');
    assert.deepEqual(await cues(page), ['cue-start.wav']);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a pending live start is released after 60 s; a failed one says why', async () => {
  const { context, page } = await open({}, { storage: { 'orvane.captureMode': 'live', orvane_live_intro_seen: '1' } });
  try {
    await page.click('#btn-record');
    await page.clock.runFor(59000);
    assert.equal(await text(page, '#btn-record'), 'Starting...');
    await page.clock.runFor(2000);
    assert.equal(await text(page, '#btn-record'), 'Go Live');
    assert.equal(await disabled(page, '#btn-live'), false);

    await setAnswers(page, { cmd_start_live_transcript: { error: 'Live transcript already active' } });
    await page.click('#btn-record');
    await page.clock.runFor(10);
    assert.equal(await text(page, '#notice-title'), 'Live transcript failed');
    assert.equal(await text(page, '#notice-icon'), '✕');
    assert.equal(await text(page, '#notice-detail'), 'Live transcript already active');
    assert.equal(await text(page, '#btn-record'), 'Go Live');
  } finally {
    await context.close();
  }
});

test('Live records both sides instead when the capture plan allows it', async () => {
  const { context, page } = await open({}, { storage: { 'orvane.captureMode': 'live', orvane_live_intro_seen: '1' } });
  try {
    await page.evaluate(() => {
      window.liveBothSidesAllowed = () => Promise.resolve(true);
      window.callSessionState = () => ({ appName: 'Meet', dismissed: false, bannerShowing: true });
      window.recordBothSides = (app) => window.__regions.push(['recordBothSides', app]);
    });
    await page.click('#btn-record');
    await page.clock.runFor(10);
    assert.deepEqual(await regions(page, 'recordBothSides'), [['recordBothSides', 'Meet']]);
    assert.equal((await calls(page, 'cmd_start_live_transcript')).length, 0);
    assert.equal(await disabled(page, '#btn-live'), false);
  } finally {
    await context.close();
  }
});

test('a stop whose session outlives the 600 s rescue keeps "Stopping..." until the session really ends', async () => {
  const { context, page, problems } = await open({ cmd_live_transcript_status: LIVE });
  try {
    await page.clock.runFor(2000);
    assert.equal(await hidden(page, '#live-bar'), false);
    await page.click('#btn-stop-live');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_stop_live_transcript')).length, 1);
    assert.equal(await text(page, '#btn-stop-live'), 'Stopping...');
    assert.equal(await text(page, '#live-evidence'), 'Finishing transcript…');
    await page.clock.runFor(700000);
    assert.equal(await text(page, '#btn-stop-live'), 'Stopping...');
    assert.equal(await disabled(page, '#btn-stop-live'), true);
    // Stopped elsewhere (the command line): the next poll that sees it ends the wait.
    await setAnswers(page, { cmd_live_transcript_status: NOT_LIVE });
    await page.clock.runFor(1000);
    assert.equal(await text(page, '#btn-stop-live'), 'Stop Live');
    assert.equal(await hidden(page, '#live-bar'), true);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the live events: stopped with and without processing, and an unexpected stop', async () => {
  const { context, page, problems } = await open({ cmd_live_transcript_status: LIVE });
  try {
    await page.clock.runFor(2000);
    // The status read that follows fails here, so what shows is the event's own paint.
    await setAnswers(page, { cmd_capture_status: { error: 'busy' }, cmd_live_transcript_status: NOT_LIVE });
    await deliver(page, 'live-transcript:stopped', { processing: true });
    await page.clock.runFor(10);
    assert.ok((await calls(page, 'cmd_capture_status')).length >= 2, 'it polls at once');
    assert.equal(await text(page, '#status-pill'), 'queued');
    assert.equal(await text(page, '#processing-title'), 'Meeting saved, processing in background');
    assert.equal(await text(page, '#processing-stage'), 'Queued for processing');
    assert.equal(await hidden(page, '#live-bar'), true);
    assert.equal(await inCaptureMode(page), false);

    await page.clock.runFor(2000);
    await deliver(page, 'live-transcript:stopped', { processing: false });
    assert.equal(await text(page, '#status-pill'), 'idle');
    assert.equal(await hidden(page, '#processing-bar'), true);
    assert.ok((await regions(page, 'loadMeetings')).length >= 1);

    for (const [payload, detail] of [
      [{ error: 'Microphone disconnected' }, 'Microphone disconnected'],
      [{}, 'Unknown error'],
    ]) {
      await deliver(page, 'live-transcript:error', payload);
      assert.equal(await text(page, '#notice-title'), 'Live transcript stopped unexpectedly');
      assert.equal(await text(page, '#notice-detail'), detail);
    }
    assert.deepEqual(await missingHere(page), []);
    assert.deepEqual((await cues(page)).filter((c) => c === 'cue-stop.wav').length, 2);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Stop Recording shows the stop at once, sends one stop, and gives the button back when it fails', async () => {
  const { context, page, problems } = await open({
    cmd_capture_status: { value: RECORDING },
    cmd_stop_recording: { error: 'Nothing is recording.' },
  });
  try {
    await page.clock.runFor(1000);
    await page.click('#btn-stop-recording');
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_stop_recording')).length, 1);
    assert.equal(await disabled(page, '#btn-stop-recording'), false, 'a failed stop gives the button back');

    await setAnswers(page, { cmd_stop_recording: { value: null } });
    await page.click('#btn-stop-recording');
    assert.equal(await text(page, '#status-pill'), 'stopping');
    assert.equal(await text(page, '#recording-label'), 'Finishing recording…');
    assert.equal(await text(page, '#processing-title'), 'Stopping recording');
    assert.equal(await text(page, '#processing-stage'), 'Saving audio and wrapping up…');
    assert.equal(await disabled(page, '#btn-stop-recording'), true);
    await page.clock.runFor(3000);
    assert.equal(await text(page, '#recording-label'), 'Finishing recording…', 'the polls keep the stop');
    assert.equal(await text(page, '#recording-evidence'), 'Finishing transcript…');
    await page.locator('#btn-stop-recording').click({ force: true });
    assert.equal((await calls(page, 'cmd_stop_recording')).length, 2);
    await show(page, { ...IDLE_STATUS, processing: true, processingJobs: [] });
    assert.equal(await disabled(page, '#btn-stop-recording'), false, 'processing clears the stop');

    // A sensitive meeting stops through its own command.
    await setAnswers(page, { cmd_sensitive_stop: { value: { title: 'HR', path: '/tmp/Meetings/hr.md', debrief: '' } } });
    await show(page, { ...IDLE_STATUS, sensitive: { active: true, title: 'HR', elapsed: '1:00' } });
    await page.click('#btn-stop-recording');
    assert.equal(await text(page, '#processing-title'), 'Stopping sensitive meeting');
    assert.equal(await text(page, '#processing-stage'), 'Saving typed markers…');
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_sensitive_stop')).length, 1);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the Coach buttons: one request at a time, the snapshot paints both, a failure says why', async () => {
  const { context, page, problems } = await open({
    cmd_capture_status: { value: RECORDING },
    cmd_start_copilot_surface: { value: { active: true, paused: false, state: 'Listening' } },
    cmd_stop_copilot_surface: { value: { active: true, state: 'Listening' } },
  });
  try {
    const coach = () =>
      page.$$eval('.coach-button', (els) =>
        els.map((b) => [b.textContent, b.disabled, b.className.replace('coach-button', '').trim(), b.getAttribute('aria-pressed')]),
      );
    await page.evaluate(() => paintCoachButtons({ active: false, state: 'Off' }));
    assert.deepEqual(await coach(), [
      ['Coach', false, '', 'false'],
      ['Coach', false, '', 'false'],
    ]);
    await page.evaluate(() => {
      const b = document.querySelector('.coach-button');
      b.click();
      b.click();
    });
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_start_copilot_surface')).map((c) => c.args), [{ goal: null }]);
    assert.deepEqual((await coach())[0], ['Coach On', false, 'is-active', 'true']);

    await page.click('#recording-bar .coach-button');
    assert.deepEqual((await coach())[1], ['Stopping…', true, 'is-active', 'true']);
    await page.clock.runFor(10);
    assert.equal((await coach())[0][0], 'Stopping…', 'a stop waits for the state event');
    await deliver(page, 'copilot:state', { active: true, paused: true, state: 'Paused' });
    assert.deepEqual((await coach())[0], ['Coach Paused', false, 'is-paused', 'true']);
    assert.equal(await page.locator('.coach-button').first().getAttribute('title'), 'Coach is paused. Click to stop it; resume from the HUD.');
    await deliver(page, 'copilot:state', { active: true, paused: false, state: 'Arming' });
    assert.equal((await coach())[0][0], 'Coach Arming');
    await deliver(page, 'copilot:state', { active: false, paused: false, state: 'Off' });
    await deliver(page, 'copilot:nudge', { text: 'Ask for an owner.' });
    assert.deepEqual((await coach())[0], ['Coach On', false, 'is-active', 'true']);

    await deliver(page, 'copilot:state', { active: false, state: 'Off' });
    await setAnswers(page, { cmd_start_copilot_surface: { error: 'Cloud Coach is disabled. Contract v1 uses the local Ollama provider.' } });
    await page.click('#recording-bar .coach-button');
    await page.clock.runFor(10);
    assert.deepEqual((await coach())[0], ['Coach', false, '', 'false']);
    assert.equal(await text(page, '#notice-title'), 'Coach not started');
    assert.deepEqual(await missingHere(page), []);
    assert.equal(await text(page, '#notice-detail'), 'Cloud Coach is disabled. Contract v1 uses the local Ollama provider.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('while Recall listens beside the recording, Add Note leads to the panel’s own note field', async () => {
  const { context, page } = await open({ cmd_capture_status: { value: IDLE_STATUS } });
  try {
    await page.evaluate(() => toggleRecall());
    await setAnswers(page, { cmd_capture_status: { value: RECORDING } });
    await page.clock.runFor(2000);
    assert.equal(await page.evaluate(() => document.body.classList.contains('recall-listening')), true, 'the row steps aside');
    await page.click('#btn-add-note');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'recall-quick-note-input');
  } finally {
    await context.close();
  }
});

test('the quick note: Add Note opens it, Save and Return send the trimmed text, a failure keeps it', async () => {
  const { context, page, problems } = await open({
    cmd_capture_status: { value: RECORDING },
    cmd_add_note: { error: 'No recording or sensitive meeting in progress.' },
  });
  try {
    await page.clock.runFor(1000);
    await page.click('#btn-add-note');
    assert.equal(await hidden(page, '#quick-note'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'quick-note-input');
    await page.click('#quick-note-save');
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_add_note')).length, 0, 'empty text sends nothing');

    await page.fill('#quick-note-input', '  decided on Q3  ');
    await page.click('#quick-note-save');
    await page.clock.runFor(10);
    assert.equal(await page.inputValue('#quick-note-input'), '  decided on Q3  ');
    assert.equal(await hidden(page, '#quick-note'), false);
    assert.equal(await text(page, '#quick-note-error'), 'No recording or sensitive meeting in progress.');

    await setAnswers(page, { cmd_add_note: { value: 'ok' } });
    await page.press('#quick-note-input', 'Enter');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_add_note')).map((c) => c.args), [{ text: 'decided on Q3' }, { text: 'decided on Q3' }]);
    assert.equal(await page.inputValue('#quick-note-input'), '');
    assert.equal(await hidden(page, '#quick-note'), true);

    await page.click('#btn-add-note');
    await page.press('#quick-note-input', 'Escape');
    assert.equal(await hidden(page, '#quick-note'), true);
    await page.click('#btn-add-note');
    await show(page, IDLE_STATUS);
    assert.equal(await hidden(page, '#quick-note'), true, 'the idle poll hides it');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the microphone picker: entries or names, the stored choice matched by name or label, a change kept', async () => {
  const { context, page, problems } = await open({
    cmd_list_devices: {
      value: {
        configured_device: 'USB Headset',
        entries: [
          { name: 'alsa_input.usb-1', label: 'USB Headset' },
          { name: 'alsa_input.pci-2', label: SENTINEL },
        ],
        devices: ['ignored'],
      },
    },
    cmd_set_setting: { value: 'ok' },
  });
  try {
    await page.evaluate(() => loadMicrophones());
    await page.clock.runFor(10);
    const options = () => page.$$eval('#mic-picker option', (els) => els.map((o) => [o.value, o.textContent]));
    assert.deepEqual(await options(), [
      ['', 'System Default'],
      ['alsa_input.usb-1', 'USB Headset'],
      ['alsa_input.pci-2', SENTINEL],
    ]);
    assert.equal(await page.inputValue('#mic-picker'), 'alsa_input.usb-1', 'matched by its label');
    await page.selectOption('#mic-picker', '');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_set_setting')).map((c) => c.args), [{ section: 'recording', key: 'device', value: '' }]);

    // Devices come and go: focus reads them again; the older list of names still works.
    await setAnswers(page, { cmd_list_devices: { value: { configured_device: 'Built-in', devices: ['Built-in', 'Dock'] } } });
    await page.focus('#mic-picker');
    await page.clock.runFor(10);
    assert.deepEqual(await options(), [
      ['', 'System Default'],
      ['Built-in', 'Built-in'],
      ['Dock', 'Dock'],
    ]);
    assert.equal(await page.inputValue('#mic-picker'), 'Built-in');
    await setAnswers(page, { cmd_list_devices: { error: 'Command cmd_list_devices is not bound in this program' } });
    await page.evaluate(() => loadMicrophones());
    await page.clock.runFor(10);
    assert.equal((await options()).length, 3, 'a failed read keeps what it shows');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(await missingHere(page), []);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
