// The call prompt and the meeting reminder in chromium on the mock transport, and the
// meeting-actions model under node: snapshots by revision, the prompt's texts and
// commands, the reminder's start-up, actions, menu and automatic close.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { open, useBrowser } from './harness.mjs';
import { pageModule } from './page-modules.mjs';
import { caseAnswers, missingTranslations, openLive, reloadWith, setAnswers } from './live-answers.mjs';
import { SENTINEL, assertGranted, assertTranslated, callsOf, settle, setup, until } from './pill-support.mjs';

useBrowser();

const { PellumMeetingActions } = await pageModule('meeting-actions.js');
const loadActions = () => PellumMeetingActions;

test('meeting links by host, and the actions a meeting offers', () => {
  const A = loadActions();
  for (const [url, want] of [
    ['https://teams.microsoft.com/l/meetup-join/1', 'teams'],
    ['https://eu.teams.microsoft.com/x', 'teams'],
    ['https://meet.google.com/abc-defg-hij', 'meet'],
    ['https://MEET.google.com/abc', 'meet'],
    ['https://meet.google.com.evil.example/abc', null],
    ['https://calendar.meet.google.com/abc', null],
    ['https://us02web.zoom.us/j/123', 'zoom'],
    ['http://zoom.us/j/123', null],
    ['https://notzoom.us/j/1', null],
    ['not a url', null],
    [undefined, null],
  ]) {
    assert.equal(A.providerForUrl(url), want, String(url));
  }
  assert.equal(A.joinRecordLabel(A.appFor('meet')), 'Join Google Meet & record');
  assert.equal(A.joinRecordLabel(null), 'Join & record');
  assert.equal(A.appFor('toString'), null);
  const url = 'https://zoom.us/j/1';
  const pick = (m) => ({ primary: m.primary?.action ?? null, secondary: m.secondary?.action ?? null, stop: m.stop });
  for (const [input, want] of [
    [{ url, ended: true }, { primary: null, secondary: null, stop: false }],
    [{ url, recording: 'this' }, { primary: null, secondary: null, stop: true }],
    [{ url, recording: 'other' }, { primary: null, secondary: 'join', stop: false }],
    [{ recording: 'other' }, { primary: null, secondary: null, stop: false }],
    [{ url }, { primary: 'join-record', secondary: 'join', stop: false }],
    [{ url, linkOpened: true }, { primary: 'record', secondary: null, stop: false }],
    [{}, { primary: 'record', secondary: null, stop: false }],
  ]) {
    assert.deepEqual(pick(A.model(input)), want, JSON.stringify(input));
  }
  // While recordings are held (a sensitive meeting runs) a start is offered off; joining
  // without recording, a stop and an ended meeting are as before.
  const held = (m) => ({ ...pick(m), off: m.primary?.disabled ?? null });
  for (const [input, want] of [
    [{ url, held: true }, { primary: 'join-record', secondary: 'join', stop: false, off: true }],
    [{ held: true }, { primary: 'record', secondary: null, stop: false, off: true }],
    [{ url, linkOpened: true, held: true }, { primary: 'record', secondary: null, stop: false, off: true }],
    [{ url }, { primary: 'join-record', secondary: 'join', stop: false, off: false }],
    [{ url, recording: 'this', held: true }, { primary: null, secondary: null, stop: true, off: null }],
    [{ url, ended: true, held: true }, { primary: null, secondary: null, stop: false, off: null }],
  ]) {
    assert.deepEqual(held(A.model(input)), want, JSON.stringify(input));
  }
  for (const [status, want] of [
    [{ sensitive: { active: true, title: 'Board' } }, true],
    [{ sensitive: { active: false } }, false],
    [{ sensitive: null }, false],
    [{ sensitive: 'yes' }, false],
    [{}, false],
    [null, false],
  ]) {
    assert.equal(A.recordingHeld(status), want, JSON.stringify(status));
  }
  assert.equal(A.model({ url }).app.name, 'Zoom');
  assert.equal(A.model({ url }).notes.label, 'Open notes');
});

// ---- The call prompt -----------------------------------------------------------------

const snap = (over = {}) => ({
  revision: 3,
  sessionId: 's1',
  appName: 'Zoom',
  processName: 'zoom',
  eventTitle: null,
  generic: false,
  ignorable: false,
  visible: true,
  ...over,
});

