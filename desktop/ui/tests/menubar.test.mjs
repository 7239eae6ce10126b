// The menu-bar popover against the mock transport with a fake clock: the hero card's
// states as the status poll moves, one stop per recording, the result kept for two
// minutes, the last meeting (never a dictation), outside text shown as text and the
// keyboard rows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openLive, setAnswers, calls, assertGranted, caseAnswers, reloadAt, SENTINEL, wordsGaps } from './live-answers.mjs';

useBrowser();

const NOW = new Date('2026-03-02T10:00:00Z');
const at = (min) => new Date(NOW.getTime() + min * 60000).toISOString();
const idle = { lifecycle: 'idle', recording: false, starting: false, stopping: false, processing: false, latestOutput: null };
const recording = { ...idle, lifecycle: 'recording', recording: true, elapsed: '0:42' };
// The program's capabilities answer, of a build with an update address or without one.
function capabilities(supportsUpdateCheck) {
  return {
    platform: 'linux', folderRevealLabel: 'Show in Files', supportsCalendarIntegration: true, supportsCallDetection: true,
    supportsTrayArtifactCopy: true, supportsDictationHotkey: true, supportsUpdateCheck, website: 'https://pellum.app',
  };
}
const base = {
  cmd_capture_status: { value: idle },
  cmd_calendar_snapshot: { value: { events: [], sources: [{ id: 'google', enabled: true, state: 'ok' }] } },
  cmd_list_meetings: { value: [] },
  cmd_menubar_action: { value: null },
  cmd_stop_recording: { value: null },
  cmd_cloud_status: { value: { indicator: { kind: 'signed_out' } } },
  cmd_clock_hour_cycle: { value: 'h23' },
  cmd_desktop_capabilities: { value: capabilities(true) },
};

async function popover(answers = {}, before = async () => {}) {
  // The clock stands still between steps, so on a busy machine real time never redraws
  // the card under a click.
  const opened = await openLive('menubar', 'menubar.html', { ...base, ...answers }, async (page) => {
    await page.clock.install({ time: new Date(NOW.getTime() - 1000) });
    await page.clock.pauseAt(NOW);
    await before(page);
  });
  await opened.page.waitForSelector('html[data-scripts-loaded="true"]');
  await opened.page.clock.runFor(50);
  return opened;
}
// The window of `popover` (opened with `caseAnswers` among its setup steps) loaded again
// for the next case of a table, as `popover` leaves a new one.
async function popoverAgain(page, answers = {}) {
  await reloadAt(page, NOW, answers);
  await page.waitForSelector('html[data-scripts-loaded="true"]');
  await page.clock.runFor(50);
}
const text = (page, sel) => page.locator(sel).innerText();
const heroButtons = (page) => page.locator('#hero-actions button').allInnerTexts();

