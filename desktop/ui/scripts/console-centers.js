// The console's Jobs, Recovery and Readiness centers and the dictation set-up nudge on
// the Readiness chip. The application can be slow to answer (the inventories run on
// one background worker), so every wait has a display deadline, every center paints an
// explicit state, and generation numbers decide which late answer may still paint.
import { invoke, provide, provided, regionCall, shell } from './bridge.js';
import { PellumDuration } from './duration.js';
import { PellumErrors } from './user-errors.js';
import { readCheck } from './checks.js';
import { OrvaneI18n } from './i18n.js';
import {
  $,
  closeOverlay,
  consoleBus,
  consoleState,
  consoleWarn,
  isOverlayOpen,
  onMac,
  openOverlay,
  readStored,
  setData,
  setDisabled,
  setHidden,
  setText,
  toggleClass,
  writeStored,
} from './console-core.js';

const CENTER_DEADLINE_MS = 5000;
const RETRY_ALL_CLOSE_MS = 450;
const RETRY_ALL_PARTIAL_MS = 1600;
const RETRY_ALL_SHORT_MS = 1200;
const JOBS_LIMIT = 24;
const NUDGE_VERSION_KEY = 'orvane.dictationPermissionNudgeVersion';
const RUNNING_JOB_STATES = ['queued', 'transcribing', 'transcript-only', 'diarizing', 'summarizing', 'saving'];
// Every terminal state: a recording with no speech is as finished as a complete one.
const FINISHED_JOB_STATES = ['complete', 'failed', 'needs-review', 'nothing-to-transcribe'];
const JOB_STATE_LABELS = {
  queued: 'Queued',
  transcribing: 'Transcribing',
  'transcript-only': 'Transcript Ready',
  diarizing: 'Separating Speakers',
  summarizing: 'Summarizing',
  saving: 'Saving',
  'needs-review': 'Needs Review',
  'nothing-to-transcribe': 'Nothing to transcribe',
  complete: 'Complete',
  failed: 'Failed',
};
const JOB_TITLES = { 'quick-thought': 'Quick thought', dictation: 'Dictation', 'live-transcript': 'Live meeting' };
const DICTATION_PERMISSION_KINDS = ['microphone', 'inputMonitoring', 'accessibility', 'automation'];

// ----- shared helpers -----

function centerEl(tag, className, textValue) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (textValue !== undefined && textValue !== null) el.textContent = String(textValue);
  return el;
}
function centerOutside(tag, className, textValue) {
  const el = centerEl(tag, className, textValue);
  el.setAttribute('data-i18n-skip', '');
  return el;
}
// A line of a card's head (its title, its state, "Optional"): a paragraph, since a plain
// span in that row of boxes is held by no accessible node of its own, and an assistive
// technology that first looks once the center is drawn never reads it.
function headLine(className, textValue, outside = false) {
  return (outside ? centerOutside : centerEl)('p', className, textValue);
}
function centerButton(label, className, onClick) {
  const b = centerEl('button', className, label);
  b.type = 'button';
  b.addEventListener('click', onClick);
  return b;
}
const filled = (v) => v !== undefined && v !== null && String(v).trim() !== '';
const parentFolder = (path) => {
  const p = String(path || '').replace(/\/+$/, '');
  const at = p.lastIndexOf('/');
  return at > 0 ? p.slice(0, at) : at === 0 ? '/' : p;
};
const chipOf = (countId) => {
  const count = $(countId);
  return count ? count.closest('button, .chip, [role="button"]') || count.parentElement : null;
};
function openPath(path) {
  return invoke('cmd_open_file', { path }).catch((e) => consoleWarn('could not open a file', e));
}
function folderButton(path) {
  const label = (consoleState.capabilities && consoleState.capabilities.folderRevealLabel) || 'Show in Folder';
  return centerButton(label, 'center-action', () => openPath(parentFolder(path)));
}
// "Mar 2, 2026, 10:00 AM", in the page's language.
function centerDateText(value) {
  if (!filled(value)) return '';
  return PellumDuration.date(value, { month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit' });
}
function elapsedSince(value) {
  const d = new Date(value);
  if (!filled(value) || Number.isNaN(d.getTime())) return '';
  const secs = Math.max(0, Math.floor((Date.now() - d.getTime()) / 1000));
  return secs >= 60 ? `${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, '0')} elapsed` : `${secs}s elapsed`;
}

// A wait the page bounds; the application's request goes on behind it.
function pageDeadlineError(label) {
  return { pageDeadline: true, message: `${label} is taking longer than expected. The background check is still limited to one worker.` };
}
function withDisplayDeadline(promise, label, ms = CENTER_DEADLINE_MS) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(pageDeadlineError(label)), ms);
    promise.then(
      (v) => (clearTimeout(timer), resolve(v)),
      (e) => (clearTimeout(timer), reject(e)),
    );
  });
}
// "{prefix} {error}": our own deadline text goes through the catalogs, the program's
// error text is shown as it came.
function errorLine(className, prefix, error) {
  const line = centerEl('div', className);
  const reason = error && error.pageDeadline ? centerEl('span', '', error.message) : centerOutside('span', '', PellumErrors.text(error));
  line.append(centerEl('span', '', prefix), ' ', reason);
  return line;
}
function closeCenterOnBackdrop(id, close) {
  const overlay = $(id);
  if (overlay) overlay.addEventListener('click', (e) => e.target === overlay && close());
}

