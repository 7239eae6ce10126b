// The shortcut slots at start, against the mock: the one-time move of the legacy
// local-storage keys, and the restore of a slot the settings still call on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openConsole, reloadConsole } from './console-support.mjs';
import { calls, caseAnswers } from './live-answers.mjs';
import { status, ANSWERS, sets } from './console-shortcuts-support.mjs';

useBrowser();

test('the legacy keys move once through the unified slot, and the sentinel is written even after a failure', async () => {
  const cases = [
    {
      name: 'both preferences',
      stored: { 'orvane.notifyOnCompletion': 'false', 'orvane.globalHotkeyEnabled': 'true', 'orvane.globalHotkeyShortcut': 'CmdOrCtrl+Alt+Q' },
      notify: [{ enabled: false }],
      quick: [{ slot: 'quick_thought', enabled: true, shortcut: 'CmdOrCtrl+Alt+Q', keycode: -1 }],
    },
    { name: 'disabled without a custom shortcut', stored: { 'orvane.globalHotkeyEnabled': 'false' }, notify: [], quick: [] },
    {
      name: 'a failed call',
      stored: { 'orvane.notifyOnCompletion': 'yes' },
      answers: { cmd_set_completion_notifications: { error: 'Failed to save config: disk full' } },
      notify: [{ enabled: true }],
      quick: [],
    },
    { name: 'already moved', stored: { 'orvane.localStorageConfigMigrated': '1', 'orvane.notifyOnCompletion': 'false' }, notify: [], quick: [], kept: true },
  ];
  // The move runs as the window loads: one window, reloaded per case with its storage.
  const { context, page, problems } = await openConsole({ ...ANSWERS, cmd_shortcut_status: { value: status('quick_thought', { enabled: false, message: 'Off.' }) } }, { setup: caseAnswers });
  try {
    for (const c of cases) {
      await reloadConsole(page, c.answers, c.stored);
      await page.clock.runFor(50);
      assert.deepEqual((await calls(page, 'cmd_set_completion_notifications')).map((x) => x.args), c.notify, c.name);
      const quick = (await sets(page)).filter((a) => a.slot === 'quick_thought');
      assert.deepEqual(quick, c.quick, c.name);
      const left = await page.evaluate(() => [localStorage.getItem('orvane.localStorageConfigMigrated'), localStorage.getItem('orvane.notifyOnCompletion')]);
      assert.deepEqual(left, ['1', c.kept ? 'false' : null], c.name);
      assert.deepEqual(problems, [], c.name);
    }
  } finally {
    await context.close();
  }
});

test('at start a disabled slot the settings still call on is enabled again; an enabled one is left alone', async () => {
  const cases = [
    { name: 'dictation fn hotkey', settings: { dictation: { hotkey_enabled: true, hotkey_keycode: 63 } }, want: [['dictation', 'fn', 63]] },
    { name: 'dictation Caps Lock by default', settings: { dictation: { hotkey_enabled: true } }, want: [['dictation', 'CapsLock', 57]] },
    { name: 'dictation combination', settings: { dictation: { shortcut_enabled: true, shortcut: 'CmdOrCtrl+Alt+Space' } }, want: [['dictation', 'CmdOrCtrl+Alt+Space', -1]] },
    { name: 'Quick Thought', settings: { global_hotkey: { shortcut_enabled: true, shortcut: 'CmdOrCtrl+Shift+N' } }, want: [['quick_thought', 'CmdOrCtrl+Shift+N', -1]] },
    { name: 'already enabled', settings: { global_hotkey: { shortcut_enabled: true, shortcut: 'CmdOrCtrl+Shift+N' } }, enabled: true, want: [] },
  ];
  // The restore runs as the window loads: one window, reloaded per case.
  const { context, page } = await openConsole(ANSWERS, { setup: caseAnswers });
  try {
    for (const c of cases) {
      await reloadConsole(page, {
        cmd_get_settings: { value: { notifications: {}, ...c.settings } },
        cmd_shortcut_status: { value: { enabled: Boolean(c.enabled), message: 'Off.' } },
        cmd_set_shortcut: { value: { enabled: true } },
      });
      await page.clock.runFor(50);
      const asked = (await calls(page, 'cmd_shortcut_status')).map((x) => x.args.slot);
      assert.deepEqual(asked, ['quick_thought', 'dictation', 'dictation_paste_last', 'dictation_history'], c.name);
      assert.deepEqual((await sets(page)).map((a) => [a.slot, a.shortcut, a.keycode, a.enabled]), c.want.map((w) => [...w, true]), c.name);
    }
  } finally {
    await context.close();
  }
});