test('while stopping the popover offers no second stop', async () => {
  const { context, page, problems } = await popover({ cmd_capture_status: { value: recording } });
  try {
    assert.deepEqual(await heroButtons(page), ['Stop', 'Open Pellum']);
    await setAnswers(page, { cmd_capture_status: { value: { ...recording, lifecycle: 'stopping', stopping: true } } });
    await page.click('#hero-actions button[data-key="stop"]');
    await page.clock.runFor(50);
    const stop = page.locator('#hero-actions button[data-key="stop"]');
    assert.equal(await stop.innerText(), 'Stopping…');
    assert.equal(await stop.isDisabled(), true);
    assert.equal(await text(page, '#hero-badge-text'), 'Stopping…');
    await stop.click({ force: true });
    await page.clock.runFor(3000);
    assert.equal((await calls(page, 'cmd_stop_recording')).length, 1);
    assert.equal(await stop.isDisabled(), true, 'the second-long redraw never re-enables it');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a stop whose status still reads recording is not offered again', async () => {
  const { context, page } = await popover({ cmd_capture_status: { value: recording } });
  try {
    await page.click('#hero-actions button[data-key="stop"]');
    await page.clock.runFor(2000);
    assert.equal(await page.locator('#hero-actions button[data-key="stop"]').isDisabled(), true);
    assert.equal((await calls(page, 'cmd_stop_recording')).length, 1);
  } finally {
    await context.close();
  }
});

test('a refused stop says why and may be pressed again', async () => {
  const { context, page } = await popover({
    cmd_capture_status: { value: recording },
    cmd_stop_recording: { error: { code: 'not_recording', message: 'Nothing is recording.' } },
  });
  try {
    await page.click('#hero-actions button[data-key="stop"]');
    await page.clock.runFor(50);
    assert.equal(await text(page, '#hero-notice'), 'Nothing is recording.');
    assert.equal(await page.locator('#hero-actions button[data-key="stop"]').isDisabled(), false);
  } finally {
    await context.close();
  }
});

test('a call-end countdown shows the call ended with Keep recording and Stop now', async () => {
  const { context, page } = await popover({
    cmd_capture_status: { value: { ...recording, callEndCountdown: { app: 'Zoom', secondsLeft: 12 } } },
  });
  try {
    assert.equal(await text(page, '#hero-title'), 'The call ended');
    assert.equal(await text(page, '#hero-meta'), 'Stopping in 12 s');
    assert.deepEqual(await heroButtons(page), ['Keep recording', 'Stop now']);
    await page.click('#hero-actions button[data-key="keep"]');
    await page.clock.runFor(50);
    assert.deepEqual((await calls(page, 'cmd_menubar_action')).map((c) => c.args), [
      { action: 'keep-recording', event: null },
    ]);
  } finally {
    await context.close();
  }
});

test('after a recording ends the result stays two minutes, then the calendar returns', async () => {
  const { context, page } = await popover({ cmd_capture_status: { value: recording } });
  try {
    await setAnswers(page, {
      cmd_capture_status: { value: { ...idle, latestOutput: { kind: 'saved', title: 'Weekly sync', path: '/m/a.md', detail: '' } } },
    });
    await page.clock.runFor(1000);
    assert.equal(await text(page, '#hero-badge-text'), 'Notes ready ✓');
    assert.equal(await text(page, '#hero-title'), 'Weekly sync');
    assert.deepEqual(await heroButtons(page), ['Open Pellum', 'Record']);
    await page.clock.runFor(118000);
    assert.equal(await text(page, '#hero-badge-text'), 'Notes ready ✓');
    await page.clock.runFor(2000);
    assert.equal(await text(page, '#hero-title'), 'No more meetings today');
    assert.ok((await calls(page, 'cmd_list_meetings')).length >= 2, 'the last meeting is reloaded when a capture ends');
  } finally {
    await context.close();
  }
});

test('a result already in the status when the popover opens is not shown as new', async () => {
  const old = { kind: 'saved', title: 'Yesterday', path: '/m/y.md', detail: '' };
  const { context, page } = await popover({ cmd_capture_status: { value: { ...idle, latestOutput: old } } });
  try {
    await page.clock.runFor(2000);
    assert.equal(await text(page, '#hero-title'), 'No more meetings today');
    const fresh = { kind: 'error', title: 'Standup', path: '/m/s.md', detail: 'The microphone stopped.' };
    await setAnswers(page, { cmd_capture_status: { value: { ...idle, latestOutput: fresh } } });
    await page.clock.runFor(1000);
    assert.equal(await text(page, '#hero-badge-text'), 'Needs attention');
    assert.equal(await text(page, '#hero-meta'), 'The microphone stopped.');
  } finally {
    await context.close();
  }
});

test('three failed status reads show a notice and the next good read clears it', async () => {
  const { context, page } = await popover({ cmd_capture_status: { value: recording } });
  try {
    await setAnswers(page, { cmd_capture_status: { error: 'busy' } });
    await page.clock.runFor(2000);
    assert.equal(await page.locator('#hero-notice').isHidden(), true);
    assert.equal(await text(page, '#hero-title'), 'Recording your meeting', 'a failed read keeps the last state');
    await page.clock.runFor(1000);
    assert.equal(await text(page, '#hero-notice'), 'Couldn’t refresh the recording status.');
    await setAnswers(page, { cmd_capture_status: { value: recording } });
    await page.clock.runFor(1000);
    assert.equal(await page.locator('#hero-notice').isHidden(), true);
  } finally {
    await context.close();
  }
});

test('the calendar decides the hero card', async () => {
  const meeting = { id: 'e1', calendar_name: 'Work', title: 'Design review', start: at(30), end: at(60), url: 'https://meet.google.com/abc-defg-hij', attendees: ['a@x'] };
  const cases = [
    { name: 'google failing, the Mac calendar reading', snapshot: { events: [meeting], sources: [{ id: 'google', enabled: true, state: 'error' }, { id: 'macos', enabled: true, state: 'ok' }] }, title: 'Design review', badge: 'In 30 min · Work' },
    { name: 'every source failing', snapshot: { events: [], sources: [{ id: 'google', enabled: true, state: 'error' }] }, title: 'Couldn’t read your calendar', badge: 'Calendar' },
    { name: 'the Mac calendar without permission', snapshot: { events: [], sources: [{ id: 'macos', enabled: true, state: 'no_permission' }] }, title: 'Allow calendar access', badge: 'Calendar' },
    { name: 'nothing connected', snapshot: { events: [], sources: [{ id: 'google', enabled: true, state: 'not_connected' }, { id: 'macos', enabled: false, state: 'ok' }] }, title: 'Connect a calendar', badge: 'No calendar' },
    { name: 'an older answer without a provider', snapshot: { events: [] }, title: 'Connect a calendar', badge: 'No calendar' },
    { name: 'the read failed', error: 'offline', title: 'Couldn’t read your calendar', badge: 'Calendar' },
  ];
  for (const c of cases) {
    const answer = c.error ? { error: c.error } : { value: c.snapshot };
    const { context, page } = await popover({ cmd_calendar_snapshot: answer });
    try {
      assert.equal(await text(page, '#hero-title'), c.title, c.name);
      assert.equal(await page.locator('#hero-badge-text').textContent(), c.badge, c.name);
    } finally {
      await context.close();
    }
  }
});

test('Later lists only the meetings still to come, whatever the hero shows', async () => {
  // Two meetings under way (one since ten minutes, one since an hour) and one to come.
  const events = [
    { id: 'long', title: 'Offsite', start: at(-60), end: at(120) },
    { id: 'now', title: 'Design review', start: at(-10), end: at(20) },
    { id: 'next', title: 'Standup', start: at(40), end: at(50) },
  ];
  const cases = [
    ['nothing recording', idle, 'Offsite'],
    ['a recording', recording, 'Recording your meeting'],
  ];
  for (const [label, status, hero] of cases) {
    const { context, page } = await popover({
      cmd_capture_status: { value: status },
      cmd_calendar_snapshot: { value: { events, sources: [{ id: 'google', enabled: true, state: 'ok' }] } },
    });
    try {
      assert.equal(await text(page, '#hero-title'), hero, label);
      assert.deepEqual(await page.locator('.mb-later-title').allInnerTexts(), ['Standup'], label);
    } finally {
      await context.close();
    }
  }
});

test('Join & record opens the link, then records with the meeting as its event', async () => {
  const meeting = { id: 'e1', calendar_id: 'c1', calendar_name: 'Work', title: 'Design review', start: at(30), end: at(60), url: 'https://meet.google.com/abc', attendees: ['ana@x'] };
  const { context, page } = await popover({
    cmd_calendar_snapshot: { value: { events: [meeting], sources: [{ id: 'google', enabled: true, state: 'ok' }] } },
    cmd_open_meeting_url: { value: null },
  });
  try {
    assert.match(await text(page, '#hero-meta'), / – .* · Google Meet$/);
    await page.click('#hero-actions button[data-key="join-record"]');
    await page.clock.runFor(50);
    assert.deepEqual((await calls(page, 'cmd_open_meeting_url')).map((c) => c.args), [{ url: 'https://meet.google.com/abc' }]);
    const [record] = (await calls(page, 'cmd_menubar_action')).map((c) => c.args);
    assert.deepEqual(record, {
      action: 'record',
      event: {
        id: 'e1', calendar_id: 'c1', calendar_name: 'Work', account: '', title: 'Design review',
        start: at(30), end: at(60), minutes_until: 29, attendees: ['ana@x'], url: 'https://meet.google.com/abc',
      },
    });
  } finally {
    await context.close();
  }
});

test('a dictation or a note is never the last meeting', async () => {
  const { context, page } = await popover({
    cmd_list_meetings: {
      value: [
        { path: '/d/1.md', title: 'Dictated reply', content_type: 'dictation', date: at(-5) },
        { path: '/n/2.md', title: 'Groceries', content_type: 'note', date: at(-10) },
        { path: '/m/3.md', title: 'Hiring sync', content_type: 'meeting', date: at(-60), duration: '32 min' },
      ],
    },
    cmd_get_meeting_detail: { value: { sections: [{ heading: 'Summary', content: 'We hired.' }], decisions: [], action_items: [] } },
  });
  try {
    await page.waitForFunction(() => document.getElementById('last-title').textContent !== '');
    assert.equal(await text(page, '#last-title'), 'Hiring sync');
    assert.match(await text(page, '#last-meta'), / · 32 min$/);
    assert.deepEqual((await calls(page, 'cmd_list_meetings')).map((c) => c.args)[0], { limit: 20, meetingsOnly: true });
    assert.deepEqual((await calls(page, 'cmd_get_meeting_detail')).map((c) => c.args), [{ path: '/m/3.md' }]);
    assert.equal(await page.locator('#copy-summary').isDisabled(), false);
    assert.equal(await page.locator('#copy-actions').isDisabled(), true);
  } finally {
    await context.close();
  }
});

test('the last meeting names the day it took place', async () => {
  const day = 24 * 60;
  for (const [minutes, day_] of [
    [-60, 'Today'],
    [-day, 'Yesterday'],
    [-10 * day, 'Feb 20'],
    [-400 * day, 'Jan 26, 2025'],
  ]) {
    const { context, page } = await popover({
      cmd_list_meetings: { value: [{ path: '/m/3.md', title: 'Hiring sync', content_type: 'meeting', date: at(minutes) }] },
      cmd_get_meeting_detail: { value: { sections: [], decisions: [], action_items: [] } },
    });
    try {
      await page.waitForFunction(() => document.getElementById('last-meta').textContent !== '');
      assert.ok((await text(page, '#last-meta')).startsWith(`${day_}, `), `${minutes}: ${await text(page, '#last-meta')}`);
    } finally {
      await context.close();
    }
  }
});

test('the copied notes add decisions and action items only when no section holds them', async () => {
  const { context, page } = await popover();
  try {
    const out = await page.evaluate(async () => {
      const M = (await import('/scripts/menubar.js')).PellumMenubar;
      const detail = {
        sections: [
          { heading: 'Summary', content: 'Pricing agreed.' },
          { heading: 'Decisions', content: '- Raise the price' },
          { heading: 'Full transcript (auto)', content: 'Ana: hello' },
          { heading: 'Empty', content: '   ' },
        ],
        decisions: [{ text: 'Raise the price' }],
        action_items: [
          { task: 'Send the memo', assignee: 'Ana' },
          { task: 'Book the room', assignee: 'N/A' },
          { task: 'Pick a venue', assignee: 'TBD' },
        ],
      };
      return { notes: M.notesText(detail), tasks: M.actionItemsText(detail) };
    });
    assert.equal(
      out.notes,
      '## Summary\n\nPricing agreed.\n\n## Decisions\n\n- Raise the price\n\n## Action items\n\n- Send the memo — Ana\n- Book the room\n- Pick a venue',
    );
    assert.equal(out.tasks, '- Send the memo — Ana\n- Book the room\n- Pick a venue');
  } finally {
    await context.close();
  }
});

test('meeting titles, results and calendar names from outside show as text', async () => {
  const { context, page, problems } = await popover({
    cmd_capture_status: { value: recording },
    cmd_calendar_snapshot: {
      value: {
        events: [
          { id: 'a', title: SENTINEL, calendar_name: SENTINEL, start: at(20), end: at(50), logo: 'https://example.com/x.png' },
          { id: 'b', title: SENTINEL, start: at(90), end: at(120) },
        ],
        sources: [{ id: 'google', enabled: true, state: 'ok' }],
      },
    },
    cmd_list_meetings: { value: [{ path: '/m/1.md', title: SENTINEL, content_type: 'meeting' }] },
    cmd_get_meeting_detail: { value: { sections: [{ heading: SENTINEL, content: SENTINEL }] } },
  });
  try {
    await setAnswers(page, { cmd_capture_status: { value: { ...idle, latestOutput: { kind: 'error', title: SENTINEL, detail: SENTINEL } } } });
    await page.clock.runFor(1000);
    await page.waitForFunction(() => document.getElementById('last-title').textContent !== '');
    assert.equal(await page.locator('#hero-title').textContent(), SENTINEL);
    assert.equal(await page.locator('#last-title').textContent(), SENTINEL);
    await page.clock.runFor(121000);
    assert.equal(await page.locator('#hero-title').textContent(), SENTINEL, 'the calendar event title');
    assert.equal(await page.locator('.mb-later-title').first().textContent(), SENTINEL);
    const seen = await page.evaluate(() => ({
      ran: window.__ran === 1,
      bold: document.querySelectorAll('#panel b').length,
      images: [...document.querySelectorAll('img')].map((i) => i.getAttribute('src')),
      unskipped: [...document.querySelectorAll('#hero-title, #hero-meta, #last-title, .mb-later-title')].filter(
        (e) => !e.closest('[data-i18n-skip]'),
      ).length,
    }));
    assert.deepEqual(seen, { ran: false, bold: 0, images: ['assets/pellum/parrot-96.png'], unskipped: 0 });
    assert.deepEqual(problems.filter((p) => !p.includes('parrot')), []);
  } finally {
    await context.close();
  }
});

test('Ctrl+Q quits, Ctrl+Shift+Q does nothing, Escape closes', async () => {
  const { context, page } = await popover();
  try {
    assert.equal(await text(page, '#row-quit kbd'), 'Ctrl+Q');
    await page.keyboard.press('Control+Shift+Q');
    await page.keyboard.press('Control+Q');
    await page.keyboard.press('Control+N');
    await page.keyboard.press('Escape');
    await page.clock.runFor(50);
    assert.deepEqual((await calls(page, 'cmd_menubar_action')).map((c) => c.args.action), ['quit', 'new-note', 'close']);
    await assertGranted(page, 'menubar');
  } finally {
    await context.close();
  }
});

test('the popover never says a window is hidden from screen sharing', async () => {
  const states = [idle, recording, { ...recording, lifecycle: 'stopping', stopping: true }, { ...idle, lifecycle: 'processing', processing: true }];
  for (const status of states) {
    const { context, page } = await popover({ cmd_capture_status: { value: status } });
    try {
      assert.doesNotMatch(await page.locator('body').innerText(), /screen shar|hidden from/i);
    } finally {
      await context.close();
    }
  }
});

test('the cloud line shows only while signed in', async () => {
  const { context, page } = await popover({
    cmd_cloud_status: { value: { indicator: { kind: 'sync_off' }, email: 'ana@example.com' } },
  });
  try {
    await page.waitForFunction(() => !document.getElementById('cloud-line').hidden);
    assert.equal(await text(page, '#cloud-text'), 'Signed in as ana@example.com · Sync off');
    await setAnswers(page, { cmd_cloud_status: { value: { indicator: { kind: 'signed_out' } } } });
    await page.evaluate(() => window.__pellumShellDeliver('cloud://changed', {}));
    await page.waitForFunction(() => document.getElementById('cloud-line').hidden);
    await setAnswers(page, { cmd_cloud_status: { error: 'offline' } });
    await page.evaluate(() => window.__pellumShellDeliver('cloud://changed', {}));
    await page.clock.runFor(50);
    assert.equal(await page.locator('#cloud-line').isHidden(), true);
  } finally {
    await context.close();
  }
});

test('Record sends the hero meeting as its event, and none when no meeting is shown', async () => {
  const cases = [
    { events: [{ id: 'e2', title: 'Standup', start: at(10), end: 'not a time' }], event: { id: 'e2', calendar_id: '', calendar_name: '', account: '', title: 'Standup', start: at(10), end: '', minutes_until: 9, attendees: [], url: null } },
    { events: [], event: null },
  ];
  for (const c of cases) {
    const { context, page } = await popover({
      cmd_calendar_snapshot: { value: { events: c.events, sources: [{ id: 'google', enabled: true, state: 'ok' }] } },
    });
    try {
      await page.click('#hero-actions button[data-key="record"]');
      await page.clock.runFor(50);
      assert.deepEqual((await calls(page, 'cmd_menubar_action')).map((x) => x.args), [{ action: 'record', event: c.event }]);
    } finally {
      await context.close();
    }
  }
});

test('while a sensitive meeting runs no start is offered: Record and Join & record are off, joining without recording is not', async () => {
  const sensitive = { ...idle, sensitive: { active: true, id: 's1', title: 'Board', startedAt: at(-5), elapsed: '5:00', markerCount: 0 } };
  const withLink = { id: 'e1', title: 'Design review', start: at(30), end: at(60), url: 'https://meet.google.com/abc' };
  const noLink = { id: 'e2', title: 'Standup', start: at(10), end: at(40) };
  const cases = [
    [[withLink], { 'join-record': true, join: false }],
    [[noLink], { record: true }],
    [[], { record: true }],
  ];
  for (const [events, off] of cases) {
    const { context, page } = await popover({
      cmd_capture_status: { value: sensitive },
      cmd_calendar_snapshot: { value: { events, sources: [{ id: 'google', enabled: true, state: 'ok' }] } },
    });
    try {
      const shown = await page.$$eval('#hero-actions button', (bs) => Object.fromEntries(bs.map((b) => [b.dataset.key, b.disabled])));
      for (const [key, disabled] of Object.entries(off)) assert.equal(shown[key], disabled, `${key} of ${events.length} meetings`);
      await page.click('#hero-actions button[data-key="record"], #hero-actions button[data-key="join-record"]', { force: true });
      await page.clock.runFor(50);
      assert.deepEqual(await calls(page, 'cmd_menubar_action'), []);
    } finally {
      await context.close();
    }
  }
});

test('a failed update check offers Check again only when checking again can help', async () => {
  const shaped = (code, message, action) => ({ code, area: 'update', message, action, detail: '', id: 'abcd1234', transient: !!action });
  const cases = [
    {
      label: 'no update address in this build',
      error: shaped(
        'update.check_failed',
        'This copy of Pellum has no update address, so it doesn’t check for updates itself. Update it the way it was installed: through your system’s package manager, or with a newer build.',
        null,
      ),
      again: false,
    },
    {
      label: 'offline',
      error: shaped('update.check_failed', 'Pellum couldn’t check for updates. Check your connection, then Retry.', 'retry'),
      again: true,
    },
    { label: 'a plain failure', error: 'the feed timed out', again: true },
  ];
  for (const c of cases) {
    const { context, page, problems } = await popover({ cmd_check_for_updates: { error: c.error } });
    try {
      await page.waitForFunction(() => !document.getElementById('update').hidden);
      await page.clock.runFor(50);
      const shown = typeof c.error === 'string' ? c.error : c.error.message;
      // What no check can mend is said after the silent one too, with no Check button;
      // any other silent failure says nothing.
      if (c.again) {
        assert.equal(await page.locator('#update-button').innerText(), 'Check', `${c.label}: a silent failure says nothing`);
        await page.click('#update-button');
        await page.clock.runFor(50);
      }
      assert.equal(await text(page, '#update-text'), shown, c.label);
      assert.equal(await page.locator('#update-button').isVisible(), c.again, c.label);
      assert.deepEqual(problems, [], c.label);
    } finally {
      await context.close();
    }
  }
});

test('a build without an update address never offers Check, on any opening', async () => {
  const sentence =
    'This copy of Pellum has no update address, so it doesn’t check for updates itself. Update it the way it was installed: through your system’s package manager, or with a newer build.';
  // What the popover's storage holds as it opens: nothing (the first opening), the last
  // silent attempt a minute ago (a second opening within five minutes, or the first
  // after a start), a check that went through (an older build of this copy had one).
  const openings = [
    ['the first opening', {}],
    ['an opening a minute after an attempt', { 'pellum.update.attempt': String(NOW.getTime() - 60000) }],
    ['an opening after a check went through', { 'pellum.update.checked': String(NOW.getTime() - 3600000) }],
  ];
  for (const [label, stored] of openings) {
    const { context, page, problems } = await popover({ cmd_desktop_capabilities: { value: capabilities(false) } }, (p) =>
      p.addInitScript((entries) => {
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      }, stored),
    );
    try {
      await page.waitForFunction(() => !document.getElementById('update').hidden);
      for (const wait of [50, 5 * 60 * 1000 + 1000]) {
        await page.clock.runFor(wait);
        await page.evaluate(() => window.dispatchEvent(new Event('focus')));
        assert.equal(await text(page, '#update-text'), sentence, label);
        assert.equal(await page.locator('#update-button').isVisible(), false, label);
      }
      assert.deepEqual(await calls(page, 'cmd_check_for_updates'), [], label);
      assert.deepEqual(problems, [], label);
    } finally {
      await context.close();
    }
  }
});

test('a refused update install offers Check again only when trying again can help', async () => {
  const shaped = (code, message, action) => ({ code, area: 'update', message, action, detail: '', id: 'abcd1234', transient: false });
  const cases = [
    {
      label: 'a tree its package manager updates',
      error: shaped(
        'update.install_failed',
        'This copy of Pellum is updated by your system’s package manager, so it doesn’t install updates itself. Update it there.',
        null,
      ),
      again: false,
    },
    {
      label: 'a download cut short',
      error: shaped('update.download_failed', 'The update didn’t finish downloading. Your current Pellum was not changed. Retry.', 'retry'),
      again: true,
    },
    { label: 'a plain failure', error: 'the connection was reset', again: true },
  ];
  for (const c of cases) {
    const { context, page, problems } = await popover({
      cmd_check_for_updates: { value: { current: '1.4.0', available: { version: '1.5.0' } } },
      cmd_install_update: { error: c.error },
    });
    try {
      await page.waitForFunction(() => document.getElementById('update-button').innerText === 'Install');
      await page.click('#update-button');
      await page.clock.runFor(50);
      const shown = typeof c.error === 'string' ? c.error : c.error.message;
      assert.equal(await text(page, '#update-text'), shown, c.label);
      assert.equal(await page.locator('#update-button').isVisible(), c.again, c.label);
      assert.deepEqual(problems, [], c.label);
    } finally {
      await context.close();
    }
  }
});

// Each state of the popover in English, Portuguese and Chinese: every text it shows in
// its own words is in both catalogs and shown translated, dates and times too. The
// meeting titles, the calendar's name and the address are the user's and stay as given.
test('the popover reads in the interface’s language in each of its states, its dates too', async () => {
  const events = [
    { id: 'a', title: 'Design review', calendar_name: 'Work', start: at(30), end: at(60), url: 'https://meet.google.com/abc' },
    { id: 'b', title: 'Standup', start: at(24 * 60), end: at(24 * 60 + 15) },
    { id: 'c', title: 'Offsite', start: at(10 * 24 * 60), end: at(10 * 24 * 60 + 60) },
  ];
  const calendar = (list) => ({ value: { events: list, sources: [{ id: 'google', enabled: true, state: 'ok' }] } });
  const last = { cmd_list_meetings: { value: [{ path: '/m/3.md', title: 'Hiring sync', content_type: 'meeting', date: at(-24 * 60), duration: 1800 }] } };
  const states = [
    ['no calendar', { cmd_calendar_snapshot: { value: { events: [], sources: [{ id: 'google', enabled: true, state: 'not_connected' }] } } }],
    ['calendar fails', { cmd_calendar_snapshot: { error: 'offline' } }],
    ['a meeting to come', { cmd_calendar_snapshot: calendar(events), ...last, cmd_get_meeting_detail: { value: { sections: [] } } }],
    ['a meeting under way', { cmd_calendar_snapshot: calendar([{ ...events[0], start: at(-10), end: at(20), url: '' }, events[1]]) }],
    ['recording', { cmd_capture_status: { value: recording }, cmd_calendar_snapshot: calendar(events.slice(1)) }],
    ['starting', { cmd_capture_status: { value: { ...idle, starting: true } } }],
    ['stopping', { cmd_capture_status: { value: { ...recording, lifecycle: 'stopping', stopping: true } } }],
    ['the call ended', { cmd_capture_status: { value: { ...recording, callEndCountdown: { secondsLeft: 5 } } } }],
    ['stopped with the call', { cmd_capture_status: { value: { ...idle, callEndStopped: true } } }],
    ['processing', { cmd_capture_status: { value: { ...idle, lifecycle: 'processing', processing: true } } }],
    ['processing a stage', { cmd_capture_status: { value: { ...idle, lifecycle: 'processing', processing: true, processingStageLabel: 'Transcribing meeting' } } }],
    // With the cloud line and an update offered.
    ['free', {
      cmd_cloud_status: { value: { email: 'ana@example.org', indicator: { kind: 'sync_off' } } },
      cmd_check_for_updates: { value: { available: { version: '1.2.0' } } },
    }],
  ];
  // And the keys (Ctrl+O) and the call's application.
  const outside = ['Design review', 'Standup', 'Offsite', 'Hiring sync', 'Work', 'ana@example.org', 'Ctrl+', 'Google Meet'];
  // The English day, month and clock texts that Intl writes in each language.
  const englishDates = ['Yesterday, ', 'Tomorrow', 'Mar 12'];
  const gaps = [];
  for (const [locale, expect] of [
    ['en', {
      hero: 'Recording your meeting', yesterday: /^Yesterday, \d\d:\d\d · 30 min$/, later: ['Tomorrow', 'Mar 12'],
      soon: 'In 30 min · Work', now: 'Now · 20 min left · Work', cloud: 'Signed in as ana@example.org · Sync off', update: 'Update available · 1.2.0',
    }],
    ['pt-BR', {
      hero: 'Gravando sua reunião', yesterday: /^Ontem, \d\d:\d\d · 30 min$/, later: ['Amanhã', '12 de mar.'],
      soon: 'Em 30 min · Work', now: 'Agora · faltam 20 min · Work', cloud: 'Conectado como ana@example.org · Sincronização desativada',
      update: 'Atualização disponível · 1.2.0',
    }],
    ['zh-CN', {
      hero: '正在录制你的会议', yesterday: /^昨天 \d\d:\d\d · 30 分钟$/, later: ['明天', '3月12日'],
      soon: '30 分钟后 · Work', now: '现在 · 剩余 20 分钟 · Work', cloud: '已登录：ana@example.org · 同步已关闭', update: '有可用更新 · 1.2.0',
    }],
  ]) {
    const { context, page, problems } = await popover({}, caseAnswers);
    try {
      for (const [name, answers] of states) {
        await popoverAgain(page, { cmd_get_ui_language: { value: locale }, ...answers });
        if (name === 'a meeting to come') {
          await page.waitForFunction(() => document.getElementById('last-meta').textContent !== '');
          assert.match(await text(page, '#last-meta'), expect.yesterday, locale);
          assert.deepEqual(await page.locator('.mb-later-day').allInnerTexts(), expect.later, locale);
        }
        const shown = {
          recording: ['#hero-title', expect.hero],
          'a meeting to come': ['#hero-badge-text', expect.soon],
          'a meeting under way': ['#hero-badge-text', expect.now],
        }[name];
        if (shown) assert.equal(await text(page, shown[0]), shown[1], `${locale} ${name}`);
        if (name === 'free') {
          assert.equal(await text(page, '#cloud-text'), expect.cloud, locale);
          assert.equal(await text(page, '#update-text'), expect.update, locale);
        }
        assert.equal(await page.evaluate(() => document.documentElement.lang), locale);
        const found = await wordsGaps(page, locale === 'en' ? [...outside, ...englishDates] : outside);
        gaps.push(...found.map((g) => `${name}: ${g}`));
      }
      await assertGranted(page, 'menubar');
      assert.deepEqual(problems, [], locale);
    } finally {
      await context.close();
    }
  }
  assert.deepEqual([...new Set(gaps)], []);
});
