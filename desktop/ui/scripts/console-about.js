// The console's update banner (offer to restart), What's New, About and the set-up of
// the `pellum` command-line tool. Values from the desktop (versions, paths, notes, error
// texts) are always inserted as text; release notes go through the one safe Markdown
// renderer. Any command shown for the user to paste quotes its path with the system's
// one shell-quoting rule.
import { invoke, listen, provide, regionCall, shell } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { OrvaneUpdateOffer } from './update-offer.js';
import { PellumReleaseNotes } from './release-notes.js';
import * as PellumClipboard from './clipboard.js';
import {
  $,
  button,
  closeOverlay,
  consoleBus,
  consoleState,
  consoleUsed,
  consoleWarn,
  el,
  givesWay,
  isOverlayOpen,
  onMac,
  openOverlay,
  readStored,
  setDisabled,
  setHidden,
  setText,
  setWidth,
  toggleClass,
  writeStored,
} from './console-core.js';
import { renderMarkdownInto } from './console-document.js';

const PENDING_UPDATE_KEY = 'orvane-pending-update';
const INSTALLED_NOTES_KEY = 'orvane-installed-update-notes';
const UPDATE_ACTIVE_PHASES = ['checking', 'downloading', 'verifying', 'installing', 'ready', 'error'];
const UPDATE_CANCEL_PHASES = ['checking', 'downloading', 'verifying', 'installing'];
const UPDATE_SPIN_PHASES = ['checking', 'downloading', 'verifying', 'installing'];
const PRODUCTION_BUNDLE_ID = 'com.pellum.desktop';
const DEV_BUNDLE_ID = 'com.pellum.desktop.dev';
// The website is the build's own (the capabilities answer), as the Help menu's is.
const PROJECT_PAGES = {
  website: () => consoleState.capabilities.website,
  releases: 'https://github.com/pellum/pellum/releases',
  discussions: 'https://github.com/pellum/pellum/discussions',
};

const appIdentity = { name: '', version: '', known: false };

// Safe words unchanged, anything else in single quotes with '\'' for a quote.
function shellQuote(word) {
  const text = String(word);
  if (text !== '' && /^[A-Za-z0-9_@%+=:,./-]+$/.test(text)) return text;
  return `'${text.replace(/'/g, "'\\''")}'`;
}

// 1024 steps; no decimals for bytes and for values of 10 or more.
function formatBytes(bytes) {
  let value = Number(bytes);
  if (!Number.isFinite(value) || value < 0) return '';
  const units = ['B', 'KB', 'MB', 'GB'];
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = unit === 0 || value >= 10 ? String(Math.round(value)) : value.toFixed(1);
  return `${shown} ${units[unit]}`;
}

// The set-up's failures are the installer's own sentences (paths included), shown as
// they are in a preformatted block; anything else still goes through PellumErrors.
function verbatimError(error) {
  if (typeof error === 'string' && error) return error;
  if (PellumErrors.isShaped(error)) return error.message;
  return PellumErrors.text(error);
}

const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

// A sentence of fixed words and values: values go in their own skipped spans, so the
// words translate and the values show exactly as the desktop gave them.
function fillSentence(el, parts) {
  el.replaceChildren(
    ...parts.map((part) => {
      if (typeof part === 'string') return document.createTextNode(part);
      const span = document.createElement(part.code ? 'code' : 'span');
      span.setAttribute('data-i18n-skip', '');
      span.textContent = String(part.v);
      return span;
    }),
  );
  return el;
}

// ---------------------------------------------------------------------------------
// The update banner

const updateState = {
  available: false,
  version: '',
  body: '',
  downloadBytes: null,
  phase: 'idle',
  downloadedBytes: null,
  totalBytes: null,
  bytesPerSec: null,
  etaSeconds: null,
  errorMessage: '',
  recoverable: false,
  canCancel: false,
};
let renderedNotesBody = null;

function resetUpdateState() {
  Object.assign(updateState, {
    available: false,
    version: '',
    body: '',
    downloadBytes: null,
    phase: 'idle',
    downloadedBytes: null,
    totalBytes: null,
    bytesPerSec: null,
    etaSeconds: null,
    errorMessage: '',
    recoverable: false,
    canCancel: false,
  });
}

function showUpdateOffer(offer, { store = false } = {}) {
  const o = offer || {};
  if (store) writeStored(PENDING_UPDATE_KEY, JSON.stringify({ version: o.version, body: o.body, downloadBytes: o.downloadBytes }));
  const size = isNumber(o.downloadBytes) ? o.downloadBytes : null;
  Object.assign(updateState, {
    available: true,
    version: o.version ? String(o.version) : '',
    body: typeof o.body === 'string' ? o.body : '',
    downloadBytes: size,
    totalBytes: size,
    phase: 'available',
    errorMessage: '',
    canCancel: false,
  });
  paintUpdateBanner();
}

