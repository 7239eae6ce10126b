// The Dictation section's key recorder in the main window: what it records and what it
// refuses and why, Super held while another key is let go, the ISO key, every way out
// leaving capture mode and the shortcut unchanged, and capture mode refused or not left.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { calls, setAnswers, assertGranted } from './live-answers.mjs';
import { ON, row, READY_ROWS, DICTATION, dictationPage, lineOf, line, field, text, setCalls, captureCalls, startRecording, gesture, isoKey } from './main-dictation-support.mjs';

useBrowser();

test('the recorder records combinations and function keys, and refuses a typing key alone', async () => {
  const cases = [
    { keys: ['Alt', 'KeyA'], shortcut: 'Alt+A', label: 'Alt+A' },
    { keys: ['F5'], shortcut: 'F5', label: 'F5' },
    { keys: ['Shift', 'F5'], shortcut: 'Shift+F5', label: 'Shift+F5' },
    { keys: ['Control', 'Shift', 'KeyK'], shortcut: 'Control+Shift+K', label: 'Ctrl+Shift+K' },
  ];
  // One page: the recorder starts afresh after each commit.
  const first = await dictationPage();
  try {
    for (const [i, c] of cases.entries()) {
      await setAnswers(first.page, { cmd_set_shortcut: ON(c.shortcut) });
      await startRecording(first.page);
      assert.match(await line(first.page), /^Recording\. Hold the keys you want, then let go\./);
      await gesture(first.page, c.keys);
      assert.deepEqual((await setCalls(first.page)).slice(i), [{ slot: 'dictation', enabled: true, shortcut: c.shortcut, keycode: -1 }], c.shortcut);
      assert.deepEqual((await captureCalls(first.page)).slice(2 * i), [true, false], 'capture mode entered and left once');
      assert.equal(await line(first.page), `Shortcut set to ${c.label}. Undo`);
      assert.equal(await field(first.page), c.label);
    }
    assert.deepEqual(first.problems, []);
  } finally {
    await first.context.close();
  }

  const { context, page, problems } = await dictationPage();
  try {
    await startRecording(page);
    await gesture(page, ['KeyA']);
    assert.match(await line(page), /^A typing key on its own would stop working everywhere\./);
    await gesture(page, ['Control']);
    assert.match(await line(page), /^A modifier on its own can’t be recorded yet\./);
    assert.deepEqual(await setCalls(page), [], 'nothing applied');
    assert.ok(await page.evaluate(() => window.isRecordingShortcut()), 'still recording after refusals');
    await page.keyboard.press('Escape');
    await page.clock.runFor(10);
    assert.equal(await line(page), 'Recording cancelled. Your shortcut is unchanged.');
    assert.deepEqual(await captureCalls(page), [true, false]);
    assert.equal(await field(page), 'Ctrl+Shift+Space', 'the default shows with Linux modifier names');
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Super held while V is let go commits Super+V once, when Super is let go', async () => {
  const { context, page, problems } = await dictationPage({ cmd_set_shortcut: ON('Super+V') });
  try {
    await startRecording(page);
    await gesture(page, ['Meta', 'KeyV'], ['KeyV']);
    assert.deepEqual(await setCalls(page), [], 'nothing until every key is up');
    assert.equal(await field(page), 'Super+V', 'the held combination shows');
    await page.keyboard.up('Meta');
    await page.clock.runFor(10);
    assert.deepEqual(await setCalls(page), [{ slot: 'dictation', enabled: true, shortcut: 'Super+V', keycode: -1 }]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the ISO key is refused with Shift, records alone with key code 10 and asks for keyboard monitoring', async () => {
  const { context, page, problems } = await dictationPage({ cmd_set_shortcut: ON('IntlBackslash', { keycode: 10 }) });
  try {
    assert.deepEqual(await page.locator('#dict-access-rows li').evaluateAll((els) => els.map((e) => e.dataset.kind)), ['accessibility', 'microphone']);
    await startRecording(page);
    await page.keyboard.down('Shift');
    await isoKey(page, 'keydown', true);
    await isoKey(page, 'keyup', true);
    await page.keyboard.up('Shift');
    await page.clock.runFor(10);
    assert.match(await line(page), /^The º \/ § key only works on its own\./);
    assert.deepEqual(await setCalls(page), []);
    await isoKey(page, 'keydown');
    await isoKey(page, 'keyup');
    await page.clock.runFor(10);
    assert.deepEqual(await setCalls(page), [{ slot: 'dictation', enabled: true, shortcut: 'IntlBackslash', keycode: 10 }]);
    assert.equal(await line(page), 'Shortcut set to §. While it is on, this key no longer types § in any app. Undo');
    assert.equal(await page.evaluate(() => localStorage.getItem('pellum.shortcut.isoKeyGlyph')), '§');
    assert.deepEqual(
      await page.locator('#dict-access-rows li').evaluateAll((els) => els.map((e) => e.dataset.kind)),
      ['accessibility', 'microphone', 'inputMonitoring'],
    );
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('every way out leaves capture mode and the shortcut unchanged', async () => {
  const ways = [
    { name: '30 s without keys', run: (page) => page.clock.runFor(30000), says: 'No shortcut detected in 30 seconds. Your shortcut is unchanged.' },
    { name: 'the window losing focus', run: (page) => page.evaluate(() => window.dispatchEvent(new Event('blur'))), says: 'Recording stopped because Pellum lost focus. Your shortcut is unchanged.' },
    { name: 'a press outside the field', run: (page) => page.mouse.click(5, 700), says: 'Recording stopped. Your shortcut is unchanged.' },
    { name: 'leaving the section', run: (page) => page.evaluate(() => (document.getElementById('panel-dictation').hidden = true)), says: 'Recording stopped. Your shortcut is unchanged.' },
  ];
  const { context, page, problems } = await dictationPage();
  try {
    for (const [i, way] of ways.entries()) {
      if (i === 3) await page.evaluate(() => (document.getElementById('panel-dictation').hidden = false));
      await startRecording(page);
      await page.clock.runFor(29000);
      assert.ok(await page.evaluate(() => window.isRecordingShortcut()), `${way.name}: still recording before`);
      await way.run(page);
      await page.clock.runFor(1000);
      assert.equal(await page.evaluate(() => window.isRecordingShortcut()), false, way.name);
      assert.deepEqual((await captureCalls(page)).slice(2 * i), [true, false], way.name);
      assert.equal(await line(page), way.says, way.name);
    }
    assert.deepEqual(await setCalls(page), [], 'the shortcut was never applied');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('capture mode refused or not left: the person is told, and the status is read again', async () => {
  const { context, page, problems } = await dictationPage({ cmd_set_shortcut_capture: { error: 'A recording is under way.' } });
  try {
    await startRecording(page);
    assert.ok((await line(page)).startsWith('Couldn’t start recording a shortcut: A recording is under way.'), await line(page));
    assert.equal(await page.evaluate(() => window.isRecordingShortcut()), false);
    assert.deepEqual(await captureCalls(page), [true, false, false], 'leaving is tried, then once more');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
  const second = await dictationPage({ cmd_set_shortcut: ON('Alt+A') });
  try {
    await startRecording(second.page);
    await setAnswers(second.page, { cmd_set_shortcut_capture: { error: 'The shortcut service stopped.' } });
    const before = (await calls(second.page, 'cmd_shortcut_status')).length;
    await second.page.keyboard.press('Escape');
    await second.page.clock.runFor(10);
    assert.equal(await line(second.page), 'Could not finish shortcut recording. Check its status before enabling it again. The shortcut service stopped.');
    assert.ok((await calls(second.page, 'cmd_shortcut_status')).length > before, 'the status is read again');
    assert.deepEqual(second.problems, []);
  } finally {
    await second.context.close();
  }
});


// A key as the browser sends it, with the fields a real keyboard would set.
const sendKey = (page, init) =>
  page.evaluate((i) => {
    for (const type of ['keydown', 'keyup']) window.dispatchEvent(new KeyboardEvent(type, { bubbles: true, cancelable: true, ...i }));
  }, init);

test('keys that cannot be shortcuts are refused with their reason, and Tab ends recording', async () => {
  const refusals = [
    { name: 'composing', init: { code: 'KeyA', key: 'a', ctrlKey: true, isComposing: true }, says: 'An input method is composing text.' },
    { name: 'AltGr', init: { code: 'AltRight', key: 'AltGraph' }, says: 'AltGr combinations change with the keyboard layout' },
    { name: 'Esc with Ctrl', init: { code: 'Escape', key: 'Escape', ctrlKey: true }, says: 'Esc is reserved for cancelling dictation.' },
    { name: 'F21', init: { code: 'F21', key: 'F21' }, says: 'Pellum only supports function keys up to F20.' },
    { name: 'volume', init: { code: 'AudioVolumeUp', key: 'AudioVolumeUp' }, says: 'Media, volume and brightness keys are handled by your desktop' },
    { name: 'no name', init: { code: 'Lang1', key: 'Lang1', ctrlKey: true }, says: 'Pellum can’t use that key as a shortcut' },
    { name: 'Caps Lock', init: { code: 'CapsLock', key: 'CapsLock' }, says: 'Caps Lock can’t be recorded here. Pick Caps Lock from Quick picks.' },
  ];
  const { context, page, problems } = await dictationPage();
  try {
    await startRecording(page);
    for (const r of refusals) {
      await sendKey(page, r.init);
      await page.clock.runFor(10);
      assert.ok((await line(page)).startsWith(r.says), `${r.name}: ${await line(page)}`);
      assert.ok(await page.evaluate(() => window.isRecordingShortcut()), `${r.name}: still recording`);
    }
    assert.deepEqual(await setCalls(page), [], 'nothing applied');
    await page.keyboard.press('Tab');
    await page.clock.runFor(10);
    assert.equal(await line(page), 'Recording stopped. Your shortcut is unchanged.');
    assert.equal(await page.evaluate(() => window.isRecordingShortcut()), false);
    assert.deepEqual(await captureCalls(page), [true, false]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
