// The console's Settings overlay on what it says about capture, against the mock: the
// call-detection toggles and the automatic-app list, the countdown that snaps back, the
// speech engines (a retained or ready Parakeet, the Whisper model line and download, the
// live backend), the storage line and the desktop-context status table.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { setAnswers, calls } from './live-answers.mjs';
import { snapshot, settingsOpen, writes, pressed, openedPages } from './console-settings-support.mjs';

useBrowser();


test('call-detection toggles that follow the file read it before writing the opposite', async () => {
  const { context, page } = await settingsOpen();
  try {
    await page.click('#settings-tab-ai');
    assert.equal(await pressed(page, 'settings-call-teams-web'), 'false');
    // Another window turned it on meanwhile: the click writes off, from the file.
    await setAnswers(page, { cmd_get_settings: { value: snapshot({ call_detection: { teams_web_enabled: true } }) } });
    await page.click('#settings-call-teams-web');
    await page.clock.runFor(10);
    assert.deepEqual((await writes(page)).at(-1), { section: 'call_detection', key: 'teams_web_enabled', value: 'false' });
    assert.equal(await pressed(page, 'settings-call-teams-web'), 'false');

    await setAnswers(page, { cmd_set_setting: { error: 'auto_record must be a boolean' } });
    await page.click('#settings-call-auto-record');
    await page.clock.runFor(10);
    assert.equal(await pressed(page, 'settings-call-auto-record'), 'true');
    assert.equal(await page.locator('#settings-auto-record-status').innerText(), 'auto_record must be a boolean');
  } finally {
    await context.close();
  }
});

test('unchecking both automatic apps writes an empty JSON array and says no app is selected', async () => {
  const { context, page } = await settingsOpen({
    cmd_get_settings: { value: snapshot({ call_detection: { auto_record_apps: ['Microsoft Teams (work or school)', 'zoom.us'] } }) },
  });
  try {
    await page.click('#settings-tab-ai');
    assert.equal(await page.locator('#settings-auto-app-teams').isChecked(), true, 'any Teams spelling counts');
    assert.equal(await page.locator('#settings-auto-app-zoom').isChecked(), true);
    assert.equal(await page.locator('#settings-auto-record-status').innerText(), 'Automatic starts are visible in the recording bar and activity log.');

    await setAnswers(page, { cmd_get_settings: { value: snapshot({ call_detection: { auto_record_apps: ['zoom.us'] } }) } });
    await page.locator('#settings-auto-app-teams').uncheck();
    await page.clock.runFor(10);
    assert.deepEqual((await writes(page)).at(-1), { section: 'call_detection', key: 'auto_record_apps', value: '["zoom.us"]' });

    await setAnswers(page, { cmd_get_settings: { value: snapshot({ call_detection: { auto_record_apps: [] } }) } });
    await page.locator('#settings-auto-app-zoom').uncheck();
    await page.clock.runFor(10);
    assert.deepEqual((await writes(page)).at(-1), { section: 'call_detection', key: 'auto_record_apps', value: '[]' });
    assert.equal(await page.locator('#settings-auto-record-status').innerText(), 'No apps selected. Automatic recording will stay off for all apps.');

    await setAnswers(page, { cmd_get_settings: { value: snapshot({ call_detection: { enabled: false, auto_record_apps: [] } }) } });
    await page.evaluate(() => loadSettings());
    assert.equal(await page.locator('#settings-auto-record-status').innerText(), 'Enable call detection to use automatic recording.');
  } finally {
    await context.close();
  }
});

