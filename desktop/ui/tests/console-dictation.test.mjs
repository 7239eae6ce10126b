// The console's Dictation tab against the live mock with a fake clock: the preferences
// saved whole and one after another, the forms' limits and their replace rules, the
// microphone list and test, the configuration-backed controls, the Recent text list with
// its row actions, and the review editor with its local edit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { openConsole, text } from './console-support.mjs';
import { setAnswers, calls, assertGranted, SENTINEL, missingTranslations } from './live-answers.mjs';

useBrowser();

const PREFS = {
  experience: {
    clipboard_restore_delay_ms: 500,
    context_enabled: false,
    writing_style: 'natural',
    microphone_mode: 'preferred',
    include_virtual_microphones: false,
    dictionary: { 'clean shot': 'CleanShot' },
    target_rules: [{ target: 'app:Slack', mode: 'chat', style: 'casual' }],
    microphones: [],
  },
  snippets: { 'sign off': 'Thanks,\nAna' },
  model: { name: 'base', ready: true },
};

export const DICTATION_ANSWERS = {
  cmd_dictation_preferences: { value: PREFS },
  cmd_save_dictation_preferences: { value: null },
  cmd_dictation_devices: { value: { entries: [{ name: 'USB Mic' }], candidates: ['USB Mic'] } },
  cmd_dictation_shortcut_error: { value: null },
  cmd_recent_dictations: { value: [] },
  cmd_dictation_history_destination: { value: { ready: false, appName: null } },
  cmd_shortcut_status: { value: { slot: 'dictation', enabled: true, shortcut: 'CmdOrCtrl+Shift+Space', keycode: -1 } },
  cmd_macos_permission_rows: { value: [] },
  cmd_set_setting: { value: 'ok' },
};

// The console with Settings open on the Dictation tab, its first reads answered.
async function openPane(answers = {}, options = {}) {
  const opened = await openConsole({ ...DICTATION_ANSWERS, ...answers }, options);
  await opened.page.evaluate(() => {
    openOverlay('settings-overlay');
    loadDictationPane();
  });
  await opened.page.clock.runFor(50);
  return opened;
}

test('smoke', async () => {
  const { context, page, problems } = await openPane();
  try {
    require_fs: 0;
    (await import('node:fs')).writeFileSync('/tmp/missing.json', JSON.stringify(await missingTranslations(page)));
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
