// The console's capture controls: the footer that starts a meeting, a memo or a live
// transcript, the consent dialog, Stop and Stop Live, the live transition that holds a
// pending label until the live session really changes, the Coach buttons, the quick
// note and the microphone picker. Each handler shows intent at once; the status cycle
// (console-status.js) and the desktop's events confirm or revert it.
import { invoke, listen, provide, regionCall } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { PellumMeetingActions } from './meeting-actions.js';
import {
  $,
  closeOverlay,
  consoleBus,
  consoleWarn,
  openOverlay,
  readStored,
  setDisabled,
  setHidden,
  setText,
  setTitle,
  toggleClass,
  writeStored,
} from './console-core.js';
import { playCue, statusCycle } from './console-status.js';

const captureControls = (() => {
  const MODES = ['meeting', 'memo', 'live'];
  const PRIMARY_LABELS = { meeting: 'Start Recording', memo: 'Record Memo', live: 'Go Live' };
  const LIVE_START_RESCUE_MS = 60000;
  const LIVE_STOP_RESCUE_MS = 600000;
  const LIVE_RECHECK_MS = 60000;
  const LIVE_INTRO_MS = 3000;
  const LIVE_INTRO_TEXT =
    'Transcribes your meeting in real time, including the other side of a call. Ask your agent in Recall for coaching during the call.';

  const flags = statusCycle.flags;
  const textOf = (v) => (typeof v === 'string' ? v.trim() : '');

  // ---- capture mode picker and the primary button -----------------------------------

  const stored = readStored('orvane.captureMode');
  let mode = MODES.includes(stored) ? stored : 'meeting';

  function paintModePicker() {
    for (const seg of document.querySelectorAll('#capture-mode-picker [data-mode]')) {
      const on = seg.dataset.mode === mode;
      if (seg.getAttribute('aria-checked') !== String(on)) seg.setAttribute('aria-checked', String(on));
      toggleClass(seg, 'selected', on);
    }
    syncPrimary();
  }

  function chooseMode(next) {
    if (!MODES.includes(next) || statusCycle.footerMode().active) return;
    mode = next;
    writeStored('orvane.captureMode', next);
    paintModePicker();
  }

  // The primary label follows the mode; while the footer captures it is hidden and left
  // alone, and in mode Live it mirrors a pending live transition ("Starting...").
  function syncPrimary() {
    const primary = $('btn-record');
    if (!primary) return;
    if (statusCycle.footerMode().active) return;
    const held = transition && transition.button === $('btn-live') && mode === 'live';
    setText(primary, held ? transition.pending : PRIMARY_LABELS[mode]);
    setDisabled(primary, mode === 'live' ? Boolean($('btn-live') && $('btn-live').disabled) : false);
  }

  // Each mode keeps one handler: the primary forwards to the hidden Quick Thought or
  // Live button (a disabled button ignores the forwarded click).
  function primaryClick() {
    if (mode === 'memo') $('btn-quick-thought').click();
    else if (mode === 'live') $('btn-live').click();
    else startMeeting(callStartArgs());
  }

  // ---- starting a recording ---------------------------------------------------------

  let consentArgs = null;

  function callStartArgs() {
    const session = regionCall('callSessionState');
    if (session && typeof session === 'object' && !session.dismissed && session.bannerShowing) {
      return { intent: 'call', source: 'call_detect' };
    }
    return undefined;
  }

  function startFailureText(e) {
    const raw = typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : '';
    return raw.trim() ? PellumErrors.text(e) : 'Recording could not be started.';
  }

  // A refusal because something already records is taken back once nothing does, and one
  // because a sensitive meeting runs once none does.
  const REFUSED_WHILE_RECORDING = 'start-refused-while-recording';
  const REFUSED_WHILE_HELD = 'start-refused-while-held';

  function refusalKey(e) {
    if (PellumErrors.refusedWhileRecording(e)) return REFUSED_WHILE_RECORDING;
    return PellumErrors.refusedWhileHeld(e) ? REFUSED_WHILE_HELD : '';
  }

  function showStartFailure(e) {
    statusCycle.showNotice({
      kind: 'error',
      key: refusalKey(e),
      title: 'Recording not started',
      pageTitle: true,
      detail: startFailureText(e),
      error: PellumErrors.isShaped(e) ? e : null,
    });
  }

  function forgetStaleRefusal(status) {
    if (!status) return;
    if (!PellumMeetingActions.recordingHeld(status)) statusCycle.hideNotice(REFUSED_WHILE_HELD);
    if (status.recording === true || status.starting === true) return;
    statusCycle.hideNotice(REFUSED_WHILE_RECORDING);
  }

  async function startMeeting(args, { memo = false } = {}) {
    const request = { ...(args && typeof args === 'object' ? args : {}) };
    if (memo) request.mode = 'quick-thought';
    statusCycle.setFooterMode(true, 'starting');
    statusCycle.startFastPoll();
    try {
      const outcome = await invoke('cmd_start_recording', request);
      if (!memo && outcome && outcome.status === 'consentRequired') {
        statusCycle.setFooterMode(false);
        const { consentConfirmed, ...remembered } = request;
        openConsent(outcome.disclosure, remembered);
        return 'consent';
      }
      return 'started';
    } catch (e) {
      statusCycle.setFooterMode(false);
      showStartFailure(e);
      return 'failed';
    }
  }

  // ---- the consent dialog -----------------------------------------------------------

  function openConsent(disclosure, args) {
    consentArgs = args && typeof args === 'object' ? args : {};
    setText($('consent-disclosure'), textOf(disclosure));
    openOverlay('consent-overlay');
    const confirm = $('consent-confirm');
    if (confirm) confirm.focus();
  }

  function cancelConsent() {
    consentArgs = null;
    closeOverlay('consent-overlay');
    statusCycle.setFooterMode(false);
  }

  function confirmConsent() {
    const args = consentArgs || {};
    consentArgs = null;
    closeOverlay('consent-overlay');
    startMeeting({ ...args, consentConfirmed: true });
  }

  // ---- stopping ---------------------------------------------------------------------

  async function stopRecording() {
    if (flags.stopRequested) return;
    const sensitive = flags.isSensitiveMeeting;
    flags.stopRequested = true;
    setDisabled($('btn-stop-recording'), true);
    statusCycle.paintPill('stopping', 'processing');
    statusCycle.paintParts($('recording-label'), [{ text: 'Finishing recording…' }]);
    statusCycle.paintParts($('processing-title'), [{ text: sensitive ? 'Stopping sensitive meeting' : 'Stopping recording' }]);
    statusCycle.paintParts($('processing-stage'), [{ text: sensitive ? 'Saving typed markers…' : 'Saving audio and wrapping up…' }]);
    setText($('processing-elapsed'), '');
    setHidden($('processing-bar'), false);
    statusCycle.setFooterMode(false);
    statusCycle.startFastPoll();
    try {
      await invoke(sensitive ? 'cmd_sensitive_stop' : 'cmd_stop_recording');
    } catch (e) {
      consoleWarn('could not stop the recording', e);
      flags.stopRequested = false;
      setDisabled($('btn-stop-recording'), false);
    }
  }

  // ---- the live transition ----------------------------------------------------------

  let transition = null; // { button, pending, label, target, timer }

  function beginTransition(button, pending, rescueMs, target, label) {
    endTransition();
    if (!button) return;
    transition = { button, pending, label, target, timer: null };
    setDisabled(button, true);
    setText(button, pending);
    armRescue(rescueMs);
    statusCycle.paintFooter();
  }

  // A pending start whose session never comes up is released; a pending stop is never
  // released while the session still runs.
  function armRescue(ms) {
    const held = transition;
    held.timer = setTimeout(() => {
      if (transition !== held) return;
      if (held.target === 'stopped' && flags.isLiveTranscript) armRescue(LIVE_RECHECK_MS);
      else endTransition();
    }, ms);
  }

  function endTransition() {
    const held = transition;
    if (!held) return;
    transition = null;
    if (held.timer) clearTimeout(held.timer);
    setText(held.button, held.label);
    setDisabled(held.button, false);
    statusCycle.paintFooter();
  }

  function reconcile(active) {
    if (transition && (transition.target === 'active') === Boolean(active)) endTransition();
  }

  // ---- Live and Stop Live -----------------------------------------------------------

  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  async function liveClick() {
    const live = $('btn-live');
    if (!live || live.disabled || transition) return;
    beginTransition(live, 'Starting...', LIVE_START_RESCUE_MS, 'active', 'Live');
    const held = transition;
    // With native call capture usable, Live records both sides instead.
    let bothSides = false;
    try {
      bothSides = (await regionCall('liveBothSidesAllowed')) === true;
    } catch (e) {
      bothSides = false;
    }
    if (transition !== held) return;
    if (bothSides) {
      endTransition();
      const session = regionCall('callSessionState');
      regionCall('recordBothSides', session && session.appName ? session.appName : null);
      return;
    }
    if (readStored('orvane_live_intro_seen') !== '1') {
      writeStored('orvane_live_intro_seen', '1');
      statusCycle.showNotice({
        kind: 'info',
        key: 'info:live-intro',
        icon: '🎙',
        title: 'Live Transcript',
        pageTitle: true,
        detail: LIVE_INTRO_TEXT,
        cue: false,
      });
      await wait(LIVE_INTRO_MS);
      statusCycle.hideNotice('info:live-intro');
      if (transition !== held) return;
    }
    try {
      // The session takes seconds more to come up: its event or the poll ends the wait.
      await invoke('cmd_start_live_transcript');
    } catch (e) {
      if (transition === held) endTransition();
      statusCycle.showNotice({
        kind: 'error',
        icon: '✕',
        title: 'Live transcript failed',
        pageTitle: true,
        detail: PellumErrors.text(e),
        error: PellumErrors.isShaped(e) ? e : null,
      });
    }
  }

  async function stopLiveClick() {
    const stop = $('btn-stop-live');
    if (!stop || (transition && transition.button === stop)) return;
    beginTransition(stop, 'Stopping...', LIVE_STOP_RESCUE_MS, 'stopped', 'Stop Live');
    const held = transition;
    setText($('live-evidence'), 'Finishing transcript…');
    try {
      await invoke('cmd_stop_live_transcript');
    } catch (e) {
      consoleWarn('could not stop the live transcript', e);
      if (transition === held) endTransition();
    }
  }

  function liveStarted() {
    endTransition();
    flags.isLiveTranscript = true;
    const session = regionCall('callSessionState');
    if (session && typeof session === 'object' && session.appName) regionCall('switchLiveCallToBothSides', session.appName);
    statusCycle.showBars({ live: true });
    statusCycle.setFooterMode(true, 'live');
    statusCycle.paintPill('live', 'live');
    statusCycle.startFastPoll();
    playCue('start');
  }

  function liveStopped(payload) {
    endTransition();
    flags.isLiveTranscript = false;
    setHidden($('live-call-warning'), true);
    setHidden($('live-bar'), true);
    statusCycle.setFooterMode(false);
    if (payload && payload.processing) {
      statusCycle.paintPill('queued', 'processing');
      statusCycle.paintParts($('processing-title'), [{ text: 'Meeting saved, processing in background' }]);
      statusCycle.paintParts($('processing-stage'), [{ text: 'Queued for processing' }]);
      setText($('processing-elapsed'), '');
      setHidden($('processing-bar'), false);
      statusCycle.startFastPoll();
      statusCycle.poll();
    } else {
      statusCycle.paintPill('idle', '');
      setHidden($('processing-bar'), true);
      statusCycle.stopFastPoll();
      regionCall('loadMeetings', { keepScroll: true });
      if (payload && payload.processing_error) statusCycle.poll();
    }
    playCue('stop');
  }

  function liveFailed(payload) {
    endTransition();
    flags.isLiveTranscript = false;
    setHidden($('live-bar'), true);
    statusCycle.setFooterMode(false);
    statusCycle.paintPill('idle', '');
    statusCycle.stopFastPoll();
    const error = payload && typeof payload === 'object' ? payload.error : payload;
    const text = typeof error === 'string' && error.trim() ? error.trim() : 'Unknown error';
    statusCycle.showNotice({
      kind: 'error',
      icon: '✕',
      title: 'Live transcript stopped unexpectedly',
      pageTitle: true,
      detail: text,
    });
  }

  // ---- Coach buttons ----------------------------------------------------------------

  let coach = { active: false, paused: false, state: 'Off', nudge: null };
  let coachPending = ''; // "", "Arming…" or "Stopping…"

  function paintCoach(snapshot) {
    if (snapshot && typeof snapshot === 'object') coach = { ...coach, ...snapshot };
    const active = Boolean(coach.active);
    const state = String(coach.state || 'Off').toLowerCase();
    const paused = active && (Boolean(coach.paused) || state === 'paused');
    let label;
    if (coachPending) label = coachPending;
    else if (!active) label = 'Coach';
    else if (paused) label = 'Coach Paused';
    else if (state === 'arming') label = 'Coach Arming';
    else label = 'Coach On';
    const tooltip = paused
      ? 'Coach is paused. Click to stop it; resume from the HUD.'
      : active
        ? 'Coach is active. Click to stop it.'
        : 'Start the private, glanceable Coach HUD';
    for (const button of document.querySelectorAll('.coach-button')) {
      setText(button, label);
      setDisabled(button, Boolean(coachPending));
      toggleClass(button, 'is-active', active && !paused);
      toggleClass(button, 'is-paused', paused);
      if (button.getAttribute('aria-pressed') !== String(active)) button.setAttribute('aria-pressed', String(active));
      const aria = active ? 'Stop the Coach HUD' : 'Start the Coach HUD for this meeting';
      if (button.getAttribute('aria-label') !== aria) button.setAttribute('aria-label', aria);
      setTitle(button, tooltip);
    }
  }

  async function coachClick() {
    if (coachPending) return;
    const stopping = Boolean(coach.active);
    coachPending = stopping ? 'Stopping…' : 'Arming…';
    paintCoach();
    try {
      if (stopping) {
        // The stop is confirmed by copilot:state.
        await invoke('cmd_stop_copilot_surface');
      } else {
        const snapshot = await invoke('cmd_start_copilot_surface', { goal: null });
        coachPending = '';
        paintCoach(snapshot);
      }
    } catch (e) {
      coachPending = '';
      paintCoach();
      const raw = typeof e === 'string' ? e : e && e.message;
      statusCycle.showNotice({
        kind: 'error',
        title: 'Coach not started',
        pageTitle: true,
        detail: raw && String(raw).trim() ? PellumErrors.text(e) : 'Coach could not be started.',
      });
    }
  }

  function coachState(snapshot) {
    coachPending = '';
    paintCoach(snapshot);
  }

  function coachNudge(nudge) {
    coachPending = '';
    paintCoach({ active: true, state: 'Nudge', nudge });
  }

  // ---- quick note -------------------------------------------------------------------

  function toggleQuickNote() {
    // While Recall listens beside the recording its panel's note field stands in for the
    // row, which steps aside then: the keyboard goes there.
    if (document.body.classList.contains('recall-listening') && $('recall-quick-note-input')) {
      $('recall-quick-note-input').focus();
      return;
    }
    const row = $('quick-note');
    if (!row) return;
    const show = row.hidden;
    setHidden(row, !show);
    if (show) $('quick-note-input').focus();
  }

  let noteSaving = false;
  async function saveQuickNote() {
    const input = $('quick-note-input');
    const text = input.value.trim();
    if (!text || noteSaving) return;
    noteSaving = true;
    setHidden($('quick-note-error'), true);
    try {
      await invoke('cmd_add_note', { text });
      input.value = '';
      setHidden($('quick-note'), true);
    } catch (e) {
      // The text and the row stay, with the reason beside them.
      PellumErrors.render($('quick-note-error'), e);
      setHidden($('quick-note-error'), false);
    } finally {
      noteSaving = false;
    }
  }

  // ---- microphone picker ------------------------------------------------------------

  let micRequest = 0;
  async function loadMics() {
    const select = $('mic-picker');
    if (!select) return;
    const request = ++micRequest;
    let answer;
    try {
      answer = await invoke('cmd_list_devices');
    } catch (e) {
      consoleWarn('could not list the microphones', e);
      return;
    }
    if (request !== micRequest || !answer || typeof answer !== 'object') return;
    const entries = Array.isArray(answer.entries) && answer.entries.length
      ? answer.entries
          .filter((e) => e && typeof e.name === 'string')
          .map((e) => ({ name: e.name, label: typeof e.label === 'string' && e.label ? e.label : e.name }))
      : (Array.isArray(answer.devices) ? answer.devices : [])
          .filter((n) => typeof n === 'string')
          .map((n) => ({ name: n, label: n }));
    const configured = typeof answer.configured_device === 'string' ? answer.configured_device : select.value;
    const key = JSON.stringify(entries);
    if (select.dataset.devices !== key) {
      select.dataset.devices = key;
      const first = document.createElement('option');
      first.value = '';
      first.textContent = 'System Default';
      select.replaceChildren(
        first,
        ...entries.map((e) => {
          const option = document.createElement('option');
          option.value = e.name;
          option.textContent = e.label;
          option.setAttribute('data-i18n-skip', '');
          return option;
        }),
      );
    }
    const match = configured ? entries.find((e) => e.name === configured || e.label === configured) : null;
    const value = match ? match.name : '';
    if (select.value !== value) select.value = value;
  }

  async function chooseMic() {
    const value = $('mic-picker').value;
    try {
      await invoke('cmd_set_setting', { section: 'recording', key: 'device', value });
    } catch (e) {
      consoleWarn('could not keep the microphone choice', e);
    }
  }

  // ---- wiring -----------------------------------------------------------------------

  function wire() {
    const on = (id, type, fn) => $(id) && $(id).addEventListener(type, fn);
    on('btn-record', 'click', primaryClick);
    on('btn-quick-thought', 'click', () => startMeeting(undefined, { memo: true }));
    on('btn-live', 'click', liveClick);
    on('btn-stop-live', 'click', stopLiveClick);
    on('btn-stop-recording', 'click', stopRecording);
    on('btn-add-note', 'click', toggleQuickNote);
    on('quick-note-save', 'click', saveQuickNote);
    on('quick-note-input', 'keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        saveQuickNote();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        setHidden($('quick-note'), true);
      }
    });
    on('consent-confirm', 'click', confirmConsent);
    on('consent-cancel', 'click', cancelConsent);
    on('consent-overlay', 'click', (e) => {
      if (e.target === e.currentTarget) cancelConsent();
    });
    on('mic-picker', 'focus', loadMics);
    on('mic-picker', 'change', chooseMic);
    for (const seg of document.querySelectorAll('#capture-mode-picker [data-mode]')) {
      seg.addEventListener('click', () => chooseMode(seg.dataset.mode));
    }
    for (const button of document.querySelectorAll('.coach-button')) button.addEventListener('click', coachClick);
    const live = $('btn-live');
    if (live) new MutationObserver(syncPrimary).observe(live, { attributes: true, attributeFilter: ['disabled'], childList: true, characterData: true, subtree: true });

    // A start asked from outside the pages (the tray, the menu bar, the palette, a
    // reminder) and its consent are the main window's, shown for it: one page starts it.
    consoleBus.on('status', forgetStaleRefusal);
    listen('live-transcript:started', () => liveStarted());
    listen('live-transcript:stopped', (e) => liveStopped(e ? e.payload : null));
    listen('live-transcript:error', (e) => liveFailed(e ? e.payload : null));
    listen('copilot:state', (e) => coachState(e ? e.payload : null));
    listen('copilot:nudge', (e) => coachNudge(e ? e.payload : null));

    paintModePicker();
    paintCoach();
    loadMics();
  }
  wire();

  return Object.freeze({
    startMeeting,
    reconcile,
    endTransition,
    paintCoach,
    loadMics,
    syncPrimary,
    holds: () => Boolean(transition && transition.button === $('btn-live')),
    target: () => (transition ? transition.target : null),
  });
})();

// ---- entry points ---------------------------------------------------------------------

function paintCoachButtons(state) {
  captureControls.paintCoach(state);
}
function loadMicrophones() {
  return captureControls.loadMics();
}
// Starts a meeting recording with start arguments (the first-run card, the banners);
// answers "started", "consent" (the consent dialog took over) or "failed" (the notice
// says why).
function startMeetingRecording(args) {
  return captureControls.startMeeting(args);
}
function endLiveTransition() {
  captureControls.endTransition();
}
function reconcileLiveTransition(active) {
  captureControls.reconcile(active);
}
function liveTransitionHolds() {
  return captureControls.holds();
}
function liveTransitionTarget() {
  return captureControls.target();
}
function syncPrimaryCaptureButton() {
  captureControls.syncPrimary();
}

// The footer's first paint asks the live transition, which exists from here on.
statusCycle.paintFooter();

provide({
  paintCoachButtons,
  loadMicrophones,
  startMeetingRecording,
  reconcileLiveTransition,
  liveTransitionHolds,
  liveTransitionTarget,
  syncPrimaryCaptureButton,
});
