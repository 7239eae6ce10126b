// The console's document viewer against the live mock with a fake clock: safe Markdown
// (escaped, sanitized, placeholders for remote and oversized images, a fixed link rule),
// block edits that land on the exact source bytes, autosave, outside changes, JSON, and
// the guards that keep unsaved work.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openConsole } from './console-support.mjs';
import { setAnswers, calls, assertGranted, SENTINEL, missingTranslations } from './live-answers.mjs';

useBrowser();

const PATH = '/home/ana/Pellum/artifacts/memo.md';
const DOC_ANSWERS = {
  cmd_set_open_artifact: { value: null },
  cmd_clear_open_artifact: { value: null },
  cmd_recent_artifacts: { value: [] },
  cmd_get_text_file_review: { value: { available: false } },
  cmd_write_text_file: { value: 'saved' },
};

async function viewer(answers = {}, options) {
  return openConsole({ ...DOC_ANSWERS, ...answers }, options);
}

// Shows a document through the page global and lets its bookkeeping settle.
async function show(page, text, options = { editable: true, kind: 'markdown' }, path = PATH) {
  await setAnswers(page, { cmd_read_text_file: { value: text } });
  const shown = await page.evaluate(
    ([p, t, o]) => showDocument(p, p.split('/').pop(), t, o),
    [path, text, options],
  );
  await page.clock.runFor(20);
  return shown;
}

const writes = async (page) => (await calls(page, 'cmd_write_text_file')).map((c) => c.args.content);
const status = (page) => page.locator('#doc-status').innerText();

test('an inline edit of a CRLF file changes only that block, and a link definition shifts nothing', async () => {
  const { context, page, problems } = await viewer();
  try {
    const text = '# Title\r\n\r\nFirst & <one>\r\n\r\n[ref]: https://example.com\r\n\r\nSecond [ref]\r\n\r\nThird paragraph\r\nstill third\r\n\r\n- tail\r\n';
    assert.equal(await show(page, text), true);
    const blocks = page.locator('#doc-preview .md-block');
    assert.equal(await blocks.count(), 5, 'heading, three paragraphs and the list are annotated');
    const third = blocks.nth(3);
    assert.equal(await third.innerText(), 'Third paragraph\nstill third');
    await third.click();
    const area = page.locator('#doc-preview .md-inline-editor');
    assert.equal(await area.inputValue(), 'Third paragraph\nstill third');
    assert.equal(await status(page), 'Editing block — Esc to cancel');
    await area.fill('Third, edited');
    await page.keyboard.press('Control+Enter');
    await page.clock.runFor(800);
    const want = text.replace('Third paragraph\r\nstill third', 'Third, edited');
    assert.deepEqual(await writes(page), [want]);
    assert.match(await status(page), /^saved \d\d:\d\d$/);

    // The first paragraph's escaped "&" and "<" map back to the right bytes too.
    await blocks.nth(1).click();
    assert.equal(await page.locator('#doc-preview .md-inline-editor').inputValue(), 'First & <one>');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#doc-preview .md-inline-editor').count(), 0, 'Escape cancels the block edit');
    assert.equal(await page.evaluate(() => document.body.classList.contains('doc-open')), true, 'and leaves the viewer open');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