// ----- Jobs Center -----

const jobsCenter = { request: 0, lastActive: false };

function setJobsCount(n) {
  const count = Number(n) || 0;
  setText($('jobs-count'), String(count));
  toggleClass(chipOf('jobs-count'), 'active', count > 0);
}

async function openJobsCenter() {
  openOverlay('jobs-overlay');
  await loadJobsCenter();
}
function closeJobsCenter() {
  closeOverlay('jobs-overlay');
}
async function loadJobsCenter() {
  const request = ++jobsCenter.request;
  let jobs;
  try {
    jobs = await invoke('cmd_processing_jobs', { limit: JOBS_LIMIT });
  } catch (e) {
    consoleWarn('could not read the processing jobs', e);
    jobs = [];
  }
  if (request !== jobsCenter.request) return;
  paintJobs(Array.isArray(jobs) ? jobs.filter((j) => j && typeof j === 'object') : []);
}

function paintJobs(jobs) {
  const box = $('jobs-list');
  if (!jobs.length) {
    box.replaceChildren(centerEl('p', 'center-empty', 'No processing jobs right now.'));
    return;
  }
  const active = jobs.filter((j) => !FINISHED_JOB_STATES.includes(j.state));
  const recent = jobs.filter((j) => FINISHED_JOB_STATES.includes(j.state));
  const parts = [];
  for (const [heading, section] of [
    ['ACTIVE', active],
    ['RECENT', recent],
  ]) {
    if (!section.length) continue;
    parts.push(centerEl('h3', 'center-section-title', heading), ...section.map((j) => jobCard(j, section)));
  }
  box.replaceChildren(...parts);
}

// The detail line of a job card, with the queue counted within its section.
function jobDetail(job, section) {
  const line = centerEl('div', 'center-card-detail');
  const queued = section.filter((j) => j.state === 'queued');
  const running = section.filter((j) => j.state !== 'queued' && !FINISHED_JOB_STATES.includes(j.state)).length;
  const counts = () => line.append(' ', centerEl('span', '', `· ${running} running · ${queued.length} waiting`));
  if (filled(job.error)) line.append(centerOutside('span', '', job.error));
  else if (job.state === 'queued') {
    const place = queued.indexOf(job);
    line.append(centerEl('span', '', place >= 0 ? `Waiting in queue (${place + 1} of ${queued.length})` : 'Waiting in queue.'));
    counts();
  } else if (job.state === 'transcribing') {
    line.append(filled(job.stage) ? centerOutside('span', '', job.stage) : centerEl('span', '', 'Transcribing meeting'));
    counts();
  } else if (job.state === 'transcript-only') {
    line.append(centerEl('span', '', 'Transcript is ready. The richer summary is still running.'));
    counts();
  } else if (job.state === 'complete') line.append(centerEl('span', '', 'Finished processing.'));
  else if (job.state === 'needs-review') line.append(centerEl('span', '', 'Transcript needs review. Raw capture was preserved for retry.'));
  else if (job.state === 'nothing-to-transcribe') line.append(centerEl('span', '', 'No speech was found in this recording.'));
  else {
    line.append(filled(job.stage) ? centerOutside('span', '', job.stage) : centerEl('span', '', 'Processing in the background.'));
    counts();
  }
  return line;
}