test('an unavailable Parakeet keeps the preference, says why, and still takes a model choice', async () => {
  const parakeet = snapshot({
    transcription: { engine: 'parakeet', parakeet_selectable: false, parakeet_unavailable_reason: 'not installed', resolved_engine: 'whisper' },
  });
  const { context, page } = await settingsOpen({ cmd_get_settings: { value: parakeet } });
  try {
    await page.click('#settings-tab-transcription');
    assert.equal(await page.locator('#settings-engine').inputValue(), 'parakeet');
    assert.equal(await page.locator('#settings-engine option[value="parakeet"]').innerText(), 'Parakeet — unavailable, using Whisper');
    assert.equal(
      await page.locator('#settings-engine-detail').innerText(),
      'Parakeet is not installed; this retained preference resolves to Whisper for batch, recording, and recording-sidecar transcription.',
    );
    assert.equal(await page.locator('#settings-parakeet-row').isVisible(), true);
    assert.equal(await page.locator('#settings-parakeet-summary').innerText(), 'Parakeet is unavailable; Whisper remains active.');

    await page.selectOption('#settings-parakeet-model', 'tdt-600m');
    await page.clock.runFor(10);
    assert.deepEqual((await writes(page)).at(-1), { section: 'transcription', key: 'parakeet_model', value: 'tdt-600m' });
    assert.equal(
      await page.locator('#settings-parakeet-detail').innerText(),
      'Parakeet is not installed. Existing Parakeet preferences are retained but resolve to Whisper.',
    );
    assert.equal(await page.locator('#settings-engine').inputValue(), 'parakeet', 'the preference is still shown after the reload');
    assert.equal((await calls(page, 'cmd_warm_parakeet')).length, 0, 'nothing to warm while it cannot run');
  } finally {
    await context.close();
  }
});

test('engine labels, the Whisper model line and the live backend description follow the snapshot', async () => {
  const cases = [
    {
      name: 'Auto backed by Parakeet, a missing Whisper model',
      transcription: { auto_engine_reason: 'sherpa: model present', model: 'medium', downloaded_models: ['small', 'base'] },
      live: {},
      auto: 'Auto (Parakeet)',
      whisper: 'Downloaded: small, base • "medium" not yet downloaded',
      download: true,
      live_detail:
        'Standalone live transcript currently inherits Whisper from the main transcription engine. Fallback order: Whisper. Recording-sidecar live and batch transcription stay on Whisper.',
    },
    {
      name: 'nothing downloaded, a retained Parakeet live preference',
      transcription: { downloaded_models: [] },
      live: { backend: 'parakeet', resolved_backend: 'whisper', fallback_order: ['parakeet', 'whisper'] },
      auto: 'Auto (Whisper)',
      whisper: 'No models downloaded yet.',
      download: true,
      live_detail:
        'The retained Parakeet preference is unavailable, so standalone live transcript resolves to Whisper. Fallback order: Parakeet -> Whisper. Recording-sidecar live and batch transcription remain on Whisper.',
    },
    {
      name: 'the chosen model downloaded, Whisper live with an empty fallback order',
      transcription: {},
      live: { backend: 'whisper', resolved_backend: 'whisper', fallback_order: [] },
      auto: 'Auto (Whisper)',
      whisper: 'Downloaded: small',
      download: false,
      live_detail:
        'Standalone live transcript will use Whisper. Fallback order: Whisper. Recording-sidecar live and batch transcription remain on Whisper.',
    },
  ];
  for (const c of cases) {
    const { context, page } = await settingsOpen({
      cmd_get_settings: { value: snapshot({ transcription: c.transcription, live_transcript: c.live }) },
    });
    try {
      await page.click('#settings-tab-transcription');
      assert.equal(await page.locator('#settings-engine option[value="auto"]').innerText(), c.auto, c.name);
      assert.equal(await page.locator('#settings-whisper-status').innerText(), c.whisper, c.name);
      assert.equal(await page.locator('#settings-whisper-download').isVisible(), c.download, c.name);
      await page.click('#settings-tab-capture');
      assert.equal(await page.locator('#settings-live-backend-detail').innerText(), c.live_detail, c.name);
    } finally {
      await context.close();
    }
  }
});

test('a Whisper download says what it does and how it ended', async () => {
  const { context, page } = await settingsOpen({
    cmd_get_settings: { value: snapshot({ transcription: { model: 'medium', downloaded_models: [] } }) },
    cmd_download_model: { error: 'A model download is already in progress.' },
  });
  try {
    await page.click('#settings-tab-transcription');
    await page.click('#settings-whisper-download');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_download_model')).map((c) => c.args), [{ model: 'medium' }]);
    assert.equal(await page.locator('#settings-whisper-status').innerText(), 'Download failed: A model download is already in progress.');
    assert.equal(await page.locator('#settings-whisper-download').innerText(), 'Download');

    await setAnswers(page, { cmd_download_model: { value: 'Downloaded medium (1.5 GB).' } });
    await page.click('#settings-whisper-download');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#settings-whisper-status').innerText(), 'Downloaded medium (1.5 GB).');
    assert.equal(await page.locator('#settings-whisper-download').isVisible(), false);
  } finally {
    await context.close();
  }
});

