// The note window against the mock transport with a fake clock: the trimmed counter,
// nothing sent for blank text, the desktop's refusal shown as it is for two seconds with
// the text kept, and a saved note closing the window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openLive, calls, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';

useBrowser();

const base = { cmd_get_ui_language: { value: 'en' }, cmd_scale_window: { value: null }, cmd_add_note: { value: '[0:42] x' } };
async function note(answers = {}) {
  const opened = await openLive('note', 'note.html', { ...base, ...answers }, async (page) => {
    await page.clock.install({ time: new Date('2026-03-02T10:00:00Z') });
  });
  await opened.page.waitForSelector('html[data-scripts-loaded="true"]');
  // From here on time moves only when the test says so.
  await opened.page.clock.pauseAt(new Date('2026-03-02T10:00:05Z'));
  return opened;
}
const closed = (page) => page.evaluate(() => window.__pellumShellCalls.filter((c) => c.op === 'window.close').length);

test('blank text keeps Save disabled, Ctrl+Return sends nothing, the counter counts trimmed text', async () => {
  const { context, page, problems } = await note();
  try {
    assert.equal(await page.evaluate(() => document.activeElement.id), 'note-text');
    await page.keyboard.type('    ');
    assert.equal(await page.locator('#count').innerText(), '0 chars');
    assert.equal(await page.locator('#save').isDisabled(), true);
    await page.keyboard.press('Control+Enter');
    await page.clock.runFor(100);
    assert.equal((await calls(page, 'cmd_add_note')).length, 0);
    await page.keyboard.type(' hi ');
    assert.equal(await page.locator('#count').innerText(), '2 chars');
    assert.equal(await page.locator('#save').isDisabled(), false);
    assert.equal(await page.locator('#hint').innerText(), 'Ctrl+Return save · Esc close');
    assert.deepEqual(await missingTranslations(page), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a refusal shows the error as it is for two seconds and keeps the note', async () => {
  const refusals = [
    ['No recording is running.', 'No recording is running.'],
    [{ code: 'not_recording', message: 'Start a recording to add notes.' }, 'Start a recording to add notes.'],
    [SENTINEL, SENTINEL],
  ];
  for (const [error, shown] of refusals) {
    const { context, page } = await note({ cmd_add_note: { error } });
    try {
      await page.fill('#note-text', `  ${SENTINEL}  `);
      await page.keyboard.press('Control+Enter');
      await page.clock.runFor(10);
      assert.equal(await page.locator('#toast').textContent(), shown);
      assert.equal(await page.getAttribute('#toast', 'data-tone'), 'error');
      assert.deepEqual((await calls(page, 'cmd_add_note')).map((c) => c.args), [{ text: SENTINEL }]);
      await page.clock.runFor(1900);
      assert.equal(await page.locator('#toast').isVisible(), true);
      await page.clock.runFor(200);
      assert.equal(await page.locator('#toast').isVisible(), false);
      assert.equal(await page.inputValue('#note-text'), `  ${SENTINEL}  `);
      assert.equal(await page.locator('#save').isDisabled(), false);
      assert.equal(await closed(page), 0);
      assert.deepEqual(await page.evaluate(() => [window.__ran === 1, document.querySelectorAll('b').length]), [false, 0]);
    } finally {
      await context.close();
    }
  }
});

test('a saved note clears the text, shows Note saved and closes the window', async () => {
  const { context, page } = await note();
  try {
    await page.fill('#note-text', 'Ana owns the pricing memo');
    await page.click('#save');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#toast').innerText(), 'Note saved');
    assert.deepEqual(await missingTranslations(page), []);
    assert.equal(await page.inputValue('#note-text'), '');
    await page.clock.runFor(750);
    assert.equal(await closed(page), 0);
    await page.clock.runFor(100);
    assert.equal(await closed(page), 1);
    await assertGranted(page, 'note');
  } finally {
    await context.close();
  }
});

test('Escape closes at once, dropping the text', async () => {
  const { context, page } = await note();
  try {
    await page.fill('#note-text', 'draft');
    await page.keyboard.press('Escape');
    assert.equal(await closed(page), 1);
    assert.equal((await calls(page, 'cmd_add_note')).length, 0);
  } finally {
    await context.close();
  }
});

test('in pt-BR the page is Portuguese and a refusal that equals a catalog key stays as the desktop sent it', async () => {
  const { context, page } = await note({ cmd_get_ui_language: { value: 'pt-BR' }, cmd_add_note: { error: 'Retry' } });
  try {
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'pt-BR');
    assert.equal(await page.locator('#save').innerText(), 'Salvar nota');
    assert.equal(await page.getAttribute('#note-text', 'placeholder'), 'O que está acontecendo agora...');
    await page.fill('#note-text', 'Retry');
    await page.click('#save');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#toast').textContent(), 'Retry');
    assert.equal(await page.inputValue('#note-text'), 'Retry');
  } finally {
    await context.close();
  }
});
