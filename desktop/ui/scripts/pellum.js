// The main window's controller: the page state the regions share, the one invoke
// function, the toast (`PellumNotice`), error presentation, the button wrapper,
// showing a view and the start-up sequence. Every region of the window is a classic
// script loaded after this one; their top-level functions are the page's globals, and
// this file reaches them through `pellumCall` so a region that is absent is a logged
// warning, never a broken page.
'use strict';

const shell = window.pellumShell;
const $ = (id) => document.getElementById(id);

const OUTSIDE_SHELL = 'Open Pellum from the Pellum app.';
const VIEWS = ['home', 'notes', 'result', 'saved', 'dictation', 'settings'];

// The page state. Each field has one writer, named beside it.
const pellum = {
  view: 'home', // pellum.js (show)
  status: null, // pellum-capture.js: the last capture status
  meetings: [], // pellum-today.js: the recent list for Today
  calendar: null, // pellum-calendar.js: the last calendar snapshot
  next: null, // pellum-calendar.js: the event the Today card shows
  detail: null, // pellum-meeting.js: the open meeting's detail record
  noteEvent: null, // pellum-today.js: the event the next recording or the notes view is about
  call: null, // pellum-today.js: the detected call payload
  space: null, // pellum-spaces.js: the space that narrows the Library
  returnTo: null, // pellum.js: where Settings returns {view, space, scroll}
  origin: null, // pellum-meeting.js: where an opened meeting returns {view, space}
  settings: null, // settings-sections.js: the last settings snapshot
  setup: null, // settings-sections.js: the last `cmd_needs_setup` answer
  capabilities: { platform: 'other', hidesWindowsFromScreenSharing: false }, // pellum.js
  detailRequest: 0, // pellum-meeting.js
  notesRequest: 0, // pellum-today.js
  calendarRequest: 0, // pellum-calendar.js
  calendarRevision: 0, // pellum-calendar.js
};

// Every IPC call: the command's result, or a rejection with its error value.
function invoke(name, args) {
  if (!shell) return Promise.reject(OUTSIDE_SHELL);
  try {
    return Promise.resolve(shell.invoke(name, args === undefined ? {} : args));
  } catch (error) {
    return Promise.reject(error);
  }
}

// Follows an application event; answers the stop function.
function listen(event, handler) {
  if (!shell) return Promise.resolve(() => {});
  return Promise.resolve(shell.listen(event, handler));
}

// A failed background read the page lives with: logged, never shown.
function pellumWarn(what, error) {
  console.warn(`[pellum] ${what}:`, PellumErrors.text(error));
}

// Calls a page global another region provides ("name" or "Object.method").
const missingGlobals = new Set();
function pellumCall(name, ...args) {
  const [head, member] = name.split('.');
  const owner = member ? window[head] : window;
  const fn = owner ? owner[member || head] : undefined;
  if (typeof fn === 'function') return fn.apply(owner, args);
  if (!missingGlobals.has(name)) {
    missingGlobals.add(name);
    console.warn(`[pellum] ${name} is not on this page`);
  }
  return undefined;
}

