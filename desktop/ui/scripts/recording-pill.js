// The recording pill: a capsule with the record dot, the elapsed time, the meter and
// its label; hovering opens the live transcript panel, a click opens the popover and a
// drag moves the window. The desktop sizes the window; the page only asks.
import { invoke, shell } from './bridge.js';
import { PellumWave } from './capture-wave.js';

(function () {
  const HOVER_OPEN_MS = 150;
  const HOVER_CLOSE_MS = 350;
  const TRANSCRIPT_MS = 1500;
  const STATUS_MS = 1000;
  const IDLE_POLLS = 3;
  const DRAG_PX = 4;
  const REVEAL_FALLBACK_MS = 600;
  const REVEAL_DELAY_MS = 32;
  const STICK_PX = 24;

  const MESSAGES = {
    off: {
      title: 'Live transcript is off',
      text: 'Notes are written when you stop. To read along while you record, turn on live transcript in Settings ▸ General. It takes some processing power while recording.',
      link: true,
    },
    starting: { title: 'Starting live transcript…', text: 'The first words appear in a few seconds.' },
    listening: { title: 'Listening…', text: 'Text shows up here a few seconds after it’s spoken.' },
    unavailable: {
      title: 'Live transcript isn’t available',
      text: 'Your recording is not affected. Notes are still written when you stop.',
    },
  };

  const YOU = new Set(['you', 'mic', 'me', 'voice']);
  const CALL = new Set(['call', 'system', 'remote', 'other']);

  function speakerLabel(speaker) {
    if (typeof speaker !== 'string') return '';
    const trimmed = speaker.trim();
    const key = trimmed.toLowerCase();
    if (YOU.has(key)) return 'You';
    if (CALL.has(key)) return 'Call';
    return trimmed;
  }

  const html = document.documentElement;
  const $ = (id) => document.getElementById(id);
  const area = $('pill');
  const capsule = $('capsule');
  const time = $('time');
  const label = $('label');
  const panel = $('panel');
  const message = $('message');
  const messageTitle = $('message-title');
  const messageText = $('message-text');
  const settingsLink = $('open-settings');
  const lines = $('lines');
  const meterEl = $('meter');

  const state = {
    open: false,
    nextLine: 0,
    shown: [],
    lastSpeaker: null,
    idle: 0,
    transcriptTimer: null,
    openTimer: null,
    closeTimer: null,
    dragging: false,
    lastWidth: null,
    stopping: false,
  };

  const meter = PellumWave ? PellumWave.mount(meterEl) : null;

  // ---- Fitting the window to the capsule --------------------------------------------

  let fitQueued = false;
  let revealed = false;
  function reveal() {
    if (revealed) return;
    revealed = true;
    delete html.dataset.fit;
  }
  function measure() {
    fitQueued = false;
    capsule.classList.add('measuring');
    const width = Math.ceil(capsule.getBoundingClientRect().width);
    capsule.classList.remove('measuring');
    if (width !== state.lastWidth) {
      state.lastWidth = width;
      invoke('cmd_recording_pill_fit', { width }).catch(() => {});
    }
    setTimeout(reveal, REVEAL_DELAY_MS);
  }
  function queueFit() {
    if (fitQueued) return;
    fitQueued = true;
    requestAnimationFrame(measure);
  }
  new MutationObserver(queueFit).observe(capsule, {
    childList: true,
    characterData: true,
    subtree: true,
    attributes: true,
    attributeFilter: ['hidden'],
  });
  setTimeout(reveal, REVEAL_FALLBACK_MS);
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(queueFit, () => {});
  queueFit();

  // ---- Status ------------------------------------------------------------------------

  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  // The label says what the capture does, and a side the meter has not heard for ten
  // seconds while the other talks: the capsule says it, not only the panel's notice.
  const UNHEARD = { 'call-not-heard': 'Call audio: silent', 'mic-not-heard': 'Microphone: silent' };
  let captureWord = 'Recording';
  function paintLabel() {
    const unheard = captureWord === 'Recording' && meter ? UNHEARD[meter.state] : undefined;
    setText(label, unheard || captureWord);
  }
  if (meter) new MutationObserver(paintLabel).observe(meterEl, { attributes: true, attributeFilter: ['data-wave-state'] });

  function applyStatus(status) {
    if (!status || !(status.recording || status.starting)) {
      state.idle += 1;
      if (state.idle === IDLE_POLLS) invoke('cmd_recording_pill_close').catch(() => {});
      return;
    }
    state.idle = 0;
    const stopping = !!status.stopping;
    if (stopping) {
      captureWord = 'Stopping…';
      paintLabel();
      capsule.classList.add('stopping');
    } else {
      capsule.classList.remove('stopping');
      // A mute set before the recording, or during it, holds for it: the label says so.
      captureWord = status.micMuted ? 'Mic muted' : 'Recording';
      paintLabel();
      const countdown = status.callEndCountdown;
      if (countdown && Number.isFinite(Number(countdown.secondsLeft))) {
        setText(time, 'Stops in ' + Number(countdown.secondsLeft) + ' s');
      } else if (typeof status.elapsed === 'string') {
        setText(time, status.elapsed);
      }
    }
    if (stopping !== state.stopping) {
      state.stopping = stopping;
      if (meter) meter.setPaused(stopping);
    }
  }

  function pollStatus() {
    invoke('cmd_capture_status')
      .then(applyStatus, () => {})
      .finally(() => setTimeout(pollStatus, STATUS_MS));
  }

  // ---- The panel ---------------------------------------------------------------------

  function showMessage(kind, detail) {
    const m = MESSAGES[kind] || MESSAGES.unavailable;
    setText(messageTitle, m.title);
    setText(messageText, kind === 'unavailable' && detail ? m.text + ' (' + detail + ')' : m.text);
    settingsLink.hidden = !m.link;
    message.hidden = false;
  }

  function appendLines(items) {
    const stick = lines.scrollHeight - lines.scrollTop - lines.clientHeight <= STICK_PX;
    for (const item of items) {
      if (!item || typeof item.text !== 'string') continue;
      const row = document.createElement('div');
      row.className = 'line';
      const who = speakerLabel(item.speaker);
      if (who && who !== state.lastSpeaker) {
        const tag = document.createElement('span');
        tag.className = who === 'You' ? 'speaker you' : 'speaker';
        // "You" and "Call" are ours to translate; any other label is a person's name.
        if (who !== 'You' && who !== 'Call') tag.setAttribute('data-i18n-skip', '');
        tag.textContent = who;
        row.append(tag);
      }
      state.lastSpeaker = who || null;
      const text = document.createElement('span');
      text.className = 'text';
      text.setAttribute('data-i18n-skip', '');
      text.textContent = item.text;
      row.append(text);
      lines.append(row);
      state.shown.push(item);
    }
    if (stick) lines.scrollTop = lines.scrollHeight;
  }

  function pollTranscript() {
    state.transcriptTimer = null;
    invoke('cmd_live_transcript_since', { sinceLine: state.nextLine })
      .then(
        (answer) => {
          if (!state.open) return;
          const kind = answer && answer.state;
          if (kind === 'live' || (kind === 'listening' && state.shown.length === 0)) {
            if (kind === 'listening') {
              showMessage('listening');
            } else {
              message.hidden = true;
              lines.hidden = false;
              appendLines(Array.isArray(answer.lines) ? answer.lines : []);
              if (Number.isSafeInteger(answer.next_line)) state.nextLine = answer.next_line;
            }
          } else if (kind !== 'listening') {
            showMessage(kind, answer && answer.detail);
          }
        },
        () => {
          if (state.open) showMessage('unavailable');
        },
      )
      .finally(() => {
        if (state.open && !state.transcriptTimer) state.transcriptTimer = setTimeout(pollTranscript, TRANSCRIPT_MS);
      });
  }

  function setOpen(open) {
    if (state.open === open) return;
    state.open = open;
    if (!open && state.transcriptTimer) {
      clearTimeout(state.transcriptTimer);
      state.transcriptTimer = null;
    }
    invoke('cmd_recording_pill_expand', { expanded: open })
      .catch(() => null)
      .then((anchor) => {
        if (state.open !== open) return;
        html.dataset.h = anchor && anchor.horizontal === 'right' ? 'right' : 'left';
        html.dataset.v = anchor && anchor.vertical === 'bottom' ? 'bottom' : 'top';
        capsule.setAttribute('aria-expanded', open ? 'true' : 'false');
        panel.hidden = !open;
        if (open && !state.transcriptTimer) pollTranscript();
      });
  }

  function cancelHover() {
    clearTimeout(state.openTimer);
    clearTimeout(state.closeTimer);
    state.openTimer = state.closeTimer = null;
  }
  area.addEventListener('pointerenter', () => {
    cancelHover();
    state.openTimer = setTimeout(() => {
      if (!state.dragging) setOpen(true);
    }, HOVER_OPEN_MS);
  });
  area.addEventListener('pointerleave', () => {
    cancelHover();
    state.closeTimer = setTimeout(() => setOpen(false), HOVER_CLOSE_MS);
  });

  settingsLink.addEventListener('click', (e) => {
    e.preventDefault();
    invoke('cmd_recording_pill_action', { action: 'settings' }).catch(() => {});
  });

  // ---- Click versus drag -------------------------------------------------------------

  let press = null;
  function startDrag() {
    state.dragging = true;
    const drag =
      shell && shell.window && typeof shell.window.startDragging === 'function'
        ? shell.window.startDragging()
        : Promise.reject('Window dragging is not available');
    Promise.resolve(drag)
      .then(
        () => invoke('cmd_recording_pill_remember_position').catch(() => {}),
        (e) => console.warn('Could not drag the pill', e),
      )
      .finally(() => {
        state.dragging = false;
      });
  }
  capsule.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    press = { x: e.screenX, y: e.screenY, id: e.pointerId, dragged: false };
    // Keep the moves coming when the pointer leaves the capsule before the threshold.
    try {
      capsule.setPointerCapture(e.pointerId);
    } catch (err) {
      // Not capturable (a synthetic event): the moves over the capsule still count.
    }
  });
  capsule.addEventListener('pointermove', (e) => {
    if (!press || press.dragged || e.pointerId !== press.id) return;
    if (Math.hypot(e.screenX - press.x, e.screenY - press.y) >= DRAG_PX) {
      press.dragged = true;
      startDrag();
    }
  });
  capsule.addEventListener('pointerup', (e) => {
    if (!press || e.pointerId !== press.id) return;
    const clicked = !press.dragged;
    press = null;
    if (clicked) invoke('cmd_recording_pill_action', { action: 'popover' }).catch(() => {});
  });
  capsule.addEventListener('pointercancel', () => {
    press = null;
  });
  capsule.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    invoke('cmd_recording_pill_action', { action: 'popover' }).catch(() => {});
  });

  pollStatus();
})();
