// The main window's capture region: it starts and stops recordings, follows every
// capture through the status poll, offers the way back to a running capture (the
// sidebar row or the banner), keeps the one problem card, runs the call-end
// countdown and answers the recording requests the application sends.
// The recording's own controls live in the libreta and the pill, never here.
import { invoke, listen, provide, regionCall } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { PellumMeetingActions } from './meeting-actions.js';
import { $, pellum, pellumWarn, pellumBus, pellumRegion, PellumNotice, failWith, runTask, shownNoticeError } from './pellum.js';

const CAPTURE_KEEP_RETRY_MS = 600;
const CAPTURE_KEEP_WINDOW_MS = 12000;
const CAPTURE_STOP_UNDO_SECS = 10;
const CAPTURE_SUMMARY_INCOMPLETE =
  'Your transcript and any written notes were saved. The summary is incomplete. Open the meeting to review or retry.';

// The titles the program gives a recording's outcome itself; any other title is the
// meeting's, shown as the user wrote it.
const CAPTURE_OUTCOME_TITLES = new Set([
  'Recording not started',
  'Recording failed',
  'Processing not started',
  'Partial capture preserved',
  'Raw capture preserved',
  'Retry failed',
  'Meeting saved, processing not started',
  'Nothing to transcribe',
  'Nothing recorded',
  'Your microphone sent no sound',
  'Pellum can’t use the microphone',
  'Pellum didn’t hear the call',
  'Recording needs review',
  'Processing failed',
  'Processed recording',
  'Native call capture failed',
  'Native call capture preserved',
  'Call audio progress warning',
  'Call capture interrupted',
  'Call audio reconnected',
  'Using default microphone',
  'Recording safety warning',
]);

// Page-local: everything starts empty on reload.
const captureState = {
  phase: 'idle',
  polled: false, // the first poll ran: outputs already there are not news
  outputPrint: null,
  stopMark: false,
  draftSent: false,
  draftHeld: null, // a taken draft whose send failed: sent again on the next poll
  meetingKey: null,
  dismissedRecovery: null,
  card: null,
  countdownDeadline: 0,
  undoDeadline: 0,
  stopNoticeKept: false, // Keep/Undo pressed: the status's stop notice is not shown again
  ticker: 0,
  polling: null,
  pollAgain: false,
  // The one consent question open: what confirming starts, and how the pending call
  // request it answers is acknowledged (none for a start of this window or of the
  // application).
  consentStart: null,
  consentAcknowledge: null,
  consentReading: false,
  consentAgain: false,
  consentHandled: new Set(),
  inited: false,
};

const captureEl = (id) => document.getElementById(id);

// --- phase ------------------------------------------------------------------

function captureLifecycle(status) {
  const known = ['idle', 'recording', 'stopping', 'processing'];
  if (status && known.includes(status.lifecycle)) return status.lifecycle;
  if (!status) return 'idle';
  if (status.stopping) return 'stopping';
  if (status.recording) return 'recording';
  if (status.processing) return 'processing';
  return 'idle';
}

function capturePhaseOf(status) {
  const lifecycle = captureLifecycle(status);
  if (lifecycle === 'stopping' || lifecycle === 'recording') return lifecycle;
  if (status && status.starting) return 'starting';
  if (lifecycle === 'processing') return 'processing';
  return 'idle';
}

function capturePhase() {
  return captureState.phase;
}

function recordedMeetingKey() {
  return captureState.meetingKey;
}

// The note the person is looking at, when the result view shows one.
function captureWatchedPath() {
  if (pellum.view !== 'result') return null;
  const detail = pellum.detail;
  return (detail && (detail.path || detail.notePath)) || null;
}

// --- starting and stopping ----------------------------------------------------