function onUpdatePhase(p) {
  const e = p || {};
  if (e.phase) updateState.phase = String(e.phase);
  if (e.version) updateState.version = String(e.version);
  if (isNumber(e.totalBytes)) updateState.totalBytes = e.totalBytes;
  if (isNumber(e.downloadedBytes)) updateState.downloadedBytes = e.downloadedBytes;
  if (typeof e.canCancel === 'boolean') updateState.canCancel = e.canCancel;
  if (updateState.phase === 'ready') {
    if (updateState.version && updateState.body)
      writeStored(INSTALLED_NOTES_KEY, JSON.stringify({ version: updateState.version, body: updateState.body }));
    writeStored(PENDING_UPDATE_KEY, null);
  }
  paintUpdateBanner();
}

function onUpdateProgress(p) {
  const e = p || {};
  updateState.phase = 'downloading';
  if (isNumber(e.downloadedBytes)) updateState.downloadedBytes = e.downloadedBytes;
  if (isNumber(e.totalBytes)) updateState.totalBytes = e.totalBytes;
  updateState.bytesPerSec = isNumber(e.bytesPerSec) ? e.bytesPerSec : null;
  updateState.etaSeconds = isNumber(e.etaSeconds) ? e.etaSeconds : null;
  updateState.canCancel = true;
  paintUpdateBanner();
}

function onUpdateError(p) {
  const e = p || {};
  Object.assign(updateState, {
    phase: 'error',
    errorMessage: e.message ? PellumErrors.text(e.message) : 'Update failed.',
    recoverable: Boolean(e.recoverable),
    canCancel: false,
  });
  paintUpdateBanner();
}

// Each status poll's `updateState`. Only a phase of the self-update itself is merged: the
// idle record every poll carries must not raise a banner nor drop a shown offer.
function applyStatusUpdateState(state) {
  if (!state || typeof state !== 'object' || !UPDATE_ACTIVE_PHASES.includes(state.phase)) return;
  const same =
    updateState.phase === state.phase &&
    updateState.available &&
    (!state.version || updateState.version === String(state.version)) &&
    (!isNumber(state.totalBytes) || updateState.totalBytes === state.totalBytes) &&
    (!isNumber(state.downloadedBytes) || updateState.downloadedBytes === state.downloadedBytes);
  if (same && state.phase !== 'error') return;
  updateState.available = true;
  updateState.phase = state.phase;
  if (state.version) updateState.version = String(state.version);
  if (isNumber(state.totalBytes)) {
    updateState.totalBytes = state.totalBytes;
    updateState.downloadBytes = state.totalBytes;
  }
  if (isNumber(state.downloadedBytes)) updateState.downloadedBytes = state.downloadedBytes;
  updateState.bytesPerSec = isNumber(state.bytesPerSec) ? state.bytesPerSec : null;
  updateState.etaSeconds = isNumber(state.etaSeconds) ? state.etaSeconds : null;
  if (state.phase === 'error') {
    const message = state.errorMessage || state.error;
    updateState.errorMessage = message ? PellumErrors.text(message) : 'Update failed.';
    updateState.canCancel = false;
  }
  paintUpdateBanner();
}

function sessionRunning() {
  const s = consoleState.status || {};
  return Boolean(s.recording || s.starting || s.stopping || s.processing || (s.liveTranscript && s.liveTranscript.active));
}

function remainingText(seconds) {
  const s = Math.max(0, Math.round(seconds));
  if (s >= 60) return `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, '0')}s left`;
  return `${s}s left`;
}

