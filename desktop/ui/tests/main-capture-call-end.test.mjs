// The main window's capture region against the live mock with a paused clock: a
// recording that stopped unexpectedly, the way back, the draft sent once, the call-end
// countdown and its undo, and the requests from outside.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { IDLE_STATUS } from './main-support.mjs';
import { setAnswers, missingTranslations } from './live-answers.mjs';
import { RECORDING, PROCESSING, withMain, poll, step, toast, card, pressCard, names, stub, stubbed } from './main-capture-support.mjs';

useBrowser();

// Starts answer from a script: the first `fails` attempts fail as the stop still saves.
const failingStarts = (page, fails) =>
  page.evaluate((n) => {
    let tries = 0;
    Object.defineProperty(window.__liveAnswers, 'cmd_start_recording', {
      configurable: true,
      get: () => (++tries <= n ? { error: 'A recording is already in progress' } : { value: { status: 'started' } }),
    });
  }, fails);

test('A recording that stopped unexpectedly: offered once, recovered, or dismissed until reload; it closes when the audio is gone', async () => {
  const abandoned = { ...IDLE_STATUS, abandonedCapture: '/tmp/home/.orvane/current.wav' };
  await withMain({ cmd_capture_status: { value: abandoned } }, async (page) => {
    assert.deepEqual(await card(page), {
      tone: 'warning',
      title: 'We found a recording that stopped unexpectedly. Recover it?',
      detail: 'Pellum closed while recording. The audio is safe on this computer.',
      buttons: ['Recover recording*', 'Open saved audio', 'Dismiss'],
    });
    assert.deepEqual(await missingTranslations(page, ['capture-problem']), []);
    await pressCard(page, 'Recover recording');
    await page.clock.runFor(10);
    assert.equal((await names(page, 'cmd_recover_abandoned_capture')).length, 1);
    assert.equal(await toast(page), 'Recovering your recording. Your notes will appear in the Library.');

    // Still there on the next poll: offered again, then dismissed for good.
    await poll(page);
    await pressCard(page, 'Dismiss');
    await page.clock.runFor(3000);
    assert.equal(await card(page), null);
    assert.deepEqual(await names(page, 'cmd_clear_latest_output'), []);

    // Another capture left behind: offered, and gone when its audio goes.
    await step(page, { ...IDLE_STATUS, abandonedCapture: '/tmp/home/.orvane/other.wav' });
    assert.equal((await card(page)).tone, 'warning');
    await step(page, IDLE_STATUS);
    assert.equal(await card(page), null);
  });
});

test('The way back: the sidebar row with the full sidebar, the banner otherwise, never both', async () => {
  const cases = [
    [RECORDING, 'Recording · 0:42', 'Back to recording'],
    [{ ...RECORDING, elapsed: null }, 'Recording · 0:00', 'Back to recording'],
    [{ ...IDLE_STATUS, stopping: true, recording: true, lifecycle: undefined }, 'Saving your audio', 'See progress'],
    [{ ...IDLE_STATUS, starting: true }, 'Preparing to record', 'See progress'],
    [PROCESSING, 'Preparing your notes', 'See progress'],
  ];
  const shown = (page) =>
    page.evaluate(() => ({
      row: !document.getElementById('sidebar-recording').hidden,
      banner: !document.getElementById('capture-banner').hidden,
    }));
  await withMain({}, async (page) => {
    assert.deepEqual(await shown(page), { row: false, banner: false });
    for (const [status, label, action] of cases) {
      for (const layout of ['full', 'rail', 'hidden']) {
        await page.evaluate((l) => (document.body.dataset.sidebar = l), layout);
        await step(page, status);
        const where = layout === 'full' ? 'row' : 'banner';
        assert.deepEqual(await shown(page), { row: where === 'row', banner: where === 'banner' }, `${label} ${layout}`);
        assert.equal(await page.locator(`#capture-${where}-label`).textContent(), label);
        assert.equal(await page.locator(`#capture-${where}-action`).textContent(), action);
        assert.deepEqual(await missingTranslations(page, ['sidebar-recording', 'capture-banner']), []);
      }
    }
    // The layout changing on its own (a narrower window) moves the control.
    await step(page, RECORDING);
    await page.evaluate(() => (document.body.dataset.sidebar = 'full'));
    await page.clock.runFor(10);
    assert.deepEqual(await shown(page), { row: true, banner: false });

    // Back to recording shows the libreta; without one, the Library opens.
    await stub(page, 'openLibrary');
    await page.click('#capture-row');
    await page.clock.runFor(10);
    assert.equal((await names(page, 'cmd_libreta_show')).length, 1);
    assert.deepEqual(await stubbed(page, 'openLibrary'), []);
    await setAnswers(page, { cmd_libreta_show: { value: false } });
    await page.click('#capture-row');
    await page.clock.runFor(10);
    assert.equal((await stubbed(page, 'openLibrary')).length, 1);

    await step(page, IDLE_STATUS);
    assert.deepEqual(await shown(page), { row: false, banner: false });
  });
});

