// The Coach's settings against the mock: its save, the on-device set-up and the
// introduction with its retries around other overlays.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openConsole } from './console-support.mjs';
import { setAnswers, calls, missingTranslations } from './live-answers.mjs';
import { COACH, ANSWERS, aiSettings, pressed, change } from './console-settings-ai-support.mjs';

useBrowser();

// Holds the answers of `rows` until the test calls window.__releaseAnswers().
const holdAnswers = (rows) => (page) =>
  page.addInitScript((held) => {
    const program = window.__pellumShellInvoke;
    let release;
    const gate = new Promise((resolve) => (release = resolve));
    window.__releaseAnswers = release;
    window.__pellumShellInvoke = (row, args) => (held.includes(row) ? gate.then(() => program(row, args)) : program(row, args));
  }, rows);


test('Coach: a save paints the answer and clears "Saved"; a failure shows why and repaints what is stored', async () => {
  const { context, page } = await aiSettings({ cmd_set_coach_settings: { value: { ...COACH, enabled: true } } });
  try {
    assert.equal(await page.locator('#coach-advanced').textContent(), 'Provider: ollama • Model: llama3.2');
    await page.selectOption('#coach-arming', 'automatic');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_set_coach_settings')).map((c) => c.args), [
      { settings: { enabled: false, meetingGoal: '', modelChoice: 'on-device', armingBehavior: 'automatic', criticalNotificationsOnly: true } },
    ]);
    assert.equal(await pressed(page, 'coach-enabled'), 'true', 'the answer is painted');
    assert.equal(await page.locator('#coach-save-status').innerText(), 'Saved');
    await page.clock.runFor(1800);
    assert.equal(await page.locator('#coach-save-status').innerText(), '');

    await setAnswers(page, { cmd_set_coach_settings: { error: 'Keep the meeting goal under 500 characters.' } });
    await change(page, '#coach-goal', 'x'.repeat(501));
    assert.equal(await page.locator('#coach-save-status').innerText(), 'Keep the meeting goal under 500 characters.');
    assert.equal(await page.locator('#coach-save-status').getAttribute('data-tone'), 'error');
    assert.equal(await pressed(page, 'coach-enabled'), 'false', 'repainted from the stored settings');
    await page.clock.runFor(2000);
    assert.equal(await page.locator('#coach-save-status').innerText(), 'Keep the meeting goal under 500 characters.', 'an error stays');
  } finally {
    await context.close();
  }
});

