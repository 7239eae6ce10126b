// Settings › Notes & AI against the live mock: the speech model and its download, the
// recording permissions, speaker separation and its download, and usage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { calls, setAnswers, SENTINEL, PERMISSIONS_STILL_CHECKING } from './live-answers.mjs';
import { withStorage } from './main-support.mjs';
import { row, READY_ROWS, CATALOG, notesAi, line } from './main-notes-ai-support.mjs';

useBrowser();

test('the speech model button reads from the catalogue, and a mismatch between wanted and used is explained', async () => {
  const { context, page, problems } = await notesAi({
    cmd_speech_model_catalog: { value: { ...CATALOG, selected: 'base', effective: 'small' } },
    cmd_get_settings: { value: { privacy: {}, call_detection: {}, transcription: { model: 'base' } } },
  });
  try {
    const cases = [
      ['base', 'Download · 142 MB', false],
      ['tiny', 'Use this model', false],
      ['small', 'Use this model', false],
    ];
    for (const [model, label, disabled] of cases) {
      await page.selectOption('#set-speech-model', model);
      assert.equal(await line(page, '#set-speech-button'), label, model);
      assert.equal(await page.locator('#set-speech-button').isDisabled(), disabled, model);
    }
    assert.equal(await line(page, '#set-speech-mismatch'), 'Recordings use Small until Base is downloaded. Choose Download to get it.');
    await setAnswers(page, { cmd_speech_model_catalog: { value: CATALOG } });
    await page.evaluate(() => loadSettings());
    await page.clock.runFor(20);
    await page.selectOption('#set-speech-model', 'small');
    assert.equal(await line(page, '#set-speech-button'), 'In use ✓');
    assert.equal(await page.locator('#set-speech-button').isDisabled(), true);
    assert.equal(await page.locator('#set-speech-mismatch').isVisible(), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('without a catalogue the four fallback models are offered and the saved one is added as current', async () => {
  const { context, page, problems } = await notesAi({
    cmd_speech_model_catalog: { error: 'not available' },
    cmd_get_settings: { value: { privacy: {}, call_detection: {}, transcription: { model: 'medium' } } },
  });
  try {
    assert.deepEqual(await page.locator('#set-speech-model option').allInnerTexts(), [
      'Large v3 Turbo · most accurate · ~12x real time · 574 MB',
      'Small · ~22x real time · 466 MB',
      'Base · smaller · 142 MB',
      'Tiny · smallest · 75 MB',
      'medium · current',
    ]);
    assert.equal(await page.locator('#set-speech-model').inputValue(), 'medium');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('downloading a speech model: progress from its events, then selected and settings reloaded; a failure says why', async () => {
  const { context, page, problems } = await notesAi({
    cmd_speech_model_catalog: { value: { ...CATALOG, selected: 'small' } },
    cmd_download_model: { value: 'ok' },
  });
  try {
    await page.selectOption('#set-speech-model', 'base');
    await page.evaluate(() => {
      window.__hold = null;
      const real = window.__pellumShellInvoke;
      window.__pellumShellInvoke = (name, args) =>
        name === 'cmd_download_model' ? new Promise((resolve) => (window.__hold = () => resolve(real(name, args)))) : real(name, args);
    });
    await page.click('#set-speech-button');
    assert.equal(await line(page, '#set-speech-status'), 'Downloading Base · 142 MB… You can keep using Pellum.');
    const events = [
      [{ model: 'base', status: 'downloading', percent: null }, 'Downloading model…'],
      [{ model: 'base', status: 'downloading', percent: 41.6 }, 'Downloading model · 42%'],
      [{ model: 'tiny', status: 'downloading', percent: 90 }, 'Downloading model · 42%'],
      [{ model: 'base', status: 'complete', percent: 100 }, 'Download complete.'],
    ];
    for (const [payload, shown] of events) {
      await deliver(page, 'download-model', payload);
      assert.equal(await line(page, '#set-speech-status'), shown, JSON.stringify(payload));
    }
    const reads = (await calls(page, 'cmd_get_settings')).length;
    await page.evaluate(() => window.__hold());
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_set_setting')).map((c) => c.args), [{ section: 'transcription', key: 'model', value: 'base' }]);
    assert.equal(await line(page, '#set-speech-status'), 'Model downloaded and selected.');
    assert.ok((await calls(page, 'cmd_get_settings')).length > reads, 'settings reloaded');

    await page.evaluate(() => {
      window.__pellumShellInvoke = ((real) => (name, args) => (name === 'cmd_download_model' ? Promise.reject('A model download is already in progress.') : real(name, args)))(window.__pellumShellInvoke);
    });
    await page.selectOption('#set-speech-model', 'base');
    await page.click('#set-speech-button');
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-speech-status'), 'Couldn’t download the model: A model download is already in progress.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the permission rows: a pill per state, Check access again with its outcome, and a failed read with Retry', async () => {
  const cases = [
    [[row('microphone', true), row('screenRecording', true)], ['Ready', 'Ready'], 'all ready'],
    [[row('microphone', false, { status: 'denied' }), row('screenRecording', false, { restartRecommended: true })], ['Off', 'Restart Pellum'], 'something needs attention'],
    [[row('microphone', false)], ['Not enabled', 'Not enabled'], 'something needs attention'],
  ];
  const { context, page, problems } = await notesAi();
  try {
    for (const [rows, pills, outcome] of cases) {
      await setAnswers(page, { cmd_macos_permission_rows: { value: rows } });
      await page.click('#set-permissions-check');
      await page.clock.runFor(20);
      if (pills) assert.deepEqual(await page.locator('#set-permissions .settings-pill').allInnerTexts(), pills);
      assert.match(await line(page, '#set-permissions-checked'), new RegExp(`^Checked at \\d\\d:\\d\\d · ${outcome}$`));
    }
    await setAnswers(page, { cmd_macos_permission_rows: { error: 'the sound server did not answer.' } });
    await page.click('#set-permissions-check');
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-permissions-checked'), 'Couldn’t check. Try again.');
    assert.match(await line(page, '#set-permissions-error'), /^Could not check permissions: the sound server did not answer\./);
    await setAnswers(page, { cmd_macos_permission_rows: { value: READY_ROWS } });
    await page.locator('#set-permissions-error').getByRole('button', { name: 'Retry' }).click();
    await page.clock.runFor(20);
    assert.equal(await page.locator('#set-permissions-error').isVisible(), false);
    assert.deepEqual(await page.locator('#set-permissions .settings-pill').allInnerTexts(), ['Ready', 'Ready']);

    // A row that needs attention opens its settings link only when the desktop gave one.
    const link = 'settings://privacy/microphone';
    await setAnswers(page, {
      cmd_macos_permission_rows: { value: [row('microphone', false, { settingsUrl: link }), row('screenRecording', false)] },
      cmd_open_system_settings: { value: null },
    });
    await page.click('#set-permissions-check');
    await page.clock.runFor(20);
    const opens = page.locator('#set-permissions').getByRole('button', { name: 'Open settings' });
    assert.equal(await opens.count(), 1);
    await opens.click();
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_open_system_settings')).map((c) => c.args.url), [link]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// Another window's check (the dictation readiness, the set-up) holds the program's one
// permission check: a read asked then waits for it, saying it is checking, and the line
// under the rows tells what that read found, never a failure beside "all ready".
test('a permission check that is still running is waited for, and the line agrees with the rows', async () => {
  const { context, page, problems } = await notesAi();
  try {
    await page.click('#set-permissions-check');
    await page.clock.runFor(20);
    assert.match(await line(page, '#set-permissions-checked'), /^Checked at \d\d:\d\d · all ready$/);

    await setAnswers(page, { cmd_macos_permission_rows: { error: PERMISSIONS_STILL_CHECKING } });
    await page.evaluate(() => void recheckRecordingPermissions()); // as the window’s focus asks
    for (const waited of [20, 2000]) {
      await page.clock.runFor(waited);
      assert.equal(await line(page, '#set-permissions-checked'), 'Checking…', `after ${waited} ms`);
      assert.equal(await page.locator('#set-permissions-error').isVisible(), false, `after ${waited} ms`);
      assert.deepEqual(await page.locator('#set-permissions .settings-pill').allInnerTexts(), ['Ready', 'Ready']);
    }
    await setAnswers(page, { cmd_macos_permission_rows: { value: [row('microphone', false), row('screenRecording', true)] } });
    await page.clock.runFor(300);
    assert.deepEqual(await page.locator('#set-permissions .settings-pill').allInnerTexts(), ['Not enabled', 'Ready']);
    assert.match(await line(page, '#set-permissions-checked'), /^Checked at \d\d:\d\d · something needs attention$/);
    assert.equal(await page.locator('#set-permissions-error').isVisible(), false);
    assert.ok((await calls(page, 'cmd_macos_permission_rows')).length > 3, 'asked again while the other check ran');

    // A check that never ends is a failure, once the wait is over.
    await setAnswers(page, { cmd_macos_permission_rows: { error: PERMISSIONS_STILL_CHECKING } });
    await page.click('#set-permissions-check');
    await page.clock.runFor(20000);
    assert.equal(await line(page, '#set-permissions-checked'), 'Couldn’t check. Try again.');
    assert.match(await line(page, '#set-permissions-error'), /^Pellum couldn’t check its permissions\. Retry in a moment\./);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// The voice state's speaker models: which files are missing, their folder, and whether
// this build pins an address for each (People & Voice draws the same answer).
const FOLDER = '/home/ada/.pellum/models/diarization';
const speakerModels = (downloadable, missing = ['segmentation.onnx', 'embedding.onnx']) => ({
  cmd_voice_identity_state: { value: { speakerModels: { folder: FOLDER, missing, sampleReady: !missing.includes('embedding.onnx'), downloadable } } },
});

test('speaker separation: the pill and line by status, the download shown only while models are missing and can come from here', async () => {
  const byHand = 'Pellum can’t download speaker models in this version. Put the files below in the models folder, then choose Check again.';
  const cases = [
    ['ready', true, 'Ready', 'Speaker model ready. Voices are separated when a recording is processed.', false],
    ['disabled', true, 'Off', 'Speaker separation is off.', false],
    ['models-missing', true, 'Needs download', 'Speaker models need setup. Download them once to tell voices apart.', true],
    ['models-missing', false, 'Needs model files', byHand, false],
    ['unsupported', true, 'Not available', 'Speaker separation is unavailable on this computer.', false],
    ['build-unavailable', true, 'Not available', 'Speaker separation isn’t included in this version.', false],
    ['surprise', true, 'Not verified', 'Speaker setup could not be verified.', false],
  ];
  const { context, page, problems } = await notesAi();
  try {
    for (const [status, downloadable, pill, text, download] of cases) {
      const name = `${status}${downloadable ? '' : ', not downloadable'}`;
      await setAnswers(page, { cmd_speaker_setup: { value: { status, detail: '', identityNotice: '' } }, ...speakerModels(downloadable) });
      await page.click('#set-speaker-check');
      await page.clock.runFor(20);
      assert.equal(await line(page, '#set-speaker-pill'), pill, name);
      assert.equal(await line(page, '#set-speaker-line'), text, name);
      assert.equal(await page.locator('#set-speaker-download').isVisible(), download, name);
      assert.equal(await page.locator('#set-speaker-models').isVisible(), text === byHand, name);
      assert.match(await line(page, '#set-speaker-status'), new RegExp(`^Checked at \\d\\d:\\d\\d · ${pill}$`));
    }
    // The files to put in place and where, as People & Voice names them.
    await setAnswers(page, { cmd_speaker_setup: { value: { status: 'models-missing', detail: '', identityNotice: '' } }, ...speakerModels(false, ['embedding.onnx']) });
    await page.click('#set-speaker-check');
    await page.clock.runFor(20);
    assert.deepEqual(await page.locator('#set-speaker-models-files li').allInnerTexts(), ['embedding.onnx']);
    assert.equal(await line(page, '#set-speaker-models-where'), `Models folder: ${FOLDER}`);
    // Without the voice state the card still says the files go in by hand, and offers no download.
    await setAnswers(page, { cmd_voice_identity_state: { error: 'voices.db could not be opened' } });
    await page.click('#set-speaker-check');
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-speaker-line'), byHand);
    assert.equal(await page.locator('#set-speaker-download').isVisible(), false);
    assert.equal(await page.locator('#set-speaker-models').isVisible(), false);
    await setAnswers(page, { cmd_speaker_setup: { error: 'no' } });
    await page.click('#set-speaker-check');
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-speaker-line'), 'Could not check speaker setup. Choose Check again to try again.');
    assert.match(await line(page, '#set-speaker-status'), /· not verified$/);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('downloading speaker models: progress by percent or megabytes, then the outcome of the check', async () => {
  const { context, page, problems } = await notesAi({
    cmd_speaker_setup: { value: { status: 'models-missing' } },
    ...speakerModels(true),
    cmd_download_speaker_models: { value: null },
  });
  try {
    await page.evaluate(() => {
      const real = window.__pellumShellInvoke;
      window.__pellumShellInvoke = (name, args) =>
        name === 'cmd_download_speaker_models' ? new Promise((resolve) => (window.__hold = () => resolve(null))) : real(name, args);
    });
    await page.click('#set-speaker-download');
    assert.equal(await line(page, '#set-speaker-status'), 'Downloading speaker models…');
    const events = [
      [{ status: 'downloading', percent: 12.4, downloadedBytes: 4000000 }, 'Downloading speaker models · 12%'],
      [{ status: 'downloading', percent: null, downloadedBytes: 12345678 }, 'Downloading speaker models · 12.3 MB downloaded'],
      [{ status: 'complete', percent: 100 }, 'Checking the downloaded model files…'],
      [{ status: 'failed' }, 'Could not download speaker models. Try again.'],
    ];
    for (const [payload, shown] of events) {
      await deliver(page, 'speaker-model-download', payload);
      assert.equal(await line(page, '#set-speaker-status'), shown);
    }
    await setAnswers(page, { cmd_speaker_setup: { value: { status: 'ready' } } });
    await page.evaluate(() => window.__hold());
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-speaker-status'), 'Speaker model files installed and checked.');
    assert.equal(await page.locator('#set-speaker-download').isVisible(), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('usage is read only with the labs word, and its lines follow the report', async () => {
  const report = {
    requests: 5,
    local_requests: 2,
    unknown_cost_requests: 1,
    reported_cost_usd: 0.01234,
    tracking_notice: null,
    groups: [{ operation: 'summary', provider: 'openai', model: 'gpt-a', requests: 3, local_requests: 0, input_tokens: 1200, output_tokens: 300, reported_cost_usd: 0.01234 }],
  };
  const plain = await notesAi({ cmd_summary_usage: { value: report } });
  try {
    assert.deepEqual(await calls(plain.page, 'cmd_summary_usage'), []);
    assert.deepEqual(plain.problems, []);
  } finally {
    await plain.context.close();
  }
  const { context, page, problems } = await notesAi({ cmd_summary_usage: { value: report } }, { setup: withStorage({ 'pellum.labs': 'usage' }) });
  try {
    assert.equal(await line(page, '#set-usage-total'), '5 requests · $0.0123 reported cost');
    assert.equal(await line(page, '#set-usage-local'), '2 local requests · no API cost. 1 requests with unknown cost.');
    assert.deepEqual(await page.$$eval('#set-usage-groups li', (list) => list.map((li) => [...li.children].map((c) => c.textContent))), [
      ['Meeting summary', ' · openai · gpt-a — 3 requests', '1200 input tokens · 300 output tokens', '$0.0123 reported'],
    ]);
    await setAnswers(page, { cmd_summary_usage: { value: { requests: 0, groups: [] } } });
    await page.click('#set-usage-refresh');
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-usage-total'), '0 requests · No activity yet');
    await setAnswers(page, { cmd_summary_usage: { error: SENTINEL } });
    await page.click('#set-usage-refresh');
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-usage-total'), 'Usage unavailable. Try refreshing.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
