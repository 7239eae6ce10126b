// The Dictation tab's recovery audio review against the live mock with a fake clock:
// listening, previewing, accepting and deleting saved audio (never accepted while the
// review is edited, never applied after the user moved on).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { text } from './console-support.mjs';
import { setAnswers, calls, assertGranted, missingTranslations } from './live-answers.mjs';
import { openPane, settle, holdCommand, release } from './dictation-readiness-support.mjs';

useBrowser();

const SAVED = {
  id: 'r1',
  cleanedText: 'Ship the bild on Friday.',
  rawText: 'ship the bild on friday',
  capturedAt: '2026-03-02T09:30:00Z',
  insertion: { outcome: 'failed' },
  targetContext: { appName: 'Slack' },
  recoveryAudioPath: '/tmp/r1.wav',
};

const PREVIEW = { candidateId: 'c-9', text: 'Ship the build on Friday.', message: 'Review the new transcript.', rawText: 'ship the build on friday' };

// A short silent WAVE file.
const WAV = (() => {
  const data = Buffer.alloc(1600);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(8000, 24);
  head.writeUInt32LE(16000, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return `data:audio/wav;base64,${Buffer.concat([head, data]).toString('base64')}`;
})();

async function reviewPane(answers = {}) {
  const opened = await openPane({
    cmd_recent_dictations: { value: [SAVED] },
    cmd_reprocess_dictation: { value: PREVIEW },
    cmd_accept_dictation_recovery: { value: 'Saved the recovered transcript. The original text and audio are still available. Nothing was pasted.' },
    cmd_delete_dictation_audio: { value: 'Deleted the saved recovery audio. Text history was kept.' },
    cmd_dictation_audio: { value: WAV },
    ...answers,
  });
  await opened.page.evaluate(() => showDictationPane('recent'));
  return opened;
}

test('a recovery transcript cannot be accepted while the review is edited; accepting reopens the refreshed record', async () => {
  const { context, page, problems } = await reviewPane();
  try {
    await page.click('#dict-history [data-action="preview"]');
    await settle(page);
    assert.deepEqual((await calls(page, 'cmd_reprocess_dictation'))[0].args, { id: 'r1', previewOnly: true });
    assert.equal(await text(page, '#dict-recovery-saved'), 'Ship the bild on Friday.');
    assert.equal(await page.inputValue('#dict-recovery-new'), 'Ship the build on Friday.');
    assert.equal(await text(page, '#dict-recovery-message'), 'Review the new transcript.');
    assert.equal(await page.isDisabled('#dict-recovery-accept'), false);

    await page.fill('#dict-review-text', 'My own words.');
    assert.equal(await page.isDisabled('#dict-recovery-accept'), true);
    assert.equal(await text(page, '#dict-recovery-message'), 'Your review has edits. Restore its saved text before accepting a new transcript.');
    await page.click('#dict-recovery-accept', { force: true });
    assert.equal((await calls(page, 'cmd_accept_dictation_recovery')).length, 0);
    await page.click('#dict-review-restore');
    assert.equal(await page.isDisabled('#dict-recovery-accept'), false);

    const refreshed = { ...SAVED, cleanedText: 'Ship the build on Friday.', insertion: { outcome: 'recovered' }, originalTranscript: { cleanedText: 'Ship the bild on Friday.' } };
    await setAnswers(page, { cmd_recent_dictations: { value: [refreshed] } });
    await page.click('#dict-recovery-accept');
    await settle(page);
    assert.deepEqual((await calls(page, 'cmd_accept_dictation_recovery'))[0].args, { candidateId: 'c-9' });
    assert.equal(await page.inputValue('#dict-review-text'), 'Ship the build on Friday.');
    assert.equal(await text(page, '#dict-review-original'), 'Ship the bild on Friday.', 'a recovered record shows its text from before');
    assert.equal(await page.isVisible('#dict-recovery-candidate'), false);
    assert.equal(await text(page, '#dict-recovery-status'), 'Saved the recovered transcript. The original text and audio are still available. Nothing was pasted.');
    assert.equal(await page.$eval('#dict-review-text', (t) => t.readOnly), false);
    assert.match(await text(page, '#dict-history .dict-meta'), /Recovered · not pasted/);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a preview without a candidate keeps the saved transcript; one that ends after Settings closed is dropped', async () => {
  const { context, page } = await reviewPane({ cmd_reprocess_dictation: { value: { candidateId: '', text: 'x' } } });
  try {
    await page.click('#dict-history [data-action="preview"]');
    await settle(page);
    assert.equal(await text(page, '#dict-recovery-status'), 'The recovery preview is unavailable. Your saved transcript was kept.');
    assert.equal(await page.isVisible('#dict-recovery-candidate'), false);

    await holdCommand(page, 'cmd_reprocess_dictation');
    await page.click('#dict-recovery-preview');
    assert.equal(await text(page, '#dict-recovery-status'), 'Transcribing saved audio on this computer…');
    assert.equal(await page.isDisabled('#dict-recovery-listen'), true, 'recovery buttons wait while one runs');
    await page.evaluate(() => closeOverlay('settings-overlay'));
    await release(page, PREVIEW);
    await settle(page);
    await page.evaluate(() => openOverlay('settings-overlay'));
    assert.equal(await page.isVisible('#dict-recovery-candidate'), false);
    assert.equal(await page.inputValue('#dict-recovery-new'), '');
  } finally {
    await context.close();
  }
});

test('listening loads the saved audio once and refuses anything but a WAVE data address', async () => {
  const { context, page, problems } = await reviewPane({ cmd_dictation_audio: { value: 'https://example.com/a.wav' } });
  try {
    await page.click('#dict-history [data-action="listen"]');
    await settle(page);
    assert.equal(await text(page, '#dict-recovery-status'), 'Pellum could not load this recovery recording.');
    assert.equal(await page.$eval('#dict-recovery-audio', (a) => a.getAttribute('src')), null);
    await setAnswers(page, { cmd_dictation_audio: { value: WAV } });
    await page.click('#dict-recovery-listen');
    await page.waitForFunction(() => document.getElementById('dict-recovery-status').textContent !== 'Loading saved audio…');
    assert.match(await text(page, '#dict-recovery-status'), /^(Playing saved recovery audio\.|Audio is ready\. Press Play to listen\.|Finished playing saved audio\.)$/);
    await page.click('#dict-recovery-listen');
    await settle(page);
    assert.equal((await calls(page, 'cmd_dictation_audio')).length, 2, 'the loaded audio is played again, not read again');
    assert.deepEqual(await page.evaluate(() => window.__policyViolations), [], 'the policy admits the audio');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('deleting saved audio asks first, then hides what needed it', async () => {
  const { context, page, problems } = await reviewPane({ cmd_get_ui_language: { value: 'pt-BR' } });
  try {
    const more = async () => {
      await page.click('#dict-history .dict-more > summary');
      await page.click('#dict-history [data-action="delete-audio"]');
    };
    await more();
    assert.equal(await page.isVisible('#dict-recovery-confirm'), true);
    await page.click('#dict-recovery-keep-audio');
    assert.equal(await text(page, '#dict-recovery-status'), 'Áudio salvo mantido.');
    assert.equal((await calls(page, 'cmd_delete_dictation_audio')).length, 0);
    await more();
    await page.click('#dict-recovery-delete');
    await settle(page);
    assert.deepEqual((await calls(page, 'cmd_delete_dictation_audio'))[0].args, { id: 'r1' });
    assert.equal(await text(page, '#dict-recovery-title'), 'Áudio de recuperação apagado');
    assert.equal(await page.isVisible('#dict-recovery-listen'), false);
    assert.equal(await page.isVisible('#dict-recovery-preview'), false);
    assert.equal(await text(page, '#dict-recovery-status'), 'Deleted the saved recovery audio. Text history was kept.', 'the answer is shown as it came');
    await page.evaluate(() => window.OrvaneI18n.setLocale('en'));
    assert.deepEqual((await missingTranslations(page)).filter((m) => !/: (Pellum|Expand list pane)$/.test(m)), []);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
