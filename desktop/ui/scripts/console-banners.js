// The console's banners: a call detected in a meeting application, the countdown after
// that call ended, the next calendar meeting and a settings file that could not be read.
// The call banner also drives the both-sides switch: a standalone live transcript hears
// only the microphone, so when call capture is usable the page records the microphone
// and the computer's audio with the live transcript on instead. The application's own
// timers decide every stop; the countdown here is only a display.
import { invoke, listen, provide, regionCall, regionHas, shell } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { PellumMeetingActions } from './meeting-actions.js';
import { $, consoleBus, consoleState, consoleWarn, setDisabled, setHidden, setText, setTitle, toggleClass } from './console-core.js';

const BannersRegion = (() => {
  const DEFAULT_COUNTDOWN_S = 30;
  const COUNTDOWN_TICK_MS = 250;
  const LIVE_STOP_POLL_MS = 500;
  const LIVE_STOP_BUDGET_MS = 120000;
  const HELP_ADDRESS = 'https://github.com/pellum/pellum/discussions';
  const BOTH_SIDES_DETAIL =
    'Live transcript is on. Pellum is capturing your microphone and this computer’s audio, so the other side of a call is included.';

  const s = {
    call: null, // { app_name, dismissed }
    countdown: { timer: null, deadline: 0 },
    switching: false,
    lastWarningKey: undefined,
    lastWarning: null,
    upcoming: null,
    held: false, // whether recordings are held (a sensitive meeting runs), as the last status said
  };

  const el = {};
  // Outside text (titles, paths, the application's sentences): its element is marked
  // for the translation layer when it first receives such text.
  function writeOutside(node, text) {
    if (!node.hasAttribute('data-i18n-skip')) node.setAttribute('data-i18n-skip', '');
    setText(node, text);
  }
  const errorMessage = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : '');

  // ----- call detected -----

  function callTitle(app) {
    return app ? `${app} call detected` : 'Call detected';
  }

  function onCallDetected(event) {
    const p = (event && event.payload) || {};
    const app = typeof p.app_name === 'string' ? p.app_name : '';
    s.call = { app_name: app, dismissed: false };
    setText(el.callTitle, callTitle(app));
    setHidden(el.call, false);
    // The banner waits here for the user: a detection is not a request to show a window,
    // and the call prompt already offers the call without taking the keyboard.
    liveActive().then((live) => live && switchLiveCall(), () => {});
  }

  function onCallCleared() {
    s.call = null;
    setHidden(el.call, true);
    hideLiveWarning();
  }

  function callArgs() {
    return { intent: 'call', source: 'call_detect' };
  }

  async function onCallRecord() {
    if (!s.call || s.held) return;
    if (await liveActive()) {
      recordBothSides(s.call.app_name);
      return;
    }
    startCapture(callArgs());
  }

  function onCallDismiss() {
    if (s.call) s.call.dismissed = true;
    setHidden(el.call, true);
  }

  // The banners' Record buttons are off while a recording cannot start (a sensitive
  // meeting runs), by the rule every window follows, and on again once it can.
  function holdRecords(record) {
    const held = PellumMeetingActions.recordingHeld(record);
    s.held = held;
    for (const id of ['upcoming-record', 'call-record']) {
      const button = $(id);
      if (!button) continue;
      setDisabled(button, held);
      if (held) setTitle(button, PellumMeetingActions.HELD_REASON);
      else if (button.getAttribute('title') === PellumMeetingActions.HELD_REASON) button.removeAttribute('title');
    }
  }

  // Visibility after a banner is shown follows the status cycle.
  function followStatus(record) {
    if (!record) return;
    holdRecords(record);
    applyConfigWarning(record.configWarning);
    if (!s.call) return;
    if (record.recording) {
      s.call.dismissed = true;
      setHidden(el.call, true);
    } else if (record.starting) setHidden(el.call, true);
    else if (!s.call.dismissed) setHidden(el.call, false);
  }

  // ----- the both-sides switch -----

  async function liveActive() {
    try {
      const live = await invoke('cmd_live_transcript_status');
      return Boolean(live && live.active);
    } catch (e) {
      return false;
    }
  }

  async function livePlan() {
    try {
      const plan = await invoke('cmd_live_capture_plan');
      return { bothSides: Boolean(plan && plan.bothSides), reason: (plan && plan.reason) || '' };
    } catch (e) {
      return { bothSides: false, reason: '' };
    }
  }

  // While live runs the warning sits in the live bar; once the switch has stopped live
  // (the live bar is gone with it) it stays among the banners, so Try again is in reach.
  function showLiveWarning(app, reason, retry, inLiveBar = true) {
    const liveBar = $('live-bar');
    const place = inLiveBar && liveBar ? liveBar : el.warningHome;
    if (el.warning.parentNode !== place) place.append(el.warning);
    const what = app || 'call';
    const text = `Live hears only your microphone. The other side of this ${what} is not being captured.`;
    setText(el.warningText, text);
    writeOutside(el.warningReason, reason ? ` ${reason}` : '');
    setHidden(el.warningRetry, !retry);
    setHidden(el.warning, false);
  }
  function hideLiveWarning() {
    setHidden(el.warning, true);
  }

  async function waitLiveStopped() {
    const started = Date.now();
    for (;;) {
      let live = true;
      let owner = null;
      try {
        const status = await invoke('cmd_live_transcript_status');
        live = Boolean(status && status.active);
      } catch (e) {
        live = false;
      }
      try {
        owner = await invoke('cmd_capture_owner_pid');
      } catch (e) {
        owner = null;
      }
      if (!live && (owner === null || owner === undefined)) return;
      if (Date.now() - started >= LIVE_STOP_BUDGET_MS) throw 'Live transcript did not stop in time.';
      await new Promise((resolve) => setTimeout(resolve, LIVE_STOP_POLL_MS));
    }
  }

  async function recordBothSides(app) {
    hideLiveWarning();
    regionCall('setFooterCaptureMode', true, 'starting');
    regionCall('startFastPoll');
    let wasLive = false;
    try {
      wasLive = await liveActive();
      if (wasLive) {
        await invoke('cmd_stop_live_transcript');
        await waitLiveStopped();
      }
      const answer = await invoke('cmd_start_recording', { intent: 'call', source: app ? 'call_detect' : 'live' });
      if (answer && answer.status === 'consentRequired') {
        regionCall('setFooterCaptureMode', false);
        startCapture({ intent: 'call', source: app ? 'call_detect' : 'live' });
        return false;
      }
    } catch (e) {
      regionCall('setFooterCaptureMode', false);
      regionCall('showOutputNotice', {
        kind: 'error',
        title: 'Recording not started',
        detail: typeof e === 'string' ? e : errorMessage(e) || 'Recording could not be started.',
      });
      const stillLive = await liveActive();
      if (wasLive || stillLive) showLiveWarning(app, '', true, stillLive);
      return false;
    }
    setHidden(el.call, true);
    regionCall('showOutputNotice', {
      kind: 'both-sides',
      icon: '🎙',
      title: app ? `Recording both sides of the ${app} call` : 'Live, with both sides of any call',
      detail: BOTH_SIDES_DETAIL,
    });
    regionCall('pollStatusNow');
    return true;
  }

  // A call seen while live runs: both sides when the plan allows, else the warning.
  async function switchLiveCall() {
    if (s.switching) return;
    s.switching = true;
    try {
      if (!(await liveActive())) return;
      const plan = await livePlan();
      const app = s.call ? s.call.app_name : '';
      if (plan.bothSides) await recordBothSides(app);
      else showLiveWarning(app, plan.reason, false);
    } finally {
      s.switching = false;
    }
  }

  // ----- call ended -----

  function onCallEnded(event) {
    const p = (event && event.payload) || {};
    // 0 is the setting that stops at once, not a missing one.
    const secs = typeof p.countdown_secs === 'number' && p.countdown_secs >= 0 ? p.countdown_secs : DEFAULT_COUNTDOWN_S;
    const app = typeof p.app_name === 'string' ? p.app_name : '';
    setText(el.endedTitle, app ? `${app} ended` : 'Call ended');
    stopCountdown();
    s.countdown.deadline = Date.now() + secs * 1000;
    tick();
    s.countdown.timer = setInterval(tick, COUNTDOWN_TICK_MS);
    setHidden(el.call, true);
    setHidden(el.ended, false);
  }
  function tick() {
    const left = Math.round((s.countdown.deadline - Date.now()) / 1000);
    if (left > 0) setText(el.countdown, `Stopping in ${left}s`);
    else {
      setText(el.countdown, 'Stopping now...');
      stopCountdown();
    }
  }
  function stopCountdown() {
    if (s.countdown.timer) clearInterval(s.countdown.timer);
    s.countdown.timer = null;
  }
  function hideCountdown() {
    stopCountdown();
    setHidden(el.ended, true);
  }
  function onKeepRecording() {
    hideCountdown();
    invoke('cmd_cancel_call_end_countdown').catch((e) => consoleWarn('could not cancel the countdown', e));
  }
  async function onStopNow() {
    hideCountdown();
    // Cancelled first, so the application's own timer cannot send a second stop.
    try {
      await invoke('cmd_cancel_call_end_countdown');
    } catch (e) {
      consoleWarn('could not cancel the countdown', e);
    }
    invoke('cmd_stop_recording').catch((e) => consoleWarn('could not stop the recording', e));
  }

  // ----- the upcoming meeting -----

  // A meeting already under way says since when, as its reminder does.
  function startsText(minutes) {
    const m = Math.floor(Number(minutes));
    if (m < -1) return `Started ${-m} minutes ago`;
    if (m === -1) return 'Started 1 minute ago';
    if (!Number.isFinite(m) || m <= 0) return 'Starting now';
    if (m === 1) return 'In 1 minute';
    if (m < 60) return `In ${m} minutes`;
    return `In ${Math.floor(m / 60)}h ${m % 60}m`;
  }

  async function loadUpcoming() {
    if (!consoleState.capabilities.supportsCalendarIntegration) {
      setHidden(el.upcoming, true);
      return;
    }
    if (consoleState.status && consoleState.status.recording) return;
    let events;
    try {
      events = await invoke('cmd_upcoming_meetings');
    } catch (e) {
      // Calendar access may be missing: the banner just hides.
      events = null;
    }
    const list = Array.isArray(events) ? events : events && Array.isArray(events.events) ? events.events : [];
    const first = list[0];
    if (!first) {
      s.upcoming = null;
      setHidden(el.upcoming, true);
      return;
    }
    s.upcoming = first;
    writeOutside(el.upcomingTitle, first.title || '');
    setText(el.upcomingTime, startsText(first.minutes_until));
    setHidden(el.upcoming, false);
    const recording = consoleState.status && (consoleState.status.recording || consoleState.status.starting);
    if (!consoleState.recallExpanded && !recording) {
      regionCall('openRecallOnMeeting', null, first.title || '', { phase: 'prep' });
    }
  }

  function onUpcomingRecord() {
    if (s.held) return;
    startCapture(s.call && !s.call.dismissed && !el.call.hidden ? callArgs() : {});
  }

  // ----- the settings-file warning -----

  function applyConfigWarning(warning) {
    const value = warning && typeof warning === 'object' ? warning : null;
    const key = JSON.stringify(value);
    if (key === s.lastWarningKey) return;
    s.lastWarningKey = key;
    if (value) {
      s.lastWarning = value;
      setText(el.cfgTitle, 'Your settings could not be loaded');
      setText(el.cfgMessage, `${value.error || ''} Pellum is using default settings. Your file has been left untouched.`.trim());
      writeOutside(el.cfgPath, value.path || '');
      setText(
        el.cfgDefaults,
        `Fallback transcription: ${value.engine || ''} · ${value.model || ''}. Recordings folder: ${value.outputDir || ''}`,
      );
      setHidden(el.cfgDefaults, false);
      setHidden(el.cfgRestart, true);
      setHidden(el.cfg, false);
    } else if (s.lastWarning) {
      setText(el.cfgTitle, 'Your settings file is readable again');
      setText(el.cfgMessage, 'Restart Pellum to reload all settings, including shortcuts. Your file has been left untouched.');
      writeOutside(el.cfgPath, s.lastWarning.path || '');
      setHidden(el.cfgDefaults, true);
      setHidden(el.cfgRestart, false);
      setHidden(el.cfg, false);
    } else setHidden(el.cfg, true);
  }

  function actionError(e) {
    if (e === null) {
      setHidden(el.cfgError, true);
      return;
    }
    writeOutside(el.cfgError, PellumErrors.text(e));
    setHidden(el.cfgError, false);
  }

  async function configAction(run) {
    actionError(null);
    try {
      await run();
    } catch (e) {
      actionError(e);
    }
  }

  // The restart flow the Readiness Center uses, with the warning's action line.
  async function restartFlow() {
    const b = el.cfgRestart;
    const line = el.cfgLine;
    const say = (text, tone) => {
      setText(line, text);
      toggleClass(line, 'error', tone === 'error');
      setHidden(line, !text);
    };
    setText(b, 'Checking...');
    setDisabled(b, true);
    const restore = () => {
      setText(b, 'Restart Pellum');
      setDisabled(b, false);
    };
    try {
      const safety = (await invoke('cmd_permission_restart_safety')) || {};
      const blockers = Array.isArray(safety.blockers) ? safety.blockers : [];
      const confirmations = Array.isArray(safety.confirmations) ? safety.confirmations : [];
      if (blockers.length) {
        say(blockers.join(' '), 'error');
        restore();
        return;
      }
      let confirmed = false;
      if (safety.requiresConfirmation) {
        const message = confirmations.length ? confirmations.join(' ') : safety.detail || '';
        confirmed = Boolean(
          await shell.dialog.ask({ message: `${message}\n\nRestart Pellum now?`, title: 'Restart Pellum', kind: 'warning', buttons: 'okCancel' }),
        );
        if (!confirmed) {
          say('Restart cancelled.');
          restore();
          return;
        }
      }
      say('Restarting...');
      await invoke('cmd_restart_for_permission', { confirmAssistant: confirmed });
    } catch (e) {
      say(PellumErrors.text(e), 'error');
      restore();
    }
  }

  // ----- markup -----

  function build() {
    Object.assign(el, {
      call: $('call-banner'),
      callTitle: $('call-title'),
      ended: $('call-ended-banner'),
      endedTitle: $('call-ended-title'),
      countdown: $('call-ended-countdown'),
      upcoming: $('upcoming-banner'),
      upcomingTitle: $('upcoming-title'),
      upcomingTime: $('upcoming-time'),
      warning: $('live-call-warning'),
      warningText: $('live-call-warning-text'),
      warningRetry: $('live-call-retry'),
      cfg: $('config-warning'),
      cfgTitle: $('config-warning-title'),
      cfgMessage: $('config-warning-message'),
      cfgPath: $('config-warning-path'),
      cfgDefaults: $('config-warning-defaults'),
      cfgRestart: $('config-warning-restart'),
      cfgLine: $('config-warning-line'),
      cfgError: $('config-warning-error'),
    });
    // The reason is the application's sentence, beside the page's own.
    el.warningReason = document.createElement('span');
    el.warningText.after(el.warningReason);
    // The warning belongs inside the live bar when the page has one.
    el.warningHome = el.warning.parentNode;
    const liveBar = $('live-bar');
    if (liveBar) liveBar.append(el.warning);

    $('call-record').addEventListener('click', onCallRecord);
    $('call-dismiss').addEventListener('click', onCallDismiss);
    $('call-ended-keep').addEventListener('click', onKeepRecording);
    $('call-ended-stop').addEventListener('click', onStopNow);
    $('upcoming-record').addEventListener('click', onUpcomingRecord);
    el.warningRetry.addEventListener('click', () => recordBothSides(s.call ? s.call.app_name : ''));
    $('config-warning-open').addEventListener('click', () =>
      configAction(() => invoke('cmd_open_file', { path: (s.lastWarning && s.lastWarning.path) || '' })),
    );
    $('config-warning-check').addEventListener('click', () =>
      configAction(async () => {
        const status = await invoke('cmd_capture_status');
        applyConfigWarning(status && status.configWarning);
      }),
    );
    $('config-warning-help').addEventListener('click', () => configAction(() => Promise.resolve(regionCall('openRenderedLink', HELP_ADDRESS))));
    el.cfgRestart.addEventListener('click', () => configAction(restartFlow));

    listen('call:detected', onCallDetected);
    listen('call:cleared', onCallCleared);
    listen('call:ended', onCallEnded);
    listen('call:end-countdown:cancelled', hideCountdown);
    listen('call:end-countdown:fired', hideCountdown);
    // A live session that ends takes its warning with it.
    listen('live-transcript:stopped', hideLiveWarning);
    listen('live-transcript:error', hideLiveWarning);
    consoleBus.on('status', followStatus);
  }

  // The capture task's start flow (consent included) when the page has it.
  function startCapture(args) {
    if (regionHas('startMeetingRecording')) return regionCall('startMeetingRecording', args);
    return invoke('cmd_start_recording', args).then(
      () => regionCall('pollStatusNow'),
      (e) => consoleWarn('could not start the recording', e),
    );
  }

  if ($('banners')) build();

  return {
    loadUpcoming,
    recordBothSides,
    switchLiveCall,
    hideLiveWarning,
    activeCall: () => (s.call ? { ...s.call } : null),
    callArgs: () => (s.call && !s.call.dismissed && !el.call.hidden ? callArgs() : null),
    livePlan,
  };
})();

function loadUpcomingMeeting() {
  return BannersRegion.loadUpcoming();
}
function activeCallSession() {
  return BannersRegion.activeCall();
}
function callStartArguments() {
  return BannersRegion.callArgs();
}
function recordBothSides(appName) {
  return BannersRegion.recordBothSides(appName);
}
function switchLiveCallToBothSides() {
  return BannersRegion.switchLiveCall();
}
function hideLiveCallWarning() {
  BannersRegion.hideLiveWarning();
}
function liveCapturePlan() {
  return BannersRegion.livePlan();
}
// What the capture controls ask of the call banner: the active call session, whether
// Live records both sides, and the call banner's own Record.
function callSessionState() {
  const call = BannersRegion.activeCall();
  if (!call) return null;
  return { appName: call.app_name || '', dismissed: Boolean(call.dismissed), bannerShowing: callStartArguments() !== null };
}
function liveBothSidesAllowed() {
  return BannersRegion.livePlan().then((plan) => plan.bothSides === true);
}

provide({ loadUpcomingMeeting, recordBothSides, switchLiveCallToBothSides, callSessionState, liveBothSidesAllowed });