function updateTexts() {
  const u = updateState;
  const v = u.version ? `v${u.version}` : 'latest';
  const total = isNumber(u.totalBytes) && u.totalBytes > 0 ? u.totalBytes : null;
  const sized = total !== null ? formatBytes(total) : '';
  switch (u.phase) {
    case 'checking':
      return { title: 'Checking update', line: 'Confirming the latest release before download starts.', meta: [], progress: null };
    case 'downloading': {
      const meta = [];
      if (isNumber(u.downloadedBytes)) meta.push(total !== null ? `${formatBytes(u.downloadedBytes)} / ${formatBytes(total)}` : `${formatBytes(u.downloadedBytes)} / unknown size`);
      if (isNumber(u.bytesPerSec)) meta.push(`${formatBytes(u.bytesPerSec)}/s`);
      if (isNumber(u.etaSeconds)) meta.push(remainingText(u.etaSeconds));
      const progress = total !== null ? Math.min(1, (u.downloadedBytes || 0) / total) : 0.1;
      return { title: 'Downloading update', line: sized ? `Downloading ${v} (${sized}).` : `Downloading ${v}.`, meta, progress };
    }
    case 'verifying':
      return { title: 'Verifying update', line: `Checking the ${v} signature before install.`, meta: sized ? [`${sized} downloaded`] : [], progress: 1 };
    case 'installing':
      return { title: 'Installing update', line: `Installing ${v} and preparing restart.`, meta: ['Cancel is disabled once install starts.'], progress: 1 };
    case 'ready':
      return { title: 'Ready to restart', line: `${v} is installed. Restarting automatically…`, meta: [], progress: null };
    case 'error':
      return { title: '✗ Update failed', line: 'The update did not finish cleanly.', meta: [], progress: null, error: u.errorMessage || 'Update failed.' };
    default: {
      const size = isNumber(u.downloadBytes) ? ` (${formatBytes(u.downloadBytes)})` : '';
      const restart = sessionRunning() ? 'restart automatically once you finish the current session' : 'restart automatically';
      const what = u.version ? `v${u.version}` : 'the new version';
      return {
        title: u.version ? `Update available (v${u.version})` : 'Update available',
        line: `The app will download ${what}${size}, verify the signature, and ${restart}. Your current recording will be preserved.`,
        meta: [],
        progress: null,
      };
    }
  }
}

function paintUpdateBanner() {
  const banner = $('update-banner');
  if (!banner) return;
  const u = updateState;
  const shown = u.available || UPDATE_ACTIVE_PHASES.includes(u.phase);
  setHidden(banner, !shown);
  if (!shown) return;
  toggleClass(banner, 'error-state', u.phase === 'error');
  toggleClass($('update-spinner'), 'spinning', UPDATE_SPIN_PHASES.includes(u.phase));
  const t = updateTexts();
  setText($('update-title'), t.title);
  setText($('update-line'), t.line);
  setHidden($('update-error'), !t.error);
  setText($('update-error'), t.error || '');
  const meta = $('update-meta');
  const metaKey = t.meta.join('\u0001');
  if (meta.dataset.shown !== metaKey) {
    meta.dataset.shown = metaKey;
    meta.replaceChildren(
      ...t.meta.flatMap((m, i) => (i ? [el('span', 'sep', ' · '), el('span', '', m)] : [el('span', '', m)])),
    );
  }
  setHidden(meta, t.meta.length === 0);
  setHidden($('update-progress-track'), t.progress === null);
  if (t.progress !== null) setWidth($('update-progress'), `${Math.round(t.progress * 1000) / 10}%`);
  const notes = $('update-notes');
  const withNotes = u.phase === 'available' && Boolean(u.body);
  setHidden(notes, !withNotes);
  if (withNotes && renderedNotesBody !== u.body) {
    renderedNotesBody = u.body;
    renderMarkdownInto($('update-notes-body'), u.body);
  }
  setHidden($('update-now'), u.phase !== 'available');
  setHidden($('update-retry'), !(u.phase === 'error' && u.recoverable));
  setHidden($('update-cancel'), !UPDATE_CANCEL_PHASES.includes(u.phase));
  setDisabled($('update-cancel'), !u.canCancel);
  const dismissable = u.phase === 'available' || u.phase === 'error';
  setHidden($('update-dismiss'), !dismissable);
  setText($('update-dismiss'), u.phase === 'error' ? 'Cancel' : 'Later');
}

function startUpdateInstall() {
  return invoke('cmd_install_update').catch((e) => {
    // A refusal with no remedy (a tree its package manager updates) offers no Retry.
    const recoverable = !PellumErrors.isFinal(e);
    Object.assign(updateState, { phase: 'error', errorMessage: PellumErrors.text(e), recoverable, canCancel: false });
    paintUpdateBanner();
  });
}

function dismissUpdate() {
  resetUpdateState();
  writeStored(PENDING_UPDATE_KEY, null);
  paintUpdateBanner();
}

// The stored offer, at start-up: shown again only while strictly newer than this build.
async function restoreUpdateOffer() {
  try {
    await ensureAppIdentity();
    OrvaneUpdateOffer.restore({
      storage: window.localStorage,
      app: { name: appIdentity.name, version: appIdentity.version },
      show: (offer) => showUpdateOffer(offer),
    });
  } catch (e) {
    consoleWarn('could not restore the update offer', e);
  }
}

function __orvaneDebugSimulateUpdate(scenario) {
  return invoke('cmd_debug_simulate_update', { scenario: String(scenario || '').toLowerCase() }).catch((e) =>
    consoleWarn('the update simulation failed', e),
  );
}

// ---------------------------------------------------------------------------------
// The application's identity (About's version line, the developer tools)