// Starts a recording about `event` (undefined: the event attached to the next
// recording; null: none). Rejects with the error for the caller to show.
async function startRecording(event, overrides = {}) {
  regionCall('PellumOnboarding.suspend');
  PellumNotice('');
  const attached = event === undefined ? pellum.noteEvent || null : event;
  const snapshot = attached ? regionCall('calendarEventSnapshot', attached) || null : null;
  const request = {
    intent: 'call',
    allowDegraded: false,
    title: (attached && attached.title) || null,
    calendarEvent: snapshot,
    ...overrides,
  };
  if (attached && attached.start) captureState.meetingKey = regionCall('eventKey', attached) ?? null;
  try {
    const answer = await invoke('cmd_start_recording', request);
    // A meeting whose settings require consent records only once the person confirmed
    // the disclosure: nothing was started, and confirming starts it again, confirmed.
    if (answer && answer.status === 'consentRequired' && !request.consentConfirmed) {
      captureAskConsent(answer.disclosure, () => startRecording(attached, { ...overrides, consentConfirmed: true }));
      return answer;
    }
    captureState.stopMark = false;
    captureState.draftSent = false;
    pollStatus();
    return answer;
  } catch (error) {
    captureState.meetingKey = null;
    throw error;
  }
}

// --- the consent a meeting asks first ---------------------------------------------

// Shows the disclosure; confirming runs `start` (its failure toasts with Retry). A
// question asked while another is open takes its place; a pending call request it
// answered is acknowledged as dropped.
function captureAskConsent(disclosure, start, acknowledge = null) {
  const dialog = captureEl('capture-consent');
  if (captureState.consentStart) captureCloseConsent();
  captureState.consentStart = start;
  captureState.consentAcknowledge = acknowledge;
  captureEl('capture-consent-disclosure').textContent = typeof disclosure === 'string' ? disclosure.trim() : '';
  if (!dialog.open) dialog.showModal();
  captureEl('capture-consent-confirm').focus();
}

// Closes the question; the pending call request it answered is acknowledged either way.
function captureCloseConsent() {
  const start = captureState.consentStart;
  const acknowledge = captureState.consentAcknowledge;
  captureState.consentStart = null;
  captureState.consentAcknowledge = null;
  const dialog = captureEl('capture-consent');
  if (dialog && dialog.open) dialog.close();
  const acknowledged = acknowledge
    ? acknowledge().catch((error) => pellumWarn('acknowledging the call confirmation', error))
    : Promise.resolve();
  return { start, acknowledged };
}

function captureDropConsent() {
  if (!captureState.consentStart) return;
  captureCloseConsent();
  if (captureState.phase === 'idle') captureState.meetingKey = null;
}

async function captureConsentConfirmed() {
  const { start, acknowledged } = captureCloseConsent();
  if (!start) return;
  await acknowledged;
  const attempt = () =>
    start().catch((error) => {
      failWith('', error, attempt);
    });
  await attempt();
}

// Starts with no event from a request outside the window; failures toast with Retry.
function captureStartFromOutside(event, overrides) {
  const attempt = () =>
    startRecording(event, overrides).catch((error) => {
      failWith('', error, attempt);
    });
  return attempt();
}

// One stop per recording: a second Stop while the first is under way does nothing.
async function stopRecording() {
  if (captureState.stopMark) return false;
  captureState.stopMark = true;
  regionCall('storeReloadRecord');
  try {
    await invoke('cmd_stop_recording');
  } catch (error) {
    captureState.stopMark = false;
    failWith('Could not stop the recording', error, () => stopRecording());
    return false;
  }
  await pollStatus();
  return true;
}

// --- the status poll ------------------------------------------------------------

// Reads the capture status once; a poll asked for while one runs runs once more after.
function pollStatus() {
  if (captureState.polling) {
    captureState.pollAgain = true;
    return captureState.polling;
  }
  captureState.polling = (async () => {
    do {
      captureState.pollAgain = false;
      await capturePollOnce();
    } while (captureState.pollAgain);
  })().finally(() => {
    captureState.polling = null;
  });
  return captureState.polling;
}

