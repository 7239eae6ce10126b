// The texts Settings builds as the program answers, each in both catalogs: the call
// detection line in every state the program reports, and the cloud's sign-in as it
// waits for the browser and for the code. And the problem card on Today with every title
// and detail a recording's outcome can bring. A text the catalogs lack stays English
// whatever language the user chose.
import { test } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { deliver, useBrowser } from './harness.mjs';
import { missingTranslations } from './live-answers.mjs';
import { openMain, IDLE_STATUS } from './main-support.mjs';
import { withMain, step } from './main-capture-support.mjs';
import { inSettings, withCalls } from './main-settings-support.mjs';

useBrowser();

test('the call detection line, on, off, for apps only and with a browser it cannot read, is in both catalogs', async () => {
  const states = [
    { enabled: false },
    { enabled: true, automationBlocked: null },
    { enabled: true, webMeetings: false, webMeetingsNote: '' },
    { enabled: true, automationBlocked: 'Firefox' },
  ];
  for (const status of states) {
    const { context, page } = await inSettings({
      cmd_get_settings: withCalls({ offer_for_any_app: false, ignored_apps: [] }),
      cmd_call_detection_status: { value: status },
    });
    try {
      assert.notEqual(await page.locator('#set-call-detection-line').innerText(), 'Checking…', JSON.stringify(status));
      assert.deepEqual(await missingTranslations(page, ['set-call-detection-line', 'set-meeting-tabs']), [], JSON.stringify(status));
    } finally {
      await context.close();
    }
  }
});

test('the cloud sign-in, waiting for the browser and for the code, is in both catalogs', async () => {
  const signedOut = { available: true, phase: 'signed_out', enabled: false, indicator: { kind: 'signed_out' }, ai_notes: { on: false } };
  for (const status of [
    { ...signedOut },
    { ...signedOut, phase: 'signing_in' },
    { ...signedOut, phase: 'email_sent', pending_email: 'ana@example.com' },
  ]) {
    const { context, page } = await openMain({
      cmd_cloud_status: { value: status },
      cmd_share_list: { value: { available: true, signed_in: false, shares: [] } },
    });
    try {
      await page.evaluate(() => {
        show('settings', false);
        for (const p of document.querySelectorAll('.settings-panel')) p.hidden = p.dataset.section !== 'cloud';
      });
      await page.clock.runFor(50);
      const panel = await page.locator('.settings-panel[data-section="cloud"]').getAttribute('id');
      assert.deepEqual(await missingTranslations(page, [panel]), [], status.phase);
    } finally {
      await context.close();
    }
  }
});

// A settings file that does not read is named with its reason where a save was refused.
test('the reason a settings file does not read is in both catalogs', async () => {
  const { openToday, snapshot } = await import('./main-today-support.mjs');
  for (const message of [
    'Pellum config exists but is malformed at line 2, column 4.',
    'Pellum config exists but is malformed.',
    'Pellum config could not be read safely (permission denied).',
  ]) {
    const problem = { message, preserved_copy: null };
    const { page, context } = await openToday({
      cmd_calendar_snapshot: { value: snapshot([], { reminder_enabled: false, config_problem: problem }) },
      cmd_set_calendar_preferences: { error: message },
    });
    try {
      await page.evaluate(() => {
        show('settings');
        document.getElementById('panel-calendars').hidden = false;
      });
      await page.clock.runFor(10);
      await page.click('#cal-reminder-switch');
      await page.clock.runFor(10);
      assert.match(await page.locator('#cal-reminder-status').innerText(), /^Could not save this setting/, message);
      assert.deepEqual(await missingTranslations(page, ['cal-reminder-status']), [], message);
    } finally {
      await context.close();
    }
  }
});

// The titles the program gives a recording's outcome, read from the recording area's own
// sources in every form they are written there, so a new one the catalogs or the problem
// card do not know fails here.
const recordingSources = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'recording', 'src');
function outcomeTitles() {
  const forms = [
    /LatestOutput(?: \w+)?\{\s*"[^"]*",\s*"((?:[^"\\]|\\.)+)"/g,
    /\bout\.title = "((?:[^"\\]|\\.)+)"/g,
    /\btitle_or\(job, "((?:[^"\\]|\\.)+)"\)/g,
    /\bpublish_warning\(services, helper\.mov, "((?:[^"\\]|\\.)+)"/g,
    /\btitle_(?:kept|lost) = "((?:[^"\\]|\\.)+)"/g,
  ];
  const titles = new Set();
  for (const file of fs.readdirSync(recordingSources).filter((f) => f.endsWith('.cpp'))) {
    const source = fs.readFileSync(path.join(recordingSources, file), 'utf8');
    for (const form of forms)
      for (const m of source.matchAll(form)) titles.add(m[1].replace(/\\u([0-9a-fA-F]{4})/g, (_, h) => String.fromCharCode(parseInt(h, 16))));
  }
  return [...titles];
}

