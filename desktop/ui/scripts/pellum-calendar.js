// The calendar of the main window: one snapshot read from the desktop, the one
// connection state Today and Settings share, the freshness texts, the timers and
// Settings › Calendars (accounts, Google's one-time setup, visible calendars,
// reminders, organization logos, the folder of calendar files this computer reads). A
// Mac's Calendar app cannot be read on this platform: the Add menu says so (with the
// desktop's own words when its snapshot carries them), and a snapshot's `macos` source
// never counts as connected. Here that source is the folder of .ics files, shown as its
// own row.
import { invoke, listen, provide, provided, regionCall } from './bridge.js';
import { PellumDuration } from './duration.js';
import { PellumErrors } from './user-errors.js';
import { $, pellum, pellumWarn, pellumBus, pellumRegion, screenEngineText, PellumNotice, failWith, errorInPlace, runTask } from './pellum.js';

const CALENDAR_RELOAD_MS = 60000;
const CALENDAR_LABEL_MS = 30000;
const CALENDAR_UPDATING_MS = 2000;
const CALENDAR_CONNECT_MS = () => Number(window.PELLUM_CALENDAR_CONNECT_TIMEOUT_MS) || 200000;
const CALENDAR_READING = ['ok', 'updating', 'error'];

const calendarPage = {
  settledRevision: -1, // the revision whose first settled answer was taken
  checkedAt: null,
  failed: false, // the newest read failed
  failure: null,
  againTimer: 0,
  googleAsked: false, // "Google account" asked for the setup form in this window
  connecting: false,
  endConnect: null, // ends the page's wait for the sign-in the user cancels
  connectError: null,
  logos: null, // {enabled, cached} or {error}
  reminderMinutes: 3,
  confirmReset: false,
};

const calendar$ = (id) => document.getElementById(id);

// --- the snapshot and its state --------------------------------------------------

// Sources this computer can read; the Mac's Calendar app is not among them.
function calendarSources(snapshot) {
  const list = snapshot && Array.isArray(snapshot.sources) ? snapshot.sources : [];
  return list.filter((s) => s && typeof s === 'object' && s.id !== 'macos');
}

const calendarGoogle = (snapshot) => calendarSources(snapshot).find((s) => s.id === 'google') || null;
const calendarEvents = (snapshot) => (snapshot && Array.isArray(snapshot.events) ? snapshot.events : []);
const calendarAccounts = (source) => (source && Array.isArray(source.accounts) ? source.accounts.filter(Boolean) : []);

function calendarIsUpdating(snapshot) {
  if (!snapshot) return false;
  return snapshot.updating === true || calendarSources(snapshot).some((s) => s.enabled && (s.updating === true || s.state === 'updating'));
}

// The one connection state and its derived flags.
function calendarConnection(snapshot = pellum.calendar) {
  const sources = calendarSources(snapshot);
  const enabled = sources.filter((s) => s.enabled === true);
  const google = sources.find((s) => s.id === 'google') || null;
  const events = calendarEvents(snapshot);
  let state = 'disconnected';
  if ((snapshot && snapshot.connection === 'config_invalid') || enabled.some((s) => s.state === 'config_invalid')) state = 'config_invalid';
  else if (enabled.some((s) => CALENDAR_READING.includes(s.state))) state = 'connected';
  else if (google && google.enabled && google.state === 'no_permission') state = 'needs_keychain';
  const everRead = Boolean(snapshot && (snapshot.last_updated || enabled.some((s) => s.last_updated)));
  const loading = state === 'connected' && Boolean(snapshot && snapshot.updating) && !everRead && events.length === 0;
  const reading = enabled.filter((s) => CALENDAR_READING.includes(s.state));
  const unread = state === 'connected' && !loading && events.length === 0 && reading.length > 0 && reading.every((s) => s.state === 'error');
  const googleSavedOff = Boolean(google && google.enabled !== true && calendarAccounts(google).length > 0);
  return { state, loading, unread, googleSavedOff, google, enabled };
}

function calendarRetireReads() {
  pellum.calendarRevision += 1;
  calendarPage.checkedAt = null;
}

