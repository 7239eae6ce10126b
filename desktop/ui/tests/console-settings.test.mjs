// The console's Settings overlay against the mock: it opens on General, the tab row's
// keyboard, toggles that flip from what they show and repaint when the write fails, the
// automatic-app list, a retained Parakeet preference, the countdown that snaps back, the
// storage line, the desktop-context status table, the Linux rules and outside text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openConsole, withStorage } from './console-support.mjs';
import { setAnswers, calls, assertGranted, SENTINEL, missingTranslations } from './live-answers.mjs';

useBrowser();

const SNAPSHOT = {
  config_path: '/home/ana/.orvane/config.toml',
  identity: { name: 'Ana', emails: ['ana@example.com', 'ana@work.example'], aliases: [] },
  notifications: { completion_enabled: true, copilot_critical_enabled: false },
  ui: { language: 'auto' },
  transcription: {
    engine: 'auto',
    resolved_engine: 'whisper',
    auto_engine_reason: 'whisper: sherpa not compiled',
    parakeet_selectable: false,
    parakeet_unavailable_reason: '',
    parakeet_model: 'tdt-ctc-110m',
    model: 'small',
    downloaded_models: ['small'],
    language: null,
    apple_speech_status: { selectable: false },
  },
  live_transcript: { backend: 'inherit', resolved_backend: 'whisper', fallback_order: ['whisper'] },
  diarization: { engine: 'pyannote-rs' },
  privacy: { hide_from_screen_share: true },
  consent: { mode: 'remind', disclosure_script: '', default_basis: null },
  desktop_context: { enabled: false, capture_window_titles: true, state: 'off', filtered: false, limited: false, allowed_apps: [], denied_apps: [] },
  screen_context: { enabled: false, interval_secs: 30 },
  call_detection: {
    enabled: true,
    poll_interval_secs: 1,
    cooldown_minutes: 5,
    auto_record: true,
    auto_record_apps: ['MSTeams', 'zoom.us'],
    stop_when_call_ends: true,
    teams_web_enabled: false,
    call_end_stop_countdown_secs: 45,
  },
  summarization: { engine: 'none' },
  hooks: { post_record: null },
  assistant: { agent: 'claude', agent_args: [] },
};

const snapshot = (patch = {}) => {
  const s = structuredClone(SNAPSHOT);
  for (const [section, value] of Object.entries(patch)) s[section] = typeof value === 'object' && value && !Array.isArray(value) ? { ...s[section], ...value } : value;
  return s;
};

const ANSWERS = {
  cmd_get_settings: { value: SNAPSHOT },
  cmd_get_coach_settings: { value: { enabled: false, onboardingSeen: true, localModelReady: true, armingBehavior: 'ask-each-meeting' } },
  cmd_set_setting: { value: 'ok' },
  cmd_clear_dictation_history_target: { value: null },
  cmd_get_autostart: { value: false },
  cmd_set_autostart: { value: null },
  cmd_get_storage_stats: {
    value: { meetings: { bytes: 1073741825, count: 12 }, memos: { bytes: 1048577, count: 3 }, models: { bytes: 1048576 }, screens: { bytes: 0, count: 0 }, total_bytes: 1073741824 },
  },
  cmd_live_shortcut_settings: { value: { enabled: false, shortcut: 'CmdOrCtrl+Shift+L' } },
  cmd_palette_settings: { value: { enabled: true, shortcut: 'CmdOrCtrl+Shift+K' } },
  cmd_vault_status: { value: { enabled: false, status: 'not_configured' } },
  cmd_list_agents: { value: [{ name: 'claude' }] },
};

// The console with Settings open (and the capabilities the page would have read).
async function settingsOpen(answers = {}, { capabilities, setup } = {}) {
  const opened = await openConsole({ ...ANSWERS, ...answers }, setup ? { setup } : {});
  if (capabilities) await opened.page.evaluate((c) => Object.assign(consoleState.capabilities, c), capabilities);
  await opened.page.evaluate(() => openSettings());
  await opened.page.clock.runFor(50);
  return opened;
}

const writes = async (page) => (await calls(page, 'cmd_set_setting')).map((c) => c.args);
const pressed = (page, id) => page.locator(`#${id}`).getAttribute('aria-pressed');
const selectedTab = (page) => page.locator('#settings-tabs [aria-selected="true"]').getAttribute('data-tab');
// The web pages handed to the shell's opener.
const openedPages = (page) =>
  page.evaluate(() => window.__pellumShellCalls.filter((c) => c.op === 'opener.open').map((c) => c.args.target));
