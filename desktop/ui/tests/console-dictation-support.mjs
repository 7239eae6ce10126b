// The console's Dictation tab opened against the live mock with a fake clock, and the
// records and readers its tests share.
import { openConsole } from './console-support.mjs';
import { calls, missingTranslations } from './live-answers.mjs';

export const PREFS = {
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
export async function openPane(answers = {}, options = {}) {
  const opened = await openConsole({ ...DICTATION_ANSWERS, ...answers }, options);
  // As the page opens it (the Dictation chip, the Recent Dictations shortcut): Settings'
  // load reads the tab too.
  await opened.page.evaluate(() => {
    openSettings({ tab: 'dictation' });
  });
  await opened.page.clock.runFor(50);
  return opened;
}
export const settle = (page) => page.clock.runFor(50);
export const saves = async (page) => (await calls(page, 'cmd_save_dictation_preferences')).map((c) => c.args.preferences);
export const record = (over = {}) => ({
  id: 'd1',
  cleanedText: 'Ship the build on Friday.',
  rawText: 'ship the build on friday',
  capturedAt: '2026-03-02T09:30:00Z',
  insertion: { outcome: 'typed', verified: true },
  targetContext: { appName: 'Slack' },
  commandsApplied: [],
  ...over,
});

// The English texts shown inside the Dictation tab that a catalog lacks.
export const missingInPanel = (page) => missingTranslations(page, ['settings-panel-dictation']);