function setAppIdentity({ name, version } = {}) {
  appIdentity.name = name ? String(name) : '';
  appIdentity.version = version ? String(version) : '';
  appIdentity.known = true;
  setText($('about-version'), appIdentity.version ? `Desktop app v${appIdentity.version}` : '');
  setHidden($('update-dev-tools'), !appIdentity.name.includes('Dev'));
}

async function ensureAppIdentity() {
  if (appIdentity.known || !shell || !shell.app) return;
  const [name, version] = await Promise.all([shell.app.name(), shell.app.version()].map((p) => Promise.resolve(p).catch(() => '')));
  if (!appIdentity.known) setAppIdentity({ name, version });
}

// ---------------------------------------------------------------------------------
// What's New

const whatsNew = { record: null, marksSeen: false };

function readJsonStored(key) {
  const raw = readStored(key);
  if (!raw) return null;
  try {
    return JSON.parse(raw);
  } catch (e) {
    return null;
  }
}

// A body written before highlights existed, drawn as Markdown.
function markdownNotes(release) {
  const host = el('div', 'whats-new-notes');
  renderMarkdownInto(host, release.body);
  return host;
}

function openWhatsNew(record, { marksSeen }) {
  const r = { ...(record || {}) };
  // The program sends the notes of each release since the last one seen (its highlights
  // and smaller things, or the body of older notes); those stored when the update was
  // installed stand in for none.
  const releases = PellumReleaseNotes.releasesOf(r);
  let stored = '';
  if (!releases.length) {
    const kept = readJsonStored(INSTALLED_NOTES_KEY);
    if (kept && kept.version && r.version && String(kept.version) === String(r.version)) stored = String(kept.body || '');
    else if (kept) writeStored(INSTALLED_NOTES_KEY, null);
  }
  whatsNew.record = r;
  whatsNew.marksSeen = marksSeen;
  setText($('whats-new-version'), r.version ? `v${r.version}` : '');
  const body = $('whats-new-body');
  if (releases.length) {
    const titled = releases.length > 1;
    body.replaceChildren(...releases.map((release) => PellumReleaseNotes.releaseBlock(release, { titled, drawBody: markdownNotes })));
  } else if (stored) renderMarkdownInto(body, stored);
  else {
    const p = el('p', 'whats-new-fallback');
    if (r.previousVersion && r.previousVersion !== r.version) p.textContent = `You've updated from v${r.previousVersion} to v${r.version}.`;
    else p.textContent = `Release notes for v${r.version || ''} are not available offline right now.`;
    body.replaceChildren(p);
  }
  openOverlay('whats-new-overlay');
  refreshCliStatus({ forced: false });
}

// Whoever closes the layer (its buttons, the backdrop, the page's Escape rule), a dialog
// opened after an update marks the release seen once.
function onWhatsNewClosed() {
  const r = whatsNew.record;
  if (!r) return;
  whatsNew.record = null;
  if (!whatsNew.marksSeen) return;
  invoke('cmd_dismiss_whats_new').catch((e) => consoleWarn('could not mark What’s New seen', e));
  const stored = readJsonStored(INSTALLED_NOTES_KEY);
  if (stored && r.version && String(stored.version) === String(r.version)) writeStored(INSTALLED_NOTES_KEY, null);
}

async function checkWhatsNewAfterUpdate() {
  try {
    const record = await invoke('cmd_check_whats_new');
    // Unasked, it never comes over what the user began here; the main window says it too.
    if (record && record.show === true && !consoleUsed()) {
      openWhatsNew(record, { marksSeen: true });
      givesWay('whats-new-overlay', () => closeOverlay('whats-new-overlay'));
    }
  } catch (e) {
    consoleWarn('could not check What’s New', e);
  }
}

async function openWhatsNewOnDemand() {
  try {
    const record = await invoke('cmd_get_whats_new');
    openWhatsNew(record, { marksSeen: false });
  } catch (e) {
    consoleWarn('could not read What’s New', e);
  }
}

// ---------------------------------------------------------------------------------
// About

function openAbout() {
  // Before the start-up has named the build, About asks the shell itself.
  if (!appIdentity.known) ensureAppIdentity().catch((e) => consoleWarn('could not read the app version', e));
  paintAboutTray();
  paintAboutWebsite();
  openOverlay('about-overlay');
  refreshCliStatus({ forced: false });
}

function closeAbout() {
  closeOverlay('about-overlay');
}

function paintAboutTray() {
  setText(
    $('about-tray'),
    consoleState.capabilities && consoleState.capabilities.supportsTrayArtifactCopy
      ? 'Pellum keeps your conversations in local Markdown files that remain useful outside the app. Power-user tray actions copy the latest summary or transcript and try to paste it into your previous app when your desktop allows it.'
      : 'Pellum keeps your conversations in local Markdown files that remain useful outside the app. This desktop build focuses on recording, transcription, search, and Recall today; the tray’s copy and paste actions are not in it yet.',
  );
}

