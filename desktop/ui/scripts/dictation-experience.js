// The dictation overlay: a small pill that follows the desktop's overlay snapshots
// (newest revision only) and shows what dictation is doing, the words so far, how the
// text was delivered or why it failed, with the one action that helps. It never
// decides dictation state itself. The console loads this file for its Dictation tab
// (the preferences and the review editor, below): the overlay starts only on its own page.
import * as bridge from './bridge.js';
import { invoke, listen } from './bridge.js';
import { PellumWave } from './capture-wave.js';
import { PellumDuration } from './duration.js';
import { OrvaneShortcutRecorder } from './shortcut-recorder.js';
import { PellumErrors } from './user-errors.js';
import { $, consoleWarn, isOverlayOpen, setDisabled, setHidden, setText, setTitle, setWidth, toggleClass } from './console-core.js';

(function () {
  if (document.documentElement.dataset.page === 'index' || !document.querySelector('.stage > #pill')) return;

  const MS = {
    clipboard: 3000,
    permission: 7000,
    remote: 9000,
    success: 900,
    errorDetail: 7000,
    error: 4000,
    recovered: 4500,
    leaveError: 3000,
    pastePoll: 1000,
    pasteCap: 180000,
    pasteReady: 30000,
    partial: 150,
    tick: 200,
    buttonReturn: 6000,
    close: 150,
  };
  const TERMINAL = new Set(['typed', 'pasted', 'copied', 'blocked', 'error', 'recoverable', 'cancelled', 'yielded']);
  const KNOWN = new Set([
    'starting',
    'loading',
    'listening',
    'accumulating',
    'partial',
    'processing',
    'inserting',
    ...TERMINAL,
    'model-missing',
  ]);
  const LIVE = new Set(['listening', 'accumulating', 'partial', 'processing', 'inserting']);
  const CAPTURING = new Set(['listening', 'accumulating']);
  const INSTALLABLE = new Set(['tiny', 'base', 'small', 'medium', 'large-v3']);
  const SHOWN_REASONS = new Set([
    'Dictation is not active',
    'Dictation is running in another Pellum process.',
    'Dictation is not running.',
  ]);
  const CUES = {
    complete: { src: 'audio/dictation-cue-complete.wav', volume: 0.18 },
    error: { src: 'audio/dictation-cue-error.wav', volume: 0.15 },
  };

  const onMac = document.documentElement.dataset.platform === 'macos';
  const PASTE_KEY = onMac ? '⌘V' : 'Ctrl+V';
  const SPOKEN_KEY = onMac ? 'Command-V' : 'Control-V';
  const THIS_MACHINE = onMac ? 'this Mac' : 'this computer';

  const $ = (id) => document.getElementById(id);
  const pill = $('pill');
  const indicator = $('indicator');
  const labelEl = $('label');
  const waveEl = $('wave');
  const timerEl = $('timer');
  const wordsEl = $('words');
  const detailEl = $('detail');
  const hintEl = $('hint');
  const actionButton = $('action');
  const secondButton = $('second');
  const clipboardButton = $('clipboard');
  const finishButton = $('finish');
  const cancelButton = $('cancel');
  const silenceEl = $('silence');
  const silenceBar = $('silence-bar');
  const live = $('live');
  const hasShell = !!(bridge.shell && typeof bridge.shell.invoke === 'function');
  // Web and mail links open through the shell's opener, as on the console (this page has
  // no link rule of its own to share): the desktop's file opener takes no addresses.
  const openLink = (url) =>
    /^(?:https?:|mailto:)/i.test(url) && bridge.shell && bridge.shell.opener
      ? Promise.resolve(bridge.shell.opener.open(url))
      : Promise.reject('no link to open');
  const errorText = (e) =>
    typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : e ? String(e) : '';

  // ---- State -------------------------------------------------------------------------

  let revision = -Infinity;
  let current = null;
  let captureStyle = null;
  let words = '';
  let pendingPartial = '';
  let failure = null;
  let insertion = null;
  let modelMissing = null;
  let recoveryId = null;
  let marks = { complete: false, error: false, announced: '' };
  let accessAsked = false;
  let offerPaste = false;
  let walk = null;
  let busyAction = null;
  let expandedError = false;
  let gotSnapshot = false;

  const timers = {};
  const clear = (name) => {
    if (timers[name]) clearTimeout(timers[name]);
    timers[name] = null;
  };

  // ---- Cues --------------------------------------------------------------------------

  const players = {};
  // WebKitGTK's media player cannot read the program's own scheme, so each cue is fetched
  // once and played from a data: address, which the policy admits for media.
  const sources = {};
  function cueSource(name) {
    if (!sources[name]) {
      sources[name] = fetch(CUES[name].src)
        .then((r) => (r.ok ? r.blob() : Promise.reject(new Error(`cue ${r.status}`))))
        .then(
          (blob) =>
            new Promise((resolve, reject) => {
              const reader = new FileReader();
              reader.onload = () => resolve(reader.result);
              reader.onerror = () => reject(reader.error);
              // WebKitGTK gives a blob of the own scheme no type; the cues are WAVE files.
              reader.readAsDataURL(blob.type.startsWith('audio/') ? blob : new Blob([blob], { type: 'audio/wav' }));
            }),
        );
      // A failed load is tried again at the next cue.
      sources[name].catch(() => {
        sources[name] = null;
      });
    }
    return sources[name];
  }
  const cuesOn = () => {
    try {
      return localStorage.getItem('orvane.playCaptureCues') !== 'false';
    } catch (e) {
      return true;
    }
  };
  // Counts cue requests and pauses: a cue whose source arrives after a later one (or a
  // pause) was asked for stays silent.
  let cueTurn = 0;
  function pauseCues() {
    cueTurn++;
    for (const a of Object.values(players)) a.pause();
  }
  // Starting one cue pauses the other; playing one again restarts it.
  function playCue(name) {
    if (!cuesOn()) return;
    pauseCues();
    const turn = cueTurn;
    cueSource(name).then(
      (src) => {
        if (turn !== cueTurn || !cuesOn()) return;
        let a = players[name];
        if (!a) {
          a = players[name] = new Audio();
          a.preload = 'auto';
          a.src = src;
        }
        a.volume = CUES[name].volume;
        a.currentTime = 0;
        const played = a.play();
        if (played && typeof played.catch === 'function') played.catch(() => {});
      },
      () => {},
    );
  }
  if (cuesOn()) Object.keys(CUES).forEach((name) => cueSource(name).catch(() => {}));
  window.addEventListener('storage', (e) => {
    if ((e.key === null || e.key === 'orvane.playCaptureCues') && !cuesOn()) pauseCues();
  });

  // ---- Display helpers -----------------------------------------------------------------

  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }
  function show(el, on) {
    if (el.hidden === on) el.hidden = !on;
  }
  function flags(list) {
    for (const name of ['busy', 'compact', 'done', 'clipboard', 'capturing', 'capture-warning', 'notice', 'error', 'expanded', 'closing', 'downloading', 'success']) {
      pill.classList.toggle(name, list.includes(name));
    }
  }
  function setIndicator(kind) {
    indicator.dataset.kind = kind;
    setText(indicator, kind === 'failed' ? '✕' : '');
  }
  function setWords(text, soft) {
    const value = text || '...';
    if (wordsEl.textContent !== value) {
      if (soft) {
        wordsEl.classList.remove('swap');
        void wordsEl.offsetWidth;
        wordsEl.classList.add('swap');
      }
      wordsEl.textContent = value;
    }
    show(wordsEl, true);
  }
  function setDetail(text) {
    setText(detailEl, text || '');
    show(detailEl, !!text);
  }
  function setAction(button, label, handler) {
    if (!label) {
      button.hidden = true;
      button.onclickHandler = null;
      return;
    }
    setText(button, label);
    button.hidden = false;
    button.disabled = false;
    button.onclickHandler = handler;
  }
  for (const b of [actionButton, secondButton]) {
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      if (typeof b.onclickHandler === 'function') b.onclickHandler();
    });
  }
  function announce(text) {
    if (!text || text === marks.announced) return;
    marks.announced = text;
    live.textContent = text;
  }

  // ---- Timer and silence -----------------------------------------------------------------

  let startedAt = null;
  function elapsedText(seconds) {
    if (PellumDuration) return PellumDuration.elapsed(seconds);
    const s = Math.max(0, Math.floor(seconds));
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }
  function tick() {
    if (startedAt === null) return;
    setText(timerEl, elapsedText((Date.now() - startedAt) / 1000));
    timers.tick = setTimeout(tick, MS.tick);
  }
  function startTimer() {
    if (startedAt !== null) return;
    startedAt = Date.now();
    tick();
  }
  function resetTimer() {
    clear('tick');
    startedAt = null;
    setText(timerEl, '0:00');
  }
  function hideSilence() {
    silenceEl.hidden = true;
    silenceBar.style.transition = 'none';
    silenceBar.style.transform = 'scaleX(0)';
  }

  // ---- The wave --------------------------------------------------------------------------

  let meter = null;
  function wave() {
    if (!meter && PellumWave) meter = PellumWave.mount(waveEl);
    return meter;
  }

  // ---- Dismissing ------------------------------------------------------------------------

  function cancelDismiss() {
    clear('dismiss');
    clear('close');
    pill.classList.remove('closing');
  }
  function dismissAfter(ms) {
    clear('dismiss');
    timers.dismiss = setTimeout(dismissNow, ms);
  }
  function dismissNow() {
    clear('dismiss');
    pill.classList.add('closing');
    clear('close');
    timers.close = setTimeout(() => {
      timers.close = null;
      // The revision shown says which dictation this closes: the next one may have begun.
      const shown = gotSnapshot ? { revision } : {};
      bridge.invoke('cmd_dismiss_dictation_overlay', shown).catch(() => {
        if (bridge.shell && bridge.shell.window && typeof bridge.shell.window.close === 'function') bridge.shell.window.close();
        else window.close();
      });
    }, MS.close);
  }

  // ---- Error copy ------------------------------------------------------------------------

  function errorCopy() {
    if (insertion && insertion.outcome === 'failed') {
      const message = typeof insertion.message === 'string' ? insertion.message : '';
      if (message.includes('produced no text')) return { label: 'Didn’t hear anything', detail: '', calm: true };
      return { label: 'Couldn’t insert text', detail: message, calm: false };
    }
    if (failure && typeof failure.label === 'string' && failure.label) {
      return { label: failure.label, detail: typeof failure.detail === 'string' ? failure.detail : '', calm: !!failure.calm };
    }
    return { label: 'Dictation failed', detail: 'Try again. If it keeps happening, restart Pellum.', calm: false };
  }

  function copiedAnnouncement() {
    const delivery = insertion && insertion.delivery;
    if (delivery === 'remote_clipboard_sent') {
      return `Dictation copied and sent to the remote clipboard. Paste it with ${SPOKEN_KEY}.`;
    }
    if (delivery === 'local_only') {
      return `Dictation copied on ${THIS_MACHINE}. If the remote pastes older text, switch to another app and back, then paste.`;
    }
    return `Dictation copied. Paste it with ${SPOKEN_KEY}.`;
  }

  function announcementFor(state) {
    switch (state) {
      case 'starting':
      case 'loading':
        return 'Dictation starting.';
      case 'listening':
      case 'accumulating':
        return 'Dictation listening.';
      case 'processing':
      case 'inserting':
        return 'Dictation finishing.';
      case 'typed':
      case 'pasted':
        return 'Dictation inserted.';
      case 'copied':
        return copiedAnnouncement();
      case 'blocked':
        return `Dictation copied. Paste it with ${SPOKEN_KEY}.`;
      case 'error': {
        const c = errorCopy();
        return c.detail ? c.label + '. ' + c.detail : c.label;
      }
      case 'model-missing':
        return 'Dictation model not installed.';
      case 'recoverable':
        return 'Dictation audio saved for recovery.';
      default:
        return '';
    }
  }

  // ---- Clipboard endings and the paste walk-through ---------------------------------------

  const needsHelp = () => {
    if (!insertion || insertion.outcome !== 'copied' || insertion.method !== 'clipboard_only') return false;
    const m = typeof insertion.message === 'string' ? insertion.message : '';
    return m.startsWith('Could not type') || m.startsWith('Could not verify typing') || m.startsWith('Could not paste');
  };

  // The keys that paste in the app the text waits for: a terminal says its own.
  const pasteKey = () => (!onMac && insertion && insertion.pasteKey === 'Ctrl+Shift+V' ? 'Ctrl+Shift+V' : PASTE_KEY);

  function hintText() {
    const delivery = insertion && insertion.delivery;
    const reason = insertion && insertion.blockedReason;
    const key = pasteKey();
    if (delivery === 'remote_clipboard_sent') return `Sent to remote, ${key}`;
    if (reason === 'no_text_field') return `Click a field, ${key}`;
    if (reason === 'target_changed') return `Go back, then ${key}`;
    return `Paste with ${key}`;
  }

  function askPasteAccessOnce() {
    if (accessAsked) return;
    accessAsked = true;
    const at = revision;
    bridge.invoke('cmd_dictation_paste_access').then(
      (answer) => {
        if (revision !== at || !answer) return;
        if (answer.status === 'missing' || answer.status === 'restart_needed') {
          offerPaste = true;
          render(current, false);
        }
      },
      () => {},
    );
  }

  function appName() {
    const ctx = insertion && insertion.targetContext;
    return ctx && typeof ctx.appName === 'string' && ctx.appName.trim() ? ctx.appName.trim() : '';
  }

  function endWalk() {
    if (!walk) return;
    clear('walkPoll');
    clear('walkCap');
    walk = null;
  }

  function walkStep(step, extra = {}) {
    walk = { ...walk, step, ...extra };
    flags(['clipboard', 'expanded']);
    setIndicator('solid');
    secondButton.hidden = true;
    if (step === 'granted') {
      const app = appName();
      setText(labelEl, 'Pasting is on');
      setDetail(
        app
          ? `Go back to ${app}, then choose Paste. From now on Pellum pastes for you.`
          : `Go back to your app and press ${pasteKey()}. From now on Pellum pastes for you.`,
      );
      setAction(actionButton, app ? 'Paste' : '', pastePending);
      setAction(secondButton, 'Close', dismissNow);
      clear('walkPoll');
      clear('walkCap');
      dismissAfter(MS.pasteReady);
      return;
    }
    if (step === 'restart') {
      setText(labelEl, 'Restart Pellum');
      setDetail('Accessibility is on, but macOS hasn’t applied it yet. Quit and reopen Pellum.');
    } else {
      setText(labelEl, 'Turn on Pellum');
      setDetail(
        walk.stillOff
          ? 'Still off. If Pellum is already on, remove it with − and add it again with +.'
          : walk.openFailed
            ? 'Open System Settings › Privacy & Security › Accessibility and switch on Pellum.'
            : 'In Privacy & Security › Accessibility, switch on Pellum. Add it with + if it’s not listed.',
      );
    }
    setAction(actionButton, 'Check again', () => readAccess(true));
    setAction(secondButton, 'Close', dismissNow);
    clear('dismiss');
    clear('walkPoll');
    timers.walkPoll = setTimeout(() => readAccess(false), MS.pastePoll);
  }

  function readAccess(manual) {
    if (!walk) return;
    const token = walk.token;
    clear('walkPoll');
    bridge.invoke('cmd_dictation_paste_access').then(
      (answer) => {
        if (!walk || walk.token !== token) return;
        const status = answer && answer.status;
        if (status === 'granted') walkStep('granted');
        else if (status === 'restart_needed') walkStep('restart');
        else walkStep('off', { stillOff: manual });
      },
      () => {
        if (walk && walk.token === token) walkStep('off', { stillOff: manual });
      },
    );
  }

  function allowPasting() {
    cancelDismiss();
    setText(actionButton, 'Opening…');
    actionButton.disabled = true;
    walk = { token: (walk ? walk.token : 0) + 1, step: 'opening', openFailed: false, stillOff: false };
    const token = walk.token;
    bridge.invoke('cmd_dictation_paste_access').then(
      (answer) => {
        if (!walk || walk.token !== token) return;
        const status = answer && answer.status;
        if (status === 'granted') return walkStep('granted');
        if (status === 'restart_needed') return walkStep('restart');
        const url = (answer && answer.settingsUrl) || (insertion && insertion.settingsUrl);
        const opened = url ? openLink(url) : Promise.reject('no settings link');
        opened.catch(() => {
          if (walk && walk.token === token) walk.openFailed = true;
        }).finally(() => {
          if (walk && walk.token === token && walk.step !== 'granted') walkStep('off');
        });
        timers.walkCap = setTimeout(() => {
          if (!walk || walk.token !== token) return;
          endWalk();
          render(current, false);
        }, MS.pasteCap);
      },
      () => {
        if (walk && walk.token === token) walkStep('off');
      },
    );
  }

  function pastePending() {
    actionButton.disabled = true;
    clear('dismiss');
    bridge.invoke('cmd_paste_pending_dictation').then(
      () => {
        endWalk();
        flags(['compact', 'done']);
        setIndicator('solid');
        setText(labelEl, 'Done');
        setDetail('');
        setAction(actionButton, '');
        setAction(secondButton, '');
        announce('Dictation pasted.');
        dismissAfter(MS.success);
      },
      (error) => {
        setDetail(PellumErrors ? PellumErrors.text(error) : errorText(error));
        actionButton.disabled = false;
        dismissAfter(MS.pasteReady);
      },
    );
  }

  function copyAgain() {
    actionButton.disabled = true;
    cancelDismiss();
    bridge.invoke('cmd_copy_dictation_again').then(
      (answer) => {
        const ok = !(answer && answer.outcome === 'failed');
        setDetail(ok ? 'Copied again. Switch to the remote, then paste.' : 'Couldn’t copy again. Copy it from Library.');
        setAction(actionButton, '');
        dismissAfter(MS.remote);
      },
      () => {
        setDetail('Couldn’t copy again. Copy it from Library.');
        setAction(actionButton, '');
        dismissAfter(MS.remote);
      },
    );
  }

  // ---- Model download and recovery -----------------------------------------------------

  function downloadSucceeded(model) {
    flags(['success', 'expanded']);
    setIndicator('solid');
    setText(labelEl, 'Ready · use your shortcut');
    setDetail(`${model} installed successfully.`);
    setAction(actionButton, '');
    dismissAfter(MS.recovered);
  }
  function downloadFailed(title, message) {
    flags(['error', 'expanded']);
    setIndicator('failed');
    setText(labelEl, title);
    setDetail(message + '\nChoose Retry.');
    setAction(actionButton, 'Retry', startDownload);
  }
  function startDownload() {
    const model = modelMissing && modelMissing.model;
    if (!model) return;
    cancelDismiss();
    busyAction = 'download';
    flags(['downloading', 'expanded']);
    setIndicator('spinner');
    setText(labelEl, `Downloading ${model}…`);
    actionButton.hidden = true;
    bridge.invoke('cmd_download_model', { model }).then(
      () => {
        busyAction = null;
        downloadSucceeded(model);
      },
      (error) => {
        busyAction = null;
        const text = errorText(error);
        downloadFailed(
          /already in progress/i.test(text) ? 'A model download is already in progress' : 'Download didn’t finish',
          PellumErrors ? PellumErrors.text(error) : text,
        );
      },
    );
  }
  function onDownloadEvent(p) {
    if (!p || !modelMissing || p.model !== modelMissing.model || current !== 'model-missing') return;
    const size = modelMissing.sizeHint ? ' • ' + modelMissing.sizeHint : '';
    if (p.status === 'downloading') {
      cancelDismiss();
      flags(['downloading', 'expanded']);
      setIndicator('spinner');
      setText(labelEl, `Downloading ${p.model}…`);
      setDetail((Number.isFinite(p.percent) ? `${Math.round(p.percent)}% downloaded` : 'Download in progress') + size);
      actionButton.hidden = true;
    } else if (p.status === 'complete') {
      downloadSucceeded(p.model);
    } else if (p.status === 'failed') {
      downloadFailed('Download didn’t finish', typeof p.message === 'string' && p.message ? p.message : 'The download didn’t finish.');
    }
  }

  function recover() {
    cancelDismiss();
    busyAction = 'recover';
    setText(actionButton, 'Recovering…');
    actionButton.disabled = true;
    setText(labelEl, 'Recovering dictation');
    setIndicator('spinner');
    const asked = recoveryId ? bridge.invoke('cmd_reprocess_dictation', { id: recoveryId }) : bridge.invoke('cmd_reprocess_last_dictation');
    asked.then(
      (answer) => {
        busyAction = null;
        flags(['success', 'expanded']);
        setIndicator('solid');
        setText(labelEl, 'Text recovered');
        setDetail(answer && typeof answer.message === 'string' && answer.message ? answer.message : 'Recovered dictation from saved audio.');
        setAction(actionButton, '');
        dismissAfter(MS.recovered);
      },
      (error) => {
        busyAction = null;
        flags(['error', 'expanded']);
        setIndicator('failed');
        setText(labelEl, 'Audio is still safe');
        setDetail(PellumErrors ? PellumErrors.text(error) : errorText(error));
        setAction(actionButton, 'Try again', recover);
      },
    );
  }

  // ---- Rendering a state ---------------------------------------------------------------

  function captureControls(state) {
    const capturing = CAPTURING.has(state);
    const hold = captureStyle === 'hold';
    show(cancelButton, capturing);
    show(finishButton, capturing && !hold);
    finishButton.disabled = cancelButton.disabled = false;
    pill.title = capturing
      ? hold
        ? 'Release to finish. Escape cancels.'
        : 'Tap again to finish, or choose Finish. Escape cancels.'
      : '';
  }

  function render(state, changed) {
    if (!state) return;
    const early = !!(insertion && insertion.earlyFallback);
    expandedError = false;
    hintEl.hidden = true;
    clipboardButton.hidden = true;
    actionButton.hidden = true;
    secondButton.hidden = true;
    const captureVisible = CAPTURING.has(state);
    show(waveEl, captureVisible);
    show(timerEl, captureVisible);
    if (!captureVisible) hideSilence();
    captureControls(state);

    switch (state) {
      case 'starting':
      case 'loading':
        flags(['busy', 'compact']);
        setIndicator('none');
        setText(labelEl, 'Starting');
        show(wordsEl, false);
        setDetail('');
        break;
      case 'listening':
        flags(early ? ['compact', 'capturing', 'capture-warning'] : ['compact', 'capturing']);
        setIndicator('solid');
        setText(labelEl, early ? 'Copy only' : 'Listening');
        setText(wordsEl, words || '...');
        show(wordsEl, false);
        setDetail('');
        startTimer();
        break;
      case 'accumulating':
        flags(['expanded']);
        setIndicator('solid');
        setText(labelEl, early ? 'Copy only' : 'Dictating');
        setWords(words, false);
        setDetail('');
        startTimer();
        break;
      case 'processing':
      case 'inserting':
      case 'partial':
        if (words) {
          flags(['expanded']);
          setIndicator('solid');
          setText(labelEl, 'Dictating');
          setWords(words, true);
        } else if (state === 'partial') {
          flags(['expanded']);
          setIndicator('solid');
          setText(labelEl, 'Dictating');
          setWords('', false);
        } else {
          flags(['busy', 'compact']);
          setIndicator('spinner');
          setText(labelEl, 'Finishing');
          show(wordsEl, false);
        }
        setDetail('');
        break;
      case 'typed':
      case 'pasted':
        flags(['compact', 'done']);
        setIndicator('solid');
        setText(labelEl, 'Done');
        show(wordsEl, false);
        setDetail('');
        if (changed) dismissAfter(MS.success);
        break;
      case 'copied':
      case 'blocked':
        renderClipboard(state, changed);
        break;
      case 'error': {
        const c = errorCopy();
        flags([c.calm ? 'notice' : 'error', 'expanded']);
        setIndicator(c.calm ? 'neutral' : 'failed');
        setText(labelEl, c.label);
        show(wordsEl, false);
        setDetail(c.detail);
        expandedError = true;
        if (changed) dismissAfter(c.detail ? MS.errorDetail : MS.error);
        break;
      }
      case 'model-missing': {
        flags(['error', 'expanded']);
        setIndicator('failed');
        setText(labelEl, 'Model not installed');
        show(wordsEl, false);
        const m = modelMissing || {};
        const setup = typeof m.setupCommand === 'string' ? m.setupCommand : '';
        if (setup.startsWith('rm ')) setDetail('Download interrupted. Choose Download to try again.');
        else if (m.model) setDetail(`${m.model} • ${m.sizeHint || ''}\nChoose Download, or open Pellum Settings.`);
        else setDetail('Required speech model is missing');
        if (m.model && INSTALLABLE.has(m.model)) setAction(actionButton, 'Download', startDownload);
        expandedError = true;
        break;
      }
      case 'recoverable':
        flags(['expanded']);
        setIndicator('solid');
        setText(labelEl, 'Audio saved');
        show(wordsEl, false);
        setDetail('Your words are safe. Recover text when you’re ready.');
        setAction(actionButton, 'Recover text', recover);
        break;
      case 'cancelled':
      case 'yielded':
        dismissNow();
        break;
      default:
        break;
    }
  }

  function renderClipboard(state, changed) {
    if (walk) return;
    const early = !!(insertion && insertion.earlyFallback);
    if (state === 'copied' && needsHelp()) askPasteAccessOnce();
    const offer = offerPaste || (state === 'blocked' && early && !!(insertion && insertion.settingsUrl));
    const remote = !offer && insertion && insertion.delivery === 'local_only';
    flags(offer || remote ? ['clipboard', 'expanded'] : ['clipboard', 'compact']);
    setIndicator('solid');
    setText(labelEl, 'Copied');
    pill.title = 'Click the clipboard to see the text.';
    setText(hintEl, hintText());
    hintEl.hidden = false;
    clipboardButton.hidden = false;
    show(wordsEl, false);
    if (offer) {
      setDetail('');
      setAction(actionButton, 'Allow pasting', allowPasting);
    } else if (remote) {
      setDetail(`Copied on ${THIS_MACHINE}. If the remote pastes older text, switch apps and back.`);
      setAction(actionButton, 'Copy again', copyAgain);
    } else {
      setDetail('');
    }
    if (changed || offer) dismissAfter(remote ? MS.remote : offer ? MS.permission : MS.clipboard);
  }

  // ---- Snapshots -------------------------------------------------------------------------

  function apply(s) {
    if (!s || typeof s !== 'object' || typeof s.state !== 'string') return;
    const rev = Number(s.revision);
    if (typeof s.revision !== 'number' || !Number.isFinite(rev) || rev <= revision) return;
    if (s.state === 'success' || !KNOWN.has(s.state)) return;
    revision = rev;
    gotSnapshot = true;
    if ('commandFailure' in s) failure = s.commandFailure || null;
    if ('captureStyle' in s) captureStyle = s.captureStyle || null;
    if (typeof s.partial === 'string') words = s.partial.trim();
    const prev = current;
    const state = s.state;
    const changed = state !== prev;
    current = state;
    clear('buttonReturn');

    if (state === 'starting' && changed) {
      marks = { complete: false, error: false, announced: '' };
      pauseCues();
    }
    if (!TERMINAL.has(state)) cancelDismiss();
    if (walk && (changed || (state !== 'copied' && state !== 'blocked'))) endWalk();

    if (changed) {
      if (CAPTURING.has(state)) {
        pauseCues();
        if (!LIVE.has(prev)) {
          insertion = null;
          accessAsked = false;
          offerPaste = false;
        }
      }
      if (['typed', 'pasted', 'copied', 'blocked'].includes(state) && !marks.complete) {
        marks.complete = true;
        playCue('complete');
      }
      if (['error', 'model-missing', 'recoverable'].includes(state) && !marks.error) {
        marks.error = true;
        playCue('error');
      }
      if (state === 'cancelled' || state === 'yielded') pauseCues();
      if (state === 'starting' || state === 'loading') {
        insertion = null;
        accessAsked = false;
        offerPaste = false;
        words = '';
        pendingPartial = '';
        clear('partial');
        resetTimer();
      }
      if (!CAPTURING.has(state)) {
        if (meter) meter.reset();
        if (state !== 'partial' && !LIVE.has(state)) resetTimer();
      }
    }
    render(state, changed);
    if (changed) announce(announcementFor(state));
  }

  // ---- Live words ------------------------------------------------------------------------

  function paintWords(text, soft) {
    if (text) words = text;
    pill.classList.add('expanded');
    pill.classList.remove('compact');
    setWords(words, soft);
    if (current === 'processing' || current === 'inserting') {
      setText(labelEl, 'Dictating');
      pill.classList.remove('busy');
      setIndicator('solid');
    }
  }

  function onPartial(text) {
    if (typeof text !== 'string' || !text.trim()) return;
    pendingPartial = text.trim();
    if (!LIVE.has(current)) return;
    clear('partial');
    timers.partial = setTimeout(() => {
      timers.partial = null;
      if (LIVE.has(current)) paintWords(pendingPartial, false);
    }, MS.partial);
  }

  // ---- Finish and cancel -----------------------------------------------------------------

  function finishOrCancel(kind) {
    const at = revision;
    finishButton.disabled = cancelButton.disabled = true;
    bridge.invoke(kind === 'finish' ? 'cmd_stop_dictation' : 'cmd_cancel_dictation').then(
      () => {},
      (error) => {
        if (revision !== at) return;
        const text = errorText(error);
        const reason = SHOWN_REASONS.has(text) ? text + ' ' : '';
        flags(['error', 'expanded']);
        setIndicator('failed');
        setText(labelEl, kind === 'finish' ? 'Couldn’t finish' : 'Couldn’t cancel');
        setDetail(reason + 'Try again, or press Escape.');
        finishButton.disabled = cancelButton.disabled = false;
        clear('buttonReturn');
        timers.buttonReturn = setTimeout(() => {
          if (revision === at && CAPTURING.has(current)) render(current, false);
        }, MS.buttonReturn);
      },
    );
  }
  finishButton.addEventListener('click', (e) => {
    e.stopPropagation();
    finishOrCancel('finish');
  });
  cancelButton.addEventListener('click', (e) => {
    e.stopPropagation();
    finishOrCancel('cancel');
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    bridge.invoke('cmd_cancel_dictation').catch(() => {});
  });

  // ---- Pointer: dismiss, hold open, drag -------------------------------------------------

  const clipboardEnding = () => current === 'copied' || current === 'blocked';
  clipboardButton.addEventListener('click', (e) => {
    e.stopPropagation();
    cancelDismiss();
    pill.classList.add('expanded');
    pill.classList.remove('compact');
    setWords(words, false);
  });
  pill.addEventListener('click', (e) => {
    if (e.target.closest('button') || walk || busyAction) return;
    if (TERMINAL.has(current) || current === 'model-missing') dismissNow();
  });
  const hold = () => {
    if ((clipboardEnding() && !walk) || expandedError) clear('dismiss');
  };
  pill.addEventListener('pointerenter', hold);
  pill.addEventListener('focusin', hold);
  pill.addEventListener('pointerleave', () => {
    if (expandedError && !busyAction) dismissAfter(MS.leaveError);
  });
  pill.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || e.target.closest('button')) return;
    if (!(bridge.shell && bridge.shell.window && typeof bridge.shell.window.startDragging === 'function')) return;
    Promise.resolve(bridge.shell.window.startDragging()).then(
      () => bridge.invoke('cmd_remember_dictation_hud_position').catch(() => {}),
      (error) => console.warn('Could not drag the dictation pill', error),
    );
  });

  // ---- Events and the handshake ----------------------------------------------------------

  const handlers = {
    'dictation:overlay': (p) => apply(p),
    'dictation:model-missing': (p) => {
      if (p && typeof p === 'object') modelMissing = p;
      if (current === 'model-missing') render(current, false);
    },
    'dictation:error': (p) => {
      if (p && typeof p === 'object') failure = p;
      if (current === 'error') render(current, false);
    },
    'dictation:recovery': (p) => {
      if (p && p.id !== undefined && p.id !== null) recoveryId = p.id;
    },
    'dictation:engine': () => {},
    'dictation:partial': (p) => onPartial(typeof p === 'string' ? p : p && p.text),
    'dictation:preview': (p) => {
      const text = typeof p === 'string' ? p : p && p.text;
      if (typeof text === 'string' && text.trim()) paintWords(text.trim(), true);
    },
    'dictation:result': (p) => {
      const text = typeof p === 'string' ? p : p && p.text;
      if (typeof text === 'string' && text.trim()) {
        clear('partial');
        paintWords(text.trim(), false);
      }
    },
    'dictation:level': (p) => {
      if (current !== 'listening') return;
      const level = Number(typeof p === 'object' && p !== null ? p.level : p);
      if (!Number.isFinite(level)) return;
      const m = wave();
      if (m) m.feed(Math.min(100, Math.max(0, level)));
    },
    'dictation:insertion': (p) => {
      if (p && typeof p === 'object') insertion = p;
      if (current && TERMINAL.has(current)) render(current, false);
    },
    'dictation:silence': (p) => {
      const total = Number(p && p.total_ms);
      const remaining = Number(p && p.remaining_ms);
      if (!(total > 0) || !(remaining > 0) || !CAPTURING.has(current)) return hideSilence();
      silenceEl.hidden = false;
      silenceBar.style.transition = 'none';
      silenceBar.style.transform = `scaleX(${Math.min(1, remaining / total)})`;
      void silenceBar.offsetWidth;
      silenceBar.style.transition = `transform ${remaining}ms linear`;
      silenceBar.style.transform = 'scaleX(0)';
    },
    'download-model': (p) => onDownloadEvent(p),
  };

  function unavailable() {
    if (gotSnapshot) return;
    current = 'error';
    flags(['error', 'expanded']);
    setIndicator('failed');
    setText(labelEl, 'Dictation unavailable');
    setDetail('Pellum couldn’t start the dictation display. Try your shortcut again, or restart Pellum.');
    expandedError = true;
    dismissAfter(MS.errorDetail);
  }

  if (!hasShell) {
    unavailable();
  } else {
    const listening = Object.entries(handlers).map(([event, handler]) =>
      Promise.resolve(bridge.shell.listen(event, (e) => handler(e ? e.payload : undefined))),
    );
    Promise.all(listening)
      .then(() => bridge.invoke('cmd_dictation_overlay_ready'))
      .then(apply, unavailable);
  }
})();

