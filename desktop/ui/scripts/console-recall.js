// The console's Recall panel: the right-hand pane where the user asks an agent about one
// meeting or the library, either in the private chat (recall-chat.js) or in an embedded
// terminal running the user's own agent. The terminal must not hand the agent any
// meeting before the user actually submits a question, so the page keeps a shadow of
// the input line and asks the desktop to prepare the context only at that Return. The
// panel also follows the capture cycle through its phases and shows the weekly summary.
import { invoke, listen, provide, regionCall, regionHas, shell } from './bridge.js';
import { PellumDuration } from './duration.js';
import { PellumErrors } from './user-errors.js';
import { OrvaneRecallChat } from './recall-chat.js';
import {
  $,
  RECALL_RATIO_KEY,
  consoleBus,
  consoleState,
  consoleWarn,
  normalRecallRatio,
  persistRecallWorkspace,
  readStored,
  setClass,
  setData,
  setHidden,
  setText,
  setTitle,
  toggleClass,
  writeStored,
} from './console-core.js';

const RECALL_SESSION = 'assistant';
const RECALL_EXPANDED_WIDTH = 960;
const RECALL_HEIGHT = 640;
const RECALL_RATIO_DEFAULT = 0.5;
const RECALL_COLLAPSE_LAYOUT_MS = 120;
const RECALL_EXPAND_FOCUS_MS = 260;
const RECALL_MODE_FOCUS_MS = 60;
const RECALL_RESIZE_MS = 100;

const RECALL_PHASES = {
  recall: { label: 'Recall', dot: '' },
  prep: { label: 'Prep', dot: 'prep' },
  listening: { label: 'Listening', dot: 'listening' },
  debrief: { label: 'Debrief', dot: 'debrief' },
  weekly: { label: 'Weekly', dot: 'weekly' },
};

const RECALL_TEXT = {
  starting: 'Starting Recall...',
  unverified: 'Pellum could not verify private Chat, so it opened your assistant in Terminal without reading the meeting.',
  chatUnavailable: 'Private Chat is not available for this assistant yet.',
  chatFailed: 'Chat could not start. Close Recall and reopen it to try again.',
  notSent:
    'Not sent. Pellum did not see a question on the line. Type your question, then press Return. No meeting context was read.',
  meetingReady: 'The selected meeting is ready for this question. Terminal chat remains under your agent subscription.',
  directoryReady: 'Your meeting directory is ready for this question. Terminal chat remains under your agent subscription.',
  optional: 'AI assistant is optional; install Claude Code to enable it.',
  lastWeek: 'Last 7 days',
  weeklyLoading: 'Loading weekly summary…',
  weeklyEmpty: 'No weekly summary available.',
  ended: 'Session ended.',
};

// The panel's own state; consoleState.recallExpanded and recallPhase are its shared face.
const recallState = {
  terminalMode: readStored('orvane.recallDevMode') === 'true',
  explicit: readStored('orvane.recallModePreferenceExplicit') === 'true',
  readiness: null,
  alive: false,
  chatMeeting: null, // the meeting the chat conversation belongs to
  selectedMeeting: null, // the meeting selected for the terminal
  contextPending: false,
  pendingMeeting: null,
  shadow: '',
  reliable: true,
  userCollapsed: false,
  notice: null, // {text, error, outside}
  dismissedNotice: '',
  term: null,
  fit: null,
  userSignal: false, // the emulator says which data the user typed
  userInput: false,
  termEventsRegistered: false,
  revealed: false,
  grid: '',
  resizeTimer: 0,
  collapseTimer: 0,
  windowBefore: null, // the window's size before Recall had to grow it
  inputQueue: Promise.resolve(),
  chat: null,
  chatRegistered: false,
  weekly: false,
  weeklyRequest: 0,
  context: '',
  debriefOf: null, // the title a recording's end gave the debrief, while it still shows
  lastRecording: null,
  wasFullscreen: false,
};

// --- small readers ---------------------------------------------------------------

function recallTextScale() {
  const value = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--text-scale-basis'));
  return Number.isFinite(value) && value > 0 ? value : 16;
}

function recallZoomRatio() {
  return recallTextScale() / 16;
}

function recallFullscreen() {
  if (document.fullscreenElement) return true;
  try {
    return window.matchMedia('(display-mode: fullscreen)').matches;
  } catch (e) {
    return false;
  }
}

function recallDark() {
  const forced = document.documentElement.dataset.theme;
  if (forced === 'dark') return true;
  if (forced === 'light') return false;
  try {
    return window.matchMedia(window.ORVANE_XTERM_THEME_QUERY || '(prefers-color-scheme: dark)').matches;
  } catch (e) {
    return true;
  }
}

function recallAssistantName(fallback = 'Your assistant') {
  const name = recallState.readiness && typeof recallState.readiness.assistantName === 'string' ? recallState.readiness.assistantName.trim() : '';
  return name || fallback;
}