// Every detail the program can give the outcome (a variable part as the program fills
// it). The sentences of the errors the card is handed shaped are the error catalogue's,
// held to both catalogs by the program's own test; one shows the card translates them.
const OUTCOME_DETAILS = [
  'No speech was recorded. Your notes are saved in the Library.',
  'No speech was recorded.',
  'Nothing was recorded. Check that the microphone is connected and not muted, then record again.',
  'Nothing was recorded because no microphone is available to Pellum. Connect one or unmute it in your sound settings, then record again.',
  'Your microphone worked, but call audio isn’t available to Pellum in this session. Sign in to an X11 session so your next call is recorded.',
  'Your transcript and any written notes were saved. The summary is incomplete. Open the meeting to review or retry.',
  'Your notes and transcript were saved. Some processing needs review. Open the meeting to check.',
  'Your notes and transcript were saved. Some processing needs review. Open the meeting to check. Call/remote audio was missing or silent. This transcript contains local microphone audio only.',
  'No speech was found in this recording.',
  'Processing finished, but Pellum couldn’t verify the saved notes. Open the Library to check.',
  'Transcript was marked as no speech. Raw capture preserved for retry.',
  'Processing failed, recoverable capture preserved.',
  'Previous processing failed. Raw capture is preserved and can be retried.',
  'Previous transcript needs review. Raw capture is preserved and can be retried.',
  'Audio storage is still finishing. The original recording remains at this path; wait for storage to recover before retrying processing.',
  'Recording failed before processing, but the captured meeting audio was preserved.',
  'Recording failed before processing, but the quick thought audio was preserved.',
  'Dictation failed, but the audio was preserved.',
  'Live transcript failed, but the audio was preserved.',
  'Failed to queue background processing. Raw meeting capture preserved.',
  'Failed to queue background processing. Raw quick thought capture preserved.',
  'Failed to queue background processing. Raw dictation capture preserved.',
  'Failed to queue background processing. Raw live transcript capture preserved.',
  'Recording failed before processing: the sound server went away',
  'Recording finished, but queueing processing failed: the queue is full',
  'Recovery retry failed: the sound server went away',
  'Failed to queue native call capture for processing: the queue is full',
  'Stopping native call capture failed: the helper did not answer. Recovery queue failed: the queue is full',
];

test('the problem card’s titles and details, the program’s own and its shaped errors’, read in both languages', async () => {
  const titles = outcomeTitles();
  assert.ok(titles.length >= 15, `the recording sources' titles were found: ${titles}`);
  const outcomes = [
    ...titles.map((title) => ({ kind: 'preserved-capture', title, detail: 'Processing failed, recoverable capture preserved.' })),
    ...OUTCOME_DETAILS.map((detail) => ({ kind: 'warning', title: 'Partial capture preserved', detail })),
    {
      kind: 'error',
      title: 'Recording not started',
      detail: 'Pellum can’t find a microphone. Connect one, then Retry.',
      error: {
        code: 'recording.no_microphone',
        area: 'recording',
        message: 'Pellum can’t find a microphone. Connect one, then Retry.',
        action: 'retry',
        detail: 'no input device',
        id: 'abcd1234',
        transient: false,
      },
    },
  ];
  // A meeting's own title stays as the user wrote it, even where it reads like a catalog word.
  const meeting = { kind: 'warning', title: 'Settings', detail: OUTCOME_DETAILS[5], path: '/notes/settings.md' };
  for (const locale of ['pt-BR', 'zh-CN']) {
    await withMain({}, async (page) => {
      await page.evaluate((l) => window.OrvaneI18n.setLocale(l), locale);
      const untranslated = [];
      for (const output of outcomes) {
        await step(page, { ...IDLE_STATUS, latestOutput: { jobId: 'j1', path: '', ...output } });
        const shown = await page.evaluate(() => ({
          title: document.getElementById('capture-problem-title').textContent,
          detail: document.querySelector('#capture-problem-detail > span').textContent,
        }));
        if (shown.title === output.title) untranslated.push(`${locale} title: ${output.title}`);
        if (shown.detail === output.detail) untranslated.push(`${locale} detail: ${output.detail}`);
      }
      assert.deepEqual(untranslated, []);
      await step(page, { ...IDLE_STATUS, latestOutput: meeting });
      assert.equal(await page.locator('#capture-problem-title').textContent(), 'Settings', locale);
    });
  }
});