function paintAboutWebsite() {
  setDisabled($('about-website'), !consoleState.capabilities.website);
}

function openProjectPage(which) {
  const page = typeof PROJECT_PAGES[which] === 'function' ? PROJECT_PAGES[which]() : PROJECT_PAGES[which];
  if (!page || !shell || !shell.opener) return;
  Promise.resolve(shell.opener.open(page)).catch((e) => consoleWarn('could not open the page', e));
}

// ---------------------------------------------------------------------------------
// The command-line tool: status and set-up

let cliState = null;
let cliRequest = 0;

const CLI_METHOD_WORDS = {
  none: 'No CLI on PATH',
  bundled: 'Bundled with this app',
  cargo: 'Managed by cargo',
  brew: 'Managed by Homebrew',
  other: 'Custom install',
  conflict: 'Multiple binaries on PATH',
  unknown: 'Detection in progress…',
};

async function refreshCliStatus({ forced = false } = {}) {
  const request = ++cliRequest;
  try {
    const state = await invoke(forced ? 'cmd_cli_recheck' : 'cmd_cli_install_state');
    if (request !== cliRequest || !state || typeof state !== 'object') return;
    cliState = state;
  } catch (e) {
    consoleWarn('could not read the command-line tool state', e);
    return;
  }
  paintCliStatus();
}

function cliStatus(s) {
  const app = s.app_version || '?';
  const cli = s.path_version || '?';
  const setup = { label: 'Set up bundled CLI', run: beginCliSetup };
  if (s.translocated)
    return {
      line: onMac ? 'App is in App Translocation' : 'App is running from a temporary location',
      tone: 'warn',
      detail: onMac
        ? 'Move `Pellum.app` to your `/Applications` folder, then reopen and try again.'
        : 'Install Pellum under its install prefix, then reopen and try again.',
      actions: [{ label: 'Show fix command', run: () => openCliFix() }],
    };
  switch (s.install_method) {
    case 'none':
      return { line: `App v${app} · CLI not installed`, tone: 'stale', detail: '', actions: [{ label: 'Set up CLI', run: beginCliSetup, primary: true }] };
    case 'bundled':
      if (s.in_sync) return { line: `CLI v${cli} · in sync`, tone: 'ok', detail: '', actions: [] };
      return {
        line: `CLI v${cli} · app v${app}`,
        tone: 'stale',
        detail: 'The bundled link points at a different version. Repair it to match this app.',
        actions: [{ label: 'Repair CLI link', run: beginCliSetup }],
      };
    case 'cargo':
    case 'brew':
      return {
        line: `CLI v${cli} · installed separately`,
        tone: s.in_sync ? 'ok' : 'stale',
        detail: 'This command-line tool is managed outside Pellum. Use the bundled CLI setup to connect this app.',
        actions: [setup],
      };
    case 'other':
      if (s.in_sync) return { line: `CLI v${cli} · in sync`, tone: 'ok', detail: '', actions: [] };
      return {
        line: `CLI v${cli} · app v${app}`,
        tone: 'stale',
        detail: 'The `pellum` on your PATH is not managed by this app. Reinstall or update it however you originally installed.',
        actions: [],
      };
    case 'conflict': {
      const paths = Array.isArray(s.path_candidates) ? s.path_candidates.map(String) : [];
      return {
        line: `${paths.length} binaries on PATH`,
        tone: 'warn',
        detail: 'Multiple `pellum` binaries are on your PATH. The first wins; the others are shadowed.',
        paths,
        actions: [setup],
      };
    }
    default:
      return {
        line: 'CLI status unknown',
        tone: '',
        detail: 'Detection timed out. Re-check after a moment.',
        actions: [{ label: 'Re-check', run: () => refreshCliStatus({ forced: true }) }],
      };
  }
}

function cliStatusInto(into, status, extraActions, strong) {
  const line = el(strong ? 'strong' : 'div', `cli-status-line tone-${status.tone || 'none'}`, status.line);
  const parts = [line];
  if (status.detail) parts.push(el('p', 'cli-status-detail', status.detail));
  if (status.paths && status.paths.length) {
    const pre = el('pre', 'cli-status-paths', status.paths.join('\n'));
    pre.setAttribute('data-i18n-skip', '');
    parts.push(pre);
  }
  const actions = el('div', 'cli-status-actions');
  for (const a of [...status.actions, ...extraActions]) actions.append(button(a.label, a.run, a.primary ? 'primary' : ''));
  parts.push(actions);
  into.replaceChildren(...parts);
}

