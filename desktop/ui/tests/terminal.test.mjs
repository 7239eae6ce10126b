// The terminal window and its colour theme: the theme script alone under node, then the
// window in chromium with the real terminal emulator: the session named by the fragment
// or the label, output only from this session's event and decoded from Base64 as bytes,
// input sent while the session lives and never after it ended, and the terminal's text
// never translated.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { deliver, useBrowser } from './harness.mjs';
import { openLive, calls, assertGranted, missingTranslations } from './live-answers.mjs';

const ui = process.env.PELLUM_UI_DIR;

test('the theme has every colour in dark and light, and hands out copies', () => {
  const load = (dark) => {
    const sandbox = { matchMedia: () => ({ matches: dark }) };
    vm.createContext(sandbox);
    vm.runInContext(fs.readFileSync(path.join(ui, 'vendor/xterm/orvane-theme.js'), 'utf8'), sandbox);
    return sandbox;
  };
  const dark = load(true);
  const light = load(false);
  assert.equal(dark.ORVANE_XTERM_THEME_QUERY, '(prefers-color-scheme: dark)');
  assert.equal(dark.ORVANE_XTERM_THEME.background, '#0d0d0b');
  assert.equal(light.ORVANE_XTERM_THEME.background, '#f8f4ed');
  const keys = Object.keys(dark.getOrvaneTheme(true));
  assert.equal(keys.length, 22);
  assert.deepEqual(Object.keys(dark.getOrvaneTheme(false)), keys);
  const cases = [
    [true, 'cursor', '#30d158'], [false, 'cursor', '#c96b4e'], [true, 'selectionBackground', 'rgba(48, 209, 88, 0.18)'],
    [false, 'brightWhite', '#ffffff'], [true, 'brightBlack', '#6b6760'], [false, 'white', '#efebe2'],
  ];
  for (const [isDark, key, value] of cases) assert.equal(dark.getOrvaneTheme(isDark)[key], value, `${isDark} ${key}`);
  const mine = dark.getOrvaneTheme(true);
  mine.background = '#000000';
  assert.equal(dark.getOrvaneTheme(true).background, '#0d0d0b');
});

useBrowser();

const base = {
  cmd_terminal_info: { value: 'Recall · Weekly sync' },
  cmd_pty_input: { value: null },
  cmd_pty_resize: { value: null },
  cmd_pty_kill: { value: null },
  cmd_get_ui_language: { value: 'en' },
};

async function terminal(hash = '', answers = {}) {
  const opened = await openLive('terminal', `terminal.html${hash}`, { ...base, ...answers });
  await opened.page.waitForSelector('.xterm-rows');
  return opened;
}
const screen = (page) => page.locator('.xterm-rows').innerText();
async function until(page, fn, what) {
  const deadline = Date.now() + 30000;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}
const b64 = (bytes) => Buffer.from(bytes).toString('base64');

test('the fragment names the session whatever the label, and only its own output is written', async () => {
  const { context, page, problems } = await terminal('#assistant');
  try {
    assert.deepEqual((await calls(page, 'cmd_terminal_info')).map((c) => c.args), [{ sessionId: 'assistant' }]);
    await until(page, async () => (await page.title()) === 'Recall · Weekly sync', 'the title');
    assert.equal(await page.locator('#title').innerText(), 'Recall · Weekly sync');
    assert.equal(await page.evaluate(async () => (await import('/scripts/terminal-window.js')).PellumTerminalWindow.decode('aGVsbG8=').length), 5);
    await deliver(page, 'pty:data:terminal', b64(Buffer.from('NOT-MINE')));
    await deliver(page, 'pty:data:assistant', 'aGVsbG8=');
    // One character split across two events still arrives whole.
    const accented = Buffer.from(' café!');
    await deliver(page, 'pty:data:assistant', b64(accented.subarray(0, 5)));
    await deliver(page, 'pty:data:assistant', b64(accented.subarray(5)));
    await until(page, async () => (await screen(page)).includes('hello café!'), 'the output');
    assert.doesNotMatch(await screen(page), /NOT-MINE/);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('without a fragment the window label names the session and the default title shows', async () => {
  const { context, page } = await terminal('', { cmd_terminal_info: { error: 'unknown session' } });
  try {
    assert.deepEqual((await calls(page, 'cmd_terminal_info')).map((c) => c.args), [{ sessionId: 'terminal' }]);
    await until(page, async () => (await page.title()) === 'Pellum Assistant', 'the default title');
    assert.equal(await page.locator('#title').innerText(), 'Pellum Assistant');
  } finally {
    await context.close();
  }
});

test('typing goes to the session while it lives; after it exits typing sends nothing', async () => {
  const { context, page } = await terminal('#assistant');
  try {
    await page.click('.xterm');
    await page.keyboard.type('ls');
    await until(page, async () => (await calls(page, 'cmd_pty_input')).length === 2, 'the input');
    assert.deepEqual((await calls(page, 'cmd_pty_input')).map((c) => c.args), [
      { sessionId: 'assistant', data: 'l' },
      { sessionId: 'assistant', data: 's' },
    ]);
    await deliver(page, 'pty:exit:assistant', null);
    await until(page, async () => page.locator('#banner').isVisible(), 'the exit banner');
    assert.equal(await page.locator('#banner span').innerText(), 'Session ended.');
    assert.equal(await page.getAttribute('#dot', 'data-state'), 'exited');
    assert.deepEqual((await calls(page, 'cmd_pty_kill')).map((c) => c.args), [{ sessionId: 'assistant' }]);
    assert.deepEqual(await missingTranslations(page), []);
    await page.click('.xterm');
    await page.keyboard.type('x');
    await new Promise((r) => setTimeout(r, 200));
    assert.equal((await calls(page, 'cmd_pty_input')).length, 2);
    const resizes = await calls(page, 'cmd_pty_resize');
    assert.ok(resizes.every((c) => c.args.sessionId === 'assistant' && c.args.cols > 0 && c.args.rows > 0));
    await assertGranted(page, 'terminal');
  } finally {
    await context.close();
  }
});

test('in pt-BR the header is Portuguese and the terminal text is never translated', async () => {
  const { context, page } = await terminal('#assistant', {
    cmd_get_ui_language: { value: 'pt-BR' },
    cmd_terminal_info: { value: 'Close' },
  });
  try {
    await until(page, async () => (await page.evaluate(() => document.documentElement.lang)) === 'pt-BR', 'the locale');
    assert.equal(await page.locator('#end').innerText(), 'Encerrar sessão');
    await deliver(page, 'pty:data:assistant', b64(Buffer.from('Close')));
    await until(page, async () => (await screen(page)).includes('Close'), 'the output');
    await new Promise((r) => setTimeout(r, 100));
    assert.match(await screen(page), /Close/);
    assert.doesNotMatch(await screen(page), /Fechar/);
    assert.equal(await page.locator('#title').innerText(), 'Close', 'a session title is not translated');
  } finally {
    await context.close();
  }
});
