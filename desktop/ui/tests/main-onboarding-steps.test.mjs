// The first-run setup dialog's steps against the live mock: the access requests and their
// settings links, the model download, and the dictation extras with the shortcut menu.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { calls, setAnswers, PERMISSIONS_STILL_CHECKING } from './live-answers.mjs';
import { programAnswer } from './shim.mjs';
import { row, rows, WITH_MODEL, setupDialog, stored, text } from './main-onboarding-support.mjs';

useBrowser();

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

test('a permission check still running elsewhere is waited for: the step keeps checking, then shows the rows', async () => {
  const { context, page, problems } = await setupDialog();
  try {
    await page.click('#onb-go-audio');
    await setAnswers(page, { cmd_macos_permission_rows: { error: PERMISSIONS_STILL_CHECKING } });
    await page.click('#onb-check');
    await page.clock.runFor(1000);
    assert.equal(await text(page, '#onb-check'), 'Checking…');
    assert.equal(await text(page, '#onb-mic-status'), 'Not enabled', 'what the last read found, not a failure');
    await setAnswers(page, { cmd_macos_permission_rows: { value: rows(true, true) } });
    await page.clock.runFor(300);
    assert.equal(await text(page, '#onb-check'), 'Check again');
    assert.deepEqual([await text(page, '#onb-mic-status'), await text(page, '#onb-call-status')], ['Ready', 'Ready']);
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
      const real = window.__pellumShellInvoke;
      window.__pellumShellInvoke = (name, args) =>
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
      window.__pellumShellInvoke = ((real) => (name, args) => (name === 'cmd_download_model' ? Promise.reject('The disk is full.') : real(name, args)))(window.__pellumShellInvoke);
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

test('the model step says where a model file got another way goes, named for the model chosen', async () => {
  const { context, page, problems } = await setupDialog({
    cmd_macos_permission_rows: { value: rows(true, true) },
    cmd_get_settings: { value: programAnswer('cmd_get_settings', { transcription: { model: 'small', model_path: '/home/u/.pellum/models' } }) },
  });
  try {
    await page.click('#onb-go-transcription');
    const said = (model) => `Already have the model file? Put it in /home/u/.pellum/models as ggml-${model}.bin, then choose Check again.`;
    assert.equal(await text(page, '#onb-model-manual'), said('small'));
    await page.selectOption('#onb-model', 'tiny');
    assert.equal(await text(page, '#onb-model-manual'), said('tiny'));
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Check again readies a model file put in place by hand for the size chosen, not only the configured one', async () => {
  const catalog = (installed) => ({
    selected: 'small',
    effective: 'small',
    fallbackReason: null,
    models: ['small', 'base', 'tiny'].map((id) => ({ id, label: id, detail: '', installed: installed.includes(id), sizeBytes: null, verifiedDownload: false })),
  });
  const cases = [
    ['the file of the size chosen is there', 'tiny', catalog(['tiny']), { model: 'tiny', status: 'Current model: tiny · ready', feedback: 'Speech model found on this computer, selected and checked.' }],
    ['no file of that size', 'tiny', catalog([]), { model: null, status: 'Download a local speech model to continue.', feedback: '' }],
    ['the configured size chosen', 'small', catalog(['tiny']), { model: null, status: 'Download a local speech model to continue.', feedback: '' }],
  ];
  for (const [name, chosen, models, want] of cases) {
    const { context, page, problems } = await setupDialog({
      cmd_macos_permission_rows: { value: rows(true, true) },
      cmd_get_settings: { value: programAnswer('cmd_get_settings', { transcription: { model: 'small', model_path: '/home/u/.pellum/models' } }) },
      cmd_speech_model_catalog: { value: models },
    });
    try {
      // The program then answers the model it was told to use as the one set up.
      await page.evaluate(() => {
        const program = window.__pellumShellInvoke;
        window.__pellumShellInvoke = (row, args) => {
          if (row === 'cmd_set_setting' && args.section === 'transcription' && args.key === 'model')
            window.__liveAnswers.cmd_needs_setup = { value: { needsSetup: false, hasModel: true, modelName: args.value, engine: 'whisper' } };
          return program(row, args);
        };
      });
      await page.click('#onb-go-transcription');
      await page.selectOption('#onb-model', chosen);
      await page.click('#onb-check');
      await page.clock.runFor(20);
      const chose = (await calls(page, 'cmd_set_setting')).filter((c) => c.args.section === 'transcription').map((c) => c.args.value);
      assert.deepEqual(chose, want.model ? [want.model] : [], name);
      assert.equal(await text(page, '#onb-model-status'), want.status, name);
      assert.equal(await page.locator('#onb-feedback').isVisible() ? await text(page, '#onb-feedback') : '', want.feedback, name);
      assert.deepEqual(problems, [], name);
    } finally {
      await context.close();
    }
  }
});

test('a model only found on this computer is not called downloaded, and a check that finds it ready drops the earlier failure', async () => {
  const { context, page, problems } = await setupDialog({
    cmd_macos_permission_rows: { value: rows(true, true) },
    cmd_download_model: { error: 'Download failed: the connection was reset' },
  });
  try {
    await page.click('#onb-go-transcription');
    await page.click('#onb-download');
    await page.clock.runFor(20);
    assert.equal(await text(page, '#onb-feedback'), 'Could not finish model setup: Download failed: the connection was reset');

    // The file is there after all (put in place by hand, or by the command line).
    await setAnswers(page, { cmd_needs_setup: { value: WITH_MODEL } });
    await page.click('#onb-check');
    await page.clock.runFor(20);
    assert.equal(await text(page, '#onb-model-status'), 'Current model: small · ready');
    assert.equal(await page.locator('#onb-feedback').isVisible(), false, 'no earlier failure beside "ready"');

    await setAnswers(page, { cmd_download_model: { value: "Model 'small' already downloaded" } });
    await page.selectOption('#onb-model', 'small');
    await page.click('#onb-download');
    await page.clock.runFor(20);
    assert.equal(await text(page, '#onb-feedback'), 'Speech model found on this computer, selected and checked.');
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
    cmd_set_shortcut: { value: { slot: 'dictation', shortcut: 'CapsLock', keycode: 57, enabled: true, pending: false, message: '', needsPermission: false } },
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
      const real = window.__pellumShellInvoke;
      window.__pellumShellInvoke = (name, args) => (name === 'cmd_set_shortcut' ? real(name, args).then((v) => (window.__set = true, v)) : real(name, args));
    });
    await page.evaluate(
      (s) => {
        const real = window.__pellumShellInvoke;
        window.__pellumShellInvoke = (name, args) => (name === 'cmd_shortcut_status' && window.__set ? Promise.resolve(s) : real(name, args));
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

test('the tallest step, Extras with every row shown, fits the window: its body scrolls and the buttons stay in view', async () => {
  const more = [row('accessibility', false, { settingsUrl: 'settings://ax' }), row('inputMonitoring', false, { settingsUrl: 'settings://im' })];
  // The main window's smallest size, then the size it opens at.
  for (const [width, height] of [[760, 560], [1040, 780]]) {
    const { context, page, problems } = await setupDialog(
      { cmd_macos_permission_rows: { value: rows(true, true, more) } },
      { width, height },
    );
    try {
      await page.click('#onb-go-extras');
      await page.selectOption('#onb-shortcut', 'caps');
      assert.equal(await page.locator('#onb-im-row').isVisible(), true);
      const inView = (selector) =>
        page.evaluate((s) => {
          const r = document.querySelector(s).getBoundingClientRect();
          return r.top >= 0 && r.bottom <= window.innerHeight && r.height > 0;
        }, selector);
      for (const id of ['#onb-dialog', '#onb-go-extras', '#onb-later', '#onb-check']) assert.equal(await inView(id), true, `${id} at ${width} x ${height}`);
      // The last row is reached by scrolling the step itself, never the dialog.
      await page.locator('#onb-enable-shortcut').scrollIntoViewIfNeeded();
      assert.equal(await inView('#onb-enable-shortcut'), true, `${width} x ${height}`);
      assert.equal(await page.evaluate(() => document.getElementById('onb-dialog').scrollTop), 0, 'the dialog itself never scrolls');
      for (const id of ['#onb-go-extras', '#onb-later']) assert.equal(await inView(id), true, `${id} after scrolling`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});
