// The console's Recent text list against the live mock with a fake clock: its filters and
// pages, pastes from the history, the review editor and the local edit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { text } from './console-support.mjs';
import { setAnswers, calls } from './live-answers.mjs';
import { openPane, settle, saves, record } from './console-dictation-support.mjs';

useBrowser();


test('a paste from the history answered blocked says the text was copied; a typed paste says so plainly', async () => {
  const { context, page, problems } = await openPane({
    cmd_recent_dictations: { value: [record()] },
    cmd_dictation_history_destination: { value: { ready: true, appName: 'Firefox' } },
    cmd_paste_dictation_from_history: {
      value: { outcome: 'blocked', method: 'clipboard_only', verified: true, message: 'Pellum does not type into password fields.' },
    },
  });
  try {
    await page.evaluate(() => showDictationPane('recent'));
    assert.equal(await text(page, '#dict-destination-line'), 'Destination: Firefox. Text is checked again before pasting.');
    const paste = page.locator('#dict-history [data-action="paste"]');
    assert.equal(await paste.isDisabled(), false);
    assert.equal(await paste.getAttribute('title'), 'Paste into Firefox');
    await paste.click();
    await settle(page);
    assert.deepEqual((await calls(page, 'cmd_paste_dictation_from_history'))[0].args, { text: 'Ship the build on Friday.' });
    assert.equal(await text(page, '#dict-history-status'), 'Copied, not pasted: Pellum does not type into password fields.');
    assert.equal(await text(page, '#dict-save-status'), 'Copied, not pasted: Pellum does not type into password fields.');

    await setAnswers(page, { cmd_paste_dictation_from_history: { value: { outcome: 'typed', verified: true } } });
    await paste.click();
    await settle(page);
    assert.equal(await text(page, '#dict-history-status'), 'Pasted.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('without a ready destination every Paste is disabled and says how to get one', async () => {
  const { context, page } = await openPane({ cmd_recent_dictations: { value: [record()] } });
  try {
    await page.evaluate(() => showDictationPane('recent'));
    const paste = page.locator('#dict-history [data-action="paste"]');
    assert.equal(await paste.isDisabled(), true);
    assert.equal(await paste.getAttribute('title'), 'Open Recent Dictations using its shortcut from the destination app, or use Copy.');
    assert.match(await paste.getAttribute('aria-label'), /^Paste: Mar 2, \d\d:30 · Inserted in destination · Slack$/);
    await page.click('#dict-history [data-action="review"]');
    assert.equal(await page.isDisabled('#dict-review-paste'), true);
    assert.equal(await page.isDisabled('#dict-review-copy'), false);
  } finally {
    await context.close();
  }
});

test('the list: filters, the count, pages of 25, and history off still shows what needs recovery', async () => {
  const many = Array.from({ length: 30 }, (_, i) => record({ id: `d${i}`, cleanedText: `Note number ${i}`, targetContext: { appName: i % 2 ? 'Slack' : 'Mail' } }));
  many[3] = record({ id: 'failed', cleanedText: '', rawText: '', insertion: { outcome: 'failed' }, recoveryAudioPath: '/tmp/a.wav' });
  const settings = { config_path: '/tmp/c.toml', notifications: {}, dictation: { history_policy: 'off' } };
  const { context, page } = await openPane({ cmd_recent_dictations: { value: many }, cmd_get_settings: { value: settings } });
  try {
    await page.evaluate(() => showDictationPane('recent'));
    const rows = () => page.locator('#dict-history > li').count();
    assert.equal(await rows(), 25);
    assert.equal(await text(page, '#dict-history-count'), '25 of 30 saved dictations · searches all retained history (up to 100)');
    assert.equal(await text(page, '#dict-history-status'), 'Routine history is off. Recoverable captures will still appear here.');
    await page.click('#dict-history-more');
    assert.equal(await rows(), 30);
    assert.equal(await page.isVisible('#dict-history-more'), false);

    await page.check('#dict-history-recovery');
    assert.equal(await rows(), 1);
    assert.equal(await text(page, '#dict-history .dict-preview'), 'Captured audio — ready to reprocess');
    assert.match(await text(page, '#dict-history .dict-meta'), /Needs recovery/);
    await page.uncheck('#dict-history-recovery');
    await page.fill('#dict-history-search', 'MAIL');
    assert.equal(await rows(), 15, 'the app name matches, in any case');
    await page.fill('#dict-history-search', 'nothing like this');
    assert.equal(await text(page, '#dict-history-empty-title'), 'No matching dictations.');
    await page.click('#dict-history-clear');
    assert.equal(await page.inputValue('#dict-history-search'), '');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'dict-history-search');
    assert.equal(await rows(), 25);
  } finally {
    await context.close();
  }
});

test('a failed history load says so; an empty history says where the next one goes', async () => {
  const { context, page } = await openPane({ cmd_recent_dictations: { error: 'Could not load recent dictations: disk' } });
  try {
    await page.evaluate(() => showDictationPane('recent'));
    assert.equal(await text(page, '#dict-history-status'), 'Could not load recent dictations. Could not load recent dictations: disk');
    await setAnswers(page, { cmd_recent_dictations: { value: [] } });
    await page.click('#dict-history-refresh');
    await settle(page);
    assert.equal(await page.isVisible('#dict-history-status'), false);
    assert.equal(await text(page, '#dict-history-empty-title'), 'Your next dictation will appear here.');
    assert.equal(await page.isVisible('#dict-history-empty-help'), true);
    await setAnswers(page, { cmd_undo_last_dictation: { value: 'Removed the last dictation from Gedit.' } });
    await page.click('#dict-undo');
    await settle(page);
    assert.equal(await text(page, '#dict-history-status'), 'Removed the last dictation from Gedit.');
  } finally {
    await context.close();
  }
});

test('the review editor: another text waits while this one has changes; a spelling correction fills the dictionary form', async () => {
  const other = record({ id: 'd2', cleanedText: 'Call Jana tomorrow.', rawText: 'call jana tomorrow' });
  const { context, page, problems } = await openPane({
    cmd_recent_dictations: { value: [record(), other] },
    cmd_dictation_correction: { value: null },
  });
  try {
    await page.evaluate(() => showDictationPane('recent'));
    await page.click('#dict-history li[data-id="d1"] [data-action="review"]');
    assert.equal(await page.inputValue('#dict-review-text'), 'Ship the build on Friday.');
    assert.equal(await text(page, '#dict-review-raw'), 'ship the build on friday');
    assert.equal(await page.isDisabled('#dict-review-restore'), true);
    await page.fill('#dict-review-text', 'Ship the bild on Friday.');
    assert.equal(await page.isDisabled('#dict-review-restore'), false);

    await page.click('#dict-history li[data-id="d2"] [data-action="review"]');
    assert.equal(await page.isVisible('#dict-review-conflict'), true);
    await page.click('#dict-review-keep');
    assert.equal(await page.inputValue('#dict-review-text'), 'Ship the bild on Friday.', 'keep editing keeps the draft');

    await page.click('#dict-review-correct');
    await settle(page);
    assert.deepEqual((await calls(page, 'cmd_dictation_correction'))[0].args, {
      original: 'Ship the build on Friday.',
      corrected: 'Ship the bild on Friday.',
    });
    assert.match(await text(page, '#dict-review-status'), /^Change one spelling in a recent dictation/);
    await setAnswers(page, { cmd_dictation_correction: { value: ['build', 'bild'] } });
    await page.click('#dict-review-correct');
    await settle(page);
    assert.equal(await page.isVisible('#dict-pane-words'), true);
    assert.equal(await page.inputValue('#dict-word-spoken'), 'build');
    assert.equal(await page.inputValue('#dict-word-written'), 'bild');
    assert.equal(await text(page, '#dict-save-status'), 'Check both phrases, then choose Remember spelling. Nothing has been learned yet.');
    assert.equal((await saves(page)).length, 0, 'nothing is learned until the user saves');

    await page.click('#dict-tab-recent');
    await page.click('#dict-history li[data-id="d2"] [data-action="review"]');
    await page.click('#dict-review-load');
    assert.equal(await page.inputValue('#dict-review-text'), 'Call Jana tomorrow.');
    await page.click('#dict-review-close');
    assert.equal(await page.evaluate(() => document.activeElement.closest('li').dataset.id), 'd2', 'focus returns to the row');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the local edit offers a suggestion beside the text, refuses long input and drops a stale answer', async () => {
  const { context, page } = await openPane({
    cmd_recent_dictations: { value: [record()] },
    cmd_dictation_rewrite: { value: { text: 'Ship it Friday.' } },
  });
  try {
    await page.evaluate(() => showDictationPane('recent'));
    await page.click('#dict-history [data-action="review"]');
    await page.click('#dict-edit summary');
    await page.click('.dict-preset:has-text("Shorter")');
    await page.click('#dict-edit-preview');
    await settle(page);
    assert.deepEqual((await calls(page, 'cmd_dictation_rewrite'))[0].args, {
      text: 'Ship the build on Friday.',
      instruction: 'Make this shorter. Keep every name, number, fact, and negation unchanged.',
    });
    assert.equal(await text(page, '#dict-edit-suggestion'), 'Ship it Friday.');
    assert.equal(await page.inputValue('#dict-review-text'), 'Ship the build on Friday.', 'the text itself is untouched');
    await page.fill('#dict-review-text', 'Ship the build on Monday.');
    assert.equal(await page.isVisible('#dict-edit-suggestion-block'), false, 'a change hides the suggestion');

    // An answer for a text that changed meanwhile is refused.
    await page.evaluate(() => {
      const real = window.__pellumShellInvoke;
      window.__pellumShellInvoke = (name, args) => {
        if (name !== 'cmd_dictation_rewrite') return real(name, args);
        return new Promise((resolve) => (window.__answerRewrite = () => resolve({ text: 'Late.' })));
      };
    });
    await page.click('#dict-edit-preview');
    await page.fill('#dict-review-text', 'Ship the build on Tuesday.');
    await page.evaluate(() => window.__answerRewrite());
    await settle(page);
    assert.equal(await text(page, '#dict-edit-status'), 'The original changed while editing. Preview again with the current text.');
    assert.equal(await page.isVisible('#dict-edit-suggestion-block'), false);

    await page.fill('#dict-review-text', 'x'.repeat(8193));
    await page.click('#dict-edit-preview');
    assert.equal(await text(page, '#dict-edit-status'), 'This text or instruction is too long for a local edit. Try a shorter version.');
  } finally {
    await context.close();
  }
});

test('the Recent Dictations shortcut opens the Recent text pane with the destination app’s selection under review', async () => {
  const { context, page } = await openPane({
    cmd_dictation_selection: { value: 'Selected words' },
    cmd_dictation_history_destination: { value: { ready: true, appName: 'Gedit' } },
  });
  try {
    await deliver(page, 'orvane://show-dictation-history', null);
    await settle(page);
    assert.equal(await page.isVisible('#dict-pane-recent'), true);
    assert.equal(await page.inputValue('#dict-review-text'), 'Selected words');
    assert.equal(await text(page, '#dict-review-source'), 'Text selected in your destination app');
    assert.equal(await page.isDisabled('#dict-review-paste'), false);
  } finally {
    await context.close();
  }
});
