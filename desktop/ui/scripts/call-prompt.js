// The call prompt: "Record this call?" for a call the desktop detected. It only shows
// what the desktop's prompt snapshots say, newest revision first, and only an explicit
// Record starts a recording.
import { invoke, shell } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { PellumMeetingActions } from './meeting-actions.js';

(function () {
  const $ = (id) => document.getElementById(id);
  const card = $('card');
  const title = $('title');
  const eventLine = $('event');
  const detail = $('detail');
  const recordButton = $('record');
  const dismissButton = $('dismiss');
  const ignoreButton = $('ignore');
  const hasShell = !!(shell && typeof shell.invoke === 'function');
  const onMac = document.documentElement.dataset.platform === 'macos';
  const STAYS = onMac ? 'The audio stays on this Mac.' : 'The audio stays on this computer.';

  const state = {
    snap: { revision: -1, sessionId: '', visible: false },
    busy: false,
    pending: null,
    suppressed: null,
    disposed: false,
    status: '',
    unlisten: null,
    // Whether a recording cannot start now (a sensitive meeting runs), read again while
    // the prompt shows: Record is off then, by the rule every window follows.
    held: false,
  };
  const HELD_RECHECK_MS = 2000;

  const appName = () => (typeof state.snap.appName === 'string' ? state.snap.appName.trim() : '');
  const shown = () => state.snap.visible === true && !!state.snap.sessionId && state.snap.sessionId !== state.suppressed;

  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  function render() {
    const visible = shown();
    card.hidden = !visible;
    const name = appName();
    const generic = state.snap.generic === true;
    setText(title, name && !generic ? 'Record this ' + name + ' call?' : 'Record this call?');
    const event = typeof state.snap.eventTitle === 'string' ? state.snap.eventTitle.trim() : '';
    setText(eventLine, generic ? '' : event);
    eventLine.hidden = generic || !event;
    if (state.status) {
      setText(detail, state.status);
      detail.classList.add('error');
    } else {
      detail.classList.remove('error');
      setText(detail, generic && name ? name + ' is using your microphone. ' + STAYS : STAYS + ' No bot joins.');
    }
    const ignorable = state.snap.ignorable === true && !!name;
    ignoreButton.hidden = !ignorable;
    if (ignorable) {
      setText(ignoreButton, 'Never ask for ' + name.replace(/^(Google|Microsoft) /, ''));
      ignoreButton.title = 'Never ask to record ' + name + ' calls';
    }
    setText(recordButton, state.busy && state.pending === 'start' ? 'Starting…' : 'Record');
    for (const b of [recordButton, dismissButton, ignoreButton]) b.disabled = state.busy || !visible;
    if (state.held) recordButton.disabled = true;
    if (state.held) recordButton.title = PellumMeetingActions.HELD_REASON;
    else recordButton.removeAttribute('title');
  }

  function readHeld() {
    if (state.disposed) return;
    invoke('cmd_capture_status')
      .then((status) => {
        const held = PellumMeetingActions.recordingHeld(status);
        if (held === state.held) return;
        state.held = held;
        if (!state.disposed) render();
      }, () => {})
      .then(() => {
        if (!state.disposed) setTimeout(readHeld, HELD_RECHECK_MS);
      });
  }

  // Takes a snapshot only when it is newer than the one shown and well formed.
  function accept(snap) {
    if (state.disposed || !snap || typeof snap !== 'object') return false;
    if (!Number.isSafeInteger(snap.revision) || snap.revision <= state.snap.revision) return false;
    if (typeof snap.sessionId !== 'string' || typeof snap.visible !== 'boolean') return false;
    if (snap.sessionId !== state.snap.sessionId) {
      state.suppressed = null;
      state.status = '';
    }
    state.snap = snap;
    render();
    return true;
  }

  function failureText(error) {
    const raw = typeof error === 'string' ? error : error && typeof error.message === 'string' ? error.message : '';
    if (!raw.trim()) return 'Could not complete this action. Try again.';
    return PellumErrors ? PellumErrors.text(error) : raw.replace(/\bOrvane\b/g, 'Pellum');
  }

  const COMMANDS = { start: 'cmd_call_prompt_start', dismiss: 'cmd_call_prompt_dismiss', ignore: 'cmd_call_prompt_ignore_app' };

  function perform(kind) {
    if (state.disposed || state.busy || !shown()) return;
    if (kind === 'start' && state.held) return;
    const session = state.snap.sessionId;
    state.busy = true;
    state.pending = kind;
    state.status = '';
    render();
    invoke(COMMANDS[kind], { sessionId: session })
      .then((answer) => {
        if (kind === 'start') {
          const status = answer && answer.status;
          if (status !== 'started' && status !== 'consentRequired') throw 'Could not start recording. Try again.';
        } else {
          accept(answer);
        }
        if (state.snap.sessionId === session) state.suppressed = session;
      })
      .catch((error) => {
        if (state.snap.sessionId === session) state.status = failureText(error);
      })
      .finally(() => {
        state.busy = false;
        state.pending = null;
        if (!state.disposed) render();
      });
  }

  recordButton.addEventListener('click', () => perform('start'));
  dismissButton.addEventListener('click', () => perform('dismiss'));
  ignoreButton.addEventListener('click', () => perform('ignore'));
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && shown() && !state.busy) {
      e.preventDefault();
      perform('dismiss');
    }
  });

  window.addEventListener('pagehide', () => {
    state.disposed = true;
    if (typeof state.unlisten === 'function') state.unlisten();
  });

  // Listen first, then ask for the current prompt: an incomplete handshake shows nothing.
  render();
  if (hasShell) {
    readHeld();
    Promise.resolve(shell.listen('call:prompt', (e) => accept(e && e.payload)))
      .then((unlisten) => {
        state.unlisten = unlisten;
        if (state.disposed && typeof unlisten === 'function') unlisten();
        return invoke('cmd_call_prompt_ready');
      })
      .then(accept, () => {});
  }
})();