async function capturePollOnce() {
  const viewAtStart = pellum.view;
  const watchedAtStart = captureWatchedPath();
  let status;
  try {
    status = await invoke('cmd_capture_status');
  } catch (error) {
    failWith('Could not check recording status', error);
    return;
  }
  if (!status || typeof status !== 'object') status = {};
  const firstPoll = !captureState.polled;
  captureState.polled = true;
  const previous = captureState.phase;
  const phase = capturePhaseOf(status);
  const ended = ['processing', 'recording', 'stopping'].includes(previous);

  // 1. Keep it; the note a libreta recording fills is locked while it records.
  pellum.status = status;
  regionCall('noteLockFromStatus', status);

  // 2. The call-end countdown and stop notice.
  captureFollowCallEnd(status);

  // 3. The notes-view draft goes with the recording, once.
  if (phase === 'recording' && !captureState.draftSent && !status.recordingNote) await captureSendDraft();

  // 4. A start refused because something recorded no longer holds once nothing does, nor
  // one refused for a sensitive meeting once none runs.
  const capturing = phase === 'recording' || phase === 'stopping' || phase === 'starting';
  if (!capturing && PellumErrors.refusedWhileRecording(shownNoticeError())) PellumNotice('');
  if (!PellumMeetingActions.recordingHeld(status) && PellumErrors.refusedWhileHeld(shownNoticeError())) PellumNotice('');

  // 5. A capture ended.
  if (phase === 'idle') {
    if (previous !== 'idle') captureState.meetingKey = null;
    captureState.stopMark = false;
    captureState.draftSent = false;
    captureOfferRecovery(status.abandonedCapture);
  }

  // 6. The outcome of the last job; a capture under way closes an open card.
  let output = status.latestOutput && typeof status.latestOutput === 'object' ? status.latestOutput : null;
  if (output && output.path && regionCall('meetingWasDeletedHere', output.path) === true) output = null;
  if (phase !== 'idle' && captureState.card) captureCloseCard();

  // 7. A new outcome.
  if (output) {
    const print = JSON.stringify(output);
    if (print !== captureState.outputPrint) {
      captureState.outputPrint = print;
      captureTakeOutput(output, { ended, firstPoll, viewAtStart, watchedAtStart });
    }
  } else {
    // 8.
    captureState.outputPrint = null;
  }

  // 9. Processing ended and nothing was written: a lost meeting never fades like a toast.
  if (previous === 'processing' && phase === 'idle' && !(output && output.path)) {
    regionCall('loadRecentMeetings');
    const card = captureState.card;
    if (!card || (card.tone !== 'error' && !card.empty)) {
      captureShowCard({
        title: 'Your notes weren’t saved',
        detail: 'The audio is safe on this computer.',
        own: true,
        tone: 'error',
        jobId: (output && output.jobId) || null,
        path: (output && output.path) || null,
      });
    }
  }

  // 10.
  captureState.phase = phase;
  if (phase !== previous) regionCall('renderToday');
  syncCaptureWayBack();
  pellumBus.emit('status', status, previous);
}

async function captureSendDraft() {
  let draft = captureState.draftHeld;
  if (!draft) {
    const taken = regionCall('todayTakeDraftForRecording');
    draft = taken && typeof taken.text === 'string' ? taken : null;
  }
  const text = draft ? draft.text.trim() : '';
  if (!text) {
    captureState.draftHeld = null;
    captureState.draftSent = true;
    return;
  }
  try {
    await invoke('cmd_add_premeeting_notes', { text: draft.text });
    captureState.draftHeld = null;
    captureState.draftSent = true;
  } catch (error) {
    // The draft was already taken from the notes view: hold it and send it next poll.
    captureState.draftHeld = draft;
    pellumWarn('the notes written before the meeting', error);
  }
}

