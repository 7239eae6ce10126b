// The console's Recall panel against the live mock with the real terminal emulator: the
// experience it chooses from the readiness, the terminal's shadow of the input line
// (no meeting reaches the agent before a question is submitted), the session's output
// and end, the panel's width and phases, the weekly view, and links in answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { openConsole, withStorage, IDLE_STATUS } from './console-support.mjs';
import { setAnswers, calls, assertGranted, SENTINEL, missingTranslations } from './live-answers.mjs';

useBrowser();

const MEETING = '/home/ana/Pellum/notes/2026-03-01 weekly sync.md';
const READY = { nativeAvailable: false, terminalAvailable: true, terminalAuthenticated: true, assistantName: 'Claude Code', message: '' };
const TERMINAL = {
  cmd_recall_chat_readiness: { value: READY },
  cmd_spawn_terminal: { value: 'assistant' },
  cmd_pty_input: { value: null },
  cmd_pty_resize: { value: null },
  cmd_pty_kill: { value: null },
  cmd_prepare_recall_terminal_meeting: { value: null },
  cmd_apply_recall_window_layout: { value: null },
};
const b64 = (text) => Buffer.from(text).toString('base64');
const ptyInputs = async (page) => (await calls(page, 'cmd_pty_input')).map((c) => c.args.data).join('');
const prepares = async (page) => (await calls(page, 'cmd_prepare_recall_terminal_meeting')).map((c) => c.args);
const notice = (page) => page.evaluate(() => ($('recall-notice').hidden ? '' : $('recall-notice-text').textContent));
const settle = (page) => page.evaluate(() => recallState.inputQueue);

// Opens the console with the terminal experience and a prompt on the screen, ready to type.
async function terminalConsole(answers = {}, options = {}) {
  const opened = await openConsole({ ...TERMINAL, ...answers }, options);
  const { page } = opened;
  await page.evaluate((m) => (m ? openRecallOnMeeting(m, 'Weekly sync') : openRecall()), options.meeting || null);
  await deliver(page, 'pty:data:assistant', b64('> '));
  await page.clock.runFor(300);
  await page.click('#recall-terminal .xterm');
  return opened;
}
async function type(page, text) {
  await page.keyboard.type(text);
  await settle(page);
}
async function press(page, key) {
  await page.keyboard.press(key);
  await settle(page);
}

test('"/login" and Return in a fresh session reach the agent without any meeting being prepared', async () => {
  const { context, page, problems } = await terminalConsole();
  try {
    assert.deepEqual((await calls(page, 'cmd_spawn_terminal')).map((c) => c.args.mode), ['deferred']);
    await type(page, '/login');
    await press(page, 'Enter');
    assert.equal(await ptyInputs(page), '/login\r');
    assert.deepEqual(await prepares(page), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
