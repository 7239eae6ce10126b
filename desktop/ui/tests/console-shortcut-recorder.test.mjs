// The shared key recorder inside a shortcut slot against the mock: which presses make a
// shortcut, every way out of a recording (saved, or the old binding put back once) and
// the failures on the way.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openConsole } from './console-support.mjs';
import { calls } from './live-answers.mjs';
import { status, slotPage, recorder, line, lineIsError, sets, settle, startRecording } from './console-shortcuts-support.mjs';

useBrowser();


test('Shift alone keeps listening, M alone records nothing, Shift+M records with its key code', async () => {
  const { context, page } = await slotPage('quick_thought');
  try {
    await startRecording(page);
    assert.deepEqual((await calls(page, 'cmd_suspend_shortcut')).map((c) => c.args), [{ slot: 'quick_thought' }]);
    await page.keyboard.press('Shift');
    await page.keyboard.press('m');
    await page.keyboard.press('F5');
    await settle(page);
    assert.equal(await page.innerText(recorder), 'Press keys · Esc to cancel');
    assert.deepEqual(await sets(page), []);
    await page.keyboard.press('Shift+M');
    await settle(page);
    assert.deepEqual((await calls(page, 'cmd_probe_shortcut')).map((c) => c.args), [{ keycode: 46 }]);
    assert.deepEqual(await sets(page), [{ slot: 'quick_thought', enabled: true, shortcut: 'Shift+M', keycode: 46 }]);
    assert.equal(await page.innerText(recorder), 'Shift+M');
    assert.equal(await page.evaluate((r) => document.querySelector(r).classList.contains('is-recording'), recorder), false);
  } finally {
    await context.close();
  }
});

test('key presses build shortcuts in the modifier order, with key codes from the code, the name or the legacy code', async () => {
  const { context, page } = await openConsole();
  try {
    const built = await page.evaluate(() =>
      [
        { code: 'Space', key: ' ', ctrlKey: true, shiftKey: true },
        { code: 'KeyV', key: 'v', ctrlKey: true, altKey: true, shiftKey: true },
        { code: 'F5', key: 'F5', ctrlKey: true },
        { code: '', key: 'ArrowUp', altKey: true },
        { code: '', key: 'Unidentified', keyCode: 35, ctrlKey: true },
        { code: 'CapsLock', key: 'CapsLock' },
        { code: '', key: 'Fn' },
        { code: 'KeyK', key: 'k', metaKey: true },
        { code: 'ShiftLeft', key: 'Shift', shiftKey: true },
      ].map((e) => OrvaneShortcuts.build(new KeyboardEvent('keydown', e))),
    );
    assert.deepEqual(built, [
      { shortcut: 'CmdOrCtrl+Shift+Space', keycode: 49 },
      { shortcut: 'CmdOrCtrl+Shift+Alt+V', keycode: 9 },
      { shortcut: 'CmdOrCtrl+F5', keycode: 96 },
      { shortcut: 'Alt+Up Arrow', keycode: 126 },
      { shortcut: 'CmdOrCtrl+End', keycode: 119 },
      { shortcut: 'CapsLock', keycode: 57 },
      { shortcut: 'fn', keycode: 63 },
      null, // the Super key is not Ctrl on Linux
      null,
    ]);
  } finally {
    await context.close();
  }
});

test('a recovery slot refuses Caps Lock and keeps listening, then takes a combination', async () => {
  const { context, page } = await slotPage('dictation_paste_last', {
    cmd_shortcut_status: { value: status('dictation_paste_last', { shortcut: 'CmdOrCtrl+Alt+V' }) },
    cmd_set_shortcut: { value: status('dictation_paste_last', { shortcut: 'CmdOrCtrl+Alt+P', keycode: 35 }) },
  });
  try {
    await startRecording(page);
    await page.keyboard.press('CapsLock');
    await settle(page);
    assert.equal(await line(page), 'Use a key combination with Ctrl or Alt for recovery.');
    assert.equal(await page.innerText(recorder), 'Press keys · Esc to cancel');
    await page.keyboard.press('Control+Alt+p');
    await settle(page);
    assert.deepEqual(await sets(page), [{ slot: 'dictation_paste_last', enabled: true, shortcut: 'CmdOrCtrl+Alt+P', keycode: 35 }]);
  } finally {
    await context.close();
  }
});

