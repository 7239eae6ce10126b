// The main window's controller: the page state the regions share, the toast
// (`PellumNotice`), error presentation, the button wrapper, showing a view, going back,
// the sidebar's layout, reload recovery and the start-up sequence. Every region of the
// window is a module of its own that provides its entry points to the bridge's registry,
// and this file reaches them through the bridge's region call, so a region that is
// absent is a logged warning, never a broken page.
// The keyboard, Escape and menu rules live beside it in pellum-keys.js.
//
// Timers: this file owns the status poll (every SHELL_STATUS_POLL_MS it calls the capture
// region's `pollStatus`, one poll at a time; a rejected poll is toasted here). The
// calendar's reload (60 s) and its freshness label (30 s) are the Today region's own
// timers, started from its `init`, so there is exactly one of each.
import { invoke, provide, regionCall, regionHas, OUTSIDE_SHELL } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { $ } from './by-id.js';

export { $ };

const VIEWS = ['home', 'notes', 'result', 'saved', 'dictation', 'settings'];
const SHELL_STATUS_POLL_MS = 1500;
const SHELL_NOTICE_MS = 4500;
const SHELL_RESTORE_KEY = 'pellum.restore.v1';
const SHELL_RESTORE_MAX_AGE_MS = 6 * 60 * 60 * 1000;
const SHELL_SIDEBAR_KEY = 'pellum.sidebar';
const SHELL_RAIL_BELOW_PX = 760;
// The Automation privacy pane exists only on macOS; elsewhere the page says so plainly.
const SHELL_AUTOMATION_PANE = 'x-apple.systempreferences:com.apple.preference.security?Privacy_Automation';
const SHELL_NO_AUTOMATION_PANE = 'Automation permissions are a macOS setting. They aren’t available on this platform.';
const SHELL_NO_AUTOMATION_PANE_LEAD = 'Automation permissions aren’t available on this platform';
const SHELL_KEY_PROVIDERS = new Set(['openai', 'openrouter', 'anthropic']);

// The page state. Each field has one writer, named beside it.
export const pellum = {
  view: 'home', // pellum.js (show)
  started: false, // pellum.js: the start-up sequence finished
  status: null, // pellum-capture.js: the last capture status
  meetings: [], // pellum-today.js: the recent list for Today
  calendar: null, // pellum-calendar.js: the last calendar snapshot
  next: null, // pellum-calendar.js: the event the Today card shows
  detail: null, // pellum-meeting.js: the open meeting's detail record
  noteEvent: null, // pellum-today.js: the event the next recording or the notes view is about
  call: null, // pellum-today.js: the detected call payload
  space: null, // pellum-spaces.js: the space (its id) that narrows the Library
  spaces: null, // pellum.js, from the "spaces" topic: the last spaces snapshot
  returnTo: null, // pellum.js: where Settings returns {view, space, scroll, path}
  origin: null, // pellum-meeting.js: where an opened meeting returns {view, space}
  settings: null, // settings-sections.js: the last settings snapshot
  setup: null, // settings-sections.js: the last `cmd_needs_setup` answer
  recordingAccess: null, // settings-ai.js: {microphone, callAudio}, each usable or not, from the last permission rows read
  capabilities: { platform: 'other' }, // pellum.js
  sidebar: 'full', // pellum.js (shellSyncSidebar): full, rail or hidden
  detailRequest: 0, // pellum-meeting.js
  notesRequest: 0, // pellum-today.js; show() moves it on to drop late notes-view answers
  calendarRequest: 0, // pellum-calendar.js
  calendarRevision: 0, // pellum-calendar.js
};

// A failed background read the page lives with: logged, never shown.
export function pellumWarn(what, error) {
  console.warn(`[pellum] ${what}:`, PellumErrors.text(error));
}