// The capture status the prompts read: nothing held, or a sensitive meeting running.
const IDLE = { recording: false, sensitive: null };
const SENSITIVE = { recording: false, sensitive: { active: true, title: 'Board' } };
const HELD_REASON = 'Stop the sensitive meeting to record.';

async function openCall(answers = {}, options = {}) {
  const opened = await open(
    'call-prompt',
    'call-prompt.html',
    { cmd_call_prompt_ready: { value: snap() }, cmd_get_ui_language: { value: 'en' }, cmd_capture_status: { value: IDLE }, ...answers },
    setup({ clock: false, ...options }),
  );
  await until(opened.page, () => document.documentElement.dataset.scriptsLoaded === 'true');
  return opened;
}

const card = (page) =>
  page.evaluate(() => ({
    shown: !document.getElementById('card').hidden,
    title: document.getElementById('title').textContent,
    event: document.getElementById('event').hidden ? null : document.getElementById('event').textContent,
    detail: document.getElementById('detail').textContent,
    ignore: document.getElementById('ignore').hidden
      ? null
      : [document.getElementById('ignore').textContent, document.getElementById('ignore').title],
  }));

test('the call prompt shows the snapshot the handshake gives and ignores older revisions', async () => {
  const { context, page } = await openCall();
  try {
    await until(page, () => !document.getElementById('card').hidden, null, 'the card');
    assert.deepEqual(await card(page), {
      shown: true,
      title: 'Record this Zoom call?',
      event: null,
      detail: 'The audio stays on this computer. No bot joins.',
      ignore: null,
    });
    const deliver = (s) => page.evaluate((p) => window.__pellumShellDeliver('call:prompt', p), s);
    await deliver(snap({ revision: 3, appName: 'Slack' }));
    await deliver(snap({ revision: 2, visible: false }));
    await deliver(snap({ revision: 4.5, appName: 'Teams' }));
    await deliver(snap({ revision: 5, sessionId: 7 }));
    assert.equal((await card(page)).title, 'Record this Zoom call?', 'equal, lower or malformed revisions change nothing');
    await deliver(snap({ revision: 6, visible: false }));
    assert.equal((await card(page)).shown, false);
  } finally {
    await context.close();
  }
});

test('call prompt texts: event title as text, Google Meet, a generic microphone app', async () => {
  const cases = [
    [
      { eventTitle: `  ${SENTINEL}  ` },
      { title: 'Record this Zoom call?', event: SENTINEL, ignore: null },
    ],
    [
      { appName: 'Google Meet', ignorable: true, eventTitle: '   ' },
      { title: 'Record this Google Meet call?', event: null, ignore: ['Never ask for Meet', 'Never ask to record Google Meet calls'] },
    ],
    [
      { appName: 'Audacity', generic: true, eventTitle: 'Weekly' },
      {
        title: 'Record this call?',
        event: null,
        detail: 'Audacity is using your microphone. The audio stays on this computer.',
        ignore: null,
      },
    ],
  ];
  for (const [over, want] of cases) {
    const { context, page } = await openCall({ cmd_call_prompt_ready: { value: snap(over) } });
    try {
      await until(page, () => !document.getElementById('card').hidden, null, 'the card');
      const seen = await card(page);
      for (const [k, v] of Object.entries(want)) assert.deepEqual(seen[k], v, `${JSON.stringify(over)} ${k}`);
      assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
    } finally {
      await context.close();
    }
  }
});

test('an event title equal to a catalog text stays as it is in pt-BR', async () => {
  const { context, page } = await openCall(
    { cmd_call_prompt_ready: { value: snap({ eventTitle: 'Record' }) }, cmd_get_ui_language: { value: 'pt-BR' } },
    { storage: { 'orvane.ui.language': 'pt-BR' } },
  );
  try {
    await until(page, () => document.getElementById('record').textContent !== 'Record', null, 'the translation');
    assert.equal((await card(page)).event, 'Record');
  } finally {
    await context.close();
  }
});

