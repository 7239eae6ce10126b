// The shared note document and note flow: the text helpers evaluated without a page
// (stamps, section kinds, the notes text for copying, the progress steps), then the
// Markdown subset and the filled document drawn in a page, where outside text must
// stay text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { open, useBrowser } from './harness.mjs';
import { SENTINEL } from './live-answers.mjs';
import { pageModule, uiDir } from './page-modules.mjs';

const { PellumNoteDocument: D } = await pageModule('note-document.js');
const { PellumNoteFlow: F } = await pageModule('note-flow.js');
// Values compared as plain data.
const plain = (v) => JSON.parse(JSON.stringify(v));

useBrowser();

test('stamps read m:ss and h:mm:ss, and a part over 59 is no time', () => {
  const cases = [
    ['0:44', 44],
    ['09:08', 548],
    ['1:02:03', 3723],
    ['12:00', 720],
    ['0:60', null],
    ['1:60:00', null],
    ['1:00:75', null],
    ['123:00', null],
    ['before', null],
    ['', null],
  ];
  for (const [text, want] of cases) assert.equal(D.stampSeconds(text), want, text);
  assert.deepEqual(
    ['[Ana 0:44] hello', '[1:02:03] late', '[0:75] not a time', 'no stamp'].map((l) => {
      const s = D.lineStamp(l);
      return s && [s.speaker, s.seconds, s.text];
    }),
    [['Ana', 44, 'hello'], ['', 3723, 'late'], null, null],
  );
});

test('section kinds come from the heading in any case and language', () => {
  const cases = [
    ['Transcript', 'transcript'],
    ['  full transcription (auto) ', 'transcript'],
    ['Transcripción', 'transcript'],
    ['Meeting Summary', 'summary'],
    ['Resumen', 'summary'],
    ['DECISIONES', 'decisions'],
    ['Mis notas', 'notes'],
    ['Your notes', 'notes'],
    ['Action Items', 'tasks'],
    ['tareas', 'tasks'],
    ['Preguntas abiertas', 'questions'],
    ['Transcript of the call', 'other'],
    ['Risks', 'other'],
  ];
  for (const [heading, kind] of cases) assert.equal(D.kindOf(heading), kind, heading);
  assert.deepEqual(
    ['action items', 'KEY POINTS', 'Risks and asks'].map((heading) => D.shownTitle({ heading })),
    ['Action items', 'Key points', 'Risks and asks'],
  );
});

