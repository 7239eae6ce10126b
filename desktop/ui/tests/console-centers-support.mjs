// The console's centers opened against the live mock with a paused clock, and the records
// and readers their tests share.
import { openConsole, NOW } from './console-support.mjs';
import { missingTranslations } from './live-answers.mjs';

// The page's clock when a test starts: the console opens 50 ms after NOW and each test
// waits out the start-up's delayed reads.
export const START = NOW.getTime() + 2550;
export const ago = (secs) => new Date(START - secs * 1000).toISOString();
export const DATE = /^(Feb|Mar) \d{1,2}, 2026, \d\d:\d\d$/;

// The header chips are the frame's; these stand in for them where the frame is absent.
export const CHIPS =
  '<button id="readiness-chip" class="chip" type="button">Readiness</button>' +
  '<button id="jobs-chip" class="chip" type="button"><span>Jobs</span> <span id="jobs-count">0</span></button>' +
  '<button id="recovery-chip" class="chip" type="button"><span>Recovery</span> <span id="recovery-count">0</span></button>';
export async function centers(answers = {}, options = {}) {
  const opened = await openConsole(answers, options);
  await opened.page.evaluate((html) => {
    if (document.getElementById('readiness-chip')) return;
    const nav = document.createElement('nav');
    nav.innerHTML = html;
    document.body.prepend(nav);
  }, CHIPS);
  // The console's start-up reads the centers' sources after 2 s; each test starts after it.
  await opened.page.clock.runFor(2500);
  await opened.page.evaluate(() => window.__pellumShellCalls.splice(0));
  return opened;
}
// Answers the named commands after a delay of the page's clock, one step per call; the
// call still reaches the mock, so it is recorded and checked against the grants.
export function script(page, steps) {
  return page.evaluate((s) => {
    const original = window.__pellumShellInvoke;
    window.__pellumShellInvoke = (name, args) => {
      const queue = s[name];
      if (!queue || !queue.length) return original(name, args);
      const step = queue.shift();
      original(name, args).catch(() => {});
      return new Promise((resolve, reject) =>
        setTimeout(() => ('error' in step ? reject(step.error) : resolve(step.value)), step.ms || 0),
      );
    };
  }, steps);
}
export function stub(page, name) {
  return page.evaluate((n) => {
    window.__stubbed = window.__stubbed || {};
    window.__stubbed[n] = [];
    window[n] = (...args) => void window.__stubbed[n].push(JSON.parse(JSON.stringify(args)));
  }, name);
}
export const stubCalls = (page, name) => page.evaluate((n) => (window.__stubbed || {})[n] || [], name);
export const isOpen = (page, id) => page.evaluate((i) => isOverlayOpen(i), id);
export const cardTexts = (page, list, part) => page.locator(`#${list} .center-card ${part}`).allInnerTexts();

// What the centers' own layers show that a catalog lacks. Read in English: the helper
// compares English texts.
export const missingHere = (page) => missingTranslations(page, ['readiness-overlay', 'recovery-overlay', 'jobs-overlay', 'readiness-chip']);

export const JOBS = [
  { id: 'j1', state: 'transcribing', mode: 'meeting', title: 'Design review', stage: 'Transcribing meeting audio', outputPath: null, audioPath: '/home/me/.orvane/recordings/a.wav', createdAt: ago(300), startedAt: ago(65), finishedAt: null, wordCount: null, error: null },
  { id: 'j2', state: 'queued', mode: 'quick-thought', title: '', outputPath: null, audioPath: '/home/me/.orvane/recordings/b.wav', createdAt: ago(30), startedAt: null, finishedAt: null, wordCount: null, error: null },
  { id: 'j3', state: 'queued', mode: 'meeting', title: 'Client call', outputPath: null, audioPath: '/home/me/.orvane/recordings/c.wav', createdAt: ago(5), startedAt: null, finishedAt: null, wordCount: null, error: null },
  { id: 'j4', state: 'failed', mode: 'meeting', title: 'Old call', outputPath: null, audioPath: '/home/me/.orvane/recordings/d.wav', createdAt: ago(9000), startedAt: ago(8900), finishedAt: ago(8800), wordCount: null, error: 'The transcription engine stopped.' },
  { id: 'j5', state: 'needs-review', mode: 'meeting', title: 'Retro', outputPath: '/home/me/Meetings/retro.md', audioPath: '/home/me/.orvane/recordings/e.wav', createdAt: ago(7000), startedAt: ago(6900), finishedAt: ago(6000), wordCount: 1200, error: null },
  { id: 'j6', state: 'complete', mode: 'live-transcript', title: null, outputPath: '/home/me/Meetings/live.md', audioPath: '/home/me/.orvane/recordings/f.wav', createdAt: ago(5000), startedAt: ago(4900), finishedAt: ago(4000), wordCount: 300, error: null },
];

export const ROWS = [
  { kind: 'microphone', label: 'Microphone', status: 'granted', runtimeUsable: false, requiredFor: ['recording', 'dictation'], detail: 'PipeWire lists the default source.', optional: false, settingsUrl: null, restartRecommended: false },
  { kind: 'inputMonitoring', label: 'Input Monitoring', status: 'unsupported', runtimeUsable: false, requiredFor: [], detail: 'Global key monitoring is not available on Linux.', optional: true, settingsUrl: '', restartRecommended: false },
  { kind: 'accessibility', label: 'Accessibility', status: 'granted', runtimeUsable: true, requiredFor: ['dictation'], detail: 'The AT-SPI bus answers.', optional: true, settingsUrl: null, restartRecommended: false },
  { kind: 'screenRecording', label: 'Screen capture', status: 'not_needed', runtimeUsable: false, requiredFor: [], detail: '', optional: true, settingsUrl: null, restartRecommended: false },
];
// Input Monitoring as the program reports it when the key monitor is there but the
// dictation key could not be held: usable after a restart, with a settings pane.
export const RESTART_ROWS = ROWS.map((r) =>
  r.kind === 'inputMonitoring'
    ? { ...r, status: 'granted', detail: 'Pellum can observe the selected raw-key dictation shortcut.', settingsUrl: 'gnome-control-center://keyboard', restartRecommended: true }
    : r,
);
export const INVENTORY = [
  { label: 'Speech model', state: 'ready', detail: 'base.en is installed.', optional: false },
  { label: 'Calendar access', state: 'attention', detail: 'Calendar sync needs a restart.', optional: false },
];
export const SAFETY = { status: 'allowed', blockers: [], confirmations: [], detail: '', requiresConfirmation: false };
// The dictation shortcut's settings as the program sends them.
export const dictationShortcut = (shortcut, enabled = true) => ({
  enabled,
  shortcut,
  choices: [
    { value: 'CmdOrCtrl+Shift+Space', label: 'Ctrl + Shift + Space' },
    { value: 'CmdOrCtrl+Alt+Space', label: 'Ctrl + Alt + Space' },
    { value: 'CmdOrCtrl+Shift+D', label: 'Ctrl + Shift + D' },
  ],
});
export const READINESS = {
  cmd_permission_center: { value: INVENTORY },
  cmd_macos_permission_rows: { value: ROWS },
  cmd_permission_restart_safety: { value: SAFETY },
  cmd_dictation_shortcut_settings: { value: dictationShortcut('CmdOrCtrl+Shift+Space') },
  cmd_open_file: { value: null },
};
export const USABLE = ROWS.map((r) => ({ ...r, runtimeUsable: true }));
export const MIC_LOST = [{ ...ROWS[0], status: 'denied', runtimeUsable: false }, ...ROWS.slice(1)];