test('the auto-stop countdown shows the stored value, 0 included, takes 0, shows what the program stored, and snaps back when refused', async () => {
  const cases = [
    // [stored value, typed (null: nothing typed), answer of the write, stored after the write, shown after, written]
    [0, null, null, undefined, '0', null],
    [30, '0', { value: 'ok' }, 0, '0', '0'],
    [30, '2.5', null, undefined, '30', null],
    [30, '-1', null, undefined, '30', null],
    [30, '20', { error: 'call_end_stop_countdown_secs must be a number' }, undefined, '30', '20'],
    [undefined, '', null, undefined, '30', null],
    [30, '12', { value: 'ok' }, 5, '5', '12'],
  ];
  for (const [stored, typed, answer, after, shown, written] of cases) {
    const { context, page } = await settingsOpen({
      cmd_get_settings: { value: snapshot({ call_detection: { call_end_stop_countdown_secs: stored } }) },
      ...(answer ? { cmd_set_setting: answer } : {}),
    });
    try {
      await page.click('#settings-tab-ai');
      if (after !== undefined) await setAnswers(page, { cmd_get_settings: { value: snapshot({ call_detection: { call_end_stop_countdown_secs: after } }) } });
      if (typed !== null) {
        await page.fill('#settings-call-countdown', typed);
        await page.locator('#settings-call-countdown').dispatchEvent('change');
      }
      await page.clock.runFor(10);
      assert.equal(await page.locator('#settings-call-countdown').inputValue(), shown, `stored ${stored}, typed ${typed}`);
      const last = (await writes(page)).filter((w) => w.key === 'call_end_stop_countdown_secs').at(-1);
      assert.equal(last ? last.value : null, written, `typed ${typed}`);
    } finally {
      await context.close();
    }
  }
});

test('the storage line rounds each size at its unit and says so when it cannot load', async () => {
  const { context, page } = await settingsOpen();
  try {
    await page.click('#settings-tab-advanced');
    assert.equal(
      await page.locator('#settings-storage').innerText(),
      'Meetings: 1.0 GB (12 files) • Memos: 1 MB (3) • Models: 1024 KB • Screenshots: 0 KB • Total: 1024 MB',
    );
    const sizes = await page.evaluate(() =>
      [1610612736, 1073741824, 5767168, 1048576, 1536, 0].map((b) => ConsoleSettings.formatStorageSize(b)),
    );
    assert.deepEqual(sizes, ['1.5 GB', '1024 MB', '6 MB', '1024 KB', '2 KB', '0 KB']);

    await setAnswers(page, { cmd_get_storage_stats: { error: 'cmd_get_storage_stats worker failed: gone' } });
    await page.evaluate(() => loadSettings());
    assert.equal(await page.locator('#settings-storage').innerText(), 'Could not load.');
  } finally {
    await context.close();
  }
});

