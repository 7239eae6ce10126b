// The console's banners against the live mock with the clock paused: a detected call
// (which never brings a window forward), the call-ended countdown, the upcoming meeting, the
// settings-file warning that comes and goes, the both-sides switch while live runs,
// and outside text shown as text in English and pt-BR.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { openConsole, IDLE_STATUS, text } from './console-support.mjs';
import { setAnswers, calls, assertGranted, SENTINEL, missingTranslations } from './live-answers.mjs';

useBrowser();


// The region globals other tasks provide, recorded instead.
async function recordRegionCalls(page) {
  await page.evaluate(() => {
    window.__region = [];
    for (const name of ['openRecallOnMeeting', 'startMeetingRecording', 'showOutputNotice', 'setFooterCaptureMode', 'startFastPoll', 'pollStatusNow']) {
      window[name] = (...args) => {
        window.__region.push([name, ...args]);
        return Promise.resolve(true);
      };
    }
  });
}
const regionCalls = (page, name) => page.evaluate((n) => window.__region.filter((c) => c[0] === n).map((c) => c.slice(1)), name);

async function consolePage(answers = {}, { calendar = false, ...options } = {}) {
  const opened = await openConsole(answers, options);
  await recordRegionCalls(opened.page);
  // The shell's start-up reads the capabilities; here the test stands in for it.
  await opened.page.evaluate((calendar) => {
    consoleState.capabilities.supportsCalendarIntegration = calendar;
  }, Boolean(calendar));
  return opened;
}
// The catalogs' gaps among the banners' texts (the rest of the page belongs to other regions).
async function bannersUntranslated(page) {
  const mine = await page.evaluate(() => {
    const texts = new Set();
    const norm = (t) => t.trim().replace(/\s+/g, ' ');
    for (const root of document.querySelectorAll('#banners, #live-call-warning')) {
      for (const n of [root, ...root.querySelectorAll('*')]) {
        for (const a of ['placeholder', 'title', 'aria-label']) if (n.getAttribute(a)) texts.add(norm(n.getAttribute(a)));
        for (const c of n.childNodes) if (c.nodeType === 3 && norm(c.nodeValue)) texts.add(norm(c.nodeValue));
      }
    }
    return [...texts];
  });
  return (await missingTranslations(page)).filter((m) => mine.includes(m.replace(/^[^:]+: /, '')));
}
const status = (page, record) => page.evaluate((r) => consoleBus.emit('status', r), record);

