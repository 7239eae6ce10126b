// Today: the next meeting as a card with its one-click actions, the agenda of today
// and tomorrow, the latest meetings, the call banner and the standing notices; and
// the notes taken before a meeting, kept as a draft that joins the recording.
// Event titles, calendar names and attendees are outside text: set only as text.
import { invoke, listen, provide, provided, regionCall, regionHas } from './bridge.js';
import { PellumDuration } from './duration.js';
import { PellumMeetingActions } from './meeting-actions.js';
import { $, pellum, pellumWarn, pellumBus, pellumRegion, PellumNotice, failWith, runTask } from './pellum.js';
import { PellumScrollKeeper } from './scroll-keeper.js';

const TODAY_DRAFT_DEBOUNCE_MS = 400;
const TODAY_SNOOZE_MS = 3 * 24 * 3600 * 1000;
const TODAY_SNOOZE_KEY = 'pellum.notesSetupLater';
const TODAY_RECENT_SHOWN = 5;

const todayPage = {
  linkOpened: new Set(), // event keys whose link a failed Join & record already opened
  notesKey: '', // the draft key of the notes view
  notesEvent: null,
  draftTimer: 0,
  draftSerial: 0,
  recentFailed: false,
  provider: null, // the summary provider, once read
  lastPhase: 'idle',
  lastHeld: false, // whether recordings were held at the last render
};

const today$ = (id) => document.getElementById(id);

// --- small helpers ------------------------------------------------------------------

function todayStorageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (error) {
    return null;
  }
}

function todayStorageSet(key, value) {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
    return true;
  } catch (error) {
    return false;
  }
}

const todayTime = (value) => {
  const t = value ? new Date(value).getTime() : NaN;
  return Number.isFinite(t) ? t : NaN;
};

function todayEl(tag, className, textValue, outside = false) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (textValue !== undefined && textValue !== null) node.textContent = textValue;
  if (outside) node.setAttribute('data-i18n-skip', '');
  return node;
}

// The same meeting has the same key whatever the date format.
function eventKey(event) {
  if (!event || typeof event !== 'object') return '';
  const start = todayTime(event.start);
  return `${event.id || event.title || ''}|${Number.isFinite(start) ? start : ''}`;
}

// The event as it travels with a recording start; null when its start does not parse.
function calendarEventSnapshot(event, now = Date.now()) {
  if (!event || typeof event !== 'object') return null;
  const start = todayTime(event.start);
  if (!Number.isFinite(start)) return null;
  const end = todayTime(event.end);
  const str = (v) => (typeof v === 'string' ? v : '');
  return {
    id: str(event.id),
    calendar_id: str(event.calendar_id),
    calendar_name: str(event.calendar_name),
    account: str(event.account),
    title: str(event.title).trim() || 'Meeting',
    start: new Date(start).toISOString(),
    end: Number.isFinite(end) ? new Date(end).toISOString() : '',
    minutes_until: Math.floor((start - now) / 60000),
    attendees: Array.isArray(event.attendees) ? event.attendees.filter((a) => typeof a === 'string') : [],
    url: typeof event.url === 'string' && event.url ? event.url : null,
  };
}

// Events with a valid start; ongoing (start passed, end ahead) and upcoming.
function todayValidEvents(snapshot = pellum.calendar) {
  const list = snapshot && Array.isArray(snapshot.events) ? snapshot.events : [];
  return list.filter((e) => e && typeof e === 'object' && Number.isFinite(todayTime(e.start)));
}

// The card's event: the earliest ongoing one, else the earliest upcoming one.
function todayNextEvent(events, now = Date.now()) {
  const byStart = [...events].sort((a, b) => todayTime(a.start) - todayTime(b.start));
  const ongoing = byStart.find((e) => todayTime(e.start) <= now && todayTime(e.end) > now);
  if (ongoing) return ongoing;
  return byStart.find((e) => todayTime(e.start) > now) || null;
}

function todayCapturePhase() {
  const phase = regionCall('capturePhase');
  return typeof phase === 'string' ? phase : 'idle';
}

