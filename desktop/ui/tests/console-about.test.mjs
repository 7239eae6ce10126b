// The console's update banner, What's New, About and the command-line tool set-up
// against the live mock with a fake clock: each update phase's texts, the stored offer,
// What's New marking seen only after an update, the tool's status by install method,
// the set-up dialogs, and commands shown with their paths quoted for a shell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openConsole, withStorage } from './console-support.mjs';
import { setAnswers, calls, assertGranted, SENTINEL, missingTranslations } from './live-answers.mjs';

useBrowser();

const MiB = 1024 * 1024;
const deliver = (page, event, payload) => page.evaluate(([e, p]) => window.__pellumShellDeliver(e, p), [event, payload]);
const banner = (page) =>
  page.evaluate(() => ({
    shown: !document.getElementById('update-banner').hidden,
    title: document.getElementById('update-title').textContent,
    line: document.getElementById('update-line').textContent,
    meta: document.getElementById('update-meta').hidden ? '' : document.getElementById('update-meta').textContent,
    bar: document.getElementById('update-progress-track').hidden ? null : document.getElementById('update-progress').style.width,
    buttons: ['update-now', 'update-retry', 'update-cancel', 'update-dismiss']
      .map((id) => document.getElementById(id))
      .filter((b) => !b.hidden)
      .map((b) => b.textContent + (b.disabled ? ' (disabled)' : '')),
    error: document.getElementById('update-banner').classList.contains('error-state'),
  }));
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const myMissing = async (page) => (await missingTranslations(page)).filter((m) => !m.endsWith(': Expand list pane'));