function captureTakeOutput(output, { ended, firstPoll, viewAtStart, watchedAtStart }) {
  const kind = String(output.kind || '');
  if (kind === 'note-kept') {
    captureCloseCard();
    regionCall('noteLockFromStatus', pellum.status);
    if (ended && captureWatchedPath() !== output.path && output.detail) PellumNotice(String(output.detail));
    return;
  }
  if (kind.startsWith('empty')) {
    captureShowCard({
      title: output.title,
      detail: output.detail,
      jobId: output.jobId || null,
      path: output.path || null,
      tone: 'quiet',
      empty: true,
      action: output.action || null,
      outputNotice: true,
    });
    return;
  }
  if (kind !== 'saved' && kind !== 'transcript-saved') {
    captureShowCard({
      title: output.title,
      detail: output.detail,
      jobId: output.jobId || null,
      path: output.path || null,
      error: PellumErrors.isShaped(output.error) ? output.error : null,
      tone: kind === 'warning' ? 'warning' : 'error',
      outputNotice: true,
    });
    return;
  }
  captureCloseCard();
  if (output.path && ended) regionCall('loadRecentMeetings');
  // An outcome already there when the window opened is not news.
  if (firstPoll) return;
  if (output.path && watchedAtStart === output.path && pellum.view === viewAtStart) {
    regionCall('openMeeting', output.path, { reveal: true, focus: false });
    return;
  }
  if (kind === 'transcript-saved' && output.detail) {
    PellumNotice(String(output.detail));
    return;
  }
  const title = output.title ? ` for ${output.title}` : '';
  PellumNotice(`Your notes${title} are ready in the Library.`);
}

// --- the way back ----------------------------------------------------------------

function captureWayBackLabel(status, phase) {
  if (phase === 'recording') return `Recording · ${(status && status.elapsed) || '0:00'}`;
  if (phase === 'stopping') return 'Saving your audio';
  if (phase === 'starting') return 'Preparing to record';
  return 'Preparing your notes';
}

// One control offers the running capture: the sidebar row with the full sidebar,
// otherwise the banner at the top of the main column.
function syncCaptureWayBack() {
  const row = captureEl('sidebar-recording');
  const banner = captureEl('capture-banner');
  const phase = captureState.phase;
  const active = phase !== 'idle';
  const full = document.body.dataset.sidebar === 'full';
  const label = active ? captureWayBackLabel(pellum.status, phase) : '';
  const action = phase === 'recording' ? 'Back to recording' : 'See progress';
  for (const [host, prefix, shown] of [
    [row, 'capture-row', active && full],
    [banner, 'capture-banner', active && !full],
  ]) {
    if (!host) continue;
    host.hidden = !shown;
    host.dataset.phase = phase;
    const labelEl = captureEl(`${prefix}-label`);
    const actionEl = captureEl(`${prefix}-action`);
    if (labelEl && labelEl.textContent !== label) labelEl.textContent = label;
    if (actionEl && actionEl.textContent !== action) actionEl.textContent = action;
  }
}

async function captureGoBack(button) {
  await runTask(button, async () => {
    const shown = await invoke('cmd_libreta_show');
    // No libreta (closed after Stop): the notes being prepared arrive in the Library.
    if (shown !== true) regionCall('openLibrary', {});
  });
}

// --- the problem card -------------------------------------------------------------

function problemCardShowsPrimary() {
  const card = captureEl('capture-problem');
  return Boolean(card && !card.hidden && card.querySelector('.btn-primary'));
}

// The card tells of the last recording: it stands on Today, where recordings start and
// end, and steps aside while the user is in Settings, the library or a meeting.
function syncProblemCardPlace() {
  captureEl('capture-problem')?.classList.toggle('capture-problem-away', pellum.view !== 'home');
}

function captureCloseCard() {
  captureState.card = null;
  const card = captureEl('capture-problem');
  if (!card || card.hidden) return;
  card.hidden = true;
  captureEl('capture-problem-title').textContent = '';
  captureEl('capture-problem-detail').replaceChildren();
  captureEl('capture-problem-actions').replaceChildren();
  regionCall('renderToday');
}

function captureButton(label, kind, onPress) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = kind;
  button.textContent = label;
  button.addEventListener('click', () => onPress(button));
  return button;
}

function captureOpenSpeechSettings() {
  regionCall('openSettings', 'ai', { openSpeechSetup: true });
}

