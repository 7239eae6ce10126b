// The shared key recorder of the shortcut slots. While it records, the slot's binding
// is suspended in the desktop (pressing the old keys must not start a dictation), and
// every way out either saves the new keys or puts the old binding back, once. One
// session exists page-wide; the save owns it from the moment it starts, so a focus
// change during the save cannot start a second restoration.
(function () {
  'use strict';

  const LISTEN_MS = 30000;
  const CAPS_LOCK = 57;
  const FN = 63;
  const onMac = document.documentElement.dataset.platform === 'macos';
  const errorText = (e) => (window.PellumErrors ? window.PellumErrors.text(e) : String(e));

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

  function attach(opts) {
    const handler = (e) => {
      e.preventDefault();
      onClick(opts);
    };
    opts.button.setAttribute('data-shortcut-recorder', opts.slot);
    opts.button.addEventListener('click', handler);
    return {
      detach() {
        opts.button.removeEventListener('click', handler);
      },
    };
  }

  window.OrvaneShortcutRecorder = Object.freeze({
    attach,
    // Cancels the running session (tab and overlay changes); a promise of whether the
    // old binding went back cleanly.
    cancel: () => cancelSession(session),
    recording: (button) => Boolean(session && (!button || session.opts.button === button)),
  });
})();
