// The first-run setup dialog against the live mock: when it may open by itself, how it
// closes, resuming from its checkpoint after a restart or an interrupted download, Done,
// the routes to Settings, and its texts and grants.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';
import { withStorage, IDLE_STATUS } from './main-support.mjs';
import { row, rows, WITH_MODEL, setupDialog, stored, text } from './main-onboarding-support.mjs';
import { PATH, MEETING_ANSWERS } from './main-meeting-fixtures.mjs';

useBrowser();

const checkpointed = (value, state = 'in-progress') =>
  withStorage({ 'pellum.onboarding.v1': state, 'pellum.onboarding.checkpoint.v1': JSON.stringify(value) });

const BUSY = (more) => ({ cmd_capture_status: { value: { ...IDLE_STATUS, ...more } } });

const isOpen = (page) => page.evaluate(() => document.getElementById('onb-dialog').open);

const stepShown = (page) => page.$$eval('.onb-panel', (list) => list.filter((p) => !p.hidden).map((p) => p.id.replace('onb-step-', '')));

test('it opens by itself only for a fresh setup, never after Later or Done, while recording, or when asked not to', async () => {
  const none = async () => {};
  const cases = [
    ['fresh', {}, none, true],
    ['put off', {}, withStorage({ 'pellum.onboarding.v1': 'deferred' }), false],
    ['finished', {}, withStorage({ 'pellum.onboarding.v1': 'seen' }), false],
    // The window does not allow it while the last recording is still processed.
    ['not allowed', BUSY({ processing: true, lifecycle: 'processing' }), none, false],
    ['nothing left to set up', { cmd_needs_setup: { value: WITH_MODEL } }, none, false],
    ['left in progress', { cmd_needs_setup: { value: WITH_MODEL } }, checkpointed({ pendingRestart: true }), true],
  ];
  for (const [label, answers, storage, opens] of cases) {
    const { context, page, problems } = await setupDialog(answers, { storage });
    try {
      assert.equal(await isOpen(page), opens, label);
      if (opens) assert.equal(await page.evaluate(() => document.activeElement.id), 'onb-later', `${label}: Later has the focus`);
      if (label === 'not allowed') {
        // A caller that does not allow it is heeded on a fresh setup, whatever the status.
        await page.evaluate(() => (pellum.status = { recording: false }));
        await page.evaluate(() => PellumOnboarding.start({ auto: false }));
        await page.clock.runFor(50);
        assert.equal(await isOpen(page), false, `${label}: asked not to`);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

// The welcome's setup read held until the test lets it answer, so something can come
// between; the rest of the start (Settings reads the setup too) goes on, so the page's
// start is seen waiting for the welcome's own decision.
const holdSetupRead = async (page) => {
  await page.addInitScript(() => {
    const real = window.__pellumShellInvoke;
    window.__heldSetup = [];
    const welcomes = () => /\/onboarding\.js/.test(new Error().stack);
    window.__pellumShellInvoke = (name, args) =>
      name === 'cmd_needs_setup' && window.__heldSetup && welcomes()
        ? new Promise((resolve) => window.__heldSetup.push(() => resolve(real(name, args))))
        : real(name, args);
  });
};
const answerSetupRead = (page) =>
  page.evaluate(() => {
    const held = window.__heldSetup;
    window.__heldSetup = null;
    held.forEach((answer) => answer());
  });

// The program hands a first start's meeting link over whenever it gets to it: while the
// welcome's setup read is still out, the page follows it only once it has started, so the welcome
// shows over the meeting as when the link comes after it, where the meeting opened first
// and the welcome, finding the window elsewhere than Today, stayed away.
test('a meeting link handed over while the page starts opens its meeting under a first start’s welcome', async () => {
  const { context, page, problems } = await setupDialog(
    { ...MEETING_ANSWERS, cmd_meeting_link_take: { value: PATH } },
    { storage: holdSetupRead },
  );
  try {
    await deliver(page, 'meeting-link:open', null);
    await page.clock.runFor(50);
    assert.equal(await page.evaluate(() => window.__heldSetup.length), 1, 'the welcome asked once and waits');
    assert.equal(await page.evaluate(() => pellum.view), 'home', 'nothing followed before the start decided');
    await answerSetupRead(page);
    await page.clock.runFor(50);
    assert.equal(await isOpen(page), true, 'the welcome shows');
    assert.equal(await page.evaluate(() => pellum.view), 'result', 'the link opened its meeting');
    assert.equal((await calls(page, 'cmd_meeting_link_take')).length, 1, 'the link is taken once');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('it never opens by itself while a recording runs, and a recording that starts puts it off', async () => {
  const { context, page, problems } = await setupDialog(BUSY({ recording: true, lifecycle: 'recording' }));
  try {
    assert.equal(await isOpen(page), false, 'not at start-up');
    await page.evaluate(() => PellumOnboarding.start({ auto: true }));
    await page.clock.runFor(50);
    assert.equal(await isOpen(page), false, 'nor when offered while recording');

    await page.evaluate(() => (pellum.status = { recording: false }));
    await page.evaluate(() => PellumOnboarding.open());
    await page.clock.runFor(50);
    assert.equal(await isOpen(page), true, 'open on request');
    await page.evaluate(() => pellumBus.emit('status', { recording: true }, 'idle'));
    assert.equal(await isOpen(page), false);
    assert.equal((await stored(page))[0], 'deferred');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Later and Escape close it as put off and announce the change; storage that throws still lets it close', async () => {
  const { context, page, problems } = await setupDialog();
  try {
    await page.evaluate(() => {
      window.__changed = 0;
      window.addEventListener('pellum:setup-changed', () => window.__changed++);
    });
    await page.click('#onb-later');
    assert.equal(await isOpen(page), false);
    assert.equal((await stored(page))[0], 'deferred');
    await page.evaluate(() => PellumOnboarding.open());
    await page.clock.runFor(20);
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page), false);
    assert.equal(await page.evaluate(() => window.__changed), 2);

    await page.evaluate(() => {
      Object.defineProperty(window, 'localStorage', {
        get: () => ({
          getItem: () => {
            throw new Error('denied');
          },
          setItem: () => {
            throw new Error('denied');
          },
          removeItem: () => {
            throw new Error('denied');
          },
        }),
      });
      PellumOnboarding.open();
    });
    await page.clock.runFor(20);
    await page.click('#onb-later');
    assert.equal(await isOpen(page), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('after granting call audio and reopening, it resumes on Audio with the restart note until call audio is usable', async () => {
  const { context, page, problems } = await setupDialog(
    { cmd_macos_permission_rows: { value: rows(true, false, []).map((r) => (r.kind === 'screenRecording' ? { ...r, status: 'stale_or_restart_needed', restartRecommended: true } : r)) } },
    { storage: checkpointed({ permissionKind: 'screenRecording', pendingRestart: true }) },
  );
  try {
    assert.deepEqual(await stepShown(page), ['audio']);
    assert.equal(await text(page, '#onb-restart-note'), 'If Pellum asks you to, quit and reopen it. Your setup will resume here.');
    assert.equal(await text(page, '#onb-call-status'), 'Restart Pellum to use this access.');
    assert.equal(await page.locator('#onb-call-allow').isVisible(), false, 'no request while a restart is awaited');
    assert.equal(await text(page, '#onb-mic-status'), 'Ready');

    await setAnswers(page, { cmd_macos_permission_rows: { value: rows(true, true) } });
    await page.click('#onb-check');
    await page.clock.runFor(20);
    assert.equal(await page.locator('#onb-restart-note').isVisible(), false);
    assert.equal((await stored(page))[1].pendingRestart, false);
    assert.equal(await page.getAttribute('#onb-go-audio', 'data-done'), 'true');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a model download interrupted by quitting reopens on Transcription with the retry', async () => {
  const { context, page, problems } = await setupDialog(
    { cmd_macos_permission_rows: { value: rows(true, true) } },
    { storage: checkpointed({ selectedModel: 'base', modelPending: true }) },
  );
  try {
    assert.deepEqual(await stepShown(page), ['transcription']);
    assert.equal(await text(page, '#onb-model-pending'), 'Your previous model setup did not finish. Retry the selected model.');
    assert.equal(await text(page, '#onb-download'), 'Retry download and use model');
    assert.equal(await page.locator('#onb-model').inputValue(), 'base');
    assert.equal(await text(page, '#onb-overall'), 'Finish your selected speech model setup before recording calls.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Done is enabled only when setup is ready, and closes as finished with the checkpoint cleared', async () => {
  const { context, page, problems } = await setupDialog(
    { cmd_macos_permission_rows: { value: rows(true, false) }, cmd_needs_setup: { value: WITH_MODEL } },
    { storage: checkpointed({ permissionKind: 'microphone' }) },
  );
  try {
    await page.click('#onb-go-extras');
    assert.equal(await page.locator('#onb-done').isVisible(), true, 'shown on the last step');
    assert.equal(await page.locator('#onb-done').isDisabled(), true);
    await page.click('#onb-done', { force: true });
    assert.equal(await isOpen(page), true);

    await setAnswers(page, { cmd_macos_permission_rows: { value: rows(true, true) } });
    await page.click('#onb-check');
    await page.clock.runFor(20);
    assert.equal(await page.locator('#onb-done').isDisabled(), false);
    await page.click('#onb-done');
    assert.equal(await isOpen(page), false);
    assert.deepEqual(await stored(page), ['seen', null]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('routes to Settings close the dialog as put off: calendars, and recording a custom shortcut', async () => {
  const { context, page, problems } = await setupDialog();
  try {
    await page.evaluate(() => {
      window.__routes = [];
      window.addEventListener('pellum:setup-settings', (e) => window.__routes.push(e.detail));
    });
    await page.click('#onb-go-extras');
    await page.click('#onb-calendars');
    assert.equal(await isOpen(page), false);
    await page.evaluate(() => PellumOnboarding.open());
    await page.clock.runFor(20);
    await page.click('#onb-go-extras');
    await page.selectOption('#onb-shortcut', 'custom');
    await page.click('#onb-record-custom');
    await page.clock.runFor(50);
    assert.deepEqual(await page.evaluate(() => window.__routes), [{ tab: 'tab-calendars' }, { tab: 'tab-dictation', recordShortcut: true }]);
    assert.equal((await stored(page))[0], 'deferred');
    assert.equal(await page.locator('#set-title').innerText(), 'Dictation', 'Settings opened there');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('model names from the desktop are shown as text', async () => {
  const { context, page, problems } = await setupDialog({
    cmd_needs_setup: { value: { needsSetup: true, hasModel: true, modelName: SENTINEL } },
    cmd_dictation_preferences: { value: { model: { name: SENTINEL, ready: false } } },
  });
  try {
    await page.click('#onb-go-transcription');
    assert.equal(await text(page, '#onb-model-status'), `Current model: ${SENTINEL} · ready`);
    await page.click('#onb-go-extras');
    assert.equal(await text(page, '#onb-dictation-model'), `Dictation model: ${SENTINEL} · not ready`);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#onb-dialog b, #onb-dialog img:not(.onb-mascot)').count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('every text of every step is in both catalogs, and the commands it invokes are granted', async () => {
  const { context, page, problems } = await setupDialog({
    cmd_macos_permission_rows: { value: rows(false, true, [row('accessibility', false), row('inputMonitoring', false)]) },
    cmd_dictation_preferences: { value: { model: { name: 'small', ready: true } } },
  });
  try {
    for (const step of ['welcome', 'audio', 'transcription', 'extras']) {
      await page.click(`#onb-go-${step}`);
      if (step === 'extras') await page.selectOption('#onb-shortcut', 'caps');
      assert.deepEqual(await missingTranslations(page, ['onb-dialog']), [], step);
    }
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