const recallChatAvailable = () => Boolean(recallState.readiness && recallState.readiness.nativeAvailable);

// The stored ratio read back as the list layout reads it (console-core.js).
function recallStoredRatio() {
  return normalRecallRatio(readStored(RECALL_RATIO_KEY));
}

// The error texts of spawns and preparations, from a UserError record or a plain text.
const recallErrorText = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : PellumErrors.text(e));

// --- the notice --------------------------------------------------------------------

// `outside` marks a text the desktop wrote (a readiness message, an error), which the
// catalogs must never touch.
function setRecallNotice(text, { error = false, outside = false } = {}) {
  recallState.notice = text ? { text: String(text), error, outside } : null;
  paintRecallNotice();
}

function paintRecallNotice() {
  const box = $('recall-notice');
  const n = recallState.notice;
  // Errors cannot be dismissed and are never hidden by an earlier dismissal.
  const shown = Boolean(n && (n.error || n.text !== recallState.dismissedNotice));
  setHidden(box, !shown);
  if (!shown) return;
  toggleClass(box, 'error', n.error);
  const text = $('recall-notice-text');
  if (n.outside) text.setAttribute('data-i18n-skip', '');
  else text.removeAttribute('data-i18n-skip');
  setText(text, n.text);
  setHidden($('recall-notice-dismiss'), n.error);
}

function dismissRecallNotice() {
  if (!recallState.notice || recallState.notice.error) return;
  recallState.dismissedNotice = recallState.notice.text;
  paintRecallNotice();
}

function recallTerminalNotice() {
  const r = recallState.readiness || {};
  const name = recallAssistantName();
  if (recallState.readiness && r.terminalAvailable === false) {
    return { text: `${name} could not be found. Install it or choose an installed assistant in Settings. No meeting was read.`, error: true };
  }
  const what = recallState.pendingMeeting ? 'the selected meeting' : 'meeting context';
  const rest = r.terminalAuthenticated
    ? `Ask your question here; Pellum will load ${what} only when you submit it.`
    : `Sign in here first. Pellum will not read ${what} during sign-in.`;
  return { text: `${name} is open in Terminal. ${rest}`, error: false };
}

function showRecallTerminalNotice() {
  const n = recallTerminalNotice();
  setRecallNotice(n.text, { error: n.error });
}

function showRecallReadinessMessage() {
  const message = recallState.readiness && typeof recallState.readiness.message === 'string' ? recallState.readiness.message.trim() : '';
  setRecallNotice(message, { outside: true });
}

// --- phases ------------------------------------------------------------------------

function setRecallPhase(phase, context = '', { persist = true } = {}) {
  const name = Object.prototype.hasOwnProperty.call(RECALL_PHASES, phase) ? phase : 'recall';
  const look = RECALL_PHASES[name];
  let label = '';
  if (name === 'weekly') label = RECALL_TEXT.lastWeek;
  else if (name !== 'listening') label = String(context || '').trim();
  recallState.context = label;
  consoleState.recallPhase = name;
  const dot = $('recall-phase-dot');
  setClass(dot, look.dot ? `recall-phase-dot ${look.dot}` : 'recall-phase-dot');
  dot.setAttribute('aria-label', `Phase: ${look.label}`);
  setText($('recall-phase-label'), look.label);
  const contextText = $('recall-context-text');
  // A meeting title is the user's text; "Last 7 days" is ours.
  if (name === 'weekly') contextText.removeAttribute('data-i18n-skip');
  else contextText.setAttribute('data-i18n-skip', '');
  setText(contextText, label);
  setHidden($('recall-context'), !label);
  setData($('recall-panel'), 'phase', name);
  setHidden($('recall-quick-note'), name !== 'listening');
  toggleClass(document.body, 'recall-listening', name === 'listening' && consoleState.recallExpanded);
  paintRecallSurfaces();
  if (persist) persistRecallWorkspace({ recallPhase: name });
}

// Which of terminal, chat and weekly view shows.
function paintRecallSurfaces() {
  const weekly = consoleState.recallPhase === 'weekly';
  setHidden($('recall-weekly-view'), !weekly);
  $('recall-weekly').setAttribute('aria-pressed', weekly ? 'true' : 'false');
  setHidden($('recall-chat'), weekly || recallState.terminalMode);
  setHidden($('recall-terminal'), weekly || !recallState.terminalMode || !recallState.revealed);
}

// --- window layout -----------------------------------------------------------------

// Recall only ever grows a window too small for it, and gives back the size the user had
// once it closes: a console the user sized is never shrunk by opening or closing it.
function applyRecallWindowLayout(expanded) {
  if (consoleState.capabilities.platform === 'windows' || recallFullscreen()) return;
  let size = null;
  if (expanded) {
    const ratio = recallZoomRatio();
    const now = { width: window.innerWidth, height: window.innerHeight };
    const need = { width: Math.round(RECALL_EXPANDED_WIDTH * ratio), height: Math.round(RECALL_HEIGHT * ratio) };
    if (now.width >= need.width && now.height >= need.height) return;
    if (!recallState.windowBefore) recallState.windowBefore = now;
    size = { width: Math.max(now.width, need.width), height: Math.max(now.height, need.height) };
  } else {
    size = recallState.windowBefore;
    recallState.windowBefore = null;
    if (!size) return;
  }
  invoke('cmd_apply_recall_window_layout', { ...size, avoidRightEdge: expanded }).catch((e) =>
    consoleWarn('could not size the window for Recall', e),
  );
}

