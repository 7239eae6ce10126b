// The console's document viewer against the live mock with a fake clock: safe Markdown
// (escaped, sanitized, placeholders for remote and oversized images, a fixed link rule),
// block edits that land on the exact source bytes, autosave, outside changes, JSON, and
// the guards that keep unsaved work.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openConsole, withStorage } from './console-support.mjs';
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
// The frame's own rail label belongs to the shell's catalog lines, not to this region.
const myMissing = async (page) => (await missingTranslations(page)).filter((m) => !m.endsWith(': Expand list pane'));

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

test('remote and oversized images become placeholders, script and markup stay text, code and quotes read right', async () => {
  const { context, page, problems } = await viewer();
  try {
    const big = `data:image/png;base64,${'A'.repeat(2_000_000)}`;
    const small = 'data:image/png;base64,iVBORw0KGgo=';
    const text = [
      '![chart](https://example.com/chart.png)',
      `![big](${big})`,
      `![tiny](${small})`,
      SENTINEL,
      '`a < b && c`',
      '> quoted line',
    ].join('\n\n');
    await show(page, text, { editable: false, kind: 'markdown' });
    const shown = await page.evaluate(() => {
      const root = document.getElementById('doc-preview');
      return {
        placeholders: [...root.querySelectorAll('.md-image-placeholder')].map((e) => [e.textContent, e.title.slice(0, 30)]),
        images: [...root.querySelectorAll('img')].map((i) => i.getAttribute('src')),
        bold: root.querySelectorAll('b, script').length,
        code: root.querySelector('code').textContent,
        quote: root.querySelector('blockquote')?.textContent.trim(),
        text: root.textContent,
        ran: window.__ran,
      };
    });
    assert.deepEqual(shown.placeholders, [
      ['🖼 chart', 'https://example.com/chart.png'],
      ['🖼 big', big.slice(0, 30)],
    ]);
    assert.deepEqual(shown.images, [small]);
    assert.equal(shown.bold, 0);
    assert.ok(shown.text.includes('<script>window.__ran=1</script><b>bold</b>'), 'the markup shows as text');
    assert.equal(shown.ran, undefined);
    assert.equal(shown.code, 'a < b && c');
    assert.equal(shown.quote, 'quoted line');
    assert.equal(await status(page), 'read-only');
    assert.equal(await page.locator('#doc-promote').isVisible(), true, 'a read-only document offers an editable copy');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('links go to the shell opener or cmd_open_file by kind; script and data links stay inert, in Recall answers too', async () => {
  const { context, page, problems } = await viewer({ cmd_open_file: { value: null }, 'op:opener.open': { value: null } });
  try {
    const links = [
      ['web', 'https://example.com/a?b=1'],
      ['mail', 'mailto:ana@example.com'],
      ['bin', '/usr/bin/xterm'],
      ['desktop', '/home/ana/.local/share/applications/evil.desktop'],
      ['file', 'file:///home/ana/Pellum/a%20b.md'],
      ['js', 'javascript:window.__ran=1'],
      ['data', 'data:text/html;base64,PHNjcmlwdD53aW5kb3cuX19yYW49MTwvc2NyaXB0Pg=='],
      ['frag', '#top'],
    ];
    await show(page, links.map(([n, h]) => `[${n}](${h})`).join('\n\n'), { editable: false, kind: 'markdown' });
    for (const [name] of links) await page.locator('#doc-preview a', { hasText: name }).click();
    // A Recall answer rendered by another region follows the same rule.
    await page.evaluate(() => {
      const answer = document.createElement('div');
      answer.id = 'answer';
      document.body.append(answer);
      renderMarkdownInto(answer, '[there](/usr/bin/env) and [js](javascript:window.__ran=1)');
    });
    await page.locator('#answer a', { hasText: 'there' }).click();
    await page.locator('#answer a', { hasText: 'js' }).click();
    await page.clock.runFor(10);
    const sent = (await calls(page)).filter((c) => c.name === 'cmd_open_file' || c.op === 'opener.open');
    assert.deepEqual(
      sent.map((c) => (c.op ? ['opener', c.args.target] : ['file', c.args.path])),
      [
        ['opener', 'https://example.com/a?b=1'],
        ['opener', 'mailto:ana@example.com'],
        ['file', '/usr/bin/xterm'],
        ['file', '/home/ana/.local/share/applications/evil.desktop'],
        ['file', '/home/ana/Pellum/a b.md'],
        ['file', '/usr/bin/env'],
      ],
    );
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.evaluate(() => location.pathname.endsWith('index.html') || location.pathname === '/'), true, 'the page never navigated');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('local edits pause refresh and are kept through a failed save; saving then writes the user text', async () => {
  const { context, page, problems } = await viewer({ cmd_write_text_file: { error: 'Disk full' } });
  try {
    await show(page, 'One\n', { editable: true, kind: 'markdown', mode: 'source' });
    assert.equal(await page.locator('#doc-editor').isVisible(), true);
    await page.locator('#doc-editor').press('Control+Home');
    await page.keyboard.press('End');
    await page.keyboard.type(' two');
    assert.equal(await status(page), 'edited');
    assert.equal(await page.locator('#doc-save').isEnabled(), true);
    await page.clock.runFor(800);
    assert.match(await status(page), /Disk full/);
    await setAnswers(page, { cmd_read_text_file: { value: 'Changed outside\n' } });
    await page.clock.runFor(1000);
    assert.equal(await status(page), 'Local edits pause refresh');
    assert.equal(await page.locator('#doc-editor').inputValue(), 'One two\n');
    assert.equal(await page.evaluate(() => documentHasUnsavedChanges()), true);

    // Closing or switching now would drop the edits: both refuse.
    assert.equal(await page.evaluate(() => hideDocument()), false);
    assert.equal(await status(page), 'Unsaved changes — could not close');
    assert.equal(await page.evaluate(() => showDocument('/tmp/other.md', 'other.md', 'x', {})), false);

    await setAnswers(page, { cmd_write_text_file: { value: 'ok' } });
    assert.equal(await page.evaluate(() => saveDocumentNow()), true);
    assert.equal((await writes(page)).at(-1), 'One two\n');
    assert.match(await status(page), /^saved \d\d:\d\d$/);
  } finally {
    await context.close();
  }
  assert.deepEqual(problems.filter((p) => !p.includes('Disk full')), []);
});

test('an untouched document follows outside changes and says so', async () => {
  const { context, page, problems } = await viewer();
  try {
    await show(page, '# Before\n', { editable: true, kind: 'markdown' });
    await setAnswers(page, { cmd_read_text_file: { value: '# After\n' } });
    await page.clock.runFor(1000);
    assert.equal(await page.locator('#doc-preview h1').innerText(), 'After');
    assert.equal(await status(page), 'Updated externally');
    assert.deepEqual(await writes(page), [], 'nothing was written back');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('JSON: a trailing comma opens as text with Save disabled; valid JSON is a tree and re-indents in Source', async () => {
  const { context, page, problems } = await viewer();
  try {
    await show(page, '{"a": 1,}', { editable: true, kind: 'json' });
    assert.equal(await page.locator('#doc-kind').innerText(), 'JSON');
    assert.equal(await page.locator('#doc-preview-btn').innerText(), 'Tree');
    assert.equal(await page.locator('#doc-preview pre').innerText(), '{"a": 1,}');
    assert.equal(await status(page), 'Invalid JSON');
    assert.equal(await page.locator('#doc-save').isDisabled(), true);
    await page.click('#doc-source-btn');
    assert.equal(await page.locator('#doc-editor').inputValue(), '{"a": 1,}', 'unparseable text stays as it is');
    await page.locator('#doc-editor').press('End');
    await page.keyboard.type(' ');
    assert.equal(await page.locator('#doc-save').isDisabled(), true, 'still invalid, still no Save');

    await show(page, '{"name":"x","tags":[true,null,2]}', { editable: true, kind: 'json' }, '/tmp/b.json');
    const tree = await page.evaluate(() =>
      [...document.querySelectorAll('#doc-preview summary')].map((s) => s.textContent),
    );
    assert.deepEqual(tree, ['root{} {2 fields}', '"tags" [3 items]']);
    await page.click('#doc-source-btn');
    assert.equal(await page.locator('#doc-editor').inputValue(), '{\n  "name": "x",\n  "tags": [\n    true,\n    null,\n    2\n  ]\n}');
    assert.equal(await page.locator('#doc-save').isDisabled(), true, 're-indenting alone is no edit');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('saving from the Recall terminal does nothing; from anywhere else it saves', async () => {
  // The first write fails, so leaving the editor (which saves at once) keeps it dirty.
  const { context, page, problems } = await viewer({ cmd_write_text_file: { error: 'Disk full' } });
  try {
    await show(page, 'Text\n', { editable: true, kind: 'markdown', mode: 'source' });
    await page.locator('#doc-editor').press('Control+Home');
    await page.keyboard.press('End');
    await page.keyboard.type('!');
    await page.evaluate(() => {
      const term = document.createElement('div');
      term.className = 'xterm';
      const input = document.createElement('textarea');
      input.className = 'xterm-helper-textarea';
      term.append(input);
      document.body.append(term);
      input.focus();
    });
    await page.clock.runFor(10);
    await setAnswers(page, { cmd_write_text_file: { value: 'ok' } });
    const before = (await writes(page)).length;
    assert.equal(await page.evaluate(() => saveDocumentNow()), false);
    assert.equal((await writes(page)).length, before, 'nothing written from the terminal');
    await page.locator('#doc-preview-btn').focus();
    assert.equal(await page.evaluate(() => saveDocumentNow()), true);
    assert.equal((await writes(page)).at(-1), 'Text!\n');
  } finally {
    await context.close();
  }
  assert.deepEqual(problems.filter((p) => !p.includes('Disk full')), []);
});

test('showing and closing keep the workspace, the layout and the recent strip in step', async () => {
  const recent = [
    { path: PATH, filename: 'memo.md', kind: 'markdown', editable: true, reviewAvailable: true, openedAt: '2026-03-02T09:30:00Z' },
    { path: '/tmp/notes.txt', filename: SENTINEL, kind: 'text', editable: false, reviewAvailable: false, openedAt: '2026-03-01T08:00:00Z' },
  ];
  const { context, page, problems } = await viewer({
    cmd_recent_artifacts: { value: recent },
    cmd_get_text_file_review: { value: { available: true, snapshotLabel: '', beforePreview: 'old', currentPreview: 'new' } },
    cmd_get_text_file_access: { value: { editable: false, kind: 'text' } },
  });
  try {
    await page.evaluate(() => {
      window.__layouts = 0;
      window.applyListLayout = () => window.__layouts++;
    });
    const front = '---\ntitle: "Q3 \\"plan\\""\nartifact_type: debrief-memo\n---\n# Body\n';
    await show(page, front);
    assert.equal(await page.locator('#doc-title').innerText(), 'Q3 "plan"');
    assert.equal(await page.locator('#doc-title').getAttribute('title'), PATH);
    assert.equal(await page.evaluate(() => document.body.classList.contains('doc-open')), true);
    assert.equal(await page.evaluate(() => consoleState.documentPath), PATH);
    assert.deepEqual((await calls(page, 'cmd_set_open_artifact')).map((c) => c.args), [{ path: PATH }]);
    assert.equal((await calls(page, 'cmd_set_recall_workspace_state')).at(-1).args.openArtifactPath, PATH);
    assert.equal(await page.locator('.md-front-matter summary').innerText(), 'Source and details');
    assert.deepEqual(await page.locator('.md-front-matter dt').allTextContents(), ['title', 'artifact_type']);

    // Block ranges count the front matter: the heading's editor holds exactly its line.
    await page.locator('#doc-preview h1').click();
    assert.equal(await page.locator('.md-inline-editor').inputValue(), '# Body');
    await page.keyboard.press('Escape');

    const strip = page.locator('.doc-recent-entry');
    assert.equal(await strip.count(), 2);
    assert.deepEqual(await strip.nth(0).locator('.doc-recent-meta span').allInnerTexts(), ['MARKDOWN', 'editable', 'review ready', await page.evaluate(() => new Date('2026-03-02T09:30:00Z').toLocaleString('en', { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }))]);
    assert.equal(await strip.nth(0).locator('button').innerText(), 'Reload');
    assert.equal(await strip.nth(1).locator('.doc-recent-name').innerText(), SENTINEL);
    await page.click('#doc-review-btn');
    assert.equal(await page.locator('#doc-review-label').innerText(), 'Latest snapshot');
    assert.deepEqual(await myMissing(page), []);

    // Another entry opens through the access check and the read.
    await setAnswers(page, { cmd_read_text_file: { value: 'plain words' } });
    await strip.nth(1).locator('button').click();
    await page.clock.runFor(20);
    assert.equal(await page.locator('#doc-kind').innerText(), 'TXT');
    assert.equal(await page.locator('#doc-preview pre').innerText(), 'plain words');

    // Escape closes the viewer from Preview.
    assert.equal(await page.evaluate(() => documentEscape()), true);
    await page.clock.runFor(20);
    assert.equal(await page.evaluate(() => document.body.classList.contains('doc-open')), false);
    assert.equal(await page.locator('#document-pane').isHidden(), true);
    assert.equal((await calls(page, 'cmd_clear_open_artifact')).length, 1);
    assert.equal((await calls(page, 'cmd_set_recall_workspace_state')).at(-1).args.openArtifactPath, '');
    assert.ok((await page.evaluate(() => window.__layouts)) >= 3);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a draft from the palette opens in Source, editable; revert asks first and reloads the snapshot', async () => {
  const { context, page, problems } = await viewer({
    'op:dialog.message': { value: true },
    cmd_restore_text_file_snapshot: { value: 'Restored' },
    cmd_list_meetings: { value: [] },
  });
  try {
    await page.evaluate(() => window.__pellumShellDeliver('palette:artifact-created', { path: '/tmp/draft.md', content: '# Draft\n', templateKind: 'decision-memo' }));
    await page.clock.runFor(20);
    assert.equal(await page.locator('#doc-editor').isVisible(), true);
    assert.equal(await page.locator('#doc-editor').inputValue(), '# Draft\n');

    await setAnswers(page, { cmd_read_text_file: { value: '# Snapshot\n' } });
    await page.click('#doc-revert');
    await page.clock.runFor(20);
    const asked = (await calls(page)).find((c) => c.op === 'dialog.message');
    assert.equal(asked.args.title, 'Revert to Snapshot');
    assert.equal(asked.args.message, 'Restore the most recent snapshot for this artifact?\nYour current file contents will be replaced.');
    assert.deepEqual((await calls(page, 'cmd_restore_text_file_snapshot')).map((c) => c.args), [{ path: '/tmp/draft.md' }]);
    assert.equal(await page.locator('#doc-editor').inputValue(), '# Snapshot\n');
    assert.equal(await status(page), 'Reverted to snapshot');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('in Portuguese the viewer’s words translate and the document’s own text stays as written', async () => {
  const { context, page, problems } = await viewer(
    { cmd_get_ui_language: { value: 'pt-BR' } },
    { setup: withStorage({ 'orvane.ui.language': 'pt-BR' }) },
  );
  try {
    await setAnswers(page, { cmd_read_text_file: { value: `Save\n\n${SENTINEL}` } });
    await page.evaluate((name) => showDocument('/tmp/odd.md', name, `Save\n\n${name}`, { editable: true }), SENTINEL);
    await page.clock.runFor(50);
    assert.equal(await page.locator('#doc-save').innerText(), 'Salvar');
    assert.equal(await page.locator('#doc-title').innerText(), SENTINEL);
    assert.equal(await page.locator('#doc-preview p').first().innerText(), 'Save', 'a word of the note is not translated');
    assert.ok((await page.locator('#doc-preview').innerText()).includes('<script>window.__ran=1</script>'));
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('autosave waits 800 ms after the last edit; a document too long to annotate edits in Source', async () => {
  const { context, page, problems } = await viewer();
  try {
    await show(page, 'Draft\n', { editable: true, kind: 'markdown', mode: 'source' });
    await page.locator('#doc-editor').press('Control+Home');
    await page.keyboard.press('End');
    await page.keyboard.type('a');
    await page.clock.runFor(500);
    await page.keyboard.type('b');
    await page.clock.runFor(500);
    assert.deepEqual(await writes(page), [], 'each edit restarts the pause');
    await page.clock.runFor(300);
    assert.deepEqual(await writes(page), ['Draftab\n']);

    const long = `${'word '.repeat(100_001)}\n\nsecond paragraph\n`;
    await show(page, long, { editable: true, kind: 'markdown' }, '/tmp/long.md');
    assert.equal(await page.locator('#doc-preview .md-block').count(), 0, 'over 500,000 characters: no block ranges');
    await page.locator('#doc-preview p', { hasText: 'second paragraph' }).click();
    assert.equal(await page.locator('#doc-editor').isVisible(), true, 'a click opens Source instead');
    assert.equal(await page.evaluate(() => document.getElementById('doc-editor').selectionStart), 0);
    assert.equal(await page.evaluate(() => documentEscape()), true);
    assert.equal(await page.locator('#doc-preview').isVisible(), true, 'Escape leaves Source first');
    assert.equal(await page.evaluate(() => document.body.classList.contains('doc-open')), true);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('an editable copy of a read-only file opens in Source; failures to copy or reopen say so', async () => {
  const { context, page, problems } = await viewer({
    cmd_promote_text_file_to_artifact: { error: 'copy refused' },
    cmd_recent_artifacts: { value: [{ path: '/tmp/gone.md', filename: 'gone.md', kind: 'markdown', editable: true, openedAt: 'not a date' }] },
    cmd_get_text_file_access: { error: 'No such file' },
  });
  try {
    await show(page, '# Shared\n', { editable: false, kind: 'markdown' });
    assert.equal(await page.locator('#doc-source-btn').isDisabled(), true);
    await page.click('#doc-promote');
    await page.clock.runFor(10);
    assert.equal(await status(page), 'Promote failed');

    await page.locator('.doc-recent-entry button').click();
    await page.clock.runFor(10);
    assert.equal(await page.locator('.doc-recent-entry button').innerText(), 'Open');
    assert.equal(await status(page), 'Could not reopen artifact');
    assert.deepEqual(await page.locator('.doc-recent-meta span').allInnerTexts(), ['MARKDOWN', 'editable'], 'an unreadable date is left out');

    await setAnswers(page, { cmd_promote_text_file_to_artifact: { value: { path: '/tmp/copy.md', content: '# Shared\n' } } });
    await page.click('#doc-promote');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#doc-editor').isVisible(), true);
    assert.equal(await page.locator('#doc-editor').evaluate((e) => e.readOnly), false);
    assert.equal(await page.locator('#doc-title').getAttribute('title'), '/tmp/copy.md');
    assert.equal(await status(page), 'Editable copy ready');
    assert.equal(await page.locator('#doc-promote').isHidden(), true);
  } finally {
    await context.close();
  }
  assert.deepEqual(problems.filter((p) => !/copy refused|No such file/.test(p)), []);
});
