// The Dictation tab's readiness pane against the live mock with a fake clock, shared by
// its files: the answers it opens with, the pane opened on them, its rows as read, and
// commands held until a test releases them.
import { openConsole } from './console-support.mjs';

export const PREFS = {
  experience: { microphone_mode: 'preferred', dictionary: {}, target_rules: [], microphones: ['USB Mic'] },
  snippets: {},
  model: { name: 'base', ready: true },
};

export const READY = {
  cmd_dictation_preferences: { value: PREFS },
  cmd_save_dictation_preferences: { value: null },
  cmd_dictation_devices: { value: { entries: [{ name: 'USB Mic' }, { name: 'Webcam' }], candidates: ['USB Mic'] } },
  cmd_dictation_shortcut_error: { value: null },
  cmd_recent_dictations: { value: [] },
  cmd_dictation_history_destination: { value: { ready: false, appName: null } },
  cmd_shortcut_status: { value: { slot: 'dictation', enabled: true, shortcut: 'CmdOrCtrl+Shift+Space', keycode: -1 } },
  cmd_macos_permission_rows: { value: [{ kind: 'accessibility', status: 'granted', runtimeUsable: true }] },
};

export async function openPane(answers = {}, options = {}) {
  const opened = await openConsole({ ...READY, ...answers }, options);
  // As the page opens it (the Dictation chip, the Recent Dictations shortcut): Settings'
  // load reads the tab too.
  await opened.page.evaluate(() => {
    openSettings({ tab: 'dictation' });
  });
  await opened.page.clock.runFor(50);
  return opened;
}

export const settle = (page) => page.clock.runFor(50);

// Holds the answers of one command until the test lets them through.
export const holdCommand = (page, name) =>
  page.evaluate((n) => {
    const real = window.__pellumShellInvoke;
    window.__held = [];
    window.__pellumShellInvoke = (cmd, args) => {
      if (cmd !== n) return real(cmd, args);
      return new Promise((resolve, reject) => window.__held.push({ resolve, reject }));
    };
  }, name);

export const release = (page, value) => page.evaluate((v) => window.__held.splice(0).forEach((h) => h.resolve(v)), value);