test('Record: started hides the card, any other answer shows the failure and keeps it', async () => {
  for (const [answer, want] of [
    [{ value: { status: 'started' } }, { shown: false }],
    [{ value: { status: 'consentRequired' } }, { shown: false }],
    [{ value: { status: 'queued' } }, { shown: true, detail: 'Could not start recording. Try again.' }],
    [{ error: 'Orvane could not reach the recorder' }, { shown: true, detail: 'Pellum could not reach the recorder' }],
    [{ error: '' }, { shown: true, detail: 'Could not complete this action. Try again.' }],
  ]) {
    const { context, page } = await openCall({ cmd_call_prompt_start: answer });
    try {
      await until(page, () => !document.getElementById('card').hidden, null, 'the card');
      await page.click('#record');
      await until(page, () => !document.getElementById('record').disabled || document.getElementById('card').hidden);
      const seen = await card(page);
      assert.equal(seen.shown, want.shown, JSON.stringify(answer));
      if (want.detail) assert.equal(seen.detail, want.detail);
      assert.deepEqual((await callsOf(page, 'cmd_call_prompt_start')).map((c) => c.args), [{ sessionId: 's1' }]);
    } finally {
      await context.close();
    }
  }
});

// Nothing records beside a sensitive meeting: the call prompt's Record is off while one
// runs, says why and starts nothing, Not now stays, and Record is on again once it ended.
test('during a sensitive meeting the call prompt’s Record is off, and on again once it ended', async () => {
  const { context, page } = await openLive(
    'call-prompt',
    'call-prompt.html',
    { cmd_call_prompt_ready: { value: snap() }, cmd_get_ui_language: { value: 'en' }, cmd_capture_status: { value: SENSITIVE } },
    setup({ clock: false }),
  );
  try {
    await until(page, () => document.documentElement.dataset.scriptsLoaded === 'true');
    await until(page, () => !document.getElementById('card').hidden, null, 'the card');
    await until(page, () => document.getElementById('record').disabled, null, 'Record held');
    const buttons = () => page.evaluate(() => ['record', 'dismiss'].map((id) => [document.getElementById(id).disabled, document.getElementById(id).title]));
    assert.deepEqual(await buttons(), [[true, HELD_REASON], [false, '']]);
    await page.evaluate(() => document.getElementById('record').click());
    await settle(page);
    assert.deepEqual(await callsOf(page, 'cmd_call_prompt_start'), []);
    await setAnswers(page, { cmd_capture_status: { value: IDLE } });
    await until(page, () => !document.getElementById('record').disabled, null, 'Record on again');
    assert.deepEqual(await buttons(), [[false, ''], [false, '']]);
  } finally {
    await context.close();
  }
});

test('Escape means Not now; the answer is applied and the session stays hidden', async () => {
  const { context, page } = await openCall({ cmd_call_prompt_dismiss: { value: snap({ revision: 4 }) } });
  try {
    await until(page, () => !document.getElementById('card').hidden, null, 'the card');
    await page.keyboard.press('Escape');
    await until(page, () => document.getElementById('card').hidden, null, 'hidden');
    assert.deepEqual((await callsOf(page, 'cmd_call_prompt_dismiss')).map((c) => c.args), [{ sessionId: 's1' }]);
    // A later revision of the same session stays suppressed; a new session shows.
    await page.evaluate((p) => window.__pellumShellDeliver('call:prompt', p), snap({ revision: 5 }));
    assert.equal((await card(page)).shown, false);
    await page.evaluate((p) => window.__pellumShellDeliver('call:prompt', p), snap({ revision: 6, sessionId: 's2' }));
    assert.equal((await card(page)).shown, true);
  } finally {
    await context.close();
  }
});

test('a failed handshake shows no call', async () => {
  const { context, page } = await openCall({ cmd_call_prompt_ready: { error: 'not ready' } });
  try {
    await until(page, () => window.__pellumShellCalls.some((c) => c.name === 'cmd_call_prompt_ready'));
    await settle(page);
    assert.equal((await card(page)).shown, false);
  } finally {
    await context.close();
  }
});

// ---- The meeting reminder --------------------------------------------------------------

const meeting = { title: 'Design review', minutesUntil: 3, url: 'https://meet.google.com/abc-defg-hij', provider: 'meet' };

