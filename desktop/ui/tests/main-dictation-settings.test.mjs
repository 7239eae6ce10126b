// Settings › Dictation in the main window: applying the dictation shortcut and reporting
// only what the desktop answered (Undo, a system conflict, failures that say what is
// active now), the pending enable that a later access check turns on, the recovery
// shortcuts and their problem line, and shortcuts carried over from elsewhere. The key
// recorder itself: main-dictation-recorder; the section's other settings:
// main-dictation-options.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { setAnswers, SENTINEL } from './live-answers.mjs';
import { clickInView } from './main-support.mjs';
import { ON, row, READY_ROWS, dictationPage, line, field, setCalls, startRecording, gesture, isoKey, text } from './main-dictation-support.mjs';

useBrowser();

test('Delete turns the shortcut off, Undo puts the previous one back, and Reset applies the default', async () => {
  const { context, page, problems } = await dictationPage({ cmd_set_shortcut: ON('CmdOrCtrl+Shift+Space', { enabled: false }) });
  try {
    await startRecording(page);
    await page.keyboard.press('Delete');
    await page.clock.runFor(10);
    assert.deepEqual(await setCalls(page), [{ slot: 'dictation', enabled: false, shortcut: 'CmdOrCtrl+Shift+Space', keycode: -1 }]);
    assert.equal(await line(page), 'Dictation shortcut turned off. Undo');
    assert.equal(await page.locator('#dict-shortcut-switch').isChecked(), false);
    await setAnswers(page, { cmd_set_shortcut: ON('CmdOrCtrl+Shift+Space') });
    await clickInView(page, '#dict-shortcut-line button');
    await page.clock.runFor(10);
    assert.deepEqual((await setCalls(page))[1], { slot: 'dictation', enabled: true, shortcut: 'CmdOrCtrl+Shift+Space', keycode: -1 });
    assert.equal(await line(page), 'Shortcut restored to Ctrl+Shift+Space.', 'a restore has no Undo');
    await page.clock.runFor(8000);
    assert.equal(await line(page), 'Shortcut enabled.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a system conflict offers Use anyway; other failures say what is active now', async () => {
  const conflict = 'Ctrl+Alt+T is a system shortcut for opening a terminal. Use it anyway?';
  const { context, page, problems } = await dictationPage({ cmd_set_shortcut: { error: conflict } });
  try {
    await startRecording(page);
    await gesture(page, ['Control', 'Alt', 'KeyT']);
    assert.equal(await line(page), 'Ctrl+Alt+T is a system shortcut for opening a terminal. Your shortcut is still Ctrl+Shift+Space. Use anyway Choose another');
    await setAnswers(page, { cmd_set_shortcut: ON('Control+Alt+T') });
    await page.getByRole('button', { name: 'Use anyway' }).click();
    await page.clock.runFor(10);
    assert.deepEqual((await setCalls(page))[1], { slot: 'dictation', enabled: true, shortcut: 'Control+Alt+T', keycode: -1, allowSystem: true });
    assert.equal(await field(page), 'Ctrl+Alt+T');

    await setAnswers(page, { cmd_set_shortcut: { error: 'Could not register the shortcut.' }, cmd_shortcut_status: { error: 'gone' } });
    await clickInView(page, '#dict-shortcut-switch');
    await page.clock.runFor(10);
    assert.equal(
      await line(page),
      'Could not register the shortcut. Your shortcut is still Ctrl+Alt+T. Could not verify the current shortcut. Reopen Settings to check it.',
    );
    assert.equal(await page.locator('#dict-shortcut-switch').isChecked(), true, 'the switch shows what is still active');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a shortcut saved off for lack of Accessibility turns on once after access is granted and checked', async () => {
  const missing = [row('accessibility', 'denied', false), row('microphone', 'granted')];
  const { context, page, problems } = await dictationPage({
    cmd_macos_permission_rows: { value: missing },
    cmd_set_shortcut: ON('Alt+D', { enabled: false, message: 'Allow Accessibility first.' }),
  });
  try {
    await startRecording(page);
    await gesture(page, ['Alt', 'KeyD']);
    assert.equal(await line(page), 'Saved Alt+D, but it is off. Allow Accessibility first. Check again');
    assert.equal(await page.locator('#dict-retry-enable').isVisible(), true);
    assert.equal(await page.locator('#dict-access-rows li[data-kind="accessibility"]').getAttribute('data-state'), 'missing');

    await page.getByRole('button', { name: 'Check again' }).click();
    await page.clock.runFor(10);
    assert.equal(await line(page), 'Still needed: Accessibility. Then enable Alt+D. Check again');
    assert.equal((await setCalls(page)).length, 1, 'checking with access missing never applies');

    await setAnswers(page, { cmd_macos_permission_rows: { value: READY_ROWS }, cmd_set_shortcut: ON('Alt+D') });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.clock.runFor(10);
    assert.deepEqual((await setCalls(page)).slice(1), [{ slot: 'dictation', enabled: true, shortcut: 'Alt+D', keycode: -1 }], 'enabled once');
    assert.equal(await line(page), 'Shortcut enabled.');
    assert.equal(await page.locator('#dict-retry-enable').isVisible(), false);
    await page.evaluate(() => window.recheckDictationAccess());
    await page.clock.runFor(10);
    assert.equal((await setCalls(page)).length, 2, 'a later check does not apply again');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('recovery shortcuts need a modifier and show the launch problem and warnings that mention a shortcut', async () => {
  const { context, page, problems } = await dictationPage({
    cmd_shortcut_status: ON('CmdOrCtrl+Alt+V'),
    cmd_dictation_shortcut_error: { value: 'Ctrl+Alt+V is taken by another app.' },
    cmd_set_shortcut: ON('Alt+H'),
  });
  try {
    assert.equal(await page.locator('#dict-recovery-problem').innerText(), 'Paste Last and Recent Dictations shortcuts are off: Ctrl+Alt+V is taken by another app.');
    await deliver(page, 'dictation:warning', 'Microphone is busy.');
    assert.match(await page.locator('#dict-recovery-problem').innerText(), /taken by another app/, 'warnings without a shortcut are not this line');
    await deliver(page, 'dictation:warning', `The history shortcut could not register ${SENTINEL}`);
    assert.ok((await page.locator('#dict-recovery-problem').innerText()).endsWith(`could not register ${SENTINEL}`));
    assert.equal(await page.locator('#dict-recovery-problem img, #dict-recovery-problem b').count(), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);

    await startRecording(page, '#dict-history-field');
    await gesture(page, ['F5']);
    assert.equal(await page.locator('#dict-history-line').innerText(), 'Press Ctrl, Alt or Super with another key.');
    await isoKey(page, 'keydown');
    await isoKey(page, 'keyup');
    await page.clock.runFor(10);
    assert.match(await page.locator('#dict-history-line').innerText(), /^The º \/ § key can only start dictation/);
    await gesture(page, ['Alt', 'KeyH']);
    assert.deepEqual(await setCalls(page, 'dictation_history'), [{ slot: 'dictation_history', enabled: true, shortcut: 'Alt+H', keycode: -1 }]);
    assert.equal(await page.locator('#dict-history-line').innerText(), 'Shortcut set to Alt+H.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a carried-over Fn shortcut says it cannot work here; Caps Lock from Quick picks goes with its key code', async () => {
  const { context, page, problems } = await dictationPage({
    cmd_shortcut_status: ON('fn', { enabled: false }),
    cmd_set_shortcut: ON('CapsLock'),
  });
  try {
    assert.equal(await line(page), 'Fn / Globe isn’t available on this computer. Record another shortcut.');
    assert.equal(await field(page), 'fn');
    await page.selectOption('#dict-picks-select', 'CapsLock');
    await page.clock.runFor(10);
    assert.deepEqual(await setCalls(page), [{ slot: 'dictation', enabled: true, shortcut: 'CapsLock', keycode: 57 }]);
    assert.equal(await field(page), 'Caps Lock');
    assert.equal(await page.locator('#dict-reset').isVisible(), true, 'Reset shows while another shortcut is set');
    assert.deepEqual(await page.locator('#dict-access-rows li').evaluateAll((els) => els.map((e) => e.dataset.kind)), ['accessibility', 'microphone', 'inputMonitoring']);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// The registry's status is the program's own sentence: it reads in the interface's
// language, the shortcut as the user types it.
test('the shortcut status reads in Portuguese', async () => {
  const { context, page } = await dictationPage({
    cmd_get_ui_language: { value: 'pt-BR' },
    cmd_shortcut_status: ON('CmdOrCtrl+Shift+Space', {
      message: 'Active. Hold Ctrl+Shift+Space to dictate, or tap to lock and tap again to stop.',
    }),
  });
  try {
    await page.waitForFunction(() => document.documentElement.lang === 'pt-BR');
    assert.equal(await line(page), 'Ativo. Segure Ctrl+Shift+Space para ditar, ou toque para travar e toque de novo para parar.');
  } finally {
    await context.close();
  }
});

// The Paste Last and Recent Dictations lines say the program's own status too.
test('the recovery shortcuts\' status reads in Portuguese', async () => {
  const { context, page } = await dictationPage({
    cmd_get_ui_language: { value: 'pt-BR' },
    cmd_shortcut_status: { value: { shortcut: 'CmdOrCtrl+Alt+V', enabled: false, pending: false, message: 'Off.', needsPermission: false } },
  });
  try {
    await page.waitForFunction(() => document.documentElement.lang === 'pt-BR');
    await page.clock.runFor(50);
    for (const id of ['#dict-paste-line', '#dict-history-line']) assert.equal(await text(page, id), 'Desativado.', id);
  } finally {
    await context.close();
  }
});
