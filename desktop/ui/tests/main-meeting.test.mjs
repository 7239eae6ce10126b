// The main window's meeting document: opening by path with only the newest request
// drawing, citations that jump to the transcript, outside text kept as text, transcript
// search that ignores accents, the "Writing your notes" line that follows the status,
// and newly written blocks revealed while the meeting is open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { setAnswers, calls, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';
import { PATH, OTHER, DETAIL, openWith, openMeetingPage } from './main-meeting-fixtures.mjs';
import { spyOn, regionCalls } from './main-support.mjs';

useBrowser();

test('a meeting opens as its document: title, meta, badge, notes and citations that jump', async () => {
  const { context, page, problems } = await openWith();
  try {
    await openMeetingPage(page);
    assert.equal(await page.locator('#result-view').isVisible(), true);
    assert.equal(await page.locator('#meeting-title').innerText(), 'Weekly standup');
    assert.deepEqual(await page.locator('#meeting-meta .meeting-chip').allInnerTexts(), ['Today, 09:00', '32:10']);
    assert.equal(await page.locator('#meeting-badge').innerText(), 'Saved · ready to review');
    assert.deepEqual(
      (await calls(page, 'cmd_get_meeting_detail')).map((c) => c.args),
      [{ path: PATH }],
    );

    // "[0:44]." keeps the period with the words; an unsupported time is a plain chip;
    // a bracket that is no time stays as written.
    const first = await page.evaluate(() => {
      const p = document.querySelector('#meeting-summary p');
      return { words: p.firstChild.nodeValue, chip: p.querySelector('.nd-time').tagName };
    });
    assert.deepEqual(first, { words: 'We agreed to ship on Friday.', chip: 'BUTTON' });
    const plain = page.locator('#meeting-summary .nd-time-plain');
    assert.equal(await plain.innerText(), '5:00');
    assert.equal(await plain.getAttribute('title'), 'Not found in this transcript');
    assert.equal(await plain.evaluate((e) => e.tagName), 'SPAN');
    assert.match(await page.locator('#meeting-summary').innerText(), /The budget stays \[9:99\] as planned\./);

    // The chip lands on the nearest line up to a minute before it, in the Transcript tab.
    await page.locator('#meeting-summary button.nd-time').click();
    assert.equal(await page.locator('#meeting-tab-transcript').getAttribute('aria-selected'), 'true');
    assert.equal(await page.locator('#meeting-notes-panel').isHidden(), true);
    const target = await page.evaluate(() => {
      const t = document.querySelector('#meeting-transcript .nd-target');
      return { seconds: t.dataset.seconds, focused: document.activeElement === t };
    });
    assert.deepEqual(target, { seconds: '40', focused: true });

    // The speaker map names the speaker; the saved line's characters stay as they are.
    const line = await page.evaluate(() => {
      const row = document.querySelector('#meeting-transcript .nd-tline');
      return { who: row.querySelector('.nd-speaker').dataset.label, text: row.textContent.replace(/^.*?\[/, '[') };
    });
    assert.deepEqual(line, { who: 'Ana', text: '[SPEAKER_0 0:40] Então, vamos lançar na sexta.' });

    // The tab list moves with the arrow keys and Home/End.
    await page.locator('#meeting-tab-transcript').focus();
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.locator('#meeting-tab-notes').getAttribute('aria-selected'), 'true');
    await page.keyboard.press('End');
    assert.equal(await page.locator('#meeting-tab-transcript').getAttribute('aria-selected'), 'true');

    assert.deepEqual(await missingTranslations(page, ['meeting-doc']), []);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the meta line carries the space chip: the meeting\'s space, a move made from it, none for a note', async () => {
  const space = (id, name) => ({ id, name, color: 'blue', description: '', keywords: [], people: [], created_at: '', count: 1 });
  const filed = (id) => ({ version: 1, spaces: [space('acme', 'Acme'), space('beta', 'Beta')], assignments: id ? { [PATH]: id } : {}, dismissed: {}, read_only: false });
  const { context, page, problems } = await openWith({ cmd_spaces_state: { value: filed('acme') }, cmd_spaces_assign: { value: null } });
  try {
    await openMeetingPage(page);
    const chip = page.locator('#meeting-meta #meeting-space .space-chip-button');
    assert.equal(await chip.getAttribute('aria-label'), 'Space: Acme. Move to another space');

    // Its Move to menu opens whole inside the column, wherever the chip stands.
    await chip.click();
    const cut = await page.evaluate(() => {
      const panel = document.querySelector('#meeting-space .menu-panel');
      const box = panel.getBoundingClientRect();
      const column = document.getElementById('result-view').getBoundingClientRect();
      const items = [...panel.querySelectorAll('button')].filter((b) => {
        const r = b.getBoundingClientRect();
        return !b.contains(document.elementFromPoint(r.left + 4, r.top + r.height / 2));
      });
      return { inside: box.left >= column.left && box.right <= column.right, hidden: items.map((b) => b.textContent) };
    });
    assert.deepEqual(cut, { inside: true, hidden: [] });
    // Moving from the chip redraws it in the same place, and a redraw of the meeting keeps it.
    await setAnswers(page, { cmd_spaces_state: { value: filed('beta') } });
    await page.locator('#meeting-space .space-move', { hasText: 'Beta' }).click();
    await page.waitForFunction(() => /Beta/.test(document.querySelector('#meeting-space .space-chip-button')?.getAttribute('aria-label')));
    assert.deepEqual((await calls(page, 'cmd_spaces_assign')).map((c) => c.args), [{ path: PATH, spaceId: 'beta', fromSuggestion: false }]);
    await page.evaluate(() => refreshOpenMeeting());
    assert.equal(await chip.getAttribute('aria-label'), 'Space: Beta. Move to another space');

    // A note takes the view: the meeting's chip is dropped.
    await setAnswers(page, { cmd_get_meeting_detail: { value: { ...DETAIL, path: OTHER, title: 'A note', content_type: 'note' } } });
    await page.evaluate((p) => openMeeting(p), OTHER);
    assert.equal(await page.locator('#meeting-space').evaluate((h) => h.hidden && !h.childElementCount), true);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a synced meeting: the cloud mark beside the title survives a redraw, and More actions offers its web link', async () => {
  const url = 'https://pellum.example/m/42';
  const { context, page, problems } = await openWith({
    cmd_cloud_status: { value: { available: true, phase: 'signed_in', email: 'ana@example.com', method: 'google', enabled: true, indicator: { kind: 'up_to_date' }, ai_notes: { on: false } } },
    cmd_share_list: { value: { available: true, signed_in: true, shares: [] } },
    cmd_cloud_meeting_states: { value: { [PATH]: { state: 'synced', web_url: url } } },
    cmd_cloud_open_web: { value: null },
  });
  const mark = () => page.evaluate(() => document.querySelector('#meeting-title > .cloud-mark')?.dataset.cloudState ?? null);
  const webItems = () => page.locator('#meeting-web-items:not([hidden]) button').allInnerTexts();
  try {
    await openMeetingPage(page);
    await page.waitForSelector('#meeting-title > .cloud-mark');
    assert.equal(await mark(), 'synced');
    assert.equal(await page.locator('#meeting-title').innerText(), 'Weekly standup');
    await page.locator('#meeting-more > summary').click();
    assert.deepEqual(await webItems(), ['Open on the web', 'Copy link for me']);
    assert.deepEqual(await missingTranslations(page, ['meeting-web-items']), []);
    await page.locator('#meeting-web-items').getByRole('button', { name: 'Open on the web' }).click();
    assert.deepEqual((await calls(page, 'cmd_cloud_open_web')).map((c) => c.args), [{ url }]);

    // A redraw whose state read fails keeps what was known.
    await setAnswers(page, { cmd_cloud_meeting_states: { error: 'offline' } });
    await page.evaluate(() => refreshOpenMeeting());
    await page.clock.runFor(20);
    assert.equal(await mark(), 'synced');

    // Another meeting starts without them until its own state says so.
    await setAnswers(page, { cmd_cloud_meeting_states: { value: {} }, cmd_get_meeting_detail: { value: { ...DETAIL, path: OTHER, title: 'Planning' } } });
    await openMeetingPage(page, OTHER);
    await page.clock.runFor(20);
    assert.equal(await mark(), null);
    assert.deepEqual(await webItems(), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('outside text in the title, summary, sections and transcript stays text', async () => {
  const hostile = {
    ...DETAIL,
    title: SENTINEL,
    call_app: SENTINEL,
    duration: SENTINEL,
    sections: [
      { heading: 'Summary', content: `${SENTINEL}\n\n[a link](https://example.com) and <a href="https://example.com">raw</a>` },
      { heading: SENTINEL, content: `- ${SENTINEL}` },
      { heading: 'Transcript', content: `[0:01] ${SENTINEL}` },
    ],
    action_items: [{ task: SENTINEL, assignee: SENTINEL }],
  };
  const { context, page, problems } = await openWith({ cmd_get_meeting_detail: { value: hostile } });
  try {
    await openMeetingPage(page);
    const seen = await page.evaluate(() => ({
      ran: window.__ran,
      made: document.querySelectorAll('#result-view img, #result-view b, #result-view a, #result-view script').length,
      title: document.getElementById('meeting-title').textContent,
      summary: document.getElementById('meeting-summary').textContent,
      transcript: document.getElementById('meeting-transcript').textContent,
    }));
    assert.equal(seen.ran, undefined);
    assert.equal(seen.made, 0);
    assert.equal(seen.title, SENTINEL);
    assert.ok(seen.summary.includes('<script>window.__ran=1</script>'));
    assert.ok(seen.summary.includes('[a link](https://example.com)'));
    assert.ok(seen.transcript.includes('<b>bold</b>'));
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('only the newest open draws; a note goes to the note canvas; a deleted path draws nothing', async () => {
  const note = { ...DETAIL, path: OTHER, title: 'A quick note', content_type: 'note' };
  const { context, page, problems } = await openWith({}, { setup: spyOn(['showNoteCanvas']) });
  try {
    // Two opens in a row: the first answer arrives while the second is newer.
    const titles = await page.evaluate(async () => {
      const seen = [];
      new MutationObserver(() => seen.push(document.getElementById('meeting-title').textContent)).observe(
        document.getElementById('meeting-title'),
        { childList: true, characterData: true, subtree: true },
      );
      window.__liveAnswers.cmd_get_meeting_detail = { value: { ...pellum.detail, path: 'x', title: 'first' } };
      const a = openMeeting('/first.md');
      window.__liveAnswers.cmd_get_meeting_detail = { value: { path: '/second.md', title: 'second', sections: [], status: 'complete' } };
      const b = openMeeting('/second.md');
      await Promise.all([a, b]);
      return seen;
    });
    assert.deepEqual(titles, ['second']);

    await setAnswers(page, { cmd_get_meeting_detail: { value: note } });
    await page.evaluate((p) => openMeeting(p, { focus: false }), OTHER);
    assert.deepEqual(
      (await regionCalls(page, 'showNoteCanvas')).map(({ args: [detail, options] }) => [detail.title, options]),
      [['A quick note', { focus: false }]],
    );
    assert.equal(await page.locator('#meeting-doc').isHidden(), true);
    assert.equal(await page.evaluate(() => pellum.view), 'result');

    // A meeting deleted in this window is never drawn again.
    await page.evaluate((p) => meetingState.deleted.add(p), PATH);
    await setAnswers(page, { cmd_get_meeting_detail: { value: DETAIL } });
    const before = (await calls(page, 'cmd_get_meeting_detail')).length;
    await page.evaluate((p) => openMeeting(p), PATH);
    assert.equal((await calls(page, 'cmd_get_meeting_detail')).length, before);
    assert.equal(await page.evaluate(() => meetingWasDeletedHere('/home/ana/Pellum/meetings/2026-03-02 weekly standup.md')), true);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('transcript search ignores accents and case, marks the saved characters and wraps', async () => {
  const { context, page, problems } = await openWith();
  try {
    await openMeetingPage(page);
    assert.equal(await page.evaluate(() => focusTranscriptSearch()), true);
    assert.equal(await page.locator('#meeting-tab-transcript').getAttribute('aria-selected'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'meeting-search');

    await page.keyboard.type('ENTAO');
    const marks = () => page.locator('#meeting-transcript mark.nd-match').allInnerTexts();
    assert.deepEqual(await marks(), ['Então', 'então']);
    const status = () => page.locator('#meeting-search-status').innerText();
    assert.equal(await status(), '1 of 2');
    await page.keyboard.press('Enter');
    assert.equal(await status(), '2 of 2');
    await page.keyboard.press('Enter');
    assert.equal(await status(), '1 of 2', 'Enter wraps to the first match');
    await page.keyboard.press('Shift+Enter');
    assert.equal(await status(), '2 of 2', 'Shift-Enter wraps to the last');
    await page.locator('#meeting-search-prev').click();
    assert.equal(await status(), '1 of 2');
    // Marking leaves the line's characters exactly as saved.
    assert.equal(
      await page.locator('#meeting-transcript .nd-tline').first().evaluate((e) => e.querySelector('.nd-words').textContent),
      'Então, vamos lançar na sexta.',
    );

    await page.locator('#meeting-search').fill('zebra');
    assert.equal(await status(), 'No matches');
    assert.equal(await page.locator('#meeting-search-next').isDisabled(), true);
    assert.equal(await page.locator('#meeting-search-prev').isDisabled(), true);

    // Ctrl+Shift+T's toggle, and the field empties when another meeting opens.
    assert.equal(await page.evaluate(() => toggleNotesTranscript()), true);
    assert.equal(await page.locator('#meeting-tab-notes').getAttribute('aria-selected'), 'true');
    await setAnswers(page, { cmd_get_meeting_detail: { value: { ...DETAIL, path: OTHER, title: 'Planning' } } });
    await openMeetingPage(page, OTHER);
    await page.waitForFunction(() => document.getElementById('meeting-title').textContent === 'Planning');
    assert.equal(await page.locator('#meeting-search').inputValue(), '');
    assert.deepEqual(await missingTranslations(page, ['meeting-doc']), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('while notes are written the line follows the stage, and new blocks fade in when they arrive', async () => {
  const pending = {
    ...DETAIL,
    status: 'processing',
    sections: [DETAIL.sections[2]],
    action_items: [],
  };
  const { context, page, problems } = await openWith({ cmd_get_meeting_detail: { value: pending } });
  try {
    await openMeetingPage(page);
    assert.equal(await page.locator('#meeting-badge').innerText(), 'Preparing your notes');
    assert.equal(await page.locator('#meeting-writing').isVisible(), true);
    const line = () => page.locator('#meeting-writing-line').innerText();
    assert.equal(await line(), 'Audio saved · transcribing on this computer');
    for (const [stage, want] of [
      ['transcribing', 'Transcribing on this computer…'],
      ['diarizing', 'Transcribed on this computer · matching speakers…'],
      ['summarizing', 'Transcribed on this computer · finding decisions…'],
      ['saving', 'Transcribed on this computer · finding decisions…'],
    ]) {
      await page.evaluate((s) => {
        pellum.status = { processingStage: s };
        pellumBus.emit('status', pellum.status, 'processing');
      }, stage);
      assert.equal(await line(), want, stage);
    }
    assert.equal(await page.locator('#meeting-status').innerText(), 'Pellum is writing notes from the transcript.');
    assert.equal(await page.locator('#meeting-missing').isHidden(), true, 'no missing-notes card while notes are written');
    assert.equal(await page.locator('#followup').isHidden(), true);

    // The notes arrive while the person watches: the new blocks fade in.
    await setAnswers(page, { cmd_get_meeting_detail: { value: DETAIL } });
    await deliver(page, 'artifacts:changed', null);
    await page.waitForFunction(() => document.getElementById('meeting-writing').hidden);
    assert.ok(await page.locator('#meeting-summary-block .nf-reveal').count() > 0);
    assert.equal(await page.locator('#meeting-caveat').isVisible(), true);

    // A finished meeting opened from a list shows as it is.
    await page.evaluate(() => show('home'));
    await openMeetingPage(page);
    assert.equal(await page.locator('#meeting-doc .nf-reveal').count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a meeting without notes says where the transcript is, and its badge follows the status', async () => {
  const bare = { ...DETAIL, sections: [DETAIL.sections[2]], action_items: [] };
  const { context, page, problems } = await openWith({ cmd_get_meeting_detail: { value: bare } });
  try {
    const cases = [
      ['complete', 'Transcript saved'],
      ['transcript-only', 'Transcript saved'],
      ['partial', 'Saved · needs review'],
      ['needs-review', 'Saved · needs review'],
      ['failed', 'Couldn’t finish'],
      ['pending', 'Preparing your notes'],
    ];
    for (const [status, badge] of cases) {
      await setAnswers(page, { cmd_get_meeting_detail: { value: { ...bare, status } } });
      await page.evaluate(() => show('home'));
      await openMeetingPage(page);
      assert.equal(await page.locator('#meeting-badge').innerText(), badge, status);
    }
    await setAnswers(page, { cmd_get_meeting_detail: { value: bare } });
    await page.evaluate(() => show('home'));
    await openMeetingPage(page);
    assert.equal(await page.locator('#meeting-transcript-hint').isVisible(), true);
    assert.equal(await page.locator('#meeting-caveat').isHidden(), true);
    assert.equal(await page.locator('#meeting-missing').innerText().then((t) => t.split('\n')[0]), 'Pellum hasn’t written notes for this meeting yet.');
    assert.deepEqual(await missingTranslations(page, ['meeting-doc']), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the title edit renames through the palette\'s rename: Escape keeps the title, a refusal stays beside it, Enter saves', async () => {
  const RENAMED = '/home/ana/Pellum/meetings/2026-03-02 release review.md';
  const { context, page, problems } = await openWith({ cmd_list_meetings: { value: [] } });
  try {
    await openMeetingPage(page);
    const input = page.locator('#meeting-rename-input');
    const renames = () => calls(page, 'palette_execute');

    // Escape leaves the title as it was and stays in the meeting.
    await page.locator('#meeting-rename-open').click();
    assert.equal(await input.inputValue(), 'Weekly standup');
    assert.equal(await input.evaluate((e) => document.activeElement === e), true);
    assert.equal(await page.locator('#meeting-title').isHidden(), true);
    await input.fill('Something else');
    await input.press('Escape');
    assert.equal(await page.locator('#meeting-rename-form').isHidden(), true);
    assert.equal(await page.locator('#meeting-title').innerText(), 'Weekly standup');
    assert.equal(await page.locator('#result-view').isVisible(), true);
    assert.deepEqual(await renames(), []);

    // Leaving the meeting closes an open edit; coming back shows the title.
    await page.locator('#meeting-rename-open').click();
    await page.evaluate(() => show('home'));
    await openMeetingPage(page);
    assert.deepEqual([await page.locator('#meeting-rename-form').isHidden(), await page.locator('#meeting-title').isVisible()], [true, true]);

    // The same title closes the edit without a call.
    await page.locator('#meeting-rename-open').click();
    await input.press('Enter');
    assert.equal(await page.locator('#meeting-rename-form').isHidden(), true);
    assert.deepEqual(await renames(), []);

    // A refusal is shown beside the edit, which keeps what was typed.
    await setAnswers(page, { palette_execute: { error: 'rename failed: new title contains newlines' } });
    await page.locator('#meeting-rename-open').click();
    await input.fill('Release review');
    await input.press('Enter');
    await page.waitForFunction(() => document.getElementById('meeting-rename-status').dataset.tone === 'error');
    assert.equal(await page.locator('#meeting-rename-status').innerText(), 'Couldn’t rename this meeting: rename failed: new title contains newlines');
    assert.equal(await input.inputValue(), 'Release review');
    assert.deepEqual(await missingTranslations(page, ['meeting-doc']), []);

    // Enter saves: the meeting named in the ui context, the new file opened, the lists read again.
    const listed = (await calls(page, 'cmd_list_meetings')).length;
    await setAnswers(page, {
      palette_execute: { value: { kind: 'meeting-renamed', oldPath: PATH, newPath: RENAMED } },
      cmd_get_meeting_detail: { value: { ...DETAIL, path: RENAMED, title: 'Release review' } },
    });
    await input.press('Enter');
    await page.waitForFunction(() => document.getElementById('meeting-title').textContent === 'Release review');
    const action = { id: 'rename-current-meeting', new_title: 'Release review' };
    assert.deepEqual((await renames()).map((c) => c.args), [{ ui: { currentMeeting: PATH }, action }, { ui: { currentMeeting: PATH }, action }]);
    assert.deepEqual((await calls(page, 'cmd_get_meeting_detail')).at(-1).args, { path: RENAMED });
    assert.equal((await calls(page, 'cmd_list_meetings')).length, listed + 1);
    assert.equal(await page.locator('#meeting-rename-form').isHidden(), true);
    assert.equal(await page.evaluate(() => meetingState.path), RENAMED);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('on the Transcript tab the search bar never covers the toolbar or its open More actions menu', async () => {
  const lines = Array.from({ length: 120 }, (_, i) => `[${Math.floor(i / 2)}:${String((i % 2) * 30).padStart(2, '0')}] line ${i}`).join('\n');
  const detail = { ...DETAIL, sections: [DETAIL.sections[0], { heading: 'Transcript', content: lines }] };
  // The controls of `selector` whose middle another element covers.
  const covered = (page, selector) =>
    page.evaluate((sel) => {
      const hit = (el) => {
        const r = el.getBoundingClientRect();
        return el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + Math.min(r.height / 2, 8)));
      };
      return [...document.querySelectorAll(sel)].filter((el) => el.getClientRects().length && !hit(el)).map((el) => el.id || el.textContent.trim());
    }, selector);
  // The widest toolbar on one row, and one wrapped to two.
  for (const width of [1040, 760]) {
    const { context, page, problems } = await openWith({ cmd_get_meeting_detail: { value: detail } }, { width, height: 640 });
    try {
      await openMeetingPage(page);
      await page.click('#meeting-tab-transcript');
      // Scrolled far enough that both sticky bars stand at their tops.
      await page.evaluate(() => {
        for (let el = document.getElementById('meeting-transcript'); el; el = el.parentElement) el.scrollTop = 900;
        document.scrollingElement.scrollTop = 900;
      });
      await page.clock.runFor(50);
      assert.deepEqual(await covered(page, '#meeting-toolbar summary, #meeting-toolbar > button, #meeting-search'), [], `width ${width}`);
      await page.evaluate(() => (document.getElementById('meeting-more').open = true));
      assert.deepEqual(await covered(page, '#meeting-more .menu-panel button:not([hidden]), #meeting-more select'), [], `width ${width}, menu open`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});
