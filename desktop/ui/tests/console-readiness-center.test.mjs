// The console's Readiness Center and the dictation nudge against the live mock with a
// paused clock: the rows as the Linux desktop reports them, failed and slow reads, the
// restart flow and the nudge once per version.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { withStorage, text } from './console-support.mjs';
import { setAnswers, calls, PERMISSIONS_STILL_CHECKING } from './live-answers.mjs';
import { centers, script, cardTexts, ROWS, RESTART_ROWS, READINESS, USABLE, MIC_LOST, dictationShortcut } from './console-centers-support.mjs';

useBrowser();

test('the Readiness Center shows the rows the desktop reports, with a settings link only where a row has one', async () => {
  const { context, page } = await centers({ ...READINESS, cmd_macos_permission_rows: { value: RESTART_ROWS } });
  try {
    await page.evaluate(() => openReadinessCenter({ scope: 'all' }));
    assert.equal(await text(page, '#readiness-title'), 'Readiness Center');
    const cards = await page.locator('#readiness-list .center-card').evaluateAll((els) =>
      els.map((c) => [
        c.querySelector('.center-card-title').textContent,
        c.querySelector('.center-badge').textContent,
        Boolean(c.querySelector('.center-optional')),
        [...c.querySelectorAll('.center-card-actions button')].map((b) => b.textContent),
      ]),
    );
    assert.deepEqual(cards, [
      ['Microphone permission', 'attention', false, ['Recheck']],
      ['Global key monitoring', 'attention', true, ['Recheck', 'Open system settings', 'Restart Pellum']],
      ['Accessibility permission', 'ready', true, ['Recheck']],
      ['Screen capture permission', 'ready', true, ['Recheck']],
      ['Speech model', 'ready', false, []],
      ['Calendar access', 'attention', false, []],
    ]);
    assert.equal(
      await page.locator('#readiness-list .center-card-detail').first().innerText(),
      'PipeWire lists the default source. Used for: recording, dictation. The system reports this as granted, but the current process cannot use it yet.',
    );
    await page.click('button:text-is("Open system settings")');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_open_file')).map((c) => c.args), [{ path: 'gnome-control-center://keyboard' }]);

    await script(page, { cmd_macos_permission_rows: [{ ms: 300, value: ROWS.slice(0, 1) }] });
    const recheck = page.locator('#readiness-list .center-card-actions button').first();
    await recheck.click();
    assert.equal(await recheck.innerText(), 'Checking…', 'a recheck keeps the cards while it reads');
    assert.equal(await recheck.isDisabled(), true);
    await page.clock.runFor(300);
    assert.equal((await calls(page, 'cmd_macos_permission_rows')).length, 2);
    assert.equal(await page.locator('#readiness-list .center-card').count(), 3);

    await script(page, { cmd_macos_permission_rows: [{ ms: 300, value: ROWS }] });
    page.evaluate(() => openReadinessCenter({ scope: 'all' }));
    await page.clock.runFor(10);
    assert.equal(await page.locator('#readiness-list').innerText(), 'Checking now…');
    await page.clock.runFor(300);
    assert.equal(await page.locator('#readiness-list .center-card').count(), 6);
  } finally {
    await context.close();
  }
});

test('the dictation scope checks four capabilities, with Input Monitoring required only by a native shortcut', async () => {
  const rows = [...ROWS, { kind: 'automation', label: 'Automation', status: 'unsupported', runtimeUsable: false, requiredFor: [], detail: 'x', optional: true, settingsUrl: null }];
  const { context, page } = await centers({ ...READINESS, cmd_macos_permission_rows: { value: rows } });
  try {
    await page.evaluate(() => openReadinessCenter({ scope: 'dictation' }));
    assert.equal(await text(page, '#readiness-title'), 'Set up Type at cursor');
    assert.equal((await calls(page, 'cmd_permission_center')).length, 0, 'the inventory is not read for dictation');
    const read = () =>
      page.locator('#readiness-list .center-card').evaluateAll((els) =>
        els.map((c) => [c.querySelector('.center-card-title').textContent, Boolean(c.querySelector('.center-optional')), c.querySelector('.center-card-detail').textContent]),
      );
    assert.deepEqual(await read(), [
      ['Microphone permission', false, 'Needed only when you dictate. Your system may ask at first use; no recording starts from this screen.'],
      ['Global key monitoring', true, 'Only needed for Caps Lock. Standard shortcuts do not use global key monitoring.'],
      ['Accessibility permission', true, 'Available for richer focused-app and window context.'],
      ['Paste automation', false, 'Your desktop may ask when Pellum first sends the paste shortcut to another app. If that operation is declined or blocked, your transcript stays safely on the clipboard.'],
    ]);
    // Caps Lock is watched by the desktop's own key monitor; a shortcut switched off
    // needs nothing.
    for (const [shortcut, enabled, expected] of [
      ['CapsLock', true, ['Global key monitoring', false, 'Caps Lock needs global key monitoring to work outside Pellum.']],
      ['CapsLock', false, ['Global key monitoring', true, 'Only needed for Caps Lock. Standard shortcuts do not use global key monitoring.']],
    ]) {
      await setAnswers(page, { cmd_dictation_shortcut_settings: { value: dictationShortcut(shortcut, enabled) } });
      await page.evaluate(() => loadReadinessItems());
      assert.deepEqual((await read())[1], expected, `${shortcut} ${enabled}`);
    }
  } finally {
    await context.close();
  }
});