// Reads the snapshot. `quick` first asks the desktop for a quick look for changes.
async function loadCalendar({ quick = false } = {}) {
  if (quick) {
    try {
      await invoke('cmd_calendar_refresh', { full: false });
    } catch (error) {
      pellumWarn('quick calendar check', error);
    }
  }
  const request = ++pellum.calendarRequest;
  const revision = pellum.calendarRevision;
  let snapshot;
  try {
    snapshot = await invoke('cmd_calendar_snapshot');
  } catch (error) {
    if (request !== pellum.calendarRequest || revision !== pellum.calendarRevision) return undefined;
    // A sign-in waiting in the browser has its own line; a read failing meanwhile is noise.
    if (calendarPage.connecting) return undefined;
    calendarPage.failed = true;
    calendarPage.failure = error;
    calendarRenderAll();
    throw error;
  }
  if (revision !== pellum.calendarRevision) return undefined;
  if (!snapshot || typeof snapshot !== 'object') snapshot = {};
  const shown = pellum.calendar;
  const updating = calendarIsUpdating(snapshot);
  if (request !== pellum.calendarRequest) {
    const firstSettled = !updating && calendarPage.settledRevision !== revision && calendarIsUpdating(shown);
    if (!firstSettled) return undefined;
  }
  if (updating) calendarAskAgain();
  if (!updating) calendarPage.settledRevision = revision;
  // An empty answer while the desktop is still reading, or when every source failed,
  // says nothing about the day: the meetings already shown stay.
  const empty = calendarEvents(snapshot).length === 0;
  const shownEvents = calendarEvents(shown);
  if (empty && shownEvents.length) {
    const nothingRead = updating && !snapshot.last_updated;
    const reading = calendarSources(snapshot).filter((s) => s.enabled && CALENDAR_READING.includes(s.state));
    const allFailed = reading.length > 0 && reading.every((s) => s.state === 'error');
    if (nothingRead || allFailed) snapshot = { ...snapshot, events: shownEvents, last_updated: snapshot.last_updated || shown.last_updated };
  }
  pellum.calendar = snapshot;
  if (snapshot.checked_at) calendarPage.checkedAt = snapshot.checked_at;
  calendarPage.failed = false;
  calendarPage.failure = null;
  pellumBus.emit('calendar', snapshot);
  calendarRenderAll();
  return snapshot;
}

function calendarAskAgain() {
  clearTimeout(calendarPage.againTimer);
  calendarPage.againTimer = setTimeout(() => {
    loadCalendar().catch(() => {});
  }, CALENDAR_UPDATING_MS);
}

const calendarReloadQuietly = () => loadCalendar().catch(() => {});

function calendarRenderAll() {
  regionCall('renderToday');
  calendarRenderFreshness();
  calendarRenderLabel();
  calendarRenderSettings();
}

// --- freshness -------------------------------------------------------------------

function calendarTimeText(value) {
  return value ? PellumDuration.clock(value) : '';
}

// The label beside "Coming up", from the last checked time.
function calendarFreshLabel(checkedAt = calendarPage.checkedAt, now = Date.now()) {
  const at = checkedAt ? new Date(checkedAt).getTime() : NaN;
  if (!Number.isFinite(at)) return '';
  const minutes = Math.floor(Math.max(0, now - at) / 60000);
  if (minutes < 1) return 'Updated just now';
  if (minutes < 60) return `Updated ${minutes} min ago`;
  return `Updated at ${calendarTimeText(checkedAt)}`;
}

function calendarRenderLabel() {
  const label = calendar$('today-updated');
  if (!label) return;
  const textValue = calendarFreshLabel();
  label.textContent = textValue;
  label.hidden = !textValue;
}

// The freshness line on Today: a blocked Google read, a read under way over saved
// meetings, or meetings shown from an older read. `{text, tone}` or null.
function calendarFreshness(snapshot = pellum.calendar, failed = calendarPage.failed) {
  const google = calendarGoogle(snapshot);
  if (google && google.enabled && google.state === 'no_permission') {
    return { text: 'Pellum can’t read your Google Calendar until you allow access.', tone: 'attention' };
  }
  const lastUpdated = snapshot && (snapshot.last_updated || (google && google.last_updated));
  const since = lastUpdated ? ` · last updated ${calendarTimeText(lastUpdated)}` : '';
  const connection = calendarConnection(snapshot);
  const hasEvents = calendarEvents(snapshot).length > 0;
  const sourceFailed = calendarSources(snapshot).some((s) => s.enabled && s.state === 'error');
  if ((failed || sourceFailed) && hasEvents) return { text: `Calendar out of date${since}. Check your connection.`, tone: 'attention' };
  if (!failed && google && google.enabled && connection.state === 'connected' && (calendarIsUpdating(snapshot) || snapshot.stale === true) && hasEvents) {
    return { text: `Updating your calendar…${since}`, tone: 'progress' };
  }
  return null;
}

function calendarRenderFreshness() {
  const line = calendar$('calendar-freshness');
  if (!line) return;
  const fresh = calendarFreshness();
  line.hidden = !fresh;
  line.textContent = fresh ? fresh.text : '';
  if (fresh) line.dataset.tone = fresh.tone;
}

// --- Settings › Calendars ----------------------------------------------------------

const CALENDAR_PILLS = {
  ok: ['ready', 'Connected'],
  updating: ['progress', 'Updating…'],
  error: ['missing', 'Needs attention'],
  no_permission: ['denied', 'No access'],
  not_connected: ['off', 'Not connected'],
  disabled: ['off', 'Not in use'],
  config_invalid: ['missing', 'Needs attention'],
  setup: ['missing', 'Needs setup'],
  unsupported: ['off', 'Not available on this platform'],
};