test('every way out of a recording puts the old binding back once; a disabled one needs no call', async () => {
  const triggers = [
    ['Escape', (page) => page.keyboard.press('Escape')],
    ['a press outside', (page) => page.mouse.click(5, 700)],
    ['the window losing focus', (page) => page.evaluate(() => window.dispatchEvent(new Event('blur')))],
    ['30 s without keys', (page) => page.clock.runFor(30000)],
    ['Settings closing', (page) => page.evaluate(() => document.getElementById('settings-overlay').classList.remove('active'))],
    ['the tab panel going inactive', (page) => page.evaluate(() => (document.getElementById('test-panel').hidden = true))],
    ['Escape and a blur together', (page) => page.evaluate(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      window.dispatchEvent(new Event('blur'));
    })],
  ];
  for (const [what, trigger] of triggers) {
    const { context, page } = await slotPage('quick_thought', {
      cmd_set_shortcut: { value: status('quick_thought') },
    });
    try {
      await startRecording(page);
      await trigger(page);
      await settle(page);
      assert.deepEqual(await sets(page), [{ slot: 'quick_thought', enabled: true, shortcut: 'CmdOrCtrl+Shift+M', keycode: -1 }], what);
      assert.equal(await page.innerText(recorder), 'Ctrl+Shift+M', what);
      assert.equal(await page.isDisabled(recorder), false, what);
    } finally {
      await context.close();
    }
  }
  const { context, page } = await slotPage('quick_thought', {
    cmd_shortcut_status: { value: status('quick_thought', { enabled: false, message: 'Off.' }) },
  });
  try {
    await startRecording(page);
    await page.keyboard.press('Escape');
    await settle(page);
    assert.deepEqual(await sets(page), [], 'nothing was bound before');
  } finally {
    await context.close();
  }
});

test('a second recorder cancels the first before it starts; a click on the running one just cancels', async () => {
  const { context, page } = await slotPage('quick_thought', { cmd_set_shortcut: { value: status('quick_thought') } });
  try {
    await page.evaluate(() => {
      const box = document.createElement('div');
      box.id = 'second';
      document.getElementById('test-panel').appendChild(box);
      renderShortcutSlot(box, 'dictation');
    });
    await startRecording(page);
    await page.click('#second .shortcut-recorder');
    await settle(page);
    assert.equal(await page.innerText('#second .shortcut-recorder'), 'Press keys · Esc to cancel');
    assert.deepEqual((await calls(page, 'cmd_suspend_shortcut')).map((c) => c.args.slot), ['quick_thought', 'dictation']);
    assert.deepEqual((await sets(page)).map((a) => a.slot), ['quick_thought'], 'the first binding went back');
    await page.click('#second .shortcut-recorder');
    await settle(page);
    assert.deepEqual((await sets(page)).map((a) => a.slot), ['quick_thought', 'dictation']);
    assert.equal(await page.evaluate(() => OrvaneShortcutRecorder.recording()), false);
  } finally {
    await context.close();
  }
});

test('failures on the way: each restores what it must and says so', async () => {
  const cases = [
    {
      name: 'the suspension fails',
      answers: { cmd_suspend_shortcut: { error: 'busy' } },
      keys: null,
      line: 'Could not prepare the shortcut recorder. busy',
      sets: [],
    },
    {
      name: 'the probe says the keys are unavailable',
      answers: { cmd_probe_shortcut: { value: { supported: false } }, cmd_set_shortcut: { value: status('quick_thought') } },
      keys: 'Control+Shift+KeyJ',
      line: 'Shortcut was not changed. Those keys are unavailable on this platform.',
      sets: [{ slot: 'quick_thought', enabled: true, shortcut: 'CmdOrCtrl+Shift+M', keycode: -1 }],
    },
    {
      name: 'the save and the restore both fail',
      answers: { cmd_set_shortcut: { error: 'Shortcut manager lock poisoned' } },
      keys: 'Control+Shift+KeyJ',
      line: 'Could not restore the shortcut. Enable it again before using it. Shortcut manager lock poisoned',
      sets: [
        { slot: 'quick_thought', enabled: true, shortcut: 'CmdOrCtrl+Shift+J', keycode: 38 },
        { slot: 'quick_thought', enabled: true, shortcut: 'CmdOrCtrl+Shift+M', keycode: -1 },
      ],
      off: true,
    },
    {
      name: 'a missing permission saves it disabled',
      answers: {
        cmd_probe_shortcut: { value: { supported: true, needs_permission: true } },
        cmd_set_shortcut: { value: status('quick_thought', { enabled: false, shortcut: 'CmdOrCtrl+Shift+J', keycode: 38, message: 'Off.' }) },
      },
      keys: 'Control+Shift+KeyJ',
      line: 'Shortcut saved. Allow keyboard monitoring, then enable it.',
      sets: [{ slot: 'quick_thought', enabled: false, shortcut: 'CmdOrCtrl+Shift+J', keycode: 38 }],
      off: true,
    },
  ];
  for (const c of cases) {
    const { context, page } = await slotPage('quick_thought', c.answers);
    try {
      await page.click(recorder);
      await settle(page);
      if (c.keys) {
        await page.keyboard.press(c.keys);
        await settle(page);
      }
      assert.equal(await line(page), c.line, c.name);
      assert.equal(await lineIsError(page), true, c.name);
      assert.deepEqual(await sets(page), c.sets, c.name);
      assert.equal(await page.isDisabled(recorder), false, c.name);
      assert.equal(await page.evaluate(() => OrvaneShortcuts.status('quick_thought').enabled), !c.off, c.name);
    } finally {
      await context.close();
    }
  }
});
