// Settings › Notes & AI against the live mock: the summary provider (keys never shown
// back, "Saved ✓" only when the menus match), the language pickers, words and About
// you, the speech model, the recording permissions, speaker separation and usage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';
import { openMain, withStorage } from './main-support.mjs';

useBrowser();

const KEY = 'sk-proj-Abc123SecretKeyValue9';
const row = (kind, usable, extra = {}) => ({
  kind,
  status: usable ? 'granted' : 'not_determined',
  runtimeUsable: usable,
  restartRecommended: false,
  settingsUrl: null,
  ...extra,
});
const READY_ROWS = [row('microphone', true), row('screenRecording', true)];
const providerState = (over = {}) => ({
  provider: 'none',
  model: '',
  keySet: {},
  keyError: {},
  keyErrorCode: {},
  verified: false,
  ...over,
});
const MODELS = {
  models: [
    { id: 'gpt-b', name: 'Beta', recommended: false },
    { id: 'gpt-a', name: 'Alpha', recommended: true },
    { id: 'gpt-c', name: 'Charlie', recommended: false },
  ],
};
const CATALOG = {
  models: [
    { id: 'small', label: 'Small · ~22x real time · 466 MB', installed: true, verifiedDownload: true },
    { id: 'base', label: 'Base · smaller · 142 MB', installed: false },
    { id: 'tiny', label: 'Tiny · smallest · 75 MB', installed: true },
  ],
  selected: 'small',
  effective: 'small',
  fallbackReason: null,
};
const AI = {
  cmd_summary_provider_state: { value: providerState() },
  cmd_macos_permission_rows: { value: READY_ROWS },
  cmd_speech_model_catalog: { value: CATALOG },
  cmd_speaker_setup: { value: { status: 'ready', detail: '', identityNotice: '' } },
  cmd_get_about_you: { value: { name: '', role: '', company: '', company_description: '' } },
  cmd_vocabulary_list: { value: [] },
  cmd_list_languages: {
    value: [
      { code: 'pt', name: 'Portuguese', native: 'Português' },
      { code: 'de', name: 'German', native: 'Deutsch' },
      { code: 'en', name: 'English', native: 'English' },
    ],
  },
  cmd_set_setting: { value: null },
  cmd_get_note_settings: { value: { newNoteRecords: false } },
};

async function notesAi(answers = {}, options = {}) {
  const opened = await openMain({ ...AI, ...answers }, options);
  await opened.page.evaluate(() => openSettings('ai'));
  await opened.page.clock.runFor(50);
  await opened.page.evaluate(() => (document.getElementById('set-speech-setup').open = true));
  return opened;
}
const line = (page, id) => page.locator(id).innerText();
const chooseProvider = async (page, provider) => {
  await page.selectOption('#set-provider', provider);
  await page.clock.runFor(20);
};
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
    cmd_summary_select: { value: null },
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
    const state = providerState({ provider: 'anthropic', model: 'm', keyError: { anthropic: true }, keyErrorCode: { anthropic: code } });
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