const calendarPlural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

function calendarSetupRequired(snapshot, google) {
  return Boolean((google && google.configuration_required) || (snapshot && snapshot.configuration_required));
}

function calendarGoogleState(snapshot, google) {
  const accounts = calendarAccounts(google);
  const on = Boolean(google && google.enabled);
  if (calendarSetupRequired(snapshot, google) && !accounts.length && (on || calendarPage.googleAsked)) return 'setup';
  if (!on && !accounts.length) return 'not_connected';
  return (google && google.state) || 'not_connected';
}

function calendarErrorSentence(error, fallback) {
  if (!error) return fallback;
  if (PellumErrors.isShaped(error)) return PellumErrors.text(error);
  const textValue = PellumErrors.text(screenEngineText(error));
  return textValue || fallback;
}

function calendarGoogleLine(state, google) {
  const n = calendarAccounts(google).length;
  switch (state) {
    case 'ok': return calendarPlural(n, 'account', 'accounts');
    case 'updating': return 'Updating your calendar…';
    case 'error': return calendarErrorSentence(google && google.error, 'Couldn’t reach Google. Check your connection, then Retry.');
    case 'no_permission': return 'Your desktop’s keyring blocked Pellum from reading the saved connection. Your account is still connected.';
    case 'not_connected': return 'Add a Google account to see its meetings.';
    case 'disabled': return n ? `${calendarPlural(n, 'account', 'accounts')} saved` : 'Not in use';
    case 'config_invalid': return 'Pellum couldn’t read its settings.';
    case 'setup': return 'Finish the one-time setup below, then add your account.';
    default: return '';
  }
}

function calendarButton(label, className, onClick) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.textContent = label;
  button.addEventListener('click', onClick);
  return button;
}

// The error in a status line with a Retry beside it.
function calendarErrorWithRetry(target, error, leadIn, retry) {
  errorInPlace(target, error, leadIn);
  if (target && retry) target.append(' ', calendarButton(PellumErrors.ACTION_LABELS.retry, 'text-button', retry));
}

function calendarRenderSettings() {
  const panel = calendar$('cal-settings');
  if (!panel) return;
  const snapshot = pellum.calendar;
  const google = calendarGoogle(snapshot);
  const accounts = calendarAccounts(google);
  const on = Boolean(google && google.enabled);
  const state = calendarGoogleState(snapshot, google);
  const lock = calendarPage.connecting;

  // The Google row.
  const row = calendar$('cal-google-row');
  row.hidden = !(on || accounts.length || calendarPage.googleAsked);
  const [tone, pillText] = CALENDAR_PILLS[state] || CALENDAR_PILLS.not_connected;
  const pill = calendar$('cal-google-pill');
  pill.dataset.tone = tone;
  pill.textContent = pillText;
  calendar$('cal-google-line').textContent = calendarGoogleLine(state, google);
  const toggle = calendar$('cal-google-switch');
  toggle.closest('label').hidden = !(on || accounts.length);
  toggle.checked = on;
  toggle.disabled = lock;
  const list = calendar$('cal-google-accounts');
  list.replaceChildren(
    ...accounts.map((account) => {
      const li = document.createElement('li');
      li.className = 'cal-account';
      const name = document.createElement('span');
      name.className = 'cal-account-name';
      name.setAttribute('data-i18n-skip', '');
      name.textContent = account.email || account.label || account.id || '';
      const disconnect = calendarButton('Disconnect', 'text-button danger', () =>
        runTask(disconnect, async () => {
          await invoke('cmd_google_calendar_disconnect', { accountId: account.id });
          calendarRetireReads();
          await calendarReloadQuietly();
        }, { leadIn: 'Could not disconnect this account' }),
      );
      disconnect.disabled = lock;
      disconnect.setAttribute('aria-label', `Disconnect ${account.email || account.label || ''}`.trim());
      disconnect.classList.add('cal-lockable');
      li.append(name, disconnect);
      return li;
    }),
  );
  list.hidden = !accounts.length;
  const retry = calendar$('cal-google-retry');
  retry.hidden = !(on && accounts.length && (state === 'error' || state === 'no_permission'));
  retry.textContent = state === 'no_permission' ? 'Allow access' : 'Retry';
  retry.disabled = lock;

  // Google's one-time setup.
  const setup = calendar$('cal-google-setup');
  setup.hidden = !(calendarSetupRequired(snapshot, google) && (on || calendarPage.googleAsked));

  // "Add account".
  calendar$('cal-add-google').disabled = lock;
  calendarRenderMacNote(snapshot);

  calendarRenderFiles(snapshot, lock);
  calendarRenderStatus(snapshot, google, state);
  calendarRenderVisible(snapshot, lock);
  calendarRenderReminders(snapshot, lock);
}