function todayRecordingOf(event) {
  const phase = todayCapturePhase();
  if (!['starting', 'recording', 'stopping'].includes(phase)) return 'none';
  const key = regionCall('recordedMeetingKey');
  return key && key === eventKey(event) ? 'this' : 'other';
}

function todayEnded(event, now = Date.now()) {
  const end = todayTime(event.end);
  return Number.isFinite(end) && end <= now;
}

// Whether a meeting recording cannot start now (a sensitive meeting runs), by the rule
// every window follows.
const todayHeld = () => PellumMeetingActions.recordingHeld(pellum.status);

function todayActions(event, now = Date.now()) {
  return PellumMeetingActions.model({
    url: event.url,
    recording: todayRecordingOf(event),
    ended: todayEnded(event, now),
    linkOpened: todayPage.linkOpened.has(eventKey(event)),
    held: todayHeld(),
  });
}

// A control that starts a recording, off while one cannot start, with why on it.
function todayHold(button, held) {
  if (!button) return;
  button.disabled = held;
  if (held) button.title = PellumMeetingActions.HELD_REASON;
  else if (button.title === PellumMeetingActions.HELD_REASON) button.removeAttribute('title');
}

// The page's own recording starts outside the meeting cards: Record now, Record this
// call, and the notes view's Record this meeting.
function todayRenderHeld() {
  const held = todayHeld();
  for (const id of ['today-record-now', 'today-call-record', 'today-notes-record']) todayHold(today$(id), held);
}

// "Work, also in Team, Personal" (calendar names are outside text).
function todayCalendarLabel(event) {
  const node = todayEl('span', 'today-calendar');
  const name = typeof event.calendar_name === 'string' ? event.calendar_name : '';
  const others = (Array.isArray(event.also_in) ? event.also_in : [])
    .map((c) => (c && typeof c.calendar_name === 'string' ? c.calendar_name : ''))
    .filter(Boolean);
  if (name) node.append(todayEl('span', '', name, true));
  if (others.length) {
    if (name) node.append(', ');
    node.append(todayEl('span', '', 'also in'), ' ', todayEl('span', '', others.join(', '), true));
  }
  return node.childNodes.length ? node : null;
}

function todayTimes(event) {
  const end = todayTime(event.end);
  const text = Number.isFinite(end)
    ? `${PellumDuration.clock(event.start)} – ${PellumDuration.clock(event.end)}`
    : PellumDuration.clock(event.start);
  return todayEl('span', 'today-times', text, true);
}

function todayJoinMeta(parts) {
  const meta = [];
  parts.filter(Boolean).forEach((part, i) => {
    if (i) meta.push(' · ');
    meta.push(part);
  });
  return meta;
}

function todayProblemShows() {
  if (regionCall('problemCardShowsPrimary') === true) return true;
  const card = today$('recovery-actions');
  return Boolean(card && !card.hidden && card.childElementCount);
}

// --- meeting actions ----------------------------------------------------------------

async function todayStart(event, overrides) {
  pellum.noteEvent = event;
  return regionCall('startRecording', event, overrides);
}

async function todayOpenLink(event) {
  await invoke('cmd_open_meeting_url', { url: event.url });
}

async function todayRunAction(action, event, button) {
  const title = (event && event.title) || 'Meeting';
  if (action === 'join') {
    return runTask(button, async () => {
      await todayOpenLink(event);
      pellum.noteEvent = event;
    }, { leadIn: 'Could not open the meeting link' });
  }
  if (action === 'join-record') {
    return runTask(button, async () => {
      await todayOpenLink(event);
      todayPage.linkOpened.add(eventKey(event));
      try {
        await todayStart(event);
      } catch (error) {
        // The link is open: the way on is a plain Record.
        renderToday();
        throw error;
      }
    }, { leadIn: 'Could not start recording' });
  }
  if (action === 'record') return runTask(button, () => todayStart(event), { leadIn: 'Could not start recording' });
  if (action === 'stop') return runTask(button, async () => regionCall('stopRecording'), { leadIn: 'Could not stop the recording' });
  if (action === 'notes') return openEventNotes(event);
  return title;
}

