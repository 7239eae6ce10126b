// Settings › Import in the main window: what a preview says, a meeting listed twice sent
// once, a conflict that keeps the person's copy and cannot be ticked, an export that is
// all imported already, a cancelled file dialog, the report with its failures, outside
// titles as text, and where a summary provider sends text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openMain } from './main-support.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';

useBrowser();

const item = (key, state, title, date = '2026-02-10T09:30:00+01:00') => ({
  key,
  source: 'granola',
  sourceLabel: 'Granola',
  title,
  date,
  state,
  hasOriginalNotes: true,
  hasTranscript: false,
});
const preview = (items, problems = []) => {
  const count = (s) => items.filter((i) => i.state === s).length;
  return {
    token: 'tok-1',
    files: [{ name: 'granola.csv', sourceLabel: 'Granola', meetings: items.length }],
    items,
    problems,
    counts: { total: items.length, new: count('new'), existing: count('existing'), conflicts: count('conflict'), duplicates: count('duplicate'), problems: problems.length },
  };
};
// The first listing is new; its second listing shares the key, as the reader answers it.
const MIXED = preview([
  item('granola:1', 'new', 'Weekly sync (09:30)'),
  item('granola:1', 'duplicate', 'Weekly sync (09:30)'),
  item('granola:2', 'conflict', SENTINEL, '2026-02-12T15:00:00+01:00'),
  item('granola:3', 'existing', 'Board', '2026-02-14T10:00:00+01:00'),
  item('granola:4', 'new', 'Hiring', '2026-02-14T16:00:00+01:00'),
]);

async function openImport(answers) {
  const opened = await openMain(answers);
  opened.page.setDefaultTimeout(5000);
  await opened.page.evaluate(() => {
    show('settings', false);
    for (const p of document.querySelectorAll('.settings-panel')) p.hidden = p.dataset.section !== 'import';
  });
  await opened.page.waitForSelector('#import-choose');
  return opened;
}

const boxes = (page) => page.$$eval('#import-list .import-item input', (l) => l.map((b) => [b.checked, b.disabled]));