async function openReminder(query, answers = {}, options = {}) {
  const opened = await open(
    'meeting-prompt',
    'meeting-prompt.html' + query,
    {
      cmd_get_meeting_prompt: { value: meeting },
      cmd_meeting_prompt_fit: { value: null },
      cmd_close_meeting_prompt: { value: null },
      cmd_scale_window: { value: null },
      cmd_get_ui_language: { value: 'en' },
      cmd_capture_status: { value: IDLE },
      ...answers,
    },
    setup(options),
  );
  await until(opened.page, () => document.documentElement.dataset.scriptsLoaded === 'true');
  return opened;
}

test('a reminder without a usable token, or one already taken, closes unseen', async () => {
  for (const [query, answer] of [
    ['', undefined],
    ['?t=abc', undefined],
    ['?t=7', { value: null }],
    ['?t=7', { error: 'gone' }],
  ]) {
    const { context, page } = await openReminder(query, answer ? { cmd_get_meeting_prompt: answer } : {});
    try {
      await until(page, () => window.__pellumShellCalls.some((c) => c.name === 'cmd_close_meeting_prompt'), null, query);
      assert.equal(await page.evaluate(() => document.getElementById('card').hidden), true, query);
      if (!answer) assert.equal((await callsOf(page, 'cmd_get_meeting_prompt')).length, 0);
    } finally {
      await context.close();
    }
  }
});

test('the reminder reads the countdown and title; the title is text', async () => {
  for (const [over, countdown, urgent] of [
    [{ minutesUntil: -2 }, 'Started 2 minutes ago', true],
    [{ minutesUntil: -1 }, 'Started 1 minute ago', true],
    [{ minutesUntil: 0 }, 'Starting now', true],
    [{ minutesUntil: 1 }, 'Starts in 1 minute', false],
    [{ minutesUntil: 5, title: SENTINEL }, 'Starts in 5 minutes', false],
  ]) {
    const { context, page } = await openReminder('?t=7', { cmd_get_meeting_prompt: { value: { ...meeting, ...over } } });
    try {
      await until(page, () => !document.getElementById('card').hidden, null, 'the card');
      const seen = await page.evaluate(() => ({
        countdown: document.getElementById('countdown').textContent,
        urgent: document.getElementById('countdown').classList.contains('urgent'),
        title: document.getElementById('title').textContent,
        primary: document.getElementById('primary-label').textContent,
        logo: document.getElementById('app-logo').getAttribute('src'),
        pwned: window.__pwned ?? null,
      }));
      assert.deepEqual(seen, {
        countdown,
        urgent,
        title: over.title ?? 'Design review',
        primary: 'Join Google Meet & record',
        logo: 'assets/meeting-apps/meet.svg',
        pwned: null,
      });
      // What the reminder built, its menu included, is in both catalogs.
      assert.deepEqual(await missingTranslations(page), [], countdown);
    } finally {
      await context.close();
    }
  }
});

// The main button shows its whole label in the reminder's own window size, for every
// meeting app, in each language, at the smallest and largest text sizes. The reminder
// reads all three only as it loads: one window, reloaded per case.
test('the main button is never clipped', async () => {
  const { context, page } = await openLive(
    'meeting-prompt',
    'meeting-prompt.html?t=7',
    { cmd_meeting_prompt_fit: { value: null }, cmd_close_meeting_prompt: { value: null }, cmd_scale_window: { value: null } },
    async (p) => {
      await setup()(p);
      await caseAnswers(p);
    },
  );
  try {
    for (const language of ['en', 'pt-BR', 'zh-CN'])
      for (const provider of ['teams', 'meet', 'zoom', null])
        for (const zoom of ['16', '26']) {
          const url = { teams: 'https://teams.microsoft.com/l/x', meet: meeting.url, zoom: 'https://zoom.us/j/1' }[provider];
          // The window grows with the text size, as cmd_scale_window makes it.
          const scale = Number(zoom) / 16;
          await page.setViewportSize({ width: Math.round(388 * scale), height: Math.round(232 * scale) });
          await reloadWith(
            page,
            { cmd_get_meeting_prompt: { value: { ...meeting, url, provider } }, cmd_get_ui_language: { value: language } },
            { 'orvane.uiZoom': zoom },
          );
          const what = `${language} ${provider} ${zoom}`;
          await until(page, () => document.documentElement.dataset.scriptsLoaded === 'true', null, what);
          await until(page, () => !document.getElementById('card').hidden, null, what);
          await until(page, (l) => !window.OrvaneI18n || window.OrvaneI18n.getLocale() === l, language, what);
          const fit = await page.evaluate(() => {
            const button = document.getElementById('primary');
            const label = document.getElementById('primary-label');
            const card = document.getElementById('card').getBoundingClientRect();
            const more = document.getElementById('more').getBoundingClientRect();
            return {
              text: label.textContent,
              clipped: label.scrollWidth > label.clientWidth + 0.5 || button.scrollWidth > button.clientWidth + 0.5,
              inside: more.right <= card.right + 0.5 && button.getBoundingClientRect().right <= card.right + 0.5,
            };
          });
          assert.equal(fit.clipped, false, `${what}: "${fit.text}" is clipped`);
          assert.equal(fit.inside, true, `${what}: the buttons leave the card`);
        }
  } finally {
    await context.close();
  }
});