function jobMeta(job) {
  const parts = [];
  if (RUNNING_JOB_STATES.includes(job.state)) {
    parts.push(job.mode === 'quick-thought' ? 'Quick thought' : job.mode === 'live-transcript' ? 'Live meeting' : 'Meeting');
    if (job.state === 'queued') {
      const waited = elapsedSince(job.createdAt);
      parts.push(waited ? `waiting ${waited}` : 'waiting');
    } else {
      const ran = elapsedSince(job.startedAt || job.createdAt);
      if (ran) parts.push(`running ${ran}`);
    }
  } else parts.push(job.mode === 'quick-thought' ? 'Quick thought' : 'Meeting');
  const meta = centerEl('div', 'center-card-meta');
  parts.forEach((p, i) => meta.append(...(i ? [' · '] : []), centerEl('span', '', p)));
  const date = centerDateText(job.finishedAt || job.startedAt || job.createdAt);
  if (date) meta.append(' · ', centerOutside('span', '', date));
  if (job.wordCount !== null && job.wordCount !== undefined && Number.isFinite(Number(job.wordCount)))
    meta.append(' · ', centerEl('span', '', `${Number(job.wordCount)} words`));
  return meta;
}

function jobCard(job, section) {
  const card = centerEl('article', 'center-card job-card');
  card.dataset.state = String(job.state || '');
  const head = centerEl('div', 'center-card-head');
  const title = filled(job.title) ? headLine('center-card-title', job.title, true) : headLine('center-card-title', JOB_TITLES[job.mode] || 'Meeting recording');
  head.append(title, headLine('center-badge', JOB_STATE_LABELS[job.state] || 'Processing'));
  card.append(head, jobDetail(job, section));
  const path = filled(job.outputPath) ? job.outputPath : job.audioPath;
  if (filled(path)) card.append(centerOutside('div', 'center-card-path', path));
  card.append(jobMeta(job));

  const actions = centerEl('div', 'center-card-actions');
  if (filled(job.outputPath)) {
    const label = ['transcript-only', 'needs-review'].includes(job.state) ? 'Open Transcript' : 'Open';
    actions.append(
      centerButton(label, 'center-action', () => {
        closeJobsCenter();
        regionCall('openMeeting', job.outputPath);
      }),
    );
  }
  if (filled(job.audioPath)) actions.append(centerButton(filled(job.outputPath) ? 'Open Capture' : 'Open', 'center-action', () => openPath(job.audioPath)));
  if (filled(path)) actions.append(folderButton(path));
  if (job.state === 'failed' || job.state === 'needs-review') {
    const retry = centerButton(job.state === 'needs-review' ? 'Retry Audio' : 'Queue Again', 'center-action', async () => {
      retry.disabled = true;
      try {
        await invoke('cmd_retry_processing_job', { jobId: job.id });
      } catch (error) {
        retry.disabled = false;
        PellumErrors.render($('jobs-error'), error);
        $('jobs-error').hidden = false;
        return;
      }
      $('jobs-error').hidden = true;
      await loadJobsCenter();
      regionCall('pollStatusNow');
    });
    actions.append(retry);
  }
  card.append(actions);
  return card;
}

// A capture that finished while the center is open shows up in it.
consoleBus.on('status', (s) => {
  const active = Boolean(s && (s.starting || s.recording || s.processing || (s.liveTranscript && s.liveTranscript.active)));
  if (jobsCenter.lastActive && !active && isOverlayOpen('jobs-overlay')) loadJobsCenter();
  jobsCenter.lastActive = active;
});

// ----- Recovery Center -----

const recovery = {
  generation: 0,
  inFlight: null, // the one inventory request, shared by loads
  items: [],
  bulkErrors: [],
  retryAll: { running: false, showing: false, label: '' },
};

function recoveryPlace() {
  const label = (consoleState.capabilities && consoleState.capabilities.folderRevealLabel) || 'Show in Folder';
  if (label === 'Show in Finder') return 'Finder';
  if (label === 'Show in Explorer') return 'Explorer';
  return 'a folder';
}

async function openRecoveryCenter() {
  setText(
    $('recovery-subtitle'),
    `Retry preserved captures and watched files that failed to process, or open them directly in ${recoveryPlace()}.`,
  );
  openOverlay('recovery-overlay');
  await loadRecoveryItems();
}
function closeRecoveryCenter() {
  closeOverlay('recovery-overlay');
}

async function loadRecoveryItems() {
  const generation = ++recovery.generation;
  setText($('recovery-count'), '…');
  $('recovery-list').replaceChildren(centerEl('p', 'center-empty', 'Checking for recovery items in the background...'));
  if (!recovery.inFlight) {
    const request = invoke('cmd_recovery_items');
    recovery.inFlight = request;
    const done = () => {
      if (recovery.inFlight === request) recovery.inFlight = null;
    };
    request.then(done, done);
  }
  const request = recovery.inFlight;
  try {
    const items = await withDisplayDeadline(request, 'Recovery inventory');
    paintRecovery(generation, items, null);
  } catch (error) {
    paintRecovery(generation, null, error);
    if (!error || !error.pageDeadline) return;
    // The inventory is still running: its answer paints if no newer load started.
    request.then(
      (items) => paintRecovery(generation, items, null),
      (e) => paintRecovery(generation, null, e),
    );
  }
}

