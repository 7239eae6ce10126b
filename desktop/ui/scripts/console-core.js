// The console page's shared ground: the state the regions share, the writers that touch
// the page only when a value changes (the idle status poll must cause no layout work),
// the overlay layers, the Recall workspace record and the small builders. The regions
// import what they use from here; what they call in each other goes through the
// bridge's registry, where each region provides its entry points.
import { invoke, provide, regionCall } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { $ } from './by-id.js';

export { $ };
export const onMac = document.documentElement.dataset.platform === 'macos';

// Small builders every region uses.
export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}
export function button(label, onClick, className = '') {
  const b = el('button', className, label);
  b.type = 'button';
  b.addEventListener('click', onClick);
  return b;
}
export const list = (v) => (Array.isArray(v) ? v : []);

// What the regions share. Each field has one writer: the region named beside it.
export const consoleState = {
  status: null, // the latest capture status record (console-status.js)
  settings: null, // the latest settings snapshot (console-settings.js)
  capabilities: {
    platform: 'other',
    folderRevealLabel: 'Show in Folder',
    supportsCalendarIntegration: false,
    supportsCallDetection: false,
    supportsTrayArtifactCopy: false,
    supportsDictationHotkey: false,
    website: '', // the build's website; none, its links are disabled
  }, // console-core.js
  openMeetingPath: '', // console-detail.js
  documentPath: '', // console-document.js
  recallExpanded: false, // console-recall.js
  recallPhase: '', // console-recall.js
  recallRatio: 0.5, // console-core.js
  completionAlerts: true, // console-start.js: `notifications.completion_enabled` at start (on unless false)
  criticalCoach: false, // console-start.js: `copilot_critical_enabled` at start (on only when true)
};

const CAPABILITY_DEFAULTS = Object.freeze({ ...consoleState.capabilities });

// Merges a capabilities answer over the defaults field by field: a field of the wrong
// type keeps its default, so a partial or older answer never breaks a region.
export function applyCapabilities(record) {
  const merged = { ...CAPABILITY_DEFAULTS };
  if (record && typeof record === 'object') {
    for (const [key, fallback] of Object.entries(CAPABILITY_DEFAULTS)) {
      if (typeof record[key] === typeof fallback) merged[key] = record[key];
    }
  }
  consoleState.capabilities = merged;
  consoleBus.emit('capabilities', merged);
  return merged;
}

// A failed read or write the page lives with: logged, never shown as a page error.
export function consoleWarn(what, error) {
  console.warn(`[console] ${what}:`, PellumErrors.text(error));
}

