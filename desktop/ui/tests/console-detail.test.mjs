// The console's meeting detail view against the live mock with a paused clock: what a
// note shows and what it leaves out, request-numbered opens, the two-step Resummarize
// and its report (only into the view it started from), the speaker actions, the input
// dialog, draft creation, and note text shown as text in every language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openConsole, withStorage, text } from './console-support.mjs';
import { setAnswers, calls, assertGranted, SENTINEL, missingTranslations } from './live-answers.mjs';

useBrowser();

const PATH = '/home/me/Meetings/2026-03-02-standup.md';
const MEETING = {
  path: PATH,
  title: 'Weekly standup',
  date: '2026-03-02T09:30:00Z',
  duration: '24:10',
  content_type: 'meeting',
  status: 'complete',
  calendar_event: 'Standup',
  attendees: ['Ana', 'Bo', 'Cy'],
  decisions: [
    { topic: 'Release', text: 'Ship on Friday' },
    { topic: null, text: 'Keep the beta' },
  ],
  action_items: [
    { assignee: 'Ana', task: 'Write the notes', due: 'Fri', status: 'DONE' },
    { assignee: 'Bo', task: 'Book the room', due: null, status: 'open' },
  ],
  context: 'Third standup of the quarter.',
  speaker_map: [
    { speaker_label: 'SPEAKER_1', name: 'SPEAKER_1', confidence: 'high' },
    { speaker_label: 'SPEAKER_2', name: 'Ana Lima', confidence: 'high' },
    { speaker_label: 'SPEAKER_3', name: 'Bo', confidence: 'medium' },
  ],
  related_people: ['Ana Lima'],
  related_topics: ['release'],
  related_commitments: [{ who: 'Bo', what: 'Send the deck', by_date: 'Mon', path: '/home/me/Meetings/older.md' }],
  related_meetings: [{ title: 'Planning', date: '2026-02-23', path: '/home/me/Meetings/planning.md' }],
  adjacent_artifacts: [{ filename: 'memo.md', kind: 'debrief-memo', reviewAvailable: true, path: '/home/me/Meetings/memo.md' }],
  capture: null,
  debrief: 'not-applicable',
  sections: [
    { heading: 'Summary', content: 'We agreed to ship.' },
    { heading: 'Transcript', content: '' },
  ],
};
const ANSWERS = {
  cmd_get_meeting_detail: { value: MEETING },
  cmd_resummarize_status: { value: { running: false, path: null } },
  cmd_open_file: { value: null },
};

// Answers the named commands after a delay of the page's clock, one scripted step per
// call; the call still reaches the mock, so it is recorded and checked against the grants.
function script(page, steps) {
  return page.evaluate((s) => {
    const original = window.__pellumShellInvoke;
    window.__pellumShellInvoke = (name, args) => {
      const queue = s[name];
      if (!queue || !queue.length) return original(name, args);
      const step = queue.shift();
      original(name, args).catch(() => {});
      return new Promise((resolve, reject) =>
        setTimeout(() => ('error' in step ? reject(step.error) : resolve(step.value)), step.ms || 0),
      );
    };
  }, steps);
}
// Stands in for another region's global and records its calls.
function stub(page, name, answer) {
  return page.evaluate(
    ({ n, a }) => {
      window.__stubbed = window.__stubbed || {};
      window.__stubbed[n] = [];
      window[n] = (...args) => {
        window.__stubbed[n].push(JSON.parse(JSON.stringify(args)));
        return a;
      };
    },
    { n: name, a: answer },
  );
}
const stubCalls = (page, name) => page.evaluate((n) => (window.__stubbed || {})[n] || [], name);
// What the detail's own layers show that a catalog lacks (the frame around them is
// another region's). Read in English: the helper compares English texts.
const missingHere = (page) => missingTranslations(page, ['detail-overlay', 'template-picker-overlay', 'input-dialog-overlay']);
const open = (page, path = PATH) => page.evaluate((p) => openMeeting(p), path);
const feedback = (page) => page.locator('#detail-feedback').innerText();
const cardTitles = (page) => page.locator('#detail-body .detail-card-title').allInnerTexts();

