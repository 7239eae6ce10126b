// The console's status cycle: one poll of the capture status at a time, every second
// while something captures or processes and every two seconds otherwise, painting the
// status pill, the recording, live and processing bars, the job cards, the output
// notice and the footer's capture mode. The page never decides capture state itself:
// the controls (console-capture.js) show intent at once and the next poll confirms it.
import { invoke, provide, regionCall } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { PellumDuration } from './duration.js';
import { OrvaneI18n } from './i18n.js';
import {
  $,
  consoleBus,
  consoleState,
  consoleWarn,
  isOverlayOpen,
  readStored,
  setData,
  setDisabled,
  setHidden,
  setText,
  setTitle,
  setWidth,
  toggleClass,
  writeStored,
} from './console-core.js';

export const statusCycle = (() => {
  const FAST_POLL_MS = 1000;
  const SLOW_POLL_MS = 2000;
  const SAVED_NOTICE_MS = 12000;
  const METER_BARS = 32;
  const METER_MIN_PX = 3;
  const METER_MAX_PX = 28;

  // Shared with the controls: what the page believes while a request is under way.
  const flags = {
    isRecording: false,
    isStarting: false,
    isProcessing: false,
    isLiveTranscript: false,
    isSensitiveMeeting: false,
    stopRequested: false,
  };

  let slowTimer = null;
  let fastTimer = null;
  let polling = false;
  let phase = 'idle'; // idle, starting, recording, processing, sensitive, live
  let lastSavedOpened = '';

  // ---- small helpers ---------------------------------------------------------------

  // Paints an element from parts [{text, skip}]: outside text (titles, app names, the
  // program's stage texts) sits in its own element marked data-i18n-skip, page text is
  // a plain text node the translation layer sees. Rebuilt only when the parts change.
  const painted = new WeakMap();
  function paintParts(el, parts) {
    if (!el) return;
    const list = parts.filter((p) => p && p.text !== '' && p.text !== null && p.text !== undefined);
    const key = JSON.stringify(list.map((p) => [String(p.text), Boolean(p.skip)]));
    if (painted.get(el) === key) return;
    painted.set(el, key);
    el.replaceChildren(
      ...list.map((p) => {
        const span = document.createElement('span');
        if (p.skip) span.setAttribute('data-i18n-skip', '');
        span.textContent = String(p.text);
        return span;
      }),
    );
  }
  // A sentence with a value inside it ("Auto-record: {app}"), translated here as a
  // whole so the value stays outside the catalogs; the part repaints when the locale
  // changes because its text does.
  function sentence(template, values) {
    const words = OrvaneI18n ? OrvaneI18n.t(template) : template;
    return { text: words.replace(/\{(\w+)\}/g, (m, k) => (k in values ? String(values[k]) : m)), skip: true };
  }
  const SEP = { text: ' · ' };

  function textOf(value) {
    return typeof value === 'string' ? value.trim() : '';
  }

  // "1:05 elapsed" from one full minute on, "42s elapsed" below.
  function elapsedWords(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    if (s < 60) return `${s}s elapsed`;
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')} elapsed`;
  }

  // Seconds from an "M:SS" or "H:MM:SS" text; anything unreadable counts as 0.
  function elapsedSeconds(text) {
    return PellumDuration.seconds(text) ?? 0;
  }

  function linesCaptured(n) {
    return n === 1 ? '1 line captured' : `${n} lines captured`;
  }

  // The transcript evidence line of the recording and live bars.
  function evidenceText({ stopping, disabled, diagnostic, recording, elapsedSecs, level, lines, age }) {
    if (stopping) return 'Finishing transcript…';
    if (disabled) return 'Recording · Live transcript off';
    if (diagnostic) {
      if (recording && elapsedSecs < 4) return 'Preparing transcript…';
      return recording ? 'Recording safely · Live transcript unavailable' : 'Live transcript unavailable';
    }
    const count = Math.max(0, Math.floor(Number(lines) || 0));
    if (level >= 4) return count > 0 ? `Speech in progress · ${linesCaptured(count)}` : 'Speech in progress…';
    if (count === 0) return 'Listening…';
    if (age === null || age === undefined || !Number.isFinite(Number(age)) || Number(age) <= 3) {
      return `Transcript current · ${linesCaptured(count)}`;
    }
    return `Last transcript update ${Math.round(Number(age))}s ago · ${linesCaptured(count)}`;
  }

  // ---- job words --------------------------------------------------------------------

  const JOB_WORDS = {
    queued: { card: 'Queued', pill: 'queued' },
    transcribing: { card: 'Transcribing', pill: 'transcribing', title: ['Transcribing meeting', 'Transcribing quick thought'] },
    'transcript-only': { card: 'Transcript Ready', pill: 'transcript', title: ['Transcript ready, summarizing'] },
    diarizing: { card: 'Separating Speakers', pill: 'analyzing', title: ['Separating speakers'] },
    summarizing: { card: 'Summarizing', pill: 'summary', title: ['Generating meeting summary', 'Generating memo summary'] },
    saving: { card: 'Saving', pill: 'saving', title: ['Saving meeting', 'Saving quick thought'] },
    'needs-review': { card: 'Needs Review', pill: 'review' },
    complete: { card: 'Complete', pill: 'processing' },
    failed: { card: 'Failed', pill: 'failed' },
  };
  const OTHER_JOB = { card: 'Processing', pill: 'processing' };
  const jobWords = (state) => JOB_WORDS[state] || OTHER_JOB;

  const MODE_NAMES = { 'quick-thought': 'Quick thought', dictation: 'Dictation', 'live-transcript': 'Live meeting' };
  const jobTitle = (job) => textOf(job.title) || MODE_NAMES[job.mode] || 'Meeting recording';
  const META_MODES = { 'quick-thought': 'Quick thought', 'live-transcript': 'Live meeting' };

  // The default processing title as parts: "Processing {processingTitle}", else by mode.
  function defaultTitleParts(status, mode) {
    const named = textOf(status.processingTitle);
    if (named) return [{ text: 'Processing' }, { text: ' ' }, { text: named, skip: true }];
    if (mode === 'quick-thought') return [{ text: 'Processing quick thought' }];
    if (mode === 'live-transcript') return [{ text: 'Processing meeting' }];
    return [{ text: 'Processing recording' }];
  }

  function processingTitleParts(status, job, mode) {
    const words = job ? jobWords(job.state) : null;
    if (words && words.title) {
      const quick = mode === 'quick-thought';
      return [{ text: words.title[quick && words.title[1] ? 1 : 0] }];
    }
    return defaultTitleParts(status, mode);
  }

  function stageParts(status, job) {
    const label = textOf(status.processingStageLabel);
    if (label) return [{ text: label }];
    if (job) {
      if (textOf(job.stageLabel)) return [{ text: textOf(job.stageLabel) }];
      if (job.state === 'transcript-only') return [{ text: 'Transcript is ready. Summary and cleanup are still running.' }];
      if (textOf(status.processingStage)) return [{ text: textOf(status.processingStage), skip: true }];
      if (textOf(job.stage)) return [{ text: textOf(job.stage), skip: true }];
      return [{ text: 'Waiting for background processing.' }];
    }
    if (textOf(status.processingStage)) return [{ text: textOf(status.processingStage), skip: true }];
    return [{ text: 'Preparing transcript...' }];
  }

  // ---- the pill and the jobs chip ---------------------------------------------------

  const PILL_STYLES = ['recording', 'processing', 'starting', 'live', 'sensitive'];
  function paintPill(text, style) {
    const pill = $('status-pill');
    if (!pill) return;
    setText(pill, text);
    for (const s of PILL_STYLES) toggleClass(pill, s, s === style);
    setData(pill, 'state', style || 'idle');
  }

  function paintJobsChip(count) {
    const el = $('jobs-count');
    if (!el) return;
    setText(el, String(count));
    toggleClass(el.closest('button') || el.parentElement, 'active', count > 0);
  }

  // ---- the level meter --------------------------------------------------------------

  function meterBars() {
    const meter = $('recording-meter');
    if (!meter) return [];
    if (meter.children.length !== METER_BARS) {
      meter.replaceChildren(
        ...Array.from({ length: METER_BARS }, () => {
          const bar = document.createElement('span');
          bar.className = 'meter-bar';
          bar.style.height = `${METER_MIN_PX}px`;
          return bar;
        }),
      );
    }
    return [...meter.children];
  }

  function barHeight(level) {
    const jitter = level > 5 ? (Math.random() - 0.5) * level * 0.3 : 0;
    return Math.min(METER_MAX_PX, Math.max(METER_MIN_PX, (level / 100) * METER_MAX_PX + jitter));
  }

  function paintBar(bar, px) {
    const height = `${px}px`;
    if (bar.style.height !== height) bar.style.height = height;
    const opacity = px > 4 ? '0.7' : '0.3';
    if (bar.style.opacity !== opacity) bar.style.opacity = opacity;
  }

  // Each recording poll shifts the heights one place left and appends the new level.
  function pushLevel(level) {
    const bars = meterBars();
    if (!bars.length) return;
    const heights = bars.map((b) => parseFloat(b.style.height) || METER_MIN_PX);
    heights.shift();
    heights.push(barHeight(Math.max(0, Math.min(100, Number(level) || 0))));
    bars.forEach((bar, i) => paintBar(bar, heights[i]));
  }

  function flattenMeter() {
    for (const bar of meterBars()) paintBar(bar, METER_MIN_PX);
  }

  // ---- the footer's capture mode ----------------------------------------------------

  let footerActive = false;
  let footerReason = '';
  const FOOTER_REASONS = {
    live: 'Live transcript is already running. Use the live bar to stop it.',
    starting: 'Recording is starting. Wait for the recorder to finish connecting.',
  };
  const BUSY_TOOLTIP = 'Finish the current recording before starting another capture.';
  const LIVE_TOOLTIP = 'Start live transcription — ask your agent in Recall for coaching';

  function setFooterMode(active, reason) {
    footerActive = Boolean(active);
    footerReason = footerActive ? String(reason || '') : '';
    paintFooter();
  }

  function paintFooter() {
    const footer = $('capture-footer');
    if (!footer) return;
    if (footerActive) setHidden(footer, false);
    toggleClass(footer, 'capture-mode', footerActive);
    const held = Boolean(regionCall('liveTransitionHolds'));
    const tooltip = footerActive ? FOOTER_REASONS[footerReason] || BUSY_TOOLTIP : '';
    for (const id of ['btn-record', 'btn-quick-thought']) {
      const button = $(id);
      setDisabled(button, footerActive);
      if (button && (footerActive || button.hasAttribute('title'))) {
        if (footerActive) setTitle(button, tooltip);
        else button.removeAttribute('title');
      }
    }
    const live = $('btn-live');
    setDisabled(live, footerActive || held);
    setTitle(live, footerActive ? tooltip : LIVE_TOOLTIP);
    regionCall('syncPrimaryCaptureButton');
  }

  // ---- the output notice ------------------------------------------------------------

  let notice = null; // what the notice shows now
  let noticeKey = '';
  let dismissedKey = '';
  let noticeTimer = null;

  const noticeKeyOf = (n) => `${n.kind}:${textOf(n.path) || textOf(n.detail) || textOf(n.title)}:${n.jobId || ''}`;
  const DEFAULT_NOTICE_TITLES = { 'preserved-capture': 'Capture preserved', saved: 'Saved meeting' };
  const OPEN_LABELS = { 'preserved-capture': 'Open Capture', saved: 'Open Meeting' };

  function cancelNoticeTimer() {
    if (noticeTimer) clearTimeout(noticeTimer);
    noticeTimer = null;
  }

  // Hides the notice (only the one with `key` when given).
  function hideNotice(key) {
    if (key && key !== noticeKey) return;
    cancelNoticeTimer();
    notice = null;
    noticeKey = '';
    setHidden($('output-notice'), true);
    setHidden($('notice-retry'), true);
    setHidden($('notice-open'), false);
  }

  // Shows a notice (a record of the latestOutput shape, or one another region made:
  // `icon`; `pageTitle` when the title is the page's own English (else a meeting's, as
  // written); `detailParts` for a detail that mixes both; `cue` false for an explainer;
  // `error` for a shaped error shown behind its detail), or hides it.
  function showNotice(next, { fromStatus = false } = {}) {
    if (!next || !next.kind) {
      hideNotice();
      return;
    }
    const key = next.key || noticeKeyOf(next);
    const fresh = key !== noticeKey;
    notice = { ...next, fromStatus };
    noticeKey = key;
    const box = $('output-notice');
    if (!box) return;
    const kind = String(next.kind);
    toggleClass(box, 'capture', kind === 'preserved-capture');
    toggleClass(box, 'saved', kind === 'saved');
    setText($('notice-icon'), next.icon || (kind === 'saved' ? '✓' : '!'));
    const ownTitle = textOf(next.title);
    paintParts($('notice-title'), [
      ownTitle ? { text: ownTitle, skip: !next.pageTitle } : { text: DEFAULT_NOTICE_TITLES[kind] || 'Needs attention' },
    ]);
    const detail = $('notice-detail');
    if (next.error && PellumErrors.isShaped(next.error)) {
      if (fresh || painted.get(detail) !== key) {
        painted.set(detail, key);
        PellumErrors.render(detail, next.error);
      }
    // The program's sentences are translated as the catalogs hold them; anything else in a
    // detail (an engine's words) is outside text and shows as it came.
    } else {
      const own = OrvaneI18n && OrvaneI18n.known(textOf(next.detail));
      paintParts(detail, next.detailParts || [{ text: textOf(next.detail), skip: !own }]);
    }
    setHidden(detail, !textOf(next.detail) && !next.error);
    // The path (a capture's audio, a job's note) stays behind Open: the notice says what
    // happened and what can be done, never where the program keeps its files.
    const open = $('notice-open');
    setText(open, OPEN_LABELS[kind] || 'Open');
    setHidden(open, !textOf(next.path));
    setHidden($('notice-dismiss'), kind === 'saved');
    const retry = $('notice-retry');
    setHidden(retry, !(kind === 'preserved-capture' && next.jobId));
    if (fresh) {
      setText(retry, 'Retry');
      setDisabled(retry, false);
    }
    setHidden(box, false);
    if (!fresh) return;
    cancelNoticeTimer();
    if (next.cue !== false) playCue(kind === 'saved' ? 'complete' : 'error');
    if (kind === 'saved') {
      invoke('cmd_mark_activation_nudge_shown', { kind: 'saved-artifact-draft' }).catch((e) =>
        consoleWarn('could not mark the saved-note nudge', e),
      );
      noticeTimer = setTimeout(() => dismissNotice(), SAVED_NOTICE_MS);
    }
  }

  // The status keeps the latest output until it is cleared: clear it, then hide, and
  // never show the same output again (a poll already under way may still carry it).
  function clearLatestOutput(shown) {
    const args = shown && textOf(shown.path) ? { expectedPath: shown.path } : {};
    return invoke('cmd_clear_latest_output', args).catch((e) => consoleWarn('could not clear the latest output', e));
  }

  async function dismissNotice() {
    const shown = notice;
    cancelNoticeTimer();
    if (!shown) return;
    dismissedKey = noticeKey;
    await clearLatestOutput(shown);
    if (notice === shown) hideNotice();
  }

  function openNotice() {
    const shown = notice;
    if (!shown || !textOf(shown.path)) return;
    dismissedKey = noticeKey;
    cancelNoticeTimer();
    clearLatestOutput(shown);
    hideNotice();
    regionCall('openMeeting', shown.path);
  }

  async function retryNotice() {
    const shown = notice;
    if (!shown || !shown.jobId) return;
    const retry = $('notice-retry');
    const shownKey = noticeKey;
    setText(retry, 'Retrying');
    setDisabled(retry, true);
    try {
      await invoke('cmd_retry_processing_job', { jobId: shown.jobId });
      // The job runs again: the notice leaves here, the status keeps it until it ends.
      dismissedKey = shownKey;
      if (noticeKey === shownKey) hideNotice();
      if (isOverlayOpen('jobs-overlay')) regionCall('openJobsCenter');
      startFastPoll();
    } catch (e) {
      setText(retry, 'Retry');
      setDisabled(retry, false);
      const message = PellumErrors.text(e);
      const base = notice || { kind: 'preserved-capture', title: 'Retry failed', pageTitle: true };
      showNotice(
        {
          ...base,
          key: notice ? shownKey : '',
          detail: `Retry failed: ${message}`,
          detailParts: [{ text: 'Retry failed:' }, { text: ' ' }, { text: message, skip: true }],
          error: null,
          cue: false,
        },
        { fromStatus: base.fromStatus },
      );
    }
  }

  // The status's latest output acts only when it changes: a new one replaces whatever
  // shows, none hides only a notice that came from the status. So the page's own
  // notices (a refused start, a failed retry) are not taken back by the next poll that
  // still carries the older output.
  let statusOutputKey = '';
  function applyLatestOutput(output) {
    const usable = output && typeof output === 'object' && output.kind ? output : null;
    const key = usable ? noticeKeyOf(usable) : '';
    if (key === statusOutputKey) return;
    statusOutputKey = key;
    if (!usable) {
      if (notice && notice.fromStatus) hideNotice();
      return;
    }
    if (key === dismissedKey || key === noticeKey) return;
    dismissedKey = '';
    showNotice(usable, { fromStatus: true });
  }

  // ---- the processing job cards -----------------------------------------------------

  function countJobs(jobs) {
    const waiting = jobs.filter((j) => j.state === 'queued').length;
    return { running: jobs.length - waiting, waiting };
  }

  function summaryText({ running, waiting }) {
    const counts = [running ? `${running} running` : '', waiting ? `${waiting} waiting` : ''].filter(Boolean);
    return `${counts.join(' · ')}. Jobs run one at a time and continue in the background.`;
  }

  function since(iso) {
    const t = Date.parse(iso || '');
    return Number.isFinite(t) ? (Date.now() - t) / 1000 : null;
  }

  function jobDetailParts(job, queued, counts) {
    const tail = { text: ` · ${counts.running} running · ${counts.waiting} waiting` };
    if (textOf(job.error)) return [{ text: textOf(job.error), skip: true }];
    switch (job.state) {
      case 'queued': {
        const place = queued.indexOf(job);
        return place < 0 ? [{ text: 'Waiting in queue.' }] : [{ text: `Waiting in queue (${place + 1} of ${queued.length})` }, tail];
      }
      case 'transcribing':
        return [textOf(job.stage) ? { text: textOf(job.stage), skip: true } : { text: 'Transcribing meeting' }, tail];
      case 'transcript-only':
        return [{ text: 'Transcript is ready. The richer summary is still running.' }, tail];
      case 'complete':
        return [{ text: 'Finished processing.' }];
      case 'needs-review':
        return [{ text: 'Transcript needs review. Raw capture was preserved for retry.' }];
      default:
        return [textOf(job.stage) ? { text: textOf(job.stage), skip: true } : { text: 'Processing in the background.' }, tail];
    }
  }

  function jobMetaParts(job) {
    const mode = { text: META_MODES[job.mode] || 'Meeting' };
    const queued = job.state === 'queued';
    const seconds = since(queued ? job.createdAt : job.startedAt || job.createdAt);
    const verb = queued ? 'waiting' : 'running';
    if (seconds === null) return queued ? [mode, SEP, { text: verb }] : [mode];
    return [mode, SEP, { text: `${verb} ${elapsedWords(seconds)}` }];
  }

  function jobCard(id) {
    const card = document.createElement('article');
    card.className = 'job-card';
    card.dataset.jobId = id;
    const head = document.createElement('div');
    head.className = 'job-head';
    const title = document.createElement('span');
    title.className = 'job-title';
    const state = document.createElement('span');
    state.className = 'job-state';
    head.append(title, state);
    const detail = document.createElement('div');
    detail.className = 'job-detail';
    const meta = document.createElement('div');
    meta.className = 'job-meta';
    const open = document.createElement('button');
    open.type = 'button';
    open.className = 'job-open';
    open.addEventListener('click', () => {
      if (card.dataset.outputPath) regionCall('openMeeting', card.dataset.outputPath);
    });
    card.append(head, detail, meta, open);
    return card;
  }

  function paintJobCards(jobs) {
    const list = $('job-cards');
    if (!list) return;
    const counts = countJobs(jobs);
    const queued = jobs.filter((j) => j.state === 'queued');
    const cards = new Map([...list.children].map((c) => [c.dataset.jobId, c]));
    jobs.forEach((job, index) => {
      const id = String(job.id ?? index);
      let card = cards.get(id);
      if (!card) card = jobCard(id);
      cards.delete(id);
      if (list.children[index] !== card) list.insertBefore(card, list.children[index] || null);
      paintParts(card.querySelector('.job-title'), [{ text: jobTitle(job), skip: Boolean(textOf(job.title)) }]);
      setText(card.querySelector('.job-state'), jobWords(job.state).card);
      setData(card, 'state', job.state || 'processing');
      paintParts(card.querySelector('.job-detail'), jobDetailParts(job, queued, counts));
      paintParts(card.querySelector('.job-meta'), jobMetaParts(job));
      const path = textOf(job.outputPath);
      setData(card, 'outputPath', path || null);
      const open = card.querySelector('.job-open');
      setText(open, job.state === 'transcript-only' ? 'Open Transcript' : 'Open');
      setHidden(open, !path);
    });
    for (const stale of cards.values()) stale.remove();
    const bar = $('processing-bar');
    toggleClass(bar, 'has-jobs', jobs.length > 0);
    setText($('job-summary'), jobs.length ? summaryText(counts) : '');
    setHidden($('job-summary'), !jobs.length);
  }

  // ---- the bars ---------------------------------------------------------------------

  let elapsedTimer = null;
  let elapsedFrom = 0;
  function startElapsed() {
    stopElapsed();
    elapsedFrom = Date.now();
    const tick = () => setText($('processing-elapsed'), elapsedWords((Date.now() - elapsedFrom) / 1000));
    tick();
    elapsedTimer = setInterval(tick, 1000);
  }
  function stopElapsed() {
    if (elapsedTimer) clearInterval(elapsedTimer);
    elapsedTimer = null;
  }

  function showBars({ recording = false, live = false, processing = false }) {
    setHidden($('recording-bar'), !recording);
    setHidden($('live-bar'), !live);
    setHidden($('processing-bar'), !processing);
  }

  function paintProcessing(titleParts, stage, { withJobs = true, jobs = [] } = {}) {
    paintParts($('processing-title'), titleParts);
    paintParts($('processing-stage'), stage);
    paintJobCards(withJobs ? jobs : []);
  }

  function paintHealth(health) {
    const mic = $('health-mic');
    const call = $('health-call');
    if (!health || typeof health !== 'object') {
      setHidden(mic, true);
      setHidden(call, true);
      return;
    }
    setText(mic, health.mic_live ? 'Mic live' : 'Mic missing');
    toggleClass(mic, 'live', Boolean(health.mic_live));
    setText(call, health.call_audio_live ? 'Call audio live' : 'Call audio missing');
    toggleClass(call, 'live', Boolean(health.call_audio_live));
    setHidden(mic, false);
    setHidden(call, false);
  }

  function callSession() {
    const session = regionCall('callSessionState');
    return session && typeof session === 'object' ? session : null;
  }
  const undismissedCall = () => {
    const s = callSession();
    return Boolean(s && !s.dismissed);
  };

  function isActive(p) {
    return p !== 'idle';
  }

  // ---- the branches -----------------------------------------------------------------

  function paintStarting(status, mode) {
    paintPill('starting', 'starting');
    showBars({ processing: true });
    const app = textOf(status.autoRecordApp);
    const call = undismissedCall();
    let title;
    if (app) title = [sentence('Starting automatic {app} recording', { app })];
    else if (call) title = [{ text: 'Starting call recording' }];
    else {
      title = defaultTitleParts(status, mode).map((p) =>
        p.skip ? p : { text: p.text.replace(/^Processing/, 'Starting') },
      );
    }
    const stage = call ? 'Connecting to microphone and system audio...' : 'Checking microphone and recording state...';
    paintProcessing(title, [{ text: stage }], { withJobs: false });
    stopElapsed();
    setText($('processing-elapsed'), '');
    setFooterMode(true, 'starting');
  }

  function paintRecording(status, mode, jobs) {
    const stopping = flags.stopRequested || status.stopping === true;
    if (stopping) paintPill('stopping', 'processing');
    else paintPill(mode === 'quick-thought' ? 'quick thought' : 'recording', 'recording');
    const modeLabel = mode === 'quick-thought' ? 'Quick Thought' : 'Recording';
    if (stopping) paintParts($('recording-label'), [{ text: 'Finishing recording…' }]);
    else {
      const bits = [];
      const app = textOf(status.autoRecordApp);
      if (app) bits.push(sentence('Auto-record: {app}', { app }));
      const background = Math.max(jobs.length, Number(status.processingJobCount) || 0);
      if (background > 0) {
        if (bits.length) bits.push(SEP);
        bits.push({ text: background === 1 ? '1 background job' : `${background} background jobs` });
      }
      const health = status.callCaptureHealth;
      if (health && typeof health === 'object') {
        if (bits.length) bits.push(SEP);
        bits.push({ text: health.mic_live ? 'Mic live' : 'Mic missing' }, SEP, {
          text: health.call_audio_live ? 'Call audio live' : 'Call audio missing',
        });
      }
      paintParts($('recording-label'), bits.length ? [{ text: modeLabel }, SEP, ...bits] : [{ text: modeLabel }]);
    }
    paintHealth(status.callCaptureHealth);
    showBars({ recording: true, processing: status.processing === true });
    if (status.processing === true) {
      const job = jobs[0] || null;
      paintProcessing(processingTitleParts(status, job, mode), stageParts(status, job), { jobs });
    }
    setFooterMode(true, 'recording');
    if (textOf(status.elapsed)) setText($('recording-time'), textOf(status.elapsed));
    pushLevel(status.audioLevel);
    const lt = status.liveTranscript && typeof status.liveTranscript === 'object' ? status.liveTranscript : null;
    setText(
      $('recording-evidence'),
      evidenceText({
        stopping,
        disabled: Boolean(lt && lt.disabled),
        diagnostic: lt && lt.active ? textOf(lt.diagnostic) : 'unavailable',
        recording: true,
        elapsedSecs: elapsedSeconds(status.elapsed),
        level: Number(status.audioLevel) || 0,
        lines: lt ? lt.lineCount : 0,
        age: lt ? lt.latestFinalAgeSecs : null,
      }),
    );
    setDisabled($('btn-stop-recording'), flags.stopRequested);
  }

  function paintProcessingPhase(status, mode, jobs) {
    flags.stopRequested = false;
    setDisabled($('btn-stop-recording'), false);
    const job = jobs[0] || null;
    paintPill(job ? jobWords(job.state).pill : 'processing', 'processing');
    showBars({ processing: true });
    paintProcessing(processingTitleParts(status, job, mode), stageParts(status, job), { jobs });
    setFooterMode(false);
  }

  function paintSensitive(sensitive) {
    paintPill('sensitive', 'sensitive');
    const title = textOf(sensitive.title);
    paintParts(
      $('recording-label'),
      title ? [{ text: 'Sensitive meeting' }, SEP, { text: title, skip: true }] : [{ text: 'Sensitive meeting' }],
    );
    setText($('recording-time'), textOf(sensitive.elapsed) || '0:00');
    flattenMeter();
    paintHealth(null);
    setText($('recording-evidence'), '');
    showBars({ recording: true });
    setFooterMode(true, 'recording');
    setDisabled($('btn-stop-recording'), flags.stopRequested);
  }

  function paintLive(live) {
    paintPill('live', 'live');
    showBars({ live: true });
    setFooterMode(true, 'live');
    const secs = Math.max(0, Math.round(Number(live.duration_secs) || 0));
    setText($('live-time'), `${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, '0')}`);
    const level = Math.min(100, Math.max(0, Number(live.audioLevel) || 0));
    setWidth($('live-level-fill'), `${level}%`);
    setText(
      $('live-evidence'),
      evidenceText({
        stopping: regionCall('liveTransitionTarget') === 'stopped',
        disabled: false,
        diagnostic: textOf(live.diagnostic),
        recording: false,
        elapsedSecs: secs,
        level,
        lines: live.line_count,
        age: live.latestFinalAgeSecs,
      }),
    );
  }

  function paintIdle() {
    flags.stopRequested = false;
    setDisabled($('btn-stop-recording'), false);
    paintPill('idle', '');
    paintParts($('recording-label'), [{ text: 'Recording' }]);
    paintParts($('processing-title'), [{ text: 'Processing recording' }]);
    paintHealth(null);
    showBars({});
    setHidden($('quick-note'), true);
    paintJobCards([]);
    setFooterMode(false);
    stopElapsed();
  }

  async function readLive() {
    try {
      const live = await invoke('cmd_live_transcript_status');
      return live && typeof live === 'object' ? live : { active: false };
    } catch (e) {
      consoleWarn('could not read the live transcript status', e);
      return { active: false };
    }
  }

  async function apply(status) {
    consoleState.status = status;
    const jobs = Array.isArray(status.processingJobs) ? status.processingJobs.filter((j) => j && typeof j === 'object') : [];
    const mode = (jobs[0] && jobs[0].mode) || status.recordingMode || 'meeting';
    const recordingMode = status.recordingMode || 'meeting';
    paintJobsChip(jobs.length);
    applyLatestOutput(status.latestOutput);
    if (status.updateState && typeof status.updateState === 'object') regionCall('applyStatusUpdateState', status.updateState);

    const previous = phase;
    let next;
    if (status.starting === true && status.recording !== true) {
      next = 'starting';
      paintStarting(status, mode);
    } else if (status.recording === true) {
      next = 'recording';
      paintRecording(status, recordingMode, jobs);
    } else if (status.processing === true) {
      next = 'processing';
      paintProcessingPhase(status, mode, jobs);
    } else if (status.sensitive && typeof status.sensitive === 'object' && status.sensitive.active) {
      next = 'sensitive';
      paintSensitive(status.sensitive);
    } else {
      const live = await readLive();
      const active = Boolean(live.active);
      regionCall('reconcileLiveTransition', active);
      next = active ? 'live' : 'idle';
      if (active) paintLive(live);
      else paintIdle();
    }
    phase = next;
    flags.isStarting = next === 'starting';
    flags.isRecording = next === 'recording';
    flags.isProcessing = next === 'processing' || (next === 'recording' && status.processing === true);
    flags.isSensitiveMeeting = next === 'sensitive';
    flags.isLiveTranscript = next === 'live';

    if (next === 'processing' && previous !== 'processing') startElapsed();
    if (next === 'recording' && previous !== 'recording') playCue('start');
    if (next === 'processing' && previous === 'recording') playCue('stop');
    if (isActive(next) && (!isActive(previous) || !fastTimer)) startFastPoll();
    if (next === 'sensitive' && previous !== 'sensitive') startFastPoll();
    if (next === 'idle') {
      // Nothing captures: the fast poll ends even when the capture it waited for
      // never showed (a start that failed before the recorder came up).
      stopFastPoll();
      if (isActive(previous)) afterCapture(previous, status.latestOutput);
    }
    consoleBus.emit('status', status);
  }

  // A capture ended: the list and the Jobs Center catch up, and a processed meeting
  // that was saved opens once.
  function afterCapture(previous, output) {
    regionCall('loadMeetings', { keepScroll: true });
    if (isOverlayOpen('jobs-overlay')) regionCall('openJobsCenter');
    if (previous !== 'processing' || !output || output.kind !== 'saved' || !textOf(output.path)) return;
    const key = noticeKeyOf(output);
    if (key === lastSavedOpened) return;
    lastSavedOpened = key;
    regionCall('openMeeting', output.path);
  }

  // ---- the cycle --------------------------------------------------------------------

  async function poll() {
    if (polling) return;
    polling = true;
    try {
      let status;
      try {
        status = await invoke('cmd_capture_status');
      } catch (e) {
        consoleWarn('could not read the capture status', e);
        return;
      }
      if (!status || typeof status !== 'object') {
        consoleWarn('could not read the capture status', 'the answer is not a status record');
        return;
      }
      await apply(status);
    } finally {
      polling = false;
    }
  }

  function startFastPoll() {
    if (fastTimer) clearInterval(fastTimer);
    fastTimer = setInterval(poll, FAST_POLL_MS);
  }
  function stopFastPoll() {
    if (fastTimer) clearInterval(fastTimer);
    fastTimer = null;
  }

  function start() {
    if (slowTimer) return poll();
    slowTimer = setInterval(() => {
      if (!fastTimer) poll();
    }, SLOW_POLL_MS);
    return poll();
  }

  function wire() {
    const on = (id, fn) => $(id) && $(id).addEventListener('click', fn);
    on('notice-dismiss', () => dismissNotice());
    on('notice-open', () => openNotice());
    on('notice-retry', () => retryNotice());
    meterBars();
  }
  wire();

  return Object.freeze({
    flags,
    start,
    poll,
    startFastPoll,
    stopFastPoll,
    setFooterMode,
    paintFooter,
    paintPill,
    paintParts,
    showNotice,
    hideNotice,
    showBars,
    evidenceText,
    footerMode: () => ({ active: footerActive, reason: footerReason }),
    phase: () => phase,
  });
})();

