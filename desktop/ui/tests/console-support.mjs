// The console page (index.html, window `main`) against the live mock: the answers every
// console test starts from (an idle desktop with an empty library), a fake clock that
// stands still between steps, and small readers. A test passes the answers it needs on
// top of these; whatever it leaves out answers as a command that has not landed.
import { openLive, reloadWith } from './live-answers.mjs';

export const NOW = new Date('2026-03-02T10:00:00Z');

export const IDLE_STATUS = {
  recording: false,
  starting: false,
  stopping: false,
  processing: false,
  lifecycle: 'idle',
  elapsed: null,
  processingJobs: [],
  latestOutput: null,
  liveTranscript: { active: false },
  updateState: { phase: 'idle' },
};

export const BASE_ANSWERS = {
  cmd_capture_status: { value: IDLE_STATUS },
  cmd_get_ui_language: { value: 'en' },
  cmd_clock_hour_cycle: { value: 'h23' },
  cmd_desktop_capabilities: { value: { platform: 'linux', folderRevealLabel: 'Show in Folder' } },
  cmd_get_settings: { value: { config_path: '/tmp/home/.orvane/config.toml', notifications: {}, ui: { language: 'auto' } } },
  cmd_needs_setup: { value: { hasModel: false, needsSetup: false } },
  cmd_list_meetings: { value: [] },
  cmd_library_left_out: { value: [] },
  cmd_processing_jobs: { value: [] },
  cmd_recovery_items: { value: [] },
  cmd_copilot_surface_status: { value: { state: 'idle' } },
  cmd_get_recall_workspace_state: { value: { recallExpanded: false, recallPhase: 'recall' } },
  cmd_set_recall_workspace_state: { value: null },
  cmd_list_agents: { value: [] },
  cmd_check_whats_new: { value: { show: false } },
};

// Opens the console at `width` x `height` with the clock installed at NOW and paused.
// `setup(page)` runs before the page loads (local storage, init scripts).
export async function openConsole(answers = {}, { width = 1280, height = 800, setup = async () => {} } = {}) {
  const opened = await openLive('main', 'index.html', { ...BASE_ANSWERS, ...answers }, async (page) => {
    await page.setViewportSize({ width, height });
    await page.clock.install({ time: new Date(NOW.getTime() - 1000) });
    await page.clock.pauseAt(NOW);
    await setup(page);
  });
  await opened.page.waitForSelector('html[data-scripts-loaded="true"]');
  await opened.page.clock.runFor(50);
  return opened;
}

// The same window loaded again for the next case of a table, as `openConsole` leaves it
// (opened with `caseAnswers` among its setup steps).
export async function reloadConsole(page, answers = {}, storage = {}) {
  await reloadWith(page, answers, storage);
  await page.waitForSelector('html[data-scripts-loaded="true"]');
  await page.clock.runFor(50);
}

// Stored values set before the page's scripts run.
export const withStorage = (entries) => async (page) => {
  await page.addInitScript((e) => {
    for (const [k, v] of Object.entries(e)) window.localStorage.setItem(k, v);
  }, entries);
};

export const text = (page, selector) => page.locator(selector).innerText();
