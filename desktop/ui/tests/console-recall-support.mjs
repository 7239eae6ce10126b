// The console's Recall panel opened against the live mock with a ready terminal agent, and
// the readers and keys its tests share.
import { deliver } from './harness.mjs';
import { openConsole, text } from './console-support.mjs';
import { calls } from './live-answers.mjs';

export const MEETING = '/home/ana/Pellum/notes/2026-03-01 weekly sync.md';
export const READY = { nativeAvailable: false, terminalAvailable: true, terminalAuthenticated: true, assistantName: 'Claude Code', message: '' };
export const TERMINAL = {
  cmd_recall_chat_readiness: { value: READY },
  cmd_spawn_terminal: { value: 'assistant' },
  cmd_pty_input: { value: null },
  cmd_pty_resize: { value: null },
  cmd_pty_kill: { value: null },
  cmd_prepare_recall_terminal_meeting: { value: null },
  cmd_apply_recall_window_layout: { value: null },
};
export const b64 = (text) => Buffer.from(text).toString('base64');
export const ptyInputs = async (page) => (await calls(page, 'cmd_pty_input')).map((c) => c.args.data).join('');
export const prepares = async (page) => (await calls(page, 'cmd_prepare_recall_terminal_meeting')).map((c) => c.args);
export const notice = (page) => page.evaluate(() => ($('recall-notice').hidden ? '' : $('recall-notice-text').textContent));
export const settle = (page) => page.evaluate(() => recallState.inputQueue);
// Lets the page's pending answers and due timers run (the clock stands still otherwise).
export async function flush(page) {
  for (let i = 0; i < 3; i++) await page.clock.runFor(1);
}

// Opens the console with the terminal experience and a prompt on the screen, ready to type.
export async function terminalConsole(answers = {}, options = {}) {
  const opened = await openConsole({ ...TERMINAL, ...answers }, options);
  const { page } = opened;
  await page.evaluate((m) => (m ? openRecallOnMeeting(m, 'Weekly sync') : openRecall()), options.meeting || null);
  await deliver(page, 'pty:data:assistant', b64('> '));
  await page.clock.runFor(300);
  await page.click('#recall-terminal .xterm');
  return opened;
}
export async function type(page, text) {
  await page.keyboard.type(text);
  await settle(page);
}
export async function press(page, key) {
  await page.keyboard.press(key);
  await settle(page);
}

// The terminal's buffer as one text, wrapped rows joined.
export const terminalText = (page) =>
  page.evaluate(() => {
    const b = recallState.term.buffer.active;
    let out = '';
    for (let i = 0; i < b.length; i++) {
      const line = b.getLine(i);
      out += (line.isWrapped ? '' : '\n') + line.translateToString(true);
    }
    return out;
  });
export const visible = (page, id) => page.evaluate((i) => !$(i).hidden && $(i).offsetParent !== null, id);
