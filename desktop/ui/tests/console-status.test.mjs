// The console's status cycle against the live mock with a paused clock: the two poll
// cadences, the recording bar's label and transcript evidence, the processing bar and
// its job cards, the output notice's life (a saved note leaves after 12 s, a preserved
// capture stays, a retry), the detail that opens once per saved output, the cues, a
// failed read that leaves the page as it was, and outside text shown as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { IDLE_STATUS, NOW, text } from './console-support.mjs';
import { setAnswers, calls, assertGranted, SENTINEL } from './live-answers.mjs';
import { openStatusConsole, missingHere, poll, show, statusReads, regions, cues, hidden } from './console-capture-support.mjs';

useBrowser();

const RECORDING = {
  ...IDLE_STATUS,
  recording: true,
  lifecycle: 'recording',
  recordingMode: 'meeting',
  elapsed: '0:10',
  audioLevel: 0,
  liveTranscript: { active: true, lineCount: 0, latestFinalAgeSecs: null, diagnostic: null, disabled: false },
};
const ago = (s) => new Date(NOW.getTime() - s * 1000).toISOString();
const job = (id, state, more = {}) => ({
  id,
  state,
  mode: 'meeting',
  title: `Job ${id}`,
  stage: null,
  stageLabel: null,
  error: null,
  outputPath: null,
  createdAt: ago(30),
  startedAt: null,
  ...more,
});
const PROCESSING = (jobs, more = {}) => ({ ...IDLE_STATUS, processing: true, lifecycle: 'processing', processingJobs: jobs, ...more });
const SAVED = { kind: 'saved', title: 'Weekly sync', path: '/tmp/home/Meetings/weekly.md', detail: 'Saved to Meetings', jobId: 'j1' };
const PRESERVED = { kind: 'preserved-capture', title: 'Capture kept', path: '/tmp/home/failed/x.wav', detail: 'Transcription failed', jobId: 'j9' };