const visiblePanels = (page) =>
  page.evaluate(() => [...document.querySelectorAll('#settings-card .settings-panel')].filter((p) => !p.hidden).map((p) => p.dataset.tab));

test('Settings opens on General every time, and clears the dictation paste target unless asked to keep it', async () => {
  const { context, page, problems } = await settingsOpen();
  try {
    assert.equal(await selectedTab(page), 'general');
    assert.deepEqual(await visiblePanels(page), ['general']);
    assert.equal((await calls(page, 'cmd_clear_dictation_history_target')).length, 1);
    assert.equal(await page.locator('#settings-identity-emails').inputValue(), 'ana@example.com, ana@work.example');

    await page.click('#settings-tab-advanced');
    assert.deepEqual(await visiblePanels(page), ['advanced']);
    await page.evaluate(() => {
      window.__micStops = 0;
      window.stopDictationMicTest = () => window.__micStops++;
    });
    await page.click('#settings-close');
    assert.equal(await page.locator('#settings-overlay').isVisible(), false);
    assert.equal(await page.evaluate(() => window.__micStops), 1, 'closing stops a running microphone test');

    await page.evaluate(() => openSettings());
    assert.equal(await selectedTab(page), 'general', 'reopening lands on General');

    await page.evaluate(() => {
      window.__panes = [];
      window.showDictationPane = (pane) => window.__panes.push(pane);
      closeSettings();
      return openSettings({ keepDictationTarget: true, tab: 'dictation', pane: 'recent' });
    });
    assert.equal(await selectedTab(page), 'dictation');
    assert.deepEqual(await visiblePanels(page), ['dictation']);
    assert.deepEqual(await page.evaluate(() => window.__panes), ['recent']);
    assert.equal((await calls(page, 'cmd_clear_dictation_history_target')).length, 2, 'the kept target is not cleared');

    // A click on the backdrop closes; a click inside the card does not.
    await page.locator('#settings-card').click({ position: { x: 20, y: 20 } });
    assert.equal(await page.locator('#settings-overlay').isVisible(), true);
    await page.locator('#settings-overlay').click({ position: { x: 5, y: 5 } });
    assert.equal(await page.locator('#settings-overlay').isVisible(), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the tab row: Right and Left wrap around, Home and End go to the ends, each move selects', async () => {
  const { context, page } = await settingsOpen();
  try {
    await page.focus('#settings-tab-general');
    const steps = [
      ['ArrowLeft', 'advanced'],
      ['ArrowRight', 'general'],
      ['ArrowRight', 'capture'],
      ['End', 'advanced'],
      ['ArrowRight', 'general'],
      ['Home', 'general'],
      ['ArrowRight', 'capture'],
      ['ArrowRight', 'dictation'],
    ];
    for (const [key, tab] of steps) {
      await page.keyboard.press(key);
      assert.equal(await selectedTab(page), tab, `${key} selects ${tab}`);
      assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), tab, `${key} focuses ${tab}`);
      assert.deepEqual(await visiblePanels(page), [tab]);
      assert.deepEqual(
        await page.locator('#settings-tabs [tabindex="0"]').evaluateAll((els) => els.map((e) => e.dataset.tab)),
        [tab],
        'only the selected tab is in the tab order',
      );
    }
  } finally {
    await context.close();
  }
});

