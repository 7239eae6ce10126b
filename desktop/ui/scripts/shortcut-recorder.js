// The shared key recorder of the shortcut slots. While it records, the slot's binding
// is suspended in the desktop (pressing the old keys must not start a dictation), and
// every way out either saves the new keys or puts the old binding back, once. One
// session exists page-wide; the save owns it from the moment it starts, so a focus
// change during the save cannot start a second restoration.
import { PellumErrors } from './user-errors.js';

export const OrvaneShortcutRecorder = (function () {
  const LISTEN_MS = 30000;
  const CAPS_LOCK = 57;
  const FN = 63;
  const onMac = document.documentElement.dataset.platform === 'macos';
  const errorText = (e) => (PellumErrors ? PellumErrors.text(e) : String(e));

  const TEXT = {
    preparing: 'Preparing shortcut…',
    listening: 'Press keys · Esc to cancel',
    notPrepared: 'Could not prepare the shortcut recorder. ',
    recoveryOnly: onMac
      ? 'Use a key combination with Command, Control or Option for recovery.'
      : 'Use a key combination with Ctrl or Alt for recovery.',
    unavailable: 'Those keys are unavailable on this platform.',
    savedNeedsPermission: onMac
      ? 'Shortcut saved. Allow Input Monitoring, then enable it.'
      : 'Shortcut saved. Allow keyboard monitoring, then enable it.',
    notChanged: 'Shortcut was not changed. ',
    notRestored: 'Could not restore the shortcut. Enable it again before using it. ',
    notStarted: 'Couldn’t start recording a shortcut: ',
    timedOut: 'No shortcut detected in 30 seconds. Your shortcut is unchanged.',
    tabbed: 'Recording stopped. Your shortcut is unchanged.',
    stopped: 'Recording stopped. Your shortcut is unchanged.',
    escaped: 'Recording cancelled. Your shortcut is unchanged.',
    lostFocus: 'Recording stopped because Pellum lost focus. Your shortcut is unchanged.',
  };

  let session = null;

  function setButton(s, text, recording) {
    const b = s.opts.button;
    if (text !== null) {
      // Its own messages translate; the keys it shows otherwise stay as they are.
      b.removeAttribute('data-i18n-skip');
      b.textContent = text;
    }
    b.classList.toggle('is-recording', recording);
    b.setAttribute('aria-pressed', String(recording));
  }

  // Stops listening; the button shows the slot again once its status is applied.
  function end(s) {
    if (s.ended) return;
    s.ended = true;
    window.removeEventListener('keydown', s.onKey, true);
    window.removeEventListener('keyup', s.swallow, true);
    document.removeEventListener('pointerdown', s.onPointer, true);
    window.removeEventListener('blur', s.onBlur);
    clearTimeout(s.timer);
    if (s.observer) s.observer.disconnect();
    setButton(s, null, false);
    if (session === s) session = null;
  }

  // Puts the old binding back, once per session; true when it went back cleanly.
  function restore(s) {
    if (s.restoring) return s.restoring;
    s.phase = 'restoring';
    s.restoring = (async () => {
      const { opts, before } = s;
      opts.button.disabled = true;
      let clean = true;
      const suspended = await s.suspension;
      if (!suspended || !before.enabled) {
        end(s);
        opts.update(before);
      } else {
        try {
          const answer = await opts.invoke('cmd_set_shortcut', {
            slot: opts.slot,
            enabled: true,
            shortcut: before.shortcut,
            keycode: before.keycode,
          });
          end(s);
          opts.update(answer && typeof answer === 'object' ? answer : before);
        } catch (e) {
          clean = false;
          end(s);
          opts.update({ ...before, enabled: false });
          opts.status(TEXT.notRestored + errorText(e));
        }
      }
      opts.button.disabled = false;
      return clean;
    })();
    return s.restoring;
  }

  // Cancels the running session: true once it restored cleanly, false when it could not
  // or when a save owns it.
  function cancelSession(s) {
    if (!s) return Promise.resolve(true);
    if (s.gesture) return finishGesture(s, 'cancel', TEXT.stopped);
    if (s.phase === 'saving') return Promise.resolve(false);
    return restore(s);
  }

  async function save(s, built) {
    const { opts, before } = s;
    s.phase = 'saving';
    opts.button.disabled = true;
    opts.button.classList.add('is-busy');
    try {
      const probe = await opts.invoke('cmd_probe_shortcut', { keycode: built.keycode });
      if (probe && probe.supported === false) throw TEXT.unavailable;
      const needsPermission = Boolean(probe && probe.needs_permission);
      const answer = await opts.invoke('cmd_set_shortcut', {
        slot: opts.slot,
        enabled: Boolean(before.enabled) && !needsPermission,
        shortcut: built.shortcut,
        keycode: built.keycode,
      });
      end(s);
      opts.update(answer);
      if (needsPermission) opts.status(TEXT.savedNeedsPermission);
    } catch (e) {
      // The restore is this save's own: the session goes back to restoring.
      s.phase = 'cancelling';
      if (await restore(s)) opts.status(TEXT.notChanged + errorText(e));
    } finally {
      opts.button.classList.remove('is-busy');
      opts.button.disabled = false;
    }
  }

  function start(opts) {
    const before = opts.read();
    const s = { opts, before, phase: 'preparing', ended: false, restoring: null, suspendError: null };
    session = s;
    setButton(s, TEXT.preparing, true);
    s.swallow = (e) => {
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    s.onKey = (e) => {
      s.swallow(e);
      if (e.key === 'Escape') {
        cancelSession(s);
        return;
      }
      if (s.phase !== 'listening' || e.repeat) return;
      const built = opts.build(e);
      if (!built) return;
      if (opts.standardOnly && (built.keycode === CAPS_LOCK || built.keycode === FN)) {
        opts.status(TEXT.recoveryOnly);
        return;
      }
      save(s, built);
    };
    // A press on another recorder is left to its click, which cancels this session first.
    s.onPointer = (e) => {
      const target = e.target instanceof Element ? e.target : null;
      if (!target || !target.closest('[data-shortcut-recorder]')) cancelSession(s);
    };
    s.onBlur = () => cancelSession(s);
    window.addEventListener('keydown', s.onKey, true);
    window.addEventListener('keyup', s.swallow, true);
    document.addEventListener('pointerdown', s.onPointer, true);
    window.addEventListener('blur', s.onBlur);
    s.timer = setTimeout(() => cancelSession(s), LISTEN_MS);
    // The Settings overlay closing or the recorder's tab panel going away hides the button.
    s.observer = new MutationObserver(() => {
      if (!opts.button.isConnected || opts.button.getClientRects().length === 0) cancelSession(s);
    });
    s.observer.observe(document.body, {
      attributes: true,
      subtree: true,
      attributeFilter: ['class', 'hidden', 'style', 'aria-hidden'],
    });
    s.suspension = opts.invoke('cmd_suspend_shortcut', { slot: opts.slot }).then(
      () => true,
      (e) => {
        s.suspendError = e;
        return false;
      },
    );
    s.suspension.then((suspended) => {
      if (s.ended || s.phase !== 'preparing') return;
      if (!suspended) {
        end(s);
        opts.update(before);
        opts.status(TEXT.notPrepared + errorText(s.suspendError));
        return;
      }
      s.phase = 'listening';
      setButton(s, TEXT.listening, true);
    });
  }

  async function onClick(opts) {
    const running = session;
    if (running && (running.phase === 'saving' || running.restoring)) return;
    if (running && running.opts.button === opts.button) {
      cancelSession(running);
      return;
    }
    if (running) {
      const clean = await cancelSession(running);
      if (!clean || session) return;
    }
    start(opts);
  }

  // --- gesture sessions ---------------------------------------------------------
  // A slot whose options carry `gesture` records a whole key gesture instead: the keys
  // held together become one candidate, committed when every held key is let go. The
  // application's hotkeys pause through `opts.capture(true)` and always resume through
  // `opts.capture(false)`; the page is told each step through `opts.onState`.
  //   gesture.press(event) -> {candidate} | {reject: text} | null (a modifier alone)
  //   gesture.modifierHint: the text when a gesture ends without a candidate
  //   onState(kind, detail): 'preparing', 'listening', 'held' (key names), 'message'
  //     (text), 'ended' ({outcome: 'cancel'|'off'|'commit'|'failed', text, candidate,
  //     resumeError}) once.
  const MODIFIER_CODES = /^(Shift|Control|Alt|Meta|OS|Super|Hyper)(Left|Right)?$/;
  const heldName = (e) => {
    if (MODIFIER_CODES.test(e.code || '') || ['Shift', 'Control', 'Alt', 'Meta', 'OS'].includes(e.key)) return null;
    return e.code || e.key;
  };
  const plain = (e) => !e.shiftKey && !e.metaKey && !e.ctrlKey && !e.altKey;

  function gestureKeys(s) {
    const e = s.last;
    const mods = [];
    if (e) {
      if (e.ctrlKey) mods.push('Ctrl');
      if (e.altKey) mods.push('Alt');
      if (e.shiftKey) mods.push('Shift');
      if (e.metaKey) mods.push('Super');
    }
    return [...mods, ...s.held];
  }

  async function resume(s) {
    try {
      await s.opts.capture(false);
      return null;
    } catch (first) {
      try {
        await s.opts.capture(false);
        return null;
      } catch (second) {
        return second;
      }
    }
  }

  // Ends the gesture session once: listeners off, hotkeys resumed, the page told.
  function finishGesture(s, outcome, text = '', candidate = null) {
    if (s.ended) return s.finished;
    s.ended = true;
    window.removeEventListener('keydown', s.onKey, true);
    window.removeEventListener('keyup', s.onUp, true);
    document.removeEventListener('pointerdown', s.onPointer, true);
    document.removeEventListener('visibilitychange', s.onHidden);
    window.removeEventListener('blur', s.onBlur);
    s.opts.button.removeEventListener('focusout', s.onFocusOut);
    clearTimeout(s.timer);
    setButton(s, null, false);
    if (session === s) session = null;
    s.finished = (async () => {
      const resumeError = s.entered ? await resume(s) : await s.entering.then(() => resume(s), () => resume(s));
      s.opts.onState('ended', { outcome, text, candidate, resumeError, ownsFocus: s.ownsFocus });
      return outcome !== 'failed';
    })();
    return s.finished;
  }

  function startGesture(opts) {
    const g = opts.gesture;
    const s = { opts, gesture: true, phase: 'preparing', ended: false, held: [], last: null, candidate: null, rejected: false, ownsFocus: true, entered: false };
    session = s;
    setButton(s, null, true);
    opts.onState('preparing');
    const restartTimer = () => {
      clearTimeout(s.timer);
      s.timer = setTimeout(() => finishGesture(s, 'cancel', TEXT.timedOut), LISTEN_MS);
    };
    s.onKey = (e) => {
      if (e.key === 'Tab' && plain(e)) {
        // Tab still moves the focus on.
        s.ownsFocus = false;
        finishGesture(s, 'cancel', TEXT.tabbed);
        return;
      }
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.repeat || s.phase !== 'listening') return;
      restartTimer();
      if (e.key === 'Escape' && plain(e)) {
        s.ownsFocus = false;
        finishGesture(s, 'cancel', TEXT.escaped);
        return;
      }
      if ((e.key === 'Backspace' || e.key === 'Delete') && plain(e)) {
        finishGesture(s, 'off');
        return;
      }
      const name = heldName(e);
      if (name && !s.held.includes(name)) s.held.push(name);
      s.last = e;
      const verdict = g.press(e);
      if (verdict && verdict.candidate) {
        s.candidate = verdict.candidate;
        s.rejected = false;
      } else if (verdict && verdict.reject) {
        s.candidate = null;
        s.rejected = true;
        opts.onState('message', verdict.reject);
      }
      opts.onState('held', { keys: gestureKeys(s), candidate: s.candidate });
    };
    s.onUp = (e) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (s.phase !== 'listening') return;
      const name = heldName(e);
      s.held = s.held.filter((k) => k !== name);
      // No key-up arrives for other keys while Super (Command) is held.
      if (e.key === 'Meta' || e.key === 'OS' || /^(Meta|OS)/.test(e.code || '')) s.held = [];
      const anyModifier = e.shiftKey || e.ctrlKey || e.altKey || (e.metaKey && !/^(Meta|OS)/.test(e.code || ''));
      if (s.held.length > 0 || anyModifier) {
        s.last = e;
        opts.onState('held', { keys: gestureKeys(s), candidate: s.candidate });
        return;
      }
      if (s.candidate) {
        finishGesture(s, 'commit', '', s.candidate);
        return;
      }
      if (!s.rejected && s.last) opts.onState('message', g.modifierHint);
      s.rejected = false;
      s.last = null;
      opts.onState('held', { keys: [], candidate: null });
    };
    s.onPointer = (e) => {
      const target = e.target instanceof Node ? e.target : null;
      if (target && opts.button.contains(target)) return;
      s.ownsFocus = false;
      finishGesture(s, 'cancel', TEXT.stopped);
    };
    s.onBlur = () => {
      s.ownsFocus = false;
      finishGesture(s, 'cancel', TEXT.lostFocus);
    };
    s.onHidden = () => {
      if (document.visibilityState !== 'hidden') return;
      s.ownsFocus = false;
      finishGesture(s, 'cancel', TEXT.stopped);
    };
    s.onFocusOut = (e) => {
      if (!e.relatedTarget || !opts.button.contains(e.relatedTarget)) s.ownsFocus = false;
    };
    window.addEventListener('keydown', s.onKey, true);
    window.addEventListener('keyup', s.onUp, true);
    document.addEventListener('pointerdown', s.onPointer, true);
    document.addEventListener('visibilitychange', s.onHidden);
    window.addEventListener('blur', s.onBlur);
    opts.button.addEventListener('focusout', s.onFocusOut);
    restartTimer();
    s.entering = Promise.resolve().then(() => opts.capture(true));
    s.entering.then(
      () => {
        s.entered = true;
        if (s.ended) return;
        s.phase = 'listening';
        opts.onState('listening');
      },
      (e) => {
        s.entered = true;
        finishGesture(s, 'failed', TEXT.notStarted + errorText(e));
      },
    );
  }

  async function onGestureClick(opts) {
    const running = session;
    if (running && running.opts.button === opts.button) {
      if (running.gesture) finishGesture(running, 'cancel', TEXT.escaped);
      else cancelSession(running);
      return;
    }
    if (running) {
      const clean = running.gesture ? await finishGesture(running, 'cancel', TEXT.stopped) : await cancelSession(running);
      if (!clean || session) return;
    }
    startGesture(opts);
  }

  function attach(opts) {
    const handler = (e) => {
      e.preventDefault();
      if (opts.gesture) onGestureClick(opts);
      else onClick(opts);
    };
    opts.button.setAttribute('data-shortcut-recorder', opts.slot);
    opts.button.addEventListener('click', handler);
    return {
      detach() {
        opts.button.removeEventListener('click', handler);
      },
    };
  }

  return Object.freeze({
    attach,
    // Cancels the running session (tab and overlay changes); a promise of whether the
    // old binding went back cleanly.
    cancel: () =>
      session && session.gesture ? finishGesture(session, 'cancel', TEXT.stopped) : cancelSession(session),
    recording: (button) => Boolean(session && (!button || session.opts.button === button)),
  });
})();