function captureShowCard(record) {
  const card = { ...record };
  captureState.card = card;
  const host = captureEl('capture-problem');
  const titleEl = captureEl('capture-problem-title');
  const detailEl = captureEl('capture-problem-detail');
  const actionsEl = captureEl('capture-problem-actions');
  if (!host) return;
  host.dataset.tone = card.tone || 'error';
  host.setAttribute('role', card.tone === 'error' ? 'alert' : 'status');

  // Our own sentences are translated, the program's among them (the catalogs hold the
  // outcome's titles and details); a meeting's title is shown as it came.
  const fromOutput = card.outputNotice;
  const meetingTitle = Boolean(fromOutput && card.title) && !CAPTURE_OUTCOME_TITLES.has(String(card.title));
  titleEl.toggleAttribute('data-i18n-skip', meetingTitle);
  titleEl.textContent = card.title ? String(card.title) : 'Something needs attention';

  const shaped = PellumErrors.isShaped(card.error) ? card.error : null;
  let modelFix = false;
  if (shaped) {
    // A shaped error's sentence is ours (its catalog's), so it is translated.
    detailEl.removeAttribute('data-i18n-skip');
    PellumErrors.render(detailEl, shaped);
  } else if (card.detail) {
    const raw = String(card.detail);
    const screened = regionCall('screenEngineText', raw);
    const shown = PellumErrors.text(typeof screened === 'string' ? screened : raw);
    modelFix = regionCall('engineTextNeedsModelFix', raw) === true;
    // Only a sentence the catalogs know changes; an engine's own words stay as they are.
    detailEl.removeAttribute('data-i18n-skip');
    const span = document.createElement('span');
    span.textContent = shown;
    detailEl.replaceChildren(span);
  } else {
    detailEl.replaceChildren();
  }

  const buttons = [];
  let primary = null;
  const errorAction = shaped && shaped.action !== 'retry' ? shaped.action : card.empty ? card.action : null;
  const actionLabel = errorAction && PellumErrors.ACTION_LABELS[errorAction];
  if (actionLabel) {
    primary = captureButton(actionLabel, 'btn', () => captureRunErrorAction(errorAction, shaped));
    buttons.push(primary);
  }
  if (modelFix) {
    const fix = captureButton('Open speech model settings', 'btn', captureOpenSpeechSettings);
    primary = primary || fix;
    buttons.push(fix);
  }
  const jobId = card.jobId || null;
  if (jobId && card.tone === 'error' && !card.recover && !card.empty) {
    const retry = captureButton('Retry processing', 'btn', captureRetryProcessing);
    primary = primary || retry;
    buttons.push(retry);
  }
  if (card.recover) {
    const recover = captureButton('Recover recording', 'btn', captureRecover);
    primary = primary || recover;
    buttons.push(recover);
  }
  if (card.path) {
    const isNote = /\.md$/i.test(String(card.path));
    buttons.push(captureButton(isNote ? 'Open notes' : 'Open saved audio', 'btn', captureOpenPath));
  }
  const setupFix = card.empty && errorAction === 'open_recording_setup';
  if (card.empty && !setupFix && jobId) buttons.push(captureButton('Delete recording', 'btn danger', captureDeleteRecording));
  const keepsFile = card.empty && !setupFix;
  const dismiss = captureButton(keepsFile ? 'Keep recording' : 'Dismiss', 'quiet-button', captureDismiss);
  // It keeps the file; the same English elsewhere goes on recording.
  if (keepsFile) dismiss.setAttribute('data-i18n-key', 'Keep recording [keep the file]');
  buttons.push(dismiss);
  if (primary) primary.className = 'btn btn-primary';
  actionsEl.replaceChildren(...buttons);
  host.hidden = false;
  regionCall('renderToday');
}

function captureRunErrorAction(action, error) {
  if (action === 'open_recording_setup') return captureOpenSpeechSettings();
  // The shell's table knows the rest (settings sections, keychain access).
  return regionCall('shellRunErrorAction', action, error, null);
}

