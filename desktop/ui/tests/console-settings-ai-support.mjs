// The Settings sections that connect the user's AI tools, opened against the mock, and the
// readers their tests share.
import { openConsole } from './console-support.mjs';
import { calls } from './live-answers.mjs';

export const SNAPSHOT = {
  config_path: '/home/ana/.orvane/config.toml',
  notifications: {},
  ui: { language: 'auto' },
  summarization: { engine: 'none', agent_command: 'claude', ollama_url: 'http://localhost:11434', ollama_model: 'llama3.2' },
  hooks: { post_record: null },
  assistant: { agent: 'claude', agent_args: ['--dangerously-skip-permissions', '--model', 'sonnet'] },
};
export const snapshot = (patch = {}) => {
  const s = structuredClone(SNAPSHOT);
  for (const [k, v] of Object.entries(patch)) s[k] = v && typeof v === 'object' && !Array.isArray(v) ? { ...s[k], ...v } : v;
  return s;
};
export const COACH = {
  enabled: false,
  criticalNotificationsOnly: true,
  meetingGoal: '',
  armingBehavior: 'ask-each-meeting',
  modelChoice: 'on-device',
  cloudConfigured: false,
  localModelReady: true,
  guidedSetup: null,
  advancedProvider: 'ollama',
  advancedModel: 'llama3.2',
  cloudNote: null,
  onboardingSeen: true,
};
export const ANSWERS = {
  cmd_get_settings: { value: SNAPSHOT },
  cmd_get_coach_settings: { value: COACH },
  cmd_set_setting: { value: 'ok' },
  cmd_clear_dictation_history_target: { value: null },
  cmd_get_autostart: { value: false },
  cmd_list_agents: { value: [{ name: 'claude' }, { name: 'codex' }, { name: 'opencode' }] },
  cmd_vault_status: { value: { enabled: false, status: 'not_configured' } },
  cmd_recall_chat_readiness: { value: { nativeAvailable: false } },
  cmd_mark_coach_onboarding_seen: { value: null },
};

export async function aiSettings(answers = {}) {
  const opened = await openConsole({ ...ANSWERS, ...answers });
  await opened.page.evaluate(() => openSettings({ tab: 'ai' }));
  await opened.page.clock.runFor(50);
  return opened;
}
export const writes = async (page, key) =>
  (await calls(page, 'cmd_set_setting')).map((c) => c.args).filter((a) => !key || a.key === key);
export const pressed = (page, id) => page.locator(`#${id}`).getAttribute('aria-pressed');
export const change = async (page, selector, value) => {
  await page.fill(selector, value);
  await page.locator(selector).dispatchEvent('change');
  await page.clock.runFor(10);
};