test('join and record whose recording fails keeps the reminder with a plain Record', async () => {
  const { context, page } = await openReminder('?t=7', {
    cmd_meeting_prompt_action: { value: { recordingError: 'no mic', linkOpened: true } },
  });
  try {
    await until(page, () => !document.getElementById('card').hidden, null, 'the card');
    await page.click('#primary');
    await until(page, () => !document.getElementById('error').hidden, null, 'the error');
    const seen = await page.evaluate(() => ({
      primary: document.getElementById('primary-label').textContent,
      error: document.getElementById('error').textContent,
      linkItems: [...document.querySelectorAll('[data-action="join-notes"], [data-action="join"]')].map(
        (b) => b.parentElement.hidden,
      ),
      enabled: !document.getElementById('primary').disabled,
    }));
    assert.deepEqual(await missingTranslations(page), []);
    assert.deepEqual(seen, {
      primary: 'Record',
      error: 'The meeting is open, but recording didn’t start. Press Record to try again.',
      linkItems: [true, true],
      enabled: true,
    });
    assert.deepEqual((await callsOf(page, 'cmd_meeting_prompt_action')).map((c) => c.args), [
      { token: 7, action: 'join-record' },
    ]);
    assert.equal((await callsOf(page, 'cmd_close_meeting_prompt')).length, 0);
  } finally {
    await context.close();
  }
});

// Nothing records beside a sensitive meeting: the reminder's Join & record is off while
// one runs, says why and starts nothing, joining without recording stays in its menu,
// and it is on again once the meeting ended.
test('during a sensitive meeting the reminder’s Join & record is off, and on again once it ended', async () => {
  const { context, page } = await openLive(
    'meeting-prompt',
    'meeting-prompt.html?t=7',
    {
      cmd_get_meeting_prompt: { value: meeting },
      cmd_meeting_prompt_fit: { value: null },
      cmd_close_meeting_prompt: { value: null },
      cmd_scale_window: { value: null },
      cmd_get_ui_language: { value: 'en' },
      cmd_capture_status: { value: SENSITIVE },
    },
    setup({}),
  );
  try {
    await until(page, () => document.documentElement.dataset.scriptsLoaded === 'true');
    await until(page, () => !document.getElementById('card').hidden, null, 'the card');
    await page.clock.runFor(10);
    await settle(page);
    const primary = () => page.evaluate(() => [document.getElementById('primary-label').textContent, document.getElementById('primary').disabled, document.getElementById('primary').title]);
    assert.deepEqual(await primary(), ['Join Google Meet & record', true, HELD_REASON]);
    await page.evaluate(() => document.getElementById('primary').click());
    await settle(page);
    assert.deepEqual(await callsOf(page, 'cmd_meeting_prompt_action'), []);
    await page.click('#more');
    assert.equal(await page.evaluate(() => document.querySelector('[data-action="join-notes"]').disabled), false);
    await page.keyboard.press('Escape');
    await setAnswers(page, { cmd_capture_status: { value: IDLE } });
    await page.clock.runFor(2100);
    await settle(page);
    assert.deepEqual(await primary(), ['Join Google Meet & record', false, '']);
  } finally {
    await context.close();
  }
});

