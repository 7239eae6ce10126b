// Settings › Notes & AI against the live mock: the summary provider (keys never shown
// back, "Saved ✓" only when the menus match, the keyring row, the model catalogue) and
// the texts and grants of the whole section.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';
import { withStorage } from './main-support.mjs';
import { row, providerState, MODELS, notesAi, line, chooseProvider } from './main-notes-ai-support.mjs';

useBrowser();

const KEY = 'sk-proj-Abc123SecretKeyValue9';
const saveState = (page) =>
  page.evaluate(() => ({
    saved: !document.getElementById('set-summary-saved').hidden,
    save: !document.getElementById('set-summary-save').hidden,
    enabled: !document.getElementById('set-summary-save').disabled,
  }));

test('a cloud provider without a saved key asks for no catalogue and says to connect a key first', async () => {
  const { context, page, problems } = await notesAi();
  try {
    assert.equal(await line(page, '#set-provider-saved'), 'Automatic summaries are off.');
    await chooseProvider(page, 'openai');
    assert.deepEqual(await calls(page, 'cmd_summary_models'), []);
    assert.deepEqual(await page.locator('#set-model option').allInnerTexts(), ['Connect a key first']);
    assert.equal(await line(page, '#set-model-status'), 'Connect a key first to see available models.');
    assert.equal(await page.locator('#set-key-input').count(), 1);
    // Every named provider shows its own logo, and the file is there; Off shows none. OpenAI
    // first: its logo may still be loading, and a new picture before it ends aborts it.
    for (const provider of ['openai', 'openrouter', 'anthropic', 'ollama']) {
      await chooseProvider(page, provider);
      assert.equal(await page.locator('#set-provider-logo').getAttribute('src'), `assets/providers/${provider}.svg`);
      const loaded = await page.$eval('#set-provider-logo', (img) => img.decode().then(() => img.naturalWidth > 0, () => false));
      assert.ok(loaded, `${provider}: the logo loads`);
    }
    await chooseProvider(page, 'none');
    assert.equal(await page.locator('#set-provider-logo').isVisible(), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Ollama shows the local server’s address from the settings; a new one is saved and its models asked again', async () => {
  const { context, page, problems } = await notesAi({
    cmd_get_settings: { value: { summarization: { ollama_url: 'http://127.0.0.1:11434' } } },
    cmd_summary_models: { value: MODELS },
    cmd_set_setting: { value: 'Set dictation.model = base' },
  });
  try {
    assert.equal(await page.locator('#set-server-row').isVisible(), false, 'only for a local server');
    await chooseProvider(page, 'ollama');
    assert.equal(await page.locator('#set-server-row').isVisible(), true);
    assert.equal(await page.inputValue('#set-server'), 'http://127.0.0.1:11434');
    const asked = (await calls(page, 'cmd_summary_models')).length;

    await page.fill('#set-server', 'not an address');
    await page.click('#set-server-save');
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-server-line'), 'Enter an address such as http://localhost:11434.');
    assert.deepEqual(await calls(page, 'cmd_set_setting'), []);

    await page.fill('#set-server', ' http://models.lan:11434 ');
    await page.click('#set-server-save');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_set_setting')).map((c) => c.args), [{ section: 'summarization', key: 'ollama_url', value: 'http://models.lan:11434' }]);
    assert.equal(await line(page, '#set-server-line'), 'Saved. Pellum asks this server for its models.');
    assert.equal((await calls(page, 'cmd_summary_models')).length, asked + 1);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a connect failure never shows what was typed: only the command’s own sentences, and never one with the key', async () => {
  const cases = [
    [`That key didn’t work: the provider said ${KEY} is invalid.`, 'Could not connect. Check your API key and try again.'],
    [{ code: 'summary.connect_failed', message: `Provider answered {"error":"bad key ${KEY}"}` }, 'Could not connect. Check your API key and try again.'],
    [SENTINEL, 'Could not connect. Check your API key and try again.'],
    ['That key didn’t work. Check it and paste it again.', 'That key didn’t work. Check it and paste it again.'],
  ];
  const { context, page, problems } = await notesAi();
  try {
    await chooseProvider(page, 'openai');
    for (const [error, shown] of cases) {
      await setAnswers(page, { cmd_summary_connect: { error } });
      await page.fill('#set-key-input', KEY);
      await page.click('#set-key-connect');
      await page.clock.runFor(20);
      assert.equal(await line(page, '#set-key-status'), shown);
      assert.equal(await page.locator('#set-key-input').inputValue(), '', 'the field keeps nothing');
      const body = await page.evaluate(() => document.body.innerText + document.body.innerHTML);
      assert.ok(!body.includes(KEY), 'the key appears nowhere on the page');
      assert.equal(await page.evaluate(() => window.__ran), undefined);
    }
    await page.click('#set-key-connect');
    assert.equal(await line(page, '#set-key-status'), 'Enter an API key to connect.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a connected key is a state: the models load sorted, the connect toasts, and focus lands on the model menu', async () => {
  const { context, page, problems } = await notesAi({
    cmd_summary_connect: { value: providerState({ keySet: { openai: true }, verified: true }) },
    cmd_summary_models: { value: MODELS },
  });
  try {
    await chooseProvider(page, 'openai');
    await page.fill('#set-key-input', KEY);
    await page.click('#set-key-connect');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_summary_connect')).map((c) => c.args), [{ provider: 'openai', apiKey: KEY }]);
    assert.equal(await line(page, '#notice'), 'OpenAI connected.');
    assert.equal(await line(page, '#set-key-line'), 'OpenAI key verified and saved in your keyring');
    assert.equal(await page.locator('#set-key-input').count(), 0, 'no empty form for a saved key');
    assert.equal(await line(page, '#set-model-status'), 'Connected. Choose a model, then save.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'set-model');
    const groups = await page.$$eval('#set-model optgroup', (list) => list.map((g) => [g.label, [...g.children].map((o) => o.textContent)]));
    assert.deepEqual(groups, [
      ['Recommended', ['Alpha']],
      ['All models', ['Beta', 'Charlie']],
    ]);
    assert.equal(await page.locator('#set-model option').first().innerText(), 'Choose a model');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('"Saved ✓" shows exactly when the menus match the saved provider and model', async () => {
  const { context, page, problems } = await notesAi({
    cmd_summary_provider_state: { value: providerState({ provider: 'openai', model: 'gpt-a', keySet: { openai: true } }) },
    cmd_summary_models: { value: MODELS },
    cmd_summary_select: { value: providerState({ provider: 'openai', model: 'gpt-c', keySet: { openai: true } }) },
    // A saved provider writes the notes that waited for one; none wait here.
    cmd_summary_pending_meetings: { value: [] },
  });
  try {
    assert.equal(await line(page, '#set-provider-saved'), 'Saved: OpenAI · gpt-a');
    assert.equal(await page.locator('#set-model').inputValue(), 'gpt-a', 'the saved model is preselected');
    const steps = [
      [async () => {}, { saved: true, save: false, enabled: false }],
      [() => page.selectOption('#set-model', 'gpt-b'), { saved: false, save: true, enabled: true }],
      [() => page.selectOption('#set-model', ''), { saved: false, save: true, enabled: false }],
      [() => page.selectOption('#set-model', 'gpt-a'), { saved: true, save: false, enabled: false }],
      [() => chooseProvider(page, 'none'), { saved: false, save: true, enabled: true }],
      [() => chooseProvider(page, 'openai'), { saved: true, save: false, enabled: false }],
    ];
    for (const [step, expected] of steps) {
      await step();
      await page.clock.runFor(20);
      assert.deepEqual(await saveState(page), expected);
    }
    await page.selectOption('#set-model', 'gpt-c');
    await page.click('#set-summary-save');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_summary_select')).map((c) => c.args), [{ provider: 'openai', model: 'gpt-c' }]);
    assert.equal(await line(page, '#notice'), 'Saved. Applies to your next meetings.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a key that could not be read shows the keyring row by its code, with Retry, and loads no models', async () => {
  const cases = [
    ['summary.key_denied', 'Pellum wasn’t allowed to read this key from your keyring. Unlock your keyring when asked, then retry.'],
    ['summary.key_corrupt', 'Pellum couldn’t read the saved key’s data. Replace it by pasting your API key again.'],
    ['summary.other', 'Pellum couldn’t read this key from your keyring. Retry, or paste your API key again.'],
  ];
  for (const [code, text] of cases) {
    const state = providerState({ provider: 'anthropic', model: 'm', keyError: { anthropic: 'the keyring refused the key' }, keyErrorCode: { anthropic: code } });
    const { context, page, problems } = await notesAi({
      cmd_summary_provider_state: { value: state },
      cmd_summary_retry_key: { value: providerState({ provider: 'anthropic', model: 'm', keySet: { anthropic: true } }) },
      cmd_summary_models: { value: { models: [{ id: 'm', name: 'M', recommended: true }] } },
    });
    try {
      assert.equal(await line(page, '#set-key-error'), text, code);
      assert.equal(await line(page, '#set-model-status'), 'Retry the keyring read, or paste your key again, to load models.');
      assert.deepEqual(await calls(page, 'cmd_summary_models'), []);
      await page.click('#set-key-retry');
      await page.clock.runFor(20);
      assert.deepEqual((await calls(page, 'cmd_summary_retry_key')).map((c) => c.args), [{ provider: 'anthropic' }]);
      assert.equal(await line(page, '#set-key-line'), 'Anthropic key saved in your keyring');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('a model catalogue that fails or comes back empty says why; a late answer for another provider is dropped', async () => {
  const { context, page, problems } = await notesAi({
    cmd_summary_models: { error: 'Provider catalog is unavailable right now.' },
  });
  try {
    await chooseProvider(page, 'ollama');
    assert.deepEqual(await page.locator('#set-model option').allInnerTexts(), ['Models unavailable']);
    assert.equal(await line(page, '#set-model-status'), 'Provider catalog is unavailable right now.');
    await setAnswers(page, { cmd_summary_models: { error: SENTINEL } });
    await page.click('#set-provider-refresh');
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-model-status'), 'Could not load models. Check your connection and saved API key, then refresh.');
    await setAnswers(page, { cmd_summary_models: { value: { models: [] } } });
    await page.click('#set-provider-refresh');
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-model-status'), 'No installed models found. Install a model in Ollama, then refresh.');
    assert.deepEqual(await page.locator('#set-model option').allInnerTexts(), ['No models available']);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Remove key toasts, adding the warning when it was the saved provider', async () => {
  const { context, page, problems } = await notesAi({
    cmd_summary_provider_state: { value: providerState({ provider: 'openrouter', model: 'x', keySet: { openrouter: true } }) },
    cmd_summary_models: { value: { models: [{ id: 'x', name: 'X' }] } },
    cmd_summary_disconnect: { value: providerState({ provider: 'openrouter', model: 'x', keySet: { openrouter: false } }) },
  });
  try {
    await page.click('#set-key-remove');
    await page.clock.runFor(20);
    assert.equal(
      await line(page, '#notice'),
      'OpenRouter key removed. Notes won’t be summarized until you add a key or choose another provider.',
    );
    assert.equal(await page.locator('#set-key-input').count(), 1, 'the entry is back');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('every text Notes & AI shows is in both catalogs, and its commands are granted', async () => {
  const { context, page, problems } = await notesAi(
    {
      cmd_summary_provider_state: { value: providerState({ provider: 'openai', model: 'gpt-a', keySet: { openai: true } }) },
      cmd_summary_models: { value: MODELS },
      cmd_speaker_setup: { value: { status: 'models-missing' } },
      cmd_macos_permission_rows: { value: [row('microphone', false), row('screenRecording', true)] },
      cmd_vocabulary_list: { value: [{ id: 'a', canonical: 'Acme', variants: [], kept: [] }] },
      cmd_summary_usage: { value: { requests: 1, local_requests: 1, unknown_cost_requests: 0, groups: [] } },
    },
    { setup: withStorage({ 'pellum.labs': 'usage' }) },
  );
  try {
    await page.evaluate(() => (document.getElementById('set-speech-setup').open = true));
    assert.deepEqual(await missingTranslations(page, ['panel-ai']), []);
    await chooseProvider(page, 'anthropic');
    await page.click('#set-notes-language');
    await page.clock.runFor(20);
    assert.deepEqual(await missingTranslations(page, ['panel-ai']), []);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
