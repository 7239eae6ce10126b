// The first-run setup dialog against the live mock: when it may open by itself, how it
// closes, resuming from its checkpoint after a restart or an interrupted download, the
// access requests, the model download, and the dictation extras.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';
import { openMain, withStorage, IDLE_STATUS } from './main-support.mjs';

useBrowser();

const row = (kind, usable, extra = {}) => ({
  kind,
  status: usable ? 'granted' : 'not_determined',
  runtimeUsable: usable,
  restartRecommended: false,
  settingsUrl: null,
  ...extra,
});
const rows = (mic, call, more = []) => [row('microphone', mic), row('screenRecording', call), ...more];
const FRESH = { needsSetup: true, hasModel: false, modelName: null, engine: 'whisper' };
const WITH_MODEL = { needsSetup: false, hasModel: true, modelName: 'small', engine: 'whisper' };
const ANSWERS = {
  cmd_needs_setup: { value: FRESH },
  cmd_macos_permission_rows: { value: rows(false, false) },
  cmd_shortcut_status: { value: { slot: 'dictation', enabled: false, shortcut: 'CmdOrCtrl+Shift+Space', keycode: -1 } },
  cmd_dictation_preferences: { value: { model: { name: 'small', ready: false } } },
  cmd_set_setting: { value: null },
};
const checkpointed = (value, state = 'in-progress') =>
  withStorage({ 'pellum.onboarding.v1': state, 'pellum.onboarding.checkpoint.v1': JSON.stringify(value) });

// The window's start-up offers setup by itself; this waits for its reading of the setup state.
async function setupDialog(answers = {}, { storage = async () => {} } = {}) {
  const opened = await openMain({ ...ANSWERS, ...answers }, { setup: storage });
  await opened.page.clock.runFor(50);
  return opened;
}
const BUSY = (more) => ({ cmd_capture_status: { value: { ...IDLE_STATUS, ...more } } });
const isOpen = (page) => page.evaluate(() => document.getElementById('onb-dialog').open);
const stepShown = (page) => page.$$eval('.onb-panel', (list) => list.filter((p) => !p.hidden).map((p) => p.id.replace('onb-step-', '')));
const stored = (page) =>
  page.evaluate(() => [localStorage.getItem('pellum.onboarding.v1'), JSON.parse(localStorage.getItem('pellum.onboarding.checkpoint.v1') || 'null')]);
const text = (page, id) => page.locator(id).innerText();