// In-page notifications between regions. Topics: "show" (view, previous view),
// "status" (record, previous phase), "settings" (snapshot), "setup" (needs-setup
// record), "capabilities", "calendar" (snapshot), "meetings" (recent list),
// "spaces" (state), "started" (the start-up sequence finished).
export const pellumBus = (() => {
  const handlers = new Map();
  return Object.freeze({
    on(topic, fn) {
      if (!handlers.has(topic)) handlers.set(topic, []);
      handlers.get(topic).push(fn);
    },
    emit(topic, ...args) {
      for (const fn of handlers.get(topic) || []) {
        try {
          fn(...args);
        } catch (error) {
          console.error(`[pellum] ${topic} handler failed:`, error);
        }
      }
    },
  });
})();

// Regions register once at load; the start-up sequence calls `init` in load order.
const regions = [];
export function pellumRegion(name, hooks) {
  regions.push({ name, ...hooks });
}

// Storage that throws (private mode, quota) counts as absent.
function pellumStored(key, area = 'localStorage') {
  try {
    return window[area].getItem(key);
  } catch {
    return null;
  }
}
function pellumStore(key, value, area = 'localStorage') {
  try {
    window[area].setItem(key, value);
  } catch {
    // The defaults apply next time.
  }
}

// Starts another region's load whose failure that region draws in place: nothing
// escapes as an unhandled rejection.
function shellQuietly(name, what, ...args) {
  try {
    Promise.resolve(regionCall(name, ...args)).catch((error) => pellumWarn(what, error));
  } catch (error) {
    pellumWarn(what, error);
  }
}

// A shaped error: a record with a string code and a string message (a UserError).
const isShapedError = (error) => PellumErrors.isShaped(error);

// A capture that is under way (recording, starting, stopping or processing).
function pellumCaptureBusy(status = pellum.status) {
  return !!status && !!(status.recording || status.starting || status.stopping || status.processing);
}

// --- the engine text screen -------------------------------------------------

const SHELL_SPEAKER_MODELS_MISSING = 'Speaker models aren’t installed, so speakers won’t be labeled. You can download them in Settings.';
const SHELL_SPEECH_MODEL_INCOMPLETE = 'The speech model file is incomplete, usually from an interrupted download. Download it again in Settings, then retry.';
const SHELL_SPEECH_COMPONENT_MISSING = 'A speech component isn’t installed yet. Download it in Settings, then retry.';
const SHELL_NOTHING_RECORDING = 'Start a recording to add notes.';