// Every list of meetings the window draws (Today's Recent, the Library) says its own
// words in the interface's language and again when it changes: the day, and the count of
// the people its names leave out.
test('Today’s Recent and the Library say their rows’ own words in the language chosen, and again when it changes', async () => {
  const meetings = [
    {
      path: '/home/ana/Pellum/meetings/review.md',
      title: 'Budget review',
      date: '2026-02-10',
      duration: '30 min',
      content_type: 'meeting',
      attendees: ['Bruno Alves', 'Caio Lima', 'Dora Reis', 'Eva Sá'],
    },
  ];
  const { page, context, problems } = await openMain({ cmd_list_meetings: { value: meetings }, cmd_search: { value: meetings } });
  try {
    const rows = () =>
      page.evaluate(() =>
        ['today-recent-rows', 'lib-rows'].map((id) => {
          const row = document.querySelector(`#${id} .meeting-row`);
          return row && [row.querySelector('.row-meta').textContent, row.querySelector('.row-when').textContent];
        }),
      );
    const expected = {
      'pt-BR': ['Bruno, Caio e mais 2 · 30 min', '10 de fev.'],
      'zh-CN': ['Bruno, Caio 等另外 2 人 · 30 min', '2月10日'],
      en: ['Bruno, Caio & 2 others · 30 min', 'Feb 10'],
    };
    await page.clock.runFor(50);
    await page.evaluate(() => openLibrary());
    await page.clock.runFor(50);
    assert.deepEqual(await rows(), [expected.en, expected.en], 'drawn in English');
    for (const language of ['pt-BR', 'zh-CN', 'en']) {
      await deliver(page, 'ui:language', language);
      await page.clock.runFor(50);
      assert.deepEqual(await rows(), [expected[language], expected[language]], language);
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// Today's day headings and the Library's day and time of each meeting are written in the
// interface's language with the desktop's 12-hour clock, as the page opens and again each
// time the desktop announces another language.
test('Today and the Library write their days and times in the interface’s language, and again when it changes', async () => {
  const row = (path, date) => ({ path, title: path, date, duration: '30 min', content_type: 'meeting', attendee_identities: [] });
  const meetings = [
    row('/home/ana/Pellum/meetings/today.md', '2026-03-02T08:56:00'),
    row('/home/ana/Pellum/meetings/february.md', '2026-02-10'),
    row('/home/ana/Pellum/meetings/last-year.md', '2025-12-28'),
  ];
  const { page, context } = await openMain({
    cmd_get_ui_language: { value: 'pt-BR' },
    cmd_clock_hour_cycle: { value: 'h12' },
    cmd_calendar_snapshot: {
      value: {
        sources: [{ id: 'google', label: 'Google Calendar', enabled: true, available: true, state: 'ok', accounts: [] }],
        events: [],
        last_updated: '2026-03-02T09:59:00Z',
        checked_at: '2026-03-02T10:00:00Z',
      },
    },
    cmd_search: { value: meetings },
  });
  try {
    await page.evaluate(() => openLibrary());
    await page.clock.runFor(50);
    const read = () =>
      page.evaluate(() => ({
        days: [...document.querySelectorAll('#today-days .today-day-heading span:last-child')].map((n) => n.textContent),
        when: [...document.querySelectorAll('.row-when')].map((n) => n.textContent),
      }));
    const expected = {
      'pt-BR': { days: ['2 de mar.', '3 de mar.'], when: ['10 de fev.', '28 de dez. de 2025'] },
      'zh-CN': { days: ['3月2日', '3月3日'], when: ['2月10日', '2025年12月28日'] },
      en: { days: ['Mar 2', 'Mar 3'], when: ['Feb 10', 'Dec 28, 2025'] },
    };
    for (const language of ['pt-BR', 'zh-CN', 'en']) {
      if (language !== 'pt-BR') await deliver(page, 'ui:language', language);
      await page.clock.runFor(50);
      const { days, when } = await read();
      assert.deepEqual(days, expected[language].days, language);
      assert.equal(when.length, 3, language);
      assert.deepEqual(when.slice(1), expected[language].when, language);
      assert.match(when[0], /8:56/, language);
      if (language === 'en') assert.equal(when[0], '8:56 AM');
      else assert.doesNotMatch(when[0], /AM|PM/, language);
    }
  } finally {
    await context.close();
  }
});