test('a note shows its chips and cards, offers Remember only for a real name and Confirm below high confidence', async () => {
  const { context, page, problems } = await openConsole(ANSWERS);
  try {
    assert.equal(await open(page), 'rendered');
    assert.equal(await page.locator('#detail-overlay').getAttribute('class'), 'overlay active');
    assert.equal(await text(page, '#detail-title'), 'Weekly standup');
    assert.equal(await page.locator('#detail-title').getAttribute('title'), 'Weekly standup');
    const chips = await page.locator('#detail-chips .detail-chip').allInnerTexts();
    assert.equal(chips.length, 5, 'date, duration, type, calendar event, attendees; a complete status is left out');
    assert.match(chips[0], /^Mar 2, \d\d:30$/, 'in the desktop’s 24-hour clock');
    assert.deepEqual(chips.slice(1), ['24:10', 'meeting', 'Standup', '3 attendees']);
    assert.deepEqual(await cardTitles(page), [
      'Decisions', 'Next steps', 'Context', 'Speakers', 'Related People', 'Related Topics', 'Open Commitments',
      'Nearby Meetings', 'Adjacent Artifacts', 'Summary', 'Transcript',
    ]);
    const rows = (title) => page.locator('.detail-section-card', { has: page.locator(`h3:text-is("${title}")`) }).locator('.detail-row');
    // A decision reads as the main window shows it: no bracketed topic before its words.
    assert.deepEqual(await rows('Decisions').allInnerTexts(), ['Ship on Friday', 'Keep the beta']);
    const steps = await rows('Next steps').allInnerTexts();
    assert.deepEqual(steps.map((s) => s.replace(/\s+/g, ' ')), ['☑ Ana: Write the notes · Fri', '☐ Bo: Book the room']);
    assert.equal(await rows('Next steps').first().locator('.done').count(), 1, 'a done item is struck through');
    assert.match(await rows('Open Commitments').innerText(), /Bo: Send the deck · Mon\s+Source/);
    assert.match(await rows('Adjacent Artifacts').innerText(), /memo\.md · debrief-memo · review ready\s+Open/);
    assert.equal(await page.locator('.detail-note-section .detail-empty').innerText(), 'No content');

    const speakers = await rows('Speakers').evaluateAll((els) =>
      els.map((r) => [r.querySelector('.detail-speaker-label').textContent, [...r.querySelectorAll('button')].map((b) => b.textContent)]),
    );
    assert.deepEqual(speakers, [
      ['SPEAKER_1', []],
      ['SPEAKER_2', ['Remember']],
      ['SPEAKER_3', ['Confirm']],
    ]);
    assert.equal(await text(page, '.detail-closing-text'), 'Have questions about this meeting?');

    const persisted = (await calls(page, 'cmd_set_recall_workspace_state')).map((c) => c.args.currentMeetingPath);
    assert.deepEqual(persisted, [PATH]);
    assert.equal(await page.evaluate(() => consoleState.openMeetingPath), PATH);
    await page.click('#detail-close');
    assert.equal(await page.locator('#detail-overlay').getAttribute('class'), 'overlay');
    const last = (await calls(page, 'cmd_set_recall_workspace_state')).at(-1).args;
    assert.equal(last.currentMeetingPath, '');
    assert.deepEqual(Object.keys(last).sort(), ['currentMeetingPath', 'openArtifactPath', 'recallExpanded', 'recallPhase', 'recallRatio']);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a confirmed speaker name an edit set aside is said among the speakers, in the interface’s language', async () => {
  const reasons = [
    'SPEAKER_3 was confirmed as Bo Chen on lines that have changed since; that name is set aside.',
    'SPEAKER_4 was confirmed as Cy on another version of the note; that name is set aside.',
  ];
  const setAside = [
    { label: 'SPEAKER_3', name: 'Bo Chen', reason: reasons[0] },
    { label: 'SPEAKER_4', name: 'Cy', reason: reasons[1] },
  ];
  for (const [name, detail, want] of [
    ['beside the speakers the note names', MEETING, ['SPEAKER_1', 'SPEAKER_2', 'SPEAKER_3', ...reasons]],
    ['with no speaker of the note named', { ...MEETING, speaker_map: [] }, reasons],
  ]) {
    const { context, page, problems } = await openConsole({ ...ANSWERS, cmd_get_meeting_detail: { value: { ...detail, speakers_set_aside: setAside } } });
    try {
      assert.equal(await open(page), 'rendered');
      // The Speakers card, found by what it holds: its heading is translated below.
      const card = page.locator('.detail-section-card', { has: page.locator('.detail-set-aside') });
      assert.equal(await card.locator('h3').textContent(), 'Speakers', name);
      const rows = () => card.locator('.detail-row').evaluateAll((els) => els.map((r) => (r.querySelector('.detail-speaker-label') || r).textContent));
      assert.deepEqual(await rows(), want, name);
      assert.deepEqual(await missingHere(page), [], name);
      await page.evaluate(() => window.OrvaneI18n.setLocale('pt-BR'));
      const said = (await rows()).filter((r) => !r.startsWith('SPEAKER_') || r.includes(' '));
      assert.deepEqual(said, [
        'SPEAKER_3 foi confirmado como Bo Chen em falas que mudaram desde então; esse nome foi deixado de lado.',
        'SPEAKER_4 foi confirmado como Cy em outra versão da nota; esse nome foi deixado de lado.',
      ], name);
      assert.deepEqual(problems, [], name);
    } finally {
      await context.close();
    }
  }
});

test('what the summariser leaves rough reads clean: no placeholder owner, no topic before a decision, dates to the minute, Markdown drawn', async () => {
  const rough = {
    ...MEETING,
    decisions: [
      { topic: 'keep pilot price and', text: 'Keep pilot price and the discount for Q3' },
      { topic: 'Release', text: 'Ship on Friday' },
    ],
    action_items: [
      { assignee: 'unassigned', task: 'Draft the memo', status: 'open' },
      { assignee: 'Ana', task: 'Send the deck', status: 'open' },
    ],
    related_meetings: [{ title: 'Planning', date: '2026-02-23T10:00:00.123456789Z', path: '/home/me/Meetings/planning.md' }],
    sections: [{ heading: 'Summary', content: '### Pricing\n\n- Keep the pilot price' }],
  };
  const { context, page, problems } = await openConsole({ ...ANSWERS, cmd_get_meeting_detail: { value: rough } });
  try {
    await open(page);
    const rows = (title) => page.locator('.detail-section-card', { has: page.locator(`h3:text-is("${title}")`) }).locator('.detail-row');
    assert.deepEqual(await rows('Decisions').allInnerTexts(), ['Keep pilot price and the discount for Q3', 'Ship on Friday']);
    assert.deepEqual((await rows('Next steps').allInnerTexts()).map((s) => s.replace(/\s+/g, ' ')), ['☐ Draft the memo', '☐ Ana: Send the deck']);
    assert.match(await rows('Nearby Meetings').innerText(), /^Planning · Feb 23, \d\d:00\s+Open$/);
    const summary = page.locator('.detail-note-section .detail-section-content');
    assert.equal(await summary.locator('h3').innerText(), 'Pricing');
    assert.equal(await summary.locator('li').innerText(), 'Keep the pilot price');
    assert.doesNotMatch(await summary.innerText(), /###/);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a no-capture meeting hides its transcript, and its pending debrief runs and leaves the view', async () => {
  const sensitive = {
    ...MEETING,
    capture: 'none',
    debrief: 'pending',
    content_type: 'memo',
    attendees: ['Ana'],
    sections: [{ heading: 'TRANSCRIPT', content: 'should not show' }],
  };
  const { context, page } = await openConsole({ ...ANSWERS, cmd_get_meeting_detail: { value: sensitive } });
  try {
    await open(page);
    assert.ok((await cardTitles(page)).includes('Sensitive Meeting'));
    assert.equal(await page.locator('#detail-body').getByText('should not show').count(), 0);
    assert.equal(await page.locator('#detail-body').getByText('No transcript content available for this recording.').count(), 0);
    assert.equal(await page.locator('#detail-chips .detail-chip').last().innerText(), '1 attendee');
    assert.equal(await text(page, '.detail-closing-text'), 'Have questions about this memo?');
    await page.click('button:text-is("Run debrief")');
    await page.clock.runFor(10);
    assert.match(await feedback(page), /^Could not start debrief: /, 'the command has not landed: said in the error tone');
    assert.equal(await page.locator('#detail-feedback').getAttribute('class'), 'detail-feedback error');

    await setAnswers(page, { cmd_run_meeting_debrief: { value: null } });
    await page.click('button:text-is("Run debrief")');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_run_meeting_debrief')).at(-1).args, { path: PATH });
    assert.equal(await page.evaluate(() => isOverlayOpen('detail-overlay')), false);
  } finally {
    await context.close();
  }
});

test('a slower earlier open never replaces a newer one, and an unreadable note opens in the editor instead', async () => {
  const { context, page } = await openConsole(ANSWERS);
  try {
    await script(page, {
      cmd_get_meeting_detail: [
        { ms: 900, value: { ...MEETING, path: '/a.md', title: 'Slow A' } },
        { ms: 100, value: { ...MEETING, path: '/b.md', title: 'Fast B' } },
        { ms: 10, error: 'Meeting not found' },
      ],
    });
    const results = page.evaluate(() => Promise.all([openMeeting('/a.md'), openMeeting('/b.md')]));
    await page.clock.runFor(1000);
    assert.deepEqual(await results, ['superseded', 'rendered']);
    assert.equal(await text(page, '#detail-title'), 'Fast B');
    assert.equal(await page.evaluate(() => consoleState.openMeetingPath), '/b.md');

    const failed = page.evaluate(() => openMeeting('/gone.md'));
    await page.clock.runFor(50);
    assert.equal(await failed, 'failed');
    assert.deepEqual((await calls(page, 'cmd_open_file')).at(-1).args, { path: '/gone.md' });
    assert.equal(await text(page, '#detail-title'), 'Fast B', 'the overlay keeps what it showed');
  } finally {
    await context.close();
  }
});

test('a double click on Resummarize arms and confirms on the same spot, then reports what changed', async () => {
  const result = {
    sectionsReplaced: ['Commitments', 'Summary', 'Decisions'],
    sectionsWritten: ['Summary', 'Decisions', 'Open Questions'],
    durationMs: 12345,
    backup: '/home/me/.orvane/backups/2026-03-02-standup.20260302T100000.md',
    mergeNotes: [
      { kind: 'action_item', disposition: 'carried-with-conflict', previous: 'Book the room', detail: 'edited by you' },
      { kind: 'custom', disposition: 'odd' },
    ],
    refreshWarnings: ['search index', 'people graph'],
  };
  const { context, page, problems } = await openConsole({ ...ANSWERS, cmd_resummarize_meeting: { value: result } });
  try {
    await stub(page, 'loadMeetings');
    await open(page);
    const button = page.locator('#detail-resummarize');
    const before = await button.boundingBox();
    await script(page, { cmd_resummarize_meeting: [{ ms: 3000, value: result }] });
    await button.dblclick();
    assert.equal(await button.innerText(), 'Resummarizing…');
    assert.equal(await button.getAttribute('aria-disabled'), 'true');
    const after = await button.boundingBox();
    assert.deepEqual([after.x, after.y], [before.x, before.y], 'the card and the button are pinned under the pointer');
    assert.equal(await feedback(page), 'Resummarizing… this can take a minute.');
    await page.clock.runFor(3100);
    assert.deepEqual((await calls(page, 'cmd_resummarize_meeting')).map((c) => c.args), [{ path: PATH }]);
    assert.equal((await calls(page, 'cmd_get_meeting_detail')).length, 2, 'the meeting was read again from disk');
    const lines = await page.locator('#detail-feedback .detail-feedback-line').allInnerTexts();
    assert.deepEqual(lines, [
      'Summary rewritten in 12.3s — replaced Summary, Decisions. Created Open Questions. Removed Commitments — the new pass found none.',
      'Backup: 2026-03-02-standup.20260302T100000.md',
      'Review 2 items where the new pass differed from your edits:',
      '- Action item “Book the room” — kept your version: edited by you',
      '- custom — odd',
      'Derived views need attention: search index | people graph',
    ]);
    assert.deepEqual(
      await page.locator('#detail-feedback .detail-feedback-line').evaluateAll((els) => els.map((e) => e.className)),
      [
        'detail-feedback-line',
        'detail-feedback-line',
        'detail-feedback-line detail-feedback-spaced',
        'detail-feedback-line detail-feedback-note',
        'detail-feedback-line detail-feedback-note',
        'detail-feedback-line',
      ],
    );
    await page.clock.runFor(10000);
    assert.equal(await page.locator('#detail-feedback').isVisible(), true, 'the report stays until the user leaves');
    assert.equal(await button.innerText(), 'Resummarize');
    assert.equal((await stubCalls(page, 'loadMeetings')).length, 1);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the resummarize report counts sections the way the note changed', async () => {
  const { context, page } = await openConsole(ANSWERS);
  try {
    const cases = [
      {
        name: 'a transcript-only note gets its first summary',
        result: { sectionsReplaced: [], sectionsWritten: ['Summary', 'Decisions', 'Action Items'], durationMs: 850 },
        first: 'Summary written in 850ms. Created Decisions, Action Items.',
      },
      {
        name: 'no written list: every replaced section counts as rewritten',
        result: { sectionsReplaced: ['Zeta', 'Summary', 'Alpha', 'Action Items'], sectionsWritten: [], durationMs: 0 },
        first: 'Summary rewritten — replaced Summary, Action Items, Alpha, Zeta.',
      },
      {
        name: 'a pass that found no Commitments where the note had them',
        result: { sectionsReplaced: ['Summary', 'Commitments'], sectionsWritten: ['Summary'], durationMs: 2000 },
        first: 'Summary rewritten in 2.0s — replaced Summary. Removed Commitments — the new pass found none.',
      },
      { name: 'nothing rewritten and no duration', result: {}, first: 'Summary written.' },
      // As the program answers a pass that kept sections the user edited (anywhere): they
      // are neither replaced nor created.
      {
        name: 'a pass that kept the Summary and Action Items as the user left them',
        result: {
          sectionsReplaced: ['Decisions'],
          sectionsWritten: ['Summary', 'Decisions', 'Action Items', 'Open Questions'],
          keptEdited: ['Action Items', 'Summary'],
          durationMs: 2,
        },
        first: 'Notes rewritten in 2ms — replaced Decisions. Created Open Questions. Kept your edits to Summary, Action Items.',
      },
    ];
    for (const c of cases) {
      const lines = await page.evaluate(
        (r) =>
          resummarizeReport(r, true).map((l) => {
            const box = document.createElement('div');
            if (typeof l === 'string') box.textContent = l;
            else box.append(l.node || l.text);
            return box.textContent;
          }),
        c.result,
      );
      assert.equal(lines[0], c.first, c.name);
      assert.equal(
        lines.at(-1),
        'This view could not be reloaded, so it still shows the previous summary — reopen the meeting to see the new one.',
        c.name,
      );
    }
  } finally {
    await context.close();
  }
});

test('closing the view during a run shows no report, and the reopened meeting shows no stale banner', async () => {
  const { context, page } = await openConsole({ ...ANSWERS, cmd_resummarize_meeting: { value: { sectionsReplaced: ['Summary'] } } });
  try {
    await stub(page, 'loadMeetings');
    await open(page);
    await script(page, { cmd_resummarize_meeting: [{ ms: 5000, value: { sectionsReplaced: ['Summary'] } }] });
    await page.click('#detail-resummarize');
    assert.equal(await feedback(page), 'Click again to regenerate the AI summary. A timestamped backup will be saved.');
    await page.click('#detail-resummarize');
    await page.click('#detail-close');
    await page.clock.runFor(5100);
    assert.equal((await calls(page, 'cmd_get_meeting_detail')).length, 1, 'a closed view is not reloaded');
    await open(page);
    assert.equal(await page.locator('#detail-feedback').isVisible(), false);
    assert.equal(await text(page, '#detail-resummarize'), 'Resummarize');
  } finally {
    await context.close();
  }
});

test('an armed Resummarize falls back after six seconds, and a failure stays on screen', async () => {
  const { context, page } = await openConsole({
    ...ANSWERS,
    cmd_resummarize_meeting: { error: { code: 'summary.busy', message: 'Another summary is running. Try again in a minute.' } },
  });
  try {
    await open(page);
    const button = page.locator('#detail-resummarize');
    await button.click();
    assert.equal(await button.innerText(), 'Confirm?');
    assert.notEqual(await button.evaluate((b) => b.style.minWidth), '', 'its width is held while armed');
    await page.clock.runFor(6000);
    assert.equal(await button.innerText(), 'Resummarize');
    assert.equal(await button.evaluate((b) => b.style.minWidth), '');
    assert.equal(await page.locator('#detail-feedback').isVisible(), false);
    assert.equal(await page.locator('#detail-card').evaluate((c) => c.style.maxHeight), '', 'the card pin goes with the banner');

    await button.click();
    await button.click();
    await page.clock.runFor(10);
    assert.equal(await feedback(page), 'Another summary is running. Try again in a minute.');
    assert.equal(await page.locator('#detail-feedback').getAttribute('class'), 'detail-feedback error');
    await page.clock.runFor(20000);
    assert.equal(await page.locator('#detail-feedback').isVisible(), true);
  } finally {
    await context.close();
  }
});

test('another meeting being resummarized locks the button, says why, and unlocks when it ends', async () => {
  const { context, page } = await openConsole({
    ...ANSWERS,
    cmd_resummarize_status: { value: { running: true, path: '/home/me/Meetings/other.md' } },
  });
  try {
    await open(page);
    await page.clock.runFor(10);
    const button = page.locator('#detail-resummarize');
    assert.equal(await button.innerText(), 'Resummarizing…');
    assert.equal(await button.getAttribute('aria-disabled'), 'true');
    assert.equal(await feedback(page), 'Another meeting is being resummarized — this button unlocks when it finishes.');
    await button.click({ force: true });
    assert.equal(await feedback(page), 'Another meeting is being resummarized — try again when it finishes.');
    assert.equal((await calls(page, 'cmd_resummarize_meeting')).length, 0);
    await setAnswers(page, { cmd_resummarize_status: { value: { running: false, path: null } } });
    await page.clock.runFor(2000);
    assert.equal(await button.innerText(), 'Resummarize');
    assert.equal(await button.getAttribute('aria-disabled'), 'false');
    const checks = (await calls(page, 'cmd_resummarize_status')).length;
    await page.clock.runFor(6000);
    assert.equal((await calls(page, 'cmd_resummarize_status')).length, checks, 'no more checks once it is free');
  } finally {
    await context.close();
  }
});

test('Remember saves the person; Confirm asks through the input dialog and reopens the meeting', async () => {
  const { context, page } = await openConsole({
    ...ANSWERS,
    cmd_remember_vocabulary_person: { value: { entryId: 'p1', canonical: 'Ana Lima', alreadyExists: false, note: 'Ana Lima joins your vocabulary.' } },
    cmd_confirm_speaker: { value: 'Speaker confirmed in the note.' },
  });
  try {
    await open(page);
    const remember = page.locator('button:text-is("Remember")');
    assert.equal(
      await remember.getAttribute('title'),
      'Save this person for future transcripts and search. Existing raw transcripts stay unchanged.',
    );
    await remember.click();
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_remember_vocabulary_person')).map((c) => c.args), [{ name: 'Ana Lima' }]);
    assert.equal(await page.locator('button.saved').innerText(), 'Saved');
    assert.equal(await feedback(page), 'Ana Lima joins your vocabulary.');

    // Escape answers nothing and confirms nobody.
    await page.click('.detail-row-action:text-is("Confirm")');
    assert.equal(await text(page, '#input-dialog-title'), 'Confirm speaker');
    assert.equal(await text(page, '#input-dialog-label'), 'Name for SPEAKER_3');
    assert.equal(await page.locator('#input-dialog-field').inputValue(), 'Bo');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'input-dialog-field');
    await page.keyboard.press('Escape');
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => isOverlayOpen('input-dialog-overlay')), false);
    assert.equal(await page.evaluate(() => isOverlayOpen('detail-overlay')), true, 'Escape went to the dialog only');
    assert.equal((await calls(page, 'cmd_confirm_speaker')).length, 0);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Confirm', 'focus is back where it was');
    // A second dialog answers the first with nothing.
    const answers = page.evaluate(() => {
      const first = openInputDialog({ title: 'One', label: 'A', value: 'x' });
      const second = openInputDialog({ title: 'Two', label: 'B', value: 'y' });
      answerInputDialog(' kept ');
      return Promise.all([first, second]);
    });
    assert.deepEqual(await answers, [null, 'kept']);

    await page.click('.detail-row-action:text-is("Confirm")');
    await page.fill('#input-dialog-field', '  Bo Reyes  ');
    await page.keyboard.press('Enter');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_confirm_speaker')).map((c) => c.args), [
      { meetingPath: PATH, speakerLabel: 'SPEAKER_3', name: 'Bo Reyes' },
    ]);
    assert.equal((await calls(page, 'cmd_get_meeting_detail')).length, 2);
    assert.equal(await feedback(page), 'Speaker confirmed in the note.');

    await setAnswers(page, { cmd_confirm_speaker: { error: 'The note changed on disk.' } });
    await page.click('.detail-row-action:text-is("Confirm")');
    await page.fill('#input-dialog-field', '   ');
    await page.click('#input-dialog-confirm');
    assert.equal((await calls(page, 'cmd_confirm_speaker')).length, 1, 'an empty answer counts as nothing');
    await page.click('.detail-row-action:text-is("Confirm")');
    await page.click('#input-dialog-confirm');
    await page.clock.runFor(10);
    assert.equal(await feedback(page), 'Could not confirm speaker: The note changed on disk.');
    assert.equal(await page.locator('.detail-row-action:text-is("Confirm")').isEnabled(), true);
  } finally {
    await context.close();
  }
});

