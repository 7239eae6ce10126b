// The console's start: the header's chips, the window events, the keyboard table and
// the start-up order. The regions are reached only through the registry, so a region
// that is missing (or fails) leaves its part of the page in its default state and the
// rest starts as usual; no read here blocks the first paint.
import { invoke, listen, provided, regionCall, regionHas, shell } from './bridge.js';
import {
  $,
  anyOverlayOpen,
  applyCapabilities,
  applyListLayout,
  closeOverlay,
  collapseButton,
  consoleBus,
  consoleState,
  consoleWarn,
  documentOpen,
  isOverlayOpen,
  keepRecallWorkspace,
  normalRecallRatio,
  onMac,
  persistRecallWorkspace,
  readStored,
  restoreStoredRecallRatio,
  setRecallRatio,
  setTitle,
  storeRecallRatio,
  toggleListPane,
  wireSplitHandle,
} from './console-core.js';

const READINESS_DELAY_MS = 2000;
const UPCOMING_EVERY_MS = 60000;
const COACH_INTRO_DELAY_MS = 1200;
const RECALL_RESTORE_DELAY_MS = 500;
const PANE_RESTORE_DELAY_MS = 650;
const SETUP_RETURN_TEXT = '← Volver a Pellum';

// ----- the header and the list header -----

function wireHeader() {
  const settingsTitle = onMac ? 'Settings (⌘,)' : 'Settings (Ctrl+,)';
  setTitle($('settings-button'), settingsTitle);
  const on = (id, fn) => {
    const el = $(id);
    if (el) el.addEventListener('click', fn);
  };
  on('dictation-chip', () => regionCall('openSettings', { tab: 'dictation', pane: 'writing' }));
  on('settings-button', () => regionCall('openSettings', {}));
  on('readiness-chip', () => regionCall('openReadinessCenter'));
  on('jobs-chip', () => regionCall('openJobsCenter'));
  on('recovery-chip', () => regionCall('openRecoveryCenter'));
  on('collapse-button', () => toggleListPane());
  on('expand-rail', () => toggleListPane());
  on('recall-chip', () => regionCall('toggleRecall'));
}

// ----- the topmost layer and the keyboard -----

// Overlays closed by Escape, topmost first: each through its region's own close when the
// region offers one (it may have more to undo than the layer), else the layer alone.
// What's New has no close of its own: its region marks the release seen when the layer
// loses its active class, whoever removes it.
const ESCAPE_ORDER = [
  ['whats-new-overlay', null],
  ['about-overlay', 'closeAbout'],
  ['settings-overlay', 'closeSettings'],
  ['readiness-overlay', 'closeReadinessCenter'],
  ['recovery-overlay', 'closeRecoveryCenter'],
  ['jobs-overlay', 'closeJobsCenter'],
  ['detail-overlay', 'closeMeetingDetail'],
];

function closeLayer(id, closer) {
  if (closer && regionHas(closer)) regionCall(closer);
  else closeOverlay(id);
}

// Closes the topmost open overlay of the Escape order; true when one was open.
function closeTopmostLayer() {
  for (const [id, closer] of ESCAPE_ORDER) {
    if (isOverlayOpen(id)) {
      closeLayer(id, closer);
      return true;
    }
  }
  return false;
}

function focusInEditable() {
  const el = document.activeElement;
  if (!el || el === document.body) return false;
  if (el.isContentEditable) return true;
  return ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName);
}
function recallTerminalHasFocus() {
  return Boolean(regionCall('recallTerminalFocused'));
}

