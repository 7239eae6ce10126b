// A shortcut slot placed in the Settings overlay against the mock, as the General and
// Dictation tabs place it, and the readers the slot and recorder tests share.
import assert from 'node:assert/strict';
import { openConsole, reloadConsole } from './console-support.mjs';
import { calls } from './live-answers.mjs';

export const status = (slot, s = {}) => ({
  slot,
  enabled: true,
  shortcut: slot === 'dictation' ? 'CmdOrCtrl+Shift+Space' : 'CmdOrCtrl+Shift+M',
  keycode: -1,
  pending: false,
  needsPermission: false,
  message: 'Ready.',
  ...s,
});
export const ANSWERS = {
  cmd_shortcut_status: { value: status('quick_thought') },
  cmd_suspend_shortcut: { value: null },
  cmd_probe_shortcut: { value: { supported: true, needs_permission: false, permission_granted: true, backend: 'standard' } },
  cmd_set_shortcut: { value: status('quick_thought', { shortcut: 'Shift+M', keycode: 46 }) },
  cmd_set_completion_notifications: { value: null },
};

// A slot inside the Settings overlay, as the General and Dictation tabs place it.
export async function slotPage(slot = 'quick_thought', answers = {}, setup = async () => {}) {
  const opened = await openConsole({ ...ANSWERS, ...answers }, { setup });
  await placeSlot(opened.page, slot);
  return opened;
}

// The window of `slotPage` (opened with `caseAnswers`) loaded again with a case's answers.
export async function reloadSlot(page, slot, answers = {}) {
  await reloadConsole(page, answers);
  await placeSlot(page, slot);
}

async function placeSlot(page, slot) {
  await page.evaluate((s) => {
    const overlay = document.getElementById('settings-overlay');
    overlay.classList.add('active');
    const panel = document.createElement('section');
    panel.id = 'test-panel';
    const box = document.createElement('div');
    box.className = 'shortcut-slot';
    box.dataset.slot = s;
    panel.appendChild(box);
    document.getElementById('settings-card').appendChild(panel);
    renderShortcutSlot(box, s);
  }, slot);
  await page.clock.runFor(10);
}
export const recorder = '#test-panel .shortcut-recorder';
export const line = (page) => page.locator('#test-panel .shortcut-status').innerText();
export const lineIsError = (page) => page.evaluate(() => document.querySelector('#test-panel .shortcut-status').classList.contains('error'));
export const sets = async (page) => (await calls(page, 'cmd_set_shortcut')).map((c) => c.args);
export const settle = (page) => page.clock.runFor(10);

export async function startRecording(page) {
  await page.click(recorder);
  await settle(page);
  assert.equal(await page.innerText(recorder), 'Press keys · Esc to cancel');
}