// One action button; `withTitle` adds the event title to its accessible name.
function todayActionButton(action, label, className, event, withTitle, held = false) {
  const button = todayEl('button', className);
  button.type = 'button';
  button.dataset.action = action;
  todayHold(button, held);
  button.append(todayEl('span', '', label));
  if (withTitle) {
    const hidden = todayEl('span', 'visually-hidden');
    const title = event.title && String(event.title).trim();
    hidden.append(todayEl('span', '', ': '), title ? todayEl('span', '', title, true) : todayEl('span', '', 'the meeting'));
    button.append(hidden);
  }
  button.addEventListener('click', () => todayRunAction(action, event, button));
  return button;
}

// --- the card -----------------------------------------------------------------------

function todayEventCard(event, now) {
  const model = todayActions(event, now);
  const recordingThis = todayRecordingOf(event) === 'this';
  const start = todayTime(event.start);
  const ongoing = start <= now && todayTime(event.end) > now;
  let badge;
  if (recordingThis) badge = [todayEl('span', '', 'Recording')];
  else if (ongoing) badge = [todayEl('span', '', 'In progress · '), todayEl('span', '', PellumDuration.countdown((todayTime(event.end) - now) / 1000, { ongoing: true }))];
  else {
    const starts = PellumDuration.startsIn(event.start, now);
    badge = [todayEl('span', '', 'Up next · '), todayEl('span', '', starts === 'now' ? 'starting now' : starts)];
  }
  const title = event.title && String(event.title).trim();
  const primaryStyle = todayProblemShows() ? 'btn' : 'btn btn-primary';
  const actions = [];
  if (model.stop) actions.push(todayActionButton('stop', PellumMeetingActions.LABELS.stop, 'btn', event, false));
  if (model.primary) {
    const button = todayActionButton(model.primary.action, model.primary.label, primaryStyle, event, false, model.primary.disabled);
    if (model.primary.action === 'join-record' && model.app && model.app.icon) {
      const logo = document.createElement('img');
      logo.className = 'today-app-logo';
      logo.alt = '';
      logo.src = model.app.icon;
      button.prepend(logo);
    }
    button.id = 'today-primary';
    actions.push(button);
  }
  if (model.secondary) actions.push(todayActionButton(model.secondary.action, model.secondary.label, 'btn', event, false));
  actions.push(todayActionButton('notes', model.notes.label, 'text-button', event, false));
  return {
    badge,
    tone: recordingThis ? 'recording' : '',
    title: title || 'Your next meeting',
    outsideTitle: Boolean(title),
    meta: todayJoinMeta([todayTimes(event), todayCalendarLabel(event)]),
    line: '',
    actions,
    people: event,
    recording: recordingThis,
  };
}

// The card without an event explains the calendar's state and offers one action.
function todayStateCard() {
  const connection = regionCall('calendarConnection');
  const readFailed = provided('calendarPage')?.failed && !pellum.calendar;
  const card = (badge, title, line, button, handler, primary = false) => ({ badge: badge ? [todayEl('span', '', badge)] : [], tone: badge ? 'attention' : '', title, line, button, handler, primary });
  if (readFailed) return card('Calendar', 'Couldn’t read your calendar.', 'Pellum tries again every minute. You can still record now.');
  if (connection.state === 'config_invalid') {
    return card('Calendar', 'Pellum couldn’t read its settings', 'Your Google connection isn’t lost: the original file was kept. Open Settings to fix it.', 'Open settings', () => regionCall('openSettings', 'calendars'));
  }
  if (connection.state === 'needs_keychain') {
    return card('Calendar', 'Allow access to your Google Calendar', 'Your desktop’s keyring blocked Pellum from reading the saved connection. Your account is still connected.', 'Allow access', async () => {
      await invoke('cmd_google_calendar_retry_credentials');
      await regionCall('loadCalendar');
    });
  }
  if (connection.state === 'connected') {
    if (connection.unread) return card('Calendar', 'Couldn’t read your calendar', 'Check your connection, then Try again. You can still record now.', 'Try again', () => regionCall('loadCalendar'));
    if (connection.loading) return card('Calendar', 'Updating your calendar…', 'Your meetings will show in a moment. You can record now.');
    return card('', 'A little breathing room.', 'No meetings in progress or coming up.');
  }
  if (connection.googleSavedOff) {
    return card('', 'No calendar is in use', 'Your Google account is still saved. Use it to see your meetings here.', 'Use Google Calendar', () => regionCall('calendarSwitchSource', 'google', true, null));
  }
  return card('', 'Connect your calendar', 'See your meetings here and record them in one click.', 'Connect calendar', () => regionCall('openSettings', 'calendars'), true);
}