test('a speaker named from elsewhere refreshes the open meeting only', async () => {
  const { context, page } = await openConsole(ANSWERS);
  try {
    await open(page);
    await page.evaluate(() => window.__pellumShellDeliver('speakers:changed', { path: '/other.md', speakerLabel: 'S', name: 'X' }));
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_get_meeting_detail')).length, 1);
    await page.evaluate((p) => window.__pellumShellDeliver('speakers:changed', { path: p, speakerLabel: 'SPEAKER_3', name: 'Bo' }), PATH);
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_get_meeting_detail')).length, 2);
    assert.equal(await feedback(page), 'SPEAKER_3 confirmed as Bo');
    await page.evaluate((p) => window.__pellumShellDeliver('speakers:changed', { path: p }), PATH);
    await page.clock.runFor(10);
    assert.equal(await feedback(page), 'Speaker confirmed as confirmed');
  } finally {
    await context.close();
  }
});

test('Create Draft asks before dropping unsaved work, lets the user pick a template, and shows the draft', async () => {
  const { context, page } = await openConsole({
    ...ANSWERS,
    'op:dialog.message': { value: false },
    cmd_create_artifact_from_meeting: { value: { path: '/home/me/Meetings/drafts/standup-memo.md', content: '# Memo' } },
  });
  try {
    await stub(page, 'documentHasUnsavedChanges', true);
    await stub(page, 'showDocument', true);
    await open(page);
    await page.click('#detail-create-draft');
    await page.clock.runFor(10);
    const asked = (await calls(page)).filter((c) => c.op === 'dialog.message');
    assert.equal(asked.length, 1);
    assert.equal(asked[0].args.message, 'Discard unsaved changes to the current artifact before creating a draft?');
    assert.equal(asked[0].args.title, 'Unsaved Changes');
    assert.equal(asked[0].args.kind, 'warning');
    assert.equal(await page.evaluate(() => isOverlayOpen('template-picker-overlay')), false, 'declining stops');

    await setAnswers(page, { 'op:dialog.message': { value: true } });
    await page.click('#detail-create-draft');
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => isOverlayOpen('template-picker-overlay')), true);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.kind), 'debrief-memo');
    assert.deepEqual(await page.locator('.template-option-name').allInnerTexts(), [
      'Debrief Memo', 'Follow-up Email', 'Meeting Brief', 'Decision Memo',
    ]);
    await page.click('.template-option[data-kind="follow-up-email"]');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_create_artifact_from_meeting')).map((c) => c.args), [
      { meetingPath: PATH, kind: 'follow-up-email' },
    ]);
    assert.deepEqual(await stubCalls(page, 'showDocument'), [
      ['/home/me/Meetings/drafts/standup-memo.md', 'standup-memo.md', '# Memo', { mode: 'preview', editable: true, kind: 'markdown', confirmedDiscard: true }],
    ]);

    await stub(page, 'documentHasUnsavedChanges', false);
    await setAnswers(page, { cmd_create_artifact_from_meeting: { error: 'No summary to draft from.' } });
    const picked = page.evaluate(() => openTemplatePicker('decision-memo'));
    assert.equal(await page.evaluate(() => document.activeElement.dataset.kind), 'decision-memo');
    await page.click('#template-picker-overlay', { position: { x: 5, y: 5 } });
    assert.equal(await picked, null, 'a backdrop click cancels the picker');
    await page.click('#detail-create-draft');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => isOverlayOpen('template-picker-overlay')), false, 'Escape closes the picker');
    assert.equal(await page.evaluate(() => isOverlayOpen('detail-overlay')), true, 'and leaves the card beneath it');
    await page.click('#detail-create-draft');
    await page.click('#template-picker-cancel');
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_create_artifact_from_meeting')).length, 1);
    await page.click('#detail-create-draft');
    await page.click('.template-option[data-kind="meeting-brief"]');
    await page.clock.runFor(10);
    assert.equal(await feedback(page), 'Could not create draft: No summary to draft from.');
  } finally {
    await context.close();
  }
});