function captureRetryProcessing(button) {
  const card = captureState.card;
  const output = (pellum.status && pellum.status.latestOutput) || {};
  const jobId = (card && card.jobId) || output.jobId;
  return runTask(button, async () => {
    await invoke('cmd_retry_processing_job', { jobId });
    captureCloseCard();
    PellumNotice('Retrying processing.');
    pollStatus();
  });
}

function captureRecover(button) {
  return runTask(button, async () => {
    await invoke('cmd_recover_abandoned_capture');
    captureCloseCard();
    PellumNotice('Recovering your recording. Your notes will appear in the Library.');
    pollStatus();
  });
}

function captureDeleteRecording(button) {
  const card = captureState.card;
  return runTask(button, async () => {
    await invoke('cmd_discard_empty_recording', { jobId: card && card.jobId });
    captureCloseCard();
    PellumNotice('Recording deleted.');
  });
}

function captureOpenPath(button) {
  const card = captureState.card;
  if (!card || !card.path) return undefined;
  if (card.tone === 'warning' && card.outputNotice && /\.md$/i.test(card.path)) {
    return regionCall('openMeeting', card.path, { focus: true });
  }
  return runTask(button, () => invoke('cmd_open_file', { path: card.path }));
}

async function captureDismiss(button) {
  const card = captureState.card;
  if (!card) return;
  if (card.recover) {
    captureState.dismissedRecovery = card.path;
    captureCloseCard();
    return;
  }
  if (card.empty || card.outputNotice) {
    if (button) button.disabled = true;
    try {
      await invoke('cmd_clear_latest_output', card.path ? { expectedPath: card.path } : {});
    } catch (error) {
      // The card stays: the outcome is still there.
      if (button) button.disabled = false;
      failWith('', error);
      return;
    }
  }
  if (captureState.card === card) captureCloseCard();
}

// A recording that stopped unexpectedly, offered while nothing else needs attention.
function captureOfferRecovery(path) {
  const card = captureState.card;
  if (card && card.recover && card.path !== path) captureCloseCard();
  if (!path || path === captureState.dismissedRecovery) return;
  if (captureState.card) return;
  captureShowCard({
    title: 'We found a recording that stopped unexpectedly. Recover it?',
    detail: 'Pellum closed while recording. The audio is safe on this computer.',
    tone: 'warning',
    recover: true,
    path,
  });
}

// A later automatic summary retry wrote the summary: the incomplete-summary sentence
// comes off a warning about that note; an empty remainder closes the card.
function captureSummaryResolved(path) {
  const card = captureState.card;
  if (!card || card.tone !== 'warning' || !card.outputNotice || card.path !== path) return;
  const detail = String(card.detail || '');
  if (!detail.startsWith(CAPTURE_SUMMARY_INCOMPLETE)) return;
  const rest = detail.slice(CAPTURE_SUMMARY_INCOMPLETE.length).trim();
  if (!rest) captureCloseCard();
  else captureShowCard({ ...card, detail: rest });
}

// --- the call-end countdown -----------------------------------------------------

function captureFollowCallEnd(status) {
  const countdown = status.callEndCountdown;
  const seconds = countdown && Number(countdown.secondsLeft);
  captureState.countdownDeadline = Number.isFinite(seconds) ? Date.now() + seconds * 1000 : 0;
  const stopped = status.callEndStopped;
  if (!stopped) captureState.stopNoticeKept = false;
  else if (!captureState.countdownDeadline && !captureState.stopNoticeKept) {
    const left = Number(stopped.secondsLeft);
    captureOpenUndo(Number.isFinite(left) ? left : CAPTURE_STOP_UNDO_SECS);
  }
  captureRenderCountdown();
}

function captureOpenUndo(seconds) {
  captureState.undoDeadline = Date.now() + Math.max(1, seconds) * 1000;
}

function captureClearCountdown() {
  captureState.countdownDeadline = 0;
  captureRenderCountdown();
}

