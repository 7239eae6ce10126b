// The Dictation tab's readiness checks and the recovery audio review, against the live
// mock with a fake clock: the four rows and their one action each, the collapsed state
// across a restart, the 6-second deadline, the model install, and listening, previewing,
// accepting and deleting saved audio (never accepted while the review is edited, never
// applied after the user moved on).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { openConsole, text, withStorage } from './console-support.mjs';
import { setAnswers, calls, assertGranted, missingTranslations } from './live-answers.mjs';

useBrowser();

const PREFS = {
  experience: { microphone_mode: 'preferred', dictionary: {}, target_rules: [], microphones: ['USB Mic'] },
  snippets: {},
  model: { name: 'base', ready: true },
};
const READY = {
  cmd_dictation_preferences: { value: PREFS },
  cmd_save_dictation_preferences: { value: null },
  cmd_dictation_devices: { value: { entries: [{ name: 'USB Mic' }, { name: 'Webcam' }], candidates: ['USB Mic'] } },
  cmd_dictation_shortcut_error: { value: null },
  cmd_recent_dictations: { value: [] },
  cmd_dictation_history_destination: { value: { ready: false, appName: null } },
  cmd_shortcut_status: { value: { slot: 'dictation', enabled: true, shortcut: 'CmdOrCtrl+Shift+Space', keycode: -1 } },
  cmd_macos_permission_rows: { value: [{ kind: 'accessibility', status: 'granted', runtimeUsable: true }] },
};

async function openPane(answers = {}, options = {}) {
  const opened = await openConsole({ ...READY, ...answers }, options);
  // As the page opens it (the Dictation chip, the Recent Dictations shortcut): Settings'
  // load reads the tab too.
  await opened.page.evaluate(() => {
    openSettings({ tab: 'dictation' });
  });
  await opened.page.clock.runFor(50);
  return opened;
}
const settle = (page) => page.clock.runFor(50);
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

// Holds the answers of one command until the test lets them through.
const holdCommand = (page, name) =>
  page.evaluate((n) => {
    const real = window.invoke;
    window.__held = [];
    window.invoke = (cmd, args) => {
      if (cmd !== n) return real(cmd, args);
      return new Promise((resolve, reject) => window.__held.push({ resolve, reject }));
    };
  }, name);
const release = (page, value) => page.evaluate((v) => window.__held.splice(0).forEach((h) => h.resolve(v)), value);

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

