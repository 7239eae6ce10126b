// The console's Settings overlay opened against the mock from one settings snapshot, and
// the readers its tests share.
import { openConsole } from './console-support.mjs';
import { calls } from './live-answers.mjs';

export const SNAPSHOT = {
  config_path: '/home/ana/.orvane/config.toml',
  identity: { name: 'Ana', emails: ['ana@example.com', 'ana@work.example'], aliases: [] },
  notifications: { completion_enabled: true, copilot_critical_enabled: false },
  ui: { language: 'auto' },
  transcription: {
    engine: 'auto',
    resolved_engine: 'whisper',
    auto_engine_reason: 'whisper: sherpa not compiled',
    parakeet_selectable: false,
    parakeet_unavailable_reason: '',
    parakeet_model: 'tdt-ctc-110m',
    model: 'small',
    downloaded_models: ['small'],
    language: null,
    apple_speech_status: { selectable: false },
  },
  live_transcript: { backend: 'inherit', resolved_backend: 'whisper', fallback_order: ['whisper'] },
  diarization: { engine: 'pyannote-rs' },
  privacy: { hide_from_screen_share: true },
  consent: { mode: 'remind', disclosure_script: '', default_basis: null },
  desktop_context: { enabled: false, capture_window_titles: true, state: 'off', filtered: false, limited: false, allowed_apps: [], denied_apps: [] },
  screen_context: { enabled: false, interval_secs: 30 },
  call_detection: {
    enabled: true,
    poll_interval_secs: 1,
    cooldown_minutes: 5,
    auto_record: true,
    auto_record_apps: ['MSTeams', 'zoom.us'],
    stop_when_call_ends: true,
    teams_web_enabled: false,
    call_end_stop_countdown_secs: 45,
  },
  summarization: { engine: 'none' },
  hooks: { post_record: null },
  assistant: { agent: 'claude', agent_args: [] },
};

export const snapshot = (patch = {}) => {
  const s = structuredClone(SNAPSHOT);
  for (const [section, value] of Object.entries(patch)) s[section] = typeof value === 'object' && value && !Array.isArray(value) ? { ...s[section], ...value } : value;
  return s;
};

export const ANSWERS = {
  cmd_get_settings: { value: SNAPSHOT },
  cmd_get_coach_settings: { value: { enabled: false, onboardingSeen: true, localModelReady: true, armingBehavior: 'ask-each-meeting' } },
  cmd_set_setting: { value: 'ok' },
  cmd_clear_dictation_history_target: { value: null },
  cmd_get_autostart: { value: false },
  cmd_set_autostart: { value: null },
  cmd_get_storage_stats: {
    value: { meetings: { bytes: 1073741825, count: 12 }, memos: { bytes: 1048577, count: 3 }, models: { bytes: 1048576 }, screens: { bytes: 0, count: 0 }, total_bytes: 1073741824 },
  },
  cmd_live_shortcut_settings: { value: { enabled: false, shortcut: 'CmdOrCtrl+Shift+L' } },
  cmd_palette_settings: { value: { enabled: true, shortcut: 'CmdOrCtrl+Shift+K' } },
  cmd_vault_status: { value: { enabled: false, status: 'not_configured' } },
  cmd_list_agents: { value: [{ name: 'claude' }] },
};

// The console with Settings open (and the capabilities the page would have read).
export async function settingsOpen(answers = {}, { capabilities, setup } = {}) {
  const opened = await openConsole({ ...ANSWERS, ...answers }, setup ? { setup } : {});
  if (capabilities) await opened.page.evaluate((c) => Object.assign(consoleState.capabilities, c), capabilities);
  await opened.page.evaluate(() => openSettings());
  await opened.page.clock.runFor(50);
  return opened;
}

export const writes = async (page) => (await calls(page, 'cmd_set_setting')).map((c) => c.args);
export const pressed = (page, id) => page.locator(`#${id}`).getAttribute('aria-pressed');
export const selectedTab = (page) => page.locator('#settings-tabs [aria-selected="true"]').getAttribute('data-tab');
// The web pages handed to the shell's opener.
export const openedPages = (page) =>
  page.evaluate(() => window.__pellumShellCalls.filter((c) => c.op === 'opener.open').map((c) => c.args.target));
export const visiblePanels = (page) =>
  page.evaluate(() => [...document.querySelectorAll('#settings-card .settings-panel')].filter((p) => !p.hidden).map((p) => p.dataset.tab));
