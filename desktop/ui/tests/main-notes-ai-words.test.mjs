// Settings › Notes & AI against the live mock: the language pickers and their reset,
// words and their variants, About you, and whether a new note starts recording.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { calls, setAnswers, SENTINEL } from './live-answers.mjs';
import { notesAi, line } from './main-notes-ai-support.mjs';

useBrowser();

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
    cmd_vocabulary_add: { value: { id: 'v1', canonical: 'Pellum', variants: [], kept: [], added_here: true } },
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
    cmd_vocabulary_set_variants: { value: { id: 'a', canonical: 'Acme', variants: ['Acme Corp', 'acme.com'], kept: ['acme', 'Akme'], added_here: true } },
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