function paintRecovery(generation, items, error) {
  if (generation !== recovery.generation) return;
  const chip = chipOf('recovery-count');
  const box = $('recovery-list');
  if (error) {
    recovery.items = [];
    setText($('recovery-count'), '!');
    toggleClass(chip, 'active', true);
    box.replaceChildren(errorLine('center-error', 'Recovery inventory is unavailable right now:', error));
  } else {
    recovery.items = (Array.isArray(items) ? items : []).filter((i) => i && typeof i === 'object');
    setText($('recovery-count'), String(recovery.items.length));
    toggleClass(chip, 'active', recovery.items.length > 0);
    box.replaceChildren(
      ...(recovery.items.length ? recovery.items.map(recoveryCard) : [centerEl('p', 'center-empty', 'No recovery items right now.')]),
    );
  }
  paintRetryAll();
  paintBulkErrors();
}

function recoveryRetryButton(item) {
  const kind = String(item.kind || '');
  if (kind === 'watch-needs-ffmpeg' || kind === 'watch-failed-needs-ffmpeg') {
    const b = centerButton('Install ffmpeg first', 'center-action', () => {});
    b.disabled = true;
    b.title =
      kind === 'watch-failed-needs-ffmpeg'
        ? 'Install ffmpeg, then restart the watcher. This failed import remains preserved in Recovery Center.'
        : 'Install ffmpeg, then restart the watcher. Your original file is untouched.';
    return b;
  }
  if (kind === 'watch-root-preserved') {
    const b = centerButton('Restart watcher', 'center-action', () => {});
    b.disabled = true;
    b.title = 'Finish copying the file, then restart the folder watcher. Recovery Center will not process a watch-root file independently.';
    return b;
  }
  const b = centerButton(item.retry_type === 'memo' ? 'Retry as Memo' : 'Retry as Meeting', 'center-action center-primary', async () => {
    b.disabled = true;
    try {
      await invoke('cmd_retry_recovery', { path: item.path, contentType: item.retry_type });
    } catch (error) {
      b.disabled = false;
      recovery.bulkErrors.push({ path: item.path, error: PellumErrors.text(error) });
      paintBulkErrors();
      return;
    }
    closeRecoveryCenter();
    regionCall('pollStatusNow');
  });
  return b;
}

function recoveryCard(item) {
  const card = centerEl('article', 'center-card recovery-card');
  const date = centerDateText(item.modified_at);
  const head = centerEl('div', 'center-card-head');
  head.append(
    date || filled(item.title) ? headLine('center-card-title', date || item.title, true) : headLine('center-card-title', 'Recovery item'),
    headLine('center-badge', String(item.kind || '').replace(/-/g, ' '), true),
  );
  card.append(head);
  if (filled(item.detail)) card.append(centerOutside('div', 'center-card-detail', item.detail));
  if (filled(item.path)) card.append(centerOutside('div', 'center-card-path', item.path));
  const actions = centerEl('div', 'center-card-actions');
  actions.append(recoveryRetryButton(item));
  if (filled(item.path)) actions.append(centerButton('Open', 'center-action', () => openPath(item.path)), folderButton(item.path));
  card.append(actions);
  return card;
}

function paintRetryAll() {
  const b = $('recovery-retry-all');
  const state = recovery.retryAll;
  setHidden(b, !recovery.items.length && !state.running && !state.showing);
  if (state.running) {
    setText(b, 'Retrying...');
    setDisabled(b, true);
  } else if (state.showing) {
    setText(b, state.label);
    setDisabled(b, true);
  } else {
    setText(b, recovery.items.length > 1 ? `Retry all (${recovery.items.length})` : 'Retry all');
    setDisabled(b, false);
  }
}

function paintBulkErrors() {
  const box = $('recovery-bulk-errors');
  const n = recovery.bulkErrors.length;
  box.hidden = n === 0;
  if (!n) {
    box.replaceChildren();
    return;
  }
  const rows = recovery.bulkErrors.map((f) => {
    const row = centerEl('div', 'center-bulk-row');
    row.append(filled(f.error) ? centerOutside('div', 'center-bulk-error', f.error) : centerEl('div', 'center-bulk-error', 'This item could not be queued.'));
    if (filled(f.path)) row.append(centerOutside('div', 'center-card-path', f.path));
    return row;
  });
  box.replaceChildren(centerEl('h3', 'center-section-title', n === 1 ? '1 item need individual attention' : `${n} items need individual attention`), ...rows);
}

