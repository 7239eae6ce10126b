// Settings › Notes & AI › Voice assistant against the live mock: where the key comes
// from, saving a pasted key through its row (trimmed on the page, the field emptied, the
// key shown nowhere), the program's refusals and a removal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { calls, setAnswers, assertGranted, missingTranslations } from './live-answers.mjs';
import { notesAi, line } from './main-notes-ai-support.mjs';

useBrowser();

const KEY = 'AIzaVoiceSecretKey-4711';
const status = (over = {}) => ({
  supported: true,
  keySet: false,
  storedKeySet: false,
  storageLabel: 'system keyring',
  envVar: 'GEMINI_API_KEY',
  message: 'Paste a key once. Pellum stores it in system keyring.',
  ...over,
});
const card = (page) =>
  page.evaluate(() => {
    const shown = (id) => !document.getElementById(id).hidden;
    return {
      source: shown('set-voice-key-source') ? document.getElementById('set-voice-key-source').textContent : null,
      variable: shown('set-voice-key-var-row') ? document.getElementById('set-voice-key-var').textContent : null,
      form: shown('set-voice-key-form'),
      remove: shown('set-voice-key-remove'),
      refused: shown('set-voice-key-refused') ? document.getElementById('set-voice-key-refused').textContent : null,
    };
  });
const pageText = (page) => page.evaluate(() => document.body.innerText + document.body.innerHTML);

test('the card says where the key comes from, by the status record alone', async () => {
  const refusal = '[voice_live] api_key_env must not be ANTHROPIC_API_KEY, which holds the summarization key.';
  const cases = [
    [status(), { source: 'No key yet. Paste one and Pellum keeps it in your keyring.', variable: 'GEMINI_API_KEY', form: true, remove: false, refused: null }],
    [status({ keySet: true, storedKeySet: true, message: 'Key saved in system keyring.' }), { source: 'Saved in your keyring.', variable: 'GEMINI_API_KEY', form: true, remove: true, refused: null }],
    [status({ keySet: true, envVar: 'MY_VOICE_KEY', message: 'Using MY_VOICE_KEY from this app environment.' }), { source: 'Taken from the variable Pellum was started with; nothing is saved.', variable: 'MY_VOICE_KEY', form: true, remove: false, refused: null }],
    [{ supported: false, keySet: false, storedKeySet: false, message: refusal }, { source: null, variable: null, form: false, remove: false, refused: refusal }],
  ];
  for (const [answer, shown] of cases) {
    const { context, page, problems } = await notesAi({ cmd_voice_secret_status: { value: answer } });
    try {
      assert.deepEqual(await card(page), shown, JSON.stringify(answer));
      assert.equal(
        await line(page, '#set-voice-key-availability'),
        'This build of Pellum has no voice assistant, so a saved key waits in your keyring unused.',
      );
      if (answer.supported) assert.deepEqual(await missingTranslations(page, ['set-voice-key']), []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('a pasted key is saved through its row and then shown as saved, never as itself', async () => {
  const { context, page, problems } = await notesAi({
    cmd_set_voice_api_key: { value: status({ keySet: true, storedKeySet: true, message: 'Key saved in system keyring.' }) },
  });
  try {
    await page.fill('#set-voice-key-input', `  ${KEY}\n`);
    await page.press('#set-voice-key-input', 'Enter');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_set_voice_api_key')).map((c) => c.args), [{ apiKey: KEY }]);
    assert.equal(await page.locator('#set-voice-key-input').inputValue(), '', 'the field keeps nothing');
    assert.equal((await card(page)).source, 'Saved in your keyring.');
    assert.equal(await line(page, '#notice'), 'Voice assistant key saved.');
    assert.ok(!(await pageText(page)).includes(KEY), 'the key appears nowhere on the page');
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('an empty key is not sent; a refusal shows its sentence unless it carries the key', async () => {
  const cases = [
    ['Could not save API key to the system keyring: locked', 'Could not save API key to the system keyring: locked'],
    [`Paste a valid API key. (${KEY})`, 'Could not save the key. Try again.'],
  ];
  const { context, page, problems } = await notesAi();
  try {
    await page.fill('#set-voice-key-input', '   ');
    await page.click('#set-voice-key-save');
    await page.clock.runFor(20);
    assert.equal(await line(page, '#set-voice-key-status'), 'Paste an API key first.');
    assert.equal((await calls(page, 'cmd_set_voice_api_key')).length, 0);
    for (const [error, shown] of cases) {
      await setAnswers(page, { cmd_set_voice_api_key: { error } });
      await page.fill('#set-voice-key-input', KEY);
      await page.click('#set-voice-key-save');
      await page.clock.runFor(20);
      assert.equal(await line(page, '#set-voice-key-status'), shown);
      assert.equal(await page.locator('#set-voice-key-input').inputValue(), '');
      assert.ok(!(await pageText(page)).includes(KEY));
      assert.equal((await card(page)).source, 'No key yet. Paste one and Pellum keeps it in your keyring.', 'still unsaved');
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Remove key removes the saved key and shows what is left', async () => {
  const { context, page, problems } = await notesAi({
    cmd_voice_secret_status: { value: status({ keySet: true, storedKeySet: true }) },
    cmd_clear_voice_api_key: { value: status() },
  });
  try {
    await page.click('#set-voice-key-remove');
    await page.clock.runFor(20);
    assert.equal((await calls(page, 'cmd_clear_voice_api_key')).length, 1);
    assert.equal(await line(page, '#notice'), 'Voice assistant key removed.');
    assert.deepEqual(await card(page), {
      source: 'No key yet. Paste one and Pellum keeps it in your keyring.',
      variable: 'GEMINI_API_KEY',
      form: true,
      remove: false,
      refused: null,
    });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