test('failed and slow readiness reads become attention items instead of a spinner', async () => {
  const { context, page } = await centers({ ...READINESS, cmd_permission_center: { error: 'inventory busy' } });
  try {
    await script(page, { cmd_macos_permission_rows: [{ ms: 7000, value: ROWS }] });
    const done = page.evaluate(() => openReadinessCenter({ scope: 'all' }));
    await page.clock.runFor(5000);
    await done;
    const cards = await page.locator('#readiness-list .center-card').evaluateAll((els) =>
      els.map((c) => [c.querySelector('.center-card-title').textContent, c.querySelector('.center-badge').textContent, c.querySelector('.center-card-detail').textContent]),
    );
    assert.deepEqual(cards, [
      ['System permission checks', 'attention', 'Permission checks are unavailable right now: System permission checks is taking longer than expected. The background check is still limited to one worker.'],
      ['Readiness inventory', 'attention', 'Readiness checks are unavailable right now: inventory busy'],
    ]);
  } finally {
    await context.close();
  }
});

// The program runs each check once at a time: a read asked while another window's runs
// is refused as still checking, which is no failure: the center keeps checking until
// that check ends, then shows what it found.
test('a check still running elsewhere is waited for, never shown as a failure card', async () => {
  const { context, page } = await centers(READINESS);
  try {
    const inventoryBusy =
      'Readiness inventory is still checking. Pellum limited this check to one background worker; try again after the current check finishes.';
    await script(page, {
      cmd_macos_permission_rows: [{ error: PERMISSIONS_STILL_CHECKING }, { error: PERMISSIONS_STILL_CHECKING }],
      cmd_permission_center: [{ error: inventoryBusy }],
    });
    const done = page.evaluate(() => openReadinessCenter({ scope: 'all' }));
    await page.clock.runFor(100);
    assert.equal(await page.locator('#readiness-list').innerText(), 'Checking now…');
    await page.clock.runFor(1000);
    await done;
    assert.deepEqual(await cardTexts(page, 'readiness-list', '.center-card-title'), [
      'Microphone permission',
      'Global key monitoring',
      'Accessibility permission',
      'Screen capture permission',
      'Speech model',
      'Calendar access',
    ]);
    assert.equal((await calls(page, 'cmd_macos_permission_rows')).length, 3);
    assert.equal((await calls(page, 'cmd_permission_center')).length, 2);
  } finally {
    await context.close();
  }
});

test('Restart Pellum: blockers stop it, a confirmation can be refused, and a confirmed restart says so to the desktop', async () => {
  const { context, page } = await centers({
    ...READINESS,
    cmd_macos_permission_rows: { value: RESTART_ROWS },
    cmd_permission_restart_safety: { value: { status: 'blocked', blockers: ['A recording is running.', 'Processing is busy.'], confirmations: [], detail: 'Finish the recording first.', requiresConfirmation: false } },
    'op:dialog.message': { value: false },
    cmd_restart_for_permission: { value: null },
  });
  try {
    await page.evaluate(() => openReadinessCenter({ scope: 'all' }));
    const status = page.locator('.center-restart-status');
    assert.equal(await status.innerText(), 'Finish the recording first.');
    assert.equal(await status.evaluate((s) => s.classList.contains('error')), true);
    const restart = page.locator('#readiness-list .center-card', { hasText: 'Global key monitoring' }).locator('.center-card-actions button').last();
    assert.equal(await restart.innerText(), 'Restart Pellum');
    await restart.click();
    await page.clock.runFor(10);
    assert.equal(await status.innerText(), 'A recording is running. Processing is busy.');
    assert.equal(await restart.isEnabled(), true);
    assert.equal((await calls(page, 'cmd_restart_for_permission')).length, 0);

    await setAnswers(page, {
      cmd_permission_restart_safety: { value: { status: 'allowed', blockers: [], confirmations: ['An assistant session will close.'], detail: '', requiresConfirmation: true } },
    });
    await restart.click();
    await page.clock.runFor(10);
    const asked = (await calls(page)).filter((c) => c.op === 'dialog.message').map((c) => c.args);
    assert.equal(asked.length, 1);
    assert.equal(asked[0].message, 'An assistant session will close.\n\nRestart Pellum now?');
    assert.equal(asked[0].title, 'Restart Pellum');
    assert.equal(await status.innerText(), 'Restart cancelled.');
    assert.equal(await status.evaluate((s) => s.classList.contains('error')), false);
    assert.equal(await restart.innerText(), 'Restart Pellum');

    await setAnswers(page, { 'op:dialog.message': { value: true } });
    await restart.click();
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_restart_for_permission')).map((c) => c.args), [{ confirmAssistant: true }]);
    assert.equal(await restart.innerText(), 'Restarting...');
  } finally {
    await context.close();
  }
});