// Text that still walks the person through command-line steps: our program with one
// of its verbs, a removal of a path, or a line of advice beginning "Fix:".
const SHELL_CLI_STEPS = /\b(?:pellum|orvane)\s+(?:setup|record|sensitive|live|stop|process|watch|note)\b|(?:^|[\s`'"(])rm\s+(?:-\w+\s+)*\S|^\s*Fix:/im;
const SHELL_SPEAKER_WORDS = /diari[sz]ation|embedding|segmentation|speaker models?/i;
const SHELL_BROKEN_WORDS = /truncated|corrupt|incomplete|interrupted/i;
const SHELL_MISSING_WORDS = /not installed|not downloaded|not found|\bmodel\b/i;
const SHELL_MODEL_FILE = /speech|model/i;
const SHELL_MODEL_FILE_BROKEN = /truncated|corrupt|incomplete|interrupted|not found|not installed/i;

// The sentence to show for free engine text: command-line steps become what to do in
// the app; anything else is returned as it came (shaped errors untouched).
export function screenEngineText(text) {
  if (typeof text !== 'string' || !SHELL_CLI_STEPS.test(text)) return text;
  if (SHELL_SPEAKER_WORDS.test(text)) return SHELL_SPEAKER_MODELS_MISSING;
  if (SHELL_BROKEN_WORDS.test(text)) return SHELL_SPEECH_MODEL_INCOMPLETE;
  if (SHELL_MISSING_WORDS.test(text)) return SHELL_SPEECH_COMPONENT_MISSING;
  if (/No recording or sensitive meeting in progress/i.test(text)) return SHELL_NOTHING_RECORDING;
  return PellumErrors.text(text);
}

// Whether a failure's fix is the speech model settings: a speech or model file that is
// broken or missing.
function engineTextNeedsModelFix(text) {
  const value = isShapedError(text) ? text.message : text;
  return typeof value === 'string' && SHELL_MODEL_FILE.test(value) && SHELL_MODEL_FILE_BROKEN.test(value);
}

// --- the toast -------------------------------------------------------------

let shellNoticeTimer = 0;
// The shaped error the toast shows, for a region that knows when it no longer holds.
let shellNoticeError = null;

// Shows a toast: kind "info" (default) or "error", with an optional retry. A shaped
// error always counts as an error; other error text passes the language filter. An
// empty message hides it; confirmations hide after SHELL_NOTICE_MS, errors stay.
export function PellumNotice(message, kind = 'info', retry = null) {
  const box = $('notice');
  if (!box) return;
  clearTimeout(shellNoticeTimer);
  if (message === '' || message === null || message === undefined) {
    box.hidden = true;
    box.replaceChildren();
    delete box.dataset.kind;
    shellNoticeError = null;
    return;
  }
  const shaped = isShapedError(message);
  const isError = shaped || kind === 'error';
  box.dataset.kind = isError ? 'error' : 'info';
  shellNoticeError = shaped ? message : null;
  box.setAttribute('role', isError ? 'alert' : 'status');
  const actions = isError ? shellErrorActionButtons(message, retry) : [];
  // The message is a paragraph: a plain span in this flex box is held only by the main
  // region's text, which an assistive reader that first looks after the page is laid
  // out never gets, so the toast would say nothing to it.
  if (isError) PellumErrors.render(box, shaped ? message : screenEngineText(message), actions, 'p');
  else {
    const line = document.createElement('p');
    line.textContent = String(message);
    box.replaceChildren(line);
  }
  box.hidden = false;
  if (!isError) shellNoticeTimer = setTimeout(() => PellumNotice(''), SHELL_NOTICE_MS);
}
provide({ PellumNotice: PellumNotice });

export function shownNoticeError() {
  return shellNoticeError;
}

// A failure with a lead-in: a shaped error as it is, free text as "lead-in: text".
export function failWith(leadIn, error, retry = null) {
  if (isShapedError(error)) return PellumNotice(error, 'error', retry);
  const text = PellumErrors.text(screenEngineText(error));
  return PellumNotice(leadIn ? `${leadIn}: ${text}` : text, 'error', retry);
}

// The same presentation inside a panel's status line, never visually hidden.
export function errorInPlace(target, error, leadIn = '', retry = null) {
  if (!target) return;
  target.hidden = false;
  target.dataset.tone = 'error';
  const shaped = isShapedError(error);
  const shown = shaped ? error : screenEngineText(error);
  const actions = shellErrorActionButtons(error, retry);
  if (shaped || !leadIn) {
    PellumErrors.render(target, shown, actions);
    return;
  }
  PellumErrors.render(target, `${leadIn}: ${PellumErrors.text(shown)}`, actions);
}

// The buttons of an error's `action` (the shared label table); `retry` only with a retry.
function shellErrorActionButtons(error, retry) {
  const buttons = [];
  const make = (action) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'text-button';
    button.dataset.errorAction = action;
    button.textContent = PellumErrors.ACTION_LABELS[action];
    button.addEventListener('click', () => shellRunErrorAction(action, error, retry));
    buttons.push(button);
  };
  const action = isShapedError(error) && typeof error.action === 'string' ? error.action : '';
  if (action && action !== 'retry' && PellumErrors.ACTION_LABELS[action]) make(action);
  if (retry) make('retry');
  return buttons;
}

// Settings with a section: the settings region's opener, or at least the view.
function shellOpenSettingsAt(section, options) {
  const args = [section, options];
  while (args.length && args[args.length - 1] === undefined) args.pop();
  if (regionHas('openSettings')) return regionCall('openSettings', ...args);
  show('settings');
  return undefined;
}

// What an error's action button does.
export async function shellRunErrorAction(action, error, retry) {
  PellumNotice('');
  const again = () => (typeof retry === 'function' ? retry() : undefined);
  try {
    switch (action) {
      case 'retry':
        return await again();
      case 'allow_keychain':
        if (error && error.area === 'calendar') {
          await invoke('cmd_google_calendar_retry_credentials');
          return await (retry ? again() : regionCall('loadCalendar'));
        } else {
          const state = await invoke('cmd_summary_provider_state');
          const provider = state && typeof state.provider === 'string' ? state.provider : '';
          if (SHELL_KEY_PROVIDERS.has(provider)) await invoke('cmd_summary_retry_key', { provider });
          return await again();
        }
      case 'open_summary_settings':
        return await shellOpenSettingsAt('ai');
      case 'choose_notes_provider':
        return await shellOpenSettingsAt('ai', { focusProvider: true });
      case 'open_recording_setup':
        return await shellOpenSettingsAt('ai', { openSpeechSetup: true });
      case 'open_calendar_settings':
        return await shellOpenSettingsAt('calendars');
      case 'open_cloud_settings':
        return await shellOpenSettingsAt('cloud');
      case 'open_system_settings':
        return await shellOpenAutomationPane();
      default:
        return undefined;
    }
  } catch (failure) {
    failWith('', failure);
    return undefined;
  }
}

// The desktop still gets the request (it decides what a link opens); off macOS the
// person is told there is no such pane, with the desktop's refusal when it gave one.
async function shellOpenAutomationPane() {
  const mac = pellum.capabilities.platform === 'macos';
  try {
    await invoke('cmd_open_system_settings', { url: SHELL_AUTOMATION_PANE });
  } catch (error) {
    if (mac) throw error;
    failWith(SHELL_NO_AUTOMATION_PANE_LEAD, isShapedError(error) ? error.message : error);
    return;
  }
  if (!mac) PellumNotice(SHELL_NO_AUTOMATION_PANE);
}

// --- buttons ----------------------------------------------------------------

// Runs a command button's task: a disabled button does nothing; the button is disabled
// while the task runs; a failure is an error toast whose retry runs the task again.
// `derived`: a function that recomputes the enabled state afterwards instead.
export async function runTask(button, task, { leadIn = '', derived = null } = {}) {
  if (button && button.disabled) return undefined;
  if (button) button.disabled = true;
  try {
    return await task();
  } catch (error) {
    failWith(leadIn, error, () => runTask(button, task, { leadIn, derived }));
    return undefined;
  } finally {
    if (button) {
      if (typeof derived === 'function') derived();
      else button.disabled = false;
    }
  }
}

// --- the sidebar --------------------------------------------------------------

const shellNavScroll = { app: 0, settings: 0 };
let shellNavMode = 'app';

// Writes the sidebar's layout and the controls that stand in for it when it is hidden.
function shellSyncSidebar() {
  const closed = pellumStored(SHELL_SIDEBAR_KEY) === 'closed';
  const layout = closed ? 'hidden' : window.innerWidth < SHELL_RAIL_BELOW_PX ? 'rail' : 'full';
  pellum.sidebar = layout;
  document.body.dataset.sidebar = layout;
  const settings = pellum.view === 'settings';
  const mode = settings ? 'settings' : 'app';
  const scroller = $('sidebar-scroll');
  // Each navigation keeps its own scroll offset.
  if (scroller && mode !== shellNavMode) {
    shellNavScroll[shellNavMode] = scroller.scrollTop;
    shellNavMode = mode;
  }
  if ($('nav-app')) $('nav-app').hidden = settings;
  if ($('nav-settings')) $('nav-settings').hidden = !settings;
  if (scroller && scroller.scrollTop !== shellNavScroll[mode]) scroller.scrollTop = shellNavScroll[mode];
  const sidebar = $('sidebar');
  if (sidebar) sidebar.inert = layout === 'hidden';
  if ($('sidebar-show')) $('sidebar-show').hidden = layout !== 'hidden';
  if ($('toolbar-back')) $('toolbar-back').hidden = !(settings && layout === 'hidden');
  if ($('toolbar-settings')) $('toolbar-settings').hidden = !(layout === 'hidden' && !settings);
}

// The current navigation item, or Today.
function shellCurrentNavItem() {
  const inSettings = pellum.view === 'settings';
  const list = inSettings ? $('nav-settings') : $('nav-app');
  return list?.querySelector('[aria-current="page"]') || (inSettings ? null : $('nav-today'));
}

// Ctrl+\ and the two toggles: shown or hidden, stored; focus follows.
export function shellToggleSidebar() {
  const hide = pellum.sidebar !== 'hidden';
  const hadFocus = $('sidebar')?.contains(document.activeElement);
  pellumStore(SHELL_SIDEBAR_KEY, hide ? 'closed' : 'open');
  shellSyncSidebar();
  if (hide) {
    if (hadFocus) $('sidebar-show')?.focus();
  } else {
    (shellCurrentNavItem() || $('sidebar-hide'))?.focus();
  }
}

// Which navigation section a view belongs to.
function shellNavSection(view) {
  if (view === 'dictation' || view === 'settings') return view;
  if (view === 'saved' || view === 'result') return 'meetings';
  return 'home';
}

// Marks the navigation item of the current section; Library yields to a space.
function shellMarkNavigation() {
  const section = shellNavSection(pellum.view);
  for (const item of document.querySelectorAll('[data-nav-view]')) {
    const views = [item.dataset.navView, ...(item.dataset.navAlso || '').split(/\s+/)].filter(Boolean);
    let current = views.includes(section) || views.includes(pellum.view);
    if (item.id === 'nav-library' && pellum.space) current = false;
    if (current) item.setAttribute('aria-current', 'page');
    else item.removeAttribute('aria-current');
  }
}

// --- going back ---------------------------------------------------------------

function shellSpaceRecord(id) {
  const list = pellum.spaces && Array.isArray(pellum.spaces.spaces) ? pellum.spaces.spaces : [];
  const key = id && typeof id === 'object' ? id.id : id;
  return list.find((space) => space && space.id === key) || null;
}

// The name a Back control shows for a remembered place.
function shellBackName(place) {
  const view = place && place.view;
  if (view === 'saved') {
    const space = place.space ? shellSpaceRecord(place.space) : null;
    return space && typeof space.name === 'string' && space.name ? space.name : 'Library';
  }
  if (view === 'result') return 'Meeting';
  if (view === 'dictation') return 'Library';
  if (view === 'capture' || (view === 'notes' && pellumCaptureBusy())) return 'Recording';
  return 'Today';
}

// Names the Back controls of Settings (the toolbar's and the settings list's).
function shellLabelBackControls() {
  const name = shellBackName(pellum.returnTo);
  const label = `Back to ${name} (Escape)`;
  for (const control of document.querySelectorAll('#toolbar-back, [data-back-control]')) {
    control.title = label;
    control.setAttribute('aria-label', label);
  }
}

// Goes back to a remembered place: its view, the Library with the rows it had drawn,
// the scroll offset it was left at and the row of the meeting opened from it.
export function goBack(place = null) {
  const view = place && place.view;
  if (view === 'saved') {
    const space = place.space && shellSpaceRecord(place.space) ? place.space : null;
    if (regionHas('openLibrary')) regionCall('openLibrary', { space, keep: true });
    else {
      show('saved');
      pellum.space = space;
      regionCall('reloadLibrary');
    }
  } else if (view === 'dictation') {
    show('dictation');
    regionCall('loadDictations');
  } else if (view === 'settings') {
    show('settings');
  } else {
    show('home');
  }
  shellReturnTo(place);
}

function shellReturnTo(place) {
  if (!place || pellum.view !== place.view) return;
  if (Number.isFinite(place.scroll)) shellRestoreScroll(place.view, place.scroll);
  if (!place.path) return;
  const rows = $(`${place.view}-view`)?.querySelectorAll('.row-open') || [];
  [...rows].find((row) => row.dataset.path === place.path)?.focus({ preventScroll: true });
}

// Leaves Settings for where it was entered from, its scroll offset too.
export function leaveSettings() {
  const place = pellum.returnTo;
  pellum.returnTo = null;
  if (place && place.view === 'result' && place.path && regionHas('openMeeting')) {
    regionCall('openMeeting', place.path, { focus: true, origin: pellum.origin });
    if (place.space) pellum.space = place.space;
    if (Number.isFinite(place.scroll)) shellRestoreScroll(place.view, place.scroll);
  } else {
    goBack(place);
  }
}

// The view it returns to may still be loading: the offset is tried again while the page
// is too short, until it lands, the person scrolls elsewhere or another view shows.
function shellRestoreScroll(view, offset, until = Date.now() + 5000) {
  window.scrollTo(0, offset);
  const landed = window.scrollY;
  if (Math.abs(landed - offset) < 1 || Date.now() >= until) return;
  setTimeout(() => {
    if (pellum.view === view && Math.abs(window.scrollY - landed) < 1) shellRestoreScroll(view, offset, until);
  }, 100);
}

// --- views ------------------------------------------------------------------

// Shows one view; the regions follow through the "show" topic.
export function show(view, focus = true) {
  if (!VIEWS.includes(view)) view = 'home';
  const previous = pellum.view;
  // 1. A shortcut being recorded is given up.
  regionCall('abandonShortcutRecording');
  // 2. Leaving the meeting closes what belongs to it and saves the note canvas.
  if (view !== 'result') {
    regionCall('closeMeetingTransients');
    regionCall('PellumSharing.close');
    regionCall('leaveNoteCanvas');
  }
  // 3. Late notes-view answers are dropped; the column is no longer busy.
  pellum.notesRequest += 1;
  $('main')?.removeAttribute('aria-busy');
  // 4. Where Settings returns; a quick calendar check when Today comes back.
  if (view === 'settings' && previous !== 'settings') {
    pellum.returnTo = {
      view: previous,
      space: pellum.space,
      scroll: window.scrollY,
      path: previous === 'result' && pellum.detail ? pellum.detail.path || null : null,
    };
  }
  if (view === 'home' && previous !== 'home') shellQuietly('loadCalendar', 'quick calendar check', { quick: true });
  // 5. Only the Library and an opened meeting keep the space filter.
  if (view !== 'result' && view !== 'saved') pellum.space = null;
  // 6. The view, the reload record, the header, the mode, the sidebar, the way back.
  pellum.view = view;
  for (const name of VIEWS) {
    const section = $(`${name}-view`);
    if (section) section.hidden = name !== view;
  }
  storeReloadRecord();
  if (view === 'home') regionCall('refreshNotesSetupBanner');
  const header = $('library-header');
  if (header) header.hidden = view !== 'saved' && view !== 'dictation';
  document.body.dataset.mode = view === 'settings' ? 'settings' : 'app';
  shellSyncSidebar();
  regionCall('syncCaptureWayBack');
  // 7. The navigation's current item.
  shellMarkNavigation();
  shellLabelBackControls();
  // 8. The space list; a deletion still waiting for its recovery toast.
  regionCall('renderSpaceList');
  if (view !== 'result') regionCall('showPendingDeletionToast');
  // 9. Settings opens on its first section.
  if (view === 'settings' && previous !== 'settings') {
    regionCall('selectSettingsSection', 'calendars', focus && pellum.sidebar !== 'hidden');
  }
  pellumBus.emit('show', view, previous);
  // 10. Focus the column from the top, unless the settings list holds the focus.
  if (focus) {
    window.scrollTo(0, 0);
    if (!$('nav-settings')?.contains(document.activeElement)) $('main')?.focus({ preventScroll: true });
  }
}

// --- reload recovery ------------------------------------------------------------

// Written on every view change and every keystroke in the Add-a-note box.
function storeReloadRecord() {
  const note = regionHas('todayAddNoteText') ? regionCall('todayAddNoteText') : '';
  const record = {
    view: pellum.view,
    path: pellum.view === 'result' && pellum.detail ? pellum.detail.path || null : null,
    note: typeof note === 'string' ? note : '',
    savedAt: Date.now(),
  };
  pellumStore(SHELL_RESTORE_KEY, JSON.stringify(record), 'sessionStorage');
}

// The record as the page found it at load: kept only when younger than six hours.
function shellReadReloadRecord() {
  try {
    const record = JSON.parse(pellumStored(SHELL_RESTORE_KEY, 'sessionStorage') || 'null');
    if (!record || typeof record !== 'object' || typeof record.view !== 'string') return null;
    const age = Date.now() - Number(record.savedAt);
    return Number.isFinite(age) && age >= 0 && age < SHELL_RESTORE_MAX_AGE_MS ? record : null;
  } catch {
    return null;
  }
}

// Only a load the application made to recover this window puts the record back.
async function shellApplyReloadRecovery(record) {
  let recovered = false;
  try {
    recovered = (await invoke('cmd_take_webview_recovery')) === true;
  } catch (error) {
    pellumWarn('reload recovery', error);
  }
  if (!recovered || !record) return false;
  if (record.view === 'result' && typeof record.path === 'string' && record.path) {
    regionCall('openMeeting', record.path, { focus: false });
  } else if (['home', 'saved', 'dictation', 'settings'].includes(record.view)) {
    if (record.view !== pellum.view) show(record.view, false);
    if (record.view === 'saved') regionCall('reloadLibrary');
    if (record.view === 'dictation') regionCall('loadDictations');
  }
  if (typeof record.note === 'string' && record.note !== '') regionCall('todayRestoreAddNote', record.note);
  return true;
}

// --- labs words and motion --------------------------------------------------------

// Features shown only when named in `pellum.labs`; the style sheet hides the rest.
function shellApplyLabs() {
  const words = (pellumStored('pellum.labs') || '').split(/[\s,]+/).filter(Boolean);
  document.documentElement.dataset.labs = words.join(' ');
  const named = new Set(words);
  const mark = (element) => {
    const on = (element.dataset.feature || '').split(/[\s,]+/).some((word) => named.has(word));
    element.toggleAttribute('data-feature-on', on);
  };
  document.querySelectorAll('[data-feature]').forEach(mark);
  new MutationObserver((changes) => {
    for (const change of changes) {
      if (change.type === 'attributes') mark(change.target);
      for (const node of change.addedNodes || []) {
        if (node.nodeType !== Node.ELEMENT_NODE) continue;
        if (node.hasAttribute('data-feature')) mark(node);
        node.querySelectorAll('[data-feature]').forEach(mark);
      }
    }
  }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-feature'] });
}

function shellMotionReduced() {
  return (
    document.documentElement.dataset.reduceMotion === 'true' ||
    (window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches)
  );
}

// The root's reduce-motion mark from the person's choice (the settings region rewrites it).
function shellApplyReduceMotionMark() {
  const stored = pellumStored('pellum.reduceMotion');
  if (stored === 'true') document.documentElement.dataset.reduceMotion = 'true';
  else delete document.documentElement.dataset.reduceMotion;
}

// The mascot's fade in, only for a window the person is looking at.
function shellPlayMascotCue() {
  const mascot = $('brand-mascot');
  if (!mascot || typeof mascot.animate !== 'function') return;
  if (document.hidden || !document.hasFocus() || shellMotionReduced()) return;
  const cue = mascot.animate([{ opacity: 0.6 }, { opacity: 1 }], { duration: 450, easing: 'ease-out' });
  const cancel = () => {
    cue.cancel();
    window.removeEventListener('blur', cancel);
    document.removeEventListener('visibilitychange', cancel);
  };
  window.addEventListener('blur', cancel);
  document.addEventListener('visibilitychange', cancel);
  cue.finished.then(cancel, () => {});
}

// --- start-up ----------------------------------------------------------------

async function shellReadCapabilities() {
  try {
    const record = await invoke('cmd_desktop_capabilities');
    if (record && typeof record === 'object') pellum.capabilities = { ...pellum.capabilities, ...record };
  } catch (error) {
    pellumWarn('capabilities', error);
  }
  pellumBus.emit('capabilities', pellum.capabilities);
}

// One status poll at a time; a failure says so with its lead-in.
let shellStatusPolling = null;
function shellPollStatusOnce() {
  if (shellStatusPolling) return shellStatusPolling;
  if (!regionHas('pollStatus')) return Promise.resolve();
  shellStatusPolling = Promise.resolve()
    .then(() => regionCall('pollStatus'))
    .catch((error) => failWith('Could not check recording status', error))
    .finally(() => {
      shellStatusPolling = null;
    });
  return shellStatusPolling;
}

// The shell's own controls.
function shellWireControls() {
  $('sidebar-hide')?.addEventListener('click', shellToggleSidebar);
  $('sidebar-show')?.addEventListener('click', shellToggleSidebar);
  $('nav-new-note')?.addEventListener('click', () => regionCall('newNote'));
  $('nav-today')?.addEventListener('click', () => show('home'));
  $('nav-library')?.addEventListener('click', () => {
    if (regionHas('openLibrary')) regionCall('openLibrary', {});
    else show('saved');
  });
  const settings = () => shellOpenSettingsAt();
  $('sidebar-settings')?.addEventListener('click', settings);
  $('toolbar-settings')?.addEventListener('click', settings);
  $('toolbar-back')?.addEventListener('click', leaveSettings);
  window.addEventListener('resize', shellSyncSidebar);
  window.addEventListener('focus', () => {
    shellQuietly('loadCalendar', 'calendar on focus');
    if (pellum.view !== 'settings') return;
    shellQuietly('recheckRecordingPermissions', 'permissions on focus');
    if ($('panel-dictation') && !$('panel-dictation').hidden) shellQuietly('recheckDictationAccess', 'dictation access on focus');
  });
}

async function pellumStart() {
  // Read before anything renders: showing Today writes a new record.
  const record = shellReadReloadRecord();
  shellApplyReduceMotionMark();
  shellApplyLabs();
  shellSyncSidebar();
  shellReadCapabilities();
  // Before the spaces load, so their first state names the Back controls too.
  pellumBus.on('spaces', (state) => {
    pellum.spaces = state && typeof state === 'object' ? state : null;
    shellLabelBackControls();
  });
  try {
    await regionCall('loadSpaces');
  } catch (error) {
    pellumWarn('spaces', error);
  }
  show('home', false);
  regionCall('applyAppearance');
  shellPlayMascotCue();
  shellWireControls();
  for (const region of regions) {
    try {
      region.init?.();
    } catch (error) {
      console.error(`[pellum] ${region.name} failed to start:`, error);
    }
  }
  await shellPollStatusOnce();
  setInterval(shellPollStatusOnce, SHELL_STATUS_POLL_MS);
  await shellApplyReloadRecovery(record);
  // The welcome decides about the place the start leaves the user. A meeting link the
  // program hands over meanwhile is followed once the page has started, after the welcome
  // decided: followed at once, its meeting could open before that and keep a first
  // start's welcome away, or not, as the timing went.
  const welcome = pellumCaptureBusy() ? undefined : regionCall('PellumOnboarding.start', { auto: true });
  regionCall('refreshNotesSetupBanner');
  const loads = ['loadCalendar', 'loadRecentMeetings', 'loadSettings', 'loadOrgLogoSetting'].map((name) =>
    Promise.resolve().then(() => regionCall(name)),
  );
  const results = await Promise.allSettled(loads);
  const failed = results.find((r) => r.status === 'rejected');
  if (failed) failWith('', failed.reason);
  // The welcome reports its own failures.
  await Promise.resolve(welcome).catch(() => {});
  pellum.started = true;
  pellumBus.emit('started');
}

// Deferred scripts run while the document is still "interactive": the region scripts
// after this one have not run yet, so the sequence waits for DOMContentLoaded.
if (document.readyState === 'complete') pellumStart();
else document.addEventListener('DOMContentLoaded', pellumStart, { once: true });

provide({ OUTSIDE_SHELL, pellum, pellumBus, screenEngineText, engineTextNeedsModelFix, failWith, shellRunErrorAction, runTask, shellMarkNavigation, shellLabelBackControls, goBack, leaveSettings, show, storeReloadRecord });