test('the language picker: search without accents, arrows with wrap, Enter saves, Escape closes and keeps Settings', async () => {
  const { context, page, problems } = await notesAi();
  try {
    assert.equal(await line(page, '#set-notes-language'), 'Same as the meeting');
    assert.equal(await line(page, '#set-transcription-language'), 'Detect automatically');
    await page.click('#set-transcription-language');
    await page.clock.runFor(20);
    const options = () => page.locator('.lang-option').allInnerTexts();
    assert.equal((await options()).length, 4, 'the automatic row and three languages');
    await page.keyboard.type('portugues');
    assert.deepEqual((await options()).map((t) => t.replace(/\s+/g, ' ')), ['Portuguese · Português pt']);
    await page.fill('.lang-search', 'zz');
    assert.equal(await line(page, '.lang-list'), 'No language matches that.');
    await page.fill('.lang-search', 'auto detect');
    assert.deepEqual(await options(), ['Detect automatically']);
    await page.fill('.lang-search', 'pt');
    assert.deepEqual((await options()).map((t) => t.split(/\s/)[0]), ['Portuguese'], 'the exact code');
    await page.fill('.lang-search', '');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.locator('.lang-option[aria-selected="true"]').innerText().then((t) => t.split(/\s/)[0]), 'English', 'wraps to the last');
    await page.keyboard.press('Enter');
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-transcription-language'), 'English (en)');
    assert.deepEqual((await calls(page, 'cmd_set_setting')).map((c) => c.args), [{ section: 'transcription', key: 'language', value: 'en' }]);
    assert.equal(await line(page, '#set-language-status'), 'Saved. Dictation uses this language too.');

    // Escape belongs to the list: it closes it, returns focus, and goes no further.
    await page.evaluate(() => {
      window.__escapes = 0;
      document.addEventListener('keydown', (e) => e.key === 'Escape' && window.__escapes++);
    });
    await page.click('#set-notes-language');
    await page.keyboard.type('ger');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.lang-popup').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'set-notes-language');
    assert.equal(await page.evaluate(() => window.__escapes), 0);
    assert.equal(await page.getAttribute('body', 'data-mode'), 'settings');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Reset to default sets both languages back to automatic, or says they already are', async () => {
  const { context, page, problems } = await notesAi({
    cmd_get_settings: { value: { privacy: {}, call_detection: {}, summarization: { language: 'pt' }, transcription: { language: 'de' } } },
  });
  try {
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-notes-language'), 'Portuguese (pt)');
    await page.click('#set-language-reset');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_set_setting')).map((c) => [c.args.section, c.args.value]), [
      ['summarization', 'auto'],
      ['transcription', ''],
    ]);
    assert.equal(await line(page, '#set-language-status'), 'Pellum will detect the language of each recording.');
    await page.click('#set-language-reset');
    assert.equal(await line(page, '#set-language-status'), 'Already using the defaults: same as the meeting, detected automatically.');
    assert.equal((await calls(page, 'cmd_set_setting')).length, 2);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('words: Enter adds the trimmed word and keeps the focus; the limit note shows at the ninth; terms show as text', async () => {
  const terms = (n) => Array.from({ length: n }, (_, i) => ({ id: `t${i}`, canonical: i === 0 ? SENTINEL : `Word${i}`, variants: [], kept: [] }));
  const { context, page, problems } = await notesAi({
    cmd_vocabulary_list: { value: terms(8) },
    cmd_vocabulary_add: { value: null },
  });
  try {
    assert.equal(await page.locator('#set-vocab-limit').isVisible(), false, 'eight is within the limit');
    assert.equal(await page.locator('.vocab-term').first().innerText(), SENTINEL);
    await setAnswers(page, { cmd_vocabulary_list: { value: terms(9) } });
    await page.fill('#set-vocab-add', '  Orvane  ');
    await page.press('#set-vocab-add', 'Enter');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_vocabulary_add')).map((c) => c.args), [{ term: 'Orvane', variants: [] }]);
    assert.equal(await line(page, '#set-vocab-status'), 'Added Orvane. Pellum will listen for it in your next recording.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'set-vocab-add');
    assert.match(await line(page, '#set-vocab-limit'), /^Pellum’s speech engine can take about 8 words per recording/);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#set-vocab-list img, #set-vocab-list b').count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the variants editor saves trimmed parts, names kept spellings, and Escape closes only the editor', async () => {
  const { context, page, problems } = await notesAi({
    cmd_vocabulary_list: { value: [{ id: 'a', canonical: 'Acme', variants: ['ACME'], kept: ['acme', 'Akme'] }] },
    cmd_vocabulary_set_variants: { value: null },
  });
  try {
    assert.equal(await page.locator('.vocab-count').innerText(), '+3');
    await page.click('.vocab-term');
    assert.equal(await page.locator('.vocab-editor p').last().innerText(), 'acme and Akme stay. They were already in your vocabulary file.');
    await page.fill('#set-vocab-variants', ' Acme Corp , , acme.com ');
    await page.press('#set-vocab-variants', 'Enter');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_vocabulary_set_variants')).map((c) => c.args), [{ id: 'a', variants: ['Acme Corp', 'acme.com'] }]);
    assert.equal(await line(page, '#set-vocab-status'), 'Saved.');
    await page.click('.vocab-term');
    await page.press('#set-vocab-variants', 'Escape');
    assert.equal(await page.locator('.vocab-editor').count(), 0);
    assert.equal(await page.getAttribute('body', 'data-mode'), 'settings');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('About you: Save only when something changed; saving shows what was saved', async () => {
  const { context, page, problems } = await notesAi({
    cmd_get_about_you: { value: { name: 'Ana', role: '', company: '', company_description: 'We make maps.' } },
    cmd_save_about_you: { value: { name: 'Ana B', role: '', company: '', company_description: 'We make maps.' } },
  });
  try {
    assert.equal(await page.locator('#set-about-save').isDisabled(), true);
    assert.equal(await line(page, '#set-about-count'), '13 / 600 characters');
    await page.fill('#set-about-name', 'Ana B ');
    assert.equal(await page.locator('#set-about-save').isDisabled(), false);
    await page.click('#set-about-save');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_save_about_you')).map((c) => c.args.about.name), ['Ana B ']);
    assert.equal(await page.locator('#set-about-name').inputValue(), 'Ana B', 'what was saved');
    assert.equal(await line(page, '#set-about-status'), 'Saved. New and regenerated notes use this.');
    assert.equal(await page.locator('#set-about-save').isDisabled(), true);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('"New note starts recording" is in the Notes group, shows what the desktop has, saves, and is read again when Settings opens', async () => {
  const { context, page, problems } = await notesAi({
    cmd_get_note_settings: { value: { newNoteRecords: true } },
    cmd_set_note_settings: { value: null },
  });
  try {
    const box = page.locator('#set-note-records .note-records');
    assert.equal(await box.count(), 1, 'one switch, however often Settings loaded');
    assert.equal(await page.locator('#set-note-records label').innerText(), 'New note starts recording');
    assert.equal(await box.isChecked(), true);
    await box.focus();
    await box.press('Space');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_set_note_settings')).map((c) => c.args), [{ settings: { newNoteRecords: false } }]);

    // Changed elsewhere (the notes window), then Settings opens again.
    await setAnswers(page, { cmd_get_note_settings: { value: { newNoteRecords: true } } });
    const reads = (await calls(page, 'cmd_get_note_settings')).length;
    await page.evaluate(() => leaveSettings());
    await page.evaluate(() => openSettings('ai'));
    await page.clock.runFor(50);
    assert.equal((await calls(page, 'cmd_get_note_settings')).length, reads + 1);
    assert.equal(await box.count(), 1);
    assert.equal(await box.isChecked(), true);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the speech model button reads from the catalogue, and a mismatch between wanted and used is explained', async () => {
  const { context, page, problems } = await notesAi({
    cmd_speech_model_catalog: { value: { ...CATALOG, selected: 'base', effective: 'small' } },
    cmd_get_settings: { value: { privacy: {}, call_detection: {}, transcription: { model: 'base' } } },
  });
  try {
    const cases = [
      ['base', 'Download · 142 MB', false],
      ['tiny', 'Use this model', false],
      ['small', 'Use this model', false],
    ];
    for (const [model, label, disabled] of cases) {
      await page.selectOption('#set-speech-model', model);
      assert.equal(await line(page, '#set-speech-button'), label, model);
      assert.equal(await page.locator('#set-speech-button').isDisabled(), disabled, model);
    }
    assert.equal(await line(page, '#set-speech-mismatch'), 'Recordings use Small until Base is downloaded. Choose Download to get it.');
    await setAnswers(page, { cmd_speech_model_catalog: { value: CATALOG } });
    await page.evaluate(() => loadSettings());
    await page.clock.runFor(20);
    await page.selectOption('#set-speech-model', 'small');
    assert.equal(await line(page, '#set-speech-button'), 'In use ✓');
    assert.equal(await page.locator('#set-speech-button').isDisabled(), true);
    assert.equal(await page.locator('#set-speech-mismatch').isVisible(), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('without a catalogue the four fallback models are offered and the saved one is added as current', async () => {
  const { context, page, problems } = await notesAi({
    cmd_speech_model_catalog: { error: 'not available' },
    cmd_get_settings: { value: { privacy: {}, call_detection: {}, transcription: { model: 'medium' } } },
  });
  try {
    assert.deepEqual(await page.locator('#set-speech-model option').allInnerTexts(), [
      'Large v3 Turbo · most accurate · ~12x real time · 574 MB',
      'Small · ~22x real time · 466 MB',
      'Base · smaller · 142 MB',
      'Tiny · smallest · 75 MB',
      'medium · current',
    ]);
    assert.equal(await page.locator('#set-speech-model').inputValue(), 'medium');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('downloading a speech model: progress from its events, then selected and settings reloaded; a failure says why', async () => {
  const { context, page, problems } = await notesAi({
    cmd_speech_model_catalog: { value: { ...CATALOG, selected: 'small' } },
    cmd_download_model: { value: 'ok' },
  });
  try {
    await page.selectOption('#set-speech-model', 'base');
    await page.evaluate(() => {
      window.__hold = null;
      const real = window.invoke;
      window.invoke = (name, args) =>
        name === 'cmd_download_model' ? new Promise((resolve) => (window.__hold = () => resolve(real(name, args)))) : real(name, args);
    });
    await page.click('#set-speech-button');
    assert.equal(await line(page, '#set-speech-status'), 'Downloading Base · 142 MB… You can keep using Pellum.');
    const events = [
      [{ model: 'base', status: 'downloading', percent: null }, 'Downloading model…'],
      [{ model: 'base', status: 'downloading', percent: 41.6 }, 'Downloading model · 42%'],
      [{ model: 'tiny', status: 'downloading', percent: 90 }, 'Downloading model · 42%'],
      [{ model: 'base', status: 'complete', percent: 100 }, 'Download complete.'],
    ];
    for (const [payload, shown] of events) {
      await deliver(page, 'download-model', payload);
      assert.equal(await line(page, '#set-speech-status'), shown, JSON.stringify(payload));
    }
    const reads = (await calls(page, 'cmd_get_settings')).length;
    await page.evaluate(() => window.__hold());
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_set_setting')).map((c) => c.args), [{ section: 'transcription', key: 'model', value: 'base' }]);
    assert.equal(await line(page, '#set-speech-status'), 'Model downloaded and selected.');
    assert.ok((await calls(page, 'cmd_get_settings')).length > reads, 'settings reloaded');

    await page.evaluate(() => {
      window.invoke = ((real) => (name, args) => (name === 'cmd_download_model' ? Promise.reject('A model download is already in progress.') : real(name, args)))(window.invoke);
    });
    await page.selectOption('#set-speech-model', 'base');
    await page.click('#set-speech-button');
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-speech-status'), 'Couldn’t download the model: A model download is already in progress.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the permission rows: a pill per state, Check access again with its outcome, and a failed read with Retry', async () => {
  const cases = [
    [[row('microphone', true), row('screenRecording', true)], ['Ready', 'Ready'], 'all ready'],
    [[row('microphone', false, { status: 'denied' }), row('screenRecording', false, { restartRecommended: true })], ['Off', 'Restart Pellum'], 'something needs attention'],
    [[row('microphone', false)], ['Not enabled', 'Not enabled'], 'something needs attention'],
    ['not rows', null, 'couldn’t read the status'],
  ];
  const { context, page, problems } = await notesAi();
  try {
    for (const [rows, pills, outcome] of cases) {
      await setAnswers(page, { cmd_macos_permission_rows: { value: rows } });
      await page.click('#set-permissions-check');
      await page.clock.runFor(20);
      if (pills) assert.deepEqual(await page.locator('#set-permissions .settings-pill').allInnerTexts(), pills);
      assert.match(await line(page, '#set-permissions-checked'), new RegExp(`^Checked at \\d\\d:\\d\\d · ${outcome}$`));
    }
    await setAnswers(page, { cmd_macos_permission_rows: { error: 'the sound server did not answer.' } });
    await page.click('#set-permissions-check');
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-permissions-checked'), 'Couldn’t check. Try again.');
    assert.match(await line(page, '#set-permissions-error'), /^Could not check permissions: the sound server did not answer\./);
    await setAnswers(page, { cmd_macos_permission_rows: { value: READY_ROWS } });
    await page.locator('#set-permissions-error').getByRole('button', { name: 'Retry' }).click();
    await page.clock.runFor(20);
    assert.equal(await page.locator('#set-permissions-error').isVisible(), false);
    assert.deepEqual(await page.locator('#set-permissions .settings-pill').allInnerTexts(), ['Ready', 'Ready']);

    // A row that needs attention opens its settings link only when the desktop gave one.
    const link = 'settings://privacy/microphone';
    await setAnswers(page, {
      cmd_macos_permission_rows: { value: [row('microphone', false, { settingsUrl: link }), row('screenRecording', false)] },
      cmd_open_system_settings: { value: null },
    });
    await page.click('#set-permissions-check');
    await page.clock.runFor(20);
    const opens = page.locator('#set-permissions').getByRole('button', { name: 'Open settings' });
    assert.equal(await opens.count(), 1);
    await opens.click();
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_open_system_settings')).map((c) => c.args.url), [link]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('speaker separation: the pill and line by status, the download shown only while models are missing', async () => {
  const cases = [
    ['ready', 'Ready', 'Speaker model ready. Voices are separated when a recording is processed.', false],
    ['disabled', 'Off', 'Speaker separation is off.', false],
    ['models-missing', 'Needs download', 'Speaker models need setup. Download them once to tell voices apart.', true],
    ['unsupported', 'Not available', 'Speaker separation is unavailable on this computer.', false],
    ['build-unavailable', 'Not available', 'Speaker separation isn’t included in this version.', false],
    ['surprise', 'Not verified', 'Speaker setup could not be verified.', false],
  ];
  const { context, page, problems } = await notesAi();
  try {
    for (const [status, pill, text, download] of cases) {
      await setAnswers(page, { cmd_speaker_setup: { value: { status, detail: '', identityNotice: '' } } });
      await page.click('#set-speaker-check');
      await page.clock.runFor(20);
      assert.equal(await line(page, '#set-speaker-pill'), pill, status);
      assert.equal(await line(page, '#set-speaker-line'), text, status);
      assert.equal(await page.locator('#set-speaker-download').isVisible(), download, status);
      assert.match(await line(page, '#set-speaker-status'), new RegExp(`^Checked at \\d\\d:\\d\\d · ${pill}$`));
    }
    await setAnswers(page, { cmd_speaker_setup: { error: 'no' } });
    await page.click('#set-speaker-check');
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-speaker-line'), 'Could not check speaker setup. Choose Check again to try again.');
    assert.match(await line(page, '#set-speaker-status'), /· not verified$/);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('downloading speaker models: progress by percent or megabytes, then the outcome of the check', async () => {
  const { context, page, problems } = await notesAi({
    cmd_speaker_setup: { value: { status: 'models-missing' } },
    cmd_download_speaker_models: { value: null },
  });
  try {
    await page.evaluate(() => {
      const real = window.invoke;
      window.invoke = (name, args) =>
        name === 'cmd_download_speaker_models' ? new Promise((resolve) => (window.__hold = () => resolve(null))) : real(name, args);
    });
    await page.click('#set-speaker-download');
    assert.equal(await line(page, '#set-speaker-status'), 'Downloading speaker models…');
    const events = [
      [{ status: 'downloading', percent: 12.4, downloadedBytes: 4000000 }, 'Downloading speaker models · 12%'],
      [{ status: 'downloading', percent: null, downloadedBytes: 12345678 }, 'Downloading speaker models · 12.3 MB downloaded'],
      [{ status: 'complete', percent: 100 }, 'Checking the downloaded model files…'],
      [{ status: 'failed' }, 'Could not download speaker models. Try again.'],
    ];
    for (const [payload, shown] of events) {
      await deliver(page, 'speaker-model-download', payload);
      assert.equal(await line(page, '#set-speaker-status'), shown);
    }
    await setAnswers(page, { cmd_speaker_setup: { value: { status: 'ready' } } });
    await page.evaluate(() => window.__hold());
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-speaker-status'), 'Speaker model files installed and checked.');
    assert.equal(await page.locator('#set-speaker-download').isVisible(), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('usage is read only with the labs word, and its lines follow the report', async () => {
  const report = {
    requests: 5,
    local_requests: 2,
    unknown_cost_requests: 1,
    reported_cost_usd: 0.01234,
    tracking_notice: null,
    groups: [{ operation: 'summary', provider: 'openai', model: 'gpt-a', requests: 3, local_requests: 0, input_tokens: 1200, output_tokens: 300, reported_cost_usd: 0.01234 }],
  };
  const plain = await notesAi({ cmd_summary_usage: { value: report } });
  try {
    assert.deepEqual(await calls(plain.page, 'cmd_summary_usage'), []);
    assert.deepEqual(plain.problems, []);
  } finally {
    await plain.context.close();
  }
  const { context, page, problems } = await notesAi({ cmd_summary_usage: { value: report } }, { setup: withStorage({ 'pellum.labs': 'usage' }) });
  try {
    assert.equal(await line(page, '#set-usage-total'), '5 requests · $0.0123 reported cost');
    assert.equal(await line(page, '#set-usage-local'), '2 local requests · no API cost. 1 requests with unknown cost.');
    assert.deepEqual(await page.$$eval('#set-usage-groups li', (list) => list.map((li) => [...li.children].map((c) => c.textContent))), [
      ['Meeting summary', ' · openai · gpt-a — 3 requests', '1200 input tokens · 300 output tokens', '$0.0123 reported'],
    ]);
    await setAnswers(page, { cmd_summary_usage: { value: { requests: 0, groups: [] } } });
    await page.click('#set-usage-refresh');
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-usage-total'), '0 requests · No activity yet');
    await setAnswers(page, { cmd_summary_usage: { error: SENTINEL } });
    await page.click('#set-usage-refresh');
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-usage-total'), 'Usage unavailable. Try refreshing.');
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
