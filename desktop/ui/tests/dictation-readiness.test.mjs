// The Dictation tab's readiness checks against the live mock with a fake clock: the four
// rows and their one action each, the collapsed state across a restart, the 6-second
// deadline, the model install, and the delivery labels and recovery filter.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { text, withStorage } from './console-support.mjs';
import { calls } from './live-answers.mjs';
import { PREFS, openPane, settle, holdCommand, release } from './dictation-readiness-support.mjs';

useBrowser();

const rows = (page) =>
  page.$$eval('#dict-ready-rows > li', (lis) =>
    lis.map((li) => ({
      check: li.dataset.check,
      state: li.dataset.state,
      detail: li.querySelector('p').textContent,
      buttons: [...li.querySelectorAll('button')].map((b) => b.textContent),
    })),
  );

const row = async (page, check) => (await rows(page)).find((r) => r.check === check);

test('all checks ready: the checks can be collapsed, and stay collapsed after a restart', async () => {
  const { context, page, problems } = await openPane();
  try {
    assert.equal(await text(page, '#dict-ready-title'), 'Ready to dictate');
    assert.deepEqual(await row(page, 'Shortcut'), {
      check: 'Shortcut',
      state: 'ready',
      detail: 'Ctrl+Shift+Space is active. Hold to speak, or tap for hands-free.',
      buttons: ['Shortcut settings'],
    });
    assert.equal((await row(page, 'Text delivery')).detail, 'Pellum will attempt insertion at your cursor. The actual result is checked; clipboard recovery stays available.');
    assert.equal(await text(page, '#dict-ready-summary'), 'Try your shortcut here, then use it in the app where you want to write.');
    await page.click('#dict-ready-toggle');
    assert.equal(await page.isVisible('#dict-ready-body'), false);
    assert.equal(await text(page, '#dict-ready-toggle'), 'Show checks');
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.dictationSetupExpanded')), 'false');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
  const again = await openPane({}, { setup: withStorage({ 'orvane.dictationSetupExpanded': 'false' }) });
  try {
    assert.equal(await again.page.isVisible('#dict-ready-body'), false);
    assert.equal(await text(again.page, '#dict-ready-toggle'), 'Show checks');
    await again.page.click('#dict-ready-toggle');
    await again.page.click('#dict-ready-try');
    assert.equal(await again.page.isVisible('#dict-ready-body'), false, 'trying dictation collapses the checks');
    assert.equal(await again.page.evaluate(() => document.activeElement.id), 'dict-practice-text');
  } finally {
    await again.context.close();
  }
});

test('rows that need attention, each with its one action; delivery to the clipboard is never an issue', async () => {
  const cases = [
    {
      name: 'a preferred microphone that is unplugged while others are connected',
      answers: { cmd_dictation_devices: { value: { entries: [{ name: 'Webcam' }], candidates: ['USB Mic'] } } },
      check: 'Microphone',
      want: { state: 'attention', detail: 'No usable microphone is connected. Choose a connected input.', buttons: ['Test microphone'] },
      issues: true,
    },
    {
      name: 'microphone access refused',
      answers: { cmd_macos_permission_rows: { value: [{ kind: 'microphone', status: 'denied', runtimeUsable: false }] } },
      check: 'Microphone',
      want: {
        state: 'attention',
        detail: 'USB Mic is selected. Test it to check your input level. Allow microphone access in your desktop’s privacy settings.',
        buttons: ['Test microphone', 'Microphone access'],
      },
      issues: true,
    },
    {
      name: 'a shortcut waiting for permission',
      answers: { cmd_shortcut_status: { value: { slot: 'dictation', enabled: true, needsPermission: true } } },
      check: 'Shortcut',
      want: { state: 'attention', detail: 'This shortcut needs Input Monitoring. You can also choose a standard key combination.', buttons: ['Allow shortcut'] },
      issues: true,
    },
    {
      name: 'a shortcut that is off',
      answers: { cmd_shortcut_status: { value: { slot: 'dictation', enabled: false } } },
      check: 'Shortcut',
      want: { state: 'attention', detail: 'Enable your shortcut below, or click its keys to change it.', buttons: ['Shortcut settings'] },
      issues: true,
    },
    {
      name: 'a model that is not installed',
      answers: { cmd_dictation_preferences: { value: { ...PREFS, model: { name: 'small', ready: false } } } },
      check: 'Speech model',
      want: { state: 'attention', detail: 'small is missing or incomplete. Install it before dictating.', buttons: ['Install small'] },
      issues: true,
    },
    {
      name: 'delivery to the clipboard',
      answers: { cmd_get_settings: { value: { config_path: '/tmp/c.toml', notifications: {}, dictation: { destination: 'clipboard' } } } },
      check: 'Text delivery',
      want: { state: 'info', detail: 'Words are copied. Paste them into the practice field or any app yourself.', buttons: [] },
      issues: false,
    },
  ];
  for (const c of cases) {
    const { context, page } = await openPane(c.answers, { setup: withStorage({ 'orvane.dictationSetupExpanded': 'false' }) });
    try {
      const { check, ...got } = await row(page, c.check);
      assert.deepEqual(got, c.want, c.name);
      assert.equal(await text(page, '#dict-ready-title'), c.issues ? 'Get ready to dictate' : 'Ready to dictate', c.name);
      assert.equal(await page.isVisible('#dict-ready-body'), c.issues, `${c.name}: issues show the checks even when collapsed`);
      assert.equal(await page.isVisible('#dict-ready-toggle'), !c.issues, c.name);
      assert.equal(await page.isDisabled('#dict-ready-try'), c.issues, c.name);
    } finally {
      await context.close();
    }
  }
});

test('a check past its 6-second deadline is reported and the rows render with what is known', async () => {
  const { context, page } = await openPane();
  try {
    await holdCommand(page, 'cmd_shortcut_status');
    await page.click('#dict-ready-check');
    assert.equal(await text(page, '#dict-ready-title'), 'Checking dictation…');
    assert.equal(await page.isDisabled('#dict-ready-check'), true);
    await page.clock.runFor(6000);
    assert.equal(
      await text(page, '#dict-ready-summary'),
      'Some checks could not finish. Use Check again, or fix the item below. Shortcut check is taking longer than expected. Try Check again.',
    );
    assert.equal((await row(page, 'Shortcut')).detail, 'Could not check your shortcut. Use Check again.');
    assert.equal((await row(page, 'Microphone')).state, 'ready');
    assert.equal(await page.isDisabled('#dict-ready-check'), false);
    // The late answer of that older check changes nothing.
    await release(page, { slot: 'dictation', enabled: true });
    await settle(page);
    assert.equal((await row(page, 'Shortcut')).detail, 'Could not check your shortcut. Use Check again.');
  } finally {
    await context.close();
  }
});

test('installing the model shows its progress, one install at a time, and a failure says what went wrong', async () => {
  const { context, page, problems } = await openPane({ cmd_dictation_preferences: { value: { ...PREFS, model: { name: 'small', ready: false } } } });
  try {
    await holdCommand(page, 'cmd_download_model');
    await page.click('#dict-ready-rows button:has-text("Install small")');
    assert.equal((await row(page, 'Speech model')).detail, 'Downloading small…');
    await deliver(page, 'download-model', { model: 'small', downloadedBytes: 50, totalBytes: 200 });
    assert.deepEqual(await row(page, 'Speech model'), {
      check: 'Speech model',
      state: 'attention',
      detail: 'Downloading small · 25%',
      buttons: ['Installing…'],
    });
    assert.equal(await page.isDisabled('#dict-ready-rows button:has-text("Installing…")'), true);
    await page.evaluate(() => window.__held.splice(0).forEach((h) => h.reject('The download was interrupted.')));
    await settle(page);
    assert.equal(await text(page, '#dict-ready-summary'), 'Could not install small. The download was interrupted.');
    assert.equal(await page.locator('#dict-ready-summary').getAttribute('class'), 'dict-help error');
    assert.equal((await calls(page, 'cmd_dictation_preferences')).length >= 3, true, 'the checks ran again at the end');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('delivery labels and the recovery filter', async () => {
  const { context, page } = await openPane();
  try {
    const cases = [
      [{ insertion: { outcome: 'typed', verified: true } }, 'Inserted in destination', false],
      [{ insertion: { outcome: 'pasted', verified: true } }, 'Pasted in destination', false],
      [{ insertion: { outcome: 'pasted', verified: false } }, 'Insertion unverified', false],
      [{ insertion: { outcome: 'copied' } }, 'Copied only', false],
      [{ insertion: { outcome: 'recovered' } }, 'Recovered · not pasted', true],
      [{ insertion: { outcome: 'blocked' } }, 'Needs recovery', true],
      [{ insertion: { outcome: 'failed' } }, 'Needs recovery', true],
      [{ recoveryAudioPath: '/tmp/a.wav', cleanedText: '' }, 'Audio saved · needs transcription', true],
      [{ cleanedText: 'hello' }, 'Saved locally', false],
    ];
    const got = await page.evaluate(
      (cs) => cs.map(([r]) => [OrvaneDictationHistory.deliveryLabel(r), OrvaneDictationHistory.needsRecovery(r)]),
      cases,
    );
    assert.deepEqual(got, cases.map(([, label, needs]) => [label, needs]));
  } finally {
    await context.close();
  }
});