test('a toggle flips from what it shows, and repaints its old state when the write fails', async () => {
  const cases = [
    // [tab, toggle, failing command, the state the snapshot shows]
    ['general', 'settings-completion-alerts', 'cmd_set_completion_notifications', 'true'],
    ['general', 'settings-critical-coach', 'cmd_set_copilot_critical_notifications', 'false'],
    ['transcription', 'settings-diarization', 'cmd_set_setting', 'true'],
    ['ai', 'settings-desktop-enabled', 'cmd_set_setting', 'false'],
    ['ai', 'settings-screen-share', 'cmd_set_screen_share_hidden', 'true'],
  ];
  const failing = Object.fromEntries(cases.map(([, , name]) => [name, { error: 'Failed to save config: disk full' }]));
  // A desktop that can hide its windows: on Linux the screen-sharing toggle is never offered.
  const { context, page, problems } = await settingsOpen(failing, { capabilities: { platform: 'other' } });
  try {
    for (const [tab, id, name, shown] of cases) {
      await page.click(`#settings-tab-${tab}`);
      assert.equal(await pressed(page, id), shown, `${id} paints the snapshot`);
      const before = (await calls(page, name)).length;
      await page.locator(`#${id}`).click();
      await page.clock.runFor(10);
      assert.equal((await calls(page, name)).length, before + 1, `${id} wrote once`);
      assert.equal(await pressed(page, id), shown, `${id} is back to ${shown} after the failure`);
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a working toggle writes the opposite of what it shows, with its mirror', async () => {
  // The snapshot says alerts are off: the first click turns them on, never a swallowed click.
  const { context, page } = await settingsOpen({
    cmd_get_settings: { value: snapshot({ notifications: { completion_enabled: false } }) },
    cmd_set_completion_notifications: { value: null },
  });
  try {
    assert.equal(await pressed(page, 'settings-completion-alerts'), 'false');
    await page.click('#settings-completion-alerts');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_set_completion_notifications')).map((c) => c.args), [{ enabled: true }]);
    assert.equal(await page.locator('#settings-completion-alerts').innerText(), 'On');
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.notifyOnCompletion')), 'true');

    // Cues live in local storage only: off is the one value that turns them off.
    assert.equal(await pressed(page, 'settings-cues'), 'true');
    await page.click('#settings-cues');
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.playCaptureCues')), 'false');
    assert.equal(await pressed(page, 'settings-cues'), 'false');

    await page.click('#settings-tab-transcription');
    await page.click('#settings-diarization');
    await page.clock.runFor(10);
    assert.deepEqual((await writes(page)).at(-1), { section: 'diarization', key: 'engine', value: 'none' });

    // Open at login reads the login item again and sets its opposite.
    await page.click('#settings-tab-general');
    await setAnswers(page, { cmd_get_autostart: { value: true } });
    await page.click('#settings-autostart');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_set_autostart')).map((c) => c.args), [{ enabled: false }]);
    assert.equal(await pressed(page, 'settings-autostart'), 'false');
  } finally {
    await context.close();
  }
});

test('the cue switches of General and of the Dictation tab show the same choice, whichever was flipped', async () => {
  const { context, page, problems } = await settingsOpen();
  try {
    const dictationCues = () => page.locator('#dict-cues').isChecked();
    assert.deepEqual([await pressed(page, 'settings-cues'), await dictationCues()], ['true', true]);
    await page.click('#settings-cues');
    assert.deepEqual([await pressed(page, 'settings-cues'), await dictationCues()], ['false', false]);
    await page.click('#settings-tab-dictation');
    await page.locator('#dict-cues').check();
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.playCaptureCues')), 'true');
    assert.equal(await pressed(page, 'settings-cues'), 'true');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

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

test('the auto-stop countdown snaps back to the stored value when refused', async () => {
  const cases = [
    // [stored value, typed, answer of the write, shown after, written]
    [45, '0', null, '45', null],
    [45, '2.5', null, '45', null],
    [45, '20', { error: 'call_end_stop_countdown_secs must be at most 10' }, '45', '20'],
    [undefined, '', null, '30', null],
    [45, '20', { value: 'ok' }, '20', '20'],
  ];
  for (const [stored, typed, answer, shown, written] of cases) {
    const { context, page } = await settingsOpen({
      cmd_get_settings: { value: snapshot({ call_detection: { call_end_stop_countdown_secs: stored } }) },
      ...(answer ? { cmd_set_setting: answer } : {}),
    });
    try {
      await page.click('#settings-tab-ai');
      await page.fill('#settings-call-countdown', typed);
      await page.locator('#settings-call-countdown').dispatchEvent('change');
      await page.clock.runFor(10);
      assert.equal(await page.locator('#settings-call-countdown').inputValue(), shown, `typed ${typed}`);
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

test('on Linux the screen-sharing toggle is unavailable and shortcut choices read Ctrl and Alt', async () => {
  const { context, page, problems } = await settingsOpen({}, { capabilities: { platform: 'linux' } });
  try {
    await page.click('#settings-tab-ai');
    const share = page.locator('#settings-screen-share');
    assert.equal(await share.isDisabled(), true);
    assert.equal(await pressed(page, 'settings-screen-share'), 'false', 'it never claims to hide the windows');
    assert.equal(await page.locator('#settings-screen-share-note').innerText(), 'Not available on Linux');
    await page.click('#settings-tab-capture');
    assert.deepEqual(await page.locator('#settings-live-shortcut option').allInnerTexts(), ['Ctrl+Shift+L', 'Ctrl+Alt+L', 'Ctrl+Shift+T']);
    assert.equal(
      await page.locator('#settings-palette-status').innerText(),
      'Active - Ctrl+Shift+K. Open the Pellum command palette from any app.',
    );
    assert.equal(await page.locator('#settings-live-backend option[value="apple-speech"]').isDisabled(), true);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
  // A platform whose capabilities say windows can be hidden keeps the toggle.
  const other = await settingsOpen({}, { capabilities: { platform: 'linux', supportsScreenShareHiding: true } });
  try {
    await other.page.click('#settings-tab-ai');
    assert.equal(await other.page.locator('#settings-screen-share').isDisabled(), false);
    assert.equal(await pressed(other.page, 'settings-screen-share'), 'true');
  } finally {
    await other.context.close();
  }
});

test('the palette shortcut: a choice while off only says so, the toggle registers it, an error shows as text', async () => {
  const { context, page } = await settingsOpen({
    cmd_palette_settings: { value: { enabled: false, shortcut: 'CmdOrCtrl+Shift+K' } },
    cmd_set_palette_shortcut: { error: SENTINEL },
  });
  try {
    await page.click('#settings-tab-capture');
    await page.selectOption('#settings-palette-shortcut', 'CmdOrCtrl+Shift+O');
    assert.equal(
      await page.locator('#settings-palette-status').innerText(),
      "Ctrl+Shift+O selected. Toggle the palette shortcut on when you're ready to use it.",
    );
    assert.equal((await calls(page, 'cmd_set_palette_shortcut')).length, 0);

    await page.click('#settings-palette-toggle');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_set_palette_shortcut')).map((c) => c.args), [{ enabled: true, shortcut: 'CmdOrCtrl+Shift+O' }]);
    assert.equal(await pressed(page, 'settings-palette-toggle'), 'false');
    assert.equal(await page.locator('#settings-palette-status').innerText(), SENTINEL);
    assert.equal(await page.evaluate(() => window.__ran), undefined);

    await setAnswers(page, { cmd_set_palette_shortcut: { value: { enabled: true, shortcut: 'CmdOrCtrl+Shift+O' } } });
    await page.click('#settings-palette-toggle');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#settings-palette-status').innerText(), 'Active - Ctrl+Shift+O. Open the Pellum command palette from any app.');
  } finally {
    await context.close();
  }
});

test('the language row applies the answered locale in place, and a failure changes nothing', async () => {
  const { context, page } = await settingsOpen({ cmd_set_ui_language: { value: 'pt-BR' } });
  try {
    await page.selectOption('#settings-language', 'pt-BR');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_set_ui_language')).map((c) => c.args), [{ language: 'pt-BR' }]);
    assert.equal(await page.evaluate(() => OrvaneI18n.getLocale()), 'pt-BR');
    assert.equal(await page.locator('#settings-tab-general').innerText(), 'Geral');
    assert.equal(await page.locator('#settings-language option[value="en"]').innerText(), 'English', 'language names stay in their own language');

    await setAnswers(page, { cmd_set_ui_language: { error: 'Unsupported language: xx' } });
    await page.selectOption('#settings-language', 'zh-CN');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#settings-language').inputValue(), 'auto', 'back to the stored preference');
    assert.equal(await page.evaluate(() => OrvaneI18n.getLocale()), 'pt-BR');
  } finally {
    await context.close();
  }
});

test('outside text shows literally, in English and in pt-BR, and every text is translated', async () => {
  for (const locale of ['en', 'pt-BR']) {
    const { context, page, problems } = await settingsOpen(
      {
        cmd_get_ui_language: { value: locale },
        cmd_get_settings: {
          value: snapshot({
            config_path: SENTINEL,
            transcription: { engine: 'parakeet', parakeet_unavailable_reason: SENTINEL },
            call_detection: { auto_record_apps: [] },
            desktop_context: { allowed_apps: [SENTINEL] },
          }),
        },
        cmd_set_setting: { error: SENTINEL },
        cmd_open_file: { value: null },
      },
      { setup: withStorage({ 'orvane.ui.language': locale }) },
    );
    try {
      assert.equal(await page.locator('#settings-config-path').innerText(), SENTINEL);
      assert.equal(await page.locator('#settings-config-path').evaluate((el) => el.children.length), 0);
      await page.click('#settings-tab-ai');
      assert.equal(await page.locator('#settings-desktop-allowed').inputValue(), SENTINEL);
      await page.click('#settings-call-auto-record');
      await page.clock.runFor(10);
      assert.equal(await page.locator('#settings-auto-record-status').innerText(), SENTINEL);
      await page.click('#settings-tab-transcription');
      assert.match(await page.locator('#settings-engine-detail').innerText(), /<img src=x onerror/);
      // Opening config.toml reads the path afresh and hands it over as it is.
      await page.click('#settings-tab-advanced');
      await page.click('#settings-open-config');
      await page.clock.runFor(10);
      assert.deepEqual((await calls(page, 'cmd_open_file')).map((c) => c.args), [{ path: SENTINEL }]);
      assert.equal(await page.evaluate(() => window.__ran), undefined);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#settings-card b, #settings-card img').length), 0);
      if (locale === 'pt-BR') assert.equal(await page.locator('#settings-tab-advanced').innerText(), 'Avançado');
      // The check reads the English page (the other regions' own texts are theirs).
      if (locale === 'en') {
        assert.deepEqual((await missingTranslations(page)).filter((m) => !/: (Pellum|Expand list pane)$/.test(m)), []);
      }
      await assertGranted(page, 'main');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('Advanced opens the centres after closing Settings, and the reference page through the shell', async () => {
  const { context, page } = await settingsOpen({ 'op:opener.open': { value: null } });
  try {
    await page.evaluate(() => {
      window.__opened = [];
      window.openReadinessCenter = () => window.__opened.push(['readiness', isOverlayOpen('settings-overlay')]);
      window.openRecoveryCenter = () => window.__opened.push(['recovery', isOverlayOpen('settings-overlay')]);
    });
    await page.click('#settings-tab-advanced');
    await page.click('#settings-open-readiness');
    await page.evaluate(() => openSettings({ tab: 'advanced' }));
    await page.click('#settings-open-recovery');
    assert.deepEqual(await page.evaluate(() => window.__opened), [['readiness', false], ['recovery', false]]);
    await page.evaluate(() => openSettings({ tab: 'advanced' }));
    await page.click('#settings-view-docs');
    await page.clock.runFor(10);
    assert.deepEqual(await openedPages(page), ['https://pellum.app/docs/configuration/']);
    assert.deepEqual(await calls(page, 'cmd_open_file'), [], 'the file opener takes no web address');
  } finally {
    await context.close();
  }
});

test('a failed first read leaves the controls and still loads the storage line and the vault', async () => {
  const { context, page, problems } = await settingsOpen({ cmd_get_settings: { error: 'Command cmd_get_settings is not available in this build' } });
  try {
    assert.equal(await page.locator('#settings-overlay').isVisible(), true);
    assert.equal(await page.locator('#settings-config-path').innerText(), '');
    assert.equal((await calls(page, 'cmd_get_storage_stats')).length, 1);
    assert.equal((await calls(page, 'cmd_vault_status')).length, 1);
    assert.deepEqual(problems, []);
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
    cmd_warm_parakeet: { value: 'warm' },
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

test('the live shortcut toggle registers the chosen shortcut and paints what the desktop answers', async () => {
  const { context, page } = await settingsOpen({ cmd_set_live_shortcut: { value: { enabled: false, shortcut: 'CmdOrCtrl+Alt+L' } } });
  try {
    await page.click('#settings-tab-capture');
    await page.selectOption('#settings-live-shortcut', 'CmdOrCtrl+Alt+L');
    assert.equal((await calls(page, 'cmd_set_live_shortcut')).length, 0, 'a choice while off registers nothing');
    await page.click('#settings-live-shortcut-toggle');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_set_live_shortcut')).map((c) => c.args), [{ enabled: true, shortcut: 'CmdOrCtrl+Alt+L' }]);
    assert.equal(await pressed(page, 'settings-live-shortcut-toggle'), 'false', 'the answer says it stayed off');
  } finally {
    await context.close();
  }
});
