// The shortcut slots against the mock: what a slot status shows, the mirror into the
// legacy keys, the macOS labels, the switch and the special keys. What runs at start:
// console-shortcuts-startup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openConsole } from './console-support.mjs';
import { setAnswers, assertGranted, missingTranslations, SENTINEL, caseAnswers } from './live-answers.mjs';
import { status, slotPage, reloadSlot, recorder, line, lineIsError, sets, settle } from './console-shortcuts-support.mjs';

useBrowser();

test('a slot status shows its keys, switch and line, first match; the desktop\'s own message shows as text', async () => {
  const cases = [
    { slot: 'dictation', s: { pending: true }, line: 'Starting Ctrl+Shift+Space...', error: false, on: true },
    { slot: 'dictation', s: { needsPermission: true }, line: 'Requires keyboard monitoring permission. Open your system settings to grant it.', error: true, on: true },
    { slot: 'dictation', s: {}, line: 'Hold Ctrl+Shift+Space to speak, or tap for hands-free. Escape cancels.', error: false, on: true },
    { slot: 'quick_thought', s: { message: 'Active.' }, line: 'Active.', error: false, on: true },
    { slot: 'dictation', s: { enabled: false, message: 'Off.' }, line: 'Hold to dictate, or tap to lock and tap again to stop.', error: false },
    { slot: 'quick_thought', s: { enabled: false, message: 'Off.' }, line: 'Hold to record a quick thought, or tap to lock and tap again to stop.', error: false },
    { slot: 'dictation', s: { enabled: false, message: SENTINEL }, line: SENTINEL, error: true },
    { slot: 'dictation', s: { shortcut: 'CapsLock', keycode: 57 }, keys: 'Caps Lock', line: 'Hold Caps Lock to speak, or tap for hands-free. Escape cancels.', error: false, on: true },
    { slot: 'dictation_paste_last', s: { shortcut: 'CmdOrCtrl+Alt+V', message: 'Ready.' }, keys: 'Ctrl+Alt+V', line: 'Ready.', error: false, on: true },
  ];
  // The slots read their status as the window loads: one window, reloaded per case.
  const { context, page, problems } = await slotPage(cases[0].slot, {}, caseAnswers);
  try {
    for (const c of cases) {
      await reloadSlot(page, c.slot, { cmd_shortcut_status: { value: status(c.slot, c.s) } });
      const what = `${c.slot} ${JSON.stringify(c.s)}`;
      assert.equal(await line(page), c.line, what);
      assert.equal(await lineIsError(page), c.error, what);
      if (c.keys) assert.equal(await page.innerText(recorder), c.keys, what);
      const on = await page.evaluate(() => {
        const t = document.querySelector('#test-panel .shortcut-toggle, #test-panel input[type=checkbox]');
        return t.type === 'checkbox' ? t.checked : t.textContent === 'On' && t.classList.contains('primary');
      });
      assert.equal(on, Boolean(c.on), what);
      if (c.s.message === SENTINEL) {
        assert.equal(await page.evaluate(() => window.__ran), undefined);
        assert.equal(await page.locator('#test-panel b').count(), 0);
        await assertGranted(page, 'main');
        assert.deepEqual(await missingTranslations(page), []);
        assert.deepEqual(problems, []);
      }
    }
  } finally {
    await context.close();
  }
});

test('the Quick Thought status is mirrored into the legacy keys and announced to the page', async () => {
  const { context, page } = await slotPage('quick_thought', {
    cmd_shortcut_status: { value: status('quick_thought', { enabled: false, shortcut: 'CmdOrCtrl+Alt+Q', message: 'Off.' }) },
  });
  try {
    await page.evaluate(() => {
      window.__changed = [];
      window.addEventListener('orvane:shortcut-changed', (e) => window.__changed.push(e.detail));
    });
    await page.evaluate((s) => window.__pellumShellDeliver('shortcut:status', s), status('quick_thought', { shortcut: 'CmdOrCtrl+Shift+K' }));
    assert.equal(await page.innerText(recorder), 'Ctrl+Shift+K');
    assert.deepEqual(
      await page.evaluate(() => [localStorage.getItem('orvane.globalHotkeyEnabled'), localStorage.getItem('orvane.globalHotkeyShortcut')]),
      ['true', 'CmdOrCtrl+Shift+K'],
    );
    assert.deepEqual((await page.evaluate(() => window.__changed)).map((d) => [d.slot, d.shortcut]), [['quick_thought', 'CmdOrCtrl+Shift+K']]);
    // A status for no known slot changes nothing.
    await page.evaluate(() => window.__pellumShellDeliver('shortcut:status', { slot: 'other', enabled: true }));
    assert.equal((await page.evaluate(() => window.__changed)).length, 1);
  } finally {
    await context.close();
  }
});