// ---- sound cues -----------------------------------------------------------------------

const CONSOLE_CUES = Object.freeze({
  start: 'audio/cue-start.wav',
  stop: 'audio/cue-stop.wav',
  complete: 'audio/cue-complete.wav',
  error: 'audio/cue-error.wav',
});
const consoleCuePlayers = {};

// Cues are on unless the stored choice is exactly "false".
function cuesEnabled() {
  return readStored('orvane.playCaptureCues') !== 'false';
}
function setCuesEnabled(on) {
  writeStored('orvane.playCaptureCues', on ? 'true' : 'false');
}
// Plays a cue from its start; a refused play (no sound device, autoplay) is silent.
export function playCue(name) {
  if (!CONSOLE_CUES[name] || !cuesEnabled()) return;
  let player = consoleCuePlayers[name];
  if (!player) player = consoleCuePlayers[name] = new Audio(CONSOLE_CUES[name]);
  try {
    player.currentTime = 0;
    const played = player.play();
    if (played && typeof played.catch === 'function') played.catch(() => {});
  } catch (e) {
    // A cue never stops the page.
  }
}

// ---- entry points ---------------------------------------------------------------------

function startStatusPolling() {
  return statusCycle.start();
}
function pollStatusNow() {
  return statusCycle.poll();
}
function startFastPoll() {
  statusCycle.startFastPoll();
}
function stopFastPoll() {
  statusCycle.stopFastPoll();
}
function setFooterCaptureMode(active, reason) {
  statusCycle.setFooterMode(active, reason);
}
function showOutputNotice(notice) {
  statusCycle.showNotice(notice);
}

provide({ cuesEnabled, setCuesEnabled, startStatusPolling, pollStatusNow, startFastPoll, setFooterCaptureMode, showOutputNotice });
