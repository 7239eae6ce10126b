// The main window (pellum.html, window `main`) against the live mock: the answers every
// main-window test starts from (an idle desktop, an empty library, no calendar), a fake
// clock that stands still between steps, and small readers. A test passes the answers it
// needs on top of these; whatever it leaves out answers as a command that has not landed.
import { openLive } from './live-answers.mjs';

export const NOW = new Date('2026-03-02T10:00:00Z');

export const IDLE_STATUS = {
  recording: false,
  starting: false,
  stopping: false,
  processing: false,
  lifecycle: 'idle',
  elapsed: null,
  processingJobs: [],
  processingStage: null,
  recordingNote: null,
  callEndCountdown: null,
  callEndStopped: null,
  abandonedCapture: null,
  latestOutput: null,
};

export const BASE_ANSWERS = {
  cmd_capture_status: { value: IDLE_STATUS },
  cmd_get_ui_language: { value: 'en' },
  cmd_clock_hour_cycle: { value: 'h23' },
  cmd_desktop_capabilities: { value: { platform: 'linux', folderRevealLabel: 'Show in Folder' } },
  cmd_take_webview_recovery: { value: false },
  cmd_get_settings: { value: { config_path: '/tmp/home/.orvane/config.toml', privacy: {}, call_detection: {}, notifications: {}, ui: { language: 'auto' } } },
  cmd_needs_setup: { value: { needsSetup: false, hasModel: true, modelName: 'small', engine: 'whisper' } },
  cmd_list_meetings: { value: [] },
  cmd_library_left_out: { value: [] },
  cmd_calendar_snapshot: { value: { events: [], calendars: [], accounts: [] } },
  cmd_spaces_state: { value: { version: 1, spaces: [], assignments: {} } },
  cmd_call_prompt_pending_consent: { value: null },
  cmd_check_whats_new: { value: { show: false } },
  // What the regions read when the window opens or a view first shows: signed out of the
  // cloud, no summary provider, logos off, every Linux permission usable, the small speech
  // model installed, nothing about the person yet, settings at their defaults.
  cmd_cloud_status: { value: { available: true, phase: 'signed_out', enabled: false, indicator: { kind: 'signed_out' }, ai_notes: { on: false } } },
  cmd_summary_provider_state: { value: { provider: 'none', model: '', keySet: {}, keyError: {}, keyErrorCode: {} } },
  cmd_org_logos_state: { value: { enabled: false, cached: 0 } },
  cmd_macos_permission_rows: {
    value: ['microphone', 'screenRecording', 'accessibility', 'inputMonitoring'].map((kind) => ({
      kind,
      status: 'granted',
      runtimeUsable: true,
      restartRecommended: false,
      settingsUrl: null,
      canOpenSettings: false,
    })),
  },
  cmd_speech_model_catalog: {
    value: { models: [{ id: 'small', label: 'Small · 466 MB', installed: true, verifiedDownload: true }], selected: 'small', effective: 'small', fallbackReason: null },
  },
  cmd_speaker_setup: { value: { status: 'ready', detail: '', identityNotice: '' } },
  cmd_get_about_you: { value: { name: '', role: '', company: '', company_description: '' } },
  cmd_vocabulary_list: { value: [] },
  cmd_get_autostart: { value: false },
  // Settings › General › Shortcuts: the palette's key on, as a settings file without a
  // [palette] section has it.
  cmd_global_hotkey_settings: { value: { enabled: false, shortcut: 'CmdOrCtrl+Shift+M', choices: [] } },
  cmd_live_shortcut_settings: { value: { enabled: false, shortcut: 'CmdOrCtrl+Shift+L', choices: [] } },
  cmd_palette_settings: { value: { enabled: true, shortcut: 'CmdOrCtrl+Shift+K', choices: [] } },
  cmd_get_recording_pill_settings: { value: { pill: true, live: false } },
  cmd_call_detection_status: { value: { enabled: true, automationBlocked: null } },
  cmd_meeting_reminder_settings: { value: { minutes: 5 } },
  cmd_meeting_link_take: { value: null },
  cmd_get_note_settings: { value: { newNoteRecords: false } },
  // Coming back to Today or to the window checks the calendar quickly first.
  cmd_calendar_refresh: { value: null },
};