function showRetryAllResult(label, ms, after) {
  recovery.retryAll.showing = true;
  recovery.retryAll.label = label;
  paintRetryAll();
  setTimeout(() => {
    recovery.retryAll.showing = false;
    paintRetryAll();
    if (after) after();
  }, ms);
}

async function retryAllRecovery() {
  const state = recovery.retryAll;
  if (state.running || state.showing) return;
  state.running = true;
  recovery.bulkErrors = [];
  paintBulkErrors();
  paintRetryAll();
  let result;
  let failure;
  try {
    result = (await invoke('cmd_retry_all_recovery')) || {};
  } catch (error) {
    failure = error;
  }
  state.running = false;
  if (failure !== undefined) {
    recovery.bulkErrors = [{ path: '', error: PellumErrors.text(failure) }];
    paintBulkErrors();
    showRetryAllResult('Retry failed', RETRY_ALL_SHORT_MS);
    return;
  }
  const queued = Number(result.queued) || 0;
  const failed = (Array.isArray(result.failed) ? result.failed : []).filter((f) => f && typeof f === 'object');
  recovery.bulkErrors = failed.map((f) => ({ path: f.path, error: f.error }));
  if (queued > 0 && !failed.length) showRetryAllResult(`Queued ${queued}`, RETRY_ALL_CLOSE_MS, closeRecoveryCenter);
  else if (queued > 0) showRetryAllResult(`Queued ${queued}; ${failed.length} need attention`, RETRY_ALL_PARTIAL_MS);
  else showRetryAllResult('Nothing queued', RETRY_ALL_SHORT_MS);
  paintBulkErrors();
  loadRecoveryItems();
  regionCall('pollStatusNow');
}

// ----- Readiness Center -----

const readiness = { request: 0, scope: 'all', rowsInFlight: null };

// The desktop runs one permission inventory at a time and refuses a second call while
// it runs, so the center and the nudge share the request in flight, and one another
// window asked for waits for that one's check to end (readCheck).
function permissionRows() {
  if (!readiness.rowsInFlight) {
    const request = readCheck('cmd_macos_permission_rows');
    readiness.rowsInFlight = request;
    const done = () => {
      if (readiness.rowsInFlight === request) readiness.rowsInFlight = null;
    };
    request.then(done, done);
  }
  return readiness.rowsInFlight;
}
const PERMISSIONS_LABEL = onMac ? 'macOS permission checks' : 'System permission checks';

function readinessChip() {
  return $('readiness-chip');
}

// A dictation shortcut the desktop watches through its own key monitor rather than
// registering it (its settings name such a key so): only that one needs global key
// monitoring.
const NATIVE_DICTATION_KEYS = new Set(['CapsLock', 'fn', 'IntlBackslash']);
function nativeDictationKey(shortcut) {
  return Boolean(shortcut && shortcut.enabled === true && NATIVE_DICTATION_KEYS.has(shortcut.shortcut));
}

function readinessItemFromRow(row, scope, shortcut) {
  const usable = row.runtimeUsable === true;
  let state = 'attention';
  if (row.status === 'unsupported') state = 'unsupported';
  else if (row.status === 'not_needed' || usable) state = 'ready';
  const uses = (Array.isArray(row.requiredFor) ? row.requiredFor : []).filter(filled);
  const detail = [];
  if (filled(row.detail)) detail.push({ outside: row.detail });
  if (uses.length) detail.push({ text: `Used for: ${uses.join(', ')}.` });
  if (row.status === 'granted' && !usable)
    detail.push({
      text: onMac
        ? 'macOS reports this as granted, but the current process cannot use it yet.'
        : 'The system reports this as granted, but the current process cannot use it yet.',
    });
  const item = {
    // Input Monitoring is a Mac permission; what a Linux desktop lacks or gives is global
    // key monitoring, which no permission grants.
    label: !onMac && row.kind === 'inputMonitoring' ? 'Global key monitoring' : `${row.label || row.kind} permission`,
    state,
    detail,
    optional: row.optional === true,
    settingsUrl: row.settingsUrl,
    restartRecommended: row.restartRecommended === true,
    permission: true,
  };
  if (scope === 'dictation') applyDictationOverride(item, row, usable, shortcut);
  return item;
}