function paintRecallChip() {
  const chip = $('recall-chip');
  if (chip) {
    chip.setAttribute('aria-expanded', consoleState.recallExpanded ? 'true' : 'false');
    toggleClass(chip, 'active', consoleState.recallExpanded);
  }
}

function expandRecall({ applyMode = true } = {}) {
  if (consoleState.recallExpanded) return;
  clearTimeout(recallState.collapseTimer);
  setHidden($('recall-nudge'), true);
  recallState.userCollapsed = false;
  applyRecallWindowLayout(true);
  document.body.style.setProperty('--recall-width', `${(recallStoredRatio() * 100).toFixed(1)}%`);
  const panel = $('recall-panel');
  panel.inert = false;
  toggleClass(panel, 'expanded', true);
  toggleClass(document.body, 'recall-open', true);
  setHidden($('split-handle'), false);
  consoleState.recallExpanded = true;
  toggleClass(document.body, 'recall-listening', consoleState.recallPhase === 'listening');
  paintRecallChip();
  regionCall('applyListLayout');
  writeStored('orvane.recallExpanded', 'true');
  persistRecallWorkspace({ recallExpanded: true });
  if (!applyMode) return;
  if (recallState.terminalMode) {
    ensureRecallTerminal();
    setTimeout(() => {
      refitRecallTerminal();
      focusRecallTerminal();
    }, RECALL_EXPAND_FOCUS_MS);
  } else applyRecallMode();
}

function collapseRecall() {
  if (!consoleState.recallExpanded) return;
  const panel = $('recall-panel');
  toggleClass(panel, 'expanded', false);
  panel.inert = true;
  toggleClass(document.body, 'recall-open', false);
  toggleClass(document.body, 'recall-listening', false);
  setHidden($('split-handle'), true);
  consoleState.recallExpanded = false;
  paintRecallChip();
  regionCall('applyListLayout');
  clearTimeout(recallState.collapseTimer);
  recallState.collapseTimer = setTimeout(() => {
    if (!consoleState.recallExpanded) applyRecallWindowLayout(false);
  }, RECALL_COLLAPSE_LAYOUT_MS);
  writeStored('orvane.recallExpanded', 'false');
  persistRecallWorkspace({ recallExpanded: false });
}

// --- choosing and applying the experience ------------------------------------------

function storeRecallMode(terminal, explicit) {
  recallState.terminalMode = terminal;
  writeStored('orvane.recallDevMode', terminal ? 'true' : 'false');
  if (explicit) {
    recallState.explicit = true;
    writeStored('orvane.recallModePreferenceExplicit', 'true');
  }
}

function resetRecallShadow() {
  recallState.shadow = '';
  recallState.reliable = true;
}

function markRecallContextPending() {
  recallState.pendingMeeting = recallState.selectedMeeting;
  recallState.contextPending = true;
  resetRecallShadow();
}

async function chooseRecallExperience(mode, meeting) {
  if (mode === 'meeting') recallState.selectedMeeting = meeting || null;
  try {
    recallState.readiness = (await invoke('cmd_recall_chat_readiness', {})) || {};
  } catch (e) {
    recallState.readiness = null;
    recallState.terminalMode = true;
    markRecallContextPending();
    setRecallNotice(RECALL_TEXT.unverified, { error: true });
    paintRecallModeControls();
    return;
  }
  if (!recallChatAvailable()) recallState.terminalMode = true;
  else storeRecallMode(recallState.explicit ? readStored('orvane.recallDevMode') === 'true' : false, false);
  paintRecallModeControls();
  if (recallState.terminalMode) {
    markRecallContextPending();
    showRecallTerminalNotice();
  } else {
    recallState.contextPending = false;
    showRecallReadinessMessage();
  }
}

function paintRecallModeControls() {
  const toggle = $('recall-mode-toggle');
  const chat = recallChatAvailable();
  setHidden(toggle, !chat);
  setText(toggle, recallState.terminalMode ? 'Chat' : 'Terminal');
  setTitle(toggle, recallState.terminalMode ? 'Switch to Chat' : `Use ${recallAssistantName()} in Terminal`);
  setHidden($('recall-end-session'), !recallState.alive || !recallState.terminalMode);
  paintRecallSurfaces();
  consoleBus.emit('recall-mode', recallModeState());
}

