// Today in the main window: the card and its states, the agenda, the people line, the
// meeting actions, the recent meetings and the call banner, against the live mock. The
// notices and the notes before a meeting: main-today-notes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';
import { openToday, at, googleSource, snapshot, cal, text, shown, stubs, stubCalls, EVENT } from './main-today-support.mjs';
import { IDLE_STATUS } from './main-support.mjs';

useBrowser();

// The card without an event: one row per calendar state.
const STATES = [
  ['nothing connected', { sources: [], events: [] }, ['', 'Connect your calendar', 'See your meetings here and record them in one click.', 'Connect calendar'], false],
  ['connected, a free day', snapshot([]), ['', 'A little breathing room.', 'No meetings in progress or coming up.', ''], true],
  ['connected, first answer coming', { sources: [googleSource({ state: 'updating', updating: true })], events: [], updating: true }, ['Calendar', 'Updating your calendar…', 'Your meetings will show in a moment. You can record now.', ''], true],
  ['nothing read though on', { sources: [googleSource({ state: 'error', error: 'HTTP 503' })], events: [], last_updated: at(-90) }, ['Calendar', 'Couldn’t read your calendar', 'Check your connection, then Try again. You can still record now.', 'Try again'], false],
  ['keyring blocked', { sources: [googleSource({ state: 'no_permission' })], events: [] }, ['Calendar', 'Allow access to your Google Calendar', 'Your desktop’s keyring blocked Pellum from reading the saved connection. Your account is still connected.', 'Allow access'], false],
  ['settings unreadable', { sources: [googleSource()], events: [], connection: 'config_invalid' }, ['Calendar', 'Pellum couldn’t read its settings', 'Your Google connection isn’t lost: the original file was kept. Open Settings to fix it.', 'Open settings'], false],
  ['nothing in use, Google saved', { sources: [googleSource({ enabled: false, state: 'disabled' })], events: [] }, ['', 'No calendar is in use', 'Your Google account is still saved. Use it to see your meetings here.', 'Use Google Calendar'], false],
  ['only the Mac app, which this computer lacks', { sources: [{ id: 'macos', enabled: true, available: true, state: 'ok', accounts: [] }], events: [] }, ['', 'Connect your calendar', 'See your meetings here and record them in one click.', 'Connect calendar'], false],
];