test('the notes text puts the person first, skips the transcript and adds lists only where no section has them', () => {
  const detail = {
    sections: [
      { heading: 'Summary', content: 'We chose the March plan.' },
      { heading: 'Transcript', content: '[0:01] Ana: hello' },
      { heading: 'Notes', content: '- [before] pricing\n- [0:42] call Ana' },
      { heading: 'open questions', content: '- Who pays?' },
    ],
    decisions: [{ text: 'Ship in March' }],
    action_items: [
      { task: 'Send the deck', assignee: 'Ana' },
      { task: 'Book the room', assignee: 'unassigned' },
      { task: 'Call legal', assignee: 'N/A' },
      { task: 'Pick a venue', assignee: 'TBD' },
    ],
  };
  assert.equal(
    D.notesText(detail),
    [
      '## Your notes\n\n- [before] pricing\n- [0:42] call Ana',
      '## Summary\n\nWe chose the March plan.',
      '## Open questions\n\n- Who pays?',
      '## Decisions\n\n- Ship in March',
      '## Action items\n\n- Send the deck — Ana\n- Book the room\n- Call legal\n- Pick a venue',
    ].join('\n\n'),
  );
  assert.ok(!D.notesText(detail, { includeNotes: false }).includes('Your notes'));
  const withSections = {
    ...detail,
    sections: [...detail.sections, { heading: 'Decisions', content: '- Ship it' }, { heading: 'Tasks', content: '- [ ] Ana: deck' }],
  };
  const text = D.notesText(withSections);
  assert.equal(text.match(/## Decisions/g).length, 1);
  assert.ok(!text.includes('## Action items') && text.includes('## Tasks\n\n- [ ] Ana: deck'), text);
  assert.equal(D.actionItemsText(withSections), '- [ ] Ana: deck');
  assert.equal(D.actionItemsText(detail), '- Send the deck — Ana\n- Book the room\n- Call legal\n- Pick a venue');
  assert.equal(D.transcriptOf({ sections: [{ heading: 'Transcript', content: 'a' }, { heading: 'Full transcript', content: 'b' }] }), 'a\n\nb');
});

test('citations become chips and leave neither brackets nor stray commas', () => {
  const cases = [
    ['We agreed [0:44].', ['We agreed.', ['0:44']]],
    ['Pricing [16:01], [16:40] was settled', ['Pricing', ['16:01', '16:40'], ' was settled']],
    ['Range [9:08, 9:30] and [Ana 09:08]!', ['Range', ['9:08', '9:30'], ' and!', ['09:08']]],
    ['Kept [not a time] and [0:75]', ['Kept [not a time] and [0:75]']],
  ];
  for (const [text, want] of cases)
    assert.deepEqual(
      plain(D.splitCitations(text).map((p) => (p.times ? p.times : p.text))),
      want,
      text,
    );
});

test('the writing steps follow the stage, and elapsed texts give the start time', () => {
  const active = (stage) => F.steps(stage).map((s) => s.state[0]).join('');
  assert.deepEqual(plain(F.steps('x').map((s) => s.label)), ['Audio saved', 'Transcribing', 'Speakers', 'Writing notes']);
  assert.deepEqual(
    ['transcribing', 'diarizing', 'summarizing', 'saving', 'queued', undefined].map(active),
    ['datt', 'ddat', 'ddda', 'ddda', 'datt', 'datt'],
  );
  assert.deepEqual(['1:05', '72:00', '1:02:03', '1:75', 'soon'].map(F.elapsedSeconds), [65, 4320, 3723, null, null]);
  assert.equal(F.startedAt({ recordingStartedAt: 100, elapsed: '9:00' }, 900_000), 100);
  assert.equal(F.startedAt({ elapsed: '1:00' }, 900_000), 840);
  assert.equal(F.startedAt({}, 900_000), null);
  assert.deepEqual(
    plain(F.groupPrep('[before] a\n[before] b\n[0:10] c\n\n[before] d').map((r) => [r.prep, r.lines])),
    [
      [true, ['a', 'b']],
      [false, ['[0:10] c']],
      [true, ['d']],
    ],
  );
  assert.deepEqual(plain([2, 3, 12, 40, 600].map((n) => F.streamPlan(n))), [
    { chunk: 2, every: 0 },
    { chunk: 3, every: 0 },
    { chunk: 3, every: 220 },
    { chunk: 4, every: 200 },
    { chunk: 50, every: 166 },
  ]);
});

// A page that loads the shared scripts; the libreta does, and nothing it asks matters here.
async function documentPage() {
  return open('libreta', 'libreta.html', {
    cmd_libreta_context: { value: { kind: 'recording', generation: 'r', title: 'x' } },
    cmd_capture_status: { value: { lifecycle: 'idle' } },
  });
}

test('the Markdown subset draws its blocks and everything else as text', async () => {
  const cases = [
    ['# Title\n###### Deep', '<h3>Title</h3><h6>Deep</h6>'],
    ['one\ntwo\n\nthree', '<p>one<br>two</p><p>three</p>'],
    [
      '- a\n  - b\n  1. c\n- d',
      '<ul><li><span>a</span><ul><li><span>b</span></li></ul><ol><li><span>c</span></li></ol></li><li><span>d</span></li></ul>',
    ],
    ['* a\n\t+ tabbed', '<ul><li><span>a</span><ul><li><span>tabbed</span></li></ul></li></ul>'],
    ['1) one\n2. two\n- three', '<ol><li><span>one</span></li><li><span>two</span></li></ol><ul><li><span>three</span></li></ul>'],
    ['- [ ] open\n- [x] done', '<ul><li><span>open</span></li><li><span>done</span></li></ul>'],
    ['- first\n  still first\n- second', '<ul><li><span>first still first</span></li><li><span>second</span></li></ul>'],
    [
      '| a | b |\n|---|:-:|\n| 1 | **2** |\nx | y\nafter',
      '<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td><strong>2</strong></td></tr><tr><td>x</td><td>y</td></tr></tbody></table><p>after</p>',
    ],
    ['a | b\nno rule', '<p>a | b<br>no rule</p>'],
    ['**b** __u__ `c*d*` *i* **a *b* c** snake__case__x', '<p><strong>b</strong> <strong>u</strong> <code>c*d*</code> <em>i</em> <strong>a <em>b</em> c</strong> snake__case__x</p>'],
    ['> quoted [link](https://x.test) ---', '<p>&gt; quoted [link](https://x.test) ---</p>'],
    ['- list\nnot indented', '<ul><li><span>list</span></li></ul><p>not indented</p>'],
  ];
  const { context, page } = await documentPage();
  try {
    const drawn = await page.evaluate(
      async (texts) => {
        const { PellumNoteDocument } = await import('/scripts/note-document.js');
        return texts.map((t) => {
          const div = document.createElement('div');
          div.append(PellumNoteDocument.renderMarkdown(t));
          return div.innerHTML.replace(/ (class|data-source)="[^"]*"/g, '');
        });
      },
      cases.map((c) => c[0]),
    );
    cases.forEach(([text, want], i) => assert.equal(drawn[i], want, text));
    const sentinel = await page.evaluate(async (t) => {
      const { PellumNoteDocument } = await import('/scripts/note-document.js');
      const div = document.createElement('div');
      document.body.append(div);
      div.append(PellumNoteDocument.renderMarkdown(`## ${t}\n\n${t}\n\n- ${t}\n\n| ${t} | b |\n|---|---|\n| c | d |`));
      return { text: div.querySelector('p').textContent, elements: div.querySelectorAll('img, script, b, a').length };
    }, SENTINEL);
    await page.waitForTimeout(50);
    assert.deepEqual(sentinel, { text: SENTINEL, elements: 0 });
    assert.equal(await page.evaluate(() => window.__ran), undefined);
  } finally {
    await context.close();
  }
});

// Fills a fresh set of document elements and answers what a test looks at.
const fillIn = (page, detail, jump = true) =>
  page.evaluate(
    async ([d, jump]) => {
      const { PellumNoteDocument } = await import('/scripts/note-document.js');
      const make = () => document.body.appendChild(document.createElement('div'));
      const E = {};
      for (const n of ['notes', 'summary', 'sections', 'fromNotes', 'decisions', 'tasks']) {
        E[n] = make();
        E[`${n}Block`] = make();
      }
      window.__jumped = [];
      const r = PellumNoteDocument.fill(E, d, { onJump: jump ? (t) => window.__jumped.push(t) : null });
      const chips = (el) =>
        [...el.querySelectorAll('.nd-chip')].map((c) => [c.tagName === 'BUTTON' ? 'jump' : 'plain', c.textContent, c.title]);
      for (const b of E.sections.querySelectorAll('button.nd-time')) b.click();
      return {
        result: { hasPellum: r.hasPellum, moved: r.moved, notAllExpanded: r.notAllExpanded, missing: r.missing },
        hidden: Object.fromEntries(['notes', 'summary', 'fromNotes', 'decisions', 'tasks'].map((n) => [n, E[`${n}Block`].hidden])),
        notes: [...E.notes.querySelectorAll('li')].map((li) => li.textContent),
        summary: E.summary.textContent,
        fromNotes: E.fromNotes.textContent,
        sections: E.sections.textContent,
        sectionChips: chips(E.sections),
        tasks: [...E.tasks.querySelectorAll('li')].map((li) => li.textContent),
        taskChips: chips(E.tasks),
        decisions: [...E.decisions.querySelectorAll('li')].map((li) => li.textContent),
        pens: document.querySelectorAll('.nd-pen').length,
        jumped: window.__jumped,
      };
    },
    [detail, jump],
  );

test('time chips jump to a line at or up to a minute before their time, else stay plain', async () => {
  const { context, page } = await documentPage();
  try {
    const detail = {
      content_type: 'meeting',
      sections: [
        { heading: 'Transcript', content: '[Ana 0:40] hi\n[1:30] later' },
        { heading: 'Risks', content: 'Budget [0:44]. Later [2:45] and [0:10], [1:30]' },
      ],
    };
    const seen = await fillIn(page, detail);
    assert.equal(seen.sections, 'RisksBudget.0:44 Later2:45 and0:101:30');
    assert.deepEqual(seen.sectionChips, [
      ['jump', '0:44', 'Jump to 0:44 in the transcript'],
      ['plain', '2:45', 'Not found in this transcript'],
      ['plain', '0:10', 'Not found in this transcript'],
      ['jump', '1:30', 'Jump to 1:30 in the transcript'],
    ]);
    assert.deepEqual(seen.jumped, [40, 90]);
    const noHandler = await fillIn(page, detail, false);
    assert.ok(noHandler.sectionChips.every((c) => c[0] === 'plain'));
  } finally {
    await context.close();
  }
});

test('the person’s lines: Prep once a run, pen marks, and "Your notes" only while something is left', async () => {
  const { context, page } = await documentPage();
  try {
    const summary = 'Intro paragraph.\n\n## Pricing\n- Ana proposed tiers [0:40]\n- Decided annual *(from your notes)*\n\nClosing words.';
    const notes = (lines) => ({ heading: 'Notes', content: lines.map((l) => `- ${l}`).join('\n') });
    const all = await fillIn(page, {
      sections: [notes(['[before] pricing', '[before] agenda?', '[0:42] ana']), { heading: 'Summary', content: summary }],
    });
    assert.deepEqual(all.notes, ['Prep pricing', 'agenda?', '0:42 ana']);
    assert.equal(all.fromNotes, 'PricingAna proposed tiers0:40Decided annualFrom your notes');
    assert.equal(all.summary, 'Intro paragraph.Closing words.');
    assert.deepEqual(all.result, { hasPellum: true, moved: true, notAllExpanded: true, missing: false });
    assert.equal(all.hidden.notes, false, 'two lines were not expanded');
    const expanded = await fillIn(page, {
      sections: [notes(['[before] Pricing']), { heading: 'Summary', content: summary }],
    });
    assert.equal(expanded.hidden.notes, true);
    assert.equal(expanded.hidden.fromNotes, false);
    assert.equal(expanded.result.notAllExpanded, false);
    const nothingWritten = await fillIn(page, { content_type: 'note', sections: [notes(['Pricing'])] });
    assert.deepEqual(nothingWritten.result, { hasPellum: false, moved: false, notAllExpanded: true, missing: false });
    assert.equal(nothingWritten.hidden.notes, false);
    assert.equal((await fillIn(page, { sections: [] })).result.missing, true);
  } finally {
    await context.close();
  }
});

test('structured decisions and action items show with owners only where no section has them', async () => {
  const { context, page } = await documentPage();
  try {
    const detail = {
      attendees: ['Ana Souza', 'bruno@x.test'],
      sections: [
        { heading: 'Transcript', content: '[0:30] a' },
        { heading: 'Notes', content: '- call legal' },
        { heading: 'Key points', content: '- We will send the deck to the board [0:31]' },
      ],
      decisions: [{ text: 'Ship in March' }],
      action_items: [
        { task: 'Send the deck to the board', assignee: 'Ana', due: 'Fri' },
        { task: 'Book a room', assignee: 'Zed' },
        { task: 'Call legal', assignee: 'me', is_self: true, source: 'notes' },
        { task: 'Write the memo', assignee: 'unknown', status: 'Done' },
      ],
    };
    const seen = await fillIn(page, detail);
    // A done item reads as done; the others do not.
    const struck = await page.evaluate(() =>
      [...document.querySelectorAll('.nd-line')].filter((l) => l.firstElementChild && getComputedStyle(l.firstElementChild).textDecorationLine === 'line-through').map((l) => l.firstElementChild.textContent),
    );
    assert.deepEqual(struck, ['Write the memo']);
    assert.deepEqual(seen.decisions, ['Ship in March']);
    assert.deepEqual(seen.tasks, ['Send the deck to the boardAna · Fri0:31', 'Book a roomZed', 'Call legalFrom your notes', 'Write the memo']);
    const tones = await page.evaluate(() => [...document.querySelectorAll('.nd-owner')].slice(-2).map((e) => e.className));
    assert.deepEqual(tones, ['nd-chip nd-owner nd-owner-invited', 'nd-chip nd-owner nd-owner-unknown']);
    const withSections = await fillIn(page, {
      ...detail,
      sections: [...detail.sections, { heading: 'Decisions', content: '- x' }, { heading: 'Action items', content: '- Book a room soon' }],
    });
    assert.deepEqual(withSections.tasks, []);
    assert.deepEqual(withSections.decisions, []);
    assert.deepEqual([withSections.hidden.decisions, withSections.hidden.tasks], [true, true]);
    assert.ok(withSections.sections.includes('Book a room soonZed'), withSections.sections);
  } finally {
    await context.close();
  }
});

// The Action Items section as the summary writes it ("- [x] @owner: task [time]") and as
// a regeneration writes it (no owner for nobody), with the items the note's front matter
// carries: the box strikes a line, an item's status strikes a line without one, and an
// owner that names nobody is no owner.
test('an action items section strikes its done lines and shows only owners that name someone', async () => {
  const { context, page } = await documentPage();
  try {
    const section = [
      '- [x] @unassigned: Send the deck [0:12]',
      '- [ ] @Maya Chen: Book the room',
      '- [x] Call legal',
      '- Write the memo',
      '- [ ] @the qa team: Test the build',
      '- [ ] @[TBD]: Pick a venue',
      '- [ ] @Bo: Order lunch',
    ].join('\n');
    const detail = {
      content_type: 'meeting',
      attendees: ['Maya Chen'],
      sections: [
        { heading: 'Action Items', content: section },
        { heading: 'Transcript', content: '[0:12] I will send the deck' },
      ],
      action_items: [
        { task: 'Send the deck', assignee: 'unassigned', status: 'done' },
        { task: 'Book the room', assignee: 'Maya Chen', status: 'open' },
        { task: 'Call legal', assignee: 'unassigned', status: 'open' },
        { task: 'Write the memo', assignee: 'TBD', status: 'done' },
        { task: 'Test the build', assignee: 'the qa team', status: 'open' },
      ],
    };
    await fillIn(page, detail);
    const lines = await page.evaluate(() =>
      [...document.querySelectorAll('.nd-block-body .nd-line')].map((line) => {
        const words = line.querySelector('.nd-item-text');
        return {
          words: words && words.textContent,
          struck: !!words && getComputedStyle(words).textDecorationLine === 'line-through',
          owner: [...line.querySelectorAll('.nd-owner')].map((o) => o.textContent).join(),
        };
      }),
    );
    assert.deepEqual(lines, [
      { words: 'Send the deck', struck: true, owner: '' },
      { words: 'Book the room', struck: false, owner: 'Maya Chen' },
      { words: 'Call legal', struck: true, owner: '' },
      { words: 'Write the memo', struck: true, owner: '' },
      { words: 'Test the build', struck: false, owner: '' },
      { words: 'Pick a venue', struck: false, owner: '' },
      { words: 'Order lunch', struck: false, owner: 'Bo' },
    ]);
  } finally {
    await context.close();
  }
});

// The owner words of the core's rule, read from its own table, name nobody here too.
test('an owner names nobody by the core rule’s own words', () => {
  const source = fs.readFileSync(path.join(uiDir, '..', '..', 'core', 'note', 'src', 'content_records.cpp'), 'utf8');
  const table = (name) => {
    const body = new RegExp(`${name}\\[\\] = \\{([^}]*)\\}`).exec(source);
    assert.ok(body, name);
    return [...body[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]);
  };
  const words = table('nobody_words');
  const groups = table('group_words');
  assert.ok(words.length > 40 && groups.length > 30, `${words.length} ${groups.length}`);
  for (const word of words)
    for (const written of [word, word.toUpperCase(), `@${word}`, `[${word}]`, `**${word}**`, `(${word}):`])
      assert.equal(D.assigneeOf({ assignee: written }), '', written);
  for (const phrase of groups.map((g) => `the ${g} team`)) assert.equal(D.assigneeOf({ assignee: phrase }), '', phrase);
  for (const name of ['Maya Chen', 'Bo', 'Ana-Lucía', 'Team Rocket Jessie', 'Dr. Who'])
    assert.equal(D.assigneeOf({ assignee: name }), name, name);
  for (const none of ['-', '—', '?', '…', ''])
    assert.equal(D.assigneeOf({ assignee: none }), '', none);
});