function todayRenderCard(now) {
  const host = today$('next-meeting');
  if (!host) return;
  const events = todayValidEvents();
  const next = todayNextEvent(events, now);
  pellum.next = next;
  let view;
  if (next) view = todayEventCard(next, now);
  else {
    view = todayStateCard();
    const actions = [];
    if (view.button) {
      const button = todayEl('button', view.primary && !todayProblemShows() ? 'btn btn-primary' : 'btn', view.button);
      button.type = 'button';
      button.id = 'today-primary';
      button.addEventListener('click', () => runTask(button, async () => view.handler()));
      actions.push(button);
    }
    view.actions = actions;
    view.meta = [];
  }
  const badge = today$('today-badge');
  badge.replaceChildren(...view.badge);
  badge.hidden = view.badge.length === 0;
  host.dataset.tone = view.tone || '';
  host.dataset.state = next ? 'event' : 'empty';
  host.classList.toggle('recording', Boolean(view.recording));
  const title = today$('today-title');
  title.textContent = view.title;
  if (view.outsideTitle) title.setAttribute('data-i18n-skip', '');
  else title.removeAttribute('data-i18n-skip');
  const meta = today$('today-meta');
  meta.replaceChildren(...view.meta);
  meta.hidden = view.meta.length === 0;
  const line = today$('today-line');
  line.textContent = view.line || '';
  line.hidden = !view.line;
  const people = today$('today-people');
  if (next) regionCall('PellumPeople.render', people, regionCall('PellumPeople.fromEvent', next), 'Invited', false);
  else {
    people.replaceChildren();
    people.hidden = true;
  }
  today$('today-actions').replaceChildren(...view.actions);
  // With a meeting in view, the loose "Record now" and the mascot step aside.
  today$('today-loose').hidden = Boolean(next);
}

// --- the agenda -----------------------------------------------------------------------