function paintCliStatus() {
  const card = $('about-cli-status');
  if (!cliState) return;
  const status = cliStatus(cliState);
  const method = el('div', 'cli-method', CLI_METHOD_WORDS[cliState.install_method] || CLI_METHOD_WORDS.unknown);
  if (card) {
    const holder = el('div');
    cliStatusInto(holder, status, [{ label: 'Re-check', run: () => refreshCliStatus({ forced: true }) }], false);
    card.replaceChildren(method, ...holder.childNodes);
  }
  const section = $('whats-new-cli');
  if (section) {
    const method = cliState.install_method;
    const wanted = (!cliState.in_sync || method === 'none' || method === 'conflict') && !cliState.snoozed;
    setHidden(section, !wanted);
    if (wanted) {
      const body = $('whats-new-cli-body');
      cliStatusInto(body, status, [{ label: 'I’ll do it myself', run: snoozeCli }], true);
    }
  }
}

async function snoozeCli() {
  setHidden($('whats-new-cli'), true);
  if (cliState) cliState.snoozed = true;
  try {
    await invoke('cmd_cli_snooze', { request: { days: 7 } });
  } catch (e) {
    consoleWarn('could not snooze the command-line reminder', e);
  }
}

function cliDialog(title, parts, actions) {
  const card = $('cli-setup-card');
  const heading = el('div', 'cli-setup-title', title);
  heading.setAttribute('role', 'heading');
  heading.setAttribute('aria-level', '2');
  const body = el('div', 'cli-setup-body');
  body.append(...parts);
  const row = el('div', 'cli-setup-actions');
  row.append(...actions);
  card.replaceChildren(heading, body, row);
  openOverlay('cli-setup-overlay');
}

function closeCliSetup() {
  closeOverlay('cli-setup-overlay');
}

// Begin set-up: a temporary location needs moving first; several bundles need a choice.
function beginCliSetup() {
  const s = cliState || {};
  if (s.translocated) return openCliFix();
  const bundles = Array.isArray(s.known_bundles) ? s.known_bundles : [];
  if (bundles.length > 1) return openCliPicker(bundles);
  const bundle = bundles[0] || { path: s.bundle_root, bundle_id: s.bundle_id, version: s.app_version, is_running: true, adhoc_signed: s.adhoc_signed };
  return openCliConfirm(bundle);
}

function openCliFix() {
  const s = cliState || {};
  const root = s.bundle_root || (onMac ? '/Applications/Pellum.app' : '');
  const parts = [];
  if (onMac) {
    parts.push(el('p', '', 'Pellum is running from a temporary App Translocation location. Setup can\'t write a stable symlink against it.'));
    parts.push(el('p', '', 'Move `Pellum.app` to your `/Applications` folder, then reopen and try again.'));
    const command = `xattr -dr com.apple.quarantine ${shellQuote(root)}`;
    const pre = el('pre', 'cli-command', command);
    pre.setAttribute('data-i18n-skip', '');
    parts.push(pre, el('p', '', 'Then reopen Pellum from `/Applications` and try again.'));
    const result = el('div', 'cli-fix-result');
    parts.push(result);
    const copy = button('Copy command', async () => {
      await copyCommand(command);
      copy.textContent = 'Copied';
      setTimeout(() => (copy.textContent = 'Copy command'), 1200);
    });
    const clear = button('Try to clear automatically', async () => {
      try {
        await invoke('cmd_cli_clear_quarantine');
        result.replaceChildren(el('p', 'ok', 'Cleared. Quit Pellum from the menu bar and reopen it from `/Applications` to take effect.'));
      } catch (e) {
        const pre2 = el('pre', 'cli-error', verbatimError(e));
        pre2.setAttribute('data-i18n-skip', '');
        result.replaceChildren(el('p', '', 'Couldn\'t clear automatically. Copy the command below and run it in Terminal:'), pre2);
      }
    });
    return cliDialog('Move app out of quarantine', parts, [copy, clear, button('Close', closeCliSetup)]);
  }
  // No quarantine on Linux: moving the program to a stable place is the whole fix.
  parts.push(el('p', '', 'Pellum is running from a temporary location. Setup can\'t write a stable symlink against it.'));
  parts.push(el('p', '', 'Install Pellum under its install prefix, then reopen and try again.'));
  if (root) parts.push(fillSentence(el('p'), ['Running from: ', { v: root, code: true }]));
  return cliDialog('Move app to a stable location', parts, [button('Close', closeCliSetup)]);
}

async function copyCommand(text) {
  try {
    await PellumClipboard.copyText(text);
  } catch (e) {
    consoleWarn('could not copy', e);
  }
}

function preselectedBundle(bundles) {
  return (
    bundles.find((b) => b.bundle_id === PRODUCTION_BUNDLE_ID) || bundles.find((b) => b.is_running) || bundles[0]
  );
}