// The system calendar of this computer: the folder of iCalendar files the desktop reads
// (its snapshot's `macos` source), what it found there, and the way to the folder.
const CALENDAR_FILES_HOW = 'Put .ics files there, one calendar each, or folders of them as sync tools such as vdirsyncer write.';
const calendarFiles = (snapshot) => {
  const list = snapshot && Array.isArray(snapshot.sources) ? snapshot.sources : [];
  const entry = list.find((s) => s && s.id === 'macos');
  return entry && typeof entry.folder === 'string' && entry.folder ? entry : null;
};
const calendarFilesNames = (entry) =>
  calendarAccounts(entry).flatMap((a) => (Array.isArray(a.calendars) ? a.calendars : [])).map((c) => String((c && (c.title || c.id)) || '')).filter(Boolean);

function calendarFilesLine(entry, names) {
  const missing = `This folder doesn’t exist yet: Open folder makes it. ${CALENDAR_FILES_HOW}`;
  if (!entry.enabled) return [...CALENDAR_PILLS.disabled, entry.folder_exists ? 'Turn this on to show the calendars kept in this folder.' : missing];
  if (entry.state === 'config_invalid') return [...CALENDAR_PILLS.config_invalid, 'Pellum couldn’t read its settings.'];
  if (!entry.folder_exists) return [...CALENDAR_PILLS.setup, missing];
  if (entry.state === 'no_permission') return [...CALENDAR_PILLS.no_permission, 'Pellum can’t read this folder. Check that it is yours and can be read.'];
  if (entry.state === 'error') return [...CALENDAR_PILLS.error, calendarErrorSentence(entry.error, 'Couldn’t read the calendar files.')];
  if (entry.state === 'updating' && !names.length) return [...CALENDAR_PILLS.updating, 'Updating your calendar…'];
  if (!names.length) return [...CALENDAR_PILLS.setup, `No calendars in this folder yet. ${CALENDAR_FILES_HOW}`];
  return [...CALENDAR_PILLS.ok, calendarPlural(names.length, 'calendar', 'calendars')];
}

function calendarRenderFiles(snapshot, lock) {
  const row = calendar$('cal-files-row');
  if (!row) return;
  const entry = calendarFiles(snapshot);
  row.hidden = !entry;
  if (!entry) return;
  const names = calendarFilesNames(entry);
  const [tone, pillText, line] = calendarFilesLine(entry, names);
  const pill = calendar$('cal-files-pill');
  pill.dataset.tone = tone;
  pill.textContent = pillText;
  calendar$('cal-files-line').textContent = line;
  calendar$('cal-files-folder').textContent = entry.folder;
  const list = calendar$('cal-files-calendars');
  const shown = entry.enabled && entry.folder_exists ? names : [];
  list.replaceChildren(
    ...shown.map((name) => {
      const li = document.createElement('li');
      li.className = 'cal-account';
      li.setAttribute('data-i18n-skip', '');
      li.textContent = name;
      return li;
    }),
  );
  list.hidden = !shown.length;
  const toggle = calendar$('cal-files-switch');
  toggle.checked = entry.enabled === true;
  toggle.disabled = lock;
}

// Opens the folder in the file manager; a folder not there yet is made first, by turning
// the system calendar on (what putting calendars there asks for).
async function calendarOpenFiles(button) {
  const status = calendar$('cal-files-status');
  const entry = calendarFiles(pellum.calendar);
  if (!entry) return;
  status.hidden = true;
  status.replaceChildren();
  button.disabled = true;
  try {
    if (!entry.folder_exists) {
      await invoke('cmd_calendar_set_source_enabled', { source: 'macos', enabled: true });
      calendarRetireReads();
    }
    await invoke('cmd_open_file', { path: entry.folder });
  } catch (error) {
    errorInPlace(status, error, 'Couldn’t open the folder');
  } finally {
    button.disabled = false;
  }
  await calendarReloadQuietly();
}

// The desktop's answer for the Mac source, when it gives one, else the page's sentence.
const CALENDAR_MAC_UNAVAILABLE = 'Reading a Mac’s Calendar app is not available on this platform.';
function calendarRenderMacNote(snapshot) {
  const note = calendar$('cal-macos-note');
  if (!note) return;
  const list = snapshot && Array.isArray(snapshot.sources) ? snapshot.sources : [];
  const mac = list.find((s) => s && s.id === 'macos');
  const said = mac && mac.error ? calendarErrorSentence(mac.error, '') : '';
  note.textContent = said || CALENDAR_MAC_UNAVAILABLE;
  if (said) note.setAttribute('data-i18n-skip', '');
  else note.removeAttribute('data-i18n-skip');
}

