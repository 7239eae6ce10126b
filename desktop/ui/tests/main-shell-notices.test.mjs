// The main window's notices: the toast's kinds and timing, the error action buttons,
// the button wrapper and the engine text screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver, serverBase, theBrowser } from './harness.mjs';
import { openMain, withStorage, text, NOW, IDLE_STATUS, spyOn, regionCalls, clearRegionCalls, both, SHELL_CALLS as REGIONS, view, visibleView, press } from './main-support.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';

useBrowser();

test('the toast: confirmations hide after 4.5 s, errors stay, an empty message hides it, outside text stays text', async () => {
  const { context, page, problems } = await openMain({}, { setup: spyOn(REGIONS) });
  try {
    await page.evaluate(() => PellumNotice('Saved to the Library.'));
    assert.equal(await page.getAttribute('#notice', 'role'), 'status');
    await page.clock.runFor(4400);
    assert.equal(await page.isVisible('#notice'), true);
    await page.clock.runFor(200);
    assert.equal(await page.isVisible('#notice'), false);

    await page.evaluate(() => PellumNotice('Could not save the note.', 'error'));
    assert.equal(await page.getAttribute('#notice', 'role'), 'alert');
    await page.clock.runFor(20000);
    assert.equal(await text(page, '#notice'), 'Could not save the note.');
    // A new confirmation replaces it and times out on its own clock.
    await page.evaluate(() => PellumNotice('Copied.'));
    assert.equal(await page.getAttribute('#notice', 'data-kind'), 'info');
    await page.evaluate(() => PellumNotice(''));
    assert.equal(await page.isVisible('#notice'), false);

    // A shaped error counts as an error whatever the kind; it gets its details fold.
    await page.evaluate(() => PellumNotice({ code: 'note.locked', message: 'The note is open elsewhere.', id: 'e1' }));
    assert.equal(await page.getAttribute('#notice', 'data-kind'), 'error');
    assert.equal(await page.locator('#notice summary').innerText(), 'Show details');
    // Lead-ins: free text after the lead-in, a shaped error as it is.
    await page.evaluate(() => failWith('Could not stop the recording', 'The device went away.'));
    assert.equal(await text(page, '#notice'), 'Could not stop the recording: The device went away.');

    await page.evaluate((s) => PellumNotice(s), SENTINEL);
    await page.evaluate((s) => failWith('Could not stop the recording', s), SENTINEL);
    await page.evaluate((s) => PellumNotice({ code: 'x', message: s, detail: s }), SENTINEL);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#notice img, #notice b').count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('error actions: each button does what its action says', async () => {
  const answers = {
    cmd_google_calendar_retry_credentials: { value: { provider: 'google', connection: 'connected' } },
    cmd_summary_provider_state: { value: { provider: 'anthropic' } },
    cmd_summary_retry_key: { value: { provider: 'anthropic', model: 'claude' } },
    cmd_open_system_settings: { value: null },
  };
  const { context, page, problems } = await openMain(answers, { setup: spyOn(REGIONS) });
  try {
    const pressAction = async (error, withRetry = false) => {
      await clearRegionCalls(page);
      await page.evaluate(
        ([e, r]) => {
          window.__retried = 0;
          PellumNotice(e, 'error', r ? () => (window.__retried += 1) : null);
        },
        [error, withRetry],
      );
      const buttons = await page.locator('#notice button[data-error-action]').allInnerTexts();
      await page.click(`#notice button[data-error-action="${error.action}"]`);
      await page.clock.runFor(10);
      return buttons;
    };
    const shaped = (action, extra = {}) => ({ code: 'x.y', message: 'Something needs you.', action, ...extra });

    assert.deepEqual(await pressAction(shaped('open_summary_settings')), ['Open summary settings']);
    assert.deepEqual((await regionCalls(page, 'openSettings')).map((c) => c.args), [['ai']]);
    await pressAction(shaped('choose_notes_provider'));
    assert.deepEqual((await regionCalls(page, 'openSettings')).map((c) => c.args), [['ai', { focusProvider: true }]]);
    await pressAction(shaped('open_recording_setup'));
    assert.deepEqual((await regionCalls(page, 'openSettings')).map((c) => c.args), [['ai', { openSpeechSetup: true }]]);
    await pressAction(shaped('open_calendar_settings'));
    assert.deepEqual((await regionCalls(page, 'openSettings')).map((c) => c.args), [['calendars']]);
    await pressAction(shaped('open_cloud_settings'));
    assert.deepEqual((await regionCalls(page, 'openSettings')).map((c) => c.args), [['cloud']]);
    await pressAction(shaped('open_calendar_settings'));
    assert.equal(await page.isVisible('#notice'), false, 'pressing an action hides the toast');
    // The Automation pane is asked for, and on this platform the person is told there is none.
    await pressAction(shaped('open_system_settings'));
    assert.match((await calls(page, 'cmd_open_system_settings'))[0].args.url, /Privacy_Automation/);
    assert.equal(await text(page, '#notice'), 'Automation permissions are a macOS setting. They aren’t available on this platform.');
    await setAnswers(page, { cmd_open_system_settings: { error: { code: 'settings.unsupported_link', message: 'This link is not a settings pane here.' } } });
    await pressAction(shaped('open_system_settings'));
    assert.equal(await text(page, '#notice'), 'Automation permissions aren’t available on this platform: This link is not a settings pane here.');
    await setAnswers(page, { cmd_open_system_settings: { error: 'unsupported url scheme' } });
    await pressAction(shaped('open_system_settings'));
    assert.match(await text(page, '#notice'), /^Automation permissions aren’t available on this platform: /);
    await page.evaluate(() => (pellum.capabilities.platform = 'macos'));
    await setAnswers(page, { cmd_open_system_settings: { value: null } });
    await pressAction(shaped('open_system_settings'));
    assert.equal(await page.isVisible('#notice'), false, 'on macOS the pane simply opens');
    await page.evaluate(() => (pellum.capabilities.platform = 'linux'));

    // Calendar keychain access: the credentials retry, then the caller's retry (or a reload).
    await pressAction(shaped('allow_keychain', { area: 'calendar' }));
    assert.equal((await calls(page, 'cmd_google_calendar_retry_credentials')).length, 1);
    assert.equal((await regionCalls(page, 'loadCalendar')).length, 1);
    const both = await pressAction(shaped('allow_keychain', { area: 'calendar' }), true);
    assert.deepEqual(both, ['Allow access', 'Retry']);
    assert.equal(await page.evaluate(() => window.__retried), 1);
    // Any other keychain error: the key of a provider that has one, then the retry.
    await pressAction(shaped('allow_keychain'), true);
    assert.deepEqual((await calls(page, 'cmd_summary_retry_key')).map((c) => c.args), [{ provider: 'anthropic' }]);
    assert.equal(await page.evaluate(() => window.__retried), 1);
    await setAnswers(page, { cmd_summary_provider_state: { value: { provider: 'ollama' } } });
    await pressAction(shaped('allow_keychain'), true);
    assert.equal((await calls(page, 'cmd_summary_retry_key')).length, 1, 'no key for a local provider');

    // `retry` is offered only with a retry; an unknown action gets no button.
    await page.evaluate(() => PellumNotice({ code: 'a', message: 'Try later.', action: 'retry' }, 'error'));
    assert.equal(await page.locator('#notice button[data-error-action]').count(), 0);
    await page.evaluate(() => PellumNotice({ code: 'a', message: 'Odd.', action: 'launch_rockets' }, 'error'));
    assert.equal(await page.locator('#notice button[data-error-action]').count(), 0);
    // A failing action is itself shown as an error.
    await setAnswers(page, { cmd_google_calendar_retry_credentials: { error: 'The keyring is locked.' } });
    await pressAction(shaped('allow_keychain', { area: 'calendar' }));
    assert.equal(await text(page, '#notice'), 'The keyring is locked.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('runTask: disabled while it runs, a failure toasts with a retry that runs it again', async () => {
  const { context, page, problems } = await openMain({}, { setup: spyOn(REGIONS) });
  try {
    await page.evaluate(() => {
      document.getElementById('home-view').insertAdjacentHTML('beforeend', '<button type="button" id="t-run">Run</button>');
      window.__runs = 0;
      window.__task = () => {
        window.__runs += 1;
        return window.__runs === 1 ? Promise.reject('The summary provider refused the key.') : Promise.resolve('ok');
      };
      runTask(document.getElementById('t-run'), window.__task, { leadIn: 'Could not write notes' });
      window.__disabledWhile = document.getElementById('t-run').disabled;
    });
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => window.__disabledWhile), true);
    assert.equal(await page.isEnabled('#t-run'), true);
    assert.equal(await page.locator('#notice p').first().textContent(), 'Could not write notes: The summary provider refused the key.');
    await page.click('#notice button[data-error-action="retry"]');
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => window.__runs), 2);
    // A disabled button does nothing; a derived button is recomputed instead of enabled.
    await page.evaluate(() => {
      const b = document.getElementById('t-run');
      b.disabled = true;
      runTask(b, window.__task);
    });
    assert.equal(await page.evaluate(() => window.__runs), 2);
    await page.evaluate(() => {
      const b = document.getElementById('t-run');
      b.disabled = false;
      runTask(b, () => Promise.resolve(), { derived: () => (b.disabled = true) });
    });
    await page.clock.runFor(10);
    assert.equal(await page.isEnabled('#t-run'), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the engine text screen turns command-line steps into what to do in the app', async () => {
  const { context, page, problems } = await openMain({}, { setup: spyOn(REGIONS) });
  try {
    const cases = [
      ['Diarization model missing. Run `pellum setup --speakers` first.', 'Speaker models aren’t installed, so speakers won’t be labeled. You can download them in Settings.', false],
      ['The whisper model is truncated. Fix: pellum setup --model small', 'The speech model file is incomplete, usually from an interrupted download. Download it again in Settings, then retry.', true],
      ['Speech model not found. Run pellum setup to download it.', 'A speech component isn’t installed yet. Download it in Settings, then retry.', true],
      ['No recording or sensitive meeting in progress. Start one with pellum record.', 'Start a recording to add notes.', false],
      ['Could not reach the queue. Run pellum process to retry.', 'Could not reach the queue.', false],
      ['The microphone is busy.', 'The microphone is busy.', false],
    ];
    for (const [input, shown, modelFix] of cases) {
      const got = await page.evaluate((t) => [screenEngineText(t), engineTextNeedsModelFix(t)], input);
      assert.deepEqual(got, [shown, modelFix], input);
    }
    const shaped = { code: 'a', message: 'Run pellum setup' };
    assert.deepEqual(await page.evaluate((e) => screenEngineText(e), shaped), shaped);
    // Error toasts pass through the screen.
    await page.evaluate(() => failWith('', 'Diarization model missing. Run `pellum setup --speakers` first.'));
    assert.equal(await text(page, '#notice'), 'Speaker models aren’t installed, so speakers won’t be labeled. You can download them in Settings.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