test('the status is read every 2 s while idle and every second while something records or processes', async () => {
  const { context, page, problems } = await openStatusConsole();
  try {
    let before = await statusReads(page);
    await page.clock.runFor(10000);
    assert.equal((await statusReads(page)) - before, 5, 'idle: every 2000 ms');

    await setAnswers(page, { cmd_capture_status: { value: RECORDING } });
    await page.clock.runFor(2000);
    before = await statusReads(page);
    await page.clock.runFor(10000);
    assert.equal((await statusReads(page)) - before, 10, 'recording: every 1000 ms');

    await setAnswers(page, { cmd_capture_status: { value: PROCESSING([job('a', 'transcribing')]) } });
    await page.clock.runFor(1000);
    before = await statusReads(page);
    await page.clock.runFor(5000);
    assert.equal((await statusReads(page)) - before, 5, 'processing: every 1000 ms');

    await setAnswers(page, { cmd_capture_status: { value: IDLE_STATUS } });
    await page.clock.runFor(1000);
    before = await statusReads(page);
    await page.clock.runFor(10000);
    assert.equal((await statusReads(page)) - before, 5, 'idle again: back to every 2000 ms');
    assert.deepEqual(await regions(page, 'loadMeetings'), [['loadMeetings', { keepScroll: true }]], 'the list reloads once');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the recording bar says what the live transcript is doing', async () => {
  const { context, page, problems } = await openStatusConsole({ cmd_capture_status: { value: RECORDING } });
  try {
    const side = (lt) => ({ ...RECORDING.liveTranscript, ...lt });
    const cases = [
      [{ liveTranscript: side({ disabled: true, active: false }), elapsed: '0:01' }, 'Recording · Live transcript off'],
      [{ liveTranscript: side({ diagnostic: 'stalled' }), elapsed: '0:02' }, 'Preparing transcript…'],
      [{ liveTranscript: side({ active: false }), elapsed: '0:10' }, 'Recording safely · Live transcript unavailable'],
      [{ liveTranscript: null, elapsed: '1:02:03' }, 'Recording safely · Live transcript unavailable'],
      [{ liveTranscript: side({ active: false }), elapsed: null }, 'Preparing transcript…'],
      [{ audioLevel: 50, liveTranscript: side({ lineCount: 3 }) }, 'Speech in progress · 3 lines captured'],
      [{ audioLevel: 4, liveTranscript: side({ lineCount: 0 }) }, 'Speech in progress…'],
      [{ audioLevel: 3, liveTranscript: side({ lineCount: 0 }) }, 'Listening…'],
      [{ liveTranscript: side({ lineCount: 1, latestFinalAgeSecs: 3 }) }, 'Transcript current · 1 line captured'],
      [{ liveTranscript: side({ lineCount: 5, latestFinalAgeSecs: 7.6 }) }, 'Last transcript update 8s ago · 5 lines captured'],
    ];
    for (const [more, expected] of cases) {
      await show(page, { ...RECORDING, ...more });
      assert.equal(await text(page, '#recording-evidence'), expected, JSON.stringify(more));
      assert.deepEqual(await missingHere(page), [], expected);
    }
    assert.equal(await hidden(page, '#recording-bar'), false);
    assert.equal(await text(page, '#status-pill'), 'recording');
    assert.equal(await text(page, '#recording-time'), '0:10');
    assert.equal(await page.locator('#recording-meter .meter-bar').count(), 32);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the recording label joins its bits, and the health chips show only for a call', async () => {
  const { context, page } = await openStatusConsole({ cmd_capture_status: { value: RECORDING } });
  try {
    assert.equal(await text(page, '#recording-label'), 'Recording');
    assert.equal(await hidden(page, '#health-mic'), true);
    await show(page, {
      ...RECORDING,
      autoRecordApp: 'Zoom',
      processingJobCount: 2,
      callCaptureHealth: { mic_live: true, call_audio_live: false },
    });
    assert.equal(await text(page, '#recording-label'), 'Recording · Auto-record: Zoom · 2 background jobs · Mic live · Call audio missing');
    assert.deepEqual(
      await page.$$eval('#health-mic, #health-call', (els) => els.map((e) => [e.textContent, e.classList.contains('live'), e.hidden])),
      [
        ['Mic live', true, false],
        ['Call audio missing', false, false],
      ],
    );
    await show(page, { ...RECORDING, recordingMode: 'quick-thought', processingJobCount: 1 });
    assert.equal(await text(page, '#recording-label'), 'Quick Thought · 1 background job');
    assert.equal(await text(page, '#status-pill'), 'quick thought');
    assert.equal(await hidden(page, '#health-call'), true);
  } finally {
    await context.close();
  }
});

test('the processing bar: titles by job state, the stage line and the job cards with their queue places', async () => {
  const { context, page, problems } = await openStatusConsole();
  try {
    const jobs = [
      job('r', 'transcribing', { startedAt: ago(65), title: '' }),
      job('q1', 'queued', { mode: 'quick-thought', createdAt: ago(42) }),
      job('q2', 'queued', { createdAt: null }),
    ];
    await show(page, PROCESSING(jobs, { processingStageLabel: null }));
    assert.equal(await text(page, '#status-pill'), 'transcribing');
    assert.equal(await text(page, '#processing-title'), 'Transcribing meeting');
    assert.equal(await text(page, '#processing-stage'), 'Waiting for background processing.');
    assert.equal(await text(page, '#jobs-count'), '3');
    assert.equal(await text(page, '#job-summary'), '1 running · 2 waiting. Jobs run one at a time and continue in the background.');
    const cards = await page.$$eval('#job-cards .job-card', (els) =>
      els.map((c) => ['.job-title', '.job-state', '.job-detail', '.job-meta'].map((s) => c.querySelector(s).innerText)),
    );
    assert.deepEqual(cards, [
      ['Meeting recording', 'Transcribing', 'Transcribing meeting · 1 running · 2 waiting', 'Meeting · running 1:05 elapsed'],
      ['Job q1', 'Queued', 'Waiting in queue (1 of 2) · 1 running · 2 waiting', 'Quick thought · waiting 42s elapsed'],
      ['Job q2', 'Queued', 'Waiting in queue (2 of 2) · 1 running · 2 waiting', 'Meeting · waiting'],
    ]);
    assert.deepEqual(await missingHere(page), []);

    // A transcript that is ready while the summary runs, without a stage label.
    const ready = job('t', 'transcript-only', { outputPath: '/tmp/home/Meetings/t.md', startedAt: ago(5) });
    await show(page, PROCESSING([ready]));
    assert.equal(await text(page, '#processing-stage'), 'Transcript is ready. Summary and cleanup are still running.');
    assert.equal(await text(page, '#processing-title'), 'Transcript ready, summarizing');
    assert.equal(await text(page, '#job-cards .job-detail'), 'Transcript is ready. The richer summary is still running. · 1 running · 0 waiting');
    assert.equal(await text(page, '#job-summary'), '1 running. Jobs run one at a time and continue in the background.');
    await page.click('#job-cards .job-open');
    assert.equal(await text(page, '#job-cards .job-open'), 'Open Transcript');
    assert.deepEqual(await regions(page, 'openMeeting'), [['openMeeting', '/tmp/home/Meetings/t.md']]);

    // The stage line's order: the status's label, the job's label, the status's stage.
    const cases = [
      [{ processingStageLabel: 'Closing note' }, job('s', 'summarizing', { stageLabel: 'Generating meeting summary' }), 'Closing note'],
      [{}, job('s', 'summarizing', { stageLabel: 'Generating meeting summary' }), 'Generating meeting summary'],
      [{ processingStage: 'diarizing' }, job('s', 'diarizing', { stage: 'own stage' }), 'diarizing'],
      [{}, job('s', 'saving', { stage: 'own stage' }), 'own stage'],
    ];
    for (const [more, j, stage] of cases) {
      await show(page, PROCESSING([j], more));
      assert.equal(await text(page, '#processing-stage'), stage);
      assert.deepEqual(await missingHere(page), [], stage);
    }
    await show(page, PROCESSING([], { recordingMode: 'quick-thought' }));
    assert.equal(await text(page, '#processing-title'), 'Processing quick thought');
    assert.equal(await text(page, '#processing-stage'), 'Preparing transcript...');
    assert.equal(await hidden(page, '#job-summary'), true);
    await show(page, PROCESSING([job('f', 'failed', { error: 'Model file missing' })], { processingTitle: 'Board review' }));
    assert.equal(await text(page, '#processing-title'), 'Processing Board review');
    assert.equal(await text(page, '#status-pill'), 'failed');
    assert.equal(await text(page, '#job-cards .job-detail'), 'Model file missing');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the processing elapsed line counts from entering processing', async () => {
  const { context, page } = await openStatusConsole();
  try {
    await show(page, PROCESSING([job('a', 'transcribing')]));
    assert.equal(await text(page, '#processing-elapsed'), '0s elapsed');
    await page.clock.runFor(61000);
    assert.equal(await text(page, '#processing-elapsed'), '1:01 elapsed');
  } finally {
    await context.close();
  }
});

test('a saved note: one notice that leaves after 12 s and stays gone, and the detail opens once', async () => {
  const { context, page, problems } = await openStatusConsole();
  try {
    await show(page, PROCESSING([job('j1', 'saving')]));
    await show(page, { ...IDLE_STATUS, latestOutput: SAVED });
    assert.equal(await hidden(page, '#output-notice'), false);
    assert.equal(await text(page, '#notice-title'), 'Weekly sync');
    assert.equal(await text(page, '#notice-icon'), '✓');
    assert.equal(await text(page, '#notice-open'), 'Open Meeting');
    assert.equal(await hidden(page, '#notice-dismiss'), true, 'a saved note has no Dismiss');
    assert.deepEqual(await regions(page, 'openMeeting'), [['openMeeting', SAVED.path]]);
    assert.deepEqual((await calls(page, 'cmd_mark_activation_nudge_shown')).map((c) => c.args), [{ kind: 'saved-artifact-draft' }]);

    await page.clock.runFor(11000);
    assert.equal(await hidden(page, '#output-notice'), false);
    await page.clock.runFor(1500);
    assert.equal(await hidden(page, '#output-notice'), true);
    assert.deepEqual((await calls(page, 'cmd_clear_latest_output')).map((c) => c.args), [{ expectedPath: SAVED.path }]);
    // The answer still carries it (a poll may be under way): it does not come back.
    await page.clock.runFor(6000);
    assert.equal(await hidden(page, '#output-notice'), true);
    assert.equal((await regions(page, 'openMeeting')).length, 1, 'later idle polls open nothing');
    assert.deepEqual(await cues(page), ['cue-complete.wav']);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// Whatever the outcome, the notice names what happened and what can be done: the file
// it is about (a capture's audio, a job's note, where the program keeps them) stays
// behind its Open button.
test('no notice prints the path of its capture or note; Open still opens it', async () => {
  const path = '/tmp/home/.pellum/recordings/2026-05-04-101500.wav';
  const { context, page, problems } = await openStatusConsole();
  try {
    const kinds = [
      ['preserved-capture', 'Open Capture'],
      ['saved', 'Open Meeting'],
      ['warning', 'Open'],
      ['empty', 'Open'],
      ['transcript-saved', 'Open'],
    ];
    for (const [kind, open] of kinds) {
      await show(page, { ...IDLE_STATUS, latestOutput: { kind, title: 'Budget review', path, detail: 'Previous processing failed.', jobId: `j-${kind}` } });
      assert.equal(await hidden(page, '#output-notice'), false, kind);
      assert.equal((await page.locator('#output-notice').innerText()).includes(path), false, kind);
      assert.equal(await text(page, '#notice-open'), open, kind);
    }
    await page.click('#notice-open');
    await page.clock.runFor(10);
    assert.deepEqual(await regions(page, 'openMeeting'), [['openMeeting', path]]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a preserved capture stays until dismissed; Retry re-queues it, and a failed retry says why', async () => {
  const { context, page, problems } = await openStatusConsole({
    cmd_capture_status: { value: { ...IDLE_STATUS, latestOutput: PRESERVED } },
    cmd_retry_processing_job: { error: 'Job j9 is already running' },
    cmd_clear_latest_output: { value: null },
  });
  try {
    await page.clock.runFor(60000);
    assert.equal(await hidden(page, '#output-notice'), false);
    assert.equal(await page.locator('#output-notice').evaluate((el) => el.classList.contains('capture')), true);
    assert.deepEqual(
      await page.$$eval('#output-notice button', (els) => els.filter((b) => !b.hidden).map((b) => b.textContent)),
      ['Open Capture', 'Retry', 'Dismiss'],
    );
    assert.deepEqual(await cues(page), ['cue-error.wav'], 'one cue for one notice, however many polls');

    await page.click('#notice-retry');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_retry_processing_job')).map((c) => c.args), [{ jobId: 'j9' }]);
    assert.equal(await text(page, '#notice-detail'), 'Retry failed: Job j9 is already running');
    assert.equal(await text(page, '#notice-retry'), 'Retry');
    await page.clock.runFor(4000);
    assert.equal(await text(page, '#notice-detail'), 'Retry failed: Job j9 is already running', 'the next polls keep it');

    await setAnswers(page, { cmd_retry_processing_job: { value: null } });
    await page.click('#notice-retry');
    await page.clock.runFor(10);
    assert.equal(await hidden(page, '#output-notice'), true);
    await page.clock.runFor(3000);
    assert.equal(await hidden(page, '#output-notice'), true, 'the re-queued capture does not come back');
    assert.equal((await calls(page, 'cmd_clear_latest_output')).length, 0, 'a retry clears nothing');

    // A new preserved capture; Dismiss clears it.
    await show(page, { ...IDLE_STATUS, latestOutput: { ...PRESERVED, path: '/tmp/home/failed/y.wav', jobId: null } });
    assert.equal(await hidden(page, '#notice-retry'), true, 'no Retry without a job');
    await page.click('#notice-dismiss');
    await page.clock.runFor(10);
    assert.equal(await hidden(page, '#output-notice'), true);
    assert.deepEqual((await calls(page, 'cmd_clear_latest_output')).map((c) => c.args), [{ expectedPath: '/tmp/home/failed/y.wav' }]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('starting, sensitive and live: the pill, the bars and the footer follow the status', async () => {
  const { context, page, problems } = await openStatusConsole({
    cmd_live_transcript_status: { value: { active: false, line_count: 0, duration_secs: null, audioLevel: 0 } },
  });
  try {
    await show(page, { ...IDLE_STATUS, starting: true });
    assert.equal(await text(page, '#status-pill'), 'starting');
    assert.equal(await text(page, '#processing-title'), 'Starting recording');
    assert.equal(await text(page, '#processing-stage'), 'Checking microphone and recording state...');
    assert.equal(await hidden(page, '#recording-bar'), true);
    assert.equal(await page.locator('#capture-footer').evaluate((f) => f.classList.contains('capture-mode')), true);
    assert.equal(await page.locator('#btn-record').getAttribute('title'), 'Recording is starting. Wait for the recorder to finish connecting.');
    await show(page, { ...IDLE_STATUS, starting: true, autoRecordApp: 'Zoom' });
    assert.equal(await text(page, '#processing-title'), 'Starting automatic Zoom recording');

    await show(page, { ...IDLE_STATUS, sensitive: { active: true, title: 'HR review', elapsed: '4:05' } });
    assert.equal(await text(page, '#status-pill'), 'sensitive');
    assert.equal(await text(page, '#recording-label'), 'Sensitive meeting · HR review');
    assert.equal(await text(page, '#recording-time'), '4:05');
    assert.equal(await page.locator('#btn-record').getAttribute('title'), 'Finish the current recording before starting another capture.');

    await setAnswers(page, {
      cmd_live_transcript_status: { value: { active: true, line_count: 2, duration_secs: 65.4, audioLevel: 140, latestFinalAgeSecs: 1 } },
    });
    await show(page, IDLE_STATUS);
    assert.equal(await text(page, '#status-pill'), 'live');
    assert.equal(await hidden(page, '#live-bar'), false);
    assert.equal(await hidden(page, '#recording-bar'), true);
    assert.equal(await text(page, '#live-time'), '1:05');
    assert.equal(await page.locator('#live-level-fill').evaluate((el) => el.style.width), '100%');
    assert.equal(await text(page, '#live-evidence'), 'Speech in progress · 2 lines captured');
    assert.equal(await page.locator('#btn-live').getAttribute('title'), 'Live transcript is already running. Use the live bar to stop it.');

    await setAnswers(page, { cmd_live_transcript_status: { error: 'Command cmd_live_transcript_status is not bound in this program' } });
    await show(page, IDLE_STATUS);
    assert.equal(await text(page, '#status-pill'), 'idle', 'a failed live read counts as not live');
    assert.equal(await hidden(page, '#live-bar'), true);
    assert.equal(await page.locator('#capture-footer').evaluate((f) => f.classList.contains('capture-mode')), false);
    assert.equal(await page.locator('#btn-live').getAttribute('title'), 'Start live transcription — ask your agent in Recall for coaching');
    assert.equal(await page.locator('#btn-record').getAttribute('title'), null);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('cues: start when recording begins, stop when it turns to processing, none when turned off', async () => {
  for (const [storage, expected] of [
    [{}, ['cue-start.wav', 'cue-stop.wav']],
    [{ 'orvane.playCaptureCues': 'false' }, []],
  ]) {
    const { context, page } = await openStatusConsole({}, { storage });
    try {
      await show(page, { ...IDLE_STATUS, starting: true });
      await show(page, RECORDING);
      await show(page, RECORDING);
      await show(page, PROCESSING([job('a', 'transcribing')]));
      assert.deepEqual(await cues(page), expected);
      assert.equal(await page.evaluate(() => cuesEnabled()), !storage['orvane.playCaptureCues']);
    } finally {
      await context.close();
    }
  }
});

test('a failed status read leaves the page as it was and the next poll tries again', async () => {
  const { context, page, problems } = await openStatusConsole({ cmd_capture_status: { value: RECORDING } });
  try {
    await setAnswers(page, { cmd_capture_status: { error: 'Command cmd_capture_status is not bound in this program' } });
    await page.clock.runFor(3000);
    assert.equal(await text(page, '#status-pill'), 'recording');
    assert.equal(await hidden(page, '#recording-bar'), false);
    await setAnswers(page, { cmd_capture_status: { value: IDLE_STATUS } });
    await page.clock.runFor(1000);
    assert.equal(await text(page, '#status-pill'), 'idle');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('outside text in titles, job cards and notices shows as text, in pt-BR too; the texts are translated and the commands granted', async () => {
  const { context, page, problems } = await openStatusConsole({ cmd_get_ui_language: { value: 'pt-BR' } });
  try {
    await show(page, PROCESSING([job('x', 'queued', { title: SENTINEL, error: SENTINEL })], { processingTitle: SENTINEL }));
    await show(page, {
      ...PROCESSING([job('x', 'queued', { title: SENTINEL })], { processingTitle: SENTINEL }),
      latestOutput: { kind: 'error', title: SENTINEL, detail: SENTINEL, path: SENTINEL, jobId: 'j' },
    });
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#notice-title').innerText(), SENTINEL);
    assert.equal(await page.locator('#job-cards .job-title').innerText(), SENTINEL);
    assert.equal(await page.locator('#processing-title').innerText(), `Processando ${SENTINEL}`);
    assert.equal(await page.locator('#capture-bars b, #capture-bars img, #capture-bars script').count(), 0);
    assert.equal(await text(page, '#job-summary'), '1 aguardando. As tarefas rodam uma de cada vez e continuam em segundo plano.');
    assert.equal(await text(page, '#job-cards .job-detail'), 'Aguardando na fila (1 de 1) · 0 em andamento · 1 aguardando');

    await show(page, { ...RECORDING, autoRecordApp: SENTINEL, processingJobCount: 3 });
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await text(page, '#recording-label'), `Gravando · Gravação automática: ${SENTINEL} · 3 tarefas em segundo plano`);

    // The program's own sentence after a recording reads in the language; the meeting's
    // title stays as it was written.
    await show(page, {
      ...IDLE_STATUS,
      latestOutput: { ...SAVED, kind: 'transcript-saved', title: 'Reunião semanal', detail: 'Your transcript was saved. AI notes are off.' },
    });
    assert.equal(await text(page, '#notice-title'), 'Reunião semanal');
    assert.equal(await text(page, '#notice-detail'), 'A sua transcrição foi salva. As notas de IA estão desativadas.');

    await page.evaluate(() => OrvaneI18n.setLocale('en'));
    await page.clock.runFor(10);
    assert.deepEqual(await missingHere(page), []);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