function openCliPicker(bundles) {
  const chosen = preselectedBundle(bundles);
  let selected = chosen;
  const list = el('div', 'cli-bundles');
  bundles.forEach((b, i) => {
    const row = el('label', 'cli-bundle');
    const radio = document.createElement('input');
    radio.type = 'radio';
    radio.name = 'cli-bundle';
    radio.value = String(i);
    radio.checked = b === chosen;
    radio.addEventListener('change', () => {
      if (radio.checked) selected = b;
    });
    const text = el('span', 'cli-bundle-text');
    const path = el('span', 'cli-bundle-path', String(b.path || ''));
    path.setAttribute('data-i18n-skip', '');
    const meta = el('span', 'cli-bundle-meta');
    const values = el('span', '', `v${b.version || '?'} · ${b.bundle_id || ''}`);
    values.setAttribute('data-i18n-skip', '');
    meta.append(values);
    if (b.is_running) meta.append(el('span', '', ' · running'));
    text.append(path, meta);
    row.append(radio, text);
    list.append(row);
  });
  cliDialog(
    'Choose a Pellum bundle',
    [el('p', '', 'Multiple Pellum installs were found. Pick which one the CLI should point at. Updates to the selected bundle will keep the CLI in sync automatically.'), list],
    [button('Cancel', closeCliSetup), button('Continue', () => openCliConfirm(selected), 'primary')],
  );
}

function micNote() {
  return el(
    'p',
    'cli-note',
    onMac
      ? 'The first `pellum record` from a terminal triggers a separate microphone prompt for your terminal app.'
      : 'The first `pellum record` from a terminal uses the same microphone as the app; no separate permission prompt is needed.',
  );
}

function openCliConfirm(bundle) {
  const s = cliState || {};
  const b = bundle || {};
  const dev = b.bundle_id === DEV_BUNDLE_ID;
  const adhoc = typeof b.adhoc_signed === 'boolean' ? b.adhoc_signed : Boolean(s.adhoc_signed);
  const parts = [];
  if (dev)
    parts.push(el('p', 'cli-warning', 'Dev build. The CLI on your terminal will run the dev binary. Use this for QA only — uninstall before testing the production setup flow.'));
  if (adhoc)
    parts.push(
      el(
        'p',
        'cli-warning',
        onMac
          ? 'Ad-hoc signed. Microphone permission for the CLI may not behave correctly without a Developer ID signature. Release builds from the official DMG sign cleanly.'
          : 'Ad-hoc signed. Microphone permission for the CLI may not behave correctly without a Developer ID signature. Release builds from the official package sign cleanly.',
      ),
    );
  parts.push(el('p', 'cli-lead', 'Setup will:'));
  const list = el('ul', 'cli-steps');
  list.append(
    fillSentence(el('li'), ['Create `~/.local/bin/pellum` as a symlink into ', { v: b.path || '', code: true }, '.']),
    fillSentence(el('li'), ['Add `~/.local/bin` to your ', { v: s.shell || 'shell', code: true }, ' PATH if not already on it.']),
  );
  parts.push(list);
  parts.push(el('p', '', 'Future Pellum app updates will automatically update the CLI through the symlink — no extra step.'));
  parts.push(micNote());
  const run = button(dev ? 'Set up Dev CLI anyway' : 'Set up CLI', () => runCliSetup(b, run), 'primary');
  cliDialog('Set up CLI', parts, [button('Cancel', closeCliSetup), run]);
}

async function runCliSetup(bundle, runButton) {
  runButton.disabled = true;
  runButton.textContent = 'Setting up…';
  let outcome;
  try {
    outcome = await invoke('cmd_cli_setup_run', { request: { bundle_root: bundle.path || null } });
  } catch (e) {
    const pre = el('pre', 'cli-error', verbatimError(e));
    pre.setAttribute('data-i18n-skip', '');
    cliDialog('Set up CLI', [el('p', '', 'Setup failed:'), pre], [button('Close', closeCliSetup)]);
    return;
  }
  showCliSuccess(outcome || {});
  refreshCliStatus({ forced: true });
}

