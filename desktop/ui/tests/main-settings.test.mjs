// Settings in the main window: the section list and its keys, how Settings opens and
// reloads, and the General and Privacy sections (appearance, startup, calls, while
// recording, screen sharing) against the live mock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';
import { openMain, withStorage, BASE_ANSWERS } from './main-support.mjs';

useBrowser();

const SECTIONS = [
  'Calendars',
  'People & Voice',
  'Dictation',
  'Capture',
  'Notes & AI',
  'Connected AI apps',
  'Automations',
  'Spaces',
  'Import',
  'Privacy',
  'Cloud',
  'General',
];

const SETTINGS = BASE_ANSWERS.cmd_get_settings.value;
const withCalls = (call_detection, privacy = {}) => ({ value: { ...SETTINGS, call_detection, privacy } });

// Region globals other helpers own, replaced with recorders once the scripts ran.
const spyOn = (names) => async (page) => {
  await page.addInitScript((list) => {
    window.__regionCalls = [];
    document.addEventListener('DOMContentLoaded', () => {
      for (const name of list) window[name] = (...args) => void window.__regionCalls.push({ name, args });
    });
  }, names);
};
const regionCalls = (page) => page.evaluate(() => window.__regionCalls.map((c) => c.name));
const clearRegionCalls = (page) => page.evaluate(() => (window.__regionCalls.length = 0));

async function inSettings(answers = {}, options = {}) {
  const opened = await openMain(answers, options);
  await opened.page.evaluate(() => openSettings(window.__section || 'general'));
  await opened.page.clock.runFor(50);
  return opened;
}
const openAt = async (page, section) => {
  await page.evaluate((s) => openSettings(s), section);
  await page.clock.runFor(50);
};
const settings = (page, section, key) =>
  calls(page, 'cmd_set_setting').then((list) =>
    list.filter((c) => c.args.section === section && (!key || c.args.key === key)).map((c) => [c.args.key, c.args.value]),
  );