test('the header actions: Discuss with Agent, Open in Editor, Delete, and an adjacent artifact in the viewer', async () => {
  const { context, page } = await openConsole({
    ...ANSWERS,
    cmd_delete_meeting: { value: 'Cancelled' },
    cmd_get_text_file_access: { value: { editable: false, kind: 'markdown' } },
    cmd_read_text_file: { value: '# Memo text' },
  });
  try {
    await stub(page, 'openRecallOnMeeting');
    await stub(page, 'loadMeetings');
    await stub(page, 'showDocument', true);
    await open(page);
    await page.click('#detail-open-editor');
    await page.click('#detail-delete');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_open_file')).map((c) => c.args), [{ path: PATH }]);
    assert.deepEqual((await calls(page, 'cmd_delete_meeting')).map((c) => c.args), [{ path: PATH, withAudio: true, force: false }]);
    assert.equal(await page.evaluate(() => isOverlayOpen('detail-overlay')), true, 'declined in the application: nothing happens');

    await page.click('.detail-section-card:has(h3:text-is("Adjacent Artifacts")) button:text-is("Open")');
    await page.clock.runFor(10);
    assert.deepEqual(await stubCalls(page, 'showDocument'), [
      ['/home/me/Meetings/memo.md', 'memo.md', '# Memo text', { mode: 'preview', editable: false, kind: 'markdown' }],
    ]);

    await page.click('#detail-discuss');
    assert.deepEqual(await stubCalls(page, 'openRecallOnMeeting'), [[PATH, 'Weekly standup', { phase: 'debrief' }]]);
    assert.equal(await page.evaluate(() => isOverlayOpen('detail-overlay')), false);

    await open(page);
    await setAnswers(page, { cmd_delete_meeting: { value: 'Archived: /home/me/Meetings/2026-03-02-standup.md' } });
    await page.click('#detail-delete');
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => isOverlayOpen('detail-overlay')), false);
    assert.equal((await stubCalls(page, 'loadMeetings')).length, 1);
  } finally {
    await context.close();
  }
});