// The console's Dictation tab: the dictation preferences record (read whole, changed on a
// copy and saved whole, one save after another), the Writing, Words & snippets and
// Microphone panes it feeds, the microphone test, and the review editor of the Recent
// text pane. The history list and the configuration-backed controls are the console
// script's (console-dictation.js).
(function () {
  if (document.documentElement.dataset.page !== 'index' || !document.getElementById('settings-panel-dictation')) return;

  const PANES = ['writing', 'words', 'microphone', 'recent'];
  const LIMITS = { phrase: 80, target: 160, snippetBytes: 8192, review: 65536, editBytes: 8192, instructionBytes: 500, suggestion: 8192 };
  const VIRTUAL = /blackhole|loopback|soundflower|aggregate|virtual|vb-cable/i;
  const BUILT_IN = /built-in|macbook/i;
  const bytes = (s) => new TextEncoder().encode(s).length;
  const clone = (v) => JSON.parse(JSON.stringify(v));
  const errorText = (e) => PellumErrors.text(e);

  const panel = $('settings-panel-dictation');
  const statusEl = $('dict-save-status');

  // ---- The save status line --------------------------------------------------------------

  function notify(message, isError) {
    setText(statusEl, message || '');
    setHidden(statusEl, !message);
    toggleClass(statusEl, 'error', Boolean(isError));
  }

  // A line that shows either one of the page's own texts or a text that came from the
  // program (never translated: it may be anything).
  function line(el, message, { outside = false, error = false } = {}) {
    if (!el) return;
    if (outside) el.setAttribute('data-i18n-skip', '');
    else el.removeAttribute('data-i18n-skip');
    el.textContent = message || '';
    el.hidden = !message;
    el.classList.toggle('error', Boolean(error));
  }

  const make = (tag, props = {}, children = []) => {
    const el = document.createElement(tag);
    for (const [k, v] of Object.entries(props)) {
      if (k === 'text') el.textContent = v;
      else if (k === 'skip') {
        if (v) el.setAttribute('data-i18n-skip', '');
      } else if (k === 'class') el.className = v;
      else if (k === 'onclick') el.addEventListener('click', v);
      else if (k in el && typeof el[k] !== 'function') el[k] = v;
      else el.setAttribute(k, v);
    }
    for (const c of children) if (c) el.append(c);
    return el;
  };
  const button = (label, onclick, extra = {}) => make('button', { type: 'button', text: label, onclick, ...extra });

  // ---- Preferences: load and the save queue ------------------------------------------------

  let saved = null;
  let loading = null;
  let slotsFilled = false;
  let queue = Promise.resolve();

  function normalized(record) {
    const r = record && typeof record === 'object' ? clone(record) : {};
    const e = (r.experience = r.experience && typeof r.experience === 'object' ? r.experience : {});
    if (![500, 1000, 5000].includes(e.clipboard_restore_delay_ms)) e.clipboard_restore_delay_ms = 500;
    if (!e.dictionary || typeof e.dictionary !== 'object' || Array.isArray(e.dictionary)) e.dictionary = {};
    if (!Array.isArray(e.target_rules)) e.target_rules = [];
    if (!Array.isArray(e.microphones)) e.microphones = [];
    if (!r.snippets || typeof r.snippets !== 'object' || Array.isArray(r.snippets)) r.snippets = {};
    return r;
  }

  function load() {
    if (loading) return loading;
    paintStyleFromConfig();
    loading = invoke('cmd_dictation_preferences')
      .then(
        (record) => {
          saved = normalized(record);
          render();
        },
        (e) => notify(`Could not load dictation preferences: ${errorText(e)}`, true),
      )
      .finally(() => {
        loading = null;
      });
    if (bridge.provided('OrvaneShortcuts') && typeof bridge.provided('OrvaneShortcuts').refreshRecovery === 'function') {
      Promise.resolve()
        .then(() => bridge.provided('OrvaneShortcuts').refreshRecovery())
        .catch((e) => consoleWarn('could not read the recovery shortcuts', e));
    }
    // The slots are the shell's component: filled once, they follow their slots themselves.
    if (!slotsFilled && bridge.regionHas('renderShortcutSlot')) {
      slotsFilled = true;
      for (const slot of panel.querySelectorAll('.shortcut-slot[data-slot]')) bridge.regionCall('renderShortcutSlot', slot, slot.dataset.slot);
    }
    if (bridge.provided('OrvaneDictationReadiness')) bridge.provided('OrvaneDictationReadiness').refresh();
    updateDestinationControls();
    refreshMicrophones();
    invoke('cmd_dictation_shortcut_error').then(
      (problem) => {
        if (typeof problem === 'string' && problem.trim()) notify(`A dictation shortcut isn’t working: ${problem.trim()}`, true);
      },
      (e) => consoleWarn('could not read the dictation shortcut error', e),
    );
    return loading;
  }

  // Each save starts from the last saved record; a failure paints that record again.
  let pendingSaves = 0;
  function save(change) {
    if (!saved) {
      notify('Preferences are still loading. Try again.', true);
      return Promise.resolve({ ok: false, error: 'Preferences are still loading. Try again.' });
    }
    pendingSaves++;
    const run = queue.then(() => {
      const next = normalized(saved);
      change(next);
      notify('Saving…');
      return invoke('cmd_save_dictation_preferences', { preferences: next }).then(
        () => {
          saved = next;
          render();
          notify('Saved on this device.');
          return { ok: true };
        },
        (e) => {
          render();
          const message = errorText(e);
          notify(message, true);
          return { ok: false, error: message };
        },
      );
    });
    queue = run.catch(() => {}).finally(() => pendingSaves--);
    return run;
  }

  // A record changed elsewhere (another window, a voice command) is read again, so the
  // next save does not write an old copy over it; never while a save of ours is queued.
  function reloadRecord() {
    if (pendingSaves > 0 || loading) return;
    invoke('cmd_dictation_preferences').then(
      (record) => {
        if (pendingSaves > 0) return;
        saved = normalized(record);
        render();
      },
      (e) => consoleWarn('could not read the dictation preferences again', e),
    );
  }
  listen('dictation:preferences-changed', reloadRecord);

  // ---- Rendering the record ---------------------------------------------------------------

  function checkRadio(name, value) {
    for (const input of panel.querySelectorAll(`input[name="${name}"]`)) {
      if (input.checked !== (input.value === value)) input.checked = input.value === value;
    }
  }

  function paintStyleFromConfig() {
    if (saved) return;
    const config = bridge.regionHas('dictationSettingsSection') ? bridge.regionCall('dictationSettingsSection') : {};
    const engine = String(config.cleanup_engine || '').toLowerCase();
    checkRadio('dict-style', engine === 'none' || engine === 'off' ? 'literal' : 'natural');
  }

  function render() {
    if (!saved) return;
    const e = saved.experience;
    checkRadio('dict-style', ['natural', 'casual', 'literal'].includes(e.writing_style) ? e.writing_style : 'natural');
    $('dict-context').checked = Boolean(e.context_enabled);
    $('dict-restore-delay').value = String(e.clipboard_restore_delay_ms);
    checkRadio('dict-mic-mode', ['shared', 'system', 'preferred'].includes(e.microphone_mode) ? e.microphone_mode : 'shared');
    $('dict-mic-virtual').checked = Boolean(e.include_virtual_microphones);
    renderRules();
    renderDictionary();
    renderSnippets();
    renderPreferred();
    paintMicControls();
  }

  const modeWords = { agent_prompt: 'agent prompt', terminal_code: 'terminal code', chat: 'chat', email_document: 'email document' };

  function renderRules() {
    const list = $('dict-rules');
    const rows = saved.experience.target_rules.map((rule, index) => {
      const target = String(rule.target || '');
      const shown = target.replace(/^(app|site):/, '');
      const mode = modeWords[rule.mode] || String(rule.mode || '').replace(/_/g, ' ');
      return make('li', { class: 'dict-item' }, [
        make('div', { class: 'dict-item-main' }, [
          make('strong', { text: shown, skip: true }),
          make('span', { class: 'dict-meta' }, [make('span', { text: mode }), document.createTextNode(' · '), make('span', { text: String(rule.style || 'natural') })]),
        ]),
        make('div', { class: 'dict-actions' }, [button('Edit', () => editRule(index)), button('Remove', () => removeRule(target))]),
      ]);
    });
    list.replaceChildren(...rows);
    setHidden($('dict-rules-empty'), rows.length > 0);
  }

  function renderDictionary() {
    const entries = Object.entries(saved.experience.dictionary);
    const rows = entries.map(([spoken, written]) =>
      make('li', { class: 'dict-item' }, [
        make('div', { class: 'dict-item-main' }, [
          make('strong', { text: String(written), skip: true }),
          make('span', { class: 'dict-meta' }, [make('span', { text: 'When you say:' }), document.createTextNode(' '), make('span', { text: spoken, skip: true })]),
        ]),
        make('div', { class: 'dict-actions' }, [button('Edit', () => editWord(spoken)), button('Forget', () => forgetWord(spoken))]),
      ]),
    );
    $('dict-words').replaceChildren(...rows);
    setHidden($('dict-words-empty'), rows.length > 0);
  }

  function renderSnippets() {
    const rows = Object.entries(saved.snippets).map(([name, text]) =>
      make('li', { class: 'dict-item' }, [
        make('div', { class: 'dict-item-main' }, [make('strong', { text: name, skip: true }), make('span', { class: 'dict-snippet-text', text: String(text), skip: true })]),
        make('div', { class: 'dict-actions' }, [
          button('Edit', () => editSnippet(name)),
          button('Copy', (ev) => copySnippet(ev.currentTarget, String(text))),
          button('Remove', () => removeSnippet(name)),
        ]),
      ]),
    );
    $('dict-snippets').replaceChildren(...rows);
    setHidden($('dict-snippets-empty'), rows.length > 0);
  }

  function copySnippet(btn, text) {
    btn.disabled = true;
    invoke('cmd_copy_dictation_text', { text })
      .then(
        () => notify('Copied.'),
        (e) => notify(errorText(e), true),
      )
      .finally(() => {
        btn.disabled = false;
      });
  }

  // ---- Forms: dictionary, snippet, rule ------------------------------------------------------

  function formKit(id, submitText, updateText) {
    const form = $(id + '-form');
    const submit = $(id + '-submit');
    const cancel = $(id + '-cancel');
    const error = $(id + '-error');
    const kit = {
      editing: null,
      form,
      reset() {
        form.reset();
        kit.editing = null;
        submit.textContent = submitText;
        cancel.hidden = true;
        line(error, '');
      },
      edit(key) {
        kit.editing = key;
        submit.textContent = updateText;
        cancel.hidden = false;
        line(error, '');
      },
      fail(message) {
        line(error, message, { error: true });
        const first = form.querySelector('input, textarea, select:not([id$="-kind"])');
        if (first) first.focus();
      },
      // Runs one save with the form's controls disabled.
      run(change) {
        const controls = [...form.elements];
        controls.forEach((c) => (c.disabled = true));
        return save(change).then((result) => {
          controls.forEach((c) => (c.disabled = false));
          if (result.ok) kit.reset();
          else kit.fail(result.error);
          return result;
        });
      },
    };
    cancel.addEventListener('click', () => kit.reset());
    return kit;
  }

  const wordForm = formKit('dict-word', 'Remember spelling', 'Update spelling');
  const snippetForm = formKit('dict-snippet', 'Save snippet', 'Update snippet');
  const ruleForm = formKit('dict-rule', 'Add preference', 'Update preference');

  wordForm.form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    const spoken = $('dict-word-spoken').value.trim();
    const written = $('dict-word-written').value.trim();
    if (!spoken || spoken.length > LIMITS.phrase) return $('dict-word-spoken').focus();
    if (!written) return $('dict-word-written').focus();
    const old = wordForm.editing;
    wordForm.run((next) => {
      const dictionary = next.experience.dictionary;
      if (old !== null && old !== spoken) delete dictionary[old];
      dictionary[spoken] = written;
    });
  });
  function editWord(spoken) {
    showPane('words');
    $('dict-word-spoken').value = spoken;
    $('dict-word-written').value = String(saved.experience.dictionary[spoken] ?? '');
    wordForm.edit(spoken);
    $('dict-word-spoken').focus();
  }
  function forgetWord(spoken) {
    save((next) => delete next.experience.dictionary[spoken]);
  }

  snippetForm.form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    const name = $('dict-snippet-name').value.trim();
    const text = $('dict-snippet-text').value;
    if (!name || name.length > LIMITS.phrase) return $('dict-snippet-name').focus();
    if (!text.trim()) return $('dict-snippet-text').focus();
    if (bytes(text) > LIMITS.snippetBytes) return snippetForm.fail('This snippet is too long. Try a shorter version.');
    const old = snippetForm.editing;
    snippetForm.run((next) => {
      if (old !== null && old !== name) delete next.snippets[old];
      next.snippets[name] = text;
    });
  });
  function editSnippet(name) {
    showPane('words');
    $('dict-snippet-name').value = name;
    $('dict-snippet-text').value = String(saved.snippets[name] ?? '');
    snippetForm.edit(name);
    $('dict-snippet-name').focus();
  }
  function removeSnippet(name) {
    save((next) => delete next.snippets[name]);
  }
  // "Save snippet" from a history row: a new snippet with that text.
  function snippet(text) {
    showPane('words');
    snippetForm.reset();
    $('dict-snippet-text').value = String(text || '');
    $('dict-snippet-name').focus();
  }

  function paintRuleKind() {
    const site = $('dict-rule-kind').value === 'site';
    $('dict-rule-target-label').textContent = site ? 'Website hostname' : 'App name';
    $('dict-rule-target').placeholder = site ? 'mail.example.com' : 'Ghostty';
  }
  $('dict-rule-kind').addEventListener('change', paintRuleKind);
  ruleForm.form.addEventListener('reset', () => queueMicrotask(paintRuleKind));

  ruleForm.form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    const text = $('dict-rule-target').value.trim();
    if (!text || text.length > LIMITS.target) return $('dict-rule-target').focus();
    const rule = { target: `${$('dict-rule-kind').value}:${text}`, mode: $('dict-rule-mode').value, style: $('dict-rule-style').value };
    const old = ruleForm.editing;
    const same = (a, b) => String(a).toLowerCase() === String(b).toLowerCase();
    ruleForm.run((next) => {
      let rules = next.experience.target_rules;
      if (old !== null && !same(old, rule.target)) rules = rules.filter((r) => !same(r.target, old));
      const at = rules.findIndex((r) => same(r.target, rule.target));
      if (at >= 0) rules[at] = rule;
      else rules.push(rule);
      next.experience.target_rules = rules;
    });
  });
  function editRule(index) {
    const rule = saved.experience.target_rules[index];
    if (!rule) return;
    const target = String(rule.target || '');
    const kind = target.startsWith('site:') ? 'site' : 'app';
    $('dict-rule-kind').value = kind;
    paintRuleKind();
    $('dict-rule-target').value = target.replace(/^(app|site):/, '');
    $('dict-rule-mode').value = rule.mode || 'agent_prompt';
    $('dict-rule-style').value = rule.style || 'natural';
    ruleForm.edit(target);
    $('dict-rule-target').focus();
  }
  function removeRule(target) {
    save((next) => {
      next.experience.target_rules = next.experience.target_rules.filter((r) => r.target !== target);
    });
  }

  // ---- Writing pane controls backed by the record -------------------------------------------

  for (const input of panel.querySelectorAll('input[name="dict-style"]')) {
    input.addEventListener('change', () => save((next) => (next.experience.writing_style = input.value)));
  }
  $('dict-context').addEventListener('change', (ev) => {
    const on = ev.currentTarget.checked;
    save((next) => (next.experience.context_enabled = on));
  });
  $('dict-restore-delay').addEventListener('change', (ev) => {
    const ms = Number(ev.currentTarget.value);
    save((next) => (next.experience.clipboard_restore_delay_ms = ms));
  });

  // ---- Microphone pane ---------------------------------------------------------------------

  let devices = null; // the last device answer, for the list
  function preferredMode() {
    return saved && saved.experience.microphone_mode === 'preferred';
  }
  function paintMicControls() {
    const on = preferredMode();
    setDisabled($('dict-mic-select'), !on || ![...$('dict-mic-select').options].some((o) => !o.disabled));
    setDisabled($('dict-mic-add'), !on);
  }

  function refreshMicrophones() {
    return invoke('cmd_dictation_devices').then(
      (answer) => {
        devices = answer && Array.isArray(answer.entries) ? answer : { entries: [] };
        line($('dict-mic-status'), '');
        renderMicrophones();
      },
      (e) => line($('dict-mic-status'), `Could not refresh microphones: ${errorText(e)}`, { error: true }),
    );
  }

  function renderMicrophones() {
    const select = $('dict-mic-select');
    const previous = select.value;
    const allowVirtual = Boolean(saved && saved.experience.include_virtual_microphones);
    const entries = (devices ? devices.entries : []).filter(
      (d) => d && typeof d.name === 'string' && d.name && (allowVirtual || !VIRTUAL.test(d.name)),
    );
    const lidClosed = Boolean(devices && (devices.lidClosed === true || entries.some((d) => d.lidClosed === true)));
    const options = entries.map((d) => {
      const closed = lidClosed && BUILT_IN.test(d.name);
      const option = make('option', { value: d.name, text: closed ? `${d.name} — laptop lid is closed` : d.name, skip: !closed });
      option.disabled = closed;
      return option;
    });
    if (!options.length) {
      const none = make('option', { value: '', text: 'No physical microphone found' });
      none.disabled = true;
      options.push(none);
    }
    select.replaceChildren(...options);
    const keep = options.find((o) => o.value === previous && !o.disabled) || options.find((o) => !o.disabled);
    if (keep) select.value = keep.value;
    setHidden($('dict-mic-lid'), !lidClosed);
    paintMicControls();
  }

  function renderPreferred() {
    const names = saved.experience.microphones;
    const rows = names.map((name, i) =>
      make('li', { class: 'dict-item' }, [
        make('div', { class: 'dict-item-main' }, [
          make('strong', { text: String(name), skip: true }),
          make('span', { class: 'dict-meta', text: i === 0 ? 'First choice when available' : 'Fallback when higher choices are unavailable' }),
        ]),
        make('div', { class: 'dict-actions' }, [
          button('Move up', () => movePreferred(i, -1), { disabled: i === 0 }),
          button('Move down', () => movePreferred(i, 1), { disabled: i === names.length - 1 }),
          button('Remove', () => save((next) => next.experience.microphones.splice(i, 1))),
        ]),
      ]),
    );
    $('dict-mic-preferred').replaceChildren(...rows);
    setHidden($('dict-mic-preferred-empty'), rows.length > 0);
  }
  function movePreferred(i, step) {
    save((next) => {
      const list = next.experience.microphones;
      const j = i + step;
      if (j < 0 || j >= list.length) return;
      [list[i], list[j]] = [list[j], list[i]];
    });
  }

  $('dict-mic-select').addEventListener('focus', () => refreshMicrophones());
  $('dict-mic-add').addEventListener('click', () => {
    const option = $('dict-mic-select').selectedOptions[0];
    const name = option && !option.disabled ? option.value : '';
    if (!name || !saved || saved.experience.microphones.includes(name)) return;
    save((next) => {
      if (!next.experience.microphones.includes(name)) next.experience.microphones.push(name);
    }).then(refreshReadiness);
  });
  for (const input of panel.querySelectorAll('input[name="dict-mic-mode"]')) {
    input.addEventListener('change', () => {
      stopMic();
      save((next) => (next.experience.microphone_mode = input.value)).then(refreshReadiness);
    });
  }
  $('dict-mic-virtual').addEventListener('change', (ev) => {
    const on = ev.currentTarget.checked;
    save((next) => (next.experience.include_virtual_microphones = on)).then(() => refreshMicrophones());
  });

  function refreshReadiness() {
    if (bridge.provided('OrvaneDictationReadiness')) bridge.provided('OrvaneDictationReadiness').refresh();
  }

  // ---- The microphone test ------------------------------------------------------------------

  let testing = false;
  const testButton = $('dict-mic-test');
  const meter = $('dict-mic-meter');
  const testStatus = $('dict-mic-test-status');

  function resetTest() {
    testing = false;
    setText(testButton, 'Test microphone');
    setWidth(meter, '0%');
  }
  function endTest(message) {
    if (!testing) return;
    resetTest();
    line(testStatus, message || 'Test finished. Nothing was saved.', { outside: Boolean(message) });
  }
  function testMic() {
    if (testing) return stopMic();
    testing = true;
    setText(testButton, 'Stop test');
    setWidth(meter, '0%');
    line(testStatus, 'Opening microphone…');
    return invoke('cmd_test_dictation_microphone').catch((e) => {
      if (!testing) return;
      resetTest();
      line(testStatus, errorText(e), { error: true });
    });
  }
  function stopMic() {
    if (!testing) return;
    resetTest();
    line(testStatus, '');
    invoke('cmd_stop_dictation_mic_test').catch(() => {});
  }
  testButton.addEventListener('click', () => testMic());
  listen('dictation:mic-test', (event) => {
    const p = event && event.payload;
    if (!p || typeof p !== 'object' || !testing) return;
    if (p.state === 'level') {
      const level = Number(p.level);
      if (Number.isFinite(level)) setWidth(meter, `${Math.min(100, Math.max(0, level))}%`);
    } else if (p.state === 'listening') {
      line(testStatus, `Listening to ${typeof p.device === 'string' && p.device ? p.device : 'your microphone'}. Speak to check the level.`);
    } else if (p.state === 'stopped' || p.state === 'error') {
      endTest(typeof p.message === 'string' ? p.message : '');
    }
  });
  // While a test runs, Escape stops it and goes no further (Settings stays open).
  document.addEventListener(
    'keydown',
    (ev) => {
      if (ev.key === 'Escape' && testing) {
        ev.preventDefault();
        ev.stopImmediatePropagation();
        stopMic();
      }
    },
    true,
  );

  // ---- Panes --------------------------------------------------------------------------------

  let pane = 'writing';
  const tabs = [...panel.querySelectorAll('.dict-tabs [role="tab"]')];
  function showPane(name, { focus = false } = {}) {
    if (!PANES.includes(name)) return;
    const left = pane;
    pane = name;
    for (const tab of tabs) {
      const on = tab.dataset.pane === name;
      tab.setAttribute('aria-selected', String(on));
      tab.tabIndex = on ? 0 : -1;
      toggleClass(tab, 'active', on);
      if (on && focus) tab.focus();
    }
    for (const el of panel.querySelectorAll('.dict-pane')) setHidden(el, el.dataset.pane !== name);
    if (left !== name) {
      if (left === 'microphone') stopMic();
      if (left === 'writing' && OrvaneShortcutRecorder && typeof OrvaneShortcutRecorder.cancel === 'function') {
        OrvaneShortcutRecorder.cancel();
      }
      if (left === 'recent' && bridge.provided('OrvaneDictationHistory')) bridge.provided('OrvaneDictationHistory').reset();
    }
  }
  for (const tab of tabs) {
    tab.addEventListener('click', () => showPane(tab.dataset.pane));
    tab.addEventListener('keydown', (ev) => {
      const at = PANES.indexOf(tab.dataset.pane);
      const to = { ArrowRight: (at + 1) % PANES.length, ArrowLeft: (at + PANES.length - 1) % PANES.length, Home: 0, End: PANES.length - 1 }[ev.key];
      if (to === undefined) return;
      ev.preventDefault();
      showPane(PANES[to], { focus: true });
    });
  }

  // The tab counts as left when Settings closes or another tab hides this panel.
  let wasVisible = false;
  function tabVisible() {
    return isOverlayOpen('settings-overlay') && panel.getClientRects().length > 0 && !panel.hidden;
  }
  function checkVisibility() {
    const visible = tabVisible();
    if (wasVisible && !visible) {
      stopMic();
      if (bridge.provided('OrvaneDictationHistory')) bridge.provided('OrvaneDictationHistory').reset();
    }
    if (!wasVisible && visible) refreshReadiness();
    wasVisible = visible;
  }
  const watcher = new MutationObserver(checkVisibility);
  watcher.observe($('settings-overlay'), { attributes: true, attributeFilter: ['class', 'hidden', 'style'] });
  watcher.observe(panel, { attributes: true, attributeFilter: ['class', 'hidden', 'style'] });
  // However the Settings overlay shows one tab, the change lands on its card or its panels.
  if ($('settings-card')) watcher.observe($('settings-card'), { attributes: true, subtree: true, attributeFilter: ['class', 'hidden', 'style', 'data-tab'] });

  // ---- The destination and the Paste buttons ------------------------------------------------

  let destination = { ready: false, appName: null };
  function destinationApp() {
    return destination.ready && typeof destination.appName === 'string' && destination.appName.trim() ? destination.appName.trim() : '';
  }
  function paintPasteButton(btn, hasText = true) {
    if (!btn) return;
    setDisabled(btn, !destination.ready || !hasText || btn.dataset.busy === 'true');
    const app = destinationApp();
    setTitle(
      btn,
      destination.ready
        ? `Paste into ${app || 'your destination app'}`
        : 'Open Recent Dictations using its shortcut from the destination app, or use Copy.',
    );
  }
  function updateDestinationControls() {
    return invoke('cmd_dictation_history_destination')
      .then(
        (answer) => {
          destination = { ready: Boolean(answer && answer.ready === true), appName: answer ? answer.appName : null };
        },
        (e) => {
          destination = { ready: false, appName: null };
          consoleWarn('could not read the paste destination', e);
        },
      )
      .then(paintDestination);
  }
  function paintDestination() {
    setText(
      $('dict-destination-line'),
      destination.ready
        ? `Destination: ${destinationApp() || 'your app'}. Text is checked again before pasting.`
        : 'Copy works anywhere. To paste, open Recent Dictations with its shortcut from your destination app.',
    );
    for (const btn of document.querySelectorAll('#dict-history [data-action="paste"]')) paintPasteButton(btn);
    paintReviewButtons();
  }

  // A paste's outcome in words: a copy instead of a paste says so.
  function pasteOutcome(answer, fallback) {
    const outcome = answer && answer.outcome;
    const message = answer && typeof answer.message === 'string' ? answer.message.trim() : '';
    if (outcome === 'failed') return { text: message || 'Could not paste this text.', error: true, outside: Boolean(message) };
    if (outcome === 'copied' || outcome === 'blocked') {
      return message
        ? { text: `Copied, not pasted: ${message}`, error: false, outside: false }
        : { text: 'Copied, not pasted. Paste it yourself.', error: false, outside: false };
    }
    return { text: message || fallback, error: false, outside: Boolean(message) };
  }
  function pasteText(text) {
    return invoke('cmd_paste_dictation_from_history', { text }).then(
      (answer) => pasteOutcome(answer, 'Pasted.'),
      (e) => ({ text: errorText(e), error: true, outside: false }),
    );
  }

  // ---- The review editor --------------------------------------------------------------------

  const review = { key: null, record: null, original: '', pending: null };
  const reviewEl = $('dict-review');
  const reviewText = $('dict-review-text');
  const instruction = $('dict-edit-instruction');
  const reviewStatus = $('dict-review-status');
  const editStatus = $('dict-edit-status');
  let editTurn = 0;
  let editing = false;

  const keyOf = (text, record) => (record && record.id !== undefined && record.id !== null ? `id:${record.id}` : `selection:${text}`);
  function hasReviewDraft() {
    return Boolean(review.key) && reviewText.value !== review.original;
  }
  function reviewStatusLine(result) {
    line(reviewStatus, result.text, { outside: result.outside, error: result.error });
    notify(result.text, result.error);
  }

  function edit(text, record) {
    const value = String(text || '').slice(0, LIMITS.review);
    const key = keyOf(value, record);
    if (review.key && key !== review.key && hasReviewDraft()) {
      review.pending = { text: value, record: record || null };
      showPane('recent');
      reviewEl.hidden = false;
      $('dict-review-conflict').hidden = false;
      $('dict-review-keep').focus();
      return false;
    }
    showPane('recent');
    reviewEl.hidden = false;
    $('dict-review-conflict').hidden = true;
    review.pending = null;
    if (key === review.key && hasReviewDraft()) {
      reviewText.focus();
      return true;
    }
    open(value, record || null, key);
    return true;
  }

  function open(value, record, key) {
    review.key = key;
    review.record = record;
    review.original = value;
    const source = $('dict-review-source');
    if (record) {
      const meta = bridge.regionHas('dictationRecentMetaInto') ? bridge.regionCall('dictationRecentMetaInto', source, record) : null;
      if (meta === null) line(source, bridge.regionCall('dictationRecentMeta', record) || '', { outside: true });
    } else line(source, 'Text selected in your destination app');
    const recovered = record && record.insertion && record.insertion.outcome === 'recovered';
    const originalText = recovered ? String((record.originalTranscript && record.originalTranscript.cleanedText) || '') : value;
    $('dict-review-original').textContent = originalText;
    setHidden($('dict-review-original'), !originalText);
    setHidden($('dict-review-original-empty'), Boolean(originalText) || !recovered);
    const raw = record && typeof record.rawText === 'string' ? record.rawText : '';
    $('dict-review-raw').textContent = raw;
    setHidden($('dict-review-raw-block'), !raw.trim() || raw === value);
    reviewText.value = value;
    reviewText.readOnly = false;
    instruction.value = '';
    $('dict-edit').open = false;
    hideSuggestion();
    line(editStatus, '');
    line(reviewStatus, '');
    editTurn++;
    paintReviewButtons();
    reviewText.focus();
    reviewText.setSelectionRange(0, 0);
    reviewText.scrollTop = 0;
    document.dispatchEvent(new CustomEvent('orvane:dictation-review-source', { detail: record }));
  }

  function refreshReview(text, record) {
    review.key = null;
    return edit(text, record);
  }

  function closeReview() {
    reviewEl.hidden = true;
    $('dict-review-conflict').hidden = true;
    review.pending = null;
    if (bridge.provided('OrvaneDictationHistory')) bridge.provided('OrvaneDictationHistory').reset();
    const id = review.record && review.record.id;
    const back = id !== undefined && id !== null ? document.querySelector(`#dict-history [data-action="review"][data-id="${CSS.escape(String(id))}"]`) : null;
    (back || $('dict-history-search')).focus();
  }

  function paintReviewButtons() {
    const value = reviewText.value;
    const changed = hasReviewDraft();
    setDisabled($('dict-review-copy'), !value);
    paintPasteButton($('dict-review-paste'), Boolean(value.trim()));
    setDisabled($('dict-review-restore'), !changed);
    setDisabled($('dict-review-correct'), !changed || !value.trim());
    setDisabled($('dict-edit-preview'), editing || !value.trim() || !instruction.value.trim());
    paintPasteButton($('dict-edit-paste'), Boolean($('dict-edit-suggestion').textContent));
  }

  function hideSuggestion() {
    $('dict-edit-suggestion-block').hidden = true;
    $('dict-edit-suggestion').textContent = '';
  }

  $('dict-review-keep').addEventListener('click', () => {
    review.pending = null;
    $('dict-review-conflict').hidden = true;
    reviewText.focus();
  });
  $('dict-review-load').addEventListener('click', () => {
    const next = review.pending;
    $('dict-review-conflict').hidden = true;
    review.pending = null;
    if (next) open(next.text, next.record, keyOf(next.text, next.record));
  });
  $('dict-review-close').addEventListener('click', closeReview);
  reviewText.addEventListener('input', () => {
    editTurn++;
    hideSuggestion();
    paintReviewButtons();
    document.dispatchEvent(new CustomEvent('orvane:dictation-review-edited'));
  });
  instruction.addEventListener('input', () => {
    editTurn++;
    hideSuggestion();
    paintReviewButtons();
  });

  function busy(btn, promise) {
    btn.dataset.busy = 'true';
    btn.disabled = true;
    return promise.finally(() => {
      delete btn.dataset.busy;
      btn.disabled = false;
      paintReviewButtons();
    });
  }

  $('dict-review-copy').addEventListener('click', (ev) => {
    busy(
      ev.currentTarget,
      invoke('cmd_copy_dictation_text', { text: reviewText.value }).then(
        () => reviewStatusLine({ text: 'Copied.' }),
        (e) => reviewStatusLine({ text: errorText(e), error: true }),
      ),
    );
  });
  $('dict-review-paste').addEventListener('click', (ev) => {
    busy(ev.currentTarget, pasteText(reviewText.value).then(reviewStatusLine));
  });
  $('dict-review-restore').addEventListener('click', () => {
    reviewText.value = review.original;
    reviewText.dispatchEvent(new Event('input'));
    reviewText.focus();
  });
  $('dict-review-correct').addEventListener('click', (ev) => {
    busy(
      ev.currentTarget,
      invoke('cmd_dictation_correction', { original: review.original, corrected: reviewText.value }).then(
        (pair) => {
          if (!Array.isArray(pair) || pair.length < 2) {
            reviewStatusLine({
              text: 'Change one spelling in a recent dictation, then try again. For other phrases, add a dictionary entry in Words & snippets.',
            });
            return;
          }
          showPane('words');
          wordForm.reset();
          $('dict-word-spoken').value = String(pair[0]);
          $('dict-word-written').value = String(pair[1]);
          $('dict-word-spoken').focus();
          notify('Check both phrases, then choose Remember spelling. Nothing has been learned yet.');
        },
        (e) => reviewStatusLine({ text: errorText(e), error: true }),
      ),
    );
  });

  // The optional local edit: a suggestion beside the text, never a replacement of it.
  for (const preset of panel.querySelectorAll('.dict-preset')) {
    preset.addEventListener('click', () => {
      instruction.value = preset.dataset.instruction;
      instruction.dispatchEvent(new Event('input'));
    });
  }
  $('dict-edit-preview').addEventListener('click', () => {
    const text = reviewText.value;
    const asked = instruction.value.trim();
    if (bytes(text) > LIMITS.editBytes || bytes(asked) > LIMITS.instructionBytes) {
      line(editStatus, 'This text or instruction is too long for a local edit. Try a shorter version.', { error: true });
      return;
    }
    const turn = ++editTurn;
    editing = true;
    hideSuggestion();
    paintReviewButtons();
    line(editStatus, 'Editing with your local model…');
    invoke('cmd_dictation_rewrite', { text, instruction: asked })
      .then(
        (answer) => {
          if (turn !== editTurn || reviewText.value !== text) {
            line(editStatus, 'The original changed while editing. Preview again with the current text.');
            return;
          }
          const suggested = typeof answer === 'string' ? answer : answer && typeof answer.text === 'string' ? answer.text : '';
          if (!suggested.trim()) {
            line(editStatus, 'The local model returned no suggestion. The original is unchanged.', { error: true });
            return;
          }
          $('dict-edit-suggestion').textContent = suggested.slice(0, LIMITS.suggestion);
          $('dict-edit-suggestion-block').hidden = false;
          line(editStatus, 'Preview ready. The original is unchanged.');
        },
        (e) => {
          if (turn === editTurn) line(editStatus, errorText(e), { error: true });
        },
      )
      .finally(() => {
        editing = false;
        paintReviewButtons();
      });
  });
  $('dict-edit-copy').addEventListener('click', (ev) => {
    busy(
      ev.currentTarget,
      invoke('cmd_copy_dictation_text', { text: $('dict-edit-suggestion').textContent }).then(
        () => line(editStatus, 'Copied.'),
        (e) => line(editStatus, errorText(e), { error: true }),
      ),
    );
  });
  $('dict-edit-paste').addEventListener('click', (ev) => {
    busy(
      ev.currentTarget,
      pasteText($('dict-edit-suggestion').textContent).then((r) => line(editStatus, r.text, { outside: r.outside, error: r.error })),
    );
  });
  $('dict-edit-discard').addEventListener('click', () => {
    hideSuggestion();
    line(editStatus, 'Edit discarded. The original is unchanged.');
  });

  // ---- The practice area --------------------------------------------------------------------

  $('dict-practice-clear').addEventListener('click', () => {
    $('dict-practice-text').value = '';
    $('dict-practice-text').focus();
  });

  // ---- Events from the program --------------------------------------------------------------

  listen('dictation:warning', (event) => {
    const text = event && typeof event.payload === 'string' ? event.payload.trim() : '';
    if (text && /shortcut/i.test(text)) notify(`A dictation shortcut isn’t working: ${text}`, true);
  });

  bridge.provide({
    OrvaneDictation: Object.freeze({
      load,
      stopMic,
      notify,
      updateDestinationControls,
      show: (name) => showPane(name),
      testMic,
      edit,
      hasReviewDraft,
      refreshReview,
      snippet,
      // For the console script: the style from the configuration until the record arrives,
      // and the rows' Paste rule and outcome words.
      configChanged: paintStyleFromConfig,
      paintPasteButton,
      pasteText,
      isTabVisible: tabVisible,
      pane: () => pane,
    }),
  });
})();