// In-page notifications between regions ("status" carries each capture status record).
export const consoleBus = (() => {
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
export function setText(el, text) {
  if (el && el.textContent !== String(text)) el.textContent = String(text);
}
export function setClass(el, name) {
  if (el && el.className !== name) el.className = name;
}
export function toggleClass(el, name, on) {
  if (el && el.classList.contains(name) !== Boolean(on)) el.classList.toggle(name, Boolean(on));
}
export function setDisabled(el, disabled) {
  if (el && el.disabled !== Boolean(disabled)) el.disabled = Boolean(disabled);
}
export function setHidden(el, hidden) {
  if (el && el.hidden !== Boolean(hidden)) el.hidden = Boolean(hidden);
}
export function setTitle(el, title) {
  if (el && el.title !== String(title)) el.title = String(title);
}
export function setData(el, key, value) {
  if (!el) return;
  if (value === null || value === undefined) {
    if (key in el.dataset) delete el.dataset[key];
  } else if (el.dataset[key] !== String(value)) el.dataset[key] = String(value);
}
export function setWidth(el, width) {
  if (el && el.style.width !== width) el.style.width = width;
}

// Local storage that throws counts as empty.
export function readStored(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}
export function writeStored(key, value) {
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
export function openOverlay(id) {
  toggleClass(overlayEl(id), 'active', true);
}
export function closeOverlay(id) {
  toggleClass(overlayEl(id), 'active', false);
}
export function isOverlayOpen(id) {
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
export function anyOverlayOpen() {
  return BLOCKING_OVERLAYS.some((id) => isOverlayOpen(id));
}

// A card the user did not ask for (the Coach's introduction, What's New after an update)
// never covers what they asked for (a Recall answer, a meeting, a search): it offers
// itself only to a console they have not yet pressed, clicked or typed in (the page's own
// events never count), and one that came up just as they acted gives way to what they
// do next, any act of theirs on something outside it closing it as its own Not now would.
let usedByTheUser = false;
const unaskedLayers = new Map(); // overlay id → how it closes
export const consoleUsed = () => usedByTheUser;
// Marks the open overlay `id` as shown unasked; `close` closes it as put off.
export function givesWay(id, close) {
  unaskedLayers.set(id, close);
}
for (const type of ['pointerdown', 'keydown', 'click'])
  document.addEventListener(
    type,
    (event) => {
      if (!event.isTrusted) return;
      usedByTheUser = true;
      // An act on something outside the layer; a key with nothing focused (the page
      // itself the target) acts on nothing.
      const target = event.target;
      const elsewhere = target instanceof Element && target !== document.body && target !== document.documentElement;
      for (const [id, close] of [...unaskedLayers]) {
        const layer = $(id);
        if (!layer || !isOverlayOpen(id)) unaskedLayers.delete(id);
        else if (elsewhere && !layer.contains(target)) {
          unaskedLayers.delete(id);
          close();
        }
      }
    },
    true,
  );

// The Recall workspace record: every persist merges a patch into the last record and
// sends all five fields.
let recallWorkspaceRecord = null;
export function persistRecallWorkspace(patch) {
  const current = {
    recallExpanded: Boolean(consoleState.recallExpanded),
    recallPhase: consoleState.recallPhase || '',
    recallRatio: consoleState.recallRatio,
    currentMeetingPath: consoleState.openMeetingPath || '',
    openArtifactPath: consoleState.documentPath || '',
  };
  // A field the last record lacks (or holds as null) takes the page's current value.
  const base = { ...current };
  for (const key of Object.keys(current)) {
    const kept = recallWorkspaceRecord && recallWorkspaceRecord[key];
    if (kept !== undefined && kept !== null) base[key] = kept;
  }
  recallWorkspaceRecord = { ...base, ...patch };
  return invoke('cmd_set_recall_workspace_state', { ...recallWorkspaceRecord }).catch((e) =>
    consoleWarn('could not keep the Recall workspace', e),
  );
}

// Seeds the record later persists merge into (the state read at start).
export function keepRecallWorkspace(record) {
  recallWorkspaceRecord = record && typeof record === 'object' ? { ...record } : null;
}

// ----- the Recall width ratio -----

const RECALL_RATIO_MIN = 0.25;
const RECALL_RATIO_MAX = 0.667;
export const RECALL_RATIO_KEY = 'orvane.recallRatio';

// A ratio as the page may use it: outside (0, 1), or not a number, counts as a half.
export function normalRecallRatio(value) {
  const n = typeof value === 'number' ? value : Number.parseFloat(value);
  if (!Number.isFinite(n) || n <= 0 || n >= 1) return 0.5;
  return Math.min(RECALL_RATIO_MAX, Math.max(RECALL_RATIO_MIN, n));
}
export function setRecallRatio(ratio) {
  consoleState.recallRatio = ratio;
  const width = `${(ratio * 100).toFixed(1)}%`;
  if (document.body.style.getPropertyValue('--recall-width') !== width)
    document.body.style.setProperty('--recall-width', width);
}
// Stores a ratio with three decimals (the stored text is what the next start reads).
export function storeRecallRatio(ratio) {
  writeStored(RECALL_RATIO_KEY, ratio.toFixed(3));
}
// The stored ratio, read back clamped; a value that clamping changed is written back.
export function restoreStoredRecallRatio() {
  const stored = readStored(RECALL_RATIO_KEY);
  const ratio = normalRecallRatio(stored);
  setRecallRatio(ratio);
  if (stored !== null && stored !== ratio.toFixed(3)) storeRecallRatio(ratio);
  return ratio;
}

// ----- the list pane: collapse and the responsive rule -----

const SIDEBAR_KEY = 'orvane.sidebarCollapsed';
const COLLAPSE_LABEL = 'Collapse list pane';
const EXPAND_LABEL = 'Expand list pane';
const NO_PANE_LABEL = 'Open another pane to collapse the list';
const listLayout = { collapsed: false, automatic: false };

export function documentOpen() {
  return document.body.classList.contains('doc-open');
}
function secondaryPaneVisible() {
  return Boolean(consoleState.recallExpanded) || documentOpen();
}
export function collapseButton() {
  return $('collapse-button');
}

function collapseList() {
  if (listLayout.collapsed) return;
  const button = collapseButton();
  // Pinned where it stands, so collapsing only turns the chevron.
  if (button) {
    const box = button.getBoundingClientRect();
    button.style.top = `${Math.round(box.top)}px`;
    button.style.left = `${Math.round(box.left)}px`;
    toggleClass(button, 'pinned', true);
  }
  listLayout.collapsed = true;
  toggleClass(document.body, 'sidebar-collapsed', true);
  paintCollapseButton();
  regionCall('refitRecallTerminal');
}
function expandList() {
  if (!listLayout.collapsed) return;
  const button = collapseButton();
  if (button) {
    toggleClass(button, 'pinned', false);
    button.style.top = '';
    button.style.left = '';
  }
  listLayout.collapsed = false;
  toggleClass(document.body, 'sidebar-collapsed', false);
  paintCollapseButton();
  regionCall('refitRecallTerminal');
}
function paintCollapseButton() {
  const button = collapseButton();
  const label = listLayout.collapsed ? EXPAND_LABEL : COLLAPSE_LABEL;
  const title = secondaryPaneVisible() ? label : NO_PANE_LABEL;
  setDisabled(button, !secondaryPaneVisible());
  setTitle(button, title);
  if (button && button.getAttribute('aria-label') !== label) button.setAttribute('aria-label', label);
  if (button && button.getAttribute('aria-expanded') !== String(!listLayout.collapsed))
    button.setAttribute('aria-expanded', String(!listLayout.collapsed));
}

// Re-runs the layout rule: on load, on every resize and after a pane opens or closes.
export function applyListLayout() {
  const body = document.body;
  const docOpen = documentOpen();
  const width = window.innerWidth;
  const threshold = docOpen ? 1000 : 720;
  toggleClass(body, 'recall-open', Boolean(consoleState.recallExpanded));
  toggleClass(body, 'doc-overlay', docOpen && width < 820);
  if (width >= threshold) toggleClass(body, 'sidebar-expanded-session', false);
  if (!secondaryPaneVisible()) {
    listLayout.automatic = false;
    expandList();
  } else if (readStored(SIDEBAR_KEY) === 'true') {
    collapseList();
  } else if (width < threshold && !body.classList.contains('sidebar-expanded-session')) {
    if (!listLayout.collapsed) listLayout.automatic = true;
    collapseList();
  } else if (width >= threshold && listLayout.automatic) {
    listLayout.automatic = false;
    expandList();
  }
  paintCollapseButton();
}

// The button, the rail and Cmd+B: the user's own choice, kept for the next start.
export function toggleListPane() {
  if (!secondaryPaneVisible() || listLayout.collapsed) {
    // Without a second pane a collapse request expands instead, and changes nothing stored.
    if (!secondaryPaneVisible()) {
      applyListLayout();
      return;
    }
    writeStored(SIDEBAR_KEY, 'false');
    listLayout.automatic = false;
    toggleClass(document.body, 'sidebar-expanded-session', true);
    expandList();
  } else {
    writeStored(SIDEBAR_KEY, 'true');
    listLayout.automatic = false;
    collapseList();
  }
  paintCollapseButton();
}

// ----- the split handle between the list and Recall -----

function ratioAt(clientX) {
  const width = document.body.clientWidth || window.innerWidth;
  return Math.min(RECALL_RATIO_MAX, Math.max(RECALL_RATIO_MIN, (width - clientX) / width));
}
function keepMeasuredRatio() {
  const panel = $('recall-panel');
  const width = document.body.clientWidth || window.innerWidth;
  const measured = panel && panel.getBoundingClientRect().width > 0 ? panel.getBoundingClientRect().width / width : consoleState.recallRatio;
  const ratio = Math.min(RECALL_RATIO_MAX, Math.max(RECALL_RATIO_MIN, measured));
  const kept = Math.round(ratio * 1000) / 1000;
  setRecallRatio(kept);
  storeRecallRatio(kept);
  persistRecallWorkspace({ recallRatio: kept });
}
export function wireSplitHandle() {
  const handle = $('split-handle');
  if (!handle) return;
  let dragging = false;
  handle.addEventListener('pointerdown', (e) => {
    if (listLayout.collapsed || e.button !== 0) return;
    dragging = true;
    e.preventDefault();
    toggleClass(document.body, 'split-dragging', true);
    if (handle.setPointerCapture) {
      try {
        handle.setPointerCapture(e.pointerId);
      } catch (err) {
        // A synthetic pointer has no capture; the moves still reach the handle.
      }
    }
  });
  handle.addEventListener('pointermove', (e) => {
    if (!dragging) return;
    setRecallRatio(ratioAt(e.clientX));
    regionCall('refitRecallTerminal');
  });
  const release = () => {
    if (!dragging) return;
    dragging = false;
    toggleClass(document.body, 'split-dragging', false);
    keepMeasuredRatio();
    regionCall('refitRecallTerminal');
  };
  handle.addEventListener('pointerup', release);
  handle.addEventListener('pointercancel', release);
  handle.addEventListener('dblclick', () => {
    setRecallRatio(0.5);
    storeRecallRatio(0.5);
    persistRecallWorkspace({ recallRatio: 0.5 });
    regionCall('refitRecallTerminal');
  });
}

// The label of a shortcut choice in a list ("Cmd+Shift+L", "Cmd+Option+L") as this
// platform writes it: Ctrl and Alt outside macOS. The stored values stay as they are.
function shortcutChoiceLabel(text) {
  if (onMac) return String(text);
  return String(text).replace(/\bCmd\b/g, 'Ctrl').replace(/\bOption\b/g, 'Alt');
}

provide({ consoleState, consoleBus, openOverlay, closeOverlay, isOverlayOpen, applyListLayout, toggleListPane, shortcutChoiceLabel });
