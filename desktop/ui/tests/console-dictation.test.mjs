// The console's Dictation tab against the live mock with a fake clock: the preferences
// saved whole and one after another, the forms' limits and replace rules, the microphone
// list and test, the shortcut slots, the configuration-backed controls and outside text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { text } from './console-support.mjs';
import { setAnswers, calls, assertGranted, SENTINEL } from './live-answers.mjs';
import { PREFS, openPane, settle, saves, record, missingInPanel } from './console-dictation-support.mjs';

useBrowser();

test('saves go one after another, each from the last saved record; a failure paints that record again', async () => {
  const { context, page, problems } = await openPane();
  try {
    await page.check('input[name="dict-style"][value="casual"]');
    await page.check('#dict-context');
    await settle(page);
    const [first, second] = await saves(page);
    assert.equal(first.experience.writing_style, 'casual');
    assert.equal(first.experience.context_enabled, false);
    assert.equal(second.experience.writing_style, 'casual', 'the second save starts from the first');
    assert.equal(second.experience.context_enabled, true);
    assert.deepEqual(second.snippets, PREFS.snippets, 'the whole record goes with every save');
    assert.equal(await text(page, '#dict-save-status'), 'Saved on this device.');

    await setAnswers(page, { cmd_save_dictation_preferences: { error: 'Settings are busy. Try again.' } });
    await page.click('input[name="dict-style"][value="literal"]');
    await settle(page);
    assert.equal(await page.isChecked('input[name="dict-style"][value="casual"]'), true, 'the saved style comes back');
    assert.equal(await text(page, '#dict-save-status'), 'Settings are busy. Try again.');
    assert.equal(await page.locator('#dict-save-status').getAttribute('class'), 'dict-status error');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('preferences changed elsewhere are read again, so the next save keeps them', async () => {
  const { context, page } = await openPane();
  try {
    const changed = { ...PREFS, experience: { ...PREFS.experience, dictionary: { 'clean shot': 'CleanShot', jana: 'Jana' } } };
    await setAnswers(page, { cmd_dictation_preferences: { value: changed } });
    await deliver(page, 'dictation:preferences-changed', null);
    await settle(page);
    assert.equal(await page.locator('#dict-words > li').count(), 2);
    await page.check('#dict-context');
    await settle(page);
    assert.deepEqual((await saves(page))[0].experience.dictionary, changed.experience.dictionary);
  } finally {
    await context.close();
  }
});

test('a failed load says so, and a save before any load asks to try again', async () => {
  const settings = { config_path: '/tmp/c.toml', notifications: {}, dictation: { cleanup_engine: 'off' } };
  const { context, page, problems } = await openPane({
    cmd_dictation_preferences: { error: 'config unreadable' },
    cmd_get_settings: { value: settings },
  });
  try {
    assert.equal(await text(page, '#dict-save-status'), 'Could not load dictation preferences: config unreadable');
    assert.equal(await page.isChecked('input[name="dict-style"][value="literal"]'), true, 'the style is painted from the configuration first');
    await page.check('input[name="dict-style"][value="casual"]');
    await settle(page);
    assert.equal(await text(page, '#dict-save-status'), 'Preferences are still loading. Try again.');
    assert.equal((await saves(page)).length, 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a shortcut that failed at launch is shown as an error when the tab loads', async () => {
  const { context, page } = await openPane({ cmd_dictation_shortcut_error: { value: 'Could not register shortcut: CapsLock' } });
  try {
    assert.equal(await text(page, '#dict-save-status'), 'A dictation shortcut isn’t working: Could not register shortcut: CapsLock');
  } finally {
    await context.close();
  }
});

test('the forms: the snippet byte limit, renames that drop the old key, and case-only rule names that replace', async () => {
  const { context, page, problems } = await openPane();
  try {
    await page.evaluate(() => showDictationPane('words'));
    // 4096 two-byte letters are 8192 bytes; one more byte is refused before any save.
    await page.fill('#dict-snippet-name', 'long');
    await page.fill('#dict-snippet-text', 'é'.repeat(4096) + 'a');
    await page.click('#dict-snippet-submit');
    await settle(page);
    assert.equal(await text(page, '#dict-snippet-error'), 'This snippet is too long. Try a shorter version.');
    assert.equal((await saves(page)).length, 0);
    await page.fill('#dict-snippet-text', 'é'.repeat(4096));
    await page.click('#dict-snippet-submit');
    await settle(page);
    assert.equal((await saves(page)).at(-1).snippets.long.length, 4096);
    assert.equal(await page.inputValue('#dict-snippet-name'), '', 'a saved form is reset');

    // Editing a spelling under a new spoken phrase forgets the old phrase.
    await page.click('#dict-words li button:has-text("Edit")');
    assert.equal(await text(page, '#dict-word-submit'), 'Update spelling');
    await page.fill('#dict-word-spoken', 'clean shots');
    await page.click('#dict-word-submit');
    await settle(page);
    assert.deepEqual((await saves(page)).at(-1).experience.dictionary, { 'clean shots': 'CleanShot' });
    assert.equal(await text(page, '#dict-word-submit'), 'Remember spelling');

    // "slack" replaces "Slack"; a website rule is added beside it.
    await page.evaluate(() => showDictationPane('writing'));
    await page.fill('#dict-rule-target', '  slack ');
    await page.selectOption('#dict-rule-mode', 'agent_prompt');
    await page.click('#dict-rule-submit');
    await settle(page);
    assert.deepEqual((await saves(page)).at(-1).experience.target_rules, [{ target: 'app:slack', mode: 'agent_prompt', style: 'natural' }]);
    await page.selectOption('#dict-rule-kind', 'site');
    assert.equal(await text(page, '#dict-rule-target-label'), 'Website hostname');
    await page.fill('#dict-rule-target', 'mail.example.com');
    await page.click('#dict-rule-submit');
    await settle(page);
    assert.deepEqual(
      (await saves(page)).at(-1).experience.target_rules.map((r) => r.target),
      ['app:slack', 'site:mail.example.com'],
    );
    assert.equal(await text(page, '#dict-rules li:first-child .dict-meta'), 'agent prompt · natural');

    // A refused save shows in the form's error line and focuses its first field.
    await setAnswers(page, { cmd_save_dictation_preferences: { error: 'Settings are busy. Try again.' } });
    await page.fill('#dict-rule-target', 'Ghostty');
    await page.click('#dict-rule-submit');
    await settle(page);
    assert.equal(await text(page, '#dict-rule-error'), 'Settings are busy. Try again.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'dict-rule-target');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the microphone list: virtual inputs left out, the built-in one disabled with the lid closed, none found', async () => {
  const devices = {
    entries: [
      { name: 'Built-in Audio Analog Stereo', lidClosed: true },
      { name: 'Loopback Audio' },
      { name: 'USB Mic' },
    ],
  };
  const { context, page } = await openPane({ cmd_dictation_devices: { value: devices } });
  try {
    await page.evaluate(() => showDictationPane('microphone'));
    const options = () =>
      page.$$eval('#dict-mic-select option', (os) => os.map((o) => [o.textContent, o.disabled]));
    assert.deepEqual(await options(), [
      ['Built-in Audio Analog Stereo — laptop lid is closed', true],
      ['USB Mic', false],
    ]);
    assert.equal(await page.inputValue('#dict-mic-select'), 'USB Mic');
    assert.equal(await page.isVisible('#dict-mic-lid'), true);

    await page.click('#dict-mic-add');
    await settle(page);
    await page.click('#dict-mic-add');
    await settle(page);
    assert.deepEqual((await saves(page)).map((s) => s.experience.microphones), [['USB Mic']], 'a name is added once');
    assert.equal(await text(page, '#dict-mic-preferred li .dict-meta'), 'First choice when available');

    await setAnswers(page, { cmd_dictation_devices: { value: { entries: [{ name: 'BlackHole 2ch' }] } } });
    await page.focus('#dict-mic-select');
    await settle(page);
    assert.deepEqual(await options(), [['No physical microphone found', true]]);
    await page.check('#dict-mic-virtual');
    await settle(page);
    assert.deepEqual(await options(), [['BlackHole 2ch', false]], 'allowing virtual inputs lists them');
  } finally {
    await context.close();
  }
});

test('the microphone test follows its events and stops when the pane or Settings closes', async () => {
  const { context, page, problems } = await openPane({
    cmd_test_dictation_microphone: { value: null },
    cmd_stop_dictation_mic_test: { value: null },
  });
  try {
    await page.evaluate(() => showDictationPane('microphone'));
    await page.click('#dict-mic-test');
    await settle(page);
    assert.equal(await text(page, '#dict-mic-test'), 'Stop test');
    assert.equal(await text(page, '#dict-mic-test-status'), 'Opening microphone…');
    await deliver(page, 'dictation:mic-test', { state: 'listening', device: 'USB Mic' });
    await deliver(page, 'dictation:mic-test', { state: 'level', level: 140 });
    assert.equal(await text(page, '#dict-mic-test-status'), 'Listening to USB Mic. Speak to check the level.');
    assert.equal(await page.$eval('#dict-mic-meter', (m) => m.style.width), '100%');
    await deliver(page, 'dictation:mic-test', { state: 'stopped' });
    assert.equal(await text(page, '#dict-mic-test-status'), 'Test finished. Nothing was saved.');
    assert.equal(await text(page, '#dict-mic-test'), 'Test microphone');

    const stops = async () => (await calls(page, 'cmd_stop_dictation_mic_test')).length;
    // Closing Settings stops a running test; so does leaving the pane.
    await page.click('#dict-mic-test');
    await settle(page);
    await page.evaluate(() => closeOverlay('settings-overlay'));
    await settle(page);
    assert.equal(await stops(), 1);
    assert.equal(await text(page, '#dict-mic-test'), 'Test microphone');
    assert.equal(await page.$eval('#dict-mic-meter', (m) => m.style.width), '0%');
    await page.evaluate(() => openOverlay('settings-overlay'));
    await page.click('#dict-mic-test');
    await settle(page);
    await page.click('#dict-tab-recent');
    assert.equal(await stops(), 2);
    // Escape stops a running test before anything else hears it.
    await page.click('#dict-tab-microphone');
    await page.click('#dict-mic-test');
    await settle(page);
    const heard = page.evaluate(() => new Promise((r) => {
      document.addEventListener('keydown', (e) => r(e.key), { once: true });
      setTimeout(() => r('nothing'), 0);
    }));
    await page.keyboard.press('Escape');
    await settle(page);
    assert.equal(await heard, 'nothing');
    assert.equal(await stops(), 3);
    assert.equal(await page.evaluate(() => isOverlayOpen('settings-overlay')), true);
    // A test that cannot start says why.
    await setAnswers(page, { cmd_test_dictation_microphone: { error: 'Finish the active capture before testing a microphone.' } });
    await page.click('#dict-tab-microphone');
    await page.click('#dict-mic-test');
    await settle(page);
    assert.equal(await text(page, '#dict-mic-test-status'), 'Finish the active capture before testing a microphone.');
    assert.equal(await text(page, '#dict-mic-test'), 'Test microphone');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the three shortcut slots are filled once with the shell’s component', async () => {
  const { context, page } = await openPane();
  try {
    // The shell's own renderShortcutSlot fills them: one recorder each, kept by a later load.
    const slots = () =>
      page.$$eval('#settings-panel-dictation .shortcut-slot', (ss) => ss.map((s) => [s.dataset.slot, s.querySelectorAll('.shortcut-recorder').length]));
    assert.deepEqual(await slots(), [
      ['dictation', 1],
      ['dictation_paste_last', 1],
      ['dictation_history', 1],
    ]);
    await page.evaluate(() => {
      window.__recorders = [...document.querySelectorAll('#settings-panel-dictation .shortcut-recorder')];
      loadDictationPane();
    });
    await settle(page);
    assert.equal(await page.evaluate(() => window.__recorders.every((r) => r.isConnected)), true, 'a second load does not fill them again');
  } finally {
    await context.close();
  }
});

test('the pane tabs move with the arrow keys, wrapping around', async () => {
  const { context, page } = await openPane();
  try {
    await page.focus('#dict-tab-writing');
    // The Settings tabs above are a tablist of their own.
    const selected = () => page.$eval('.dict-tabs [role="tab"][aria-selected="true"]', (t) => t.id);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await selected(), 'dict-tab-recent');
    await page.keyboard.press('ArrowRight');
    assert.equal(await selected(), 'dict-tab-writing');
    await page.keyboard.press('End');
    assert.equal(await selected(), 'dict-tab-recent');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'dict-tab-recent');
    assert.equal(await page.isVisible('#dict-pane-recent'), true);
    assert.equal(await page.isVisible('#dict-pane-writing'), false);
  } finally {
    await context.close();
  }
});

test('configuration-backed controls: the insert option by capability, and a toggle that fails comes back', async () => {
  const cases = [
    ['linux_x11_paste', "Type at cursor — inserts into the app you're in", /^On X11, Pellum uses the clipboard and xdotool/],
    ['clipboard_only', 'Type at cursor — unavailable here; copies instead', /^This platform supports clipboard delivery/],
    ['wayland', 'Type at cursor — unavailable here', /^Active-app insertion is unavailable in this session/],
  ];
  for (const [capability, option, detail] of cases) {
    const settings = { config_path: '/tmp/c.toml', notifications: {}, dictation: { insert_capability: capability, voice_commands_enabled: false } };
    const { context, page } = await openPane({ cmd_get_settings: { value: settings } });
    try {
      assert.equal(await text(page, '#dict-insert-label'), option, capability);
      assert.match(await text(page, '#dict-insert-detail'), detail, capability);
      if (capability !== 'linux_x11_paste') continue;
      const toggle = page.locator('#dict-voice-commands');
      assert.equal(await toggle.getAttribute('aria-label'), 'Exact voice-edit commands: off');
      await setAnswers(page, { cmd_set_setting: { error: 'Failed to save config: disk full' } });
      await toggle.click();
      await settle(page);
      const [write] = await calls(page, 'cmd_set_setting');
      assert.deepEqual(write.args, { section: 'dictation', key: 'voice_commands_enabled', value: 'true' });
      assert.equal(await toggle.innerText(), 'Off', 'the old state comes back');
      assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
      assert.equal(await text(page, '#dict-save-status'), 'Failed to save config: disk full');
      await setAnswers(page, { cmd_set_setting: { value: 'ok' } });
      await page.selectOption('#dict-silence', '5000');
      await settle(page);
      assert.deepEqual((await calls(page, 'cmd_set_setting')).at(-1).args, { section: 'dictation', key: 'silence_timeout_ms', value: '5000' });
      assert.equal(await text(page, '#dict-save-status'), 'Saved on this device.');
    } finally {
      await context.close();
    }
  }
});

test('outside text shows as text, in pt-BR too, and the tab is translated and granted', async () => {
  const prefs = {
    ...PREFS,
    experience: { ...PREFS.experience, dictionary: { [SENTINEL]: SENTINEL }, target_rules: [{ target: `app:${SENTINEL}`, mode: 'chat', style: 'natural' }], microphones: [SENTINEL] },
    snippets: { [SENTINEL]: SENTINEL },
  };
  const dictations = [
    record({ cleanedText: SENTINEL, rawText: SENTINEL, targetContext: { appName: SENTINEL }, commandsApplied: [{ kind: 'delete_last' }], filePath: '/tmp/d.md', recoveryAudioPath: '/tmp/a.wav' }),
  ];
  const { context, page, problems } = await openPane(
    {
      cmd_dictation_preferences: { value: prefs },
      cmd_recent_dictations: { value: dictations },
      cmd_dictation_devices: { value: { entries: [{ name: SENTINEL }] } },
      cmd_dictation_history_destination: { value: { ready: true, appName: SENTINEL } },
      cmd_get_ui_language: { value: 'pt-BR' },
    },
  );
  try {
    for (const pane of ['writing', 'words', 'microphone']) {
      await page.evaluate((p) => showDictationPane(p), pane);
      assert.ok((await page.locator('#settings-panel-dictation').innerText()).includes(SENTINEL), pane);
    }
    await page.evaluate(() => showDictationPane('recent'));
    await page.click('#dict-history [data-action="review"]');
    assert.ok((await text(page, '#dict-history .dict-preview')).includes('<script>'));
    assert.ok((await text(page, '#dict-review-source')).includes(SENTINEL));
    assert.equal(await page.inputValue('#dict-review-text'), SENTINEL);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#settings-panel-dictation b').count(), 0, 'no markup was built from outside text');
    assert.equal(await text(page, '#dict-tab-writing'), 'Escrita');
    assert.ok((await text(page, '#dict-review-source')).includes('Inserido no destino'), 'the page’s own words beside it are translated');
    await page.evaluate(() => window.OrvaneI18n.setLocale('en'));
    assert.deepEqual(await missingInPanel(page), []);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