function calendarRenderStatus(snapshot, google, state) {
  const line = calendar$('cal-status');
  const reset = calendar$('cal-reset-config');
  const confirm = calendar$('cal-reset-confirm');
  const connection = calendarConnection(snapshot);
  line.classList.remove('visually-hidden');
  line.hidden = false;
  reset.hidden = connection.state !== 'config_invalid';
  confirm.hidden = reset.hidden || !calendarPage.confirmReset;
  const cancel = calendar$('cal-google-cancel');
  if (cancel) {
    cancel.hidden = !calendarPage.connecting;
    cancel.disabled = !calendarPage.endConnect;
  }
  if (calendarPage.connecting) {
    line.dataset.tone = 'progress';
    line.textContent = 'Finish connecting Google Calendar in your browser…';
    return;
  }
  if (!connection.enabled.length && connection.googleSavedOff) {
    line.dataset.tone = 'attention';
    line.textContent = 'No calendar is in use. Turn on Google Calendar to see your meetings again.';
    return;
  }
  if (calendarPage.connectError) {
    const error = calendarPage.connectError;
    if (PellumErrors.isShaped(error)) calendarErrorWithRetry(line, error, '', calendarConnectGoogle);
    else errorInPlace(line, error, 'Couldn’t connect Google Calendar');
    return;
  }
  if (calendarPage.failed) {
    calendarErrorWithRetry(line, calendarPage.failure, 'Couldn’t read your calendar', calendarReloadQuietly);
    return;
  }
  if (state === 'no_permission') {
    line.dataset.tone = 'attention';
    line.textContent = 'Your Google account is still connected, but your desktop’s keyring didn’t let Pellum read it. Choose Allow access; if the keyring asks for its password, unlock it.';
    return;
  }
  if (connection.state === 'config_invalid') {
    const kept = snapshot && snapshot.config_problem && snapshot.config_problem.preserved_copy;
    const name = typeof kept === 'string' && kept ? kept.split('/').pop() : '';
    line.dataset.tone = 'attention';
    line.textContent = name
      ? `Pellum couldn’t read its settings file, so it can’t tell what is connected. The file was left as it is; a copy is kept as ${name}. Fix the file, or start with fresh settings.`
      : 'Pellum couldn’t read its settings file, so it can’t tell what is connected. The original was kept untouched. Fix the file, or start with fresh settings.';
    return;
  }
  // Nothing to ask for: a sentence for screen readers only.
  line.dataset.tone = 'neutral';
  line.classList.add('visually-hidden');
  line.textContent = google && google.enabled && calendarAccounts(google).length
    ? 'Google Calendar connected. Choose which calendars to show.'
    : 'Connect one or more Google Calendar accounts.';
}

function calendarColour(value) {
  return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value) ? value : '';
}

function calendarRenderVisible(snapshot, lock) {
  const group = calendar$('cal-visible-group');
  const host = calendar$('cal-visible');
  const enabled = calendarSources(snapshot).filter((s) => s.enabled);
  const withCalendars = enabled.filter((s) => calendarAccounts(s).some((a) => Array.isArray(a.calendars) && a.calendars.length));
  group.hidden = withCalendars.length === 0;
  const nodes = [];
  for (const source of withCalendars) {
    const accounts = calendarAccounts(source).filter((a) => Array.isArray(a.calendars) && a.calendars.length);
    for (const account of accounts) {
      const block = document.createElement('div');
      block.className = 'cal-visible-block';
      if (withCalendars.length > 1 || accounts.length > 1) {
        const heading = document.createElement('div');
        heading.className = 'cal-visible-heading';
        const who = document.createElement('span');
        who.setAttribute('data-i18n-skip', '');
        who.textContent = account.email || account.label || '';
        if (withCalendars.length > 1) heading.append(document.createTextNode('Google'), ' · ', who);
        else heading.append(who);
        block.append(heading);
      }
      for (const cal of account.calendars) {
        const label = document.createElement('label');
        label.className = 'settings-row cal-visible-row';
        const dot = document.createElement('span');
        dot.className = 'cal-dot';
        const colour = calendarColour(cal.color);
        if (colour) dot.style.backgroundColor = colour;
        const title = document.createElement('span');
        title.className = 'cal-visible-title';
        title.setAttribute('data-i18n-skip', '');
        title.textContent = cal.title || cal.id || '';
        const input = document.createElement('input');
        input.type = 'checkbox';
        input.className = 'switch cal-visible-switch';
        input.checked = cal.visible !== false;
        input.disabled = lock;
        input.dataset.source = source.id;
        input.dataset.calendar = cal.id;
        input.addEventListener('change', () => calendarSaveVisible(source.id, input));
        label.append(dot, title, input);
        block.append(label);
      }
      nodes.push(block);
    }
  }
  host.replaceChildren(...nodes);
  calendar$('cal-visible-reset').disabled = lock;
}