const SAVED = {
  id: 'r1',
  cleanedText: 'Ship the bild on Friday.',
  rawText: 'ship the bild on friday',
  capturedAt: '2026-03-02T09:30:00Z',
  insertion: { outcome: 'failed' },
  targetContext: { appName: 'Slack' },
  recoveryAudioPath: '/tmp/r1.wav',
};
const PREVIEW = { candidateId: 'c-9', text: 'Ship the build on Friday.', message: 'Review the new transcript.', rawText: 'ship the build on friday' };
// A short silent WAVE file.
const WAV = (() => {
  const data = Buffer.alloc(1600);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(8000, 24);
  head.writeUInt32LE(16000, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return `data:audio/wav;base64,${Buffer.concat([head, data]).toString('base64')}`;
})();

async function reviewPane(answers = {}) {
  const opened = await openPane({
    cmd_recent_dictations: { value: [SAVED] },
    cmd_reprocess_dictation: { value: PREVIEW },
    cmd_accept_dictation_recovery: { value: 'Saved the recovered transcript. The original text and audio are still available. Nothing was pasted.' },
    cmd_delete_dictation_audio: { value: 'Deleted the saved recovery audio. Text history was kept.' },
    cmd_dictation_audio: { value: WAV },
    ...answers,
  });
  await opened.page.evaluate(() => showDictationPane('recent'));
  return opened;
}

test('a recovery transcript cannot be accepted while the review is edited; accepting reopens the refreshed record', async () => {
  const { context, page, problems } = await reviewPane();
  try {
    await page.click('#dict-history [data-action="preview"]');
    await settle(page);
    assert.deepEqual((await calls(page, 'cmd_reprocess_dictation'))[0].args, { id: 'r1', previewOnly: true });
    assert.equal(await text(page, '#dict-recovery-saved'), 'Ship the bild on Friday.');
    assert.equal(await page.inputValue('#dict-recovery-new'), 'Ship the build on Friday.');
    assert.equal(await text(page, '#dict-recovery-message'), 'Review the new transcript.');
    assert.equal(await page.isDisabled('#dict-recovery-accept'), false);

    await page.fill('#dict-review-text', 'My own words.');
    assert.equal(await page.isDisabled('#dict-recovery-accept'), true);
    assert.equal(await text(page, '#dict-recovery-message'), 'Your review has edits. Restore its saved text before accepting a new transcript.');
    await page.click('#dict-recovery-accept', { force: true });
    assert.equal((await calls(page, 'cmd_accept_dictation_recovery')).length, 0);
    await page.click('#dict-review-restore');
    assert.equal(await page.isDisabled('#dict-recovery-accept'), false);

    const refreshed = { ...SAVED, cleanedText: 'Ship the build on Friday.', insertion: { outcome: 'recovered' }, originalTranscript: { cleanedText: 'Ship the bild on Friday.' } };
    await setAnswers(page, { cmd_recent_dictations: { value: [refreshed] } });
    await page.click('#dict-recovery-accept');
    await settle(page);
    assert.deepEqual((await calls(page, 'cmd_accept_dictation_recovery'))[0].args, { candidateId: 'c-9' });
    assert.equal(await page.inputValue('#dict-review-text'), 'Ship the build on Friday.');
    assert.equal(await text(page, '#dict-review-original'), 'Ship the bild on Friday.', 'a recovered record shows its text from before');
    assert.equal(await page.isVisible('#dict-recovery-candidate'), false);
    assert.equal(await text(page, '#dict-recovery-status'), 'Saved the recovered transcript. The original text and audio are still available. Nothing was pasted.');
    assert.equal(await page.$eval('#dict-review-text', (t) => t.readOnly), false);
    assert.match(await text(page, '#dict-history .dict-meta'), /Recovered · not pasted/);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a preview without a candidate keeps the saved transcript; one that ends after Settings closed is dropped', async () => {
  const { context, page } = await reviewPane({ cmd_reprocess_dictation: { value: { candidateId: '', text: 'x' } } });
  try {
    await page.click('#dict-history [data-action="preview"]');
    await settle(page);
    assert.equal(await text(page, '#dict-recovery-status'), 'The recovery preview is unavailable. Your saved transcript was kept.');
    assert.equal(await page.isVisible('#dict-recovery-candidate'), false);

    await holdCommand(page, 'cmd_reprocess_dictation');
    await page.click('#dict-recovery-preview');
    assert.equal(await text(page, '#dict-recovery-status'), 'Transcribing saved audio on this computer…');
    assert.equal(await page.isDisabled('#dict-recovery-listen'), true, 'recovery buttons wait while one runs');
    await page.evaluate(() => closeOverlay('settings-overlay'));
    await release(page, PREVIEW);
    await settle(page);
    await page.evaluate(() => openOverlay('settings-overlay'));
    assert.equal(await page.isVisible('#dict-recovery-candidate'), false);
    assert.equal(await page.inputValue('#dict-recovery-new'), '');
  } finally {
    await context.close();
  }
});

test('listening loads the saved audio once and refuses anything but a WAVE data address', async () => {
  const { context, page, problems } = await reviewPane({ cmd_dictation_audio: { value: 'https://example.com/a.wav' } });
  try {
    await page.click('#dict-history [data-action="listen"]');
    await settle(page);
    assert.equal(await text(page, '#dict-recovery-status'), 'Pellum could not load this recovery recording.');
    assert.equal(await page.$eval('#dict-recovery-audio', (a) => a.getAttribute('src')), null);
    await setAnswers(page, { cmd_dictation_audio: { value: WAV } });
    await page.click('#dict-recovery-listen');
    await page.waitForFunction(() => document.getElementById('dict-recovery-status').textContent !== 'Loading saved audio…');
    assert.match(await text(page, '#dict-recovery-status'), /^(Playing saved recovery audio\.|Audio is ready\. Press Play to listen\.|Finished playing saved audio\.)$/);
    await page.click('#dict-recovery-listen');
    await settle(page);
    assert.equal((await calls(page, 'cmd_dictation_audio')).length, 2, 'the loaded audio is played again, not read again');
    assert.deepEqual(await page.evaluate(() => window.__policyViolations), [], 'the policy admits the audio');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('deleting saved audio asks first, then hides what needed it', async () => {
  const { context, page, problems } = await reviewPane({ cmd_get_ui_language: { value: 'pt-BR' } });
  try {
    const more = async () => {
      await page.click('#dict-history .dict-more > summary');
      await page.click('#dict-history [data-action="delete-audio"]');
    };
    await more();
    assert.equal(await page.isVisible('#dict-recovery-confirm'), true);
    await page.click('#dict-recovery-keep-audio');
    assert.equal(await text(page, '#dict-recovery-status'), 'Áudio salvo mantido.');
    assert.equal((await calls(page, 'cmd_delete_dictation_audio')).length, 0);
    await more();
    await page.click('#dict-recovery-delete');
    await settle(page);
    assert.deepEqual((await calls(page, 'cmd_delete_dictation_audio'))[0].args, { id: 'r1' });
    assert.equal(await text(page, '#dict-recovery-title'), 'Áudio de recuperação apagado');
    assert.equal(await page.isVisible('#dict-recovery-listen'), false);
    assert.equal(await page.isVisible('#dict-recovery-preview'), false);
    assert.equal(await text(page, '#dict-recovery-status'), 'Deleted the saved recovery audio. Text history was kept.', 'the answer is shown as it came');
    await page.evaluate(() => window.OrvaneI18n.setLocale('en'));
    assert.deepEqual((await missingTranslations(page)).filter((m) => !/: (Pellum|Expand list pane)$/.test(m)), []);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
