// The Dictation section's bench support: its answers, opening the page with the section
// shown, reading its lines and calls, and key gestures as the browser sends them.
import { calls } from './live-answers.mjs';
import { openMain, clickInView } from './main-support.mjs';


export const ON = (shortcut, extra = {}) => ({ value: { shortcut, enabled: true, pending: false, message: '', needsPermission: false, ...extra } });
export const row = (kind, status, runtimeUsable = status === 'granted') => ({ kind, status, runtimeUsable, restartRecommended: false, settingsUrl: null, canOpenSettings: false });
export const READY_ROWS = [row('accessibility', 'granted'), row('microphone', 'granted'), row('inputMonitoring', 'granted')];

export const DICTATION = {
  cmd_shortcut_status: ON('CmdOrCtrl+Shift+Space'),
  cmd_set_shortcut_capture: { value: null },
  cmd_dictation_activation_mode: { value: 'hold_or_tap' },
  cmd_dictation_preferences: {
    value: {
      experience: { dictionary: { pelum: 'Pellum' }, microphone_mode: 'shared', microphones: [] },
      snippets: { Email: 'ana@example.com' },
      model: { name: 'base', ready: true },
    },
  },
  cmd_dictation_devices: { value: { entries: [{ name: 'USB Mic' }] } },
  cmd_dictation_shortcut_error: { value: null },
  cmd_macos_permission_rows: { value: READY_ROWS },
  cmd_save_dictation_preferences: { value: null },
  cmd_set_setting: { value: 'Set dictation.model = base' },
  cmd_set_dictation_activation_mode: { value: 'Dictation shortcut mode saved.' },
};

// The page with the Dictation section open, its first load settled.
export async function dictationPage(answers = {}) {
  const opened = await openMain({ ...DICTATION, ...answers });
  await opened.page.evaluate(() => {
    window.show('settings', false);
    for (const panel of document.querySelectorAll('.settings-panel')) panel.hidden = panel.id !== 'panel-dictation';
  });
  await opened.page.clock.runFor(50);
  return opened;
}

// A status line as read aloud: its sentence, then its buttons.
export const lineOf = (page, id) =>
  page.evaluate((i) => {
    const el = document.getElementById(i);
    return el.hidden ? '' : [...el.children].map((c) => c.textContent.trim()).filter(Boolean).join(' ');
  }, id);
export const line = (page) => lineOf(page, 'dict-shortcut-line');
export const field = (page) => page.locator('#dict-shortcut-field').innerText();
export const text = (page, selector) => page.locator(selector).innerText();
export const setCalls = async (page, slot = 'dictation') => (await calls(page, 'cmd_set_shortcut')).map((c) => c.args).filter((a) => a.slot === slot);
export const captureCalls = async (page) => (await calls(page, 'cmd_set_shortcut_capture')).map((c) => c.args.active);

export async function startRecording(page, id = '#dict-shortcut-field') {
  await clickInView(page, id);
  await page.clock.runFor(10);
}

// A key gesture as the browser sends it: every key pressed in order, then released in
// the order given (default: reverse).
export async function gesture(page, keys, release = [...keys].reverse()) {
  for (const k of keys) await page.keyboard.down(k);
  for (const k of release) await page.keyboard.up(k);
  await page.clock.runFor(10);
}


// The ISO key left of 1, as an ISO keyboard sends it.
export const isoKey = (page, type, shiftKey = false) =>
  page.evaluate(
    ([t, shift]) => window.dispatchEvent(new KeyboardEvent(t, { code: 'IntlBackslash', key: shift ? '±' : '§', shiftKey: shift, bubbles: true, cancelable: true })),
    [type, shiftKey],
  );