// Saves one source's choice: the checked ids, or none when all are checked so that
// calendars added later show too.
async function calendarSaveVisible(source, changed) {
  const boxes = [...document.querySelectorAll('#cal-visible .cal-visible-switch')].filter((b) => b.dataset.source === source);
  const checked = boxes.filter((b) => b.checked).map((b) => b.dataset.calendar);
  const calendarIds = checked.length === boxes.length ? null : checked;
  try {
    await invoke('cmd_calendar_set_visible_calendars', { source, calendarIds });
    calendarRetireReads();
    await calendarReloadQuietly();
  } catch (error) {
    if (changed) changed.checked = !changed.checked;
    failWith('Could not change the calendars shown', error);
  }
}

async function calendarResetVisible() {
  const sources = calendarSources(pellum.calendar).filter((s) => s.enabled);
  for (const source of sources) await invoke('cmd_calendar_set_visible_calendars', { source: source.id, calendarIds: null });
  calendarRetireReads();
  await calendarReloadQuietly();
}

function calendarRenderReminders(snapshot, lock) {
  const toggle = calendar$('cal-reminder-switch');
  const minutes = calendar$('cal-reminder-minutes');
  toggle.checked = Boolean(snapshot && snapshot.reminder_enabled);
  toggle.disabled = lock;
  minutes.disabled = lock || !toggle.checked;
  // A refusal ends once the settings file reads again.
  const status = calendar$('cal-reminder-status');
  if (status && snapshot && !snapshot.config_problem && status.dataset.refused === 'true') {
    status.hidden = true;
    delete status.dataset.refused;
  }
}

// `choice` is the choice to save: the switch's own, or (on Retry) the one refused,
// since the switch went back to what the file holds. The switch alone is sent: the
// calendars shown stay as the file has them.
async function calendarSaveReminder(choice) {
  const toggle = calendar$('cal-reminder-switch');
  const status = calendar$('cal-reminder-status');
  try {
    await invoke('cmd_set_calendar_preferences', { reminderEnabled: choice });
    toggle.checked = choice;
    status.hidden = true;
    delete status.dataset.refused;
    await calendarReloadQuietly();
  } catch (error) {
    toggle.checked = !choice;
    calendarErrorWithRetry(status, error, 'Could not save this setting', () => calendarSaveReminder(choice));
    status.dataset.refused = 'true';
  }
  calendar$('cal-reminder-minutes').disabled = calendarPage.connecting || !toggle.checked;
}

async function calendarLoadReminderMinutes() {
  try {
    const answer = await invoke('cmd_meeting_reminder_settings');
    const minutes = Number(answer && answer.minutes);
    if ([1, 2, 3, 5, 10].includes(minutes)) calendarPage.reminderMinutes = minutes;
  } catch (error) {
    pellumWarn('reminder minutes', error);
  }
  const select = calendar$('cal-reminder-minutes');
  if (select) select.value = String(calendarPage.reminderMinutes);
}

async function calendarSaveReminderMinutes() {
  const select = calendar$('cal-reminder-minutes');
  const status = calendar$('cal-reminder-status');
  const minutes = Number(select.value);
  try {
    await invoke('cmd_set_meeting_reminder_minutes', { minutes });
    calendarPage.reminderMinutes = minutes;
    status.hidden = true;
  } catch (error) {
    pellumWarn('reminder minutes', error);
    select.value = String(calendarPage.reminderMinutes);
    status.hidden = false;
    status.dataset.tone = 'error';
    status.textContent = 'Could not save when to remind you. Try again.';
  }
}

// --- Google ----------------------------------------------------------------------

async function calendarSwitchSource(source, enabled, control) {
  const status = calendar$('cal-status');
  try {
    await invoke('cmd_calendar_set_source_enabled', { source, enabled });
    calendarRetireReads();
    PellumNotice('');
    await calendarReloadQuietly();
  } catch (error) {
    if (control) control.checked = !enabled;
    calendarErrorWithRetry(status, error, 'Could not change this calendar', () => calendarSwitchSource(source, enabled, control));
  }
}

function calendarSetLocked(locked) {
  calendarPage.connecting = locked;
  calendarRenderSettings();
}