test('the desktop-context status line follows state, limits and filters', async () => {
  const { context, page } = await settingsOpen();
  try {
    const table = [
      ['unsupported', false, false, 'Enabled in config, but unavailable on this platform right now.'],
      ['unsupported', true, false, 'Enabled in config, but unavailable on this platform right now.'],
      ['unsupported', false, true, 'Enabled in config, but unavailable on this platform right now. Saved app filters will apply once desktop-context capture is supported.'],
      ['unsupported', true, true, 'Enabled in config, but unavailable on this platform right now. Saved app filters will apply once desktop-context capture is supported.'],
      ['recording', false, false, 'Active during a recording or live session.'],
      ['recording', true, false, 'Active during a recording or live session. Limited because Accessibility-backed window titles are unavailable right now.'],
      ['recording', false, true, 'Active during a recording or live session. App filters are narrowing what is collected.'],
      ['recording', true, true, 'Active during a recording or live session. Limited by Accessibility availability and narrowed by app filters.'],
      ['idle', false, false, 'Enabled. Desktop context will attach to the next recording or live session.'],
      ['idle', true, false, 'Enabled, but limited. Accessibility-backed window titles are unavailable right now.'],
      ['idle', false, true, 'Enabled and filtered. App rules will narrow what gets collected.'],
      ['idle', true, true, 'Enabled. Currently limited by Accessibility availability and narrowed by app filters.'],
      ['off', false, false, 'Off. App/window context stays disabled until you turn it on.'],
      ['off', true, false, 'Limited. Accessibility-backed window titles are unavailable right now.'],
      ['off', false, true, 'Filtered. Capture is on, but app rules are narrowing what is collected.'],
      ['toString', true, true, 'Limited by Accessibility availability and narrowed by app filters.'],
    ];
    const shown = await page.evaluate((rows) => rows.map(([s, l, f]) => ConsoleSettings.desktopContextStatus(s, l, f)), table);
    assert.deepEqual(shown, table.map((r) => r[3]));

    // A write is followed by a fresh snapshot: the line is the program's verdict.
    await page.click('#settings-tab-ai');
    await setAnswers(page, {
      cmd_get_settings: { value: snapshot({ desktop_context: { enabled: true, state: 'idle', filtered: true, allowed_apps: ['Zoom'] } }) },
    });
    await page.fill('#settings-desktop-allowed', 'Zoom');
    await page.locator('#settings-desktop-allowed').dispatchEvent('change');
    await page.clock.runFor(10);
    assert.deepEqual((await writes(page)).at(-1), { section: 'desktop_context', key: 'allowed_apps', value: 'Zoom' });
    assert.equal(await page.locator('#settings-desktop-status').innerText(), 'Enabled and filtered. App rules will narrow what gets collected.');
    assert.equal(await pressed(page, 'settings-desktop-enabled'), 'true');
  } finally {
    await context.close();
  }
});

test('a ready Parakeet says so, is warmed once per load, and its guide opens through the shell', async () => {
  const ready = snapshot({
    transcription: {
      engine: 'parakeet',
      resolved_engine: 'parakeet',
      parakeet_selectable: true,
      parakeet_status: { ready: true, model: 'tdt-600m', binary: '/opt/parakeet/bin/run', tokenizerLabel: 'sentencepiece', guideUrl: 'https://pellum.app/docs/parakeet/linux/' },
    },
  });
  const { context, page } = await settingsOpen({
    cmd_get_settings: { value: ready },
    cmd_warm_parakeet: { value: { status: 'ready', reason: 'parakeet warmed for batch transcription' } },
    'op:opener.open': { value: null },
  });
  try {
    await page.click('#settings-tab-transcription');
    assert.equal(await page.locator('#settings-engine option[value="parakeet"]').innerText(), 'Parakeet — local backend');
    assert.equal(await page.locator('#settings-whisper-model-row').isVisible(), false, 'no Whisper model while Parakeet transcribes');
    assert.equal(await page.locator('#settings-parakeet-summary').innerText(), 'tdt-600m is ready for local transcription.');
    assert.equal(await page.locator('#settings-parakeet-detail').innerText(), 'Backend: Parakeet. Binary: /opt/parakeet/bin/run. Tokenizer: sentencepiece.');
    assert.equal(await page.locator('#settings-parakeet-guide').innerText(), 'View Guide');
    await page.click('#settings-parakeet-guide');
    await page.clock.runFor(10);
    assert.deepEqual(await openedPages(page), ['https://pellum.app/docs/parakeet/linux/']);
    assert.equal((await calls(page, 'cmd_warm_parakeet')).length, 1);
    await page.evaluate(() => openSettings());
    assert.equal((await calls(page, 'cmd_warm_parakeet')).length, 2, 'one warm-up per load');

    // An engine change writes, re-reads the setup state and reloads.
    await page.evaluate(() => {
      window.__setupReads = 0;
      window.refreshSetupState = () => window.__setupReads++;
    });
    const loads = (await calls(page, 'cmd_get_settings')).length;
    await page.click('#settings-tab-transcription');
    await page.selectOption('#settings-engine', 'whisper');
    await page.clock.runFor(10);
    assert.deepEqual((await writes(page)).at(-1), { section: 'transcription', key: 'engine', value: 'whisper' });
    assert.equal(await page.evaluate(() => window.__setupReads), 1);
    assert.equal((await calls(page, 'cmd_get_settings')).length, loads + 1);
  } finally {
    await context.close();
  }
});
