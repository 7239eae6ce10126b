// The Settings sections that connect the user's AI tools, against the mock: the Recall
// agent's approval-bypass flag across an agent change, the OpenAI-compatible connection
// rules, the Ollama defaults, the vault and the hook, the Cloud model and outside text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { setAnswers, calls, assertGranted, SENTINEL } from './live-answers.mjs';
import { snapshot, COACH, aiSettings, writes, pressed, change } from './console-settings-ai-support.mjs';

useBrowser();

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

test('the vault: not configured, set up through the folder picker, an error, a healthy link and unlink', async () => {
  const { context, page, problems } = await aiSettings({
    'op:dialog.open': { value: '/home/ana/Vault' },
    cmd_vault_setup: { error: SENTINEL },
    cmd_vault_unlink: { value: 'Vault unlinked.' },
  });
  try {
    assert.equal(
      await page.locator('#vault-status').innerText(),
      'Not configured. Meetings stay in your meetings folder — connect a vault to see them in Obsidian.',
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
