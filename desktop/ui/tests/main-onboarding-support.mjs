// The first-run setup dialog against the live mock, shared by its files: the answers it
// opens with, the access rows, the dialog opened on them, and readers for what it stores.
import { openMain } from './main-support.mjs';

export const row = (kind, usable, extra = {}) => ({
  kind,
  status: usable ? 'granted' : 'not_determined',
  runtimeUsable: usable,
  restartRecommended: false,
  settingsUrl: null,
  ...extra,
});

export const rows = (mic, call, more = []) => [row('microphone', mic), row('screenRecording', call), ...more];

export const FRESH = { needsSetup: true, hasModel: false, modelName: null, engine: 'whisper' };

export const WITH_MODEL = { needsSetup: false, hasModel: true, modelName: 'small', engine: 'whisper' };

export const ANSWERS = {
  cmd_needs_setup: { value: FRESH },
  cmd_macos_permission_rows: { value: rows(false, false) },
  cmd_shortcut_status: { value: { slot: 'dictation', enabled: false, shortcut: 'CmdOrCtrl+Shift+Space', keycode: -1 } },
  cmd_dictation_preferences: { value: { model: { name: 'small', ready: false } } },
  cmd_set_setting: { value: 'Set dictation.model = base' },
};

// The window's start-up offers setup by itself; this waits for its reading of the setup state.
export async function setupDialog(answers = {}, { storage = async () => {}, width, height } = {}) {
  const opened = await openMain({ ...ANSWERS, ...answers }, { setup: storage, width, height });
  await opened.page.clock.runFor(50);
  return opened;
}

export const stored = (page) =>
  page.evaluate(() => [localStorage.getItem('pellum.onboarding.v1'), JSON.parse(localStorage.getItem('pellum.onboarding.checkpoint.v1') || 'null')]);

export const text = (page, id) => page.locator(id).innerText();