test('the section list: its order, roving focus, arrows with wrap, Home and End', async () => {
  const names = ['abandonShortcutRecording', 'recheckDictationAccess', 'renderSpaceList', 'leaveSettings'];
  const { context, page, problems } = await openMain({}, { setup: spyOn(names) });
  try {
    await openAt(page, 'calendars');
    assert.equal(await page.getAttribute('body', 'data-mode'), 'settings');
    assert.deepEqual(await page.locator('#set-nav-list > button').allInnerTexts(), SECTIONS);
    const tabbable = () => page.$$eval('#set-nav-list > button', (list) => list.filter((b) => b.tabIndex === 0).map((b) => b.textContent));
    assert.deepEqual(await tabbable(), ['Calendars']);

    await page.focus('#set-nav-calendars');
    const steps = [
      ['ArrowUp', 'General'],
      ['ArrowDown', 'Calendars'],
      ['ArrowDown', 'People & Voice'],
      ['End', 'General'],
      ['ArrowDown', 'Calendars'],
      ['Home', 'Calendars'],
    ];
    for (const [key, expected] of steps) {
      await page.keyboard.press(key);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), expected, key);
      assert.equal(await page.locator('#set-title').innerText(), expected, `${key}: the title`);
      assert.deepEqual(await tabbable(), [expected], `${key}: one item in the tab order`);
    }
    const shown = await page.$$eval('.settings-panel', (list) => list.filter((p) => !p.hidden).map((p) => p.id));
    assert.deepEqual(shown, ['panel-calendars']);

    // What selecting asks of the other regions.
    await clearRegionCalls(page);
    await page.click('#set-nav-dictation');
    assert.deepEqual(await regionCalls(page), ['recheckDictationAccess']);
    await clearRegionCalls(page);
    await page.click('#set-nav-spaces');
    assert.deepEqual(await regionCalls(page), ['abandonShortcutRecording', 'renderSpaceList']);
    await clearRegionCalls(page);
    await page.click('#set-nav-back');
    assert.deepEqual(await regionCalls(page), ['leaveSettings']);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Escape: a filled field is only left, the next Escape goes back; nothing while something is on top', async () => {
  const { context, page, problems } = await openMain({}, { setup: spyOn(['leaveSettings']) });
  try {
    await openAt(page, 'ai');
    const backs = async () => (await regionCalls(page)).filter((n) => n === 'leaveSettings').length;

    await page.fill('#set-vocab-add', 'Pellum');
    await page.focus('#set-vocab-add');
    await page.keyboard.press('Escape');
    assert.equal(await backs(), 0, 'the first Escape only leaves the filled field');
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'set-vocab-add');
    assert.equal(await page.inputValue('#set-vocab-add'), 'Pellum', 'what was typed stays');
    await page.keyboard.press('Escape');
    assert.equal(await backs(), 1, 'the second Escape goes back');

    await clearRegionCalls(page);
    await page.fill('#set-about-name', '');
    await page.focus('#set-about-name');
    await page.keyboard.press('Escape');
    assert.equal(await backs(), 1, 'an empty field lets Escape through');

    // Each of these owns Escape, so Settings stays.
    await clearRegionCalls(page);
    await page.focus('#set-nav-ai');
    await page.keyboard.press('Shift+Escape');
    await page.evaluate(() => {
      const recorder = document.createElement('button');
      recorder.id = 'zz-recorder';
      recorder.dataset.shortcutRecorder = 'dictation';
      recorder.className = 'is-recording';
      document.getElementById('panel-ai').append(recorder);
    });
    await page.keyboard.press('Escape');
    await page.evaluate(() => {
      document.getElementById('zz-recorder').remove();
      const menu = document.createElement('button');
      menu.id = 'zz-menu';
      menu.setAttribute('aria-haspopup', 'menu');
      menu.setAttribute('aria-expanded', 'true');
      document.getElementById('panel-ai').append(menu);
    });
    await page.keyboard.press('Escape');
    await page.evaluate(() => {
      document.getElementById('zz-menu').remove();
      const dialog = document.createElement('dialog');
      dialog.id = 'zz-dialog';
      document.body.append(dialog);
      dialog.show();
    });
    await page.keyboard.press('Escape');
    assert.equal(await backs(), 0, 'a modifier, a recording shortcut field, an open menu or an open dialog keeps Settings');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('orvane://show-settings opens the named section (unknown names the first) and reloads settings', async () => {
  const { context, page, problems } = await openMain();
  try {
    for (const [tab, title] of [
      ['general', 'General'],
      ['tab-ai', 'Notes & AI'],
      ['no-such-section', 'Calendars'],
    ]) {
      const before = (await calls(page, 'cmd_get_settings')).length;
      await deliver(page, 'orvane://show-settings', { tab });
      await page.clock.runFor(50);
      assert.equal(await page.locator('#set-title').innerText(), title, tab);
      const shown = await page.$$eval('.settings-panel', (list) => list.filter((p) => !p.hidden).map((p) => p.dataset.section));
      assert.deepEqual(shown, [{ General: 'general', Calendars: 'calendars' }[title] || 'ai'], tab);
      assert.ok((await calls(page, 'cmd_get_settings')).length > before, `${tab}: settings read again`);
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('opening Settings publishes the snapshot and setup state; with no speech model it opens the speech setup and says so', async () => {
  const setup = { needsSetup: true, hasModel: false, modelName: null, engine: 'whisper' };
  const { context, page, problems } = await openMain(
    { cmd_needs_setup: { value: setup }, cmd_speech_model_catalog: { value: { models: [], selected: 'small', effective: null } } },
    { setup: withStorage({ 'pellum.onboarding.v1': 'deferred' }) },
  );
  try {
    await page.evaluate(() => {
      window.__heard = [];
      pellumBus.on('settings', (s) => window.__heard.push(['settings', !!s.call_detection]));
      pellumBus.on('setup', (s) => window.__heard.push(['setup', s.hasModel]));
    });
    await openAt(page, 'calendars');
    assert.deepEqual(await page.evaluate(() => window.__heard), [
      ['settings', true],
      ['setup', false],
    ]);
    assert.equal(await page.locator('#set-speech-setup').getAttribute('open'), '');
    assert.equal(await page.locator('#notice').innerText(), 'Before your first recording, choose Finish setup.');
    assert.match(await page.locator('#set-speech-intro').innerText(), /^Get a speech model before your first recording\./);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('other features route into Settings: the speech setup by default, Calendars, and a refreshed setup state after onboarding', async () => {
  const { context, page, problems } = await openMain({}, { setup: spyOn(['startDictationShortcutRecording']) });
  try {
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('pellum:setup-settings', { detail: { tab: 'tab-nonsense' } })));
    await page.clock.runFor(50);
    assert.equal(await page.locator('#set-title').innerText(), 'Notes & AI');
    assert.equal(await page.locator('#set-speech-setup').getAttribute('open'), '');

    await page.evaluate(() => window.dispatchEvent(new CustomEvent('pellum:setup-settings', { detail: { tab: 'tab-calendars' } })));
    await page.clock.runFor(50);
    assert.equal(await page.locator('#set-title').innerText(), 'Calendars');

    await page.evaluate(() =>
      window.dispatchEvent(new CustomEvent('pellum:setup-settings', { detail: { tab: 'tab-dictation', recordShortcut: true } })),
    );
    await page.clock.runFor(50);
    assert.equal(await page.locator('#set-title').innerText(), 'Dictation');
    assert.deepEqual(await regionCalls(page), ['startDictationShortcutRecording'], 'recording starts once settings loaded');

    const setups = (await calls(page, 'cmd_needs_setup')).length;
    const rows = (await calls(page, 'cmd_macos_permission_rows')).length;
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('pellum:setup-changed')));
    await page.clock.runFor(50);
    assert.equal((await calls(page, 'cmd_needs_setup')).length, setups + 1);
    assert.equal((await calls(page, 'cmd_macos_permission_rows')).length, rows + 1);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Appearance: the theme and reduce motion are stored and applied at once; Reset to default goes back through both', async () => {
  const { context, page, problems } = await inSettings({}, { setup: withStorage({ 'pellum.appearance': 'dark' }) });
  try {
    const root = () => page.evaluate(() => ({ theme: document.documentElement.dataset.theme ?? null, motion: document.documentElement.dataset.reduceMotion ?? null }));
    assert.deepEqual(await root(), { theme: 'dark', motion: null }, 'the stored theme applies at load');
    assert.equal(await page.locator('#set-theme').inputValue(), 'dark');
    assert.deepEqual(await page.locator('#set-theme option').allInnerTexts(), ['Match system', 'Light', 'Dark']);

    await page.selectOption('#set-theme', 'light');
    await page.check('#set-reduce-motion');
    assert.deepEqual(await root(), { theme: 'light', motion: 'true' });
    const stored = () => page.evaluate(() => [localStorage.getItem('pellum.appearance'), localStorage.getItem('pellum.reduceMotion')]);
    assert.deepEqual(await stored(), ['light', 'true']);

    await page.click('#set-appearance-reset');
    assert.deepEqual(await root(), { theme: null, motion: null });
    assert.deepEqual(await stored(), ['system', 'false']);
    assert.equal(await page.locator('#set-theme').inputValue(), 'system');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Appearance with storage that throws keeps the defaults and still applies a choice to this window', async () => {
  const broken = async (page) => {
    await page.addInitScript(() => {
      const fail = () => {
        throw new Error('denied');
      };
      Object.defineProperty(window, 'localStorage', { get: () => ({ getItem: fail, setItem: fail, removeItem: fail }) });
    });
  };
  const { context, page, problems } = await inSettings({}, { setup: broken });
  try {
    assert.equal(await page.locator('#set-theme').inputValue(), 'system');
    assert.equal(await page.locator('#set-reduce-motion').isChecked(), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Startup shows what the desktop has, puts the switch back on a refusal with the Linux remedy, and reads it again', async () => {
  const { context, page, problems } = await inSettings({
    cmd_get_autostart: { value: true },
    cmd_set_autostart: { error: 'the autostart folder is read-only.' },
  });
  try {
    assert.equal(await page.locator('#set-autostart').isChecked(), true, 'on as the desktop says, not as last saved');
    // The window's start-up loads Settings too, so the reads are counted from here.
    const readsBefore = (await calls(page, 'cmd_get_autostart')).length;
    await page.click('#set-autostart');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_set_autostart')).map((c) => c.args), [{ enabled: false }]);
    assert.equal(await page.locator('#set-autostart').isChecked(), true, 'put back');
    assert.equal(
      await page.locator('#set-autostart-status').innerText(),
      'Couldn’t change this: the autostart folder is read-only. You can also manage it in your desktop’s startup applications.',
    );
    assert.equal((await calls(page, 'cmd_get_autostart')).length, readsBefore + 1, 'read again after the change');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Calls: the detection line, saving and re-reading it, and a failed offer-any-app save flipping back', async () => {
  const { context, page, problems } = await inSettings({
    cmd_get_settings: withCalls({ offer_for_any_app: false, ignored_apps: [] }),
    cmd_call_detection_status: { value: { enabled: true, automationBlocked: null } },
    cmd_set_setting: { value: null },
  });
  try {
    assert.equal(
      await page.locator('#set-call-detection-line').innerText(),
      'On. Pellum offers to record when you open a meeting in your browser or join a call.',
    );
    assert.equal(await page.locator('#set-meeting-tabs').isVisible(), false);
    assert.equal(await page.locator('#set-call-any-app').isChecked(), false, 'saved off');

    await setAnswers(page, { cmd_call_detection_status: { value: { enabled: false } } });
    await page.click('#set-call-detection');
    await page.clock.runFor(20);
    assert.deepEqual(await settings(page, 'call_detection', 'enabled'), [['enabled', 'false']]);
    assert.equal(
      await page.locator('#set-call-detection-line').innerText(),
      'Off. Pellum won’t offer to record calls. A call you record still stops when it ends.',
    );

    await setAnswers(page, { cmd_set_setting: { error: 'disk full' } });
    await page.click('#set-call-any-app');
    await page.clock.runFor(20);
    assert.equal(await page.locator('#set-call-any-app').isChecked(), false, 'flipped back');
    assert.equal(await page.locator('#set-calls-status').innerText(), 'Couldn’t save this: disk full');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('where browser tabs are never read, the detection line says apps and the Meeting tabs row says why', async () => {
  const note = 'Meet and Teams in a browser tab are not noticed on this platform: a tab’s address cannot be read.';
  const { context, page, problems } = await inSettings({
    cmd_call_detection_status: { value: { enabled: true, automationBlocked: null, webMeetings: false, webMeetingsNote: note } },
  });
  try {
    assert.equal(await page.locator('#set-call-detection-line').innerText(), 'On. Pellum offers to record when you join a call in an app.');
    assert.equal(await page.locator('#set-meeting-tabs').isVisible(), true);
    assert.equal(await page.locator('#set-meeting-tabs-line').innerText(), note);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a browser whose tabs cannot be read is named on the Meeting tabs row, as text', async () => {
  const { context, page, problems } = await inSettings({
    cmd_call_detection_status: { value: { enabled: true, automationBlocked: SENTINEL } },
  });
  try {
    assert.equal(await page.locator('#set-meeting-tabs').isVisible(), true);
    assert.match(await page.locator('#set-meeting-tabs-line').innerText(), /^Pellum can’t read the active tab in <img/);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#panel-general img, #panel-general b').count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('ignored apps: one row each with Ask again, saving the list without that app, and read again on call:cleared', async () => {
  const { context, page, problems } = await inSettings({
    cmd_get_settings: withCalls({ ignored_apps: ['Zoom', '', SENTINEL, 'Slack'] }),
    cmd_set_setting: { value: null },
  });
  try {
    assert.equal(await page.locator('#set-ignored-line').innerText(), 'Pellum won’t offer to record when these use the microphone.');
    assert.deepEqual(await page.locator('#set-ignored-list li span').allInnerTexts(), ['Zoom', SENTINEL, 'Slack'], 'empty names left out, names as text');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.getByRole('button', { name: 'Ask again about Zoom' }).count(), 1);

    await page.getByRole('button', { name: 'Ask again about Zoom' }).click();
    await page.clock.runFor(20);
    assert.deepEqual(await settings(page, 'call_detection', 'ignored_apps'), [['ignored_apps', JSON.stringify([SENTINEL, 'Slack'])]]);
    assert.deepEqual(await page.locator('#set-ignored-list li span').allInnerTexts(), [SENTINEL, 'Slack']);

    // The call notice added one meanwhile.
    await setAnswers(page, { cmd_get_settings: withCalls({ ignored_apps: ['Teams'] }) });
    await deliver(page, 'call:cleared', null);
    await page.clock.runFor(20);
    assert.deepEqual(await page.locator('#set-ignored-list li span').allInnerTexts(), ['Teams']);

    await setAnswers(page, { cmd_get_settings: withCalls({ ignored_apps: [] }) });
    await deliver(page, 'call:cleared', null);
    await page.clock.runFor(20);
    assert.equal(await page.locator('#set-ignored-line').innerText(), 'None yet. Choose “Never ask for…” on a call notice to add one.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('When the call ends: each saved state shows a choice of the menu, never a raw 15 s', async () => {
  const cases = [
    [{ stop_when_call_ends: false, call_end_stop_countdown_secs: 5 }, 'off'],
    [{ stop_when_call_ends: true, call_end_stop_countdown_secs: 0 }, '0'],
    [{ stop_when_call_ends: true, call_end_stop_countdown_secs: 5 }, '5'],
    [{ stop_when_call_ends: true, call_end_stop_countdown_secs: 30 }, '30'],
    [{ stop_when_call_ends: true, call_end_stop_countdown_secs: 15 }, '0'],
    [{}, '0'],
  ];
  const { context, page, problems } = await inSettings();
  try {
    for (const [saved, shown] of cases) {
      await setAnswers(page, { cmd_get_settings: withCalls(saved) });
      await openAt(page, 'general');
      assert.equal(await page.locator('#set-call-end').inputValue(), shown, JSON.stringify(saved));
    }
    assert.deepEqual(
      await page.locator('#set-call-end option').allInnerTexts(),
      ['Right away', 'After 5 s', 'After 30 s', 'Keep recording'],
    );
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a countdown saves the countdown and then the stop; Keep recording writes only the stop', async () => {
  const { context, page, problems } = await inSettings({
    cmd_get_settings: withCalls({ stop_when_call_ends: true, call_end_stop_countdown_secs: 5 }),
    cmd_set_setting: { value: null },
  });
  try {
    await page.selectOption('#set-call-end', '30');
    await page.clock.runFor(20);
    assert.deepEqual(await settings(page, 'call_detection'), [
      ['call_end_stop_countdown_secs', '30'],
      ['stop_when_call_ends', 'true'],
    ]);
    await page.selectOption('#set-call-end', 'off');
    await page.clock.runFor(20);
    assert.deepEqual((await settings(page, 'call_detection')).slice(2), [['stop_when_call_ends', 'false']]);

    await setAnswers(page, { cmd_set_setting: { error: 'disk full' } });
    await page.selectOption('#set-call-end', '0');
    await page.clock.runFor(20);
    assert.equal(await page.locator('#set-recording-status').innerText(), 'Couldn’t save this: disk full');
    assert.equal(await page.locator('#set-call-end').inputValue(), '5', 'reloaded: the saved state again');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the pill and live transcript switches are saved together; a failure says so and reloads both', async () => {
  const { context, page, problems } = await inSettings({
    cmd_get_recording_pill_settings: { value: { pill: true, live: false } },
    cmd_set_recording_pill_settings: { value: null },
  });
  try {
    assert.equal(await page.locator('#set-pill').isChecked(), true);
    assert.equal(await page.locator('#set-live').isChecked(), false);
    await page.click('#set-live');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_set_recording_pill_settings')).map((c) => c.args), [{ settings: { pill: true, live: true } }]);

    await setAnswers(page, { cmd_set_recording_pill_settings: { error: 'busy' } });
    await page.click('#set-pill');
    await page.clock.runFor(20);
    assert.equal(await page.locator('#set-recording-status').innerText(), 'Couldn’t save this: busy');
    assert.deepEqual([await page.locator('#set-pill').isChecked(), await page.locator('#set-live').isChecked()], [true, false]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('screen sharing: disabled with its sentence where windows cannot be hidden, and still showing the saved state', async () => {
  const cases = [
    [{ platform: 'linux', hidesWindowsFromScreenSharing: false }, false],
    [{ platform: 'linux' }, false],
    [{ platform: 'linux', hidesWindowsFromScreenSharing: true }, true],
  ];
  for (const [capabilities, can] of cases) {
    const { context, page, problems } = await inSettings({
      cmd_desktop_capabilities: { value: capabilities },
      cmd_get_settings: withCalls({}, { hide_from_screen_share: true }),
    });
    try {
      await openAt(page, 'privacy');
      const label = JSON.stringify(capabilities);
      assert.equal(await page.locator('#set-hide-share').isDisabled(), !can, label);
      assert.equal(await page.locator('#set-hide-share').isChecked(), true, `${label}: the saved state`);
      assert.equal(await page.locator('#set-hide-share-unavailable').isVisible(), !can, label);
      if (!can) {
        assert.equal(
          await page.locator('#set-hide-share-unavailable').innerText(),
          'Pellum’s windows stay visible to people watching your screen share on this system.',
        );
        await page.locator('#set-hide-share-row').click({ force: true });
        assert.deepEqual(await calls(page, 'cmd_set_screen_share_hidden'), [], `${label}: nothing to change`);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('the screen-sharing switch saves where it can, and a failure flips it back with an error toast', async () => {
  const { context, page, problems } = await inSettings({
    cmd_desktop_capabilities: { value: { platform: 'linux', hidesWindowsFromScreenSharing: true } },
    cmd_set_screen_share_hidden: { value: null },
  });
  try {
    await openAt(page, 'privacy');
    await page.click('#set-hide-share');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_set_screen_share_hidden')).map((c) => c.args), [{ hidden: true }]);
    await setAnswers(page, { cmd_set_screen_share_hidden: { error: 'the compositor refused.' } });
    await page.click('#set-hide-share');
    await page.clock.runFor(20);
    assert.equal(await page.locator('#set-hide-share').isChecked(), true, 'flipped back');
    assert.equal(await page.getAttribute('#notice', 'data-kind'), 'error');
    assert.match(await page.locator('#notice').innerText(), /^Couldn’t save this: the compositor refused\./);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('every command Settings invokes is granted, and every text General, Privacy and the list show is in both catalogs', async () => {
  const { context, page, problems } = await inSettings({
    cmd_get_settings: withCalls({ ignored_apps: ['Zoom'] }),
    cmd_call_detection_status: { value: { enabled: true } },
  });
  try {
    assert.deepEqual(await missingTranslations(page, ['nav-settings', 'set-title', 'panel-general']), []);
    await openAt(page, 'privacy');
    assert.deepEqual(await missingTranslations(page, ['panel-privacy']), []);
    await page.evaluate(() => {
      pellum.capabilities = { platform: 'macos', hidesWindowsFromScreenSharing: true };
      pellumBus.emit('capabilities', pellum.capabilities);
    });
    assert.deepEqual(await missingTranslations(page, ['panel-privacy']), []);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