test('sections follow the active search, chips search, links open their meeting, and a bare date stays its day', async () => {
  const { context, page } = await openConsole({
    ...ANSWERS,
    cmd_get_meeting_detail: {
      value: { ...MEETING, date: '2026-03-02', sections: [{ heading: 'Summary', content: '### Pricing\n\n- We agreed to **ship** it.' }] },
    },
  });
  try {
    await page.evaluate(() => {
      window.activeSearchWords = () => ['ship'];
    });
    await stub(page, 'searchFor');
    await open(page);
    // The section is drawn as Markdown with the search's words marked in it.
    const summary = page.locator('.detail-note-section .detail-section-content');
    assert.equal(await summary.locator('h3').innerText(), 'Pricing');
    assert.equal(await summary.locator('li').innerText(), 'We agreed to ship it.');
    assert.deepEqual(await summary.locator('strong mark').allInnerTexts(), ['ship']);
    assert.doesNotMatch(await summary.innerText(), /###|\*\*/);
    assert.equal(await page.locator('#detail-chips .detail-chip').first().innerText(), 'Mar 2');

    await page.click('.detail-search-chip:text-is("release")');
    assert.deepEqual(await stubCalls(page, 'searchFor'), [['release']]);
    assert.equal(await page.evaluate(() => isOverlayOpen('detail-overlay')), false, 'the results show in the list');

    await open(page);
    await page.click('#detail-body button:text-is("Source")');
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_get_meeting_detail')).at(-1).args.path, '/home/me/Meetings/older.md');
    await page.click('.detail-section-card:has(h3:text-is("Nearby Meetings")) button:text-is("Open")');
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_get_meeting_detail')).at(-1).args.path, '/home/me/Meetings/planning.md');
  } finally {
    await context.close();
  }
});

test('note text shows literally in Portuguese, every fixed text is translated and every invoke is granted', async () => {
  const hostile = {
    ...MEETING,
    title: SENTINEL,
    content_type: SENTINEL,
    status: SENTINEL,
    calendar_event: SENTINEL,
    decisions: [{ topic: SENTINEL, text: SENTINEL }],
    action_items: [{ assignee: SENTINEL, task: SENTINEL, due: SENTINEL, status: 'open' }],
    context: SENTINEL,
    speaker_map: [
      { speaker_label: SENTINEL, name: SENTINEL, confidence: 'high' },
      { speaker_label: 'Jobs', name: 'Cancel', confidence: 'low' },
    ],
    related_people: [SENTINEL],
    related_topics: ['Delete'],
    related_commitments: [{ who: SENTINEL, what: SENTINEL, by_date: SENTINEL, path: '/x.md' }],
    related_meetings: [{ title: SENTINEL, date: SENTINEL, path: '/y.md' }],
    adjacent_artifacts: [{ filename: SENTINEL, kind: SENTINEL, reviewAvailable: true, path: '/z.md' }],
    sections: [{ heading: SENTINEL, content: SENTINEL }, { heading: 'Summary', content: '' }],
  };
  const { context, page, problems } = await openConsole(
    {
      ...ANSWERS,
      cmd_get_meeting_detail: { value: hostile },
      cmd_get_ui_language: { value: 'pt-BR' },
      cmd_remember_vocabulary_person: { error: SENTINEL },
      cmd_resummarize_meeting: { value: { sectionsReplaced: ['Summary'], sectionsWritten: ['Summary', 'Decisions'], durationMs: 900, backup: '/b/x.md', mergeNotes: [{ kind: 'decision', disposition: 'dropped', previous: SENTINEL, detail: SENTINEL }], refreshWarnings: [SENTINEL] } },
    },
    { setup: withStorage({ 'orvane.ui.language': 'pt-BR' }) },
  );
  try {
    await stub(page, 'loadMeetings');
    await open(page);
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#detail-title').textContent(), SENTINEL);
    assert.equal(await page.locator('#detail-body b').count(), 0, 'no markup was built from note text');
    assert.equal(await page.locator('.detail-speaker-name').nth(1).textContent(), 'Cancel', 'a name equal to a catalog key stays as written');
    assert.equal(await page.locator('.detail-search-chip').nth(1).textContent(), 'Delete');
    assert.equal(await text(page, '#detail-resummarize'), 'Resumir de novo');
    await page.locator('.detail-row-action').first().click();
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.match(await feedback(page), /^Não foi possível salvar no vocabulário: /);
    await page.locator('#detail-resummarize').dblclick();
    await page.clock.runFor(10);
    assert.match(await feedback(page), /Resumo reescrito em 900ms — substituiu Summary\. Criou Decisions\./);
    assert.ok((await feedback(page)).includes(`- Decisão “${SENTINEL}” — descartado; não está na nova versão e não tinha edições suas: ${SENTINEL}`));
    assert.equal(await page.evaluate(() => window.__ran), undefined);

    // Every fixed text the detail showed, and the two dialogs, are in both catalogs.
    await page.evaluate(() => OrvaneI18n.setLocale('en'));
    assert.deepEqual(await missingHere(page), []);
    await page.locator('.detail-row-action:text-is("Confirm")').click();
    assert.deepEqual(await missingHere(page), []);
    await page.keyboard.press('Escape');
    page.evaluate(() => openTemplatePicker());
    await page.clock.runFor(10);
    assert.deepEqual(await missingHere(page), []);
    await page.evaluate(() => closeTemplatePicker());
    const sensitive = { ...hostile, capture: 'none', debrief: 'pending' };
    await setAnswers(page, { cmd_get_meeting_detail: { value: sensitive }, cmd_resummarize_status: { value: { running: true, path: '/x.md' } } });
    await open(page);
    await page.clock.runFor(10);
    assert.deepEqual(await missingHere(page), []);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