test('macOS labels: ⌘ and Option, spaces for the plus signs', async () => {
  const mac = async (page) => page.addInitScript(() => Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' }));
  const { context, page } = await openConsole({}, { setup: mac });
  try {
    const labels = await page.evaluate(() =>
      [['CmdOrCtrl+Shift+Space', -1], ['CmdOrCtrl+Alt+V', -1], ['CapsLock', 57], ['fn', 63]].map(([s, k]) => OrvaneShortcuts.label(s, k)),
    );
    assert.deepEqual(labels, ['⌘ Shift Space', '⌘ Option V', 'Caps Lock', 'fn']);
  } finally {
    await context.close();
  }
});

test('the switch sends the opposite with the current keys; a failure puts the status back and says why', async () => {
  const { context, page } = await slotPage('quick_thought', {
    cmd_shortcut_status: { value: status('quick_thought', { enabled: false, shortcut: 'CmdOrCtrl+Alt+Q', message: 'Off.' }) },
    cmd_set_shortcut: { value: status('quick_thought', { shortcut: 'CmdOrCtrl+Alt+Q', message: 'Active.' }) },
  });
  try {
    await page.click('#test-panel .shortcut-toggle');
    await settle(page);
    assert.deepEqual(await sets(page), [{ slot: 'quick_thought', enabled: true, shortcut: 'CmdOrCtrl+Alt+Q', keycode: -1 }]);
    assert.equal(await page.innerText('#test-panel .shortcut-toggle'), 'On');
    await setAnswers(page, { cmd_set_shortcut: { error: 'Invalid characters in shortcut: Q' } });
    await page.click('#test-panel .shortcut-toggle');
    await settle(page);
    assert.equal(await page.innerText('#test-panel .shortcut-toggle'), 'On');
    assert.equal(await line(page), 'Invalid characters in shortcut: Q');
    assert.equal(await lineIsError(page), true);
  } finally {
    await context.close();
  }
});

test('Caps Lock and fn: an unsupported key says so; a missing permission saves it disabled with instructions', async () => {
  const mac = async (page) => page.addInitScript(() => Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' }));
  const cases = [
    { probe: { supported: false }, key: 'fn', line: 'fn is not available on this platform.', sets: [] },
    {
      probe: { supported: true, needs_permission: true },
      key: 'CapsLock',
      line: 'Caps Lock requires keyboard monitoring permission. Toggle On after granting it in your system settings.',
      sets: [{ slot: 'dictation', enabled: false, shortcut: 'CapsLock', keycode: 57 }],
    },
    {
      probe: { supported: true, needs_permission: false },
      key: 'fn',
      line: 'Hold fn to speak, or tap for hands-free. Escape cancels.',
      sets: [{ slot: 'dictation', enabled: true, shortcut: 'fn', keycode: 63 }],
    },
  ];
  for (const c of cases) {
    const answer = status('dictation', { shortcut: c.key, keycode: c.key === 'fn' ? 63 : 57, enabled: !c.probe.needs_permission });
    // Only a Mac keyboard's fn reaches the system, so only a Mac offers it.
    const { context, page } = await slotPage(
      'dictation',
      {
        cmd_shortcut_status: { value: status('dictation') },
        cmd_probe_shortcut: { value: c.probe },
        cmd_set_shortcut: { value: answer },
      },
      c.key === 'fn' ? mac : undefined,
    );
    try {
      const offered = await page.$$eval('#test-panel .shortcut-special', (keys) => keys.map((k) => k.dataset.key));
      assert.deepEqual(offered, c.key === 'fn' ? ['CapsLock', 'fn'] : ['CapsLock'], c.key);
      await page.click(`#test-panel .shortcut-special[data-key="${c.key}"]`);
      await settle(page);
      assert.deepEqual(await sets(page), c.sets, c.key);
      assert.equal(await line(page), c.line, c.key);
      assert.deepEqual(await missingTranslations(page), []);
    } finally {
      await context.close();
    }
  }
});