test('The notes-view draft goes with the recording once, again after a failed send, never for a libreta note recording', async () => {
  await withMain({}, async (page) => {
    await page.evaluate(() => {
      window.__drafts = [{ key: 'k', text: 'Ask about the budget' }];
      window.todayTakeDraftForRecording = () => window.__drafts.shift() || null;
    });
    await step(page, { ...RECORDING, recordingNote: '/tmp/home/Meetings/a.md' });
    assert.deepEqual(await names(page, 'cmd_add_premeeting_notes'), []);

    await setAnswers(page, { cmd_add_premeeting_notes: { error: 'busy' } });
    await step(page, RECORDING);
    await setAnswers(page, { cmd_add_premeeting_notes: { value: ['[before] Ask about the budget'] } });
    await page.clock.runFor(4500);
    assert.deepEqual(await names(page, 'cmd_add_premeeting_notes'), [{ text: 'Ask about the budget' }, { text: 'Ask about the budget' }]);

    // A new recording after idle takes the draft again.
    await page.evaluate(() => window.__drafts.push({ key: 'k2', text: 'Second' }));
    await step(page, IDLE_STATUS);
    await step(page, RECORDING);
    await page.clock.runFor(3000);
    assert.deepEqual((await names(page, 'cmd_add_premeeting_notes')).map((a) => a.text), ['Ask about the budget', 'Ask about the budget', 'Second']);
  });
});

test('The call-end countdown: counts down from the status, Keep recording cancels, Stop now stops, the events clear it', async () => {
  const counting = (s) => ({ ...RECORDING, callEndCountdown: { app: 'Zoom', secondsLeft: s } });
  const bar = (page) =>
    page.evaluate(() => {
      const b = document.getElementById('capture-countdown');
      if (b.hidden) return null;
      return [...b.querySelectorAll('span, button')].filter((e) => !e.hidden && e.children.length === 0).map((e) => e.textContent);
    });
  await withMain({}, async (page) => {
    await step(page, counting(5));
    assert.deepEqual(await bar(page), ['The call ended. Stopping in 5 s', 'Keep recording', 'Stop now']);
    assert.deepEqual(await missingTranslations(page, ['capture-countdown']), []);
    await setAnswers(page, { cmd_capture_status: { value: RECORDING } });
    // The event alone starts it too; the next status without a countdown clears it.
    await deliver(page, 'call:ended', { countdown_secs: 3 });
    await page.clock.runFor(200);
    assert.deepEqual(await bar(page), ['The call ended. Stopping in 3 s', 'Keep recording', 'Stop now']);
    await page.clock.runFor(1000);
    assert.deepEqual(await bar(page), ['The call ended. Stopping in 2 s', 'Keep recording', 'Stop now']);
    await page.clock.runFor(1500);
    assert.equal(await bar(page), null);

    await step(page, counting(8));
    await page.click('#capture-keep');
    await page.clock.runFor(10);
    assert.equal((await names(page, 'cmd_cancel_call_end_countdown')).length, 1);
    assert.equal(await bar(page), null);

    await step(page, counting(8));
    await page.click('#capture-stop-now');
    await page.clock.runFor(10);
    assert.equal((await names(page, 'cmd_stop_recording')).length, 1);

    await step(page, counting(8));
    await setAnswers(page, { cmd_capture_status: { value: RECORDING } });
    for (const event of ['call:end-countdown:cancelled', 'call:end-countdown:fired']) {
      await deliver(page, 'call:ended', { countdown_secs: 9 });
      await deliver(page, event, null);
      assert.equal(await bar(page), null, event);
    }
  });
});

