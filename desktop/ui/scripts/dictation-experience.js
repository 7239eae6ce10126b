// The dictation overlay: a small pill that follows the desktop's overlay snapshots
// (newest revision only) and shows what dictation is doing, the words so far, how the
// text was delivered or why it failed, with the one action that helps. It never
// decides dictation state itself. The console loads this file for its Dictation tab
// (the preferences and the review editor, below): the overlay starts only on its own page.
(function () {
  'use strict';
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

  const shell = window.pellumShell;
  const hasShell = !!(shell && typeof shell.invoke === 'function');
  const invoke = (name, args) => (hasShell ? shell.invoke(name, args) : Promise.reject('Open Pellum from the Mac app.'));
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
    if (window.PellumDuration) return window.PellumDuration.elapsed(seconds);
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
    if (!meter && window.PellumWave) meter = window.PellumWave.mount(waveEl);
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
      invoke('cmd_dismiss_dictation_overlay').catch(() => {
        if (shell && shell.window && typeof shell.window.close === 'function') shell.window.close();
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

  function hintText() {
    const delivery = insertion && insertion.delivery;
    const reason = insertion && insertion.blockedReason;
    if (delivery === 'remote_clipboard_sent') return `Sent to remote, ${PASTE_KEY}`;
    if (reason === 'no_text_field') return `Click a field, ${PASTE_KEY}`;
    if (reason === 'target_changed') return `Go back, then ${PASTE_KEY}`;
    return `Paste with ${PASTE_KEY}`;
  }

  function askPasteAccessOnce() {
    if (accessAsked) return;
    accessAsked = true;
    const at = revision;
    invoke('cmd_dictation_paste_access').then(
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
          : `Go back to your app and press ${PASTE_KEY}. From now on Pellum pastes for you.`,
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
    invoke('cmd_dictation_paste_access').then(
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
    invoke('cmd_dictation_paste_access').then(
      (answer) => {
        if (!walk || walk.token !== token) return;
        const status = answer && answer.status;
        if (status === 'granted') return walkStep('granted');
        if (status === 'restart_needed') return walkStep('restart');
        const url = (answer && answer.settingsUrl) || (insertion && insertion.settingsUrl);
        const opened = url ? invoke('cmd_open_file', { path: url }) : Promise.reject('no settings link');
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
    invoke('cmd_paste_pending_dictation').then(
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
        setDetail(window.PellumErrors ? window.PellumErrors.text(error) : errorText(error));
        actionButton.disabled = false;
        dismissAfter(MS.pasteReady);
      },
    );
  }

  function copyAgain() {
    actionButton.disabled = true;
    cancelDismiss();
    invoke('cmd_copy_dictation_again').then(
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
    invoke('cmd_download_model', { model }).then(
      () => {
        busyAction = null;
        downloadSucceeded(model);
      },
      (error) => {
        busyAction = null;
        const text = errorText(error);
        downloadFailed(
          /already in progress/i.test(text) ? 'A model download is already in progress' : 'Download didn’t finish',
          window.PellumErrors ? window.PellumErrors.text(error) : text,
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
    const asked = recoveryId ? invoke('cmd_reprocess_dictation', { id: recoveryId }) : invoke('cmd_reprocess_last_dictation');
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
        setDetail(window.PellumErrors ? window.PellumErrors.text(error) : errorText(error));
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
    invoke(kind === 'finish' ? 'cmd_stop_dictation' : 'cmd_cancel_dictation').then(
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
    invoke('cmd_cancel_dictation').catch(() => {});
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
    if (!(shell && shell.window && typeof shell.window.startDragging === 'function')) return;
    Promise.resolve(shell.window.startDragging()).then(
      () => invoke('cmd_remember_dictation_hud_position').catch(() => {}),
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
      Promise.resolve(shell.listen(event, (e) => handler(e ? e.payload : undefined))),
    );
    Promise.all(listening)
      .then(() => invoke('cmd_dictation_overlay_ready'))
      .then(apply, unavailable);
  }
})();