test('the banner follows an update from offer to restart with each phase’s texts', async () => {
  const { context, page, problems } = await openConsole({ cmd_install_update: { value: null }, cmd_cancel_update_install: { value: null } });
  try {
    assert.equal((await banner(page)).shown, false);
    await deliver(page, 'update-ready', { version: '1.3.0', body: '**Fixes** and [notes](https://example.com/n)', downloadBytes: 48 * MiB });
    let b = await banner(page);
    assert.equal(b.title, 'Update available (v1.3.0)');
    assert.equal(b.line, 'The app will download v1.3.0 (48 MB), verify the signature, and restart automatically. Your current recording will be preserved.');
    assert.deepEqual(b.buttons, ['Update now', 'Later']);
    assert.deepEqual(JSON.parse(await stored(page, 'orvane-pending-update')), { version: '1.3.0', body: '**Fixes** and [notes](https://example.com/n)', downloadBytes: 48 * MiB });
    assert.equal(await page.locator('#update-notes-body strong').textContent(), 'Fixes');
    assert.deepEqual(await myMissing(page), []);

    // While a recording runs the restart waits for it.
    await page.evaluate(() => {
      consoleState.status = { recording: true };
      consoleBus.emit('status', consoleState.status);
    });
    assert.match((await banner(page)).line, /restart automatically once you finish the current session\. /);
    await page.evaluate(() => {
      consoleState.status = { recording: false };
      consoleBus.emit('status', consoleState.status);
    });

    // The idle update record every status poll carries changes nothing.
    await page.evaluate(() => applyStatusUpdateState({ phase: 'idle' }));
    assert.equal((await banner(page)).title, 'Update available (v1.3.0)');

    const phases = [
      ['update://phase', { phase: 'checking', canCancel: true }, { title: 'Checking update', line: 'Confirming the latest release before download starts.', meta: '', bar: null, buttons: ['Cancel'] }],
      ['update://phase', { phase: 'downloading', totalBytes: 0, downloadedBytes: 5 * MiB }, { title: 'Downloading update', line: 'Downloading v1.3.0.', meta: '5.0 MB / unknown size', bar: '10%', buttons: ['Cancel'] }],
      ['update://progress', { downloadedBytes: 12 * MiB, totalBytes: 48 * MiB, bytesPerSec: 1.5 * MiB, etaSeconds: 65 }, { title: 'Downloading update', line: 'Downloading v1.3.0 (48 MB).', meta: '12 MB / 48 MB · 1.5 MB/s · 1m 05s left', bar: '25%', buttons: ['Cancel'] }],
      ['update://progress', { downloadedBytes: 40 * MiB, totalBytes: 48 * MiB, etaSeconds: 9 }, { meta: '40 MB / 48 MB · 9s left' }],
      ['update://phase', { phase: 'verifying', canCancel: false }, { title: 'Verifying update', line: 'Checking the v1.3.0 signature before install.', meta: '48 MB downloaded', bar: '100%', buttons: ['Cancel (disabled)'] }],
      ['update://phase', { phase: 'installing' }, { title: 'Installing update', line: 'Installing v1.3.0 and preparing restart.', meta: 'Cancel is disabled once install starts.', bar: '100%' }],
      ['update://error', { message: 'Signature mismatch', recoverable: true }, { title: '✗ Update failed', line: 'The update did not finish cleanly.', buttons: ['Retry', 'Cancel'], error: true }],
      ['update://phase', { phase: 'ready', version: '1.3.0' }, { title: 'Ready to restart', line: 'v1.3.0 is installed. Restarting automatically…', buttons: [], error: false }],
    ];
    for (const [event, payload, want] of phases) {
      await deliver(page, event, payload);
      b = await banner(page);
      for (const [k, v] of Object.entries(want)) assert.deepEqual(b[k], v, `${event} ${JSON.stringify(payload)}: ${k}`);
      assert.deepEqual(await myMissing(page), [], `${event}: translated`);
    }
    assert.equal(await page.locator('#update-error').isHidden(), true);
    assert.equal(await stored(page, 'orvane-pending-update'), null, 'ready drops the pending offer');
    assert.deepEqual(JSON.parse(await stored(page, 'orvane-installed-update-notes')), { version: '1.3.0', body: '**Fixes** and [notes](https://example.com/n)' });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a failed start turns recoverable with Retry; Later forgets the offer; a poll’s phase raises the banner', async () => {
  const { context, page, problems } = await openConsole({ cmd_install_update: { error: 'No network connection' } });
  try {
    await deliver(page, 'update-ready', { version: '2.0.0', downloadBytes: 512 });
    assert.match((await banner(page)).line, /download v2\.0\.0 \(512 B\)/);
    await page.click('#update-now');
    await page.clock.runFor(10);
    let b = await banner(page);
    assert.equal(b.title, '✗ Update failed');
    assert.deepEqual(b.buttons, ['Retry', 'Cancel']);
    assert.equal(await page.locator('#update-error').innerText(), 'No network connection');
    await page.click('#update-dismiss');
    assert.equal((await banner(page)).shown, false);
    assert.equal(await stored(page, 'orvane-pending-update'), null);

    await page.evaluate(() => applyStatusUpdateState({ phase: 'downloading', version: '2.0.0', totalBytes: 10 * 1024, downloadedBytes: 2560 }));
    b = await banner(page);
    assert.deepEqual([b.title, b.meta, b.bar], ['Downloading update', '2.5 KB / 10 KB', '25%']);
    assert.equal((await calls(page, 'cmd_install_update')).length, 1);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a stored offer shows again only while newer than the running build', async () => {
  const cases = [
    { offer: { version: '1.2.0', downloadBytes: 3 * MiB }, running: '1.2.0-rc.1', name: 'Pellum', shown: true },
    { offer: { version: '1.2.0-beta.2' }, running: '1.2.0-beta.10', name: 'Pellum', shown: false },
    { offer: { version: '01.2.0' }, running: '1.0.0', name: 'Pellum', shown: false },
  ];
  for (const c of cases) {
    const { context, page, problems } = await openConsole(
      { 'op:app.version': { value: c.running }, 'op:app.name': { value: c.name } },
      { setup: withStorage({ 'orvane-pending-update': JSON.stringify(c.offer) }) },
    );
    try {
      await page.evaluate(() => restoreUpdateOffer());
      assert.equal((await banner(page)).shown, c.shown, c.offer.version);
      assert.equal((await stored(page, 'orvane-pending-update')) !== null, c.shown, `${c.offer.version}: kept only when shown`);
      if (c.shown) assert.equal((await banner(page)).title, 'Update available (v1.2.0)');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('a development build offers the developer tools', async () => {
  const { context, page, problems } = await openConsole({ cmd_debug_simulate_update: { value: null } });
  try {
    await page.evaluate(() => setAppIdentity({ name: 'Pellum', version: '1.0.0' }));
    assert.equal(await page.locator('#update-dev-tools').isHidden(), true);
    await page.evaluate(() => setAppIdentity({ name: 'Pellum Dev', version: '1.0.0' }));
    await page.click('#update-dev-tools summary');
    await page.click('#update-dev-trigger');
    const b = await banner(page);
    assert.equal(b.title, 'Update available (v0.12.0)');
    assert.match(b.line, /\(48 MB\)/);
    await page.click('#update-dev-tools button[data-scenario="downloading"]');
    await page.evaluate(() => __orvaneDebugSimulateUpdate('Error'));
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_debug_simulate_update')).map((c) => c.args), [{ scenario: 'downloading' }, { scenario: 'error' }]);
    assert.deepEqual(await myMissing(page), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

const WHATS_NEW = {
  show: true,
  version: '1.3.0',
  previousVersion: '1.2.0',
  releases: [{ version: '1.3.0', body: `## Better search\n\n${SENTINEL}`, highlights: [], smaller: [] }],
};

test('What’s New after an update marks it seen once; opened from About it never does', async () => {
  const { context, page, problems } = await openConsole(
    {
      cmd_check_whats_new: { value: WHATS_NEW },
      cmd_get_whats_new: { value: { ...WHATS_NEW, releases: [], previousVersion: '1.2.0' } },
      cmd_dismiss_whats_new: { value: null },
      cmd_cli_install_state: { value: { install_method: 'bundled', in_sync: true, path_version: '1.3.0', app_version: '1.3.0' } },
    },
    { setup: withStorage({ 'orvane-installed-update-notes': JSON.stringify({ version: '1.3.0', body: 'stored notes' }) }) },
  );
  try {
    await page.evaluate(() => checkWhatsNewAfterUpdate());
    await page.clock.runFor(10);
    assert.equal(await page.locator('#whats-new-overlay').isVisible(), true);
    assert.equal(await page.locator('#whats-new-version').innerText(), 'v1.3.0');
    assert.equal(await page.locator('#whats-new-body h2').innerText(), 'Better search');
    assert.ok((await page.locator('#whats-new-body').textContent()).includes('<script>window.__ran=1</script>'));
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#whats-new-cli').isHidden(), true, 'a tool in sync needs no section');
    assert.equal(await page.locator('#whats-new-overlay button').count(), 1, 'only Got it: the notes name no release page');
    await page.click('#whats-new-done');
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_dismiss_whats_new')).length, 1);
    assert.equal(await stored(page, 'orvane-installed-update-notes'), null, 'the seen release forgets its notes');

    // From About: the record has no body, the stored notes are gone: the fallback line.
    await page.evaluate(() => openAbout());
    await page.click('#about-whats-new');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#whats-new-body').innerText(), "You've updated from v1.2.0 to v1.3.0.");
    assert.deepEqual(await myMissing(page), []);
    await page.mouse.click(5, 5); // What's New's backdrop, above About
    await page.clock.runFor(10);
    assert.equal(await page.locator('#whats-new-overlay').isVisible(), false);
    assert.equal(await page.locator('#about-overlay').isVisible(), true);
    assert.equal((await calls(page, 'cmd_dismiss_whats_new')).length, 1, 'still only the one after the update');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('What’s New shows each release’s notes as the program sends them: highlights, smaller things, an older body', async () => {
  const cases = [
    [
      'the running release, seen already',
      { show: true, version: '1.3.0', previousVersion: '1.3.0', releases: [{ version: '1.3.0', highlights: [{ title: 'Import', detail: 'Bring in old recordings.' }, { title: 'Search', detail: '' }], smaller: ['Sharper icons', 'Fewer clicks'], body: '' }] },
      { headings: [], highlights: ['ImportBring in old recordings.', 'Search'], folds: [['And a few smaller things', 'Sharper iconsFewer clicks']], text: [] },
    ],
    [
      'several releases, an older one with a body',
      { show: true, version: '1.3.0', previousVersion: '1.1.0', releases: [{ version: '1.3.0', highlights: [], smaller: ['Sharper icons'], body: '' }, { version: '1.2.0', highlights: [], smaller: [], body: '## Faster\n\n- Start in a second' }] },
      { headings: ['Pellum 1.3.0', 'Pellum 1.2.0'], highlights: [], folds: [['Smaller things', 'Sharper icons']], text: ['Faster', 'Start in a second'] },
    ],
  ];
  for (const [name, answer, want] of cases) {
    const { context, page, problems } = await openConsole({ cmd_get_whats_new: { value: answer } });
    try {
      await page.evaluate(() => openWhatsNewOnDemand());
      await page.clock.runFor(10);
      const body = page.locator('#whats-new-body');
      assert.equal(await page.locator('#whats-new-overlay').isVisible(), true, name);
      assert.deepEqual(await body.locator('.whats-new-release > h3').allTextContents(), want.headings, name);
      assert.deepEqual(await body.locator('.whats-new-highlights li').allTextContents(), want.highlights, name);
      assert.deepEqual(
        await body.locator('.whats-new-smaller').evaluateAll((folds) => folds.map((f) => [f.querySelector('summary').textContent, f.querySelector('ul').textContent])),
        want.folds,
        name,
      );
      for (const words of want.text) assert.ok((await body.innerText()).includes(words), `${name}: ${words}`);
      assert.equal(await body.locator('.whats-new-fallback').count(), 0, `${name}: no fallback line beside the notes`);
      assert.deepEqual(await myMissing(page), [], name);
      assert.deepEqual(problems, [], name);
    } finally {
      await context.close();
    }
  }
});

test('What’s New with no notes of the running release never says it was updated from itself', async () => {
  const { context, page } = await openConsole({ cmd_get_whats_new: { value: { show: false, version: '1.3.0', previousVersion: '1.3.0', releases: [] } } });
  try {
    await page.evaluate(() => openWhatsNewOnDemand());
    await page.clock.runFor(10);
    assert.equal(await page.locator('#whats-new-body').innerText(), 'Release notes for v1.3.0 are not available offline right now.');
  } finally {
    await context.close();
  }
});

test('About opened before the build’s capabilities arrive says what this build has once they do', async () => {
  const copy = 'Power-user tray actions copy the latest summary or transcript';
  const { context, page, problems } = await openConsole(
    {
      cmd_desktop_capabilities: { value: { platform: 'linux', folderRevealLabel: 'Show in Files', supportsTrayArtifactCopy: true, website: 'https://pellum.example' } },
      cmd_cli_install_state: { value: { install_method: 'bundled', in_sync: true, path_version: '1.3.0', app_version: '1.3.0' } },
    },
    {
      // The capabilities answer is held until the test lets it go: About comes first.
      setup: (page) =>
        page.addInitScript(() => {
          const program = window.__pellumShellInvoke;
          let release;
          const held = new Promise((resolve) => (release = resolve));
          window.__releaseCapabilities = release;
          window.__pellumShellInvoke = (row, args) => (row === 'cmd_desktop_capabilities' ? held.then(() => program(row, args)) : program(row, args));
        }),
    },
  );
  try {
    await page.evaluate(() => openAbout());
    await page.clock.runFor(10);
    assert.doesNotMatch(await page.locator('#about-tray').textContent(), new RegExp(copy));
    assert.equal(await page.isEnabled('#about-website'), false);
    await page.evaluate(() => window.__releaseCapabilities());
    await page.clock.runFor(10);
    assert.match(await page.locator('#about-tray').textContent(), new RegExp(copy));
    assert.equal(await page.isEnabled('#about-website'), true);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('About’s Website is the build’s own address, and disabled where the build names none', async () => {
  for (const [website, opened] of [
    ['https://pellum.example', ['https://pellum.example']],
    ['', []],
  ]) {
    const { context, page, problems } = await openConsole({
      cmd_desktop_capabilities: { value: { platform: 'linux', folderRevealLabel: 'Show in Files', website } },
      cmd_cli_install_state: { value: { install_method: 'bundled', in_sync: true, path_version: '1.3.0', app_version: '1.3.0' } },
      'op:opener.open': { value: null },
    });
    try {
      await page.evaluate(() => openAbout());
      await page.clock.runFor(10);
      assert.equal(await page.isEnabled('#about-website'), website !== '', website);
      await page.locator('#about-website').click({ force: true });
      await page.clock.runFor(10);
      assert.deepEqual((await calls(page)).filter((c) => c.op === 'opener.open').map((c) => c.args.target), opened, website);
      assert.deepEqual(problems, [], website);
    } finally {
      await context.close();
    }
  }
});

test('What’s New without a body takes the stored notes of its version, else says they are offline', async () => {
  const { context, page, problems } = await openConsole(
    { cmd_get_whats_new: { value: { show: false, version: '1.4.0' } } },
    { setup: withStorage({ 'orvane-installed-update-notes': JSON.stringify({ version: '1.4.0', body: '- kept *notes*' }) }) },
  );
  try {
    await page.evaluate(() => openWhatsNewOnDemand());
    await page.clock.runFor(10);
    assert.equal(await page.locator('#whats-new-body li').innerText(), 'kept notes');
    await page.click('#whats-new-done');
    await page.evaluate(() => localStorage.setItem('orvane-installed-update-notes', JSON.stringify({ version: '1.1.0', body: 'old' })));
    await page.evaluate(() => openWhatsNewOnDemand());
    await page.clock.runFor(10);
    assert.equal(await page.locator('#whats-new-body').innerText(), 'Release notes for v1.4.0 are not available offline right now.');
    assert.equal(await stored(page, 'orvane-installed-update-notes'), null, 'notes of another version are dropped');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

const cliCase = (over) => ({ app_version: '1.3.0', path_version: '1.2.0', in_sync: false, install_method: 'none', translocated: false, path_candidates: [], snoozed: false, known_bundles: [], bundle_root: '/opt/pellum', bundle_id: 'com.pellum.desktop', adhoc_signed: false, shell: 'bash', ...over });

test('the command-line status by install method, in About and under What’s New', async () => {
  const { context, page, problems } = await openConsole({ cmd_cli_snooze: { value: 1767657600 }, cmd_get_whats_new: { value: { version: '1.3.0', releases: [{ version: '1.3.0', body: 'x' }] } } });
  try {
    await page.evaluate(() => setAppIdentity({ name: 'Pellum', version: '1.3.0' }));
    const cases = [
      [{ install_method: 'none' }, 'App v1.3.0 · CLI not installed', ['Set up CLI', 'Re-check'], true],
      [{ install_method: 'bundled', in_sync: true, path_version: '1.3.0' }, 'CLI v1.3.0 · in sync', ['Re-check'], false],
      [{ install_method: 'bundled' }, 'CLI v1.2.0 · app v1.3.0', ['Repair CLI link', 'Re-check'], true],
      [{ install_method: 'brew', path_version: null }, 'CLI v? · installed separately', ['Set up bundled CLI', 'Re-check'], true],
      [{ install_method: 'other' }, 'CLI v1.2.0 · app v1.3.0', ['Re-check'], true],
      [{ install_method: 'conflict', path_candidates: ['/usr/local/bin/pellum', SENTINEL] }, '2 binaries on PATH', ['Set up bundled CLI', 'Re-check'], true],
      [{ install_method: 'unknown' }, 'CLI status unknown', ['Re-check', 'Re-check'], true],
      [{ translocated: true }, 'App is running from a temporary location', ['Show fix command', 'Re-check'], true],
      [{ install_method: 'none', snoozed: true }, 'App v1.3.0 · CLI not installed', ['Set up CLI', 'Re-check'], false],
    ];
    for (const [over, line, actions, section] of cases) {
      await setAnswers(page, { cmd_cli_install_state: { value: cliCase(over) } });
      await page.evaluate(() => openAbout());
      await page.clock.runFor(10);
      const card = page.locator('#about-cli-status');
      assert.equal(await card.locator('.cli-status-line').innerText(), line, JSON.stringify(over));
      assert.deepEqual(await card.locator('.cli-status-actions button').allInnerTexts(), actions, line);
      await page.evaluate(() => closeAbout());
      await page.evaluate(() => openWhatsNewOnDemand());
      await page.clock.runFor(10);
      assert.equal(await page.locator('#whats-new-cli').isVisible(), section, `${line}: What's New section`);
      assert.deepEqual(await myMissing(page), [], line);
      await page.click('#whats-new-done');
    }
    assert.equal(await page.evaluate(() => window.__ran), undefined);

    // "I'll do it myself" snoozes for a week and hides the section.
    await setAnswers(page, { cmd_cli_install_state: { value: cliCase({}) } });
    await page.evaluate(() => openWhatsNewOnDemand());
    await page.clock.runFor(10);
    await page.locator('#whats-new-cli button', { hasText: 'I’ll do it myself' }).click();
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_cli_snooze')).map((c) => c.args), [{ request: { days: 7 } }]);
    assert.equal(await page.locator('#whats-new-cli').isVisible(), false);
    await page.click('#whats-new-done');

    // About's links and its Settings button.
    await page.evaluate(() => {
      window.__settings = 0;
      window.openSettings = () => window.__settings++;
    });
    await page.evaluate(() => openAbout());
    assert.equal(await page.locator('#about-version').innerText(), 'Desktop app v1.3.0');
    assert.match(await page.locator('#about-tray').innerText(), /the tray’s copy and paste actions are not in it yet\.$/);
    await page.click('#about-settings');
    assert.equal(await page.evaluate(() => window.__settings), 1);
    assert.equal(await page.locator('#about-overlay').isVisible(), false);
    await assertGranted(page, 'main');
    assert.deepEqual(problems.filter((p) => !p.includes('opener.open')), []);
  } finally {
    await context.close();
  }
});

test('set-up with two bundles preselects the production one and links it; failures show the program’s text', async () => {
  const bundles = [
    { path: '/opt/pellum-dev', bundle_id: 'com.pellum.desktop.dev', version: '1.4.0-dev', is_running: true, adhoc_signed: true },
    { path: '/opt/pellum', bundle_id: 'com.pellum.desktop', version: '1.3.0', is_running: false, adhoc_signed: false },
  ];
  const outcome = {
    symlink: { already_correct: false, link: '/home/ana/.local/bin/pellum', target: '/opt/pellum/bin/pellum', created_local_bin: true, backup: '/home/ana/.local/bin/pellum.bak' },
    path: {
      action: 'appended',
      files_touched: ['/home/ana/.bashrc'],
      shell: 'bash',
      manual_snippet: '',
      note: 'Your ~/.profile already adds ~/.local/bin to PATH: a new login shell picks it up.',
    },
  };
  const { context, page, problems } = await openConsole({
    cmd_cli_install_state: { value: cliCase({ known_bundles: bundles }) },
    cmd_cli_recheck: { value: cliCase({ install_method: 'bundled', in_sync: true, path_version: '1.3.0', known_bundles: bundles }) },
    cmd_cli_setup_run: { value: outcome },
  });
  try {
    await page.evaluate(() => openAbout());
    await page.clock.runFor(10);
    await page.locator('#about-cli-status button', { hasText: 'Set up CLI' }).click();
    const card = page.locator('#cli-setup-card');
    assert.equal(await card.locator('.cli-setup-title').innerText(), 'Choose a Pellum bundle');
    const rows = card.locator('.cli-bundle');
    assert.deepEqual(await rows.locator('.cli-bundle-meta').allInnerTexts(), ['v1.4.0-dev · com.pellum.desktop.dev · running', 'v1.3.0 · com.pellum.desktop']);
    assert.deepEqual(await rows.locator('input').evaluateAll((inputs) => inputs.map((i) => i.checked)), [false, true]);
    await card.locator('button', { hasText: 'Continue' }).click();
    assert.equal(await card.locator('.cli-setup-title').innerText(), 'Set up CLI');
    assert.equal(await card.locator('.cli-warning').count(), 0, 'the production bundle is neither dev nor ad-hoc signed');
    assert.deepEqual(await card.locator('.cli-steps li').allInnerTexts(), [
      'Create `~/.local/bin/pellum` as a symlink into /opt/pellum.',
      'Add `~/.local/bin` to your bash PATH if not already on it.',
    ]);
    assert.deepEqual(await myMissing(page), []);
    await card.locator('button', { hasText: 'Set up CLI' }).click();
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_cli_setup_run')).map((c) => c.args), [{ request: { bundle_root: '/opt/pellum' } }]);
    assert.equal(await card.locator('.cli-setup-title').innerText(), 'CLI ready');
    const lines = await card.locator('.cli-setup-body p').allInnerTexts();
    assert.deepEqual(lines.slice(0, 5), [
      'Linked /home/ana/.local/bin/pellum → /opt/pellum/bin/pellum.',
      "Created `~/.local/bin`. Other dev tools (pipx, npm, etc.) may also use this directory — that's fine.",
      'Backed up the previous file to /home/ana/.local/bin/pellum.bak.',
      'Added `~/.local/bin` to your bash PATH (/home/ana/.bashrc). Open a new terminal to pick it up.',
      'Your ~/.profile already adds ~/.local/bin to PATH: a new login shell picks it up.',
    ]);
    assert.deepEqual(await myMissing(page), []);
    assert.equal((await calls(page, 'cmd_cli_recheck')).length, 1, 'success re-checks, forced');
    await card.locator('button', { hasText: 'Done' }).click();
    assert.equal(await page.locator('#cli-setup-overlay').isVisible(), false);

    // The dev bundle warns twice and says so on its button; a failure shows the text as it is.
    await setAnswers(page, { cmd_cli_setup_run: { error: SENTINEL } });
    await page.evaluate(() => beginCliSetup());
    await page.locator('#cli-setup-card input').first().check();
    await card.locator('button', { hasText: 'Continue' }).click();
    assert.equal(await card.locator('.cli-warning').count(), 2);
    assert.match(await card.locator('.cli-warning').nth(1).innerText(), /official package sign cleanly\.$/);
    await card.locator('button', { hasText: 'Set up Dev CLI anyway' }).click();
    await page.clock.runFor(10);
    assert.equal(await card.locator('.cli-setup-body p').innerText(), 'Setup failed:');
    assert.equal(await card.locator('pre.cli-error').innerText(), SENTINEL);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    await page.mouse.click(5, 5);
    assert.equal(await page.locator('#cli-setup-overlay').isVisible(), false, 'a backdrop click closes it');
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('shown commands quote their paths for a shell; on Linux the quarantine step shows no command', async () => {
  const quoting = [
    ['/opt/pellum', '/opt/pellum'],
    ['/Applications/Pel"lum $(x).app', `'/Applications/Pel"lum $(x).app'`],
    ["/opt/it's", `'/opt/it'\\''s'`],
    ['', "''"],
  ];
  const linux = await openConsole({ cmd_cli_install_state: { value: cliCase({ translocated: true, bundle_root: '/tmp/.mount_Pellum' }) } });
  try {
    for (const [word, want] of quoting) assert.equal(await linux.page.evaluate((w) => shellQuote(w), word), want, word);
    await linux.page.evaluate(() => openAbout());
    await linux.page.clock.runFor(10);
    await linux.page.locator('#about-cli-status button', { hasText: 'Show fix command' }).click();
    const text = await linux.page.locator('#cli-setup-card').innerText();
    assert.ok(!/xattr|\/Applications|quarantine|DMG/i.test(text), text);
    assert.deepEqual(await myMissing(linux.page), []);
    assert.deepEqual(linux.problems, []);
  } finally {
    await linux.context.close();
  }
  const mac = await openConsole(
    { cmd_cli_install_state: { value: cliCase({ translocated: true, bundle_root: `/Applications/Pel"lum's.app` }) }, cmd_cli_clear_quarantine: { error: 'Operation not permitted' } },
    { setup: (page) => page.addInitScript(() => Object.defineProperty(navigator, 'platform', { get: () => 'MacIntel' })) },
  );
  try {
    await mac.page.evaluate(() => openAbout());
    await mac.page.clock.runFor(10);
    await mac.page.locator('#about-cli-status button', { hasText: 'Show fix command' }).click();
    assert.equal(await mac.page.locator('#cli-setup-card pre.cli-command').innerText(), `xattr -dr com.apple.quarantine '/Applications/Pel"lum'\\''s.app'`);
    await mac.page.locator('#cli-setup-card button', { hasText: 'Try to clear automatically' }).click();
    await mac.page.clock.runFor(10);
    assert.equal(await mac.page.locator('.cli-fix-result pre').innerText(), 'Operation not permitted');
    assert.deepEqual(mac.problems, []);
  } finally {
    await mac.context.close();
  }
});