test('a preview with a duplicate and a conflict: each key imported once, the conflict kept and never tickable', async () => {
  const { context, page, problems } = await openImport({
    cmd_import_choose_files: { value: MIXED },
    cmd_import_apply: {
      value: {
        imported: [
          { key: 'granola:1', title: 'Weekly sync (09:30)', path: '/home/ana/Pellum/a.md' },
          { key: 'granola:4', title: 'Hiring', path: '/home/ana/Pellum/b.md' },
        ],
        skipped: [],
        failed: [],
      },
    },
  });
  try {
    await page.click('#import-choose');
    await page.waitForSelector('#import-list');
    assert.equal(await page.innerText('#import-status'), 'Found 5 meetings from Granola, 1 already in Pellum.');
    const detail = await page.$$eval('.import-detail', (l) => l.map((p) => p.textContent));
    assert.deepEqual(detail.slice(1), [
      '1 conflict: changed in Granola since you imported it. Pellum keeps your copy.',
      '1 meeting listed twice; imported once.',
      'Granola notes are kept as written. Participants and duration aren’t in the export.',
    ]);
    assert.match(detail[0], / to /, 'the date range');
    assert.deepEqual(await boxes(page), [
      [true, false],
      [false, true],
      [false, true],
      [false, true],
      [true, false],
    ]);
    assert.deepEqual(await page.$$eval('#import-list .pill', (l) => l.map((p) => p.textContent)), ['New', 'Listed twice', 'Changed since import', 'Already in Pellum', 'New']);
    assert.equal(await page.innerText('#import-apply'), 'Import 2 meetings');
    assert.equal(await page.innerText('.import-review'), 'Review the list, then import. Nothing is saved until you do.');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#meeting-import img, #meeting-import b').count(), 0);
    assert.deepEqual(await missingTranslations(page, ['meeting-import']), []);

    // Unticking the first new one and ticking it again through "Select all".
    await page.uncheck('#import-list .import-item input >> nth=0');
    assert.equal(await page.innerText('#import-apply'), 'Import 1 meeting');
    assert.equal(await page.evaluate(() => document.querySelector('#import-select-all').indeterminate), true);
    await page.check('#import-select-all');
    await page.click('#import-apply');
    await page.waitForSelector('text=Imported 2 meetings. They’re in your Library.');
    assert.deepEqual((await calls(page, 'cmd_import_apply')).map((c) => c.args), [{ token: 'tok-1', selected: ['granola:1', 'granola:4'] }]);
    assert.doesNotMatch(await page.innerText('#meeting-import'), /\/home\//, 'no path reaches the page');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('an export that is all in Pellum already imports nothing and says so', async () => {
  const all = preview([item('granola:3', 'existing', 'Board'), item('granola:5', 'conflict', 'Retro')]);
  const { context, page, problems } = await openImport({ cmd_import_choose_files: { value: all } });
  try {
    await page.click('#import-choose');
    await page.waitForSelector('#import-list');
    assert.equal(await page.innerText('.import-review'), 'Every meeting in this export is already in Pellum.');
    assert.equal(await page.isDisabled('#import-apply'), true);
    assert.equal(await page.isDisabled('#import-select-all'), true);
    assert.equal(await page.innerText('#import-apply'), 'Import 0 meetings');
    await page.click('#import-cancel');
    assert.equal(await page.innerText('#import-status'), 'Nothing was imported.');
    assert.equal((await calls(page, 'cmd_import_apply')).length, 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('empty previews, a cancelled dialog, a failed read and the problems fold', async () => {
  const { context, page, problems } = await openImport({ cmd_import_choose_files: { value: preview([]) } });
  try {
    await page.click('#import-choose');
    await page.waitForSelector('text=No meetings found.');
    assert.equal(await page.innerText('.import-detail'), 'This export has no meetings to import.');

    await setAnswers(page, { cmd_import_choose_files: { value: null } });
    await page.click('#import-choose');
    await page.waitForFunction(() => !document.querySelector('#import-choose').disabled);
    assert.equal(await page.innerText('#import-status'), 'No meetings found.', 'a cancelled dialog puts the previous status back');

    await setAnswers(page, {
      cmd_import_choose_files: {
        value: preview([], [{ file: 'granola.csv', location: 'row 4', message: 'The row has no date.' }, { file: 'granola.csv', location: '', message: 'thread panicked at /home/ana/x.rs' }]),
      },
    });
    await page.click('#import-choose');
    await page.waitForSelector('#import-problems');
    assert.equal(await page.innerText('.import-detail'), 'Nothing in the file could be imported. See what failed below.');
    await page.click('#import-problems summary');
    const fold = await page.innerText('#import-problems');
    assert.match(fold, /^2 parts of the export couldn’t be read/);
    assert.match(fold, /granola\.csv · row 4\s*The row has no date\./);
    assert.doesNotMatch(fold, /panicked|\/home\//, 'raw engine text passes the shared error text');

    await setAnswers(page, { cmd_import_choose_files: { error: 'The file is not a Granola export.' } });
    await page.click('#import-choose');
    await page.waitForSelector('#import-error');
    assert.equal(await page.innerText('#import-error'), 'Couldn’t read the export: The file is not a Granola export.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the import report: skipped and failed meetings, and a failed import', async () => {
  const { context, page, problems } = await openImport({
    cmd_import_choose_files: { value: MIXED },
    cmd_import_apply: {
      value: {
        imported: [{ key: 'granola:4', title: 'Hiring', path: '/p/b.md' }],
        skipped: [{ key: 'granola:1', title: 'Weekly sync (09:30)', reason: 'already imported' }],
        failed: [{ key: 'granola:9', title: SENTINEL, reason: 'The meetings folder is full.' }],
      },
    },
  });
  try {
    await page.click('#import-choose');
    await page.waitForSelector('#import-apply');
    await page.click('#import-apply');
    await page.waitForSelector('#import-failed');
    assert.equal(await page.innerText('#import-status'), 'Imported 1 meeting. They’re in your Library. 1 meeting skipped: already in Pellum.');
    assert.match(await page.innerText('#import-failed'), /1 meeting couldn’t be saved:[^]*The meetings folder is full\./);
    assert.equal(await page.evaluate(() => window.__ran), undefined);

    await setAnswers(page, { cmd_import_apply: { error: { code: 'import.changed', message: 'The export changed after the preview.' } } });
    await page.click('#import-choose');
    await page.waitForSelector('#import-apply');
    await page.click('#import-apply');
    await page.waitForSelector('#import-error');
    assert.match(await page.innerText('#import-error'), /The export changed after the preview\./);
    assert.equal(await page.isVisible('#import-list'), true, 'the preview stays for another try');
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('whether a summary provider sends text off this computer', async () => {
  const { context, page } = await openMain();
  try {
    const answers = await page.evaluate(() =>
      [
        { provider: 'openai' },
        { provider: 'anthropic' },
        { provider: 'custom' },
        { provider: 'ollama' },
        { provider: 'ollama', ollamaUrl: 'http://localhost:11434' },
        { provider: 'ollama', ollamaUrl: 'http://[::1]:11434' },
        { provider: 'ollama', ollamaUrl: 'http://gpu-box.lan:11434' },
        { provider: 'none' },
      ].map((p) => PellumMeetingImport.cloudProvider(p)),
    );
    assert.deepEqual(answers, [
      'OpenAI, in the cloud',
      'Anthropic, in the cloud',
      'the custom provider in your settings, which may be off this computer',
      null,
      null,
      null,
      'Ollama at gpu-box.lan, off this computer',
      null,
    ]);
  } finally {
    await context.close();
  }
});