function onConsoleKey(e) {
  if (e.defaultPrevented) return;
  const mod = onMac ? e.metaKey : e.ctrlKey;
  const key = (e.key || '').toLowerCase();
  if (e.key === 'Escape') {
    if (closeTopmostLayer()) {
      e.preventDefault();
      return;
    }
    if (isOverlayOpen('template-picker-overlay')) {
      regionCall('closeTemplatePicker');
      e.preventDefault();
      return;
    }
    if (!anyOverlayOpen() && documentOpen() && regionCall('documentEscape')) e.preventDefault();
    return;
  }
  if (!mod) return;
  if (key === ',' && !e.shiftKey && !e.altKey) {
    e.preventDefault();
    regionCall('openSettings', {});
  } else if (e.code === 'KeyK' && !e.shiftKey && !e.altKey) {
    // Typed into a field it stays the field's own key.
    if (focusInEditable() || recallTerminalHasFocus()) return;
    e.preventDefault();
    invoke('cmd_toggle_palette').catch((err) => consoleWarn('could not open the palette', err));
  } else if (e.code === 'KeyR' && e.shiftKey && !e.altKey) {
    e.preventDefault();
    regionCall('toggleRecall');
  } else if (e.code === 'KeyO' && !e.shiftKey && !e.altKey) {
    if (focusInEditable() || recallTerminalHasFocus()) return;
    e.preventDefault();
    regionCall('openDocumentFile');
  } else if (e.code === 'KeyS' && !e.shiftKey && !e.altKey) {
    if (!documentOpen() || recallTerminalHasFocus()) return;
    e.preventDefault();
    regionCall('saveDocumentNow');
  } else if (e.code === 'KeyB' && !e.shiftKey && !e.altKey) {
    const onButton = document.activeElement === collapseButton();
    if ((anyOverlayOpen() || documentOpen()) && !onButton) return;
    e.preventDefault();
    toggleListPane();
  }
}

// ----- window events -----

function listenWindowEvents() {
  listen('orvane://show-about', () => {
    if (isOverlayOpen('settings-overlay')) closeLayer('settings-overlay', 'closeSettings');
    regionCall('openAbout');
  });
  listen('orvane://show-settings', () => {
    if (isOverlayOpen('about-overlay')) closeLayer('about-overlay', 'closeAbout');
    regionCall('openSettings', {});
  });
  listen('permissions:changed', (event) => {
    const payload = (event && event.payload) || event || {};
    regionCall('loadReadinessItems');
    regionCall('refreshDictationNudge', { allow: true, force: payload.reason === 'permission_loss' });
  });
}

// ----- start-up -----

async function readStartSettings() {
  try {
    const settings = await invoke('cmd_get_settings');
    const notifications = (settings && settings.notifications) || {};
    consoleState.completionAlerts = notifications.completion_enabled !== false;
    consoleState.criticalCoach = notifications.copilot_critical_enabled === true;
    consoleBus.emit('start-settings', settings);
  } catch (e) {
    consoleWarn('could not read the settings', e);
  }
  regionCall('refreshDictationNudge', { allow: true });
}

async function loadCapabilities() {
  try {
    applyCapabilities(await invoke('cmd_desktop_capabilities'));
  } catch (e) {
    consoleWarn('could not read the desktop capabilities', e);
    applyCapabilities(null);
  }
}

async function paintCoachAtStart() {
  try {
    regionCall('paintCoachButtons', await invoke('cmd_copilot_surface_status'));
  } catch (e) {
    consoleWarn('could not read the Coach state', e);
  }
}

// The library: the set-up state first, then the list, whatever the first answered.
async function loadLibraryAtStart() {
  try {
    await regionCall('refreshSetupState');
  } catch (e) {
    consoleWarn('could not read the set-up state', e);
  }
  regionCall('loadMeetings', {});
}

async function showAppIdentity() {
  const app = shell && shell.app;
  const read = async (what) => {
    try {
      return app && typeof app[what] === 'function' ? String(await app[what]()) : '';
    } catch (e) {
      consoleWarn(`could not read the application ${what}`, e);
      return '';
    }
  };
  const [name, version] = await Promise.all([read('name'), read('version')]);
  regionCall('setAppIdentity', { name, version });
  regionCall('checkWhatsNewAfterUpdate');
  regionCall('restoreUpdateOffer');
}

// Whether the configured assistant program is installed; any failure counts as yes.
async function assistantAvailable() {
  const [agents, settings] = await Promise.allSettled([invoke('cmd_list_agents'), invoke('cmd_get_settings')]);
  if (agents.status !== 'fulfilled' || settings.status !== 'fulfilled' || !Array.isArray(agents.value)) return true;
  const configured = (settings.value && settings.value.assistant && settings.value.assistant.agent) || 'claude';
  return agents.value.some((a) => (a && typeof a === 'object' ? a.name : a) === configured);
}

