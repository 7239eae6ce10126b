// Settings › General › Shortcuts in the main window against the live mock: the
// quick-thought, live-transcript and palette keys drawn from their rows, switched on and
// chosen with the arguments their rows read, and a refused change shown and drawn back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { calls, setAnswers, assertGranted } from './live-answers.mjs';
import { inSettings } from './main-settings-support.mjs';

useBrowser();

const choices = (key, ...others) =>
  [key, ...others].map((value) => ({ value, label: value.replace('CmdOrCtrl', 'Ctrl').replaceAll('+', ' + ') }));
const QUICK = choices('CmdOrCtrl+Shift+M', 'CmdOrCtrl+Shift+J', 'CmdOrCtrl+Shift+T');
const LIVE = choices('CmdOrCtrl+Shift+L', 'CmdOrCtrl+Alt+L', 'CmdOrCtrl+Shift+T');
const PALETTE = choices('CmdOrCtrl+Shift+K', 'CmdOrCtrl+Shift+O', 'CmdOrCtrl+Shift+U');
const row = (enabled, shortcut, list) => ({ value: { enabled, shortcut, choices: list } });
const args = (page, name) => calls(page, name).then((list) => list.map((c) => c.args));

test('Shortcuts: each key is drawn from its row, switched on and chosen through it', async () => {
  const { context, page, problems } = await inSettings({
    cmd_global_hotkey_settings: row(false, 'CmdOrCtrl+Shift+M', QUICK),
    cmd_live_shortcut_settings: row(false, 'CmdOrCtrl+Shift+L', LIVE),
    cmd_palette_settings: row(true, 'CmdOrCtrl+Shift+K', PALETTE),
    cmd_set_global_hotkey: row(true, 'CmdOrCtrl+Shift+M', QUICK),
    cmd_set_live_shortcut: row(false, 'CmdOrCtrl+Alt+L', LIVE),
  });
  try {
    const options = (id) => page.locator(`#${id} option`).allInnerTexts();
    assert.deepEqual(await options('set-quick-thought-keys'), QUICK.map((c) => c.label));
    assert.equal(await page.locator('#set-quick-thought-switch').isChecked(), false);
    assert.equal(await page.locator('#set-palette-switch').isChecked(), true);
    assert.equal(await page.locator('#set-palette-keys').inputValue(), 'CmdOrCtrl+Shift+K');

    await page.click('#set-quick-thought-switch');
    await page.clock.runFor(20);
    assert.deepEqual(await args(page, 'cmd_set_global_hotkey'), [{ enabled: true, shortcut: 'CmdOrCtrl+Shift+M' }]);
    assert.equal(await page.locator('#set-quick-thought-switch').isChecked(), true);

    // Another key while the switch is off only chooses it.
    await page.selectOption('#set-live-keys', 'CmdOrCtrl+Alt+L');
    await page.clock.runFor(20);
    assert.deepEqual(await args(page, 'cmd_set_live_shortcut'), [{ enabled: false, shortcut: 'CmdOrCtrl+Alt+L' }]);
    assert.equal(await page.locator('#set-live-keys').inputValue(), 'CmdOrCtrl+Alt+L');
    assert.equal(await page.locator('#set-keys-status').isVisible(), false);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Shortcuts: a refused change says why and shows the key the program still runs', async () => {
  const refusal = 'CmdOrCtrl+Shift+O is already used by the quick thought hotkey shortcut';
  const { context, page, problems } = await inSettings({
    cmd_global_hotkey_settings: row(true, 'CmdOrCtrl+Shift+O', QUICK),
    cmd_live_shortcut_settings: row(false, 'CmdOrCtrl+Shift+L', LIVE),
    cmd_palette_settings: row(true, 'CmdOrCtrl+Shift+K', PALETTE),
    cmd_set_palette_shortcut: { error: refusal },
  });
  try {
    // A key the file names outside the choices is kept as it is.
    assert.equal(await page.locator('#set-quick-thought-keys').inputValue(), 'CmdOrCtrl+Shift+O');
    await page.selectOption('#set-palette-keys', 'CmdOrCtrl+Shift+O');
    await page.clock.runFor(20);
    assert.deepEqual(await args(page, 'cmd_set_palette_shortcut'), [{ enabled: true, shortcut: 'CmdOrCtrl+Shift+O' }]);
    assert.equal(await page.locator('#set-keys-status').innerText(), `Command palette shortcut not changed: ${refusal}`);
    assert.equal(await page.locator('#set-palette-keys').inputValue(), 'CmdOrCtrl+Shift+K');
    assert.equal(await page.locator('#set-palette-keys').isDisabled(), false);

    // Read again when Settings reloads; a change that then goes through clears the line.
    await setAnswers(page, { cmd_set_palette_shortcut: row(false, 'CmdOrCtrl+Shift+K', PALETTE) });
    await page.click('#set-palette-switch');
    await page.clock.runFor(20);
    assert.equal(await page.locator('#set-keys-status').isVisible(), false);
    assert.equal(await page.locator('#set-palette-switch').isChecked(), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