test('an event in progress wins the card over one starting in a minute, and the agenda marks it', async () => {
  const { page, problems, context } = await openToday(cal([
    { id: 'soon', calendar_id: 'c1', title: 'Starts soon', start: at(1), end: at(31) },
    { id: 'now', calendar_id: 'c1', title: 'Design review', calendar_name: 'Work', also_in: [{ calendar_name: 'Team' }], start: at(-10), end: at(20) },
  ]));
  assert.equal(await text(page, 'today-title'), 'Design review');
  assert.equal(await text(page, 'today-badge'), 'In progress · 20 min left');
  assert.match(await text(page, 'today-meta'), /^\d\d:\d\d – \d\d:\d\d · Work, also in Team$/);
  assert.equal(await shown(page, 'today-loose'), false, 'Record now and the mascot step aside for a meeting');
  const rows = await page.evaluate(() => [...document.querySelectorAll('#today-days .today-row')].map((r) => [r.querySelector('.today-row-title').textContent, r.dataset.next || '', r.dataset.now || '']));
  assert.deepEqual(rows, [['Design review', 'true', 'true'], ['Starts soon', '', '']]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the agenda lists an event without an end only until it starts, and says so for an empty day', async () => {
  const { page, problems, context } = await openToday(cal([
    { id: 'open', calendar_id: 'c1', title: 'Open ended', start: at(5) },
    { id: 'gone', calendar_id: 'c1', title: 'Already over', start: at(-60), end: at(-30) },
    { id: 'bad', calendar_id: 'c1', title: 'No start', start: 'soon' },
  ]));
  const titles = () => page.evaluate(() => [...document.querySelectorAll('#today-days .today-row-title')].map((n) => n.textContent));
  assert.deepEqual(await titles(), ['Open ended']);
  assert.equal(await text(page, 'today-badge'), 'Up next · in 5 min');
  await page.clock.runFor(6 * 60000); // the minute reload redraws past its start
  assert.deepEqual(await titles(), []);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.today-day-empty')].map((n) => n.textContent)), ['No more meetings today.', 'No upcoming meetings.']);
  assert.equal(await text(page, 'today-title'), 'A little breathing room.');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the card explains each calendar state with its one action', async () => {
  const { page, problems, context } = await openToday({ cmd_calendar_snapshot: { value: STATES[0][1] } });
  for (const [name, value, expected, agenda] of STATES) {
    await setAnswers(page, { cmd_calendar_snapshot: { value } });
    await page.evaluate(() => { pellum.calendarRevision += 1; return loadCalendar(); });
    const got = [await text(page, 'today-badge'), await text(page, 'today-title'), await text(page, 'today-line'), await page.evaluate(() => document.querySelector('#today-actions button')?.textContent || '')];
    assert.deepEqual(got, expected, name);
    assert.equal(await shown(page, 'today-agenda'), agenda, `${name}: agenda`);
    assert.equal(await shown(page, 'today-loose'), true, `${name}: Record now shows`);
  }
  assert.deepEqual(await missingTranslations(page, ['home-view']), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the card buttons act on the state: try again reloads, Use Google Calendar switches it on, a read failing first says so', async () => {
  const { page, problems, context } = await openToday({ cmd_calendar_snapshot: { error: 'offline' } }, {
    setup: stubs({ openSettings: 'ok' }),
  });
  assert.equal(await text(page, 'today-title'), 'Couldn’t read your calendar.');
  assert.equal(await text(page, 'today-line'), 'Pellum tries again every minute. You can still record now.');
  await setAnswers(page, { cmd_calendar_snapshot: { value: STATES[6][1] }, cmd_calendar_set_source_enabled: { value: [] } });
  await page.clock.runFor(60000);
  assert.equal(await text(page, 'today-title'), 'No calendar is in use');
  await page.click('#today-actions button');
  await page.clock.runFor(50);
  assert.deepEqual((await calls(page, 'cmd_calendar_set_source_enabled')).map((c) => c.args), [{ source: 'google', enabled: true }]);
  await setAnswers(page, { cmd_calendar_snapshot: { value: STATES[0][1] } });
  await page.evaluate(() => { pellum.calendarRevision += 1; return loadCalendar(); });
  await page.click('#today-actions button');
  assert.deepEqual((await stubCalls(page, 'openSettings')).map((s) => s.args), [['calendars']]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the people line: organization groups, public domains, same-named guests and the me mark', async () => {
  const { page, problems, context } = await openToday({});
  const cases = await page.evaluate(() => {
    const ids = (people) => people.map((p) => p.name + (p.me ? '*' : ''));
    const groupsOf = (attendees, own) => PellumPeople.groups(PellumPeople.fromEvent({ attendees }, own)).map((g) => [g.label, ids(g.people)]);
    return {
      publicAndSub: groupsOf(['ana@acme.com', 'bo@gmail.com', 'cy@mail.yahoo.com', 'Dee'], []),
      noOrg: groupsOf(['bo@gmail.com', 'Dee', 'eve@resource.calendar.google.com'], []),
      sameName: ids(PellumPeople.fromEvent({ attendees: ['Alex', 'Alex', 'al@acme.com', 'AL@acme.com'] }, [])),
      identities: ids(PellumPeople.fromEvent({ attendees: ['x'], attendee_identities: [{ name: 'Ana', email: 'ana@acme.com' }, { name: '', email: 'me@acme.com', is_self: false }, { name: 'Bo', email: 'bo@beta.io', is_self: true }] }, ['me@acme.com'])),
      order: groupsOf(['me@acme.com', 'a@acme.com', 'x@zeta.io', 'y@zeta.io', 'z@zeta.io', 'b@beta.io', 'c@alpha.io', 'friend@gmail.com'], ['me@acme.com']),
      initials: ['Ana Maria Souza', 'ana.souza@acme.com', 'bo_chen+x@acme.com', 'émile zola', ''].map(PellumPeople.initials),
      colours: ['Ana', 'ANA', 'Bo'].map(PellumPeople.colourIndex),
    };
  });
  assert.deepEqual(cases.publicAndSub, [['acme.com', ['ana@acme.com']], ['Other people', ['bo@gmail.com', 'cy@mail.yahoo.com', 'Dee']]]);
  assert.deepEqual(cases.noOrg, [], 'no organization domain at all: no groups');
  assert.deepEqual(cases.sameName, ['Alex', 'Alex', 'al@acme.com'], 'equal names without mail both stay; one address once');
  assert.deepEqual(cases.identities, ['Ana', 'me@acme.com*', 'Bo*']);
  assert.deepEqual(cases.order.map((g) => g[0]), ['zeta.io', 'alpha.io', 'beta.io', 'acme.com', 'Other people'], 'larger first, then A to Z, the own organization last before the rest');
  assert.deepEqual(cases.order[3][1], ['a@acme.com', 'me@acme.com*'], 'the person’s own entry last in its group');
  assert.deepEqual(cases.initials, ['AM', 'AS', 'BC', 'ÉZ', '']);
  assert.equal(cases.colours[0], cases.colours[1], 'the colour ignores case');
  assert.ok(cases.colours.every((c) => c >= 0 && c < 5));
  assert.deepEqual(problems, []);
  await context.close();
});

test('the people line draws two names and a count, everyone in its name, and a plain list without organizations', async () => {
  const { page, problems, context } = await openToday(cal([
    { id: 'e', calendar_id: 'c1', title: 'Sync', start: at(30), end: at(60), attendees: ['Alex', 'Alex', 'bo@gmail.com', 'me@acme.com'] },
  ]));
  const line = await page.evaluate(() => {
    const host = document.getElementById('today-people');
    const labelled = host.querySelector('[aria-labelledby]').getAttribute('aria-labelledby').split(' ').map((id) => document.getElementById(id).textContent).join('');
    return { faces: host.querySelectorAll('.people-faces .people-avatar').length, names: host.querySelector('.people-names').textContent, labelled, more: host.querySelector('.people-more summary')?.textContent, listed: host.querySelectorAll('.people-more .people-person').length };
  });
  assert.deepEqual(line, { faces: 3, names: 'Alex, Alex +2', labelled: 'Invited: Alex, Alex, bo@gmail.com, me@acme.com (me)', more: 'View everyone by organization', listed: 4 });
  // Each face's initials stay readable: no face covers its neighbour.
  const overlaps = await page.$$eval('#today-people .people-faces .people-avatar', (faces) =>
    faces.slice(1).filter((face, i) => face.getBoundingClientRect().left < faces[i].getBoundingClientRect().right).length);
  assert.equal(overlaps, 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('organization logos are asked once per domain, only while the setting is on, never for personal mail', async () => {
  const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
  const { page, problems, context } = await openToday({
    ...cal([
      { id: 'a', calendar_id: 'c1', title: 'A', start: at(30), end: at(60), attendees: ['x@acme.com', 'y@acme.com', 'z@gmail.com', 'w@evil.io'] },
      { id: 'b', calendar_id: 'c1', title: 'B', start: at(90), end: at(120), attendees: ['q@acme.com', 'r@evil.io', 's@t.io'] },
    ]),
    cmd_org_logos_state: { value: { enabled: true, cached: 0 } },
    cmd_org_icon: { value: PNG },
  });
  // The setting is read at start and the card redrawn with the logo.
  await page.clock.runFor(50);
  assert.equal(await page.evaluate(() => document.querySelector('#today-people .people-org-avatar img')?.getAttribute('src')), PNG);
  // Draw both events' groups (the card shows one; the notes view the other) and redraw once
  // more; the same setting read again meanwhile (as opening Settings does) keeps the answers.
  await page.evaluate(() => {
    for (const e of pellum.calendar.events) PellumPeople.render(document.getElementById('today-notes-people'), PellumPeople.fromEvent(e), 'Invited', false);
    return loadOrgLogoSetting();
  });
  await page.evaluate(() => renderToday());
  await page.clock.runFor(50);
  const asked = (await calls(page, 'cmd_org_icon')).map((c) => c.args.domain).sort();
  assert.deepEqual(asked, ['acme.com', 'evil.io', 't.io']);
  assert.equal(await page.evaluate(() => document.querySelector('#today-people .people-org-avatar img')?.getAttribute('src')), PNG);
  // A text that is not an image data link is never used as one.
  await setAnswers(page, { cmd_org_icon: { value: 'javascript:alert(1)' }, cmd_org_logos_state: { value: { enabled: false, cached: 2 } } });
  await page.evaluate(() => loadOrgLogoSetting());
  await page.evaluate(() => renderToday());
  await page.clock.runFor(50);
  assert.equal((await calls(page, 'cmd_org_icon')).length, 3, 'off: no more requests');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#today-people .people-org-avatar img').length), 0, 'off: initials again');
  assert.equal(await page.evaluate(() => PellumPeople.logoFor('gmail.com')), null);
  assert.deepEqual(problems, []);
  await context.close();
});

test('Join & record opens the link and records the event; a failed start leaves a plain Record', async () => {
  const zoom = { ...EVENT, url: 'https://acme.zoom.us/j/1' };
  const { page, problems, context } = await openToday({ ...cal([zoom]), cmd_open_meeting_url: { value: null } }, {
    setup: stubs({ startRecording: 'reject', capturePhase: 'idle', recordedMeetingKey: '' }),
  });
  assert.equal(await text(page, 'today-primary'), 'Join Zoom & record');
  assert.equal(await page.getAttribute('#today-primary', 'class'), 'btn btn-primary');
  await page.click('#today-primary');
  await page.clock.runFor(50);
  assert.deepEqual((await calls(page, 'cmd_open_meeting_url')).map((c) => c.args), [{ url: zoom.url }]);
  assert.equal((await stubCalls(page, 'startRecording'))[0].args[0].id, 'ev1');
  assert.equal(await text(page, 'today-primary'), 'Record');
  assert.match(await text(page, 'notice'), /^Could not start recording: The recorder is busy\.\s*Retry$/);
  const rowActions = await page.evaluate(() => [...document.querySelectorAll('#today-days .today-row-actions button')].map((b) => [b.textContent, b.className]));
  assert.deepEqual(rowActions, [['Record: Planning', 'btn'], ['Open notes: Planning', 'text-button']]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('while this meeting records the card offers Stop; the problem card takes the primary style', async () => {
  const zoom = { ...EVENT, url: 'https://meet.google.com/abc' };
  const { page, problems, context } = await openToday(cal([zoom]), {
    setup: stubs({ capturePhase: 'recording', recordedMeetingKey: `ev1|${new Date(EVENT.start).getTime()}`, stopRecording: 'ok', problemCardShowsPrimary: true }),
  });
  assert.equal(await text(page, 'today-badge'), 'Recording');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#today-actions button')].map((b) => b.textContent)), ['Stop', 'Open notes']);
  await page.click('#today-actions [data-action="stop"]');
  assert.equal((await stubCalls(page, 'stopRecording')).length, 1);
  await page.evaluate(() => { window.__pellumRegions.provide({ capturePhase: () => 'idle' }); pellumBus.emit('status', {}, 'recording'); });
  assert.equal(await page.getAttribute('#today-primary', 'class'), 'btn', 'the problem card keeps the one primary');
  assert.deepEqual(problems, []);
  await context.close();
});

test('Recent shows the first five meetings without dictations and keeps them when a read fails', async () => {
  const meetings = Array.from({ length: 8 }, (_, i) => ({ path: `/m/${i}.md`, title: `Meeting ${i}`, content_type: i === 1 ? 'dictation' : 'meeting' }));
  const { page, problems, context } = await openToday({ cmd_list_meetings: { value: meetings } }, { setup: stubs({ openLibrary: 'ok' }) });
  // The library's rows carry more than the title; the plain fall-back list only the title.
  const titles = () => page.evaluate(() => [...document.querySelectorAll('#today-recent-rows li')].map((n) => (n.querySelector('.row-title') || n).textContent));
  assert.deepEqual(await titles(), ['Meeting 0', 'Meeting 2', 'Meeting 3', 'Meeting 4', 'Meeting 5']);
  assert.deepEqual((await calls(page, 'cmd_list_meetings')).map((c) => c.args), [{ limit: 10 }]);
  await setAnswers(page, { cmd_list_meetings: { error: 'index locked' } });
  await deliver(page, 'artifacts:changed', null);
  await page.clock.runFor(50);
  assert.equal(await text(page, 'today-recent-status'), 'Couldn’t load your meetings. Retry');
  assert.equal((await titles()).length, 5, 'the rows stay');
  await setAnswers(page, { cmd_list_meetings: { value: meetings.slice(0, 2) } });
  await page.click('#today-recent-status button');
  await page.clock.runFor(50);
  assert.deepEqual(await titles(), ['Meeting 0']);
  await page.click('#today-all-meetings');
  assert.deepEqual((await stubCalls(page, 'openLibrary')).map((s) => s.args), [[{ space: null }]]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the call banner names the app and records the call with no event', async () => {
  const { page, problems, context } = await openToday({}, { setup: stubs({ startRecording: 'ok' }) });
  await deliver(page, 'call:detected', { app_name: 'Zoom' });
  assert.equal(await text(page, 'today-call-text'), 'Looks like you’re on a Zoom call.');
  await page.click('#today-call-record');
  await page.clock.runFor(10);
  assert.deepEqual((await stubCalls(page, 'startRecording')).map((s) => s.args), [[null, { intent: 'call', source: 'call_detect' }]]);
  assert.deepEqual(await missingTranslations(page, ['today-call-banner']), []);
  await deliver(page, 'call:cleared', null);
  assert.equal(await shown(page, 'today-call-banner'), false);
  await deliver(page, 'call:detected', {});
  assert.equal(await text(page, 'today-call-text'), 'Looks like you’re on a call.');
  // While the call is recorded the banner does not offer it again; it comes back after.
  await page.evaluate(() => { window.__pellumRegions.provide({ capturePhase: () => 'recording' }); pellumBus.emit('status', {}, 'idle'); });
  await page.clock.runFor(10);
  assert.equal(await shown(page, 'today-call-banner'), false);
  await page.evaluate(() => { window.__pellumRegions.provide({ capturePhase: () => 'idle' }); pellumBus.emit('status', {}, 'recording'); });
  await page.clock.runFor(10);
  assert.equal(await shown(page, 'today-call-banner'), true);
  assert.deepEqual(problems, []);
  await context.close();
});

test('invite titles, calendar names, attendees and the call app stay text', async () => {
  const evil = { id: 'x', calendar_id: 'c1', title: SENTINEL, calendar_name: SENTINEL, also_in: [{ calendar_name: SENTINEL }], start: at(10), end: at(40), attendees: [SENTINEL, `${SENTINEL}@acme.com`, 'a@acme.com', 'b@acme.com'], attendee_identities: [{ name: SENTINEL, email: 'e@evil.io' }, { name: 'ok', email: 'o@acme.com' }, { name: SENTINEL, email: '' }] };
  const { page, problems, context } = await openToday({ ...cal([evil]), cmd_draft_load: { value: SENTINEL }, cmd_find_calendar_meeting: { value: null } });
  await deliver(page, 'call:detected', { app_name: SENTINEL });
  await page.evaluate(() => document.querySelectorAll('details').forEach((d) => { d.open = true; }));
  await page.evaluate((e) => openEventNotes(e), evil);
  await page.clock.runFor(50);
  const result = await page.evaluate(() => ({ ran: window.__ran, markup: document.querySelectorAll('#home-view img:not(.today-mascot), #home-view b, #notes-view img, #notes-view b, #today-call-banner b').length, title: document.getElementById('today-notes-title').textContent, draft: document.getElementById('today-notes-draft').value }));
  assert.deepEqual(result, { ran: undefined, markup: 0, title: SENTINEL, draft: SENTINEL });
  assert.deepEqual(problems, []);
  await context.close();
});

test('the event key and the start snapshot', async () => {
  const { page, problems, context } = await openToday({});
  const got = await page.evaluate(() => ({
    sameMeeting: [eventKey({ id: 'a', start: '2026-03-02T10:00:00Z' }), eventKey({ id: 'a', start: '2026-03-02T11:00:00+01:00' })],
    byTitle: eventKey({ title: 'T', start: '2026-03-02T10:00:00Z' }),
    snapshot: calendarEventSnapshot({ id: 'a', title: ' ', start: '2026-03-02T10:30:59Z', attendees: ['x', 3], url: '' }, Date.parse('2026-03-02T10:00:00Z')),
    bad: calendarEventSnapshot({ id: 'a', start: 'later' }),
  }));
  assert.equal(got.sameMeeting[0], got.sameMeeting[1]);
  assert.equal(got.byTitle, `T|${Date.parse('2026-03-02T10:00:00Z')}`);
  assert.deepEqual(got.snapshot, { id: 'a', calendar_id: '', calendar_name: '', account: '', title: 'Meeting', start: '2026-03-02T10:30:59.000Z', end: '', minutes_until: 30, attendees: ['x'], url: null });
  assert.equal(got.bad, null);
  await assertGranted(page, 'main');
  assert.deepEqual(problems, []);
  await context.close();
});

// Nothing records beside a sensitive meeting: every control of the main window that
// starts a meeting recording (the card's and the agenda's, Record now, Record this call,
// the notes view's Record this meeting) is off while one runs, says why, and starts
// nothing when pressed; joining without recording and the notes stay; once the meeting
// ended every one is on again.
test('during a sensitive meeting every recording start of the window is off, and on again once it ended', async () => {
  const zoom = { ...EVENT, url: 'https://acme.zoom.us/j/1' };
  const plain = { id: 'ev2', calendar_id: 'c1', title: 'Standup', start: at(90), end: at(100) };
  const SENSITIVE = { ...IDLE_STATUS, sensitive: { active: true, id: 's1', title: 'Board', elapsed: '0:10', markerCount: 0 } };
  const { page, problems, context } = await openToday({ ...cal([zoom, plain]), cmd_capture_status: { value: SENSITIVE } });
  await page.clock.runFor(1600);
  const starts = () =>
    page.evaluate(() => {
      const off = (b) => [b.textContent.replace(/\s+/g, ' ').trim(), b.disabled, b.title];
      return {
        card: [...document.querySelectorAll('#today-actions button')].map(off),
        agenda: [...document.querySelectorAll('#today-days .today-row-actions button')].map(off),
        loose: ['today-record-now', 'today-call-record', 'today-notes-record'].map((id) => document.getElementById(id).disabled),
      };
    });
  const why = 'Stop the sensitive meeting to record.';
  assert.deepEqual(await starts(), {
    card: [['Join Zoom & record', true, why], ['Join without recording', false, ''], ['Open notes', false, '']],
    agenda: [
      ['Join Zoom & record: Planning', true, why], ['Join without recording: Planning', false, ''], ['Open notes: Planning', false, ''],
      ['Record: Standup', true, why], ['Open notes: Standup', false, ''],
    ],
    loose: [true, true, true],
  });
  await page.evaluate(() => {
    for (const b of document.querySelectorAll('#today-actions button, #today-days button, #today-record-now, #today-call-record, #today-notes-record'))
      if (b.disabled) b.click();
  });
  await page.clock.runFor(50);
  assert.deepEqual(await calls(page, 'cmd_start_recording'), [], 'a held control started a recording');

  await setAnswers(page, { cmd_capture_status: { value: IDLE_STATUS } });
  await page.clock.runFor(1600);
  const after = await starts();
  assert.deepEqual(after.card.map((b) => b[1]), [false, false, false]);
  assert.deepEqual(after.agenda.map((b) => b[1]), [false, false, false, false, false]);
  assert.deepEqual(after.loose, [false, false, false]);
  assert.equal(after.card[0][2], '', 'the reason goes with the hold');
  assert.deepEqual(problems, []);
  await context.close();
});