test('a detected call shows its banner and a reminder updates it, neither bringing a window forward', async () => {
  const { context, page, problems } = await consolePage({ cmd_show_main_window: { value: null }, cmd_live_transcript_status: { value: { active: false } } });
  try {
    await deliver(page, 'call:detected', { app_name: 'Zoom', is_reminder: false });
    await page.clock.runFor(10);
    assert.equal(await page.locator('#call-banner').isVisible(), true);
    assert.equal(await text(page, '#call-title'), 'Zoom call detected');
    assert.equal((await calls(page, 'cmd_show_main_window')).length, 0, 'a detection never takes the keyboard');
    await deliver(page, 'call:detected', { app_name: 'Google Meet', is_reminder: true });
    await page.clock.runFor(10);
    assert.equal(await text(page, '#call-title'), 'Google Meet call detected');
    assert.equal((await calls(page, 'cmd_show_main_window')).length, 0, 'nor does a reminder');
    assert.equal(await page.locator('#call-dismiss').getAttribute('aria-label'), 'Dismiss call notification');
    assert.deepEqual(await bannersUntranslated(page), []);

    await page.click('#call-record');
    await page.clock.runFor(10);
    assert.deepEqual(await regionCalls(page, 'startMeetingRecording'), [[{ intent: 'call', source: 'call_detect' }]]);

    // The status cycle decides what follows: hidden while recording (and dismissed for
    // good), back when idle only for an undismissed session.
    await status(page, { ...IDLE_STATUS, starting: true });
    assert.equal(await page.locator('#call-banner').isHidden(), true);
    await status(page, IDLE_STATUS);
    assert.equal(await page.locator('#call-banner').isVisible(), true);
    await status(page, { ...IDLE_STATUS, recording: true });
    await status(page, { ...IDLE_STATUS, processing: true });
    assert.equal(await page.locator('#call-banner').isHidden(), true);

    await deliver(page, 'call:detected', { app_name: 'Zoom', is_reminder: true });
    await page.clock.runFor(10);
    await page.click('#call-dismiss');
    await status(page, IDLE_STATUS);
    assert.equal(await page.locator('#call-banner').isHidden(), true, 'dismissed stays hidden');
    await deliver(page, 'call:detected', { app_name: 'Zoom', is_reminder: true });
    await deliver(page, 'call:cleared', {});
    await status(page, IDLE_STATUS);
    assert.equal(await page.locator('#call-banner').isHidden(), true);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('call:ended counts down from its seconds, from 30 without them, stops at once at 0, and the application ends it', async () => {
  const { context, page, problems } = await consolePage({ cmd_cancel_call_end_countdown: { value: null }, cmd_stop_recording: { value: null } });
  try {
    for (const [payload, first] of [
      [{ app_name: 'Zoom', countdown_secs: 12 }, 'Stopping in 12s'],
      [{ app_name: 'Zoom' }, 'Stopping in 30s'],
      [{ app_name: 'Zoom', countdown_secs: 0 }, 'Stopping now...'],
      [{ countdown_secs: 'soon' }, 'Stopping in 30s'],
    ]) {
      await deliver(page, 'call:ended', payload);
      assert.equal(await text(page, '#call-ended-countdown'), first, JSON.stringify(payload));
    }
    assert.equal(await text(page, '#call-ended-title'), 'Call ended');
    assert.equal(await page.locator('#call-ended-banner').getAttribute('role'), 'alert');
    await page.clock.runFor(10000);
    assert.equal(await text(page, '#call-ended-countdown'), 'Stopping in 20s');
    await page.clock.runFor(20000);
    assert.equal(await text(page, '#call-ended-countdown'), 'Stopping now...');
    await page.clock.runFor(5000);
    assert.equal(await text(page, '#call-ended-countdown'), 'Stopping now...', 'the ticker stopped at zero');
    await deliver(page, 'call:end-countdown:fired', {});
    assert.equal(await page.locator('#call-ended-banner').isHidden(), true);

    await deliver(page, 'call:ended', { app_name: 'Teams', countdown_secs: 20 });
    assert.equal(await text(page, '#call-ended-title'), 'Teams ended');
    await deliver(page, 'call:end-countdown:cancelled', {});
    assert.equal(await page.locator('#call-ended-banner').isHidden(), true);

    await deliver(page, 'call:ended', { app_name: 'Teams', countdown_secs: 20 });
    await page.click('#call-ended-stop');
    await page.clock.runFor(10);
    const order = (await calls(page)).filter((c) => ['cmd_cancel_call_end_countdown', 'cmd_stop_recording'].includes(c.name)).map((c) => c.name);
    assert.deepEqual(order, ['cmd_cancel_call_end_countdown', 'cmd_stop_recording'], 'cancelled first, so no second stop');
    assert.equal(await page.locator('#call-ended-banner').isHidden(), true);

    await deliver(page, 'call:ended', { app_name: 'Teams', countdown_secs: 20 });
    await setAnswers(page, { cmd_cancel_call_end_countdown: { error: 'No countdown is running.' } });
    await page.click('#call-ended-keep');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#call-ended-banner').isHidden(), true, 'failures are only logged');
    assert.deepEqual(await bannersUntranslated(page), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the upcoming meeting reads its start time and opens Recall in prep when Recall is closed', async () => {
  const cases = [
    [75, 'In 1h 15m'],
    [1, 'In 1 minute'],
    [0, 'Starting now'],
    [-1, 'Started 1 minute ago'],
    [-10, 'Started 10 minutes ago'],
    [12, 'In 12 minutes'],
    [120, 'In 2h 0m'],
  ];
  const { context, page, problems } = await consolePage({}, { calendar: true });
  try {
    for (const [minutes, shown] of cases) {
      // The events as the program lists them, the first `minutes` from its start.
      const event = (title, until, length) => {
        const from = Date.now() + until * 60000;
        return {
          id: title, title, start: new Date(from).toISOString(), end: new Date(from + length * 60000).toISOString(),
          minutes_until: until, attendees: [], url: null,
        };
      };
      await setAnswers(page, { cmd_upcoming_meetings: { value: [event('Design review', minutes, 30), event('Later', 300, 30)] } });
      await page.evaluate(() => loadUpcomingMeeting());
      assert.equal(await text(page, '#upcoming-time'), shown, `${minutes} minutes`);
    }
    assert.equal(await text(page, '#upcoming-title'), 'Design review');
    assert.deepEqual((await regionCalls(page, 'openRecallOnMeeting'))[0], [null, 'Design review', { phase: 'prep' }]);
    assert.deepEqual(await bannersUntranslated(page), []);

    await page.click('#upcoming-record');
    assert.deepEqual(await regionCalls(page, 'startMeetingRecording'), [[{}]]);

    const opened = (await regionCalls(page, 'openRecallOnMeeting')).length;
    await page.evaluate(() => (consoleState.recallExpanded = true));
    await page.evaluate(() => loadUpcomingMeeting());
    assert.equal((await regionCalls(page, 'openRecallOnMeeting')).length, opened, 'an open Recall is left alone');

    for (const answer of [{ value: [] }, { error: 'Calendar access was denied.' }]) {
      await setAnswers(page, { cmd_upcoming_meetings: answer });
      await page.evaluate(() => loadUpcomingMeeting());
      assert.equal(await page.locator('#upcoming-banner').isHidden(), true, JSON.stringify(answer));
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// Nothing records beside a sensitive meeting: the banners' Record buttons (the upcoming
// meeting's and the detected call's) are off while one runs, say why and start nothing,
// and are on again once it ended.
test('during a sensitive meeting the banners’ Record buttons are off, and on again once it ended', async () => {
  const { context, page, problems } = await consolePage({ cmd_live_transcript_status: { value: { active: false } } }, { calendar: true });
  try {
    const event = { id: 'e', title: 'Design review', start: new Date(Date.now() + 5 * 60000).toISOString(), minutes_until: 5, attendees: [], url: null };
    await setAnswers(page, { cmd_upcoming_meetings: { value: [event] } });
    await page.evaluate(() => loadUpcomingMeeting());
    await deliver(page, 'call:detected', { app_name: 'Zoom', is_reminder: false });
    await page.clock.runFor(10);
    const records = () => page.evaluate(() => ['upcoming-record', 'call-record'].map((id) => [document.getElementById(id).disabled, document.getElementById(id).title]));
    const why = 'Stop the sensitive meeting to record.';
    await status(page, { ...IDLE_STATUS, sensitive: { active: true, title: 'Board' } });
    assert.deepEqual(await records(), [[true, why], [true, why]]);
    await page.evaluate(() => ['upcoming-record', 'call-record'].forEach((id) => document.getElementById(id).click()));
    await page.clock.runFor(10);
    assert.deepEqual(await regionCalls(page, 'startMeetingRecording'), [], 'a held Record started a recording');
    await status(page, { ...IDLE_STATUS, sensitive: null });
    assert.deepEqual(await records(), [[false, ''], [false, '']]);
    await page.click('#upcoming-record');
    assert.equal((await regionCalls(page, 'startMeetingRecording')).length, 1);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the upcoming banner stays hidden without calendar integration and is not read while recording', async () => {
  const { context, page } = await consolePage({ cmd_upcoming_meetings: { value: [{ title: 'Sync', minutes_until: 5 }] } });
  try {
    await page.evaluate(() => loadUpcomingMeeting());
    assert.equal(await page.locator('#upcoming-banner').isHidden(), true);
    assert.equal((await calls(page, 'cmd_upcoming_meetings')).length, 0);
    await page.evaluate(() => {
      consoleState.capabilities.supportsCalendarIntegration = true;
      consoleState.status = { recording: true };
    });
    await page.evaluate(() => loadUpcomingMeeting());
    assert.equal((await calls(page, 'cmd_upcoming_meetings')).length, 0, 'skipped while recording');
  } finally {
    await context.close();
  }
});

test('the settings-file warning shows the defaults, repaints only on change, and reads recovered with Restart', async () => {
  const warning = { error: 'Line 3: expected a value.', path: '/home/ana/.orvane/config.toml', engine: 'whisper', model: 'base', outputDir: '/home/ana/Meetings' };
  // The page's own status cycle reads the capture status from start-up: the file is
  // readable until the test says otherwise.
  const { context, page, problems } = await consolePage({ cmd_open_file: { value: null } });
  try {
    await status(page, IDLE_STATUS);
    assert.equal(await page.locator('#config-warning').isHidden(), true, 'hidden until a warning is seen');
    await status(page, { ...IDLE_STATUS, configWarning: warning });
    assert.equal(await text(page, '#config-warning-title'), 'Your settings could not be loaded');
    assert.equal(
      await text(page, '#config-warning-message'),
      'Line 3: expected a value. Pellum is using default settings. Your file has been left untouched.',
    );
    assert.equal(await text(page, '#config-warning-path'), warning.path);
    assert.equal(await text(page, '#config-warning-defaults'), 'Fallback transcription: whisper · base. Recordings folder: /home/ana/Meetings');
    assert.equal(await page.locator('#config-warning-restart').isHidden(), true);
    assert.deepEqual(await bannersUntranslated(page), []);

    const writes = await page.evaluate(async (w) => {
      let n = 0;
      const seen = new MutationObserver((records) => (n += records.length));
      seen.observe(document.getElementById('config-warning'), { subtree: true, childList: true, characterData: true, attributes: true });
      consoleBus.emit('status', { recording: false, configWarning: { ...w } });
      await Promise.resolve();
      seen.disconnect();
      return n;
    }, warning);
    assert.equal(writes, 0, 'an identical warning causes no repaint');

    await page.click('#config-warning-open');
    await page.click('#config-warning-help');
    await page.clock.runFor(10);
    // The file through the desktop, the help page only through the shell's link opener.
    assert.deepEqual((await calls(page, 'cmd_open_file')).map((c) => c.args.path), [warning.path]);
    const opened = await page.evaluate(() => window.__pellumShellCalls.filter((c) => c.op === 'opener.open').map((c) => c.args.target));
    assert.deepEqual(opened, ['https://github.com/pellum/pellum/discussions']);

    await status(page, IDLE_STATUS);
    assert.equal(await text(page, '#config-warning-title'), 'Your settings file is readable again');
    assert.equal(await text(page, '#config-warning-message'), 'Restart Pellum to reload all settings, including shortcuts. Your file has been left untouched.');
    assert.equal(await text(page, '#config-warning-path'), warning.path);
    assert.equal(await page.locator('#config-warning-defaults').isHidden(), true);
    assert.equal(await page.locator('#config-warning-restart').isVisible(), true);
    assert.deepEqual(await bannersUntranslated(page), []);

    await setAnswers(page, { cmd_capture_status: { value: { ...IDLE_STATUS, configWarning: warning } } });
    await page.click('#config-warning-check');
    await page.clock.runFor(10);
    assert.equal(await text(page, '#config-warning-title'), 'Your settings could not be loaded');

    await setAnswers(page, { cmd_open_file: { error: 'No application can open this file.' } });
    await page.click('#config-warning-open');
    await page.clock.runFor(10);
    assert.equal(await text(page, '#config-warning-error'), 'No application can open this file.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Restart Pellum from the warning: blockers stop it, a confirmation asks, a refusal says so', async () => {
  const cases = [
    { safety: { status: 'blocked', blockers: ['A recording is running.', 'Stop it first.'] }, line: 'A recording is running. Stop it first.', restarts: [] },
    { safety: { status: 'allowed', requiresConfirmation: true, confirmations: ['Recall will close.'] }, dialog: false, line: 'Restart cancelled.', restarts: [] },
    { safety: { status: 'allowed', requiresConfirmation: true, confirmations: ['Recall will close.'] }, dialog: true, line: 'Restarting...', restarts: [{ confirmAssistant: true }] },
    { safety: { status: 'allowed' }, line: 'Restarting...', restarts: [{ confirmAssistant: false }] },
  ];
  for (const c of cases) {
    const { context, page } = await consolePage({
      cmd_permission_restart_safety: { value: c.safety },
      cmd_restart_for_permission: { value: null },
      ...(c.dialog === undefined ? {} : { 'op:dialog.message': { value: c.dialog } }),
    });
    try {
      await status(page, { ...IDLE_STATUS, configWarning: { error: 'Bad.', path: '/p' } });
      await status(page, IDLE_STATUS);
      await page.click('#config-warning-restart');
      await page.clock.runFor(10);
      assert.equal(await text(page, '#config-warning-line'), c.line);
      assert.deepEqual((await calls(page, 'cmd_restart_for_permission')).map((x) => x.args), c.restarts);
      if (c.dialog !== undefined) {
        const asked = (await calls(page)).find((x) => x.op === 'dialog.message');
        assert.equal(asked.args.message, 'Recall will close.\n\nRestart Pellum now?');
        assert.equal(asked.args.title, 'Restart Pellum');
      }
      if (!c.restarts.length) assert.equal(await text(page, '#config-warning-restart'), 'Restart Pellum');
    } finally {
      await context.close();
    }
  }
});

test('a call while live runs: no both sides shows the warning with the reason; a failed switch offers Try again', async () => {
  const reason = 'Call audio needs the PulseAudio monitor source.';
  const { context, page, problems } = await consolePage({
    cmd_show_main_window: { value: null },
    cmd_live_transcript_status: { value: { active: true } },
    cmd_live_capture_plan: { value: { bothSides: false, reason } },
  });
  try {
    await deliver(page, 'call:detected', { app_name: 'Zoom', is_reminder: true });
    await page.clock.runFor(10);
    assert.equal(await page.locator('#live-call-warning').isVisible(), true);
    assert.equal(await text(page, '#live-call-warning'), `Live hears only your microphone. The other side of this Zoom is not being captured. ${reason}`);
    assert.equal(await page.locator('#live-call-retry').isHidden(), true);
    assert.deepEqual(await bannersUntranslated(page), []);
    await deliver(page, 'live-transcript:stopped', { processing: false });
    assert.equal(await page.locator('#live-call-warning').isHidden(), true, 'the warning leaves with the live session');

    // The switch asks the live session to stop and waits for it; here it fails to start.
    await setAnswers(page, {
      cmd_stop_live_transcript: { value: null },
      cmd_live_transcript_status: { value: { active: false } },
      cmd_capture_owner_pid: { value: null },
      cmd_start_recording: { error: { code: 'recording.start_failed', message: 'The microphone is busy.' } },
    });
    await page.evaluate(() => {
      window.__liveAnswers.cmd_live_transcript_status = { value: { active: true } };
      setTimeout(() => (window.__liveAnswers.cmd_live_transcript_status = { value: { active: false } }), 1200);
    });
    await page.evaluate(() => {
      recordBothSides('Zoom');
    });
    await page.clock.runFor(2000);
    assert.equal((await calls(page, 'cmd_stop_live_transcript')).length, 1);
    assert.deepEqual((await calls(page, 'cmd_start_recording')).map((c) => c.args), [{ intent: 'call', source: 'call_detect' }]);
    assert.deepEqual(await regionCalls(page, 'showOutputNotice'), [[{ kind: 'error', title: 'Recording not started', detail: 'The microphone is busy.' }]]);
    assert.equal(await page.locator('#live-call-retry').isVisible(), true);
    assert.deepEqual(await regionCalls(page, 'setFooterCaptureMode'), [[true, 'starting'], [false]]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a call while live runs with both sides possible records both sides and says so', async () => {
  const { context, page } = await consolePage({
    cmd_show_main_window: { value: null },
    cmd_live_transcript_status: { value: { active: true } },
    cmd_live_capture_plan: { value: { bothSides: true } },
    cmd_stop_live_transcript: { value: null },
    cmd_capture_owner_pid: { value: 4242 },
    cmd_start_recording: { value: { status: 'started' } },
  });
  try {
    await deliver(page, 'call:detected', { app_name: 'Zoom', is_reminder: true });
    await page.clock.runFor(10);
    // The live session stops; the capture is still owned for a second.
    await setAnswers(page, { cmd_live_transcript_status: { value: { active: false } } });
    await page.clock.runFor(1000);
    assert.equal((await calls(page, 'cmd_start_recording')).length, 0, 'waits while a process owns the capture');
    await setAnswers(page, { cmd_capture_owner_pid: { value: null } });
    await page.clock.runFor(600);
    assert.deepEqual((await calls(page, 'cmd_start_recording')).map((c) => c.args), [{ intent: 'call', source: 'call_detect' }]);
    assert.equal(await page.locator('#call-banner').isHidden(), true);
    const [notice] = await regionCalls(page, 'showOutputNotice');
    assert.equal(notice[0].title, 'Recording both sides of the Zoom call');
    assert.match(notice[0].detail, /this computer’s audio/);
  } finally {
    await context.close();
  }
});

test('a live session that never stops aborts the switch after 120 s with its message', async () => {
  const { context, page } = await consolePage({
    cmd_live_transcript_status: { value: { active: true } },
    cmd_stop_live_transcript: { value: null },
    cmd_capture_owner_pid: { value: null },
  });
  try {
    await page.evaluate(() => {
      recordBothSides('');
    });
    await page.clock.runFor(119000);
    assert.deepEqual(await regionCalls(page, 'showOutputNotice'), []);
    await page.clock.runFor(2000);
    assert.deepEqual(await regionCalls(page, 'showOutputNotice'), [[{ kind: 'error', title: 'Recording not started', detail: 'Live transcript did not stop in time.' }]]);
    assert.equal(await page.locator('#live-call-retry').isVisible(), true);
    assert.equal((await calls(page, 'cmd_start_recording')).length, 0);
  } finally {
    await context.close();
  }
});

test('outside text in the banners runs nothing and shows literally, in pt-BR too', async () => {
  for (const language of ['en', 'pt-BR']) {
    const { context, page, problems } = await consolePage(
      {
        cmd_get_ui_language: { value: language },
        cmd_show_main_window: { value: null },
        cmd_live_transcript_status: { value: { active: false } },
        cmd_upcoming_meetings: { value: [{ title: SENTINEL, minutes_until: 5 }] },
      },
      { calendar: true },
    );
    try {
      await deliver(page, 'call:detected', { app_name: SENTINEL, is_reminder: true });
      await deliver(page, 'call:ended', { app_name: SENTINEL, countdown_secs: 10 });
      await page.evaluate(() => loadUpcomingMeeting());
      await status(page, { ...IDLE_STATUS, configWarning: { error: SENTINEL, path: SENTINEL, engine: SENTINEL, model: 'base', outputDir: '/m' } });
      await page.clock.runFor(10);
      const call = language === 'en' ? `${SENTINEL} call detected` : `Chamada do ${SENTINEL} detectada`;
      await deliver(page, 'call:detected', { app_name: SENTINEL, is_reminder: true });
      assert.equal(await text(page, '#call-title'), call);
      assert.equal(await page.locator('#upcoming-title').textContent(), SENTINEL);
      assert.equal(await page.locator('#config-warning-path').textContent(), SENTINEL);
      assert.ok((await text(page, '#call-ended-title')).includes(SENTINEL));
      assert.ok((await text(page, '#config-warning-message')).startsWith(SENTINEL));
      assert.equal(await page.locator('#banners img, #banners script, #banners b').count(), 0);
      assert.equal(await page.evaluate(() => window.__ran), undefined);
      if (language === 'en') assert.deepEqual(await bannersUntranslated(page), []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});