function applyRecallMode() {
  if (consoleState.recallPhase === 'weekly') return;
  if (recallState.terminalMode) {
    setHidden($('recall-chat'), true);
    recallState.revealed = true;
    paintRecallSurfaces();
    ensureRecallTerminal();
    refitRecallTerminal();
    spawnRecallTerminal({ mode: 'deferred' }).then((alive) => {
      recallState.contextPending = true;
      // A failed start keeps its sentence on the loading line.
      if (alive) setHidden($('recall-loading'), true);
      setTimeout(() => {
        refitRecallTerminal();
        focusRecallTerminal();
      }, RECALL_MODE_FOCUS_MS);
    });
    return;
  }
  // A running terminal keeps running, so its context survives a switch back.
  paintRecallSurfaces();
  setHidden($('recall-loading'), true);
  const chat = recallChatController();
  if (!chat) return;
  chat.showWelcome();
  chat.register().catch((e) => {
    consoleWarn('Recall chat could not listen', e);
    setRecallNotice(RECALL_TEXT.chatFailed, { error: true });
  });
}

function recallChatController() {
  if (recallState.chat) return recallState.chat;
  if (!OrvaneRecallChat) return null;
  recallState.chat = OrvaneRecallChat.create({
    messages: $('recall-chat-messages'),
    input: $('recall-chat-input'),
    sendButton: $('recall-chat-send'),
    jumpButton: $('recall-chat-jump'),
    invoke,
    listen,
    renderMarkdown: renderRecallMarkdown,
    report: (...values) => console.warn('[recall]', ...values),
  });
  return recallState.chat;
}

// The document viewer's safe renderer when the page has it; else the answer as text.
function renderRecallMarkdown(el, markdown) {
  if (regionHas('renderMarkdownInto')) regionCall('renderMarkdownInto', el, markdown);
  else el.textContent = markdown;
}

// Spawns (or keeps) the assistant session. Answers true when a session is alive.
async function spawnRecallTerminal({ mode, meetingPath = null }) {
  const args = { mode, themeDark: recallDark() };
  if (meetingPath) args.meetingPath = meetingPath;
  try {
    await invoke('cmd_spawn_terminal', args);
    recallSessionAlive();
    return true;
  } catch (e) {
    const message = recallErrorText(e);
    if (/already running|Already/.test(message)) {
      recallSessionAlive();
      revealRecallTerminal();
      refitRecallTerminal(true);
      return true;
    }
    const loading = $('recall-loading');
    setHidden(loading, false);
    loading.removeAttribute('data-i18n-skip');
    if (/not found on PATH|not found in PATH|not found in common install/i.test(message)) setText(loading, RECALL_TEXT.optional);
    else setText(loading, `Could not start: ${message}`);
    return false;
  }
}

function recallSessionAlive() {
  recallState.alive = true;
  setHidden($('recall-end-session'), !recallState.terminalMode);
}

async function openRecallWith(mode, meeting = null) {
  await chooseRecallExperience(mode, meeting);
  const loading = $('recall-loading');
  setText(loading, RECALL_TEXT.starting);
  setHidden(loading, false);
  setHidden($('recall-exit-banner'), true);
  if (consoleState.recallPhase === 'weekly') leaveRecallWeekly({ apply: false });
  expandRecall({ applyMode: false });
  if (!recallState.terminalMode) {
    const chat = recallChatController();
    if (meeting && meeting !== recallState.chatMeeting && chat) await chat.reset();
    if (meeting) {
      recallState.chatMeeting = meeting;
      persistRecallWorkspace({ currentMeetingPath: meeting });
    }
    applyRecallMode();
    return;
  }
  ensureRecallTerminal();
  await spawnRecallTerminal({ mode: 'deferred' });
  paintRecallModeControls();
}

// --- the terminal ------------------------------------------------------------------

function ensureRecallTerminal() {
  if (!recallState.term) createRecallTerminal();
  registerRecallTerminalEvents();
  return recallState.term;
}