test('a failed action shows its own failure text; a done action closes the reminder', async () => {
  for (const [action, answer, error] of [
    ['snooze', { error: 'x' }, 'Could not snooze this reminder. Try again.'],
    ['join', { error: 'x' }, 'Could not open the meeting link. Try again.'],
    ['mute', { value: null }, null],
  ]) {
    const { context, page } = await openReminder('?t=7', { cmd_meeting_prompt_action: answer });
    try {
      await until(page, () => !document.getElementById('card').hidden, null, 'the card');
      await page.click('#more');
      await page.click(`[data-action="${action}"]`);
      if (error) {
        await until(page, () => !document.getElementById('error').hidden, null, 'the error');
        assert.equal(await page.textContent('#error'), error);
        assert.deepEqual(await missingTranslations(page), [], action);
      } else {
        await until(page, () => window.__pellumShellCalls.some((c) => c.name === 'cmd_close_meeting_prompt'));
      }
    } finally {
      await context.close();
    }
  }
});

test('the menu grows the window, and with it open after a minute the reminder waits', async () => {
  const { context, page } = await openReminder('?t=7');
  try {
    await until(page, () => !document.getElementById('card').hidden, null, 'the card');
    await page.focus('#more');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'join-notes');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'mute', 'cycles');
    const fits = (await callsOf(page, 'cmd_meeting_prompt_fit')).map((c) => c.args.height);
    assert.equal(fits.length, 1);
    assert.ok(fits[0] >= 232 && Number.isInteger(fits[0]), String(fits[0]));
    await page.clock.runFor(60000);
    await settle(page);
    await page.clock.runFor(10000);
    await settle(page);
    assert.equal((await callsOf(page, 'cmd_close_meeting_prompt')).length, 0, 'the open menu holds it');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.getElementById('menu').hidden), true, 'Escape closes the menu first');
    assert.deepEqual((await callsOf(page, 'cmd_meeting_prompt_fit')).map((c) => c.args.height).slice(1), [232]);
    await page.clock.runFor(10000);
    await page.clock.runFor(300);
    await until(page, () => window.__pellumShellCalls.some((c) => c.name === 'cmd_close_meeting_prompt'), null, 'closed');
  } finally {
    await context.close();
  }
});

test('a reopened reminder comes back at the stored text size with one scale request', async () => {
  const { context, page } = await openReminder('?t=7', {}, { storage: { 'orvane.uiZoom': '20' } });
  try {
    await until(page, () => !document.getElementById('card').hidden, null, 'the card');
    await page.clock.runFor(1000);
    await settle(page);
    assert.deepEqual((await callsOf(page, 'cmd_scale_window')).map((c) => c.args), [{ label: 'meeting-prompt', zoom: 20 }]);
    // The card keeps its margins in step with the zoom.
    const top = await page.evaluate(() => document.getElementById('card').getBoundingClientRect().top);
    assert.equal(top, 20);
  } finally {
    await context.close();
  }
});

test('the prompts invoke only granted commands and their texts are in both catalogs', () => {
  assertGranted('call-prompt', ['scripts/call-prompt.js']);
  assertGranted('meeting-prompt', ['meeting-prompt.html']);
  assertTranslated([
    'Record this call?',
    'The audio stays on this computer. No bot joins.',
    'The audio stays on this Mac. No bot joins.',
    'Record',
    'Not now',
    'Starting…',
    'Could not start recording. Try again.',
    'Could not complete this action. Try again.',
    'Upcoming Meeting',
    'Meeting',
    'More options',
    'Starting now',
    'Starts in 1 minute',
    'Started 1 minute ago',
    'Opens the meeting and records it, with your notes ready.',
    'Records this meeting, with your notes ready.',
    'Join without recording',
    'Only open the link',
    'Open notes',
    'Open notes only',
    'Snooze 1 min',
    'Don’t remind me for this meeting',
    'Join & record',
    'Opening…',
    'The meeting is open, but recording didn’t start. Press Record to try again.',
    'Recording didn’t start. Press Record to try again.',
    'Could not open the meeting. Try again.',
    'Recording didn’t start. Try again.',
    'Could not open the meeting link. Try again.',
    'Could not open Pellum. Try again.',
    'Could not snooze this reminder. Try again.',
    'Could not turn off this reminder. Try again.',
  ]);
});
