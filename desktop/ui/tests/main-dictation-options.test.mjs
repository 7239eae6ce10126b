// Settings › Dictation in the main window beside its shortcuts: how it works, the speech
// model download, the dictionary and snippet writes, polishing, the access rows and the
// clipboard switch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { calls, setAnswers, missingTranslations, SENTINEL } from './live-answers.mjs';
import { BASE_ANSWERS, clickInView } from './main-support.mjs';
import { ON, row, dictationPage, lineOf, line, text, setCalls, startRecording, gesture } from './main-dictation-support.mjs';

useBrowser();

test('how it works, the speech model download and its progress, the clipboard switch', async () => {
  const { context, page, problems } = await dictationPage({ cmd_download_model: { value: 'Downloaded base.' } });
  try {
    assert.equal(await page.locator('#dict-status').innerText(), 'Settings apply to future dictations.');
    await page.selectOption('#dict-mode', 'toggle');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_set_dictation_activation_mode')).map((c) => c.args), [{ mode: 'toggle' }]);
    assert.equal(await page.locator('#dict-mode-help').innerText(), 'Tap once to start recording and tap again to finish. Holding the shortcut does not stop it.');

    assert.equal(await page.locator('#dict-model-line').innerText(), 'Speech model ready · Whisper Base');
    await page.selectOption('#dict-model', 'small');
    // Progress arrives while the download runs: in the same task as the click.
    const during = await page.evaluate(() => {
      document.getElementById('dict-use-model').click();
      window.__pellumShellDeliver('download-model', { model: 'small', status: 'downloading', percent: 41.6 });
      window.__pellumShellDeliver('download-model', { model: 'tiny', status: 'downloading', percent: 90 });
      return document.getElementById('dict-model-line').textContent;
    });
    assert.equal(during, 'Downloading speech model · 42%', 'another model’s progress is not this one');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#dict-model-line').innerText(), 'Speech model ready · Whisper Small. Dictation uses it from now on.');
    const settings = (await calls(page, 'cmd_set_setting')).map((c) => c.args);
    assert.deepEqual(settings, [
      { section: 'dictation', key: 'model', value: 'small' },
      { section: 'dictation', key: 'backend', value: 'whisper' },
    ]);

    await setAnswers(page, { cmd_set_setting: { error: 'Failed to save config: disk full' } });
    await clickInView(page, '#dict-clipboard');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#dict-clipboard').isChecked(), true, 'a failed save flips back');
    assert.equal(await page.locator('#dict-clipboard-line').innerText(), 'Could not save this setting: Failed to save config: disk full');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('dictionary and snippet writes save the whole record in order and refuse duplicates', async () => {
  const { context, page, problems } = await dictationPage();
  try {
    await page.fill('#dict-heard', 'orvain');
    await clickInView(page, '#dict-words-form button');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#dict-words-line').innerText(), 'Enter what Pellum hears and the spelling to use.');
    await page.fill('#dict-spelling', 'Orvane');
    await clickInView(page, '#dict-words-form button');
    await page.fill('#dict-snippet-name', '  email ');
    await page.fill('#dict-snippet-text', 'other');
    await clickInView(page, '#dict-snippet-form button');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#dict-snippet-line').innerText(), '“Email” already exists. Remove it first, or use that name.');
    await page.fill('#dict-snippet-name', 'Home   address');
    await page.fill('#dict-snippet-text', `${'Rua das Flores 12\n'.repeat(5)}${SENTINEL}`);
    await clickInView(page, '#dict-snippet-form button');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#dict-snippet-line').innerText(), 'Added. Say “insert snippet Home address” while dictating.');
    const saves = (await calls(page, 'cmd_save_dictation_preferences')).map((c) => c.args.preferences);
    assert.equal(saves.length, 2);
    assert.deepEqual(saves[0].experience.dictionary, { pelum: 'Pellum', orvain: 'Orvane' });
    assert.deepEqual(Object.keys(saves[1].snippets), ['Email', 'Home address'], 'the second write starts from the first');
    assert.deepEqual(saves[1].experience.dictionary, { pelum: 'Pellum', orvain: 'Orvane' });
    const shown = await page.locator('#dict-snippets li span').nth(1).innerText();
    assert.ok(shown.startsWith('“Home address” → Rua das Flores 12 Rua') && shown.endsWith('…'), shown);
    assert.equal(await page.locator('#dict-snippets img, #dict-snippets b').count(), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);

    assert.deepEqual(await missingTranslations(page, ['panel-dictation']), []);
    await setAnswers(page, { cmd_save_dictation_preferences: { error: 'Failed to save config: read-only' } });
    await page.getByRole('button', { name: 'Remove spelling for pelum' }).click();
    await page.clock.runFor(10);
    assert.equal(await page.locator('#dict-words li').count(), 2, 'a failed write keeps the loaded record');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('polishing: a cloud provider needs its key, a failed connect never echoes the answer, saving says what is saved', async () => {
  const KEY = 'sk-test-0123456789';
  const { context, page, problems } = await dictationPage({
    cmd_dictation_polish_state: { value: { provider: 'none', model: null, keySet: { openai: false, anthropic: false, openrouter: false } } },
    cmd_summary_connect: { error: `Provider said: invalid key ${KEY}` },
    cmd_summary_models: {
      value: { models: [{ id: 'gpt-4.1-mini', name: 'GPT-4.1 mini', recommended: true }, { id: 'gpt-4.1', name: 'GPT-4.1', recommended: false }] },
    },
    cmd_dictation_polish_select: { value: { provider: 'openai', model: 'gpt-4.1-mini', keySet: { openai: true } } },
  });
  try {
    await clickInView(page, '#dict-advanced summary');
    assert.equal(await text(page, '#dict-polish-saved'), 'Saved: polishing is off.');
    assert.equal(await page.locator('#dict-polish-saved-state').isVisible(), true, 'unchanged reads Saved ✓');
    await page.selectOption('#dict-polish-provider', 'openai');
    await page.clock.runFor(10);
    assert.equal(await text(page, '#dict-polish-line'), 'Connect your API key, then refresh models.');
    assert.equal((await calls(page, 'cmd_summary_models')).length, 0);

    await clickInView(page, '#dict-polish-connect');
    assert.equal(await text(page, '#dict-polish-line'), 'Enter an API key to connect.');
    await page.fill('#dict-polish-key', KEY);
    await clickInView(page, '#dict-polish-connect');
    await page.clock.runFor(10);
    assert.equal(await text(page, '#dict-polish-line'), 'Could not connect. Check your API key and try again.');
    assert.equal(await page.locator('#dict-polish-key').inputValue(), '', 'the key field is cleared');
    assert.ok(!(await page.content()).includes(KEY), 'the key is nowhere on the page');

    await setAnswers(page, { cmd_summary_connect: { value: { verified: true } } });
    await page.fill('#dict-polish-key', KEY);
    await clickInView(page, '#dict-polish-connect');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_summary_connect')).map((c) => c.args.provider), ['openai', 'openai']);
    assert.equal(await text(page, '#notice'), 'OpenAI connected.');
    assert.deepEqual(await page.locator('#dict-polish-model optgroup').evaluateAll((g) => g.map((x) => x.label)), ['Recommended', 'All models']);
    assert.equal(await text(page, '#dict-polish-line'), 'Choose a model, then save to enable polishing.');
    await clickInView(page, '#dict-polish-save');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_dictation_polish_select')).map((c) => c.args), [{ provider: 'openai', model: 'gpt-4.1-mini' }]);
    assert.equal(await text(page, '#dict-polish-line'), 'Dictation polishing settings saved.');
    assert.equal(await text(page, '#dict-polish-saved'), 'Saved: OpenAI · gpt-4.1-mini');
    assert.deepEqual(await missingTranslations(page, ['dict-advanced']), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('access rows: reset shows the desktop’s own answer, a settings link opens only when the desktop offers one', async () => {
  const linked = { ...row('accessibility', 'denied', false), settingsUrl: 'settings://accessibility', canOpenSettings: true };
  const { context, page, problems } = await dictationPage({
    cmd_macos_permission_rows: { value: [row('accessibility', 'denied', false), row('microphone', 'granted')] },
    cmd_reset_permission_entry: {
      error: { code: 'permissions.check_failed', message: 'Pellum couldn’t check its permissions. Retry in a moment.', detail: 'Resetting Pellum’s Accessibility entry is not available on this platform.' },
    },
    cmd_open_file: { value: null },
    cmd_set_shortcut: ON('Alt+D', { enabled: false }),
  });
  const rowButtons = (kind) => page.locator(`#dict-access-rows li[data-kind="${kind}"] button`).allInnerTexts();
  try {
    assert.deepEqual(await rowButtons('accessibility'), ['Reset Pellum’s Accessibility entry'], 'no link, no Open');
    assert.deepEqual(await rowButtons('microphone'), []);
    const reads = (await calls(page, 'cmd_macos_permission_rows')).length;
    await page.getByRole('button', { name: 'Reset Pellum’s Accessibility entry' }).click();
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_reset_permission_entry')).map((c) => c.args), [{ kind: 'accessibility' }]);
    assert.equal(await lineOf(page, 'dict-access-line'), 'Resetting Pellum’s Accessibility entry is not available on this platform.');
    assert.ok((await calls(page, 'cmd_macos_permission_rows')).length > reads, 'the rows are read again');

    // A restart pending offers no reset; a row the desktop can open offers its settings.
    await setAnswers(page, { cmd_macos_permission_rows: { value: [linked, { ...row('microphone', 'granted'), restartRecommended: true }] } });
    await page.getByRole('button', { name: 'Check access again' }).click();
    await page.clock.runFor(10);
    assert.deepEqual(await rowButtons('microphone'), []);
    assert.deepEqual(await rowButtons('accessibility'), ['Open Accessibility settings', 'Reset Pellum’s Accessibility entry']);

    // Saved off: the notice opens the first missing access; once opened and still
    // refused, checking again says so and offers the reset.
    await setAnswers(page, { cmd_macos_permission_rows: { value: [linked, row('microphone', 'granted')] } });
    await startRecording(page);
    await gesture(page, ['Alt', 'KeyD']);
    assert.equal(await line(page), 'Saved Alt+D, but it is off. Open Accessibility Check again');
    await page.locator('#dict-shortcut-line').getByRole('button', { name: 'Open Accessibility' }).click();
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_open_file')).map((c) => c.args), [{ path: 'settings://accessibility' }]);
    assert.equal(await lineOf(page, 'dict-access-line'), 'After allowing Accessibility for Pellum, come back and choose Check again.');
    await page.locator('#dict-shortcut-line').getByRole('button', { name: 'Check again' }).click();
    await page.clock.runFor(10);
    assert.equal(
      await line(page),
      'Accessibility still isn’t working although Pellum may show as on. In your desktop’s settings remove Pellum and add it back, or reset its entry here. Then enable Alt+D. Open Accessibility Reset Pellum’s Accessibility entry Check again',
    );
    assert.equal((await setCalls(page)).length, 1, 'checking never applies while access is missing');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the clipboard switch starts from the saved setting: off when saved off, on otherwise', async () => {
  const settings = (dictation) => ({ value: { ...BASE_ANSWERS.cmd_get_settings.value, dictation } });
  for (const [saved, checked] of [[{ keep_text_on_clipboard: false }, false], [{ keep_text_on_clipboard: true }, true], [{ model: 'base' }, true]]) {
    const { context, page, problems } = await dictationPage({ cmd_get_settings: settings(saved) });
    try {
      assert.equal(await page.locator('#dict-clipboard').isChecked(), checked, JSON.stringify(saved));
      assert.equal(await page.locator('#dict-status').innerText(), 'Settings apply to future dictations.');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
  const { context, page, problems } = await dictationPage({ cmd_get_settings: settings({}) });
  try {
    // A later settings snapshot from elsewhere on the page moves the switch too.
    await page.evaluate(() => pellumBus.emit('settings', { dictation: { keep_text_on_clipboard: false } }));
    assert.equal(await page.locator('#dict-clipboard').isChecked(), false);
    await page.evaluate(() => pellumBus.emit('settings', { dictation: {} }));
    await clickInView(page, '#dict-clipboard');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_set_setting')).map((c) => c.args), [{ section: 'dictation', key: 'keep_text_on_clipboard', value: 'false' }]);
    assert.equal(await page.locator('#dict-clipboard-line').innerText(), 'Off. Pellum puts back what you had copied. If a paste fails, the dictation stays copied; paste it with Ctrl+V.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the speech model row names the model recordings use: the one the settings choose', async () => {
  const settings = (transcription) => ({ value: { ...BASE_ANSWERS.cmd_get_settings.value, transcription } });
  const generic = 'For dictation. Recordings use the model chosen under Transcription.';
  const cases = [
    [{ model: 'small', resolved_engine: 'whisper' }, 'For dictation. Recordings use Small, chosen under Transcription.'],
    [{ model: 'large-v3-turbo-q5_0' }, 'For dictation. Recordings use Large v3 Turbo, chosen under Transcription.'],
    [{ model: ' ggml-custom.bin ' }, 'For dictation. Recordings use ggml-custom.bin, chosen under Transcription.'],
    // Another engine, or no model named: no model claimed.
    [{ model: 'small', resolved_engine: 'parakeet' }, generic],
    [{ model: '' }, generic],
    [undefined, generic],
  ];
  for (const [transcription, shown] of cases) {
    const { context, page, problems } = await dictationPage({ cmd_get_settings: settings(transcription) });
    try {
      const label = JSON.stringify(transcription);
      assert.equal(await page.locator('#dict-model-description').innerText(), shown, label);
      assert.doesNotMatch(shown, /always/);
      assert.deepEqual(problems, [], label);
    } finally {
      await context.close();
    }
  }
  const { context, page } = await dictationPage({ cmd_get_settings: settings({ model: 'base' }) });
  try {
    // A later snapshot (the model changed under Transcription) renames it.
    await page.evaluate(() => pellumBus.emit('settings', { transcription: { model: 'tiny' } }));
    assert.equal(await page.locator('#dict-model-description').innerText(), 'For dictation. Recordings use Tiny, chosen under Transcription.');
    assert.deepEqual(await missingTranslations(page, ['dict-model-description']), []);
  } finally {
    await context.close();
  }
});