// In the dictation scope each capability says what dictation needs of it.
function applyDictationOverride(item, row, usable, shortcut) {
  const say = (text) => (item.detail = [{ text }]);
  if (row.kind === 'microphone') {
    item.optional = false;
    say(
      usable
        ? 'Ready to listen when you start dictation.'
        : onMac
          ? 'Needed only when you dictate. macOS asks at first use; no recording starts from this screen.'
          : 'Needed only when you dictate. Your system may ask at first use; no recording starts from this screen.',
    );
  } else if (row.kind === 'inputMonitoring') {
    const needed = nativeDictationKey(shortcut);
    item.optional = !needed;
    if (needed) {
      const label = dictationShortcutLabel(shortcut);
      if (usable) say(`${label} works while another app is active.`);
      else say(onMac ? `${label} needs Input Monitoring to work outside Pellum.` : `${label} needs global key monitoring to work outside Pellum.`);
    } else say(onMac ? 'Only needed for fn or Caps Lock. Standard shortcuts do not use Input Monitoring.' : 'Only needed for Caps Lock. Standard shortcuts do not use global key monitoring.');
  } else if (row.kind === 'accessibility') {
    item.optional = true;
    say(
      usable
        ? 'Available for richer focused-app and window context.'
        : 'Optional for dictation. It improves app and window context, but Pellum still attempts the real paste operation without treating this check as proof.',
    );
  } else if (row.kind === 'automation') {
    item.label = 'Paste automation';
    item.optional = false;
    say(
      onMac
        ? 'macOS asks when Pellum first sends the paste shortcut to another app. If that operation is declined or blocked, your transcript stays safely on the clipboard.'
        : 'Your desktop may ask when Pellum first sends the paste shortcut to another app. If that operation is declined or blocked, your transcript stays safely on the clipboard.',
    );
  }
}

// The shortcut as the slots show it; the slots' own formatter when the page has it.
function dictationShortcutLabel(shortcut) {
  const slots = provided('OrvaneShortcuts');
  const raw = String(shortcut.shortcut || '');
  if (slots && typeof slots.label === 'function') {
    try {
      const shown = slots.label(raw);
      if (filled(shown)) return String(shown);
    } catch (e) {
      consoleWarn('could not name the dictation shortcut', e);
    }
  }
  return raw.replace(/CmdOrCtrl|CommandOrControl/g, onMac ? 'Cmd' : 'Ctrl').replace(/Option|Alt/g, onMac ? 'Option' : 'Alt');
}

function inventoryItem(i) {
  return {
    label: i.label || '',
    labelOutside: true,
    state: String(i.state || 'attention'),
    detail: filled(i.detail) ? [{ outside: i.detail }] : [],
    optional: i.optional === true,
    permission: false,
  };
}
function failedItem(label, prefix, error) {
  return { label, state: 'attention', detail: [{ prefix, error }], optional: false, permission: false };
}

// Reads every check again; a recheck keeps the cards on screen while it reads.
async function loadReadinessItems(scope = readiness.scope, { keepCards = false } = {}) {
  const request = ++readiness.request;
  readiness.scope = scope === 'dictation' ? 'dictation' : 'all';
  paintReadinessHead();
  if (!keepCards) $('readiness-list').replaceChildren(centerEl('p', 'center-empty', 'Checking now…'));
  const [inventory, rows, safety, shortcut] = await Promise.allSettled([
    readiness.scope === 'all' ? withDisplayDeadline(readCheck('cmd_permission_center'), 'Readiness inventory') : Promise.resolve([]),
    withDisplayDeadline(permissionRows(), PERMISSIONS_LABEL),
    invoke('cmd_permission_restart_safety'),
    invoke('cmd_dictation_shortcut_settings'),
  ]);
  if (request !== readiness.request) return;
  const items = [];
  const shortcutSettings = shortcut.status === 'fulfilled' ? shortcut.value : null;
  if (rows.status === 'fulfilled') {
    let list = (Array.isArray(rows.value) ? rows.value : []).filter((r) => r && typeof r === 'object');
    if (readiness.scope === 'dictation') list = list.filter((r) => DICTATION_PERMISSION_KINDS.includes(r.kind));
    items.push(...list.map((r) => readinessItemFromRow(r, readiness.scope, shortcutSettings)));
  } else items.push(failedItem(PERMISSIONS_LABEL, 'Permission checks are unavailable right now:', rows.reason));
  if (readiness.scope === 'all') {
    if (inventory.status === 'fulfilled')
      items.push(...(Array.isArray(inventory.value) ? inventory.value : []).filter((i) => i && typeof i === 'object').map(inventoryItem));
    else items.push(failedItem('Readiness inventory', 'Readiness checks are unavailable right now:', inventory.reason));
  }
  const safe = safety.status === 'fulfilled' && safety.value && typeof safety.value === 'object' ? safety.value : null;
  $('readiness-list').replaceChildren(...items.map((i) => readinessCard(i, safe)));
}