function captureRenderCountdown() {
  const bar = captureEl('capture-countdown');
  if (!bar) return;
  const now = Date.now();
  const counting = captureState.countdownDeadline > now;
  const undoing = !counting && captureState.undoDeadline > now;
  if (!counting) captureState.countdownDeadline = 0;
  if (!undoing) captureState.undoDeadline = 0;
  bar.hidden = !counting && !undoing;
  if (counting || undoing) {
    const left = Math.max(0, Math.ceil(((counting ? captureState.countdownDeadline : captureState.undoDeadline) - now) / 1000));
    bar.dataset.state = counting ? 'countdown' : 'stopped';
    captureEl('capture-countdown-text').textContent = counting
      ? `The call ended. Stopping in ${left} s`
      : 'The call ended. Your notes are on the way.';
    captureEl('capture-keep').hidden = !counting;
    captureEl('capture-stop-now').hidden = !counting;
    const undo = captureEl('capture-undo');
    undo.hidden = !undoing;
    if (undoing) undo.textContent = `Undo (${left} s)`;
    if (!captureState.ticker) captureState.ticker = setInterval(captureRenderCountdown, 1000);
  } else if (captureState.ticker) {
    clearInterval(captureState.ticker);
    captureState.ticker = 0;
  }
}

async function captureKeepRecording(button) {
  captureClearCountdown();
  await runTask(button, () => invoke('cmd_cancel_call_end_countdown'));
}

// After the automatic stop: a new recording joined to the same note. The stop may
// still be saving the audio, so a failing start is tried again for a while.
async function captureUndoStop() {
  captureState.undoDeadline = 0;
  captureState.stopNoticeKept = true;
  captureRenderCountdown();
  try {
    await invoke('cmd_cancel_call_end_countdown');
  } catch (error) {
    pellumWarn('cancelling the call-end stop', error);
  }
  const giveUp = Date.now() + CAPTURE_KEEP_WINDOW_MS;
  let lastError = null;
  for (;;) {
    try {
      // The same call goes on, joined to its note: its consent was given as it began.
      await startRecording(null, { title: null, calendarEvent: null, consentConfirmed: true });
      return true;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() + CAPTURE_KEEP_RETRY_MS > giveUp) break;
    await new Promise((resolve) => setTimeout(resolve, CAPTURE_KEEP_RETRY_MS));
  }
  failWith('Couldn’t keep recording', lastError);
  return false;
}

function captureStopNow() {
  captureClearCountdown();
  return stopRecording();
}

// --- requests from outside the window ------------------------------------------------

function captureNoteRequested() {
  if (captureState.phase !== 'recording') {
    PellumNotice('Start a recording to add notes.');
    return undefined;
  }
  return invoke('cmd_libreta_show')
    .then((shown) => {
      if (shown !== true) PellumNotice('Start a recording to add notes.');
    })
    .catch((error) => failWith('', error));
}

// A meeting started from the call prompt or elsewhere in the application (the tray, a
// reminder, the palette, the popover, the command line) that must have its disclosure
// confirmed first: asked here, and confirmed it starts with the arguments it came with.
// A detected call's (`acknowledge` tells its prompt the question was answered) is a
// call of its origin.
function captureAskHandedOver(payload, acknowledge = null) {
  const record = payload && typeof payload === 'object' ? payload : {};
  const event = record.calendarEvent && typeof record.calendarEvent === 'object' ? record.calendarEvent : null;
  const overrides = { intent: 'call', allowDegraded: false, title: record.title || (event && event.title) || null };
  for (const key of ['mode', 'intent', 'allowDegraded', 'language', 'source', 'origin']) {
    if (record[key] !== undefined && record[key] !== null) overrides[key] = record[key];
  }
  if (acknowledge) overrides.origin = 'call';
  const start = () => startRecording(event, { ...overrides, consentConfirmed: true });
  captureAskConsent(record.disclosure, start, acknowledge);
}

function captureConsentEvent(payload) {
  if (captureState.phase !== 'idle') return undefined;
  return captureAskHandedOver(payload);
}