async function calendarConnectGoogle() {
  const snapshot = pellum.calendar;
  const google = calendarGoogle(snapshot);
  calendar$('cal-add-menu')?.removeAttribute('open');
  if (calendarSetupRequired(snapshot, google) && !calendarAccounts(google).length) {
    calendarPage.googleAsked = true;
    calendarRenderSettings();
    calendar$('cal-google-client-id')?.focus();
    return;
  }
  if (google && !google.enabled && calendarAccounts(google).length) {
    await calendarSwitchSource('google', true, calendar$('cal-google-switch'));
    return;
  }
  if (calendarPage.connecting) return;
  calendarPage.connectError = null;
  PellumNotice('');
  let guard = 0;
  const cancelled = new Promise((resolve) => {
    calendarPage.endConnect = resolve;
  });
  calendarSetLocked(true);
  try {
    const outcome = await Promise.race([
      invoke('cmd_google_calendar_connect'),
      cancelled,
      new Promise((_, reject) => {
        guard = setTimeout(() => reject('Connecting took too long. Try again.'), CALENDAR_CONNECT_MS());
      }),
    ]);
    if (outcome === calendarCancelled) {
      // The user's own choice: no error to show, and the page reads what is connected
      // now, in case the sign-in finished just before the cancel reached it.
      calendarSetLocked(false);
      await calendarReloadQuietly();
      return;
    }
    calendarPage.googleAsked = false;
    calendarRetireReads();
    calendarSetLocked(false);
    PellumNotice('Google Calendar connected.');
    await calendarReloadQuietly();
  } catch (error) {
    calendarPage.connectError = error;
    calendarSetLocked(false);
  } finally {
    clearTimeout(guard);
    calendarPage.endConnect = null;
  }
}

const calendarCancelled = Symbol('cancelled');

// Cancel ends the application's wait too: its loopback listener closes and nothing of
// the sign-in is kept. The page stops waiting once the application has done so.
async function calendarCancelGoogle() {
  const end = calendarPage.endConnect;
  if (!calendarPage.connecting || !end) return;
  calendarPage.endConnect = null;
  calendarRenderSettings();
  try {
    await invoke('cmd_google_calendar_cancel_connect');
    end(calendarCancelled);
  } catch (error) {
    pellumWarn('google cancel', error);
    calendarPage.endConnect = end;
    calendarRenderSettings();
    PellumNotice(error, 'error');
  }
}

async function calendarSaveGoogleSetup() {
  const idField = calendar$('cal-google-client-id');
  const secretField = calendar$('cal-google-secret');
  const status = calendar$('cal-google-setup-status');
  const clientId = idField.value.trim();
  if (!clientId) {
    status.hidden = false;
    status.dataset.tone = 'error';
    status.textContent = 'Enter the Google Client ID.';
    idField.focus();
    return;
  }
  const secret = secretField.value;
  status.hidden = true;
  await runTask(calendar$('cal-google-save'), async () => {
    try {
      await invoke('cmd_google_calendar_configure', { clientId, clientSecret: secret ? secret : null });
    } finally {
      secretField.value = '';
    }
    await calendarReloadQuietly();
    PellumNotice('Setup complete. You can now connect your Google account.');
  }, { leadIn: 'Could not save the Google connection' });
}

async function calendarRetryGoogle() {
  const status = calendar$('cal-status');
  status.classList.remove('visually-hidden');
  status.dataset.tone = 'progress';
  status.textContent = 'Refreshing your Google calendars…';
  await runTask(calendar$('cal-google-retry'), async () => {
    await invoke('cmd_google_calendar_retry_credentials');
    await calendarReloadQuietly();
  }, { leadIn: 'Could not refresh your Google calendars' });
}

async function calendarResetConfig() {
  await runTask(calendar$('cal-reset-yes'), async () => {
    await invoke('cmd_config_reset_invalid');
    calendarPage.confirmReset = false;
    PellumNotice('Started with fresh settings. The old file was kept as a backup.');
    calendarRetireReads();
    await calendarReloadQuietly();
  }, { leadIn: 'Could not start with fresh settings' });
}

// --- organization logos ---------------------------------------------------------------

function calendarApplyLogos(state) {
  calendarPage.logos = state;
  const people = provided('PellumPeople');
  if (people && state && typeof state.enabled === 'boolean' && people.logosEnabled() !== state.enabled) {
    people.setLogosEnabled(state.enabled);
    // Today's people lines were drawn with the other setting.
    regionCall('renderToday');
  }
  calendarRenderLogos();
}

function calendarRenderLogos() {
  const toggle = calendar$('cal-logos-switch');
  if (!toggle) return;
  const status = calendar$('cal-logos-status');
  const saved = calendar$('cal-logos-saved');
  const clear = calendar$('cal-logos-clear');
  const state = calendarPage.logos;
  if (!state || state.error) {
    status.hidden = !state;
    if (state) errorInPlace(status, state.error, 'Could not read this setting');
    return;
  }
  toggle.checked = state.enabled === true;
  const cached = Number(state.cached) || 0;
  saved.textContent = cached ? `${cached} saved on this computer.` : 'None saved on this computer.';
  clear.disabled = cached === 0;
}

// The logo setting as the desktop has it.
async function loadOrgLogoSetting() {
  try {
    calendarApplyLogos(await invoke('cmd_org_logos_state'));
  } catch (error) {
    calendarApplyLogos({ error });
    throw error;
  }
  return calendarPage.logos;
}

