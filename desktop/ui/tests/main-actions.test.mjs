// What the person does with an open meeting: edit a section in place, regenerate
// (refused with an unsaved edit; a cloud provider asked once per visit), copy, add a
// note, leave the meeting, the format menu and the AI apps switch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { setAnswers, calls, assertGranted, missingTranslations } from './live-answers.mjs';
import { PATH, DETAIL, openWith, openMeetingPage, copied, toast } from './main-meeting-fixtures.mjs';
import { argsOf, editButton, summaryEditor } from './main-actions-support.mjs';

useBrowser();

test('editing a section: Escape keeps changes, empty text is refused, the save sends the text it started from', async () => {
  const { context, page, problems } = await openWith({ cmd_update_meeting_section: { value: null } });
  try {
    await openMeetingPage(page);
    // Every block with a heading has Copy; only Pellum's writable sections have Edit.
    assert.equal(await editButton(page, 'Edit Summary').count(), 1);
    assert.equal(await editButton(page, 'Edit Action items').count(), 1);
    await editButton(page, 'Edit Summary').click();
    const area = summaryEditor(page).locator('textarea');
    assert.equal(await area.inputValue(), DETAIL.sections[0].content);
    assert.equal(await summaryEditor(page).locator('.status-line').innerText(), 'Edits stay when you regenerate.');

    await area.fill('We ship on Monday.');
    await area.press('Escape');
    assert.equal(await summaryEditor(page).locator('.status-line').innerText(), 'You have changes. Save them, or Cancel to discard.');
    assert.equal(await area.inputValue(), 'We ship on Monday.', 'Escape with changes keeps them');

    // The draft outlives a trip to another view.
    await page.evaluate(() => show('home'));
    await openMeetingPage(page);
    assert.equal(await summaryEditor(page).locator('textarea').inputValue(), 'We ship on Monday.');

    await summaryEditor(page).locator('textarea').fill('   ');
    await summaryEditor(page).getByRole('button', { name: 'Save' }).click();
    assert.equal(await summaryEditor(page).locator('.status-line').innerText(), 'Write something, or Cancel to keep what’s there.');
    assert.deepEqual(await argsOf(page, 'cmd_update_meeting_section'), []);

    await summaryEditor(page).locator('textarea').fill('We ship on Monday.');
    await summaryEditor(page).locator('textarea').press('Control+Enter');
    await page.waitForFunction(() => !document.querySelector('#meeting-summary-block .meeting-editor'));
    assert.deepEqual(await argsOf(page, 'cmd_update_meeting_section'), [
      { path: PATH, heading: 'Summary', expected: DETAIL.sections[0].content, content: 'We ship on Monday.' },
    ]);
    assert.equal(await toast(page), 'Saved. Summary is marked “Edited by you”.');
    assert.deepEqual(await missingTranslations(page, ['meeting-doc', 'notice']), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a refused save keeps the text and says nothing was changed; an unchanged Escape closes the editor', async () => {
  const { context, page, problems } = await openWith({ cmd_update_meeting_section: { error: 'The file changed on disk.' } });
  try {
    await openMeetingPage(page);
    await editButton(page, 'Edit Action items').click();
    const editor = page.locator('#meeting-sections .meeting-editor');
    await editor.locator('textarea').fill('- Send the deck to Bruno by Friday');
    await editor.getByRole('button', { name: 'Save' }).click();
    await page.waitForFunction(() => document.querySelector('#meeting-sections .meeting-editor .status-line').dataset.tone === 'error');
    assert.equal(
      await editor.locator('.status-line').innerText(),
      'Couldn’t save your edit: The file changed on disk. Nothing was changed. Your text is still here.',
    );
    assert.equal(await editor.locator('textarea').inputValue(), '- Send the deck to Bruno by Friday');
    assert.equal(await editor.locator('textarea').evaluate((e) => e.readOnly), false);

    await editor.getByRole('button', { name: 'Cancel' }).click();
    await editButton(page, 'Edit Action items').click();
    await editor.locator('textarea').press('Escape');
    assert.equal(await editor.count(), 0, 'Escape without changes discards the editor');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('regenerating: refused with an unsaved edit, no provider says so, success and an unapplied result', async () => {
  const { context, page, problems } = await openWith({
    cmd_summary_provider_state: { value: { provider: 'ollama', model: 'llama3' } },
    cmd_resummarize_meeting: { value: { applied: true, keptEdited: [] } },
  });
  try {
    await openMeetingPage(page);
    const regen = page.locator('#meeting-regen');
    const more = { click: async () => {
      if (!(await page.locator('#meeting-more').evaluate((d) => d.open))) await page.locator('#meeting-more > summary').click();
    } };
    // Other parts of the window read the provider too; the refused press asks nothing.
    const asked = (await argsOf(page, 'cmd_summary_provider_state')).length;
    await editButton(page, 'Edit Summary').click();
    await more.click();
    await regen.click();
    assert.equal(await page.locator('#meeting-regen-status').innerText(), 'Save or cancel your edit first.');
    assert.deepEqual(await argsOf(page, 'cmd_resummarize_meeting'), []);
    assert.equal((await argsOf(page, 'cmd_summary_provider_state')).length, asked);
    await summaryEditor(page).getByRole('button', { name: 'Cancel' }).click();

    await setAnswers(page, { cmd_summary_provider_state: { value: { provider: '', model: '' } } });
    await more.click();
    await regen.click();
    await page.waitForFunction(() => !document.getElementById('meeting-regen-status').hidden && !meetingState.regenerating.size);
    assert.equal(await page.locator('#meeting-regen-status').innerText(), 'Choose a summary provider first. Open Summary settings.');
    assert.equal(await page.locator('#meeting-status').innerText(), 'Choose a summary provider in Settings → Notes & AI, then Write notes now.');
    assert.equal(await page.locator('#meeting-status').getAttribute('data-tone'), 'attention');

    await setAnswers(page, { cmd_summary_provider_state: { value: { provider: 'ollama', model: 'llama3' } } });
    await page.locator('#meeting-language').selectOption('pt');
    await more.click();
    await regen.click();
    await page.waitForFunction(() => document.getElementById('meeting-status').textContent === 'New notes saved.');
    assert.deepEqual(await argsOf(page, 'cmd_resummarize_meeting'), [{ path: PATH, languageOverride: 'pt' }]);
    assert.equal(await page.locator('#meeting-status').getAttribute('data-tone'), 'done');

    // A result that was not applied is a failure; the notes on screen stay.
    await setAnswers(page, { cmd_resummarize_meeting: { value: { applied: false } } });
    await more.click();
    await regen.click();
    await page.waitForFunction(() => /^Couldn’t write notes/.test(document.getElementById('meeting-status').textContent));
    assert.equal(
      await page.locator('#meeting-status').innerText(),
      'Couldn’t write notes. New notes weren’t saved. Your current notes are unchanged.',
    );
    assert.ok((await page.locator('#meeting-summary').innerText()).startsWith('We agreed to ship on Friday.'));
    assert.deepEqual(await missingTranslations(page, ['meeting-doc']), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('an imported meeting with a cloud provider asks once; a second press sends once; another provider asks again', async () => {
  const imported = { ...DETAIL, imported_from: 'another-app' };
  const { context, page, problems } = await openWith({
    cmd_get_meeting_detail: { value: imported },
    cmd_summary_provider_state: { value: { provider: 'openai', model: 'gpt-4o' } },
    cmd_resummarize_meeting: { value: { applied: true, keptEdited: ['Summary'] } },
  });
  try {
    await openMeetingPage(page);
    const regen = page.locator('#meeting-regen');
    assert.equal(await regen.textContent(), 'Regenerate with Pellum');
    const press = async () => {
      if (!(await page.locator('#meeting-more').evaluate((d) => d.open))) await page.locator('#meeting-more > summary').click();
      await regen.click();
      await page.waitForFunction(() => !meetingState.regenerating.size);
    };
    await press();
    assert.equal(
      await page.locator('#meeting-regen-status').innerText(),
      'This sends the transcript to OpenAI, in the cloud. The imported notes stay as they are. Choose Regenerate with Pellum again to continue.',
    );
    assert.equal(await page.locator('#meeting-more').evaluate((d) => d.open), true, 'the menu reopens with the question');
    assert.equal((await argsOf(page, 'cmd_resummarize_meeting')).length, 0);

    // Another provider between the presses asks again.
    await setAnswers(page, { cmd_summary_provider_state: { value: { provider: 'anthropic', model: 'claude' } } });
    await press();
    assert.match(await page.locator('#meeting-regen-status').innerText(), /to Anthropic, in the cloud\./);
    assert.equal((await argsOf(page, 'cmd_resummarize_meeting')).length, 0);

    await press();
    await page.waitForFunction(() => document.getElementById('meeting-status').textContent.startsWith('New notes saved.'));
    assert.equal((await argsOf(page, 'cmd_resummarize_meeting')).length, 1);
    assert.equal(await page.locator('#meeting-status').innerText(), 'New notes saved. Kept your edits to Summary.');

    // Leaving and coming back is a new visit: it asks again.
    await page.evaluate(() => show('home'));
    await openMeetingPage(page);
    await press();
    assert.equal((await argsOf(page, 'cmd_resummarize_meeting')).length, 1);
    assert.match(await page.locator('#meeting-regen-status').innerText(), /^This sends the transcript to Anthropic/);

    // Ollama on another machine asks; on this one the transcript stays here and it just runs.
    await setAnswers(page, { cmd_summary_provider_state: { value: { provider: 'ollama', model: 'llama3', ollamaUrl: 'http://10.0.0.5:11434' } } });
    await press();
    assert.match(await page.locator('#meeting-regen-status').innerText(), /^This sends the transcript to Ollama at 10\.0\.0\.5, off this computer\./);
    await setAnswers(page, { cmd_summary_provider_state: { value: { provider: 'ollama', model: 'llama3' } } });
    await press();
    await page.waitForFunction(() => document.getElementById('meeting-status').textContent.startsWith('New notes saved.'));
    assert.equal((await argsOf(page, 'cmd_resummarize_meeting')).length, 2);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('copying notes: Markdown with the transcript link of a synced meeting, plain text, action items, a block', async () => {
  const { context, page, problems } = await openWith();
  try {
    await openMeetingPage(page);
    await page.evaluate((p) => PellumTranscriptLink.remember({ [p]: { state: 'synced', web_url: 'https://pellum.example/m/42' } }), PATH);
    await page.locator('#meeting-copy').click();
    await page.waitForFunction(() => window.__copied.length === 1);
    const [markdown] = await copied(page);
    assert.ok(markdown.startsWith('## Summary\n\nWe agreed to ship on Friday [0:44].'));
    assert.ok(markdown.endsWith('\n\n[Full transcript →](https://pellum.example/m/42/transcript)'));
    assert.ok(!markdown.includes('Então'), 'never the transcript itself');
    assert.equal(await page.locator('#meeting-copy').innerText(), 'Copied ✓');
    await page.clock.runFor(1700);
    assert.equal(await page.locator('#meeting-copy').innerText(), 'Copy notes');
    assert.equal(await toast(page), '', 'copying shows no toast');

    await page.locator('#meeting-copy-menu > summary').click();
    await page.locator('#meeting-copy-plain').click();
    await page.locator('#meeting-copy-menu > summary').click();
    await page.locator('#meeting-copy-items').click();
    await page.waitForFunction(() => window.__copied.length === 3);
    const [, plain, items] = await copied(page);
    assert.ok(plain.startsWith('Summary\n\nWe agreed'));
    assert.ok(!/[#*`]/.test(plain));
    assert.ok(plain.endsWith('\n\nFull transcript: https://pellum.example/m/42/transcript'));
    assert.equal(items, '- Send the deck to Bruno [1:05]\n- Book the venue');
    assert.equal(await page.locator('#meeting-copy-menu').evaluate((d) => d.open), false);

    // A block copies as lines: items with "- ", the owner before the time.
    await page.locator('#meeting-sections .nd-block').first().hover();
    await page.locator('#meeting-sections .nd-copy').first().click();
    await page.waitForFunction(() => window.__copied.length === 4);
    assert.equal((await copied(page))[3], '- Send the deck to Bruno — Ana · Friday [1:05]\n- Book the venue');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('adding a note sends it and clears the box; a failure keeps the text', async () => {
  const { context, page, problems } = await openWith({ cmd_annotate_meeting: { error: 'The note is locked.' } });
  try {
    await openMeetingPage(page);
    await page.locator('#meeting-add-note-open').click();
    const box = page.locator('#meeting-add-note-text');
    assert.equal(await box.getAttribute('maxlength'), '2000');
    await box.fill('Ask Bruno about the venue');
    await page.locator('#meeting-add-note-submit').click();
    await page.waitForFunction(() => !document.getElementById('meeting-add-note-status').hidden);
    assert.equal(await page.locator('#meeting-add-note-status').innerText(), 'Couldn’t add that note: The note is locked. It’s still in the box.');
    assert.equal(await box.inputValue(), 'Ask Bruno about the venue');

    await setAnswers(page, { cmd_annotate_meeting: { value: null } });
    await page.locator('#meeting-add-note-submit').click();
    await page.waitForFunction(() => document.getElementById('meeting-add-note-form').hidden);
    assert.deepEqual(await argsOf(page, 'cmd_annotate_meeting'), [
      { path: PATH, text: 'Ask Bruno about the venue' },
      { path: PATH, text: 'Ask Bruno about the venue' },
    ]);
    assert.equal(await box.inputValue(), '');
    assert.equal(await toast(page), 'Note added to your notes.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('leaving the meeting closes its question, its Share panel and a pending cloud question', async () => {
  const share = { available: true, signed_in: true, eligibility: 'shareable', has: { summary: true }, include: { summary: true }, suggested_name: 'Ana', share: null };
  const { context, page, problems } = await openWith({ cmd_share_state: { value: share } });
  const panel = () => page.evaluate(() => ({ path: PellumSharing.current()?.path ?? null, shown: !document.getElementById('share-host').hidden }));
  try {
    await openMeetingPage(page);
    await page.locator('#meeting-share').click();
    assert.deepEqual(await panel(), { path: PATH, shown: true });
    await page.locator('#meeting-more > summary').click();
    await page.locator('#meeting-delete-open').click();
    await page.evaluate(() => (meetingState.cloudAsk = { path: 'x' }));
    await page.evaluate(() => show('home'));
    assert.equal(await page.locator('#meeting-delete-confirm').count(), 0);
    assert.equal(await page.locator('#meeting-more').evaluate((d) => d.open), false);
    assert.equal(await page.evaluate(() => meetingState.cloudAsk), null);
    assert.deepEqual(await panel(), { path: null, shown: false });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the header Share opens the meeting’s Share menu in its place, its panel right under it', async () => {
  const share = { available: true, signed_in: true, eligibility: 'shareable', has: { summary: true }, include: { summary: true }, suggested_name: 'Ana', share: null };
  const { context, page, problems } = await openWith({ cmd_share_state: { value: share } });
  try {
    await openMeetingPage(page);
    const box = (selector) => page.locator(selector).evaluate((el) => el.getBoundingClientRect().toJSON());
    const header = await box('#meeting-share');
    await page.locator('#meeting-share').click();
    await page.clock.runFor(20);
    const shares = await page.$$eval('button, summary', (list) =>
      list.filter((b) => b.offsetParent !== null && /^Share(d)?$/.test(b.textContent.trim())).map((b) => b.id));
    assert.deepEqual(shares, ['share-button']);
    assert.equal(await page.locator('#share-menu').evaluate((d) => d.open), true);
    // The menu's button stands where the header's did, and the panel opens under it,
    // inside the window.
    const button = await box('#share-button');
    const panel = await box('#share-panel');
    assert.ok(Math.abs(button.top - header.top) < 2 && Math.abs(button.left - header.left) < 2, JSON.stringify({ header, button }));
    assert.ok(panel.top >= button.bottom && panel.top - button.bottom < 12, JSON.stringify({ button, panel }));
    assert.ok(panel.left >= 0 && panel.right <= (await page.evaluate(() => window.innerWidth)), JSON.stringify(panel));
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the format menu regenerates in another format; the current one only closes the menu', async () => {
  const { context, page, problems } = await openWith({
    cmd_get_meeting_detail: { value: { ...DETAIL, template: 'meeting' } },
    cmd_summary_provider_state: { value: { provider: 'ollama', model: 'llama3' } },
    cmd_resummarize_meeting: { value: { applied: true, keptEdited: [] } },
  });
  try {
    await openMeetingPage(page);
    const menu = page.locator('#meeting-format');
    assert.equal(await menu.locator('summary').innerText(), 'Format: General');
    await menu.locator('summary').click();
    assert.equal(await menu.locator('button[data-format="meeting"]').getAttribute('aria-pressed'), 'true');
    await menu.locator('button[data-format="meeting"]').click();
    assert.equal(await menu.evaluate((d) => d.open), false);
    assert.deepEqual(await argsOf(page, 'cmd_resummarize_meeting'), []);

    await menu.locator('summary').click();
    await menu.locator('button[data-format="customer-call"]').click();
    await page.waitForFunction(() => document.getElementById('meeting-status').textContent === 'New notes saved.');
    assert.deepEqual(await argsOf(page, 'cmd_resummarize_meeting'), [{ path: PATH, languageOverride: 'auto', template: 'customer-call' }]);
    assert.equal(await menu.evaluate((d) => d.open), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the AI apps switch waits for the selection, follows it, and flips back when a change fails', async () => {
  const { context, page, problems } = await openWith({
    cmd_pellum_mcp_selection: { value: [PATH] },
    cmd_pellum_set_mcp_meeting: { error: 'The selection could not be saved.' },
  });
  try {
    await openMeetingPage(page);
    const box = page.locator('#meeting-mcp');
    await page.waitForFunction(() => !document.getElementById('meeting-mcp').disabled);
    assert.equal(await box.isChecked(), true);
    await page.locator('#meeting-more > summary').click();
    await box.evaluate((b) => b.click());
    await page.waitForFunction(() => !document.getElementById('meeting-mcp').disabled);
    assert.deepEqual(await argsOf(page, 'cmd_pellum_set_mcp_meeting'), [{ path: PATH, selected: false }]);
    assert.equal(await box.isChecked(), true, 'a failed change flips the switch back');
    assert.match(await toast(page), /^The selection could not be saved\./);

    // A failed read says so and leaves the switch off and disabled.
    await setAnswers(page, { cmd_pellum_mcp_selection: { error: 'no access' } });
    await setAnswers(page, { cmd_get_meeting_detail: { value: { ...DETAIL, path: '/other.md' } } });
    await openMeetingPage(page, '/other.md');
    await page.waitForFunction(() => document.getElementById('notice').innerText.startsWith('Could not check MCP access'));
    assert.equal(await toast(page), 'Could not check MCP access: no access');
    assert.deepEqual([await box.isChecked(), await box.isDisabled()], [false, true]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('notes that waited for a provider: one run, stopped by a cause that applies to every meeting, with the count', async () => {
  const ok = { value: { applied: true, keptEdited: [] } };
  const transient = { error: { code: 'summary.timeout', message: 'The provider took too long.', transient: true } };
  const empty = { error: { code: 'summary.empty', message: 'There was nothing to summarize.' } };
  const credits = { error: { code: 'summary.credits', message: 'You are out of credits.', action: 'retry' } };
  const paths = (n) => Array.from({ length: n }, (_, i) => `/home/ana/Pellum/meetings/m${i}.md`);
  const cases = [
    { name: 'all written', paths: paths(2), answers: [ok, ok], calls: 2, toast: 'Wrote notes for 2 meetings.' },
    { name: 'one', paths: paths(1), answers: [ok], calls: 1, toast: 'Wrote notes for 1 meeting.' },
    {
      name: 'a transient failure and an empty meeting go on',
      paths: paths(3),
      answers: [transient, ok, empty],
      calls: 3,
      toast: 'Wrote notes for 1 of 3 meetings. Open the others to see what to do.',
    },
    {
      name: 'credits stop the run',
      paths: paths(4),
      answers: [ok, credits, ok, ok],
      calls: 2,
      toast: 'Wrote notes for 1 of 4 meetings. Open the others to see what to do.',
    },
    { name: 'nothing written: the error with Retry', paths: paths(3), answers: [empty, credits, ok], calls: 2, toast: /^You are out of credits\. \| Retry/ },
    {
      name: 'a blocked path is skipped',
      paths: [...paths(2), PATH],
      blocked: PATH,
      answers: [ok, ok],
      calls: 2,
      toast: 'Wrote notes for 2 meetings.',
    },
  ];
  for (const c of cases) {
    const { context, page, problems } = await openWith({ cmd_summary_pending_meetings: { value: c.paths } });
    try {
      await page.evaluate(([answers, blocked]) => {
        // Each regeneration gets the next answer of the case.
        Object.defineProperty(window.__liveAnswers, 'cmd_resummarize_meeting', { get: () => answers.shift() || { error: 'asked too often' } });
        // Each sentence the toast shows, in turn.
        window.__notices = [];
        const box = document.getElementById('notice');
        new MutationObserver(() => {
          if (!box.hidden && box.textContent) window.__notices.push(box.firstElementChild?.textContent ?? box.textContent);
        }).observe(box, { childList: true, subtree: true, characterData: true, attributes: true });
        if (blocked) meetingState.recovery.set(blocked, { record: null, gone: false });
      }, [c.answers, c.blocked || null]);
      // A second call while the first runs joins it.
      await page.evaluate(() => Promise.all([writePendingNotes(), writePendingNotes()]));
      const sent = await argsOf(page, 'cmd_resummarize_meeting');
      assert.equal(sent.length, c.calls, c.name);
      assert.deepEqual(sent.map((a) => a.path), c.paths.filter((p) => p !== c.blocked).slice(0, c.calls), c.name);
      assert.equal((await argsOf(page, 'cmd_summary_pending_meetings')).length, 1, c.name);
      const n = c.paths.filter((p) => p !== c.blocked).length;
      assert.equal((await page.evaluate(() => window.__notices))[0], `Writing notes for ${n} ${n === 1 ? 'meeting' : 'meetings'}…`, c.name);
      if (c.toast instanceof RegExp) assert.match(await toast(page), c.toast, c.name);
      else assert.equal(await toast(page), c.toast, c.name);
      assert.equal(await page.evaluate(() => meetingState.regenerating.size), 0, c.name);
      await assertGranted(page, 'main');
      assert.deepEqual(problems, [], c.name);
    } finally {
      await context.close();
    }
  }
});
