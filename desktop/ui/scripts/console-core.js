// The console page's shared ground: the shell's transport, the state the regions share,
// the writers that touch the page only when a value changes (the idle status poll must
// cause no layout work), the overlay layers and the Recall workspace record. Every
// region script of the console is a classic script after this one, so its top-level
// functions are the page's globals, as the loaded scripts expect.
'use strict';

const shell = window.pellumShell;
const $ = (id) => document.getElementById(id);
const onMac = document.documentElement.dataset.platform === 'macos';

// What the regions share. Each field has one writer: the region named beside it.
const consoleState = {
  status: null, // the latest capture status record (console-status.js)
  settings: null, // the latest settings snapshot (console-settings.js)
  capabilities: {
    platform: 'other',
    folderRevealLabel: 'Show in Folder',
    supportsCalendarIntegration: false,
    supportsCallDetection: false,
    supportsTrayArtifactCopy: false,
    supportsDictationHotkey: false,
  }, // console-core.js
  openMeetingPath: '', // console-detail.js
  documentPath: '', // console-document.js
  recallExpanded: false, // console-recall.js
  recallPhase: '', // console-recall.js
  recallRatio: 0.5, // console-core.js
};

// Invokes a desktop command; the promise rejects with the command's error value.
function invoke(name, args) {
  if (!shell) return Promise.reject('Pellum is not running');
  return shell.invoke(name, args === undefined ? {} : args);
}

// Follows a desktop event; answers the stop function (or nothing without a shell).
function listen(event, handler) {
  if (!shell) return Promise.resolve(() => {});
  return Promise.resolve(shell.listen(event, handler));
}

// A failed read or write the page lives with: logged, never shown as a page error.
function consoleWarn(what, error) {
  console.warn(`[console] ${what}:`, PellumErrors.text(error));
}

// Calls a page global another script provides; a missing one is logged once.
const missingGlobals = new Set();
function regionCall(name, ...args) {
  const fn = window[name];
  if (typeof fn === 'function') return fn(...args);
  if (!missingGlobals.has(name)) {
    missingGlobals.add(name);
    console.warn(`[console] ${name} is not on this page`);
  }
  return undefined;
}

// In-page notifications between regions ("status" carries each capture status record).
const consoleBus = (() => {
  const handlers = new Map();
  return Object.freeze({
    on(name, fn) {
      if (!handlers.has(name)) handlers.set(name, new Set());
      handlers.get(name).add(fn);
      return () => handlers.get(name).delete(fn);
    },
    emit(name, data) {
      for (const fn of [...(handlers.get(name) || [])]) {
        try {
          fn(data);
        } catch (e) {
          console.warn(`[console] ${name} handler failed`, e);
        }
      }
    },
  });
})();

// Writers that compare first.
function setText(el, text) {
  if (el && el.textContent !== String(text)) el.textContent = String(text);
}
function setClass(el, name) {
  if (el && el.className !== name) el.className = name;
}
function toggleClass(el, name, on) {
  if (el && el.classList.contains(name) !== Boolean(on)) el.classList.toggle(name, Boolean(on));
}
function setDisabled(el, disabled) {
  if (el && el.disabled !== Boolean(disabled)) el.disabled = Boolean(disabled);
}
function setHidden(el, hidden) {
  if (el && el.hidden !== Boolean(hidden)) el.hidden = Boolean(hidden);
}
function setTitle(el, title) {
  if (el && el.title !== String(title)) el.title = String(title);
}
function setData(el, key, value) {
  if (!el) return;
  if (value === null || value === undefined) {
    if (key in el.dataset) delete el.dataset[key];
  } else if (el.dataset[key] !== String(value)) el.dataset[key] = String(value);
}
function setWidth(el, width) {
  if (el && el.style.width !== width) el.style.width = width;
}

// Local storage that throws counts as empty.
function readStored(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}
function writeStored(key, value) {
  try {
    if (value === null || value === undefined) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, String(value));
  } catch (e) {
    consoleWarn(`could not store ${key}`, e);
  }
}

// Overlay layers: shown by the class `active`, a backdrop click closes one unless it
// asks otherwise when opened.
function overlayEl(id) {
  return typeof id === 'string' ? $(id) : id;
}
function openOverlay(id) {
  toggleClass(overlayEl(id), 'active', true);
}
function closeOverlay(id) {
  toggleClass(overlayEl(id), 'active', false);
}
function isOverlayOpen(id) {
  const el = overlayEl(id);
  return Boolean(el && el.classList.contains('active'));
}
const BLOCKING_OVERLAYS = [
  'whats-new-overlay',
  'about-overlay',
  'settings-overlay',
  'coach-intro-overlay',
  'readiness-overlay',
  'recovery-overlay',
  'jobs-overlay',
  'detail-overlay',
  'consent-overlay',
  'cli-setup-overlay',
  'template-picker-overlay',
];
function anyOverlayOpen() {
  return BLOCKING_OVERLAYS.some((id) => isOverlayOpen(id));
}

// The Recall workspace record: every persist merges a patch into the last record and
// sends all five fields.
let recallWorkspaceRecord = null;
function persistRecallWorkspace(patch) {
  const base = recallWorkspaceRecord || {
    recallExpanded: consoleState.recallExpanded,
    recallPhase: consoleState.recallPhase,
    recallRatio: consoleState.recallRatio,
    currentMeetingPath: consoleState.openMeetingPath,
    openArtifactPath: consoleState.documentPath,
  };
  recallWorkspaceRecord = { ...base, ...patch };
  return invoke('cmd_set_recall_workspace_state', { ...recallWorkspaceRecord }).catch((e) =>
    consoleWarn('could not keep the Recall workspace', e),
  );
}