function paintReadinessHead() {
  const dictation = readiness.scope === 'dictation';
  setText($('readiness-title'), dictation ? 'Set up Type at cursor' : 'Readiness Center');
  setText(
    $('readiness-subtitle'),
    dictation
      ? 'Four separate capabilities, checked only for dictation. Pellum never asks recording-only users to configure them.'
      : 'This view only reports what Pellum can verify right now. Optional items stay optional, and unknown states are never hidden behind fake confidence.',
  );
}

function readinessCard(item, safety) {
  const card = centerEl('article', `center-card readiness-card state-${String(item.state).replace(/[^a-z_-]/gi, '')}`);
  const head = centerEl('div', 'center-card-head');
  head.append(
    headLine('center-card-title', item.label, item.labelOutside),
    headLine('center-badge', item.state, true),
  );
  if (item.optional) head.append(headLine('center-optional', 'Optional'));
  card.append(head);
  if (item.detail.length) {
    const detail = centerEl('div', 'center-card-detail');
    item.detail.forEach((d, i) => {
      if (i) detail.append(' ');
      if (d.prefix) detail.append(errorLine('', d.prefix, d.error));
      else if (filled(d.outside)) detail.append(centerOutside('span', '', d.outside));
      else detail.append(centerEl('span', '', d.text));
    });
    card.append(detail);
  }
  const hasLink = filled(item.settingsUrl);
  if (item.permission || hasLink || item.restartRecommended) {
    const actions = centerEl('div', 'center-card-actions');
    const recheck = centerButton('Recheck', 'center-action', async () => {
      recheck.disabled = true;
      setText(recheck, 'Checking…');
      await loadReadinessItems(readiness.scope, { keepCards: true });
    });
    actions.append(recheck);
    // System-settings links go through the application: the page's opener takes web links only.
    if (hasLink) actions.append(centerButton(onMac ? 'System Settings' : 'Open system settings', 'center-action', () => openPath(item.settingsUrl)));
    if (item.restartRecommended) {
      const status = centerEl('div', 'center-restart-status');
      if (safety && filled(safety.status) && safety.status !== 'allowed') {
        const text = filled(safety.detail) ? safety.detail : (Array.isArray(safety.blockers) ? safety.blockers : []).join(' ');
        status.append(centerOutside('span', '', text));
        status.classList.toggle('error', safety.status === 'blocked');
      }
      const restart = centerButton('Restart Pellum', 'center-action', () => runPermissionRestart(restart, status));
      actions.append(restart);
      card.append(actions, status);
      return card;
    }
    card.append(actions);
  }
  return card;
}

// Restarts the application for a permission change once nothing running would be lost;
// the settings-file warning uses the same flow.
async function runPermissionRestart(button, statusEl) {
  const label = button.textContent;
  const restore = () => {
    button.disabled = false;
    button.textContent = label;
  };
  const say = (text, error, outside) => {
    if (!statusEl) return;
    statusEl.replaceChildren(outside ? centerOutside('span', '', text) : centerEl('span', '', text));
    statusEl.classList.toggle('error', Boolean(error));
  };
  button.disabled = true;
  button.textContent = 'Checking...';
  let safety;
  try {
    safety = (await invoke('cmd_permission_restart_safety')) || {};
  } catch (error) {
    say(PellumErrors.text(error), true, true);
    restore();
    return;
  }
  const blockers = (Array.isArray(safety.blockers) ? safety.blockers : []).filter(filled);
  if (blockers.length) {
    say(blockers.join(' '), true, true);
    restore();
    return;
  }
  let confirmed = false;
  if (safety.requiresConfirmation) {
    const confirmations = (Array.isArray(safety.confirmations) ? safety.confirmations : []).filter(filled);
    const message = confirmations.length ? confirmations.join(' ') : String(safety.detail || '');
    try {
      confirmed =
        (await shell.dialog.ask({
          message: `${message}\n\n${OrvaneI18n.t('Restart Pellum now?')}`,
          title: OrvaneI18n.t('Restart Pellum'),
          kind: 'warning',
          buttons: 'okCancel',
          okLabel: OrvaneI18n.t('Restart'),
          cancelLabel: OrvaneI18n.t('Cancel'),
        })) === true;
    } catch (e) {
      consoleWarn('could not ask about the restart', e);
    }
    if (!confirmed) {
      say('Restart cancelled.', false, false);
      restore();
      return;
    }
  }
  button.textContent = 'Restarting...';
  try {
    await invoke('cmd_restart_for_permission', { confirmAssistant: confirmed });
  } catch (error) {
    say(PellumErrors.text(error), true, true);
    restore();
  }
}

