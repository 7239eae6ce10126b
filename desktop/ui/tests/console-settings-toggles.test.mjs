// The console's Settings overlay against the mock: toggles that flip from what they show
// and repaint when the write fails, the cue switches, the Linux rules, and the palette
// and live shortcuts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { setAnswers, calls, SENTINEL } from './live-answers.mjs';
import { snapshot, settingsOpen, writes, pressed } from './console-settings-support.mjs';

useBrowser();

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