function createRecallTerminal() {
  if (typeof window.Terminal !== 'function') {
    consoleWarn('Recall terminal', 'the terminal emulator is missing');
    return;
  }
  const term = new window.Terminal({
    theme: window.getOrvaneTheme(recallDark()),
    fontFamily: "'Geist Mono', 'SF Mono', Menlo, monospace",
    fontSize: Math.round(recallTextScale() * 0.8125),
    lineHeight: 1.2,
    cursorBlink: true,
    cursorStyle: 'bar',
    scrollback: 10000,
  });
  const Fit = window.FitAddon && window.FitAddon.FitAddon;
  if (typeof Fit === 'function') {
    recallState.fit = new Fit();
    term.loadAddon(recallState.fit);
  }
  const host = $('recall-terminal');
  term.open(host);
  recallState.term = term;
  recallState.grid = '';
  // The emulator says which data the user typed (keyboard, paste, mouse) just before it
  // hands the data on; terminal replies come without it. Without that signal every
  // datum counts as the user's.
  const core = term._core && term._core.coreService;
  recallState.userSignal = Boolean(core && typeof core.onUserInput === 'function');
  if (recallState.userSignal) core.onUserInput(() => (recallState.userInput = true));
  term.onData((data) => {
    const fromUser = recallState.userSignal ? recallState.userInput : true;
    recallState.userInput = false;
    if (!fromUser) {
      recallPtyWrite(data);
      return;
    }
    recallState.inputQueue = recallState.inputQueue.then(() => recallUserInput(data)).catch((e) => consoleWarn('Recall input', e));
  });
  // Mouse reports in the terminal's default encoding come as bytes (ESC [ M b x y).
  term.onBinary((data) => {
    recallState.inputQueue = recallState.inputQueue
      .then(() => {
        const code = data.startsWith('\x1b[M') ? data.charCodeAt(3) - 32 : -1;
        if (code >= 0 && !(code & 96) && recallState.shadow !== '') recallState.reliable = false;
        return recallPtyWrite(data);
      })
      .catch((e) => consoleWarn('Recall input', e));
  });
  if (!recallState.resizeObserver) {
    recallState.resizeObserver = new ResizeObserver(() => {
      if (!consoleState.recallExpanded) return;
      clearTimeout(recallState.resizeTimer);
      recallState.resizeTimer = setTimeout(() => refitRecallTerminal(), RECALL_RESIZE_MS);
    });
    recallState.resizeObserver.observe(host);
  }
}

function disposeRecallTerminal() {
  if (!recallState.term) return;
  try {
    recallState.term.dispose();
  } catch (e) {
    consoleWarn('Recall terminal', e);
  }
  recallState.term = null;
  recallState.fit = null;
  recallState.revealed = false;
  $('recall-terminal').replaceChildren();
}

function registerRecallTerminalEvents() {
  if (recallState.termEventsRegistered) return;
  recallState.termEventsRegistered = true;
  listen(`pty:data:${RECALL_SESSION}`, (e) => recallOutput(e ? e.payload : ''));
  listen(`pty:exit:${RECALL_SESSION}`, () => recallSessionEnded());
}