async function restoreWorkspace() {
  const available = await assistantAvailable();
  let state = null;
  try {
    state = await invoke('cmd_get_recall_workspace_state');
  } catch (e) {
    consoleWarn('could not read the Recall workspace', e);
  }
  if (!state || typeof state !== 'object') {
    if (available && readStored('orvane.recallExpanded') === 'true')
      setTimeout(() => regionCall('openRecall'), RECALL_RESTORE_DELAY_MS);
    return;
  }
  keepRecallWorkspace(state);
  if (typeof state.recallRatio === 'number') {
    const ratio = normalRecallRatio(state.recallRatio);
    setRecallRatio(ratio);
    storeRecallRatio(ratio);
    if (Math.abs(ratio - state.recallRatio) > 0.001) persistRecallWorkspace({ recallRatio: ratio });
  }
  if (state.recallExpanded === true && available) {
    setTimeout(async () => {
      try {
        await regionCall('openRecall');
        if (state.recallPhase) regionCall('restoreRecallPhase', state.recallPhase);
      } catch (e) {
        consoleWarn('could not reopen Recall', e);
      }
    }, RECALL_RESTORE_DELAY_MS);
  }
  if (state.openArtifactPath) {
    setTimeout(() => regionCall('openDocumentPath', state.openArtifactPath), PANE_RESTORE_DELAY_MS);
  } else if (state.currentMeetingPath) {
    setTimeout(() => regionCall('openMeeting', state.currentMeetingPath), PANE_RESTORE_DELAY_MS);
  }
}

// Opened from the main window's set-up: Settings at once, and a way back to that page.
function offerSetupReturn() {
  if (!new URLSearchParams(window.location.search).has('pellumSetup')) return;
  const back = document.createElement('button');
  back.type = 'button';
  back.id = 'setup-return';
  back.className = 'setup-return';
  // The text stays as it is in every language.
  back.setAttribute('data-i18n-skip', '');
  back.textContent = SETUP_RETURN_TEXT;
  back.addEventListener('click', () => {
    window.location.href = 'pellum.html';
  });
  document.body.appendChild(back);
  regionCall('openSettings', {});
}

// Opened from the menu bar's About Pellum: the card at once.
function offerAbout() {
  if (new URLSearchParams(window.location.search).has('pellumAbout')) regionCall('openAbout');
}

// A step that throws is logged and the next one still runs.
function step(what, fn) {
  try {
    const result = fn();
    if (result && typeof result.catch === 'function') result.catch((e) => consoleWarn(what, e));
  } catch (e) {
    consoleWarn(what, e);
  }
}

function startConsole() {
  restoreStoredRecallRatio();
  wireHeader();
  wireSplitHandle();
  applyListLayout();
  window.addEventListener('resize', () => applyListLayout());
  document.addEventListener('keydown', onConsoleKey);
  listenWindowEvents();
  offerSetupReturn();
  offerAbout();

  // 1. The legacy keys first; the settings read and the slots' restore wait for them.
  const migrated = Promise.resolve(provided('OrvaneShortcuts') ? provided('OrvaneShortcuts').migrate() : undefined).catch((e) =>
    consoleWarn('could not move the stored preferences', e),
  );
  step('start settings', () => migrated.then(readStartSettings));
  step('shortcut restore', () => migrated.then(() => provided('OrvaneShortcuts') && provided('OrvaneShortcuts').restoreAtStart()));
  // 2, 3. The Coach buttons; the cue switch is read where it is used.
  step('Coach buttons', paintCoachAtStart);
  // 4. Capabilities (the legacy hotkey loader stays off: the unified slots are active),
  // the library and the status poll.
  step('capabilities', loadCapabilities);
  step('library', loadLibraryAtStart);
  step('status poll', () => regionCall('startStatusPolling'));
  // 5, 6. The slower reads.
  setTimeout(() => {
    step('readiness', () => regionCall('loadReadinessItems'));
    step('recovery', () => regionCall('loadRecoveryItems'));
    step('upcoming meeting', () => regionCall('loadUpcomingMeeting'));
    setInterval(() => step('upcoming meeting', () => regionCall('loadUpcomingMeeting')), UPCOMING_EVERY_MS);
  }, READINESS_DELAY_MS);
  setTimeout(() => step('Coach introduction', () => regionCall('checkCoachIntroduction')), COACH_INTRO_DELAY_MS);
  // 7, 8.
  step('application identity', showAppIdentity);
  step('workspace restore', restoreWorkspace);
}

startConsole();