test('the dictation nudge shows once per app version, again after an update, and a permission loss forces it', async () => {
  const cases = [
    { name: 'first start', stored: null, version: '1.0.0', options: { allow: true }, chip: 'Dictation setup' },
    { name: 'same version again', stored: '1.0.0', version: '1.0.0', options: { allow: true }, chip: 'Readiness' },
    { name: 'after an update', stored: '1.0.0', version: '1.1.0', options: { allow: true }, chip: 'Dictation setup' },
    { name: 'a permission loss', stored: '1.0.0', version: '1.0.0', options: { allow: true, force: true }, chip: 'Dictation needs setup' },
    { name: 'not allowed by the caller', stored: null, version: '1.0.0', options: { allow: false }, chip: 'Readiness' },
  ];
  for (const c of cases) {
    const { context, page } = await centers(
      { ...READINESS, cmd_macos_permission_rows: { value: USABLE }, 'op:app.version': { value: c.version } },
      { setup: c.stored ? withStorage({ 'orvane.dictationPermissionNudgeVersion': c.stored }) : undefined },
    );
    try {
      await setAnswers(page, { cmd_macos_permission_rows: { value: MIC_LOST } });
      await page.evaluate((o) => refreshDictationNudge(o), c.options);
      assert.equal(await text(page, '#readiness-chip'), c.chip, c.name);
      const nudging = c.chip !== 'Readiness';
      assert.equal(await page.locator('#readiness-chip').evaluate((e) => e.classList.contains('active')), nudging, c.name);
      const stored = await page.evaluate(() => localStorage.getItem('orvane.dictationPermissionNudgeVersion'));
      assert.equal(stored, nudging ? c.version : c.stored, c.name);
    } finally {
      await context.close();
    }
  }
});

test('the nudging chip opens the dictation scope once, and leaves when dictation needs nothing or types elsewhere', async () => {
  const { context, page } = await centers(READINESS);
  try {
    // Start-up asks the nudge and the center together: one permission inventory serves both,
    // since the desktop refuses a second one while the first runs.
    await script(page, { cmd_macos_permission_rows: [{ ms: 400, value: MIC_LOST }] });
    const both = page.evaluate(() => Promise.all([refreshDictationNudge({ allow: true }), loadReadinessItems()]));
    await page.clock.runFor(400);
    await both;
    assert.equal((await calls(page, 'cmd_macos_permission_rows')).length, 1);
    assert.equal(await page.locator('#readiness-list .center-card').count(), 6);
    assert.equal(await page.locator('#readiness-chip').getAttribute('data-scope'), 'dictation');
    await page.evaluate(() => localStorage.removeItem('orvane.dictationPermissionNudgeVersion'));
    await page.evaluate(() => openReadinessCenter());
    assert.equal(await text(page, '#readiness-title'), 'Set up Type at cursor');
    assert.equal(await text(page, '#readiness-chip'), 'Readiness');
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.dictationPermissionNudgeVersion')), '1.0.0');
    await page.evaluate(() => closeOverlay('readiness-overlay'));
    await page.evaluate(() => openReadinessCenter());
    assert.equal(await text(page, '#readiness-title'), 'Readiness Center');

    await page.evaluate(() => refreshDictationNudge({ allow: true, force: true }));
    assert.equal(await text(page, '#readiness-chip'), 'Dictation needs setup');
    await page.evaluate(() => (consoleState.settings = { dictation: { destination: 'clipboard' } }));
    await page.evaluate(() => refreshDictationNudge({ allow: true, force: true }));
    assert.equal(await text(page, '#readiness-chip'), 'Readiness', 'clipboard delivery needs no nudge');
    await page.evaluate(() => (consoleState.settings = { dictation: { destination: '' } }));
    await page.evaluate(() => refreshDictationNudge({ allow: true, force: true }));
    assert.equal(await text(page, '#readiness-chip'), 'Dictation needs setup', 'an empty destination means insert');
    await setAnswers(page, { cmd_macos_permission_rows: { value: USABLE } });
    await page.evaluate(() => refreshDictationNudge({ allow: true, force: true }));
    assert.equal(await text(page, '#readiness-chip'), 'Readiness', 'nothing needed: the chip returns to normal');
    assert.equal(await page.locator('#readiness-chip').getAttribute('data-scope'), 'all');
  } finally {
    await context.close();
  }
});