// One read at a time; a request during a read causes one more read afterwards.
async function captureReadPendingConsent() {
  if (captureState.consentReading) {
    captureState.consentAgain = true;
    return;
  }
  captureState.consentReading = true;
  try {
    do {
      captureState.consentAgain = false;
      let pending = null;
      try {
        pending = await invoke('cmd_call_prompt_pending_consent');
      } catch (error) {
        pellumWarn('the pending call confirmation', error);
        continue;
      }
      if (!pending || typeof pending !== 'object') continue;
      const id = pending.requestId;
      if (id !== undefined && id !== null) {
        if (captureState.consentHandled.has(id)) continue;
        captureState.consentHandled.add(id);
      }
      captureAskHandedOver(pending, () => invoke('cmd_call_prompt_ack_consent', { requestId: id }));
    } while (captureState.consentAgain);
  } finally {
    captureState.consentReading = false;
  }
}

// --- start-up ----------------------------------------------------------------------

function captureInit() {
  if (captureState.inited) return;
  captureState.inited = true;
  captureEl('capture-row')?.addEventListener('click', (e) => captureGoBack(e.currentTarget));
  captureEl('capture-banner-action')?.addEventListener('click', (e) => captureGoBack(e.currentTarget));
  captureEl('capture-keep')?.addEventListener('click', (e) => captureKeepRecording(e.currentTarget));
  captureEl('capture-stop-now')?.addEventListener('click', () => captureStopNow());
  captureEl('capture-undo')?.addEventListener('click', () => captureUndoStop());
  const consent = captureEl('capture-consent');
  captureEl('capture-consent-confirm')?.addEventListener('click', () => captureConsentConfirmed());
  captureEl('capture-consent-cancel')?.addEventListener('click', () => captureDropConsent());
  // Escape, or a click beside the card, is Cancel.
  consent?.addEventListener('cancel', (e) => {
    e.preventDefault();
    captureDropConsent();
  });
  consent?.addEventListener('click', (e) => {
    if (e.target !== consent) return;
    const box = consent.getBoundingClientRect();
    const inside = e.clientX >= box.left && e.clientX <= box.right && e.clientY >= box.top && e.clientY <= box.bottom;
    if (!inside) captureDropConsent();
  });

  // The sidebar's layout decides which control offers the way back.
  new MutationObserver(syncCaptureWayBack).observe(document.body, { attributes: true, attributeFilter: ['data-sidebar'] });
  pellumBus.on('show', syncCaptureWayBack);
  pellumBus.on('show', syncProblemCardPlace);
  syncProblemCardPlace();

  listen('call:ended', (e) => {
    const seconds = Number(e && e.payload && e.payload.countdown_secs);
    captureState.countdownDeadline = Number.isFinite(seconds) ? Date.now() + seconds * 1000 : 0;
    captureRenderCountdown();
  });
  listen('call:end-countdown:cancelled', captureClearCountdown);
  listen('call:end-countdown:fired', captureClearCountdown);
  listen('call:end-stopped', () => {
    captureState.countdownDeadline = 0;
    captureState.stopNoticeKept = false;
    captureOpenUndo(CAPTURE_STOP_UNDO_SECS);
    captureRenderCountdown();
  });
  listen('note:requested', captureNoteRequested);
  listen('recording:start-requested', () => captureStartFromOutside(null));
  listen('orvane://recording-consent-required', (e) => captureConsentEvent(e && e.payload));
  listen('call:consent-pending', () => captureReadPendingConsent());
  captureReadPendingConsent();
  // The controller's timer calls pollStatus every 1500 ms: a timer here too would poll
  // twice as often.
}

pellumRegion('capture', { init: captureInit });
// The controller starts as soon as its own script runs, so its region pass is over
// before a deferred script like this one loads, and its first poll may already have
// shown a capture: start here, before any other task, so that no event the application
// sends after that first status is missed. A second start is a no-op.
captureInit();
pollStatus();

provide({ capturePhase, recordedMeetingKey, startRecording, stopRecording, pollStatus, syncCaptureWayBack, problemCardShowsPrimary, captureSummaryResolved });