function calendarLogosChanged(status, message) {
  status.hidden = false;
  status.dataset.tone = 'done';
  status.textContent = message;
  regionCall('renderToday');
  regionCall('refreshOpenMeeting');
  regionCall('reloadLibrary');
}

async function calendarSetLogos() {
  const toggle = calendar$('cal-logos-switch');
  const status = calendar$('cal-logos-status');
  const enabled = toggle.checked;
  try {
    calendarApplyLogos(await invoke('cmd_set_org_logos', { enabled }));
    calendarLogosChanged(status, enabled ? 'On. Logos appear next to each organization in a meeting’s people.' : 'Off. Pellum no longer asks any website for logos.');
  } catch (error) {
    toggle.checked = !enabled;
    errorInPlace(status, error, 'Could not save this setting');
  }
}

async function calendarClearLogos() {
  const status = calendar$('cal-logos-status');
  await runTask(calendar$('cal-logos-clear'), async () => {
    const state = await invoke('cmd_clear_org_logos');
    regionCall('PellumPeople.forgetLogos');
    calendarApplyLogos(state);
    calendarLogosChanged(status, 'Saved logos cleared.');
  }, { leadIn: 'Could not clear saved logos', derived: calendarRenderLogos });
}

// --- start -------------------------------------------------------------------------

// "Refresh" beside "Coming up": every calendar read again, failures reported.
async function calendarFullRefresh(button) {
  const label = button.textContent;
  button.textContent = 'Updating…';
  try {
    await runTask(button, async () => {
      await invoke('cmd_calendar_refresh', { full: true });
      await loadCalendar();
    }, { leadIn: 'Could not refresh your calendar' });
  } finally {
    button.textContent = label;
  }
}

pellumRegion('calendar', {
  init() {
    calendar$('today-refresh')?.addEventListener('click', (e) => calendarFullRefresh(e.currentTarget));
    calendar$('cal-google-switch')?.addEventListener('change', (e) => calendarSwitchSource('google', e.currentTarget.checked, e.currentTarget));
    calendar$('cal-files-switch')?.addEventListener('change', (e) => calendarSwitchSource('macos', e.currentTarget.checked, e.currentTarget));
    calendar$('cal-files-open')?.addEventListener('click', (e) => calendarOpenFiles(e.currentTarget));
    calendar$('cal-add-google')?.addEventListener('click', () => calendarConnectGoogle());
    calendar$('cal-google-cancel')?.addEventListener('click', () => calendarCancelGoogle());
    calendar$('cal-google-retry')?.addEventListener('click', () => calendarRetryGoogle());
    calendar$('cal-google-save')?.addEventListener('click', () => calendarSaveGoogleSetup());
    calendar$('cal-google-setup')?.addEventListener('submit', (e) => {
      e.preventDefault();
      calendarSaveGoogleSetup();
    });
    calendar$('cal-reset-config')?.addEventListener('click', () => {
      calendarPage.confirmReset = true;
      calendarRenderSettings();
      calendar$('cal-reset-no')?.focus();
    });
    calendar$('cal-reset-no')?.addEventListener('click', () => {
      calendarPage.confirmReset = false;
      calendarRenderSettings();
    });
    calendar$('cal-reset-yes')?.addEventListener('click', () => calendarResetConfig());
    calendar$('cal-visible-reset')?.addEventListener('click', (e) =>
      runTask(e.currentTarget, calendarResetVisible, { leadIn: 'Could not change the calendars shown' }),
    );
    calendar$('cal-reminder-switch')?.addEventListener('change', (e) => calendarSaveReminder(e.currentTarget.checked === true));
    calendar$('cal-reminder-minutes')?.addEventListener('change', () => calendarSaveReminderMinutes());
    calendar$('cal-logos-switch')?.addEventListener('change', () => calendarSetLogos());
    calendar$('cal-logos-clear')?.addEventListener('click', () => calendarClearLogos());

    listen('calendar-updated', () => calendarReloadQuietly());
    listen('calendar-checked', (event) => {
      const at = event && event.payload && event.payload.checked_at;
      if (at) calendarPage.checkedAt = at;
      calendarRenderLabel();
    });
    setInterval(calendarReloadQuietly, CALENDAR_RELOAD_MS);
    setInterval(calendarRenderLabel, CALENDAR_LABEL_MS);
    // The window's focus and Today coming back read the calendar from the frame itself.
    pellumBus.on('show', (view, previous) => {
      if (view === 'settings' && previous !== 'settings') {
        calendarLoadReminderMinutes();
        loadOrgLogoSetting().catch(() => {});
      }
    });
    pellumBus.on('started', () => calendarLoadReminderMinutes());
    calendarRenderSettings();
  },
});

provide({ calendarPage, loadCalendar, calendarRenderLabel, calendarResetVisible, loadOrgLogoSetting, calendarConnection, calendarSwitchSource });