test('After call:end-stopped the bar offers Undo for 10 s, then goes', async () => {
  await withMain({}, async (page) => {
    await deliver(page, 'call:end-stopped', null);
    const text = () => page.locator('#capture-countdown-text').textContent();
    assert.equal(await text(), 'The call ended. Your notes are on the way.');
    assert.equal(await page.locator('#capture-undo').textContent(), 'Undo (10 s)');
    assert.equal(await page.locator('#capture-keep').isVisible(), false);
    assert.deepEqual(await missingTranslations(page, ['capture-countdown']), []);
    await page.clock.runFor(3000);
    assert.equal(await page.locator('#capture-undo').textContent(), 'Undo (7 s)');
    await page.clock.runFor(7500);
    assert.equal(await page.locator('#capture-countdown').isHidden(), true);

    // The status's stop notice opens it too, never for less than a second.
    await step(page, { ...IDLE_STATUS, callEndStopped: { app: 'Zoom', secondsLeft: 0 } });
    assert.equal(await page.locator('#capture-undo').textContent(), 'Undo (1 s)');
  });
});

test('An event the application sends while the page still starts is not lost', async () => {
  // Delivered by the first handler of DOMContentLoaded: the controller and this region
  // have run, the page's start-up has not finished.
  const early = async (page) =>
    page.addInitScript(() =>
      document.addEventListener('DOMContentLoaded', () => window.__pellumShellDeliver('call:end-stopped', null), {
        once: true,
      }),
    );
  await withMain({}, async (page) => {
    assert.equal(await page.locator('#capture-countdown-text').textContent(), 'The call ended. Your notes are on the way.');
    assert.equal(await page.locator('#capture-countdown').isHidden(), false);
  }, { setup: early });
});

test('Undo 2 s after the automatic stop keeps recording once a start succeeds within 12 s', async () => {
  // The status still carries the stop notice while the cancel is on its way.
  await withMain({ cmd_capture_status: { value: { ...IDLE_STATUS, callEndStopped: { secondsLeft: 10 } } } }, async (page) => {
    await deliver(page, 'call:end-stopped', null);
    await page.clock.runFor(2000);
    await failingStarts(page, 6);
    await page.click('#capture-undo');
    await page.clock.runFor(6000);
    const starts = await names(page, 'cmd_start_recording');
    assert.equal(starts.length, 7);
    // The same call goes on: its consent was given as it began.
    assert.deepEqual([starts[0].title, starts[0].calendarEvent, starts[0].consentConfirmed], [null, null, true]);
    assert.equal((await names(page, 'cmd_cancel_call_end_countdown')).length, 1);
    assert.equal(await page.locator('#capture-countdown').isHidden(), true);
    assert.equal(await toast(page), '');
    // The stop notice still in the status does not bring the bar back.
    await step(page, { ...RECORDING, callEndStopped: { secondsLeft: 2 } });
    assert.equal(await page.locator('#capture-countdown').isHidden(), true);
  });
});

test('Undo whose starts keep failing gives up after 12 s with the last reason', async () => {
  await withMain({}, async (page) => {
    await deliver(page, 'call:end-stopped', null);
    await failingStarts(page, 1000);
    await page.click('#capture-undo');
    await page.clock.runFor(11000);
    assert.equal(await toast(page), '');
    await page.clock.runFor(2000);
    const tries = (await names(page, 'cmd_start_recording')).length;
    assert.ok(tries >= 19 && tries <= 21, `${tries} attempts`);
    assert.equal(await toast(page), 'Couldn’t keep recording: A recording is already in progress');
    await page.clock.runFor(3000);
    assert.equal((await names(page, 'cmd_start_recording')).length, tries);
  });
});

