// The main window's calendar: reading the snapshot (late and empty answers), the
// freshness texts, the timers, and Settings › Calendars against the live mock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';
import { openToday, at, googleSource, snapshot } from './main-today-support.mjs';

useBrowser();

const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent.replace(/\s+/g, ' ').trim(), id);
const shown = (page, id) => page.evaluate((i) => { const n = document.getElementById(i); return Boolean(n) && !n.hidden && !n.closest('[hidden]'); }, id);
const titles = (page) => page.evaluate(() => [...document.querySelectorAll('#today-days .today-row-title')].map((n) => n.textContent));
const MEETING = { id: 'm1', calendar_id: 'c1', title: 'Weekly sync', start: at(30), end: at(60) };

// Opens Settings › Calendars (the settings region shows the panel; here the test does).
const openCalendars = (page) => page.evaluate(() => {
  show('settings');
  document.getElementById('panel-calendars').hidden = false;
});

// Holds the snapshot answers: `release(i, value)` answers the i-th read.
const holdSnapshots = (page) => page.evaluate(() => {
  const real = window.__pellumShellInvoke;
  window.__held = [];
  window.__pellumShellInvoke = (name, args) => {
    if (name !== 'cmd_calendar_snapshot') return real(name, args);
    return new Promise((resolve) => window.__held.push(resolve));
  };
});
const release = (page, i, value) => page.evaluate(([n, v]) => window.__held[n](v), [i, value]);