test('it opens by itself only for a fresh setup, never after Later or Done, while recording, or when asked not to', async () => {
  const none = async () => {};
  const cases = [
    ['fresh', {}, none, true],
    ['put off', {}, withStorage({ 'pellum.onboarding.v1': 'deferred' }), false],
    ['finished', {}, withStorage({ 'pellum.onboarding.v1': 'seen' }), false],
    // The window does not allow it while the last recording is still processed.
    ['not allowed', BUSY({ processing: true, lifecycle: 'processing' }), none, false],
    ['nothing left to set up', { cmd_needs_setup: { value: WITH_MODEL } }, none, false],
    ['left in progress', { cmd_needs_setup: { value: WITH_MODEL } }, checkpointed({ pendingRestart: true }), true],
  ];
  for (const [label, answers, storage, opens] of cases) {
    const { context, page, problems } = await setupDialog(answers, { storage });
    try {
      assert.equal(await isOpen(page), opens, label);
      if (opens) assert.equal(await page.evaluate(() => document.activeElement.id), 'onb-later', `${label}: Later has the focus`);
      if (label === 'not allowed') {
        // A caller that does not allow it is heeded on a fresh setup, whatever the status.
        await page.evaluate(() => (pellum.status = { recording: false }));
        await page.evaluate(() => PellumOnboarding.start({ auto: false }));
        await page.clock.runFor(50);
        assert.equal(await isOpen(page), false, `${label}: asked not to`);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('it never opens by itself while a recording runs, and a recording that starts puts it off', async () => {
  const { context, page, problems } = await setupDialog(BUSY({ recording: true, lifecycle: 'recording' }));
  try {
    assert.equal(await isOpen(page), false, 'not at start-up');
    await page.evaluate(() => PellumOnboarding.start({ auto: true }));
    await page.clock.runFor(50);
    assert.equal(await isOpen(page), false, 'nor when offered while recording');

    await page.evaluate(() => (pellum.status = { recording: false }));
    await page.evaluate(() => PellumOnboarding.open());
    await page.clock.runFor(50);
    assert.equal(await isOpen(page), true, 'open on request');
    await page.evaluate(() => pellumBus.emit('status', { recording: true }, 'idle'));
    assert.equal(await isOpen(page), false);
    assert.equal((await stored(page))[0], 'deferred');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Later and Escape close it as put off and announce the change; storage that throws still lets it close', async () => {
  const { context, page, problems } = await setupDialog();
  try {
    await page.evaluate(() => {
      window.__changed = 0;
      window.addEventListener('pellum:setup-changed', () => window.__changed++);
    });
    await page.click('#onb-later');
    assert.equal(await isOpen(page), false);
    assert.equal((await stored(page))[0], 'deferred');
    await page.evaluate(() => PellumOnboarding.open());
    await page.clock.runFor(20);
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page), false);
    assert.equal(await page.evaluate(() => window.__changed), 2);

    await page.evaluate(() => {
      Object.defineProperty(window, 'localStorage', {
        get: () => ({
          getItem: () => {
            throw new Error('denied');
          },
          setItem: () => {
            throw new Error('denied');
          },
          removeItem: () => {
            throw new Error('denied');
          },
        }),
      });
      PellumOnboarding.open();
    });
    await page.clock.runFor(20);
    await page.click('#onb-later');
    assert.equal(await isOpen(page), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('after granting call audio and reopening, it resumes on Audio with the restart note until call audio is usable', async () => {
  const { context, page, problems } = await setupDialog(
    { cmd_macos_permission_rows: { value: rows(true, false, []).map((r) => (r.kind === 'screenRecording' ? { ...r, status: 'stale_or_restart_needed', restartRecommended: true } : r)) } },
    { storage: checkpointed({ permissionKind: 'screenRecording', pendingRestart: true }) },
  );
  try {
    assert.deepEqual(await stepShown(page), ['audio']);
    assert.equal(await text(page, '#onb-restart-note'), 'If Pellum asks you to, quit and reopen it. Your setup will resume here.');
    assert.equal(await text(page, '#onb-call-status'), 'Restart Pellum to use this access.');
    assert.equal(await page.locator('#onb-call-allow').isVisible(), false, 'no request while a restart is awaited');
    assert.equal(await text(page, '#onb-mic-status'), 'Ready');

    await setAnswers(page, { cmd_macos_permission_rows: { value: rows(true, true) } });
    await page.click('#onb-check');
    await page.clock.runFor(20);
    assert.equal(await page.locator('#onb-restart-note').isVisible(), false);
    assert.equal((await stored(page))[1].pendingRestart, false);
    assert.equal(await page.getAttribute('#onb-go-audio', 'data-done'), 'true');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a model download interrupted by quitting reopens on Transcription with the retry', async () => {
  const { context, page, problems } = await setupDialog(
    { cmd_macos_permission_rows: { value: rows(true, true) } },
    { storage: checkpointed({ selectedModel: 'base', modelPending: true }) },
  );
  try {
    assert.deepEqual(await stepShown(page), ['transcription']);
    assert.equal(await text(page, '#onb-model-pending'), 'Your previous model setup did not finish. Retry the selected model.');
    assert.equal(await text(page, '#onb-download'), 'Retry download and use model');
    assert.equal(await page.locator('#onb-model').inputValue(), 'base');
    assert.equal(await text(page, '#onb-overall'), 'Finish your selected speech model setup before recording calls.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('asking for access: the checkpoint first, the answered rows merged, and what the answer means', async () => {
  const { context, page, problems } = await setupDialog();
  try {
    await page.click('#onb-go-audio');
    assert.equal(await text(page, '#onb-mic-status'), 'Not enabled');
    const cases = [
      ['microphone', '#onb-mic-allow', JSON.stringify(rows(true, false)), 'Access is available.'],
      ['screenRecording', '#onb-call-allow', JSON.stringify(rows(true, false)), 'Access is not enabled yet. Review the status above.'],
      ['screenRecording', '#onb-call-allow', 'not json', 'Could not verify access. Choose Check again to retry.'],
    ];
    for (const [kind, button, answer, said] of cases) {
      await setAnswers(page, { cmd_pellum_request_permission: { value: answer } });
      await page.click(button);
      await page.clock.runFor(20);
      assert.equal(await text(page, '#onb-feedback'), said, kind);
      assert.equal((await stored(page))[1].permissionKind, kind);
    }
    assert.deepEqual((await calls(page, 'cmd_pellum_request_permission')).map((c) => c.args.kind), ['microphone', 'screenRecording', 'screenRecording']);
    assert.equal(await text(page, '#onb-mic-status'), 'Ready', 'merged from the answer');
    assert.equal(await text(page, '#onb-call-hint'), 'Already allowed? After an update, quit and reopen Pellum.', 'asked once');
    assert.deepEqual(await stored(page), ['in-progress', { permissionKind: 'screenRecording', pendingRestart: true }]);

    await setAnswers(page, { cmd_pellum_request_permission: { error: 'A permission request is already pending. Respond to that dialog first.' } });
    await page.click('#onb-call-allow');
    await page.clock.runFor(20);
    assert.equal(await text(page, '#onb-feedback'), 'A permission request is already pending. Respond to that dialog first.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Open settings shows only on a row that is not usable and came with a settings link, and opens that link', async () => {
  const link = 'settings://privacy/microphone';
  const { context, page, problems } = await setupDialog({
    cmd_macos_permission_rows: {
      value: [row('microphone', false, { settingsUrl: link }), row('screenRecording', true, { settingsUrl: 'settings://screen' }), row('accessibility', false)],
    },
    cmd_open_file: { value: null },
  });
  try {
    await page.click('#onb-go-audio');
    const shown = async (ids) => {
      const out = [];
      for (const id of ids) if (await page.isVisible(id)) out.push(id);
      return out;
    };
    assert.deepEqual(await shown(['#onb-mic-open', '#onb-call-open']), ['#onb-mic-open'], 'a usable row needs no link');
    await page.click('#onb-mic-open');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_open_file')).map((c) => c.args.path), [link]);
    await page.click('#onb-go-extras');
    assert.deepEqual(await shown(['#onb-ax-open']), [], 'a row without a link offers none');

    await setAnswers(page, { cmd_open_file: { error: 'No handler for this link.' } });
    await page.click('#onb-go-audio');
    await page.click('#onb-mic-open');
    await page.clock.runFor(20);
    assert.equal(await text(page, '#onb-feedback'), 'No handler for this link.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('downloading the model: progress from its own events, then selected and checked; a failure says why', async () => {
  const { context, page, problems } = await setupDialog({
    cmd_macos_permission_rows: { value: rows(true, true) },
    cmd_download_model: { value: 'ok' },
  });
  try {
    await page.click('#onb-go-transcription');
    assert.equal(await text(page, '#onb-model-status'), 'Download a local speech model to continue.');
    await page.selectOption('#onb-model', 'tiny');
    await page.evaluate(() => {
      const real = window.invoke;
      window.invoke = (name, args) =>
        name === 'cmd_download_model' ? new Promise((resolve) => (window.__hold = () => resolve(real(name, args)))) : real(name, args);
    });
    await page.click('#onb-download');
    assert.equal(await text(page, '#onb-download'), 'Please wait…');
    assert.deepEqual((await stored(page))[1], { selectedModel: 'tiny', modelPending: true });
    const events = [
      [{ model: 'tiny', status: 'downloading', percent: 33.3 }, 'Downloading the local speech model · 33%'],
      [{ model: 'small', status: 'downloading', percent: 90 }, 'Downloading the local speech model · 33%'],
      [{ model: 'tiny', status: 'complete', percent: 100 }, 'Download received. Selecting and checking the model…'],
    ];
    for (const [payload, said] of events) {
      await deliver(page, 'download-model', payload);
      assert.equal(await text(page, '#onb-feedback'), said);
    }
    await setAnswers(page, { cmd_needs_setup: { value: { ...WITH_MODEL, modelName: 'tiny' } } });
    await page.evaluate(() => window.__hold());
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_set_setting')).map((c) => c.args), [{ section: 'transcription', key: 'model', value: 'tiny' }]);
    assert.equal(await text(page, '#onb-feedback'), 'Speech model downloaded, selected and checked.');
    assert.equal(await text(page, '#onb-model-status'), 'Current model: tiny · ready');
    assert.equal((await stored(page))[1].modelPending, false);
    assert.equal(await text(page, '#onb-overall'), 'Permissions and speech model ready.');

    await page.evaluate(() => {
      window.invoke = ((real) => (name, args) => (name === 'cmd_download_model' ? Promise.reject('The disk is full.') : real(name, args)))(window.invoke);
    });
    await page.click('#onb-download');
    await page.clock.runFor(20);
    assert.equal(await text(page, '#onb-feedback'), 'Could not finish model setup: The disk is full.');
    assert.equal(await text(page, '#onb-download'), 'Retry download and use model');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Done is enabled only when setup is ready, and closes as finished with the checkpoint cleared', async () => {
  const { context, page, problems } = await setupDialog(
    { cmd_macos_permission_rows: { value: rows(true, false) }, cmd_needs_setup: { value: WITH_MODEL } },
    { storage: checkpointed({ permissionKind: 'microphone' }) },
  );
  try {
    await page.click('#onb-go-extras');
    assert.equal(await page.locator('#onb-done').isVisible(), true, 'shown on the last step');
    assert.equal(await page.locator('#onb-done').isDisabled(), true);
    await page.click('#onb-done', { force: true });
    assert.equal(await isOpen(page), true);

    await setAnswers(page, { cmd_macos_permission_rows: { value: rows(true, true) } });
    await page.click('#onb-check');
    await page.clock.runFor(20);
    assert.equal(await page.locator('#onb-done').isDisabled(), false);
    await page.click('#onb-done');
    assert.equal(await isOpen(page), false);
    assert.deepEqual(await stored(page), ['seen', null]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Extras: the Input Monitoring row only for Caps Lock, the readiness line, and the shortcut saved with its keycode', async () => {
  const more = [row('accessibility', true), row('inputMonitoring', false)];
  const { context, page, problems } = await setupDialog({
    cmd_macos_permission_rows: { value: rows(true, true, more) },
    cmd_needs_setup: { value: { ...WITH_MODEL, needsSetup: true } },
    cmd_dictation_preferences: { value: { model: { name: 'small', ready: true } } },
    cmd_set_shortcut: { value: null },
  });
  try {
    await page.click('#onb-go-extras');
    assert.deepEqual(await page.locator('#onb-shortcut option').allInnerTexts(), [
      'Caps Lock',
      'Fn / Globe · not available on this system',
      'Ctrl Shift Space',
      'Custom shortcut…',
    ]);
    assert.equal(await page.locator('#onb-shortcut option[value="fn"]').isDisabled(), true);
    const cases = [
      ['combo', false, 'Dictation permissions and model are ready. You can enable your shortcut.'],
      ['caps', true, 'Before enabling dictation, allow Input Monitoring access. Return to Pellum and choose Check again. If Pellum asks for a restart, quit and reopen it first.'],
      ['custom', false, 'Press a function key on its own, or Ctrl, Alt or Super with another key. Pellum opens Dictation settings to record it.'],
    ];
    for (const [choice, monitoring, readiness] of cases) {
      await page.selectOption('#onb-shortcut', choice);
      assert.equal(await page.locator('#onb-im-row').isVisible(), monitoring, choice);
      assert.equal(await text(page, '#onb-dictation-readiness'), readiness, choice);
    }
    assert.equal(await page.locator('#onb-enable-shortcut').isVisible(), false, 'custom is recorded in Settings');

    await page.selectOption('#onb-shortcut', 'caps');
    await page.click('#onb-enable-shortcut');
    await page.clock.runFor(20);
    assert.equal(await text(page, '#onb-feedback'), 'Dictation is not ready. Review its permissions and model, then check again.');
    assert.deepEqual(await calls(page, 'cmd_set_shortcut'), []);

    await setAnswers(page, {
      cmd_macos_permission_rows: { value: rows(true, true, [row('accessibility', true), row('inputMonitoring', true)]) },
    });
    const status = { slot: 'dictation', enabled: true, shortcut: 'CapsLock', keycode: 57 };
    await page.evaluate(() => {
      const real = window.invoke;
      window.invoke = (name, args) => (name === 'cmd_set_shortcut' ? real(name, args).then((v) => (window.__set = true, v)) : real(name, args));
    });
    await page.evaluate(
      (s) => {
        const real = window.invoke;
        window.invoke = (name, args) => (name === 'cmd_shortcut_status' && window.__set ? Promise.resolve(s) : real(name, args));
      },
      status,
    );
    await page.click('#onb-enable-shortcut');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_set_shortcut')).map((c) => c.args), [{ slot: 'dictation', enabled: true, shortcut: 'CapsLock', keycode: 57 }]);
    assert.equal(await text(page, '#onb-feedback'), 'Shortcut saved. To try it, focus a text field in another app and use your shortcut.');
    assert.equal(await text(page, '#onb-enable-shortcut'), 'Save dictation shortcut');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the shortcut menu starts at the shortcut the desktop has, until the person picks one', async () => {
  const cases = [
    [{ enabled: true, shortcut: 'CapsLock', keycode: 57 }, 'caps'],
    [{ enabled: true, shortcut: 'CmdOrCtrl+Shift+Space', keycode: -1 }, 'combo'],
    [{ enabled: true, shortcut: 'Ctrl+Alt+D', keycode: -1 }, 'custom'],
    [{ enabled: false, shortcut: '', keycode: -1 }, 'combo'],
  ];
  for (const [status, expected] of cases) {
    const { context, page, problems } = await setupDialog({ cmd_shortcut_status: { value: { slot: 'dictation', ...status } } });
    try {
      await page.click('#onb-go-extras');
      assert.equal(await page.inputValue('#onb-shortcut'), expected, status.shortcut || 'none set');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
  const { context, page } = await setupDialog({ cmd_shortcut_status: { value: { slot: 'dictation', enabled: true, shortcut: 'CapsLock', keycode: 57 } } });
  try {
    await page.click('#onb-go-extras');
    await page.selectOption('#onb-shortcut', 'combo');
    await page.click('#onb-check');
    await page.clock.runFor(20);
    assert.equal(await page.inputValue('#onb-shortcut'), 'combo', 'a read keeps what the person picked');
  } finally {
    await context.close();
  }
});

test('routes to Settings close the dialog as put off: calendars, and recording a custom shortcut', async () => {
  const { context, page, problems } = await setupDialog();
  try {
    await page.evaluate(() => {
      window.__routes = [];
      window.addEventListener('pellum:setup-settings', (e) => window.__routes.push(e.detail));
    });
    await page.click('#onb-go-extras');
    await page.click('#onb-calendars');
    assert.equal(await isOpen(page), false);
    await page.evaluate(() => PellumOnboarding.open());
    await page.clock.runFor(20);
    await page.click('#onb-go-extras');
    await page.selectOption('#onb-shortcut', 'custom');
    await page.click('#onb-record-custom');
    await page.clock.runFor(50);
    assert.deepEqual(await page.evaluate(() => window.__routes), [{ tab: 'tab-calendars' }, { tab: 'tab-dictation', recordShortcut: true }]);
    assert.equal((await stored(page))[0], 'deferred');
    assert.equal(await page.locator('#set-title').innerText(), 'Dictation', 'Settings opened there');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('model names from the desktop are shown as text', async () => {
  const { context, page, problems } = await setupDialog({
    cmd_needs_setup: { value: { needsSetup: true, hasModel: true, modelName: SENTINEL } },
    cmd_dictation_preferences: { value: { model: { name: SENTINEL, ready: false } } },
  });
  try {
    await page.click('#onb-go-transcription');
    assert.equal(await text(page, '#onb-model-status'), `Current model: ${SENTINEL} · ready`);
    await page.click('#onb-go-extras');
    assert.equal(await text(page, '#onb-dictation-model'), `Dictation model: ${SENTINEL} · not ready`);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#onb-dialog b, #onb-dialog img:not(.onb-mascot)').count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('every text of every step is in both catalogs, and the commands it invokes are granted', async () => {
  const { context, page, problems } = await setupDialog({
    cmd_macos_permission_rows: { value: rows(false, true, [row('accessibility', false), row('inputMonitoring', false)]) },
    cmd_dictation_preferences: { value: { model: { name: 'small', ready: true } } },
  });
  try {
    for (const step of ['welcome', 'audio', 'transcription', 'extras']) {
      await page.click(`#onb-go-${step}`);
      if (step === 'extras') await page.selectOption('#onb-shortcut', 'caps');
      assert.deepEqual(await missingTranslations(page, ['onb-dialog']), [], step);
    }
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
