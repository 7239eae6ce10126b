// The Settings sections that connect the user's AI tools, against the mock: the Recall
// agent's approval-bypass flag across an agent change, the OpenAI-compatible connection
// rules, the Ollama defaults, the Coach's save, set-up and introduction (with its
// retries around other overlays), the vault and the hook, and outside text as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openConsole } from './console-support.mjs';
import { setAnswers, calls, assertGranted, SENTINEL, missingTranslations } from './live-answers.mjs';

useBrowser();

const SNAPSHOT = {
  config_path: '/home/ana/.orvane/config.toml',
  notifications: {},
  ui: { language: 'auto' },
  summarization: { engine: 'none', agent_command: 'claude', ollama_url: 'http://localhost:11434', ollama_model: 'llama3.2' },
  hooks: { post_record: null },
  assistant: { agent: 'claude', agent_args: ['--dangerously-skip-permissions', '--model', 'sonnet'] },
};
const snapshot = (patch = {}) => {
  const s = structuredClone(SNAPSHOT);
  for (const [k, v] of Object.entries(patch)) s[k] = v && typeof v === 'object' && !Array.isArray(v) ? { ...s[k], ...v } : v;
  return s;
};
const COACH = {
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
const ANSWERS = {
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

async function aiSettings(answers = {}) {
  const opened = await openConsole({ ...ANSWERS, ...answers });
  await opened.page.evaluate(() => openSettings({ tab: 'ai' }));
  await opened.page.clock.runFor(50);
  return opened;
}
const writes = async (page, key) =>
  (await calls(page, 'cmd_set_setting')).map((c) => c.args).filter((a) => !key || a.key === key);
const pressed = (page, id) => page.locator(`#${id}`).getAttribute('aria-pressed');
const change = async (page, selector, value) => {
  await page.fill(selector, value);
  await page.locator(selector).dispatchEvent('change');
  await page.clock.runFor(10);
};

test('switching the agent from claude to codex with auto-approve on writes the codex flag, never both', async () => {
  const { context, page, problems } = await aiSettings();
  try {
    assert.equal(await page.locator('#agent-select').inputValue(), 'claude');
    assert.equal(await page.locator('#agent-count').innerText(), '3 agent(s) installed');
    assert.equal(await pressed(page, 'agent-bypass'), 'true');
    assert.equal(await page.locator('#agent-flags').inputValue(), '--model sonnet', 'the bypass flag is the switch, not a field flag');
    assert.equal(await page.locator('#agent-bypass-hint').innerText(), 'The agent will run without asking for approval. Takes effect next session.');

    await page.selectOption('#agent-select', 'codex');
    await page.clock.runFor(10);
    assert.deepEqual(await writes(page, 'agent'), [{ section: 'assistant', key: 'agent', value: 'codex' }]);
    assert.deepEqual(await writes(page, 'agent_args'), [
      { section: 'assistant', key: 'agent_args', value: '--dangerously-bypass-approvals-and-sandbox --model sonnet' },
    ]);
    assert.equal(await page.locator('#agent-flags').getAttribute('placeholder'), 'e.g. --model gpt-5-codex');
    assert.equal((await calls(page, 'cmd_recall_chat_readiness')).length >= 2, true, 'the Recall readiness is read again');

    // A flag of another agent typed into the field is dropped, and the page says so.
    await change(page, '#agent-flags', '--dangerously-skip-permissions --model o3');
    assert.equal((await writes(page, 'agent_args')).at(-1).value, '--dangerously-bypass-approvals-and-sandbox --model o3');
    assert.equal(await page.locator('#agent-flags').inputValue(), '--model o3');
    assert.equal(await page.locator('#agent-flags-removed').isVisible(), true);

    // An agent without a bypass flag: no switch, nothing to bypass with, and the notice.
    await page.selectOption('#agent-select', 'opencode');
    await page.clock.runFor(10);
    assert.equal((await writes(page, 'agent_args')).at(-1).value, '--model o3');
    assert.equal(await page.locator('#agent-bypass-row').isVisible(), false);
    assert.equal(await page.locator('#agent-flags-removed').isVisible(), true);
    assert.equal(await page.locator('#agent-flags-help').innerText(), 'OpenCode works best with provider/model flags like --model openai/gpt-5.5.');

    // Back to claude the switch stays off; turning it on puts claude's flag first, off drops it.
    await page.selectOption('#agent-select', 'claude');
    await page.clock.runFor(10);
    assert.equal((await writes(page, 'agent_args')).at(-1).value, '--model o3');
    await page.click('#agent-bypass');
    await page.clock.runFor(10);
    assert.equal((await writes(page, 'agent_args')).at(-1).value, '--dangerously-skip-permissions --model o3');
    await page.click('#agent-bypass');
    await page.clock.runFor(10);
    assert.equal((await writes(page, 'agent_args')).at(-1).value, '--model o3');
    assert.equal(await page.locator('#agent-bypass-hint').innerText(), 'The agent will ask before running tools like file edits and shell commands.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the OpenAI-compatible rows: presets, placeholders, local mode and the key rules', async () => {
  const oc = (s) => ({ cmd_get_settings: { value: snapshot({ summarization: { engine: 'openai-compatible', ...s } }) } });
  const cases = [
    // [snapshot fields, connection status, key status, key field enabled]
    [{ openai_compatible_base_url: 'http://127.0.0.1:11434/v1', openai_compatible_model: 'llama3.2' }, 'Local mode: no Authorization header will be sent.', 'No key needed for local servers.', false],
    [{ openai_compatible_base_url: '', openai_compatible_model: 'x' }, 'Paste a connection URL before automatic summaries can use this backend.', 'Optional for custom endpoints. Save a key if this gateway requires one.', true],
    [{ openai_compatible_base_url: 'https://gateway.example/v1', openai_compatible_model: '' }, 'Enter the model name your server or gateway expects.', 'Optional for custom endpoints. Save a key if this gateway requires one.', true],
    [
      { openai_compatible_base_url: 'https://openrouter.ai/api/v1', openai_compatible_model: 'openai/gpt-4o-mini', openai_compatible_keychain_key_set: true, openai_compatible_key_storage_label: 'the login keyring' },
      'Ready. Pellum will send summaries to openrouter.ai using openai/gpt-4o-mini with a key saved in the login keyring.',
      'Saved in the login keyring.',
      true,
    ],
    [
      { openai_compatible_base_url: 'https://gateway.example/v1', openai_compatible_model: 'm', openai_compatible_api_key_env: 'MY_KEY', openai_compatible_key_set: false },
      'Paste an API key to unlock this cloud gateway.',
      'Paste a key once. Pellum stores it securely.',
      true,
    ],
    [
      { openai_compatible_base_url: 'https://gateway.example/v1', openai_compatible_model: 'm', openai_compatible_api_key_env: 'MY_KEY', openai_compatible_key_set: true },
      'Ready. Pellum will send summaries to gateway.example using m.',
      'Paste a key once. Pellum stores it securely.',
      true,
    ],
  ];
  for (const [fields, connection, key, keyEnabled] of cases) {
    const { context, page } = await aiSettings(oc(fields));
    try {
      assert.equal(await page.locator('#summary-oc-status').innerText(), connection, JSON.stringify(fields));
      assert.equal(await page.locator('#summary-oc-key-status').innerText(), key, JSON.stringify(fields));
      assert.equal(await page.locator('#summary-oc-key').isEnabled(), keyEnabled, JSON.stringify(fields));
      assert.equal(await page.locator('#summary-status').innerText(), connection);
    } finally {
      await context.close();
    }
  }

  // The Cloudflare preset fills three keys and asks to replace the placeholders.
  const { context, page } = await aiSettings(oc({ openai_compatible_base_url: 'http://localhost:11434/v1', openai_compatible_model: 'llama3.2' }));
  try {
    assert.equal(await page.locator('#summary-oc-preset').inputValue(), 'local');
    const cloudflare = 'https://gateway.ai.cloudflare.com/v1/<account_id>/<gateway_id>/compat';
    await setAnswers(page, oc({ openai_compatible_base_url: cloudflare, openai_compatible_model: 'openai/gpt-4o-mini', openai_compatible_endpoint_is_local: false }));
    await page.selectOption('#summary-oc-preset', 'cloudflare');
    await page.clock.runFor(10);
    assert.deepEqual(
      (await writes(page)).map((w) => [w.key, w.value]),
      [
        ['openai_compatible_base_url', cloudflare],
        ['openai_compatible_model', 'openai/gpt-4o-mini'],
        ['openai_compatible_api_key_env', ''],
      ],
    );
    assert.equal(await page.locator('#summary-oc-url').inputValue(), cloudflare);
    assert.equal(await page.locator('#summary-oc-preset').inputValue(), 'cloudflare');
    assert.equal(await page.locator('#summary-oc-status').innerText(), 'Replace the placeholder account/gateway values in the URL.');

    // An emptied URL falls back to the local server's address.
    await change(page, '#summary-oc-url', '   ');
    assert.deepEqual((await writes(page)).at(-1), { section: 'summarization', key: 'openai_compatible_base_url', value: 'http://localhost:11434/v1' });
  } finally {
    await context.close();
  }
});

test('a provider key is sent once, trimmed, and never kept on the page', async () => {
  const gateway = { engine: 'openai-compatible', openai_compatible_base_url: 'https://gateway.example/v1', openai_compatible_model: 'm' };
  const { context, page, problems } = await aiSettings({
    cmd_get_settings: { value: snapshot({ summarization: gateway }) },
    cmd_set_openai_compatible_api_key: { error: 'No keyring is available: install a Secret Service provider.' },
  });
  try {
    await page.click('#summary-oc-save');
    assert.equal(await page.locator('#summary-oc-key-status').innerText(), 'Paste an API key first.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'summary-oc-key');
    assert.equal((await calls(page, 'cmd_set_openai_compatible_api_key')).length, 0);

    await page.fill('#summary-oc-key', '  sk-or-secret-123456  ');
    await page.click('#summary-oc-save');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_set_openai_compatible_api_key')).map((c) => c.args), [{ apiKey: 'sk-or-secret-123456' }]);
    assert.equal(await page.locator('#summary-oc-key-status').innerText(), 'No keyring is available: install a Secret Service provider.');
    assert.equal(await page.locator('#summary-oc-save').isEnabled(), true);

    await setAnswers(page, {
      cmd_set_openai_compatible_api_key: { value: { keySet: true } },
      cmd_get_settings: { value: snapshot({ summarization: { ...gateway, openai_compatible_keychain_key_set: true } }) },
    });
    await page.click('#summary-oc-save');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#summary-oc-key').inputValue(), '');
    assert.equal(await page.locator('#summary-oc-key-status').innerText(), 'Saved in the login keyring.');
    assert.equal(await page.locator('#summary-oc-forget').isEnabled(), true);
    const html = await page.evaluate(() => document.documentElement.outerHTML + JSON.stringify(localStorage));
    assert.equal(html.includes('sk-or-secret'), false, 'the key is nowhere on the page');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the summary engine shows only its rows; a cleared Ollama URL writes and shows the default', async () => {
  const { context, page } = await aiSettings({
    cmd_get_settings: { value: snapshot({ summarization: { engine: 'agent', agent_command: 'my-agent --fast' } }) },
  });
  try {
    const visibleRows = () =>
      page.evaluate(() => [...document.querySelectorAll('#settings-summaries .summary-rows')].filter((r) => !r.hidden).map((r) => r.dataset.engine));
    assert.deepEqual(await visibleRows(), ['agent']);
    assert.equal(await page.locator('#summary-status').innerText(), 'Using: my-agent --fast — no API key needed, uses your existing subscription');
    assert.deepEqual(await page.locator('#summary-agent-command option').allInnerTexts(), ['claude', 'codex', 'opencode', 'my-agent --fast (custom)']);
    assert.equal(await page.locator('#summary-agent-status').innerText(), 'Custom command');

    await setAnswers(page, { cmd_get_settings: { value: snapshot({ summarization: { engine: 'ollama', ollama_reachable: false, ollama_url: 'http://localhost:11434' } }) } });
    await page.selectOption('#summary-engine', 'ollama');
    await page.clock.runFor(10);
    assert.deepEqual(await visibleRows(), ['ollama']);
    assert.deepEqual((await writes(page)).at(-1), { section: 'summarization', key: 'engine', value: 'ollama' });
    assert.equal(await page.locator('#summary-status').innerText(), 'Ollama not reachable at http://localhost:11434');

    await change(page, '#summary-ollama-url', '');
    assert.deepEqual((await writes(page)).at(-1), { section: 'summarization', key: 'ollama_url', value: 'http://localhost:11434' });
    assert.equal(await page.locator('#summary-ollama-url').inputValue(), 'http://localhost:11434');
    assert.equal(await page.locator('#summary-ollama-status').innerText(), 'Not reachable — is Ollama running?');
  } finally {
    await context.close();
  }
});

test('Coach: a save paints the answer and clears "Saved"; a failure shows why and repaints what is stored', async () => {
  const { context, page } = await aiSettings({ cmd_set_coach_settings: { value: { ...COACH, enabled: true } } });
  try {
    assert.equal(await page.locator('#coach-advanced').textContent(), 'Provider: ollama • Model: llama3.2');
    await page.selectOption('#coach-arming', 'automatic');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_set_coach_settings')).map((c) => c.args), [
      { settings: { enabled: false, meetingGoal: '', modelChoice: 'on-device', armingBehavior: 'automatic', criticalNotificationsOnly: true } },
    ]);
    assert.equal(await pressed(page, 'coach-enabled'), 'true', 'the answer is painted');
    assert.equal(await page.locator('#coach-save-status').innerText(), 'Saved');
    await page.clock.runFor(1800);
    assert.equal(await page.locator('#coach-save-status').innerText(), '');

    await setAnswers(page, { cmd_set_coach_settings: { error: 'Keep the meeting goal under 500 characters.' } });
    await change(page, '#coach-goal', 'x'.repeat(501));
    assert.equal(await page.locator('#coach-save-status').innerText(), 'Keep the meeting goal under 500 characters.');
    assert.equal(await page.locator('#coach-save-status').getAttribute('data-tone'), 'error');
    assert.equal(await pressed(page, 'coach-enabled'), 'false', 'repainted from the stored settings');
    await page.clock.runFor(2000);
    assert.equal(await page.locator('#coach-save-status').innerText(), 'Keep the meeting goal under 500 characters.', 'an error stays');
  } finally {
    await context.close();
  }
});

test('Coach: the on-device set-up card, its progress events, success and failure', async () => {
  const notReady = { ...COACH, localModelReady: false, guidedSetup: { kind: 'private_ai', message: 'Coach needs the local model server.' } };
  const { context, page, problems } = await aiSettings({
    cmd_get_coach_settings: { value: notReady },
    cmd_setup_coach_model: { error: 'Install the free on-device AI app, then choose Try again.' },
    'op:opener.open': { error: 'no opener' },
  });
  try {
    const card = page.locator('#coach-setup-card');
    assert.equal(await card.isVisible(), true);
    assert.equal(await card.locator('.coach-setup-text').innerText(), 'Coach needs the local model server.');
    assert.equal(await card.locator('.coach-use-cloud').isVisible(), false, 'no cloud to fall back to');

    await card.locator('.coach-setup-run').click();
    await page.clock.runFor(10);
    assert.equal(await card.locator('.coach-setup-status').innerText(), 'Install the free on-device AI app, then choose Try again.');
    assert.equal(await card.locator('.coach-setup-run').innerText(), 'Set up on-device');

    await page.evaluate(() => window.__pellumShellDeliver('coach:setup-progress', { state: 'starting', message: 'Starting the on-device AI…' }));
    assert.equal(await card.locator('.coach-setup-status').innerText(), 'Starting the on-device AI…');

    await setAnswers(page, { cmd_setup_coach_model: { value: { ...COACH, localModelReady: true } } });
    await card.locator('.coach-setup-run').click();
    await page.clock.runFor(10);
    assert.equal(await card.isVisible(), false, 'a ready model hides the card');
    assert.equal(await page.locator('#coach-save-status').innerText(), 'On-device model ready');

    await page.evaluate(() => ConsoleSettingsAi.paintCoachSettings({ ...window.__liveAnswers.cmd_get_coach_settings.value }));
    await card.locator('.coach-download').click();
    await page.clock.runFor(10);
    const opened = await page.evaluate(() => window.__pellumShellCalls.filter((c) => c.op === 'opener.open').map((c) => c.args));
    assert.deepEqual(opened, [{ target: 'https://ollama.com/download/linux' }]);
    assert.equal(await card.locator('.coach-setup-status').innerText(), 'Pellum could not open the download page. Try again.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the Coach introduction waits for other overlays, at most three more times, 2.5 s apart', async () => {
  const unseen = { cmd_get_coach_settings: { value: { ...COACH, onboardingSeen: false } } };
  const { context, page } = await openConsole({ ...ANSWERS, ...unseen });
  try {
    const introOpen = () => page.locator('#coach-intro-overlay').evaluate((el) => el.classList.contains('active'));
    await page.evaluate(() => openOverlay('jobs-overlay'));
    await page.evaluate(() => checkCoachIntroduction());
    await page.clock.runFor(2500 * 2);
    assert.equal(await introOpen(), false, 'never over an open overlay');
    await page.evaluate(() => closeOverlay('jobs-overlay'));
    await page.clock.runFor(2500);
    assert.equal(await introOpen(), true, 'the third retry finds the page free');
  } finally {
    await context.close();
  }
  const gaveUp = await openConsole({ ...ANSWERS, ...unseen });
  try {
    await gaveUp.page.evaluate(() => openOverlay('jobs-overlay'));
    await gaveUp.page.evaluate(() => checkCoachIntroduction());
    await gaveUp.page.clock.runFor(2500 * 3 + 100);
    await gaveUp.page.evaluate(() => closeOverlay('jobs-overlay'));
    await gaveUp.page.clock.runFor(10000);
    assert.equal(await gaveUp.page.locator('#coach-intro-overlay').evaluate((el) => el.classList.contains('active')), false);
  } finally {
    await gaveUp.context.close();
  }
});

test('the Coach introduction: Escape and "Not now" mark it seen; "Open Coach settings" lands on the Coach toggle', async () => {
  const { context, page, problems } = await openConsole({
    ...ANSWERS,
    cmd_get_coach_settings: { value: { ...COACH, onboardingSeen: false, localModelReady: false } },
    cmd_set_coach_settings: { value: { ...COACH, enabled: true, onboardingSeen: false } },
  });
  try {
    await page.evaluate(() => {
      window.__escapes = 0;
      document.addEventListener('keydown', (e) => e.key === 'Escape' && window.__escapes++);
    });
    await page.evaluate(() => checkCoachIntroduction());
    assert.equal(await page.locator('#coach-intro-overlay').isVisible(), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'coach-intro-later');
    assert.equal(await page.locator('#coach-intro-setup').isVisible(), true, 'the model is not ready');
    // The other regions' own texts are theirs to translate.
    assert.deepEqual((await missingTranslations(page)).filter((m) => !/: (Pellum|Expand list pane)$/.test(m)), []);

    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#coach-intro-overlay').isVisible(), false);
    assert.equal(await page.evaluate(() => window.__escapes), 0, 'the page rules never see that Escape');
    assert.equal((await calls(page, 'cmd_mark_coach_onboarding_seen')).length, 1);
    await page.evaluate(() => checkCoachIntroduction());
    assert.equal(await page.locator('#coach-intro-overlay').isVisible(), false, 'seen here, not shown again');

    // Turning Coach on when the answer says it was never seen opens it; this page knows better.
    await page.evaluate(() => openSettings({ tab: 'ai' }));
    await page.clock.runFor(10);
    await page.click('#coach-enabled');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#coach-intro-overlay').isVisible(), false);

    await page.evaluate(() => {
      closeSettings();
      openCoachIntroduction();
    });
    await page.click('#coach-intro-settings');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#coach-intro-overlay').isVisible(), false);
    assert.equal(await page.locator('#settings-tabs [aria-selected="true"]').getAttribute('data-tab'), 'ai');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'coach-enabled');
    assert.equal((await calls(page, 'cmd_mark_coach_onboarding_seen')).length, 2);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('turning Coach on opens the introduction when it was never seen', async () => {
  const { context, page } = await aiSettings({ cmd_set_coach_settings: { value: { ...COACH, enabled: true, onboardingSeen: false } } });
  try {
    await page.click('#coach-enabled');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#coach-intro-overlay').isVisible(), true);
  } finally {
    await context.close();
  }
});

test('the vault: not configured, set up through the folder picker, an error, a healthy link and unlink', async () => {
  const { context, page, problems } = await aiSettings({
    'op:dialog.open': { value: '/home/ana/Vault' },
    cmd_vault_setup: { error: SENTINEL },
    cmd_vault_unlink: { value: null },
  });
  try {
    assert.equal(
      await page.locator('#vault-status').innerText(),
      'Not configured. Meetings stay in ~/meetings/ — connect a vault to see them in Obsidian.',
    );
    assert.equal(await page.locator('#vault-unlink-row').isVisible(), false);
    await page.click('#vault-setup');
    await page.clock.runFor(10);
    const picker = (await calls(page)).filter((c) => c.op === 'dialog.open');
    assert.equal(picker.length, 1);
    assert.equal(picker[0].args.title, 'Select your vault folder');
    assert.deepEqual((await calls(page, 'cmd_vault_setup')).map((c) => c.args), [{ path: '/home/ana/Vault' }]);
    assert.equal(await page.locator('#vault-status').innerText(), `Error: ${SENTINEL}`);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#vault-setup').isEnabled(), true);

    await setAnswers(page, {
      cmd_vault_setup: { value: { detail: 'Linked ~/Vault/Meetings' } },
      cmd_vault_status: { value: { enabled: true, status: 'healthy', detail: 'Linked and healthy', strategy: 'symlink', path: '/home/ana/Vault/Meetings' } },
    });
    await page.click('#vault-setup');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#vault-status').innerText(), 'Linked and healthy');
    assert.equal(await page.locator('#vault-setup').innerText(), 'Reconfigure');
    assert.equal(await page.locator('#vault-path').innerText(), 'symlink: /home/ana/Vault/Meetings');

    await setAnswers(page, { cmd_vault_status: { value: { enabled: true, status: 'broken', detail: 'The link is broken', path: '/home/ana/Vault/Meetings' } } });
    await page.click('#vault-unlink');
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_vault_unlink')).length, 1);
    assert.equal(await page.locator('#vault-setup').innerText(), 'Fix');
    assert.equal(await page.locator('#vault-status').getAttribute('data-tone'), 'warn');
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the post-record hook writes what was typed and says whether it is active', async () => {
  const { context, page } = await aiSettings({ cmd_get_settings: { value: snapshot({ hooks: { post_record: '/home/ana/bin/after.sh' } }) } });
  try {
    assert.equal(await page.locator('#hook-post-record').inputValue(), '/home/ana/bin/after.sh');
    assert.equal(await page.locator('#hook-status').innerText(), 'Active. Transcript path is appended on every recording.');
    await change(page, '#hook-post-record', '');
    assert.deepEqual((await writes(page)).at(-1), { section: 'hooks', key: 'post_record', value: '' });
    assert.equal(await page.locator('#hook-status').innerText(), 'Disabled.');
    await setAnswers(page, { cmd_set_setting: { error: 'hooks.post_record: not a command' } });
    await change(page, '#hook-post-record', 'x');
    assert.equal(await page.locator('#hook-status').innerText(), 'hooks.post_record: not a command');
    assert.equal(await page.locator('#hook-status').getAttribute('data-tone'), 'error');
  } finally {
    await context.close();
  }
});

test('the Cloud model shows only when configured, is chosen only then, and "Use cloud" saves it', async () => {
  const cases = [
    // [cloudConfigured, modelChoice, Cloud row shown, Cloud selected]
    [false, 'cloud', false, false],
    [true, 'on-device', true, false],
    [true, 'cloud', true, true],
  ];
  for (const [cloudConfigured, modelChoice, shown, selected] of cases) {
    const { context, page } = await aiSettings({
      cmd_get_coach_settings: { value: { ...COACH, cloudConfigured, modelChoice, localModelReady: false } },
      cmd_set_coach_settings: { value: { ...COACH, cloudConfigured, modelChoice: 'cloud', localModelReady: false } },
    });
    try {
      const label = `${cloudConfigured} ${modelChoice}`;
      assert.equal(await page.locator('#coach-model-cloud-row').isVisible(), shown, label);
      assert.equal(await page.locator('#coach-model-cloud').isChecked(), selected, label);
      assert.equal(await page.locator('#coach-setup-card').isVisible(), !selected, `${label}: the set-up card follows On-device`);
      if (cloudConfigured && !selected) {
        await page.locator('#coach-setup-card .coach-use-cloud').click();
        await page.clock.runFor(10);
        assert.equal((await calls(page, 'cmd_set_coach_settings')).at(-1).args.settings.modelChoice, 'cloud');
        assert.equal(await page.locator('#coach-setup-card').isVisible(), false);
      }
    } finally {
      await context.close();
    }
  }
});