function recallDecode(text) {
  const binary = atob(String(text || ''));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function recallOutput(payload) {
  if (!recallState.term) return;
  try {
    recallState.term.write(recallDecode(payload));
  } catch (e) {
    consoleWarn('Recall terminal output', e);
    return;
  }
  if (recallState.terminalMode) revealRecallTerminal();
}

function revealRecallTerminal() {
  if (!recallState.terminalMode) return;
  setHidden($('recall-loading'), true);
  const first = !recallState.revealed;
  recallState.revealed = true;
  paintRecallSurfaces();
  if (first) refitRecallTerminal();
}

function recallSessionEnded() {
  recallState.alive = false;
  setHidden($('recall-exit-banner'), false);
  setHidden($('recall-end-session'), true);
}

// Refits to the container; the session hears of the new grid only when it changed.
function refitRecallTerminal(forceSize = false) {
  const term = recallState.term;
  if (!term || !recallState.fit) return;
  const buffer = term.buffer && term.buffer.active;
  const following = !buffer || buffer.viewportY >= buffer.baseY;
  try {
    recallState.fit.fit();
  } catch (e) {
    // A hidden or zero-sized container cannot be measured; the next resize fits.
    return;
  }
  if (following) term.scrollToBottom();
  const grid = `${term.cols}x${term.rows}`;
  if (grid === recallState.grid && !forceSize) return;
  recallState.grid = grid;
  if (!recallState.alive) return;
  invoke('cmd_pty_resize', { sessionId: RECALL_SESSION, cols: term.cols, rows: term.rows }).catch((e) =>
    consoleWarn('could not resize the Recall terminal', e),
  );
}

function focusRecallTerminal() {
  if (recallState.term && recallState.terminalMode && consoleState.recallExpanded) recallState.term.focus();
}

function recallTerminalFocused() {
  const host = $('recall-terminal');
  return Boolean(host && document.activeElement && host.contains(document.activeElement));
}

function recallPtyWrite(data) {
  return invoke('cmd_pty_input', { sessionId: RECALL_SESSION, data }).catch((e) => consoleWarn('Recall terminal input', e));
}

// --- the shadow line ---------------------------------------------------------------

const RECALL_FOCUS_REPORT = /\x1b\[[IO]/g;
const RECALL_MOUSE_REPORT = /\x1b\[<(\d+);\d+;\d+[Mm]/g;
const RECALL_PASTE_MARK = /\x1b\[20[01]~/g;
const RECALL_ESCAPE = /\x1b(?:\[[0-?]*[ -/]*[@-~]|O.|[^[O]|$)/g;

// Follows the user's edits of one stretch of input without a carriage return.
function recallShadowFeed(text) {
  let rest = text.replace(RECALL_FOCUS_REPORT, '');
  rest = rest.replace(RECALL_MOUSE_REPORT, (m, button) => {
    const code = Number(button);
    // Motion and wheel reports say nothing about the line; a click on it may move the
    // cursor inside it.
    if (!(code & 32) && !(code & 64) && recallState.shadow !== '') recallState.reliable = false;
    return '';
  });
  rest = rest.replace(RECALL_PASTE_MARK, '');
  rest = rest.replace(RECALL_ESCAPE, () => {
    recallState.reliable = false;
    return '';
  });
  for (const ch of rest) {
    const code = ch.codePointAt(0);
    if (code === 0x7f || code === 0x08) recallState.shadow = recallState.shadow.slice(0, -1);
    else if (code === 0x03 || code === 0x15) resetRecallShadow();
    else if (code === 0x17) {
      if (recallState.reliable) recallState.shadow = recallState.shadow.replace(/\s*\S*\s*$/, '');
    } else if (code === 0x0a) continue;
    else if (code < 0x20 || (code >= 0x80 && code < 0xa0)) recallState.reliable = false;
    else recallState.shadow += ch;
  }
  return rest;
}

// What remains of a stretch once the reports the terminal makes by itself are gone:
// only real keystrokes dismiss a notice.
function recallRealKeystroke(data) {
  const rest = data.replace(RECALL_FOCUS_REPORT, '').replace(RECALL_MOUSE_REPORT, (m, button) => (Number(button) & 96 ? '' : m));
  return rest !== '';
}

async function recallUserInput(data) {
  if (recallState.terminalMode && recallRealKeystroke(data)) dismissRecallNotice();
  const stretches = data.split('\r');
  for (let i = 0; i < stretches.length; i++) {
    const before = stretches[i];
    if (before) {
      recallShadowFeed(before);
      await recallPtyWrite(before);
    }
    if (i === stretches.length - 1) break;
    if (!(await recallSubmitLine())) return;
  }
}

// A Return: while the first question still owes its context, prepare it first. Answers
// false when the Return must not reach the agent.
async function recallSubmitLine() {
  const question = recallState.shadow.trim();
  if (recallState.contextPending) {
    if (!question && recallState.reliable) {
      setRecallNotice(RECALL_TEXT.notSent, { error: true });
      return false;
    }
    if (!question.startsWith('/')) {
      const meeting = recallState.pendingMeeting;
      try {
        await invoke('cmd_prepare_recall_terminal_meeting', { meetingPath: meeting || null });
      } catch (e) {
        setRecallNotice(PellumErrors.text(e), { error: true, outside: true });
        return false;
      }
      recallState.contextPending = false;
      setRecallNotice(meeting ? RECALL_TEXT.meetingReady : RECALL_TEXT.directoryReady);
    }
  }
  await recallPtyWrite('\r');
  resetRecallShadow();
  return true;
}

// --- changing the mode -------------------------------------------------------------

// The header toggle and the Settings row "Use Terminal instead".
async function setRecallMode(useTerminal) {
  try {
    recallState.readiness = (await invoke('cmd_recall_chat_readiness', {})) || {};
  } catch (e) {
    recallState.readiness = null;
  }
  if (!useTerminal && !recallChatAvailable()) {
    recallState.terminalMode = true;
    const message = recallState.readiness && typeof recallState.readiness.message === 'string' ? recallState.readiness.message.trim() : '';
    if (message) setRecallNotice(message, { outside: true });
    else setRecallNotice(RECALL_TEXT.chatUnavailable);
    paintRecallModeControls();
    return;
  }
  storeRecallMode(Boolean(useTerminal), true);
  if (recallState.terminalMode) markRecallContextPending();
  else {
    recallState.contextPending = false;
    resetRecallShadow();
  }
  paintRecallModeControls();
  if (recallState.terminalMode) showRecallTerminalNotice();
  else showRecallReadinessMessage();
  if (consoleState.recallExpanded) {
    if (consoleState.recallPhase === 'weekly') leaveRecallWeekly({ apply: false });
    applyRecallMode();
  }
}

function recallModeState() {
  return { terminal: recallState.terminalMode, chatAvailable: recallChatAvailable(), explicit: recallState.explicit };
}

// Another agent chosen in Settings: its readiness decides the mode again, at once while
// the panel shows it.
async function recallAgentChanged() {
  await chooseRecallExperience('assistant');
  if (consoleState.recallExpanded && consoleState.recallPhase !== 'weekly') applyRecallMode();
}

// --- the weekly view ---------------------------------------------------------------

// The digest stamps its meetings in RFC 3339; the user reads them as dates in the
// interface's language and hour cycle.
const RECALL_STAMP = /\b\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:\d{2})/g;
function recallUserDate(stamp) {
  return PellumDuration.date(stamp, { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' }) || stamp;
}

async function openRecallWeekly() {
  expandRecall({ applyMode: false });
  setRecallPhase('weekly');
  const request = ++recallState.weeklyRequest;
  const out = $('recall-weekly-text');
  out.removeAttribute('data-i18n-skip');
  setText(out, RECALL_TEXT.weeklyLoading);
  let text;
  let outside = true;
  try {
    const answer = await invoke('cmd_weekly_summary', {});
    const markdown = answer && typeof answer.markdown === 'string' ? answer.markdown : '';
    text = markdown.trim() ? markdown : RECALL_TEXT.weeklyEmpty;
    outside = Boolean(markdown.trim());
  } catch (e) {
    text = `Could not load weekly summary: ${PellumErrors.text(e)}`;
    outside = false;
  }
  if (request !== recallState.weeklyRequest || consoleState.recallPhase !== 'weekly') return;
  // The digest is Markdown, rendered as the rest of Recall renders it.
  if (outside) renderRecallMarkdown(out, text.replace(RECALL_STAMP, recallUserDate));
  else setText(out, text);
}

function leaveRecallWeekly({ apply = true } = {}) {
  recallState.weeklyRequest += 1;
  setRecallPhase('recall');
  if (apply) applyRecallMode();
}

// --- the capture cycle -------------------------------------------------------------

function recallFollowStatus(record) {
  if (!record) return;
  const recording = Boolean(record.recording);
  const before = recallState.lastRecording;
  recallState.lastRecording = recording;
  if (before === null) {
    if (recording && consoleState.recallExpanded && consoleState.recallPhase !== 'weekly') setRecallPhase('listening');
    return;
  }
  if (recording && !before) {
    if (consoleState.recallExpanded) setRecallPhase('listening');
  } else if (!recording && before) {
    const title = outcomeTitle(record);
    recallState.debriefOf = title;
    if (consoleState.recallExpanded) setRecallPhase('debrief', title);
    else autoOpenRecall('debrief', title);
  } else if (!recording && consoleState.recallPhase === 'listening') {
    setRecallPhase('recall');
  } else if (!recording && consoleState.recallPhase === 'debrief' && recallState.debriefOf === recallState.context) {
    // The debrief of the recording follows what came of it: a retry that worked names the
    // note it made, where the outcome the recording ended with said the processing failed.
    const title = outcomeTitle(record);
    if (title && title !== recallState.context) {
      recallState.debriefOf = title;
      setRecallPhase('debrief', title, { persist: false });
    }
  }
}

function outcomeTitle(record) {
  return record.latestOutput && typeof record.latestOutput.title === 'string' ? record.latestOutput.title.trim() : '';
}

// Opening Recall on its own (after a recording, before an upcoming meeting): a panel the
// user closed stays closed and only the nudge dot says there is something new.
async function autoOpenRecall(phase, title = '') {
  if (!consoleState.recallExpanded && recallState.userCollapsed) {
    setHidden($('recall-nudge'), false);
    return;
  }
  if (!consoleState.recallExpanded) await openRecallWith('assistant');
  setRecallPhase(phase, title);
}

// --- entry points ------------------------------------------------------------------

function openRecall() {
  return openRecallWith('assistant');
}

function closeRecall() {
  collapseRecall();
}

function toggleRecall() {
  if (!consoleState.recallExpanded) return openRecallWith('assistant');
  collapseRecall();
  recallState.userCollapsed = true;
  return undefined;
}

async function openRecallOnMeeting(path, title, { phase } = {}) {
  await openRecallWith('meeting', path || null);
  setRecallPhase(phase || 'recall', title || '');
}

function restoreRecallPhase(phase) {
  if (phase === 'weekly') return openRecallWeekly();
  if (phase && Object.prototype.hasOwnProperty.call(RECALL_PHASES, phase)) setRecallPhase(phase);
  return undefined;
}

// --- wiring ------------------------------------------------------------------------

function recallRetheme() {
  if (!recallState.term) return;
  recallState.term.options.theme = window.getOrvaneTheme(recallDark());
  if (recallState.alive && recallState.terminalMode) {
    const name = recallAssistantName('The assistant');
    setRecallNotice(`Theme changed. ${name} keeps its startup colours until the terminal session restarts (End Session, then reopen).`);
  }
}

function wireRecallPanel() {
  $('recall-close').addEventListener('click', () => {
    collapseRecall();
    recallState.userCollapsed = true;
  });
  $('recall-weekly').addEventListener('click', () => {
    if (consoleState.recallPhase === 'weekly') leaveRecallWeekly();
    else openRecallWeekly();
  });
  $('recall-mode-toggle').addEventListener('click', () => setRecallMode(!recallState.terminalMode));
  $('recall-notice-dismiss').addEventListener('click', () => dismissRecallNotice());
  $('recall-end-session').addEventListener('click', () => {
    invoke('cmd_pty_kill', { sessionId: RECALL_SESSION }).catch((e) => consoleWarn('could not end the Recall session', e));
    recallState.alive = false;
    setHidden($('recall-end-session'), true);
  });
  $('recall-restart').addEventListener('click', async () => {
    setHidden($('recall-exit-banner'), true);
    await invoke('cmd_pty_kill', { sessionId: RECALL_SESSION }).catch(() => {});
    recallState.alive = false;
    disposeRecallTerminal();
    await openRecallWith('assistant');
  });
  const note = $('recall-quick-note-input');
  const saveNote = () => {
    const text = note.value.trim();
    if (!text) return;
    note.value = '';
    invoke('cmd_add_note', { text }).catch((e) => setRecallNotice(PellumErrors.text(e), { error: true, outside: true }));
  };
  $('recall-quick-note-save').addEventListener('click', saveNote);
  note.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      saveNote();
    }
  });
  // Capture: the panel takes its links' clicks before the renderer's own wiring, so a
  // refused file shows in the panel's notice.
  $('recall-chat-messages').addEventListener('click', recallLinkClick, true);

  consoleBus.on('status', recallFollowStatus);
  consoleBus.on('recall-mode-request', (mode) =>
    setRecallMode(mode === 'terminal').catch((e) => consoleWarn('could not change the Recall mode', e)),
  );
  consoleBus.on('recall-agent', () => recallAgentChanged().catch((e) => consoleWarn('could not follow the Recall agent', e)));
  listen('recall:expand', (e) => recallExpandEvent(e ? e.payload : null));
  window.addEventListener('uizoomchange', () => {
    if (recallState.term) recallState.term.options.fontSize = Math.round(recallTextScale() * 0.8125);
    applyRecallWindowLayout(consoleState.recallExpanded);
    refitRecallTerminal();
  });
  const fullscreenChanged = () => {
    const now = recallFullscreen();
    if (recallState.wasFullscreen && !now && consoleState.recallExpanded) {
      applyRecallWindowLayout(true);
      refitRecallTerminal();
    }
    recallState.wasFullscreen = now;
  };
  recallState.wasFullscreen = recallFullscreen();
  document.addEventListener('fullscreenchange', fullscreenChanged);
  try {
    window.matchMedia('(display-mode: fullscreen)').addEventListener('change', fullscreenChanged);
    window.matchMedia(window.ORVANE_XTERM_THEME_QUERY || '(prefers-color-scheme: dark)').addEventListener('change', recallRetheme);
  } catch (e) {
    // Without these notifications the layout and the colours stay as they are.
  }
  new MutationObserver(recallRetheme).observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });

  // The first paint writes nothing: the stored workspace is read after it, at start-up.
  setRecallPhase('recall', '', { persist: false });
  paintRecallModeControls();
  paintRecallChip();
  setHidden($('split-handle'), true);
}

// The desktop opened an assistant session itself.
function recallExpandEvent(payload) {
  const title = payload && typeof payload.title === 'string' ? payload.title : '';
  const context = title.replace('Pellum Assistant', '').replace('Discussing: ', '').trim();
  expandRecall({ applyMode: false });
  if (recallState.terminalMode) ensureRecallTerminal();
  if (payload && payload.mode === 'meeting') setRecallPhase('debrief', context);
  else setRecallPhase('recall', context);
  recallSessionAlive();
  setHidden($('recall-loading'), true);
  revealRecallTerminal();
}

// Links in answers: web and mail through the shell's opener, files only through the
// desktop (which confines them to the meetings folder and the data directory), anything
// else inert. The rule is the rendered content's own (openRenderedLink) when the page has
// it, so answers and documents open links alike; only the notice is the panel's.
function recallLinkClick(e) {
  const link = e.target && e.target.closest ? e.target.closest('a') : null;
  if (!link) return;
  if (e.defaultPrevented) return;
  e.preventDefault();
  const href = link.getAttribute('href');
  const opened = regionHas('openRenderedLink') ? regionCall('openRenderedLink', href) : recallOpenLink(href);
  opened.catch((err) => setRecallNotice(PellumErrors.text(err), { error: true, outside: true }));
}

function recallOpenLink(href) {
  const target = recallLinkTarget(href);
  if (!target) return Promise.resolve(null);
  if (target.web) return shell && shell.opener ? Promise.resolve(shell.opener.open(target.web)) : Promise.resolve(null);
  return invoke('cmd_open_file', { path: target.path });
}

function recallLinkTarget(href) {
  const raw = String(href || '').trim();
  if (!raw || raw === '#') return null;
  if (/^(https?:\/\/|mailto:)/i.test(raw)) return { web: raw };
  if (/^file:/i.test(raw)) {
    try {
      const url = new URL(raw);
      if (url.host && url.host !== 'localhost') return null;
      return { path: decodeURIComponent(url.pathname) };
    } catch (err) {
      return null;
    }
  }
  if (raw.startsWith('/') && !raw.startsWith('//')) return { path: raw };
  return null;
}

wireRecallPanel();

provide({
  recallState,
  setRecallNotice,
  dismissRecallNotice,
  setRecallPhase,
  markRecallContextPending,
  refitRecallTerminal,
  recallTerminalFocused,
  setRecallMode,
  openRecallWeekly,
  openRecall,
  toggleRecall,
  openRecallOnMeeting,
  restoreRecallPhase,
});