test('a late first settled answer replaces "Updating…", an older one does not, and an empty answer never hides meetings', async () => {
  const { page, problems, context } = await openToday({ cmd_calendar_snapshot: { value: { sources: [googleSource({ state: 'updating', updating: true })], events: [], updating: true } } });
  assert.equal(await text(page, 'today-title'), 'Updating your calendar…');
  await holdSnapshots(page);
  await page.evaluate(() => { loadCalendar(); loadCalendar(); });
  // The first (older) read answers settled: it replaces the updating snapshot.
  await release(page, 0, snapshot([MEETING]));
  await page.clock.runFor(10);
  assert.deepEqual(await titles(page), ['Weekly sync']);
  // The newer read then answers "updating" with nothing in it: the meeting stays.
  await release(page, 1, { sources: [googleSource({ state: 'updating', updating: true })], events: [], updating: true });
  await page.clock.runFor(10);
  assert.deepEqual(await titles(page), ['Weekly sync']);
  assert.equal(await text(page, 'calendar-freshness'), `Updating your calendar… · last updated ${await page.evaluate(() => PellumDuration.clock(pellum.calendar.last_updated))}`);
  // While updating the page asks again after 2 s; an older answer arriving late is dropped.
  await page.evaluate(() => { loadCalendar(); });
  await page.clock.runFor(2000);
  const held = await page.evaluate(() => window.__held.length);
  assert.equal(held, 4, 'the 2 s re-ask is a new read');
  await release(page, 3, snapshot([{ ...MEETING, title: 'Newest' }]));
  await release(page, 2, snapshot([{ ...MEETING, title: 'Stale' }]));
  await page.clock.runFor(10);
  assert.deepEqual(await titles(page), ['Newest']);
  // A read whose every source failed keeps what is shown and says it is out of date.
  await page.evaluate(() => { loadCalendar(); });
  await release(page, 4, { sources: [googleSource({ state: 'error', error: 'HTTP 500' })], events: [], last_updated: at(-5) });
  await page.clock.runFor(10);
  assert.deepEqual(await titles(page), ['Newest']);
  assert.match(await text(page, 'calendar-freshness'), /^Calendar out of date · last updated \d\d:\d\d\. Check your connection\.$/);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a change made here retires reads still in flight', async () => {
  const { page, problems, context } = await openToday({ cmd_calendar_snapshot: { value: snapshot([MEETING]) }, cmd_calendar_set_visible_calendars: { value: null } });
  await holdSnapshots(page);
  await page.evaluate(() => { loadCalendar(); });
  await page.evaluate(() => { calendarResetVisible(); });
  await release(page, 1, snapshot([{ ...MEETING, title: 'After the change' }]));
  await release(page, 0, snapshot([{ ...MEETING, title: 'Before the change' }]));
  await page.clock.runFor(10);
  assert.deepEqual(await titles(page), ['After the change']);
  assert.deepEqual((await calls(page, 'cmd_calendar_set_visible_calendars')).map((c) => c.args), [{ source: 'google', calendarIds: null }]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the freshness line and label', async () => {
  const FRESH = [
    ['Google blocked', { sources: [googleSource({ state: 'no_permission' })], events: [MEETING] }, 'Pellum can’t read your Google Calendar until you allow access.', 'attention'],
    ['a source failed, meetings shown', { sources: [googleSource({ state: 'error' })], events: [MEETING] }, 'Calendar out of date. Check your connection.', 'attention'],
    ['all well', snapshot([MEETING]), '', ''],
  ];
  const { page, problems, context } = await openToday({ cmd_calendar_snapshot: { value: snapshot([MEETING]) } });
  for (const [name, value, line, tone] of FRESH) {
    await setAnswers(page, { cmd_calendar_snapshot: { value } });
    await page.evaluate(() => loadCalendar());
    assert.deepEqual([await shown(page, 'calendar-freshness') ? await text(page, 'calendar-freshness') : '', await shown(page, 'calendar-freshness') ? await page.getAttribute('#calendar-freshness', 'data-tone') : ''], [line, tone], name);
  }
  // A failed read keeps the meetings, shows the line and the error in Settings with Retry.
  await setAnswers(page, { cmd_calendar_snapshot: { error: 'network is down' } });
  await page.clock.runFor(60000);
  assert.deepEqual(await titles(page), ['Weekly sync']);
  assert.equal(await text(page, 'calendar-freshness').then((t) => t.startsWith('Calendar out of date')), true);
  assert.match(await text(page, 'cal-status'), /^Couldn’t read your calendar: network is down\s*Retry$/);
  // The label beside "Coming up" moves every 30 s and on calendar-checked.
  assert.equal(await text(page, 'today-updated'), 'Updated 1 min ago');
  await page.clock.runFor(30000);
  assert.equal(await text(page, 'today-updated'), 'Updated 1 min ago');
  await page.clock.runFor(30000);
  assert.equal(await text(page, 'today-updated'), 'Updated 2 min ago');
  await deliver(page, 'calendar-checked', { checked_at: new Date(await page.evaluate(() => Date.now())).toISOString() });
  assert.equal(await text(page, 'today-updated'), 'Updated just now');
  await page.evaluate(() => { calendarPage.checkedAt = new Date(Date.now() - 2 * 3600000).toISOString(); calendarRenderLabel(); });
  assert.match(await text(page, 'today-updated'), /^Updated at \d\d:\d\d$/);
  assert.deepEqual(await missingTranslations(page, ['home-view']), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the snapshot is read every minute, on calendar-updated and on focus; opening Today checks quickly; Refresh reads everything', async () => {
  const { page, problems, context } = await openToday({ cmd_calendar_snapshot: { value: snapshot([MEETING]) }, cmd_calendar_refresh: { value: null } });
  const reads = async () => (await calls(page, 'cmd_calendar_snapshot')).length;
  assert.equal(await reads(), 1);
  await page.clock.runFor(60000);
  assert.equal(await reads(), 2);
  await deliver(page, 'calendar-updated', null);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.clock.runFor(10);
  assert.equal(await reads(), 4);
  await page.evaluate(() => { show('settings'); show('home'); });
  await page.clock.runFor(10);
  await page.click('#today-refresh');
  await page.clock.runFor(10);
  assert.deepEqual((await calls(page, 'cmd_calendar_refresh')).map((c) => c.args), [{ full: false }, { full: true }]);
  assert.equal(await reads(), 6);
  await setAnswers(page, { cmd_calendar_refresh: { error: 'Google said no' } });
  await page.click('#today-refresh');
  await page.clock.runFor(10);
  assert.match(await text(page, 'notice'), /^Could not refresh your calendar: Google said no/);
  assert.equal(await text(page, 'today-refresh'), 'Refresh');
  // A read failing on focus or when Today comes back keeps the meetings and escapes nowhere.
  await setAnswers(page, { cmd_calendar_snapshot: { error: 'offline' }, cmd_calendar_refresh: { value: null } });
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.evaluate(() => { show('settings'); show('home'); });
  await page.clock.runFor(10);
  assert.equal(await reads(), 8);
  assert.deepEqual(await titles(page), ['Weekly sync']);
  assert.deepEqual(problems, []);
  await context.close();
});

// The Google row: state → pill, line and what it offers.
const ROWS = [
  ['connected', googleSource(), ['Connected', '1 account'], { switch: true, retry: '' }],
  ['updating', googleSource({ state: 'updating' }), ['Updating…', 'Updating your calendar…'], { switch: true, retry: '' }],
  ['failing', googleSource({ state: 'error' }), ['Needs attention', 'Couldn’t reach Google. Check your connection, then Retry.'], { switch: true, retry: 'Retry' }],
  ['keyring blocked', googleSource({ state: 'no_permission' }), ['No access', 'Your desktop’s keyring blocked Pellum from reading the saved connection. Your account is still connected.'], { switch: true, retry: 'Allow access' }],
  ['switched off, saved', googleSource({ enabled: false, state: 'disabled' }), ['Not in use', '1 account saved'], { switch: true, retry: '' }],
  ['setup required', googleSource({ accounts: [], state: 'not_connected', configuration_required: true }), ['Needs setup', 'Finish the one-time setup below, then add your account.'], { switch: true, retry: '' }],
];

test('the Google row shows each source state; a Mac\'s Calendar app is offered only as unavailable here', async () => {
  const { page, problems, context } = await openToday({ cmd_calendar_snapshot: { value: snapshot([]) } });
  await openCalendars(page);
  for (const [name, source, [pill, line], offers] of ROWS) {
    const macos = { id: 'macos', label: 'Calendar', enabled: true, available: true, state: 'ok', accounts: [] };
    await setAnswers(page, { cmd_calendar_snapshot: { value: { sources: [source, macos], events: [] } } });
    await page.evaluate(() => loadCalendar());
    assert.deepEqual([await text(page, 'cal-google-pill'), await text(page, 'cal-google-line')], [pill, line], name);
    assert.equal(await shown(page, 'cal-google-switch'), offers.switch, `${name}: switch`);
    assert.equal(await shown(page, 'cal-google-retry') ? await text(page, 'cal-google-retry') : '', offers.retry, `${name}: retry`);
    assert.equal(await shown(page, 'cal-google-setup'), name === 'setup required', `${name}: setup form`);
  }
  // A snapshot that names no folder for the system source shows no row for it; the Mac's
  // Add entry is disabled and says why.
  assert.equal(await page.locator('#cal-settings .cal-source:visible').count(), 1);
  assert.equal(await shown(page, 'cal-files-row'), false);
  assert.equal(await page.isDisabled('#cal-add-macos'), true);
  assert.equal(await text(page, 'cal-macos-note'), 'Reading a Mac’s Calendar app is not available on this platform.');
  const said = { id: 'macos', label: 'Calendar', enabled: false, available: false, state: 'unsupported', error: 'The Calendar app of macOS is not available on Linux.', accounts: [] };
  await setAnswers(page, { cmd_calendar_snapshot: { value: { sources: [said], events: [] } } });
  await page.evaluate(() => loadCalendar());
  assert.equal(await text(page, 'cal-macos-note'), 'The Calendar app of macOS is not available on Linux.');
  // A Mac source that claims to read never makes the calendar connected here.
  await setAnswers(page, { cmd_calendar_snapshot: { value: { sources: [{ ...said, enabled: true, available: true, state: 'ok', error: null }], events: [] } } });
  await page.evaluate(() => loadCalendar());
  assert.equal(await text(page, 'today-title'), 'Connect your calendar');
  assert.deepEqual(await missingTranslations(page, ['panel-calendars']), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('checking every calendar saves "all" as none; one unchecked saves the list; a failure flips the switch back', async () => {
  const two = googleSource({ accounts: [{ id: 'a1', email: 'me@acme.com', calendars: [{ id: 'c1', title: 'Work', color: '#3366cc', visible: true }, { id: 'c2', title: SENTINEL, color: 'red;background:url(x)', visible: false }] }] });
  const { page, problems, context } = await openToday({ cmd_calendar_snapshot: { value: { sources: [two], events: [] } }, cmd_calendar_set_visible_calendars: { value: null } });
  await openCalendars(page);
  const boxes = '#cal-visible .cal-visible-switch';
  // The desktop answers the saved choice on the next read.
  await setAnswers(page, { cmd_calendar_snapshot: { value: { sources: [googleSource({ accounts: [{ ...two.accounts[0], calendars: two.accounts[0].calendars.map((c) => ({ ...c, visible: true })) }] })], events: [] } } });
  await page.locator(boxes).nth(1).check();
  await page.clock.runFor(10);
  await setAnswers(page, { cmd_calendar_snapshot: { value: { sources: [googleSource({ accounts: [{ ...two.accounts[0], calendars: two.accounts[0].calendars.map((c) => ({ ...c, visible: c.id === 'c2' })) }] })], events: [] } } });
  await page.locator(boxes).nth(0).uncheck();
  await page.clock.runFor(10);
  assert.deepEqual((await calls(page, 'cmd_calendar_set_visible_calendars')).map((c) => c.args), [{ source: 'google', calendarIds: null }, { source: 'google', calendarIds: ['c2'] }]);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#cal-visible .cal-dot')].map((d) => d.style.backgroundColor)), ['rgb(51, 102, 204)', ''], 'only a #rrggbb colour is used');
  assert.equal(await page.evaluate(() => window.__ran), undefined);
  await setAnswers(page, { cmd_calendar_set_visible_calendars: { error: 'Could not save' } });
  await page.locator(boxes).nth(0).click();
  await page.clock.runFor(10);
  assert.equal(await page.locator(boxes).nth(0).isChecked(), false, 'flipped back');
  assert.equal(await page.getAttribute('#notice', 'data-kind'), 'error');
  assert.deepEqual(problems, []);
  await context.close();
});

test('during a Google sign-in no calendar choice can change; the guard ends a sign-in that never returns', async () => {
  const { page, problems, context } = await openToday({ cmd_calendar_snapshot: { value: snapshot([]) }, cmd_google_calendar_connect: { value: null } }, {
    setup: async (p) => p.addInitScript(() => { window.PELLUM_CALENDAR_CONNECT_TIMEOUT_MS = 5000; }),
  });
  await openCalendars(page);
  await page.evaluate(() => {
    const real = window.__pellumShellInvoke;
    window.__pellumShellInvoke = (name, args) => (name === 'cmd_google_calendar_connect' ? new Promise(() => {}) : real(name, args));
  });
  await page.click('#cal-add-menu summary');
  await page.click('#cal-add-google');
  await page.clock.runFor(10);
  const locked = () => page.evaluate(() => ['cal-google-switch', 'cal-reminder-switch', 'cal-visible-reset', 'cal-add-google'].map((id) => document.getElementById(id).disabled).concat([...document.querySelectorAll('.cal-visible-switch, .cal-account button')].map((b) => b.disabled)));
  assert.ok((await locked()).every(Boolean), 'every choice is locked');
  assert.equal(await text(page, 'cal-status'), 'Finish connecting Google Calendar in your browser…');
  // A read failing meanwhile stays quiet.
  await setAnswers(page, { cmd_calendar_snapshot: { error: 'busy' } });
  await page.clock.runFor(4900);
  assert.equal(await text(page, 'cal-status'), 'Finish connecting Google Calendar in your browser…');
  await page.clock.runFor(200);
  assert.equal(await text(page, 'cal-status'), 'Couldn’t connect Google Calendar: Connecting took too long. Try again.');
  assert.ok((await locked()).every((d) => d === false), 'unlocked again');
  assert.equal(await shown(page, 'notice'), false, 'never a toast');
  assert.deepEqual(problems, []);
  await context.close();
});

test('Cancel ends a Google sign-in that waits in the browser: the application is told, the page unlocks with no error, and a refused cancel keeps the wait', async () => {
  const { page, problems, context } = await openToday({ cmd_calendar_snapshot: { value: snapshot([]) }, cmd_google_calendar_cancel_connect: { error: 'busy' } });
  await openCalendars(page);
  await page.evaluate(() => {
    const real = window.__pellumShellInvoke;
    window.__pellumShellInvoke = (name, args) => (name === 'cmd_google_calendar_connect' ? new Promise(() => {}) : real(name, args));
  });
  assert.equal(await shown(page, 'cal-google-cancel'), false, 'no Cancel before a sign-in');
  await page.click('#cal-add-menu summary');
  await page.click('#cal-add-google');
  await page.clock.runFor(10);
  assert.equal(await shown(page, 'cal-google-cancel'), true);
  // The application refuses the cancel: the page keeps waiting and says so.
  await page.click('#cal-google-cancel');
  await page.clock.runFor(10);
  assert.equal(await text(page, 'cal-status'), 'Finish connecting Google Calendar in your browser…');
  assert.equal(await page.isDisabled('#cal-add-google'), true);
  assert.equal(await page.getAttribute('#notice', 'data-kind'), 'error');
  await setAnswers(page, { cmd_google_calendar_cancel_connect: { value: null } });
  const reads = (await calls(page, 'cmd_calendar_snapshot')).length;
  await page.click('#cal-google-cancel');
  await page.clock.runFor(10);
  assert.equal((await calls(page, 'cmd_google_calendar_cancel_connect')).length, 2);
  assert.equal(await shown(page, 'cal-google-cancel'), false);
  assert.equal(await page.isDisabled('#cal-add-google'), false, 'unlocked');
  assert.equal(await page.evaluate(() => document.getElementById('cal-status').dataset.tone), 'neutral', 'no error');
  assert.ok((await calls(page, 'cmd_calendar_snapshot')).length > reads, 'reads what is connected now');
  assert.deepEqual(problems, []);
  await context.close();
});

test('connecting Google: a finished sign-in toasts and reloads; setup first asks for the client id', async () => {
  const setupNeeded = { sources: [googleSource({ enabled: false, accounts: [], state: 'not_connected', configuration_required: true })], events: [] };
  const { page, problems, context } = await openToday({ cmd_calendar_snapshot: { value: setupNeeded }, cmd_google_calendar_configure: { value: null }, cmd_google_calendar_connect: { value: null } });
  await openCalendars(page);
  assert.equal(await shown(page, 'cal-google-row'), false);
  await page.click('#cal-add-menu summary');
  await page.click('#cal-add-google');
  assert.deepEqual([await shown(page, 'cal-google-setup'), await text(page, 'cal-google-pill')], [true, 'Needs setup']);
  assert.equal((await calls(page, 'cmd_google_calendar_connect')).length, 0);
  await page.click('#cal-google-save');
  assert.equal(await text(page, 'cal-google-setup-status'), 'Enter the Google Client ID.');
  await page.fill('#cal-google-client-id', '  123-abc.apps.googleusercontent.com ');
  await page.click('#cal-google-save');
  await page.clock.runFor(10);
  assert.deepEqual((await calls(page, 'cmd_google_calendar_configure')).map((c) => c.args), [{ clientId: '123-abc.apps.googleusercontent.com', clientSecret: null }]);
  assert.equal(await text(page, 'notice'), 'Setup complete. You can now connect your Google account.');
  await setAnswers(page, { cmd_calendar_snapshot: { value: { sources: [googleSource({ enabled: false, accounts: [], state: 'not_connected' })], events: [] } } });
  await page.evaluate(() => loadCalendar());
  await setAnswers(page, { cmd_calendar_snapshot: { value: snapshot([]) } });
  await page.click('#cal-add-menu summary');
  await page.click('#cal-add-google');
  await page.clock.runFor(10);
  assert.equal((await calls(page, 'cmd_google_calendar_connect')).length, 1);
  assert.equal(await text(page, 'notice'), 'Google Calendar connected.');
  assert.equal(await text(page, 'cal-google-pill'), 'Connected');
  assert.deepEqual(problems, []);
  await context.close();
});

test('switching a source, disconnecting, and starting with fresh settings', async () => {
  const broken = { sources: [googleSource()], events: [], connection: 'config_invalid', config_problem: { preserved_copy: '/home/me/.orvane/config.toml.broken-1' } };
  const { page, problems, context } = await openToday({ cmd_calendar_snapshot: { value: broken }, cmd_calendar_set_source_enabled: { error: 'Failed to save config: disk full' }, cmd_google_calendar_disconnect: { value: null }, cmd_config_reset_invalid: { value: null } });
  await openCalendars(page);
  assert.equal(await text(page, 'cal-status'), 'Pellum couldn’t read its settings file, so it can’t tell what is connected. The file was left as it is; a copy is kept as config.toml.broken-1. Fix the file, or start with fresh settings.');
  await page.click('#cal-google-switch');
  await page.clock.runFor(10);
  assert.equal(await page.isChecked('#cal-google-switch'), true, 'a failed switch flips back');
  assert.match(await text(page, 'cal-status'), /^Could not change this calendar: .*Retry$/);
  await page.click('.cal-account button');
  await page.clock.runFor(10);
  assert.deepEqual((await calls(page, 'cmd_google_calendar_disconnect')).map((c) => c.args), [{ accountId: 'a1' }]);
  await page.click('#cal-reset-config');
  assert.equal(await shown(page, 'cal-reset-confirm'), true);
  await page.click('#cal-reset-yes');
  await page.clock.runFor(10);
  assert.equal((await calls(page, 'cmd_config_reset_invalid')).length, 1);
  assert.equal(await text(page, 'notice'), 'Started with fresh settings. The old file was kept as a backup.');
  assert.deepEqual(await missingTranslations(page, ['panel-calendars']), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a refused reminder switch goes back, Retry sends the refused choice, and the refusal goes once the file reads', async () => {
  const problem = { message: 'Pellum config exists but is malformed at line 2, column 4.', preserved_copy: null };
  const { page, context } = await openToday({
    cmd_calendar_snapshot: { value: snapshot([], { reminder_enabled: false, config_problem: problem }) },
    cmd_set_calendar_preferences: { error: problem.message },
  });
  await openCalendars(page);
  await page.clock.runFor(10);
  await page.click('#cal-reminder-switch');
  await page.clock.runFor(10);
  assert.equal(await page.isChecked('#cal-reminder-switch'), false, 'back to what the file holds');
  assert.ok((await text(page, 'cal-reminder-status')).startsWith('Could not save this setting'), await text(page, 'cal-reminder-status'));
  // Still broken: a re-read keeps the refusal.
  await page.evaluate(() => loadCalendar());
  await page.clock.runFor(10);
  assert.equal(await shown(page, 'cal-reminder-status'), true);

  await page.click('#cal-reminder-status button');
  await page.clock.runFor(10);
  const sent = (await calls(page, 'cmd_set_calendar_preferences')).map((c) => c.args.reminderEnabled);
  assert.deepEqual(sent, [true, true], 'Retry asks for the refused choice again');

  await setAnswers(page, { cmd_calendar_snapshot: { value: snapshot([], { reminder_enabled: false }) } });
  await page.evaluate(() => loadCalendar());
  await page.clock.runFor(10);
  assert.equal(await shown(page, 'cal-reminder-status'), false, 'no stale refusal once the file is mended');
  await context.close();
});

test('reminders and organization logos save, and a failed save goes back', async () => {
  const { page, problems, context } = await openToday({
    cmd_calendar_snapshot: { value: snapshot([], { reminder_enabled: false }) },
    cmd_meeting_reminder_settings: { value: { minutes: 5 } },
    cmd_set_meeting_reminder_minutes: { error: 'disk full' },
    cmd_set_calendar_preferences: { value: null },
    cmd_org_logos_state: { value: { enabled: false, cached: 3 } },
    cmd_set_org_logos: { value: { enabled: true, cached: 3 } },
    cmd_clear_org_logos: { value: { enabled: true, cached: 0 } },
  });
  await openCalendars(page);
  await page.clock.runFor(10);
  assert.equal(await page.inputValue('#cal-reminder-minutes'), '5');
  assert.equal(await page.isDisabled('#cal-reminder-minutes'), true, 'no reminder time while reminders are off');
  await setAnswers(page, { cmd_calendar_snapshot: { value: snapshot([], { reminder_enabled: true }) } });
  await page.click('#cal-reminder-switch');
  await page.clock.runFor(10);
  assert.deepEqual((await calls(page, 'cmd_set_calendar_preferences')).map((c) => c.args), [{ reminderEnabled: true }], 'the switch alone, not the calendars shown');
  await page.selectOption('#cal-reminder-minutes', '10');
  await page.clock.runFor(10);
  assert.equal(await page.inputValue('#cal-reminder-minutes'), '5');
  assert.equal(await text(page, 'cal-reminder-status'), 'Could not save when to remind you. Try again.');

  assert.equal(await text(page, 'cal-logos-saved'), '3 saved on this computer.');
  await page.click('#cal-logos-switch');
  await page.clock.runFor(10);
  assert.deepEqual((await calls(page, 'cmd_set_org_logos')).map((c) => c.args), [{ enabled: true }]);
  assert.equal(await text(page, 'cal-logos-status'), 'On. Logos appear next to each organization in a meeting’s people.');
  assert.equal(await page.evaluate(() => PellumPeople.logosEnabled()), true);
  await page.click('#cal-logos-clear');
  await page.clock.runFor(10);
  assert.deepEqual([await text(page, 'cal-logos-status'), await text(page, 'cal-logos-saved'), await page.isDisabled('#cal-logos-clear')], ['Saved logos cleared.', 'None saved on this computer.', true]);
  assert.deepEqual(await missingTranslations(page, ['panel-calendars']), []);
  await assertGranted(page, 'main');
  assert.deepEqual(problems, []);
  await context.close();
});

// The system source here is the folder of .ics files: its row says where it reads, what
// it found (or what to put there) and opens the folder, making it first when missing.
const FOLDER = '/home/ana/.orvane/calendars';
const files = (over = {}) => ({ id: 'macos', label: 'Calendar on this computer', enabled: true, available: true, state: 'ok', folder: FOLDER, folder_exists: true, accounts: [], ...over });
const local = (...titles) => [{ id: 'Local', label: 'Local', email: null, calendars: titles.map((title, i) => ({ id: `c${i}`, title, source: 'macos', visible: true })) }];
const FILE_ROWS = [
  ['calendars found', files({ accounts: local('Home', SENTINEL) }), ['Connected', '2 calendars'], ['Home', SENTINEL], true],
  ['folder empty', files(), ['Needs setup', 'No calendars in this folder yet. Put .ics files there, one calendar each, or folders of them as sync tools such as vdirsyncer write.'], [], true],
  ['folder missing', files({ folder_exists: false }), ['Needs setup', 'This folder doesn’t exist yet: Open folder makes it. Put .ics files there, one calendar each, or folders of them as sync tools such as vdirsyncer write.'], [], true],
  ['switched off', files({ enabled: false, state: 'disabled', accounts: local('Home') }), ['Not in use', 'Turn this on to show the calendars kept in this folder.'], [], false],
  ['switched off, no folder', files({ enabled: false, state: 'disabled', folder_exists: false }), ['Not in use', 'This folder doesn’t exist yet: Open folder makes it. Put .ics files there, one calendar each, or folders of them as sync tools such as vdirsyncer write.'], [], false],
  ['unreadable', files({ state: 'no_permission' }), ['No access', 'Pellum can’t read this folder. Check that it is yours and can be read.'], [], true],
];

test('Settings › Calendars shows the folder of calendar files: where it reads, what it found, and its switch', async () => {
  const { page, problems, context } = await openToday({ cmd_calendar_snapshot: { value: snapshot([]) }, cmd_calendar_set_source_enabled: { value: [] } });
  await openCalendars(page);
  for (const [name, source, [pill, line], names, on] of FILE_ROWS) {
    await setAnswers(page, { cmd_calendar_snapshot: { value: { sources: [googleSource(), source], events: [] } } });
    await page.evaluate(() => loadCalendar());
    assert.equal(await shown(page, 'cal-files-row'), true, name);
    assert.deepEqual([await text(page, 'cal-files-pill'), await text(page, 'cal-files-line')], [pill, line], name);
    assert.equal(await text(page, 'cal-files-folder'), FOLDER, name);
    assert.deepEqual(await page.locator('#cal-files-calendars li').allTextContents(), names, name);
    assert.equal(await page.isChecked('#cal-files-switch'), on, name);
    assert.deepEqual(await missingTranslations(page, ['panel-calendars']), [], name);
  }
  // The switch turns the system source itself on and off.
  await page.locator('#cal-files-switch').click();
  assert.deepEqual((await calls(page, 'cmd_calendar_set_source_enabled')).map((c) => c.args), [{ source: 'macos', enabled: false }]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('Open folder makes a missing folder by turning the source on, opens it, and shows a refusal beside it', async () => {
  const { page, problems, context } = await openToday({
    cmd_calendar_snapshot: { value: { sources: [googleSource(), files({ folder_exists: false, enabled: false, state: 'disabled' })], events: [] } },
    cmd_calendar_set_source_enabled: { value: [] },
    cmd_open_file: { value: null },
  });
  await openCalendars(page);
  await page.evaluate(() => loadCalendar());
  const opened = () => calls(page, 'cmd_open_file').then((l) => l.map((c) => c.args));
  const switched = () => calls(page, 'cmd_calendar_set_source_enabled').then((l) => l.map((c) => c.args));
  await page.locator('#cal-files-open').click();
  await page.waitForFunction(() => window.__pellumShellCalls.some((c) => c.name === 'cmd_open_file'));
  assert.deepEqual(await switched(), [{ source: 'macos', enabled: true }]);
  assert.deepEqual(await opened(), [{ path: FOLDER }]);
  assert.equal(await shown(page, 'cal-files-status'), false);

  // A folder that is there is only opened, whether the source is on or off.
  await setAnswers(page, { cmd_calendar_snapshot: { value: { sources: [googleSource(), files({ enabled: false, state: 'disabled' })], events: [] } } });
  await page.evaluate(() => loadCalendar());
  await page.locator('#cal-files-open').click();
  await page.waitForFunction(() => window.__pellumShellCalls.filter((c) => c.name === 'cmd_open_file').length === 2);
  assert.deepEqual(await switched(), [{ source: 'macos', enabled: true }]);

  // The desktop's refusal stays beside the button.
  await setAnswers(page, { cmd_open_file: { error: 'No file manager could open this folder.' } });
  await page.locator('#cal-files-open').click();
  await page.waitForFunction(() => !document.getElementById('cal-files-status').hidden);
  assert.equal(await text(page, 'cal-files-status'), 'Couldn’t open the folder: No file manager could open this folder.');
  assert.equal(await page.isDisabled('#cal-files-open'), false);
  await assertGranted(page, 'main');
  assert.deepEqual(problems, []);
  await context.close();
});