function todayMidnight(ms) {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// The events of one day that are still to come or running (without an end: until they start).
function todayDayEvents(events, dayStart, now) {
  const dayEnd = todayMidnight(dayStart + 36 * 3600 * 1000);
  return events
    .filter((e) => {
      const start = todayTime(e.start);
      if (start < dayStart || start >= dayEnd) return false;
      const end = todayTime(e.end);
      return Number.isFinite(end) ? end > now : start > now;
    })
    .sort((a, b) => todayTime(a.start) - todayTime(b.start));
}

function todayAgendaRow(event, now, nextKey) {
  const row = todayEl('li', 'today-row');
  const key = eventKey(event);
  row.dataset.key = key;
  const start = todayTime(event.start);
  const ongoing = start <= now && todayTime(event.end) > now;
  if (key === nextKey) row.dataset.next = 'true';
  if (key === nextKey && start <= now) row.dataset.now = 'true';
  const title = event.title && String(event.title).trim();
  const body = todayEl('div', 'today-row-body');
  body.append(title ? todayEl('div', 'today-row-title', title, true) : todayEl('div', 'today-row-title', 'Meeting'));
  const meta = todayEl('div', 'today-row-meta');
  const running = ongoing ? todayEl('span', '') : null;
  if (running) running.append(todayEl('span', '', 'In progress · '), todayEl('span', '', PellumDuration.countdown((todayTime(event.end) - now) / 1000, { ongoing: true })));
  meta.append(...todayJoinMeta([todayTimes(event), running, todayCalendarLabel(event)]));
  body.append(meta);
  const people = todayEl('div', 'today-row-people');
  regionCall('PellumPeople.render', people, regionCall('PellumPeople.fromEvent', event), 'Invited', true);
  body.append(people);
  const model = todayActions(event, now);
  const wanted = [];
  if (model.stop) wanted.push(['stop', PellumMeetingActions.LABELS.stop]);
  if (model.primary) wanted.push([model.primary.action, model.primary.label, model.primary.disabled]);
  if (model.secondary) wanted.push([model.secondary.action, model.secondary.label]);
  wanted.push(['notes', model.notes.label]);
  const actions = todayEl('div', 'today-row-actions');
  wanted.forEach(([action, label, held], i) => actions.append(todayActionButton(action, label, i === 0 ? 'btn' : 'text-button', event, true, Boolean(held))));
  row.append(body, actions);
  return row;
}

function todayRenderAgenda(now) {
  const section = today$('today-agenda');
  if (!section) return;
  const connection = regionCall('calendarConnection');
  const readFailed = provided('calendarPage')?.failed && !pellum.calendar;
  section.hidden = connection.state !== 'connected' || connection.unread || readFailed;
  if (section.hidden) return;
  const events = todayValidEvents();
  const nextKey = pellum.next ? eventKey(pellum.next) : '';
  const recordingKey = regionCall('recordedMeetingKey') || '';
  const first = todayMidnight(now);
  const nodes = [];
  const data = [];
  [0, 1].forEach((offset) => {
    const dayStart = offset ? todayMidnight(first + 36 * 3600 * 1000) : first;
    const day = todayEl('section', 'today-day');
    const heading = todayEl('h3', 'today-day-heading');
    heading.append(todayEl('span', '', offset ? 'Tomorrow' : 'Today'), ' · ', todayEl('span', '', PellumDuration.date(dayStart, { day: 'numeric', month: 'short' })));
    day.append(heading);
    const list = todayDayEvents(events, dayStart, now);
    if (list.length) {
      const ul = todayEl('ul', 'today-rows');
      for (const event of list) ul.append(todayAgendaRow(event, now, nextKey));
      day.append(ul);
    } else {
      const empty = connection.loading ? 'Updating your calendar…' : offset ? 'No upcoming meetings.' : 'No more meetings today.';
      day.append(todayEl('p', 'today-day-empty', empty));
    }
    nodes.push(day);
    data.push(list.map((e) => [eventKey(e), e.title, e.end, e.url, e.calendar_name]));
  });
  const host = today$('today-days');
  const keeper = PellumScrollKeeper;
  const stamp = { data, nextKey, recordingKey, phase: todayCapturePhase(), held: todayHeld(), opened: [...todayPage.linkOpened], minute: Math.floor(now / 60000) };
  if (keeper && typeof keeper.replace === 'function') keeper.replace(host, nodes, stamp);
  else host.replaceChildren(...nodes);
}

// --- notices ---------------------------------------------------------------------------

// Known to be unfinished: no speech model, or an access the window's last permission
// read found not usable.
function todaySetupIncomplete() {
  const setup = pellum.setup;
  const access = pellum.recordingAccess;
  if (access && (access.microphone === false || access.callAudio === false)) return true;
  return Boolean(setup && typeof setup === 'object' && (setup.needsSetup === true || setup.hasModel === false));
}

function todayNotesSetupWanted(now = Date.now()) {
  if (todayPage.provider !== 'none') return false;
  if (regionHas('PellumAiNotes.enabled') && regionCall('PellumAiNotes.enabled')) return false;
  const later = Number(todayStorageGet(TODAY_SNOOZE_KEY));
  return !(Number.isFinite(later) && later > 0 && now - later < TODAY_SNOOZE_MS);
}

// One standing notice at a time: the problem card, then Finish setup, then the banner.
function todayRenderNotices(now = Date.now()) {
  const problem = todayProblemShows();
  const chip = today$('today-setup-chip');
  const setupShown = !problem && todaySetupIncomplete();
  if (chip) chip.hidden = !setupShown;
  const banner = today$('today-notes-setup');
  if (banner) banner.hidden = problem || setupShown || !todayNotesSetupWanted(now);
}

// Reads whether notes are written at all; Today opening and a saved provider ask again.
async function refreshNotesSetupBanner() {
  try {
    const state = await invoke('cmd_summary_provider_state');
    todayPage.provider = state && typeof state.provider === 'string' ? state.provider : null;
  } catch (error) {
    pellumWarn('summary provider', error);
  }
  todayRenderNotices();
}

function todayRenderCallBanner() {
  const banner = today$('today-call-banner');
  if (!banner) return;
  const call = pellum.call;
  // A call already being recorded is not offered again.
  const recording = ['starting', 'recording', 'stopping'].includes(todayCapturePhase());
  banner.hidden = !call || recording;
  if (banner.hidden) return;
  const app = call && typeof call.app_name === 'string' ? call.app_name.trim() : '';
  const textNode = today$('today-call-text');
  // The application's name comes from the call detector; it is set as text.
  textNode.textContent = app ? `Looks like you’re on a ${app} call.` : 'Looks like you’re on a call.';
}

// --- everything ----------------------------------------------------------------------------

function renderToday() {
  const now = Date.now();
  todayPage.lastPhase = todayCapturePhase();
  todayPage.lastHeld = todayHeld();
  todayRenderCard(now);
  todayRenderAgenda(now);
  todayRenderCallBanner();
  todayRenderNotices(now);
  todayRenderHeld();
}

// --- recent meetings ------------------------------------------------------------------------

function todayRenderRecent() {
  const host = today$('today-recent-rows');
  if (!host) return;
  const list = (Array.isArray(pellum.meetings) ? pellum.meetings : []).slice(0, TODAY_RECENT_SHOWN);
  const status = today$('today-recent-status');
  if (todayPage.recentFailed) {
    status.hidden = false;
    status.dataset.tone = 'error';
    const retry = todayEl('button', 'text-button', 'Retry');
    retry.type = 'button';
    retry.addEventListener('click', () => runTask(retry, loadRecentMeetings));
    status.replaceChildren(todayEl('span', '', 'Couldn’t load your meetings.'), ' ', retry);
    return; // the rows already drawn stay
  }
  status.hidden = true;
  status.replaceChildren();
  today$('today-recent').hidden = list.length === 0;
  if (regionHas('renderMeetingRows')) {
    regionCall('renderMeetingRows', host, list, { compact: true, origin: 'home' });
    return;
  }
  // Without the library's rows: a plain list of titles that open the meeting.
  host.replaceChildren(
    ...list.map((meeting) => {
      const li = todayEl('li', 'today-recent-row');
      const open = todayEl('button', 'text-button');
      open.type = 'button';
      const title = meeting && typeof meeting.title === 'string' && meeting.title.trim();
      open.append(title ? todayEl('span', '', title, true) : todayEl('span', '', 'Meeting'));
      open.addEventListener('click', () => regionCall('openMeeting', meeting.path, { focus: true, origin: { view: 'home' } }));
      li.append(open);
      return li;
    }),
  );
}

async function loadRecentMeetings() {
  let list;
  try {
    list = await invoke('cmd_list_meetings', { limit: 10 });
  } catch (error) {
    todayPage.recentFailed = true;
    todayRenderRecent();
    throw error;
  }
  todayPage.recentFailed = false;
  pellum.meetings = (Array.isArray(list) ? list : []).filter((m) => m && typeof m === 'object' && m.content_type !== 'dictation');
  pellumBus.emit('meetings', pellum.meetings);
  todayRenderRecent();
  return pellum.meetings;
}

// --- notes before a meeting -------------------------------------------------------------------

function todayDraftKey(event) {
  const e = event || {};
  const who = (typeof e.id === 'string' && e.id) || (typeof e.title === 'string' && e.title) || 'manual';
  return `pellum.draft.${who}.${e.start === undefined || e.start === null ? '' : e.start}`;
}

function todaySavedLine(text, tone) {
  const line = today$('today-notes-saved');
  if (!line) return;
  line.textContent = text;
  line.dataset.tone = tone || '';
  line.hidden = !text;
}

// Local storage at once, the draft file 400 ms after the last keystroke.
function todayDraftTyped() {
  const field = today$('today-notes-draft');
  const key = todayPage.notesKey;
  if (!field || !key) return;
  const textValue = field.value;
  const local = todayStorageSet(key, textValue);
  todaySavedLine('Saving…', 'progress');
  regionCall('storeReloadRecord');
  clearTimeout(todayPage.draftTimer);
  const serial = ++todayPage.draftSerial;
  todayPage.draftTimer = setTimeout(async () => {
    let saved = false;
    try {
      await invoke('cmd_draft_save', { key, text: textValue });
      saved = true;
    } catch (error) {
      pellumWarn('draft save', error);
    }
    if (serial !== todayPage.draftSerial || key !== todayPage.notesKey) return;
    if (saved) todaySavedLine('Draft saved on this computer.', 'done');
    else if (local) todaySavedLine('Draft kept in this window only.', 'attention');
    else todaySavedLine('Couldn’t save this draft. Copy it somewhere safe.', 'error');
  }, TODAY_DRAFT_DEBOUNCE_MS);
}

// The file first, local storage as the fall-back.
async function todayLoadDraft(key) {
  let fromFile = null;
  try {
    const answer = await invoke('cmd_draft_load', { key });
    if (typeof answer === 'string') fromFile = answer;
  } catch (error) {
    pellumWarn('draft load', error);
  }
  if (fromFile) return fromFile;
  return todayStorageGet(key) || '';
}

function todayShowNotes(event, focusDraft) {
  todayPage.notesEvent = event;
  todayPage.notesKey = todayDraftKey(event);
  pellum.noteEvent = event;
  const title = today$('today-notes-title');
  const name = event && typeof event.title === 'string' && event.title.trim();
  title.textContent = name || 'Meeting';
  if (name) title.setAttribute('data-i18n-skip', '');
  else title.removeAttribute('data-i18n-skip');
  const meta = today$('today-notes-meta');
  meta.replaceChildren(...(Number.isFinite(todayTime(event && event.start)) ? todayJoinMeta([todayTimes(event), todayCalendarLabel(event)]) : []));
  regionCall('PellumPeople.render', today$('today-notes-people'), regionCall('PellumPeople.fromEvent', event), 'Invited', false);
  todaySavedLine('', '');
  const field = today$('today-notes-draft');
  field.value = '';
  regionCall('show', 'notes');
  if (focusDraft) field.focus();
}

// Opens an event's notes: its meeting when one was already recorded, else the notes view.
async function openEventNotes(event, { focusDraft = false } = {}) {
  if (!event || typeof event !== 'object') return;
  const request = ++pellum.notesRequest;
  if (event.id && event.calendar_id) {
    const start = todayTime(event.start);
    if (!Number.isFinite(start)) {
      PellumNotice('This calendar event has an invalid start time. Refresh the calendar and try again.', 'error');
      return;
    }
    PellumNotice('Looking for saved notes for this calendar event…');
    let path;
    try {
      path = await invoke('cmd_find_calendar_meeting', {
        calendarAssociation: { id: event.id, account: event.account || '', calendar_id: event.calendar_id, start: new Date(start).toISOString() },
      });
    } catch (error) {
      if (request === pellum.notesRequest) failWith('Could not open this event’s notes', error);
      return;
    }
    if (request !== pellum.notesRequest) return;
    PellumNotice('');
    if (typeof path === 'string' && path) {
      regionCall('openMeeting', path, { focus: true, origin: { view: pellum.view, space: pellum.space } });
      return;
    }
  }
  const key = todayDraftKey(event);
  todayShowNotes(event, focusDraft);
  // Showing the view moves the request on; a later view change or opening moves it again.
  const shown = pellum.notesRequest;
  const textValue = await todayLoadDraft(key);
  if (shown !== pellum.notesRequest || todayPage.notesKey !== key) return;
  const field = today$('today-notes-draft');
  if (!field.value) field.value = textValue;
}

// The draft of the starting recording's meeting, taken once: cleared in both places.
function todayTakeDraftForRecording() {
  const field = today$('today-notes-draft');
  const key = todayPage.notesKey;
  if (!field || !key || !todayPage.notesEvent) return null;
  if (pellum.noteEvent && eventKey(pellum.noteEvent) !== eventKey(todayPage.notesEvent)) return null;
  const textValue = field.value || todayStorageGet(key) || '';
  if (!textValue.trim()) return null;
  clearTimeout(todayPage.draftTimer);
  todayPage.draftSerial += 1;
  field.value = '';
  todayStorageSet(key, null);
  invoke('cmd_draft_save', { key, text: '' }).catch((error) => pellumWarn('draft clear', error));
  todaySavedLine('', '');
  return { key, text: textValue };
}

const todayAddNoteText = () => today$('today-notes-draft')?.value || '';

function todayRestoreAddNote(textValue) {
  const field = today$('today-notes-draft');
  if (field && !field.value && typeof textValue === 'string') field.value = textValue;
}

// `calendar:open-notes`: the notes view, or, for a starting recording, only the event.
function todayOpenNotesEvent(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  const event = p.event && typeof p.event === 'object' ? p.event : p;
  if (p.recording) {
    const title = (typeof p.title === 'string' && p.title) || (typeof event.title === 'string' && event.title) || 'Meeting';
    pellum.noteEvent = { ...event, title };
    return;
  }
  openEventNotes(event, { focusDraft: p.focus_draft === true });
}

pellumRegion('today', {
  init() {
    today$('today-record-now')?.addEventListener('click', (e) => {
      const button = e.currentTarget;
      runTask(button, async () => {
        pellum.noteEvent = null;
        return regionCall('startRecording', null);
      }, { leadIn: 'Could not start recording' });
    });
    today$('today-call-record')?.addEventListener('click', (e) => {
      const button = e.currentTarget;
      runTask(button, async () => {
        pellum.noteEvent = null;
        return regionCall('startRecording', null, { intent: 'call', source: 'call_detect' });
      }, { leadIn: 'Could not start recording' });
    });
    today$('today-all-meetings')?.addEventListener('click', () => regionCall('openLibrary', { space: null }));
    today$('today-notes-setup-choose')?.addEventListener('click', () => regionCall('openSettings', 'ai', { focusProvider: true }));
    today$('today-notes-setup-later')?.addEventListener('click', () => {
      todayStorageSet(TODAY_SNOOZE_KEY, String(Date.now()));
      today$('today-notes-setup').hidden = true;
    });
    today$('today-setup-chip')?.addEventListener('click', () => regionCall('PellumOnboarding.open'));
    today$('today-notes-draft')?.addEventListener('input', todayDraftTyped);
    today$('today-notes-record')?.addEventListener('click', (e) => {
      const button = e.currentTarget;
      runTask(button, () => todayStart(todayPage.notesEvent), { leadIn: 'Could not start recording' });
    });
    today$('today-notes-back')?.addEventListener('click', () => regionCall('goBack'));

    listen('calendar:open-notes', (event) => todayOpenNotesEvent(event && event.payload));
    listen('call:detected', (event) => {
      pellum.call = (event && event.payload && typeof event.payload === 'object' && event.payload) || {};
      todayRenderCallBanner();
    });
    listen('call:cleared', () => {
      pellum.call = null;
      todayRenderCallBanner();
    });
    listen('artifacts:changed', () => loadRecentMeetings().catch((error) => pellumWarn('recent meetings', error)));
    window.addEventListener('pellum:clock', () => renderToday());
    window.addEventListener('pellum:locale', () => renderToday());

    pellumBus.on('status', () => {
      const phase = todayCapturePhase();
      if (phase !== todayPage.lastPhase || todayHeld() !== todayPage.lastHeld) renderToday();
      else {
        todayRenderNotices();
        todayRenderHeld();
      }
    });
    pellumBus.on('setup', () => todayRenderNotices());
    pellumBus.on('recording-access', () => todayRenderNotices());
    pellumBus.on('show', (view, previous) => {
      if (view === 'home' && previous !== 'home') refreshNotesSetupBanner();
    });
    pellumBus.on('started', () => refreshNotesSetupBanner());
    // A provider saved in Settings may end the wait for notes.
    pellumBus.on('settings', () => refreshNotesSetupBanner());
    renderToday();
  },
});

provide({ eventKey, calendarEventSnapshot, refreshNotesSetupBanner, renderToday, loadRecentMeetings, openEventNotes, todayTakeDraftForRecording, todayAddNoteText, todayRestoreAddNote });