// Opens the Readiness Center; the chip's nudge, when it shows, opens the dictation scope.
async function openReadinessCenter({ scope } = {}) {
  let chosen = scope;
  if (!chosen && nudge.showing) {
    if (nudge.version) writeStored(NUDGE_VERSION_KEY, nudge.version);
    restoreReadinessChip();
    chosen = 'dictation';
  }
  openOverlay('readiness-overlay');
  await loadReadinessItems(chosen === 'dictation' ? 'dictation' : 'all');
}
function closeReadinessCenter() {
  closeOverlay('readiness-overlay');
}

// ----- the dictation set-up nudge -----

const nudge = { showing: false, version: '', request: 0 };

function restoreReadinessChip() {
  nudge.showing = false;
  const chip = readinessChip();
  setReadinessChipLabel('Readiness');
  setData(chip, 'scope', 'all');
  toggleClass(chip, 'active', false);
}
function setReadinessChipLabel(text) {
  const chip = readinessChip();
  if (!chip) return;
  setText(chip.querySelector('.chip-label') || chip, text);
}

async function appVersion() {
  if (nudge.version) return nudge.version;
  try {
    nudge.version = String((await shell.app.version()) || '');
  } catch (e) {
    consoleWarn('could not read the app version', e);
  }
  return nudge.version;
}
async function dictationDestination() {
  let settings = consoleState.settings;
  if (!settings) {
    try {
      settings = await invoke('cmd_get_settings');
    } catch (e) {
      consoleWarn('could not read the dictation destination', e);
      return 'insert';
    }
  }
  const value = settings && settings.dictation && settings.dictation.destination;
  return filled(value) ? String(value) : 'insert';
}

// Turns the Readiness chip into a one-time dictation set-up nudge when dictation lacks a
// permission it needs: once per app version, or again when a permission was lost.
async function refreshDictationNudge({ allow = true, force = false } = {}) {
  const request = ++nudge.request;
  const [destination, version] = await Promise.all([dictationDestination(), appVersion()]);
  if (request !== nudge.request) return;
  if (destination !== 'insert') {
    if (nudge.showing) restoreReadinessChip();
    return;
  }
  const [rows, shortcut] = await Promise.allSettled([permissionRows(), invoke('cmd_dictation_shortcut_settings')]);
  if (request !== nudge.request) return;
  if (rows.status !== 'fulfilled') {
    consoleWarn('could not check the dictation permissions', rows.reason);
    return;
  }
  const list = (Array.isArray(rows.value) ? rows.value : []).filter((r) => r && typeof r === 'object');
  const usable = (kind) => {
    const row = list.find((r) => r.kind === kind);
    return !row || row.status === 'not_needed' || row.runtimeUsable === true;
  };
  const s = shortcut.status === 'fulfilled' && shortcut.value ? shortcut.value : {};
  const needed = !usable('microphone') || (nativeDictationKey(s) && !usable('inputMonitoring'));
  if (!needed) {
    if (nudge.showing) restoreReadinessChip();
    return;
  }
  if (!allow) return;
  if (!force && readStored(NUDGE_VERSION_KEY) === version) return;
  writeStored(NUDGE_VERSION_KEY, version);
  nudge.showing = true;
  const chip = readinessChip();
  setReadinessChipLabel(force ? 'Dictation needs setup' : 'Dictation setup');
  setData(chip, 'scope', 'dictation');
  toggleClass(chip, 'active', true);
}

// ----- wiring -----

(function wireCenters() {
  closeCenterOnBackdrop('jobs-overlay', closeJobsCenter);
  closeCenterOnBackdrop('recovery-overlay', closeRecoveryCenter);
  closeCenterOnBackdrop('readiness-overlay', closeReadinessCenter);
  $('jobs-close').addEventListener('click', closeJobsCenter);
  $('recovery-close').addEventListener('click', closeRecoveryCenter);
  $('readiness-close').addEventListener('click', closeReadinessCenter);
  $('recovery-retry-all').addEventListener('click', retryAllRecovery);
})();

provide({
  openPath,
  setJobsCount,
  openJobsCenter,
  closeJobsCenter,
  recovery,
  openRecoveryCenter,
  closeRecoveryCenter,
  loadRecoveryItems,
  readiness,
  loadReadinessItems,
  openReadinessCenter,
  closeReadinessCenter,
  nudge,
  refreshDictationNudge,
});