// In-page notifications between regions. Topics: "show" (view, previous view),
// "status" (record, previous phase), "settings" (snapshot), "setup" (needs-setup
// record), "capabilities", "calendar" (snapshot), "meetings" (recent list),
// "spaces" (state), "started" (the start-up sequence finished).
const pellumBus = (() => {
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
function pellumRegion(name, hooks) {
  regions.push({ name, ...hooks });
}

// A shaped error: a record with a string code and a string message (a UserError).
const isShapedError = (error) => PellumErrors.isShaped(error);

// --- the toast -------------------------------------------------------------

let noticeTimer = 0;

// Shows a toast: kind "info" (default) or "error", with an optional retry. A shaped
// error always counts as an error; other error text passes the language filter.
function PellumNotice(message, kind = 'info', retry = null) {
  const box = $('notice');
  if (!box) return;
  clearTimeout(noticeTimer);
  if (message === '' || message === null || message === undefined) {
    box.hidden = true;
    box.replaceChildren();
    return;
  }
  const shaped = isShapedError(message);
  const isError = shaped || kind === 'error';
  box.dataset.kind = isError ? 'error' : 'info';
  box.setAttribute('role', isError ? 'alert' : 'status');
  const actions = errorActionButtons(message, retry);
  if (isError) PellumErrors.render(box, shaped ? message : screenEngineText(message), actions);
  else {
    const span = document.createElement('span');
    span.textContent = String(message);
    box.replaceChildren(span, ...actions);
  }
  box.hidden = false;
  if (!isError) noticeTimer = setTimeout(() => PellumNotice(''), 4500);
}
window.PellumNotice = PellumNotice;

// A failure with a lead-in: a shaped error as it is, free text as "lead-in: text".
function failWith(leadIn, error, retry = null) {
  if (isShapedError(error)) return PellumNotice(error, 'error', retry);
  const text = PellumErrors.text(screenEngineText(error));
  return PellumNotice(leadIn ? `${leadIn}: ${text}` : text, 'error', retry);
}

// The same presentation inside a panel's status line, never visually hidden.
function errorInPlace(target, error, leadIn = '') {
  if (!target) return;
  target.hidden = false;
  target.dataset.tone = 'error';
  if (isShapedError(error) || !leadIn) {
    PellumErrors.render(target, isShapedError(error) ? error : screenEngineText(error), errorActionButtons(error, null));
    return;
  }
  PellumErrors.render(target, `${leadIn}: ${PellumErrors.text(screenEngineText(error))}`);
}

// The buttons of an error's `action` (the shared label table); `retry` only with a retry.
function errorActionButtons(error, retry) {
  const buttons = [];
  const action = isShapedError(error) ? error.action : retry ? 'retry' : '';
  const label = action && PellumErrors.ACTION_LABELS[action];
  if (label && (action !== 'retry' || retry)) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'text-button';
    button.textContent = label;
    button.addEventListener('click', () => runErrorAction(action, error, retry));
    buttons.push(button);
  }
  if (retry && action !== 'retry') {
    const again = document.createElement('button');
    again.type = 'button';
    again.className = 'text-button';
    again.textContent = PellumErrors.ACTION_LABELS.retry;
    again.addEventListener('click', () => runErrorAction('retry', error, retry));
    buttons.push(again);
  }
  return buttons;
}

// What an error's action button does.
function runErrorAction(action, error, retry) {
  PellumNotice('');
  if (action === 'retry' && retry) return retry();
  // The shell completes the table: keychain access, the settings sections, system settings.
  return undefined;
}

// Engine text that still speaks of command-line steps is replaced before it is shown.
function screenEngineText(text) {
  return text;
}

// --- buttons ----------------------------------------------------------------

// Runs a command button's task: a disabled button does nothing; the button is disabled
// while the task runs; a failure is an error toast whose retry runs the task again.
// `derived`: a function that recomputes the enabled state afterwards instead.
async function runTask(button, task, { leadIn = '', derived = null } = {}) {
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

// --- views ------------------------------------------------------------------

// Shows one view; the regions follow through the "show" topic.
function show(view, focus = true) {
  if (!VIEWS.includes(view)) view = 'home';
  const previous = pellum.view;
  pellum.view = view;
  for (const name of VIEWS) {
    const section = $(`${name}-view`);
    if (section) section.hidden = name !== view;
  }
  const header = $('library-header');
  if (header) header.hidden = view !== 'saved' && view !== 'dictation';
  document.body.dataset.mode = view === 'settings' ? 'settings' : 'app';
  pellumBus.emit('show', view, previous);
  if (focus) {
    window.scrollTo(0, 0);
    $('main')?.focus({ preventScroll: true });
  }
}

// --- start-up ----------------------------------------------------------------

async function readCapabilities() {
  try {
    const record = await invoke('cmd_desktop_capabilities');
    if (record && typeof record === 'object') pellum.capabilities = { ...pellum.capabilities, ...record };
  } catch (error) {
    pellumWarn('capabilities', error);
  }
  pellumBus.emit('capabilities', pellum.capabilities);
}

async function pellumStart() {
  for (const region of regions) {
    try {
      region.init?.();
    } catch (error) {
      console.error(`[pellum] ${region.name} failed to start:`, error);
    }
  }
  await readCapabilities();
  show('home', false);
  await pellumCall('pollStatus');
  const loads = [
    pellumCall('loadCalendar'),
    pellumCall('loadRecentMeetings'),
    pellumCall('loadSettings'),
  ].map((p) => Promise.resolve(p));
  const results = await Promise.allSettled(loads);
  const failed = results.find((r) => r.status === 'rejected');
  if (failed) failWith('', failed.reason);
  pellumBus.emit('started');
}

// Deferred scripts run while the document is still "interactive": the region scripts
// after this one have not run yet, so the sequence waits for DOMContentLoaded.
if (document.readyState === 'complete') pellumStart();
else document.addEventListener('DOMContentLoaded', pellumStart, { once: true });