test('Coach: the on-device set-up card, its progress events, success and failure', async () => {
  const notReady = { ...COACH, localModelReady: false, guidedSetup: { kind: 'private_ai', message: 'Coach needs the local model server.' } };
  const { context, page, problems } = await aiSettings({
    cmd_get_coach_settings: { value: notReady },
    cmd_setup_coach_model: { error: 'Install the free on-device AI app, then choose Try again.' },
    'op:opener.open': { error: 'no opener' },
  });
  try {
    const card = page.locator('#coach-setup-card');
    assert.equal(await card.isVisible(), true);
    assert.equal(await card.locator('.coach-setup-text').innerText(), 'Coach needs the local model server.');
    assert.equal(await card.locator('.coach-use-cloud').isVisible(), false, 'no cloud to fall back to');

    await card.locator('.coach-setup-run').click();
    await page.clock.runFor(10);
    assert.equal(await card.locator('.coach-setup-status').innerText(), 'Install the free on-device AI app, then choose Try again.');
    assert.equal(await card.locator('.coach-setup-run').innerText(), 'Set up on-device');

    await page.evaluate(() => window.__pellumShellDeliver('coach:setup-progress', { state: 'starting', message: 'Starting the on-device AI…' }));
    assert.equal(await card.locator('.coach-setup-status').innerText(), 'Starting the on-device AI…');

    await setAnswers(page, { cmd_setup_coach_model: { value: { ...COACH, localModelReady: true } } });
    await card.locator('.coach-setup-run').click();
    await page.clock.runFor(10);
    assert.equal(await card.isVisible(), false, 'a ready model hides the card');
    assert.equal(await page.locator('#coach-save-status').innerText(), 'On-device model ready');

    await page.evaluate(() => ConsoleSettingsAi.paintCoachSettings({ ...window.__liveAnswers.cmd_get_coach_settings.value }));
    await card.locator('.coach-download').click();
    await page.clock.runFor(10);
    const opened = await page.evaluate(() => window.__pellumShellCalls.filter((c) => c.op === 'opener.open').map((c) => c.args));
    assert.deepEqual(opened, [{ target: 'https://ollama.com/download/linux' }]);
    assert.equal(await card.locator('.coach-setup-status').innerText(), 'Pellum could not open the download page. Try again.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the Coach introduction waits for other overlays, at most three more times, 2.5 s apart', async () => {
  const unseen = { cmd_get_coach_settings: { value: { ...COACH, onboardingSeen: false } } };
  const { context, page } = await openConsole({ ...ANSWERS, ...unseen });
  try {
    const introOpen = () => page.locator('#coach-intro-overlay').evaluate((el) => el.classList.contains('active'));
    await page.evaluate(() => openOverlay('jobs-overlay'));
    await page.evaluate(() => checkCoachIntroduction());
    await page.clock.runFor(2500 * 2);
    assert.equal(await introOpen(), false, 'never over an open overlay');
    await page.evaluate(() => closeOverlay('jobs-overlay'));
    await page.clock.runFor(2500);
    assert.equal(await introOpen(), true, 'the third retry finds the page free');
  } finally {
    await context.close();
  }
  const gaveUp = await openConsole({ ...ANSWERS, ...unseen });
  try {
    await gaveUp.page.evaluate(() => openOverlay('jobs-overlay'));
    await gaveUp.page.evaluate(() => checkCoachIntroduction());
    await gaveUp.page.clock.runFor(2500 * 3 + 100);
    await gaveUp.page.evaluate(() => closeOverlay('jobs-overlay'));
    await gaveUp.page.clock.runFor(10000);
    assert.equal(await gaveUp.page.locator('#coach-intro-overlay').evaluate((el) => el.classList.contains('active')), false);
  } finally {
    await gaveUp.context.close();
  }
});

// The cards the console shows unasked, each as its start-up offers it: the Coach's
// introduction 1200 ms after start (and its retries), What's New once the program says
// the build was updated.
const UNASKED = [
  ['the Coach introduction', { cmd_get_coach_settings: { value: { ...COACH, onboardingSeen: false } } }, 'coach-intro-overlay'],
  [
    'What’s New after an update',
    {
      cmd_check_whats_new: {
        value: { show: true, version: '1.3.0', previousVersion: '1.2.0', releases: [{ version: '1.3.0', highlights: [{ title: 'Import', detail: '' }], smaller: [], body: '' }] },
      },
    },
    'whats-new-overlay',
  ],
];

test('a card the user did not ask for offers itself only to a console not used yet', async () => {
  const acts = [
    ['nothing done', async () => {}, true],
    ['the Recall chip pressed', (page) => page.click('#recall-chip'), false],
    ['a quick note typed', (page) => page.locator('#quick-note-input').pressSequentially('budget'), false],
    ['a key pressed anywhere', (page) => page.keyboard.press('Tab'), false],
  ];
  for (const [card, answers, overlay] of UNASKED) {
    for (const [name, act, shown] of acts) {
      // The program's answer waits for the user's act, as a busy machine makes it wait.
      const { context, page } = await openConsole({ ...ANSWERS, ...answers }, { setup: holdAnswers(['cmd_check_whats_new', 'cmd_get_coach_settings']) });
      try {
        await act(page);
        await page.evaluate(() => window.__releaseAnswers());
        await page.clock.runFor(1200 + 2500 * 3);
        const open = await page.locator(`#${overlay}`).evaluate((el) => el.classList.contains('active'));
        assert.equal(open, shown, `${card}, ${name}`);
        assert.equal((await calls(page, 'cmd_mark_coach_onboarding_seen')).length + (await calls(page, 'cmd_dismiss_whats_new')).length, 0, `${card}, ${name}: nothing is marked seen`);
      } finally {
        await context.close();
      }
    }
  }
});

test('a card that came up unasked gives way to what the user does next outside it, and only then', async () => {
  for (const [card, answers, overlay] of UNASKED) {
    const { context, page } = await openConsole({ ...ANSWERS, ...answers, cmd_mark_coach_onboarding_seen: { value: null }, cmd_dismiss_whats_new: { value: null } });
    try {
      await page.clock.runFor(1200 + 2500 * 3);
      const open = () => page.locator(`#${overlay}`).evaluate((el) => el.classList.contains('active'));
      assert.equal(await open(), true, `${card}: shown to a console not used yet`);
      // A key inside the card is the card's own.
      await page.keyboard.press('Tab');
      assert.equal(await open(), true, `${card}: a key inside it`);
      // The focus moved behind it (as an assistive technology moves it) and a key typed
      // there: the card is put off and the key reaches the field.
      await page.locator('#search-input').focus();
      await page.keyboard.press('b');
      assert.equal(await open(), false, `${card}: a key behind it`);
      assert.equal(await page.locator('#search-input').inputValue(), 'b', `${card}: the key reached the field`);
      const seen = overlay === 'coach-intro-overlay' ? 'cmd_mark_coach_onboarding_seen' : 'cmd_dismiss_whats_new';
      assert.equal((await calls(page, seen)).length, 1, `${card}: put off as its own Not now puts it off`);
    } finally {
      await context.close();
    }
  }
});

test('the Coach introduction: Escape and "Not now" mark it seen; "Open Coach settings" lands on the Coach toggle', async () => {
  const { context, page, problems } = await openConsole({
    ...ANSWERS,
    cmd_get_coach_settings: { value: { ...COACH, onboardingSeen: false, localModelReady: false } },
    cmd_set_coach_settings: { value: { ...COACH, enabled: true, onboardingSeen: false } },
  });
  try {
    await page.evaluate(() => {
      window.__escapes = 0;
      document.addEventListener('keydown', (e) => e.key === 'Escape' && window.__escapes++);
    });
    await page.evaluate(() => checkCoachIntroduction());
    assert.equal(await page.locator('#coach-intro-overlay').isVisible(), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'coach-intro-later');
    assert.equal(await page.locator('#coach-intro-setup').isVisible(), true, 'the model is not ready');
    // The other regions' own texts are theirs to translate.
    assert.deepEqual((await missingTranslations(page)).filter((m) => !/: (Pellum|Expand list pane)$/.test(m)), []);

    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#coach-intro-overlay').isVisible(), false);
    assert.equal(await page.evaluate(() => window.__escapes), 0, 'the page rules never see that Escape');
    assert.equal((await calls(page, 'cmd_mark_coach_onboarding_seen')).length, 1);
    await page.evaluate(() => checkCoachIntroduction());
    assert.equal(await page.locator('#coach-intro-overlay').isVisible(), false, 'seen here, not shown again');

    // Turning Coach on when the answer says it was never seen opens it; this page knows better.
    await page.evaluate(() => openSettings({ tab: 'ai' }));
    await page.clock.runFor(10);
    await page.click('#coach-enabled');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#coach-intro-overlay').isVisible(), false);

    await page.evaluate(() => {
      closeSettings();
      openCoachIntroduction();
    });
    await page.click('#coach-intro-settings');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#coach-intro-overlay').isVisible(), false);
    assert.equal(await page.locator('#settings-tabs [aria-selected="true"]').getAttribute('data-tab'), 'ai');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'coach-enabled');
    assert.equal((await calls(page, 'cmd_mark_coach_onboarding_seen')).length, 2);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('turning Coach on opens the introduction when it was never seen', async () => {
  const { context, page } = await aiSettings({ cmd_set_coach_settings: { value: { ...COACH, enabled: true, onboardingSeen: false } } });
  try {
    await page.click('#coach-enabled');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#coach-intro-overlay').isVisible(), true);
  } finally {
    await context.close();
  }
});