function showCliSuccess(outcome) {
  const link = outcome.symlink || {};
  const path = outcome.path || {};
  const parts = [];
  const arrow = { v: `${link.link || ''} → ${link.target || ''}`, code: true };
  parts.push(fillSentence(el('p'), link.already_correct ? ['Symlink was already correct: ', arrow, '.'] : ['Linked ', arrow, '.']));
  if (link.created_local_bin)
    parts.push(el('p', '', 'Created `~/.local/bin`. Other dev tools (pipx, npm, etc.) may also use this directory — that\'s fine.'));
  if (link.backup) parts.push(fillSentence(el('p'), ['Backed up the previous file to ', { v: link.backup, code: true }, '.']));
  const files = Array.isArray(path.files_touched) ? path.files_touched.join(', ') : String(path.files_touched || '');
  if (path.action === 'appended')
    parts.push(
      fillSentence(el('p'), [
        'Added `~/.local/bin` to your ',
        { v: path.shell || '' },
        ' PATH (',
        { v: files, code: true },
        '). Open a new terminal to pick it up.',
      ]),
    );
  else if (path.action === 'fish-add-path')
    parts.push(el('p', '', 'Added `~/.local/bin` to your fish universal PATH. Open a new fish session to pick it up.'));
  else if (path.action === 'manual') {
    parts.push(el('p', '', 'Add this to your shell config and restart your terminal:'));
    const pre = el('pre', 'cli-command', String(path.manual_snippet || ''));
    pre.setAttribute('data-i18n-skip', '');
    parts.push(pre);
  } else if (path.action === 'skipped')
    parts.push(el('p', '', '`~/.local/bin` is already on your PATH — no shell config changes needed.'));
  // The program's own sentence: a start-up file it could not read, or a login shell
  // that adds the folder by itself.
  if (path.note) {
    const note = el('p', '', String(path.note));
    note.setAttribute('data-i18n-skip', '');
    parts.push(note);
  }
  parts.push(el('p', '', 'Open a new terminal and run `pellum --version` to confirm.'));
  parts.push(micNote());
  cliDialog('CLI ready', parts, [button('Done', closeCliSetup, 'primary')]);
}

// ---------------------------------------------------------------------------------
// Wiring

function closeOnBackdrop(id, close) {
  const layer = $(id);
  if (layer) layer.addEventListener('click', (event) => event.target === layer && close());
}

function wireAboutAndUpdates() {
  if (!$('update-banner')) return;
  $('update-now').addEventListener('click', startUpdateInstall);
  $('update-retry').addEventListener('click', startUpdateInstall);
  $('update-cancel').addEventListener('click', () =>
    invoke('cmd_cancel_update_install').catch((e) => consoleWarn('could not cancel the update', e)),
  );
  $('update-dismiss').addEventListener('click', dismissUpdate);
  $('update-dev-trigger').addEventListener('click', () =>
    showUpdateOffer({ version: '0.12.0', body: '', downloadBytes: 48 * 1024 * 1024 }),
  );
  for (const b of document.querySelectorAll('#update-dev-tools [data-scenario]'))
    b.addEventListener('click', () => __orvaneDebugSimulateUpdate(b.dataset.scenario));

  $('whats-new-done').addEventListener('click', () => closeOverlay('whats-new-overlay'));
  closeOnBackdrop('whats-new-overlay', () => closeOverlay('whats-new-overlay'));
  new MutationObserver(() => {
    if (!isOverlayOpen('whats-new-overlay')) onWhatsNewClosed();
  }).observe($('whats-new-overlay'), { attributes: true, attributeFilter: ['class'] });
  closeOnBackdrop('cli-setup-overlay', closeCliSetup);

  closeOnBackdrop('about-overlay', closeAbout);
  $('about-close').addEventListener('click', closeAbout);
  $('about-website').addEventListener('click', () => openProjectPage('website'));
  $('about-releases').addEventListener('click', () => openProjectPage('releases'));
  $('about-discussions').addEventListener('click', () => openProjectPage('discussions'));
  $('about-whats-new').addEventListener('click', () => openWhatsNewOnDemand());
  $('about-settings').addEventListener('click', () => {
    closeAbout();
    regionCall('openSettings');
  });

  // What About says of this build follows its capabilities when they arrive: opened
  // first of all (from the menu), it was drawn from the defaults.
  paintAboutWebsite();
  consoleBus.on('capabilities', () => {
    paintAboutTray();
    paintAboutWebsite();
  });
  consoleBus.on('status', () => {
    if (updateState.phase === 'available') paintUpdateBanner();
  });
  listen('update-ready', (e) => showUpdateOffer(e && e.payload, { store: true }));
  listen('update://phase', (e) => onUpdatePhase(e && e.payload));
  listen('update://progress', (e) => onUpdateProgress(e && e.payload));
  listen('update://error', (e) => onUpdateError(e && e.payload));
  paintUpdateBanner();
  paintAboutTray();
}

wireAboutAndUpdates();

provide({
  shellQuote,
  updateState,
  applyStatusUpdateState,
  restoreUpdateOffer,
  __orvaneDebugSimulateUpdate,
  setAppIdentity,
  checkWhatsNewAfterUpdate,
  openWhatsNewOnDemand,
  openAbout,
  closeAbout,
  beginCliSetup,
});