// Opens the main window at `width` x `height` with the clock installed at NOW and paused.
// `setup(page)` runs before the page loads (local storage, init scripts).
export async function openMain(answers = {}, { width = 1280, height = 800, setup = async () => {} } = {}) {
  const opened = await openLive('main', 'pellum.html', { ...BASE_ANSWERS, ...answers }, async (page) => {
    await page.setViewportSize({ width, height });
    await page.clock.install({ time: new Date(NOW.getTime() - 1000) });
    await page.clock.pauseAt(NOW);
    await setup(page);
  });
  await opened.page.waitForSelector('html[data-scripts-loaded="true"]');
  await opened.page.clock.runFor(50);
  return opened;
}

// Stored values set before the page's scripts run.
export const withStorage = (entries, area = 'localStorage') => async (page) => {
  await page.addInitScript(
    ({ e, a }) => {
      for (const [k, v] of Object.entries(e)) window[a].setItem(k, v);
    },
    { e: entries, a: area },
  );
};

export const text = (page, selector) => page.locator(selector).innerText();

// The window's scroll keeper undoes every scroll that neither the person nor the page
// asked for, and the protocol scroll a click makes to reach a target below the fold is
// neither: whether the click then lands races the keeper's undo, which load decides. A
// scroll the page's own code asks for is kept, so the target is in view before the click.
// A selector clicks its first match, as `page.click` does.
export async function clickInView(page, target) {
  const locator = typeof target === 'string' ? page.locator(target).first() : target;
  await locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    if (r.top < 0 || r.left < 0 || r.bottom > window.innerHeight || r.right > window.innerWidth) el.scrollIntoView({ block: 'center', inline: 'nearest' });
  });
  await locator.click();
}

// Replaces other regions' sections in the page's registry with recorders (name, calling script, arguments copied) once the
// page's scripts have run and before the start-up sequence; `returns` gives a name's answer
// (a promise of it where the replaced function was async).
export const spyOn = (names, returns = {}) => async (page) => {
  await page.addInitScript(
    ([list, values]) => {
      window.__regionCalls = [];
      document.addEventListener(
        'DOMContentLoaded',
        () => {
          for (const name of list) {
            // The region's own callers chain on what an async function answers.
            const wasAsync = window.__pellumRegions.provided(name)?.constructor?.name === 'AsyncFunction';
            window.__pellumRegions.provide({ [name]: (...args) => {
              // The script that asked (through pellumCall, the bridge's regionCall, or
              // directly), so a test can tell the shell's own calls from what region
              // scripts do among themselves.
              const frame = (new Error().stack || '').split('\n').slice(2).find((l) => !/\bat (?:Object\.|Module\.)?(?:pellumCall|regionCall)\b/.test(l)) || '';
              const by = (frame.match(/\/scripts\/([\w.-]+\.js)/) || [])[1] || null;
              window.__regionCalls.push({ name, by, args: JSON.parse(JSON.stringify(args ?? null)) });
              return wasAsync ? Promise.resolve(values[name]) : values[name];
            } });
          }
        },
        { capture: true, once: true },
      );
    },
    [names, returns],
  );
};

// The recorded calls, all or of one name.
export const regionCalls = (page, name) => page.evaluate((n) => window.__regionCalls.filter((c) => !n || c.name === n), name);
export const clearRegionCalls = (page) => page.evaluate(() => (window.__regionCalls.length = 0));

// Several `setup` steps in order.
export const both = (...steps) => async (page) => {
  for (const step of steps) await step(page);
};

// The other regions' globals the shell calls, which its tests replace with recorders.
export const SHELL_CALLS = [
  'loadSpaces',
  'applyAppearance',
  'pollStatus',
  'refreshNotesSetupBanner',
  'loadCalendar',
  'loadRecentMeetings',
  'loadSettings',
  'loadOrgLogoSetting',
  'openLibrary',
  'focusLibrarySearch',
  'focusTranscriptSearch',
  'focusDictationSearch',
  'toggleNotesTranscript',
  'newNote',
  'openSettings',
  'openMeeting',
  'loadDictations',
  'reloadLibrary',
  'todayRestoreAddNote',
  'todayAddNoteText',
  'leaveNoteCanvas',
  'closeMeetingTransients',
  'selectSettingsSection',
  'renderSpaceList',
  'showPendingDeletionToast',
  'syncCaptureWayBack',
  'abandonShortcutRecording',
  'isRecordingShortcut',
  'closeNewSpaceField',
];

// The view shown, the views on screen, and a key pressed with the clock moved on.
export const view = (page) => page.evaluate(() => pellum.view);
export const visibleView = (page) => page.evaluate(() => [...document.querySelectorAll('main > .view')].filter((v) => !v.hidden).map((v) => v.id));
export const press = async (page, key) => {
  await page.keyboard.press(key);
  await page.clock.runFor(10);
};
