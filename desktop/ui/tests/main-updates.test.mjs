// Updates and What's new in the main window: the Updates card (check, offer, install
// phases, cancel, errors), the background offer's banner and when it stays away, and the
// release notes sheet at start (or its pill while a capture runs), from Settings and from
// the Help menu.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { openMain, text, IDLE_STATUS, clickInView } from './main-support.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';

useBrowser();

const MB = 1024 * 1024;
const OFFER = {
  version: '1.2.0',
  downloadBytes: 50 * MB + 300 * 1024,
  notes: { highlights: [{ title: 'Faster notes', detail: 'Notes are written in half the time.' }], smaller: ['Fixed a typo', 'Quieter logs'] },
};
const RELEASE_NOTES = {
  show: true,
  version: '1.2.0',
  previousVersion: '1.0.0',
  releases: [{ version: '1.2.0', highlights: [{ title: 'Spaces', detail: 'Group meetings by project.' }], smaller: ['Sharper icons'], body: '' }],
};

// Settings › General on screen, as the settings region would show it.
const onGeneral = (page) =>
  page.evaluate(() => {
    show('settings', false);
    for (const panel of document.querySelectorAll('.settings-panel')) panel.hidden = panel.id !== 'panel-general';
  });

test('the card: the running version, a check that finds an offer, none, or fails', async () => {
  const { context, page, problems } = await openMain({ cmd_check_for_updates: { value: { current: '1.0.0', available: OFFER } } });
  try {
    await onGeneral(page);
    assert.equal(await text(page, '#updates-status'), 'Pellum 1.0.0');
    assert.equal(await page.isVisible('#updates-install'), false);
    await clickInView(page, '#updates-check');
    await page.clock.runFor(10);
    assert.equal(await text(page, '#updates-status'), 'Pellum 1.2.0 is available. You have 1.0.0 · 50 MB.');
    assert.deepEqual(await page.locator('#updates-highlights li').allTextContents(), ['Faster notes Notes are written in half the time.']);
    assert.equal(await text(page, '#updates-smaller'), 'And 2 smaller things.');
    assert.equal(await page.isVisible('#updates-install'), true);
    assert.equal(await text(page, '#updates-install'), 'Install and Relaunch');
    assert.deepEqual(await missingTranslations(page, ['updates-card']), []);

    const cases = [
      [{ current: '1.0.0', available: { ...OFFER, downloadBytes: null, notes: { highlights: [], smaller: ['One fix'] } } }, 'Pellum 1.2.0 is available. You have 1.0.0.', 'And one smaller thing.'],
      [{ current: '1.0.0', available: null }, 'Pellum 1.0.0 is up to date.', null],
    ];
    for (const [answer, status, smaller] of cases) {
      await setAnswers(page, { cmd_check_for_updates: { value: answer } });
      await clickInView(page, '#updates-check');
      await page.clock.runFor(10);
      assert.equal(await text(page, '#updates-status'), status);
      if (smaller) assert.equal(await text(page, '#updates-smaller'), smaller);
      else assert.equal(await page.isVisible('#updates-offer'), false);
      assert.deepEqual(await missingTranslations(page, ['updates-card']), [], status);
    }
    assert.equal(await page.isVisible('#updates-install'), false, 'nothing to install when up to date');

    // A failed check shows the shared error presentation.
    await setAnswers(page, { cmd_check_for_updates: { error: { code: 'update.check_failed', message: 'Pellum could not reach the update server.', detail: 'timeout' } } });
    await clickInView(page, '#updates-check');
    await page.clock.runFor(10);
    assert.equal(await page.getAttribute('#updates-status', 'data-tone'), 'error');
    assert.equal(await page.locator('#updates-status > span').first().textContent(), 'Pellum could not reach the update server.');
    assert.equal(await page.locator('#updates-status summary').textContent(), 'Show details');
    assert.equal(await page.isEnabled('#updates-check'), true);

    // A build with no update address is not offline: no connection to check, no Retry.
    for (const detail of ['no update endpoint configured', 'no update public key configured']) {
      await setAnswers(page, { cmd_check_for_updates: { error: { code: 'update.check_failed', message: 'Pellum couldn’t check for updates. Check your connection, then Retry.', detail } } });
      await clickInView(page, '#updates-check');
      await page.clock.runFor(10);
      assert.equal(await page.getAttribute('#updates-status', 'data-tone'), 'neutral', detail);
      assert.equal(await text(page, '#updates-status'),
        'This copy of Pellum has no update address, so it doesn’t check for updates itself. Update it the way it was installed: through your system’s package manager, or with a newer build.');
    }
    // The desktop's own answer names what this build lacks, with no remedy to offer.
    const unconfigured = (detail, missing) => ({
      code: 'update.check_failed', area: 'update', action: null, detail, id: '0badc0de', transient: false,
      message: `This copy of Pellum has no ${missing}, so it doesn’t check for updates itself. Update it the way it was installed: through your system’s package manager, or with a newer build.`,
    });
    for (const [detail, missing] of [
      ['no update endpoint configured', 'update address'],
      ['no update public key configured', 'update key'],
      ['no updater in this build', 'updater'],
    ]) {
      await setAnswers(page, { cmd_check_for_updates: { error: unconfigured(detail, missing) } });
      await clickInView(page, '#updates-check');
      await page.clock.runFor(10);
      assert.equal(await page.getAttribute('#updates-status', 'data-tone'), 'neutral', detail);
      assert.equal(await text(page, '#updates-status'), unconfigured(detail, missing).message, detail);
      assert.equal(await page.locator('#updates-status button').count(), 0, `${detail}: nothing to retry`);
      assert.equal(await page.locator('#updates-note').isVisible(), false, `${detail}: no word of quiet checks`);
      assert.deepEqual(await missingTranslations(page, ['updates-card']), [], detail);
    }
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('install: the phases in the status, the bar, cancel when allowed, the buttons locked while it runs', async () => {
  const { context, page, problems } = await openMain({
    cmd_check_for_updates: { value: { current: '1.0.0', available: OFFER } },
    cmd_install_update: { value: null },
    cmd_cancel_update_install: { value: null },
  });
  try {
    await onGeneral(page);
    await clickInView(page, '#updates-check');
    await page.clock.runFor(10);
    await clickInView(page, '#updates-install');
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_install_update')).length, 1);
    const bar = () => page.evaluate(() => {
      const b = document.getElementById('updates-progress');
      return b.hidden ? 'hidden' : b.hasAttribute('value') ? b.value : 'indeterminate';
    });
    const phases = [
      [{ phase: 'checking', version: '1.2.0', canCancel: false }, 'Preparing Pellum 1.2.0…', 'hidden', false],
      [{ phase: 'downloading', version: '1.2.0', downloadedBytes: 999, totalBytes: 1000, canCancel: true }, 'Downloading Pellum 1.2.0 · 99%', 99, true],
      [{ phase: 'downloading', version: '1.2.0', downloadedBytes: 5 * MB, totalBytes: null, canCancel: true }, 'Downloading Pellum 1.2.0 · …', 'indeterminate', true],
      // Linux: the signature is checked; there is no notarization to speak of.
      [{ phase: 'verifying', version: '1.2.0', canCancel: false }, 'Checking that Pellum 1.2.0 is signed…', 'hidden', false],
      [{ phase: 'installing', version: '1.2.0' }, 'Installing Pellum 1.2.0…', 'hidden', false],
      [{ phase: 'ready', version: '1.2.0' }, 'Pellum 1.2.0 is installed. Relaunching…', 'hidden', false],
    ];
    for (const [payload, status, progress, cancel] of phases) {
      await deliver(page, 'update://phase', payload);
      assert.equal(await text(page, '#updates-status'), status);
      assert.equal(await bar(), progress, status);
      assert.equal(await page.isVisible('#updates-cancel'), cancel, status);
      assert.equal(await page.isVisible('#updates-install'), false, status);
      assert.equal(await page.isEnabled('#updates-check'), false, status);
      assert.deepEqual(await missingTranslations(page, ['updates-card']), [], status);
    }
    await page.evaluate(() => (pellum.capabilities.platform = 'macos'));
    await deliver(page, 'update://phase', { phase: 'verifying', version: '1.2.0', canCancel: false });
    assert.equal(await text(page, '#updates-status'), 'Checking that Pellum 1.2.0 is signed and notarized…');
    await page.evaluate(() => (pellum.capabilities.platform = 'linux'));
    await deliver(page, 'update://phase', { phase: 'downloading', version: '1.2.0', downloadedBytes: 1, totalBytes: 2, canCancel: true });
    await clickInView(page, '#updates-cancel');
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_cancel_update_install')).length, 1);
    // An `available` phase (the install was cancelled) draws the offer again.
    await deliver(page, 'update://phase', { phase: 'available', version: '1.2.0', totalBytes: 50 * MB });
    assert.equal(await text(page, '#updates-status'), 'Pellum 1.2.0 is available. You have 1.0.0 · 50 MB.');
    assert.equal(await page.isVisible('#updates-install'), true);
    assert.equal(await page.isEnabled('#updates-check'), true);
    assert.equal(await page.isVisible('#updates-progress'), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('install errors leave the running version and offer Try Again', async () => {
  const { context, page, problems } = await openMain({
    cmd_check_for_updates: { value: { current: '1.0.0', available: OFFER } },
    cmd_install_update: { value: null },
  });
  try {
    await onGeneral(page);
    await clickInView(page, '#updates-check');
    await page.clock.runFor(10);
    const cases = [
      [{ message: 'The download was interrupted.' }, 'The download was interrupted. Your current Pellum was not changed.'],
      [{}, 'The update failed. Your current Pellum was not changed.'],
      [{ message: 'failed at /home/ann/.cache/pellum/update.tar: os error 28' }, 'Something went wrong. Pellum saved the details. Your current Pellum was not changed.'],
      [{ error: { code: 'update.recording_active', message: 'Finish the recording first, then install the update.' } }, 'Finish the recording first, then install the update.'],
    ];
    for (const [payload, shown] of cases) {
      await deliver(page, 'update://phase', { phase: 'downloading', version: '1.2.0', downloadedBytes: 1, totalBytes: 2, canCancel: true });
      await deliver(page, 'update://error', payload);
      const line = await page.locator('#updates-status').evaluate((el) => [...el.children].filter((c) => c.tagName === 'SPAN').map((c) => c.textContent).join(' '));
      assert.equal(line, shown);
      assert.equal(await page.getAttribute('#updates-status', 'data-tone'), 'error');
      assert.equal(await text(page, '#updates-install'), 'Try Again');
      assert.equal(await page.isVisible('#updates-install'), true);
      assert.equal(await page.isVisible('#updates-cancel'), false);
      assert.equal(await page.isVisible('#updates-progress'), false);
    }
    // A refused install: the same presentation; Try Again installs again.
    await setAnswers(page, { cmd_install_update: { error: 'The update is not signed.' } });
    await clickInView(page, '#updates-install');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#updates-status').evaluate((el) => el.textContent), 'The update is not signed. Your current Pellum was not changed.');
    await setAnswers(page, { cmd_install_update: { value: null } });
    await clickInView(page, '#updates-install');
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_install_update')).length, 2);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the banner: a background offer away from Settings › General, View and Later, none on General itself', async () => {
  const { context, page, problems } = await openMain({});
  try {
    await deliver(page, 'update-ready', OFFER);
    assert.equal(await page.isVisible('#update-banner'), true);
    assert.equal(await text(page, '#update-banner-text'), 'Pellum 1.2.0 is available.');
    assert.deepEqual(await missingTranslations(page, ['update-banner']), []);
    await clickInView(page, '#update-banner-later');
    assert.equal(await page.isVisible('#update-banner'), false);

    await deliver(page, 'update-ready', OFFER);
    await clickInView(page, '#update-banner-view');
    await page.clock.runFor(10);
    assert.equal(await page.isVisible('#update-banner'), false);
    const emitted = (await calls(page)).filter((c) => c.emit === 'orvane://show-settings');
    assert.deepEqual(emitted.map((c) => c.payload), [{ tab: 'tab-general' }]);
    // The card already shows the offer it came with.
    assert.equal(await page.locator('#updates-status').textContent(), 'Pellum 1.2.0 is available. You have 1.0.0 · 50 MB.');

    // Any phase event hides the banner.
    await page.evaluate(() => show('home', false));
    await deliver(page, 'update-ready', OFFER);
    await deliver(page, 'update://phase', { phase: 'checking', version: '1.2.0' });
    assert.equal(await page.isVisible('#update-banner'), false);

    // Found while the person is on Settings › General: no banner.
    await onGeneral(page);
    await deliver(page, 'update-ready', { ...OFFER, version: '1.3.0' });
    assert.equal(await page.evaluate(() => document.getElementById('update-banner').hidden), true);
    // Settings on another section still gets the banner.
    await page.evaluate(() => {
      document.getElementById('panel-general').hidden = true;
      document.getElementById('panel-ai').hidden = false;
    });
    await deliver(page, 'update-ready', { ...OFFER, version: '1.3.0' });
    assert.equal(await page.evaluate(() => document.getElementById('update-banner').hidden), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('"Check for updates" from the menus opens Updates and checks', async () => {
  const { context, page, problems } = await openMain({ cmd_check_for_updates: { value: { current: '1.0.0', available: null } } });
  try {
    await deliver(page, 'pellum://check-for-updates', null);
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page)).filter((c) => c.emit === 'orvane://show-settings').map((c) => c.payload), [{ tab: 'tab-general' }]);
    assert.equal((await calls(page, 'cmd_check_for_updates')).length, 1);
    assert.equal(await page.locator('#updates-status').textContent(), 'Pellum 1.0.0 is up to date.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a build without an update address says so at load and keeps Check disabled', async () => {
  const { context, page, problems } = await openMain({
    cmd_desktop_capabilities: { value: { platform: 'linux', folderRevealLabel: 'Show in Folder', supportsUpdateCheck: false } },
    cmd_check_for_updates: { value: { current: '1.0.0', available: null } },
  });
  try {
    await onGeneral(page);
    await page.clock.runFor(10);
    assert.equal(await page.isEnabled('#updates-check'), false);
    assert.equal(await page.getAttribute('#updates-status', 'data-tone'), 'neutral');
    assert.equal(await text(page, '#updates-status'),
      'This copy of Pellum has no update address, so it doesn’t check for updates itself. Update it the way it was installed: through your system’s package manager, or with a newer build.');
    assert.equal(await page.locator('#updates-note').isVisible(), false);
    // Nor does a check asked from elsewhere reach the program.
    await deliver(page, 'pellum://check-for-updates', null);
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_check_for_updates')).length, 0);
    assert.deepEqual(await missingTranslations(page, ['updates-card']), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('What’s new at start: the sheet when idle, only the pill while recording; seen either way', async () => {
  for (const [status, pill] of [
    [IDLE_STATUS, false],
    [{ ...IDLE_STATUS, recording: true, lifecycle: 'recording' }, true],
    [{ ...IDLE_STATUS, processing: true, lifecycle: 'processing' }, true],
  ]) {
    const { context, page, problems } = await openMain({
      cmd_check_whats_new: { value: RELEASE_NOTES },
      cmd_dismiss_whats_new: { value: null },
      cmd_capture_status: { value: status },
    });
    try {
      await page.clock.runFor(50);
      assert.equal((await calls(page, 'cmd_dismiss_whats_new')).length, 1);
      assert.equal(await page.evaluate(() => document.getElementById('whats-new').open), !pill);
      assert.equal(await page.isVisible('#whats-new-pill'), pill);
      if (pill) {
        assert.equal(await text(page, '#whats-new-pill'), 'What’s new in Pellum 1.2.0');
        assert.deepEqual(await missingTranslations(page, ['whats-new-pill']), []);
        await clickInView(page, '#whats-new-pill');
        assert.equal(await page.evaluate(() => document.getElementById('whats-new').open), true);
        assert.equal(await page.isVisible('#whats-new-pill'), false);
      }
      assert.equal(await text(page, '#whats-new-title'), 'What’s new in Pellum 1.2.0');
      assert.equal(await page.isVisible('#whats-new-subtitle'), false);
      assert.deepEqual(await page.locator('.whats-new-highlights li').allTextContents(), ['SpacesGroup meetings by project.']);
      assert.equal(await page.locator('.whats-new-smaller summary').textContent(), 'And a few smaller things');
      assert.deepEqual(await missingTranslations(page, ['whats-new']), []);
      await clickInView(page, '#whats-new-continue');
      assert.equal(await page.evaluate(() => document.getElementById('whats-new').open), false);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('What’s new stays away when there is nothing to show or the check fails', async () => {
  for (const answer of [{ value: { show: false } }, { value: { show: true, releases: [{ version: '1.2.0', highlights: [], smaller: [], body: '' }] } }, { error: 'offline' }]) {
    const { context, page, problems } = await openMain({ cmd_check_whats_new: answer, cmd_dismiss_whats_new: { value: null } });
    try {
      await page.clock.runFor(50);
      assert.equal(await page.evaluate(() => document.getElementById('whats-new').open), false);
      assert.equal(await page.isVisible('#whats-new-pill'), false);
      assert.equal(await page.isVisible('#notice'), false, 'failures at start are silent');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('What’s New from Settings and the Help menu: several releases, older bodies, none, a failure', async () => {
  const several = {
    version: '1.3.0',
    previousVersion: '1.0.0',
    releases: [
      { version: '1.3.0', highlights: [{ title: 'Import', detail: 'Bring in old recordings.' }], smaller: [], body: '' },
      { version: '1.2.0', highlights: [], smaller: ['Sharper icons'], body: 'Intro line\n- Faster start\n- Fewer clicks' },
      { version: '1.1.0', highlights: [], smaller: [], body: '' },
    ],
  };
  const { context, page, problems } = await openMain({ cmd_get_whats_new: { value: several } });
  try {
    await onGeneral(page);
    await clickInView(page, '#updates-whats-new');
    await page.clock.runFor(10);
    assert.equal(await text(page, '#whats-new-title'), 'What’s new in Pellum');
    assert.equal(await text(page, '#whats-new-subtitle'), 'You updated from 1.0.0 to 1.3.0.');
    assert.deepEqual(await page.locator('.whats-new-release h3').allTextContents(), ['Pellum 1.3.0', 'Pellum 1.2.0']);
    assert.deepEqual(await page.locator('.whats-new-release').nth(1).locator('.whats-new-highlights li').allTextContents(), ['Faster start', 'Fewer clicks']);
    assert.equal(await page.locator('.whats-new-release').nth(1).locator('summary').textContent(), 'And a few smaller things');
    assert.deepEqual(await missingTranslations(page, ['whats-new']), []);
    // Return closes it, and so does Escape.
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.getElementById('whats-new').open), false);
    await deliver(page, 'orvane://show-whats-new', null);
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => document.getElementById('whats-new').open), true);
    // The sheet spends the key: one passed on reaches the window's own Escape, which
    // hides the window.
    await page.evaluate(() =>
      window.addEventListener('keydown', (e) => {
        if (e.key === 'Escape') window.__escapeSpent = e.defaultPrevented;
      }),
    );
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.getElementById('whats-new').open), false);
    assert.equal(await page.evaluate(() => window.__escapeSpent), true, 'Escape was passed on to the window');
    assert.equal(await page.evaluate(() => pellum.view), 'settings', 'Escape closed the sheet, not Settings');

    // Smaller things alone get their own fold title.
    await setAnswers(page, { cmd_get_whats_new: { value: { version: '1.2.0', releases: [{ version: '1.2.0', highlights: [], smaller: ['Sharper icons'], body: '' }] } } });
    await clickInView(page, '#updates-whats-new');
    await page.clock.runFor(10);
    assert.equal(await page.locator('.whats-new-smaller summary').textContent(), 'Smaller things');
    await clickInView(page, '#whats-new-continue');

    await setAnswers(page, { cmd_get_whats_new: { value: { version: '1.0.0', releases: [] } } });
    await clickInView(page, '#updates-whats-new');
    await page.clock.runFor(10);
    assert.equal(await text(page, '#updates-status'), 'There are no release notes for Pellum 1.0.0.');
    assert.deepEqual(await missingTranslations(page, ['updates-status']), []);
    await setAnswers(page, { cmd_get_whats_new: { error: 'Could not read the release notes.' } });
    await clickInView(page, '#updates-whats-new');
    await page.clock.runFor(10);
    assert.equal(await page.getAttribute('#updates-status', 'data-tone'), 'error');
    assert.equal(await page.locator('#updates-status > span').first().textContent(), 'Could not read the release notes.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('release notes and offers are shown as text', async () => {
  const evil = { title: SENTINEL, detail: SENTINEL };
  const { context, page, problems } = await openMain({
    cmd_check_for_updates: { value: { current: '1.0.0', available: { version: '1.2.0', downloadBytes: 1, notes: { highlights: [evil], smaller: [SENTINEL] } } } },
    cmd_get_whats_new: { value: { version: SENTINEL, previousVersion: SENTINEL, releases: [{ version: SENTINEL, highlights: [evil], smaller: [SENTINEL], body: `- ${SENTINEL}` }, { version: '2', highlights: [], smaller: [], body: `- ${SENTINEL}` }] } },
  });
  try {
    await onGeneral(page);
    await clickInView(page, '#updates-check');
    await page.clock.runFor(10);
    await deliver(page, 'update-ready', { version: SENTINEL, notes: { highlights: [evil] } });
    await deliver(page, 'update://error', { message: SENTINEL });
    await clickInView(page, '#updates-whats-new');
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#updates-card img, #updates-card b, #whats-new img, #whats-new b, #update-banner img, #update-banner b').count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