test('Requests from outside: a start with no event, a note while recording or not', async () => {
  await withMain({}, async (page) => {
    await deliver(page, 'recording:start-requested', null);
    await page.clock.runFor(10);
    const [start] = await names(page, 'cmd_start_recording');
    assert.deepEqual([start.title, start.calendarEvent, start.intent], [null, null, 'call']);

    await setAnswers(page, { cmd_start_recording: { error: 'No microphone is available' } });
    await deliver(page, 'recording:start-requested', null);
    await page.clock.runFor(10);
    assert.equal(await toast(page), 'No microphone is available | Retry');

    await deliver(page, 'note:requested', null);
    assert.equal(await toast(page), 'Start a recording to add notes.');
    assert.deepEqual(await names(page, 'cmd_libreta_show'), []);
    await step(page, RECORDING);
    await deliver(page, 'note:requested', null);
    await page.clock.runFor(10);
    assert.equal((await names(page, 'cmd_libreta_show')).length, 1);
  });
});

test('A call confirmation handed over asks first: confirmed, acknowledged once and started with its event; a request during a read reads once more', async () => {
  const pending = {
    requestId: 'r1',
    disclosure: 'Say it',
    title: 'Design review',
    source: 'call_detect',
    calendarEvent: { id: 'e9', title: 'Review', start: '2026-03-02T10:00:00Z' },
  };
  const shown = (page) =>
    page.evaluate(() =>
      document.getElementById('capture-consent').open ? document.getElementById('capture-consent-disclosure').textContent : null,
    );
  await withMain({}, async (page) => {
    await stub(page, 'calendarEventSnapshot', { id: 'e9', title: 'Review' });
    await page.evaluate((p) => {
      let reads = 0;
      Object.defineProperty(window.__liveAnswers, 'cmd_call_prompt_pending_consent', {
        configurable: true,
        get: () => {
          reads += 1;
          // Another request arrives while this read is under way.
          if (reads === 1) window.__pellumShellDeliver('call:consent-pending', null);
          return { value: reads <= 2 ? p : null };
        },
      });
    }, pending);
    const before = (await names(page, 'cmd_call_prompt_pending_consent')).length;
    await deliver(page, 'call:consent-pending', null);
    await page.clock.runFor(50);
    assert.equal((await names(page, 'cmd_call_prompt_pending_consent')).length - before, 2);
    assert.equal(await shown(page), 'Say it');
    assert.deepEqual(await names(page, 'cmd_start_recording'), [], 'nothing records before the person confirms');
    await page.locator('#capture-consent-confirm').click();
    await page.clock.runFor(50);
    assert.deepEqual(await names(page, 'cmd_call_prompt_ack_consent'), [{ requestId: 'r1' }]);
    const starts = await names(page, 'cmd_start_recording');
    assert.equal(starts.length, 1);
    assert.deepEqual(starts[0], {
      intent: 'call',
      allowDegraded: false,
      title: 'Design review',
      calendarEvent: { id: 'e9', title: 'Review' },
      source: 'call_detect',
      origin: 'call',
      consentConfirmed: true,
    });

    // The application's consent event asks too, and confirmed starts with the arguments
    // it carries; cancelled, a pending call request is acknowledged as dropped.
    await deliver(page, 'orvane://recording-consent-required', {
      disclosure: 'Say it',
      mode: 'meeting',
      intent: 'room',
      title: 'Standup',
      origin: 'meeting_reminder',
    });
    await page.clock.runFor(10);
    assert.equal(await shown(page), 'Say it');
    assert.equal((await names(page, 'cmd_start_recording')).length, 1);
    await page.locator('#capture-consent-confirm').click();
    await page.clock.runFor(10);
    const second = (await names(page, 'cmd_start_recording'))[1];
    assert.deepEqual(
      [second.mode, second.intent, second.title, second.origin, second.consentConfirmed, second.source],
      ['meeting', 'room', 'Standup', 'meeting_reminder', true, undefined],
    );
    await deliver(page, 'orvane://recording-consent-required', { disclosure: 'Say it' });
    await page.clock.runFor(10);
    await page.locator('#capture-consent-cancel').click();
    await page.clock.runFor(10);
    assert.equal(await shown(page), null);
    assert.equal((await names(page, 'cmd_start_recording')).length, 2);
  });
});
