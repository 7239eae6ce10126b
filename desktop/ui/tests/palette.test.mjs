// The command palette: its scorer on its own under node, then the window against the
// mock transport: recents first and replayed, the typed value of a locked command, a
// command the application withdrew, and the execute error through PellumErrors.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { pageModule } from './page-modules.mjs';
import { openLive, setAnswers, calls, assertGranted, missingTranslations } from './live-answers.mjs';

const { PellumPaletteScore } = await pageModule('palette-score.js');
const scorer = () => PellumPaletteScore;

const COMMANDS = [
  { id: 'start-recording', title: 'Start recording', description: 'Record a meeting', section: 'recording', keywords: [], input: 'none' },
  { id: 'stop-recording', title: 'Stop recording', description: 'Stop and save', section: 'recording', keywords: [], input: 'none' },
  { id: 'open-settings', title: 'Open settings', description: 'Preferences', section: 'navigation', keywords: ['preferences', 'record defaults'], input: 'none' },
  { id: 'search-transcripts', title: 'Search transcripts...', description: 'Find words', section: 'search', keywords: [], input: 'inline-query' },
  { id: 'add-note', title: 'Add note', description: 'Append a note to the recording', section: 'meeting', keywords: [], input: 'prompt-text' },
];

test('the scorer ranks word starts by offset, then substrings, subsequences and keywords', () => {
  const S = scorer();
  const ids = (q) => [...S.rank(COMMANDS, q).map((c) => c.id)];
  const score = (...a) => [...S.score(...a)];
  const cases = [
    ['rec', ['stop-recording', 'start-recording', 'open-settings']],
    ['srh', ['search-transcripts']],
    ['stop recording', ['stop-recording']],
    ['STA', ['start-recording', 'search-transcripts']],
    ['', COMMANDS.map((c) => c.id)],
    ['zzz', []],
  ];
  for (const [q, want] of cases) assert.deepEqual(ids(q), want, `query ${JSON.stringify(q)}`);
  assert.deepEqual(score(COMMANDS[1], 'rec', 1), [2, 5, 1]);
  assert.deepEqual(score(COMMANDS[0], 'rec', 0), [2, 6, 0]);
  assert.deepEqual(score(COMMANDS[3], 'srh', 3), [4, 0, 3]);
  assert.deepEqual(score(COMMANDS[2], 'defaults', 2), [5, 1, 2]);
  assert.equal(S.selfCheck(), true);
});

test('the scorer matches the title as shown and as written, the better counting', () => {
  const S = scorer();
  const shown = { 'Start dictation': 'Iniciar ditado', 'Stop dictation': 'Parar ditado' };
  const commands = [
    { id: 'start-dictation', title: 'Start dictation', keywords: [] },
    { id: 'stop-dictation', title: 'Stop dictation', keywords: [] },
  ];
  const ids = (q, by) => S.rank(commands, q, by).map((c) => c.id);
  const cases = [
    ['ditado', ['stop-dictation', 'start-dictation']],
    ['iniciar', ['start-dictation']],
    ['dictation', ['stop-dictation', 'start-dictation']],
    ['start', ['start-dictation']],
  ];
  for (const [q, want] of cases) assert.deepEqual(ids(q, (c) => shown[c.title]), want, `query ${JSON.stringify(q)}`);
  // Without a shown title (English) the written one alone is ranked.
  assert.deepEqual(ids('ditado'), []);
});

useBrowser();

const base = {
  palette_current_meeting: { value: null },
  palette_list: { value: { commands: COMMANDS, recents: [] } },
  palette_execute: { value: { kind: 'ok' } },
  palette_close: { value: null },
  cmd_get_ui_language: { value: 'en' },
  cmd_scale_window: { value: null },
};
async function palette(answers = {}) {
  const opened = await openLive('palette', 'palette/index.html', { ...base, ...answers });
  await opened.page.waitForSelector('.pal-row');
  return opened;
}
const rows = (page) => page.locator('.pal-row .pal-title').allInnerTexts();

test('an empty query lists a recent search first, and running it repeats its query', async () => {
  const recents = [{ id: 'search-transcripts', query: 'pricing' }, { id: 'gone', }, { id: 'search-transcripts', query: 'old' }];
  const { context, page, problems } = await palette({
    palette_current_meeting: { value: '/m/1.md' },
    palette_list: { value: { commands: COMMANDS, recents } },
  });
  try {
    assert.deepEqual(await rows(page), ['Search transcripts...', 'Start recording', 'Stop recording', 'Open settings', 'Add note']);
    assert.equal(await page.locator('.pal-row').first().locator('.pal-icon').innerText(), '↺');
    assert.equal(await page.locator('.pal-row').first().locator('.pal-badge').textContent(), 'Recent');
    assert.equal(await page.locator('#count').innerText(), '5 commands');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__pellumShellCalls.some((c) => c.name === 'palette_close'));
    const [exec] = await calls(page, 'palette_execute');
    assert.deepEqual(exec.args, {
      ui: { currentMeeting: '/m/1.md' },
      action: { id: 'search-transcripts', query: 'pricing' },
    });
    await assertGranted(page, 'palette');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('typing filters, arrows wrap, and a command that needs input asks for it', async () => {
  const { context, page } = await palette();
  try {
    await page.keyboard.type('rec');
    assert.deepEqual(await rows(page), ['Stop recording', 'Start recording', 'Open settings']);
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.locator('.pal-row[aria-selected="true"] .pal-title').innerText(), 'Open settings');
    await page.fill('#query', 'add');
    await page.keyboard.press('Enter');
    assert.equal(await page.getAttribute('#query', 'placeholder'), 'Add note: text...');
    assert.equal(await page.locator('#count').innerText(), 'input required');
    assert.equal(await page.locator('#hint').innerText(), 'press Enter to run');
    await page.keyboard.type('   ');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#hint').innerText(), 'input required');
    assert.equal((await calls(page, 'palette_execute')).length, 0);
    await page.fill('#query', '  Ana owns pricing  ');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__pellumShellCalls.some((c) => c.name === 'palette_execute'));
    assert.deepEqual((await calls(page, 'palette_execute'))[0].args.action, { id: 'add-note', text: 'Ana owns pricing' });
  } finally {
    await context.close();
  }
});

test('Escape in locked mode returns to browsing; Escape while browsing closes', async () => {
  const { context, page } = await palette();
  try {
    await page.fill('#query', 'srh');
    await page.keyboard.press('Enter');
    assert.equal(await page.getAttribute('#query', 'placeholder'), 'Search transcripts...: search query...');
    await page.keyboard.press('Escape');
    assert.equal(await page.getAttribute('#query', 'placeholder'), 'Search Pellum commands...');
    assert.equal((await rows(page)).length, 5);
    assert.equal((await calls(page, 'palette_close')).length, 0);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__pellumShellCalls.some((c) => c.name === 'palette_close'));
  } finally {
    await context.close();
  }
});

test('an action that answers something to read shows it in place of the list, and Escape goes back', async () => {
  const meeting = { path: '/m/sync.md', title: 'Weekly sync', date: '2026-03-04T09:30:00+00:00' };
  const cases = [
    [{ kind: 'live-lines', lines: [{ line: 1, text: 'We ship Friday.', speaker: 'Ana' }] }, 'Live transcript', [['We ship Friday.', 'Ana']]],
    [{ kind: 'live-lines', lines: [] }, 'Live transcript', [], 'No live transcript lines yet.'],
    [{ kind: 'search-results', results: [{ ...meeting, content_type: 'meeting', snippet: 'the pricing page' }] }, 'Search results', [['Weekly sync', 'the pricing page']]],
    // A snippet is a piece of the note's Markdown: read as text, as the Library's rows read it.
    [{ kind: 'search-results', results: [{ ...meeting, snippet: '### Migration guide timing\n- **Pricing** moves [SPEAKER_1 0:05]: to *May*' }] },
      'Search results', [['Weekly sync', 'Migration guide timing Pricing moves [SPEAKER_1 0:05]: to May']]],
    [{ kind: 'actions', actions: [{ meeting_path: meeting.path, meeting_title: 'Weekly sync', meeting_date: meeting.date, assignee: 'Ana', task: 'Send the deck', due: '2026-03-06' }] },
      'Open action items', [['Send the deck', 'Ana · Weekly sync · due 2026-03-06']]],
    [{ kind: 'decisions', decisions: [] }, 'Recent decisions', [], 'No decisions recorded yet.'],
    [{ kind: 'research', report: { query: 'pricing', related_decisions: [{ ...meeting, what: 'Raise the price' }], related_open_intents: [], recent_meetings: [], related_topics: [{ topic: 'pricing', count: 3 }] } },
      'Research: pricing', [['Raise the price', 'Decision · Weekly sync'], ['pricing', 'Topic · 3 meetings']]],
    [{ kind: 'upcoming', events: [{ title: 'Board', start: 'not a date', calendar_name: 'Work' }] }, 'Upcoming meetings', [['Board', 'not a date · Work']]],
  ];
  for (const [outcome, heading, items, none] of cases) {
    const { context, page } = await palette({ palette_execute: { value: outcome }, cmd_open_meeting: { value: null } });
    try {
      await page.click('.pal-row[data-id="stop-recording"]');
      await page.waitForSelector('.pal-answer-heading');
      assert.equal(await page.locator('.pal-answer-heading').innerText(), heading.toUpperCase(), outcome.kind);
      const shown = await page.locator('.pal-answer-row').evaluateAll((els) =>
        els.map((el) => [el.querySelector('.pal-title').textContent, el.querySelector('.pal-desc').textContent]));
      assert.deepEqual(shown, items, outcome.kind);
      if (none) assert.equal(await page.locator('.pal-empty').innerText(), none);
      assert.equal((await calls(page, 'palette_close')).length, 0, `${outcome.kind} kept the palette open`);
      await page.keyboard.press('Escape');
      assert.deepEqual(await rows(page), COMMANDS.map((c) => c.title), `${outcome.kind}: Escape went back`);
      assert.equal((await calls(page, 'palette_close')).length, 0);
    } finally {
      await context.close();
    }
  }
});

test('Enter on an answer’s meeting opens it in Pellum and closes the palette; a plain outcome closes at once', async () => {
  const found = { kind: 'search-results', results: [{ path: '/m/a.md', title: 'A' }, { path: '/m/b.md', title: 'B' }] };
  const { context, page } = await palette({ palette_execute: { value: found }, cmd_open_meeting: { value: null } });
  try {
    await page.click('.pal-row[data-id="stop-recording"]');
    await page.waitForSelector('.pal-answer-row');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__pellumShellCalls.some((c) => c.name === 'palette_close'));
    assert.deepEqual((await calls(page, 'cmd_open_meeting')).map((c) => c.args), [{ path: '/m/b.md' }]);
    assert.equal((await calls(page, 'cmd_open_file')).length, 0, 'no meeting goes to the system opener');
  } finally {
    await context.close();
  }
  // A meeting the program will not open keeps the palette open and says why.
  const refused = await palette({
    palette_execute: { value: found },
    cmd_open_meeting: {
      // The row's refusal as the program writes it.
      error: {
        action: null,
        area: 'note',
        code: 'note.not_found',
        detail: 'meeting path must be inside ~/Pellum/meetings',
        id: '5f3a9c21',
        message: 'That note isn’t in your Library anymore. Go back to the Library to find it.',
        transient: false,
      },
    },
  });
  try {
    await refused.page.click('.pal-row[data-id="stop-recording"]');
    await refused.page.waitForSelector('.pal-answer-row');
    await refused.page.keyboard.press('Enter');
    await refused.page.waitForFunction(() => window.__pellumShellCalls.some((c) => c.name === 'cmd_open_meeting'));
    await refused.page.waitForFunction(() => /isn’t in your Library/.test(document.getElementById('hint').textContent));
    assert.equal((await calls(refused.page, 'palette_close')).length, 0);
  } finally {
    await refused.context.close();
  }
  const plain = await palette({ palette_execute: { value: { kind: 'ok' } } });
  try {
    await plain.page.click('.pal-row[data-id="stop-recording"]');
    await plain.page.waitForFunction(() => window.__pellumShellCalls.some((c) => c.name === 'palette_close'));
  } finally {
    await plain.context.close();
  }
});

test('a command the application no longer lists is refused and never sent', async () => {
  const { context, page } = await palette();
  try {
    await setAnswers(page, { palette_list: { value: { commands: COMMANDS.filter((c) => c.id !== 'start-recording'), recents: [] } } });
    await page.click('.pal-row[data-id="start-recording"]');
    await page.waitForFunction(() => document.getElementById('hint').textContent === 'no longer available');
    assert.equal((await calls(page, 'palette_execute')).length, 0);
    assert.equal((await calls(page, 'palette_close')).length, 0);
    assert.deepEqual(await rows(page), ['Stop recording', 'Open settings', 'Search transcripts...', 'Add note']);
  } finally {
    await context.close();
  }
});

test('an execute error stays in the hint through PellumErrors and the palette stays open', async () => {
  const cases = [
    { error: { code: 'not_recording', message: 'Nothing is recording right now.' }, hint: 'Nothing is recording right now.' },
    { error: 'failed to open /home/ana/.pellum/state.json: No such file', hint: 'Something went wrong. Pellum saved the details.' },
    { error: 'x'.repeat(120), hint: 'x'.repeat(80) },
  ];
  for (const c of cases) {
    const { context, page } = await palette({ palette_execute: { error: c.error } });
    try {
      await page.click('.pal-row[data-id="stop-recording"]');
      await page.waitForFunction(() => window.__pellumShellCalls.some((x) => x.name === 'palette_execute'));
      await page.waitForFunction(() => document.getElementById('hint').textContent !== '');
      assert.equal(await page.locator('#hint').textContent(), c.hint);
      assert.equal((await calls(page, 'palette_close')).length, 0);
    } finally {
      await context.close();
    }
  }
});

// Running a command sets off the application's own events at once (the palette's
// refresh, the dictation state): what the run answered stays until the user acts.
test('a failure or refusal outlasts the refreshes that follow it and goes when the user acts', async () => {
  const refused = 'Turn on your desktop’s accessibility support for Pellum before pasting.';
  const cases = [
    { name: 'an execute error', answers: { palette_execute: { error: { code: 'dictation', message: refused } } }, hint: refused },
    {
      name: 'a withdrawn command',
      answers: {},
      withdraw: true,
      hint: 'no longer available',
    },
  ];
  for (const c of cases) {
    const { context, page } = await palette(c.answers);
    try {
      if (c.withdraw)
        await setAnswers(page, { palette_list: { value: { commands: COMMANDS.filter((x) => x.id !== 'stop-recording'), recents: [] } } });
      await page.click('.pal-row[data-id="stop-recording"]');
      await page.waitForFunction((h) => document.getElementById('hint').textContent === h, c.hint);
      const listed = (await calls(page, 'palette_list')).length;
      await page.evaluate(() => {
        window.__pellumShellDeliver('dictation:state', { active: false });
        window.__pellumShellDeliver('palette:refresh', { source: 'idle', active: false });
      });
      await page.waitForFunction((n) => window.__pellumShellCalls.filter((x) => x.name === 'palette_list').length >= n + 2, listed);
      await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
      assert.equal(await page.locator('#hint').textContent(), c.hint, c.name);
      await page.locator('#query').press('ArrowDown');
      assert.equal(await page.locator('#hint').textContent(), '', c.name);
    } finally {
      await context.close();
    }
  }
});

test('a failed list shows nothing to run, and a refresh event reads it again', async () => {
  const opened = await openLive('palette', 'palette/index.html', { ...base, palette_list: { error: 'not ready' } });
  const { context, page } = opened;
  try {
    await page.waitForFunction(() => document.querySelector('.pal-empty'));
    assert.equal(await page.locator('.pal-empty').innerText(), 'No commands available right now.');
    await setAnswers(page, { palette_list: { value: { commands: COMMANDS, recents: [] } } });
    await page.evaluate(() => window.__pellumShellDeliver('palette:refresh', {}));
    await page.waitForSelector('.pal-row');
    assert.equal((await rows(page)).length, 5);
  } finally {
    await context.close();
  }
});

test('the palette reads in Portuguese, command titles included when the catalog has them', async () => {
  const { context, page } = await palette({ cmd_get_ui_language: { value: 'pt-BR' } });
  try {
    await page.waitForFunction(() => document.documentElement.lang === 'pt-BR');
    assert.equal(await page.getAttribute('#query', 'placeholder'), 'Buscar comandos do Pellum...');
    assert.equal(await page.locator('.pal-brand').innerText(), 'Paleta do Pellum');
    // The program's own titles.
    assert.equal(await page.locator('.pal-row .pal-title').first().innerText(), 'Iniciar gravação');
    // A command is found by the name its row shows.
    await page.fill('#query', 'grava');
    await page.waitForFunction(() => document.querySelectorAll('.pal-row').length === 2);
    assert.deepEqual(await rows(page), ['Parar gravação', 'Iniciar gravação']);
  } finally {
    await context.close();
  }
});

test('every text the palette shows by itself is in both catalogs', async () => {
  const empty = await openLive('palette', 'palette/index.html', { ...base, palette_list: { value: { commands: [], recents: [] } } });
  try {
    await empty.page.waitForSelector('.pal-empty');
    assert.deepEqual(await missingTranslations(empty.page), []);
  } finally {
    await empty.context.close();
  }
  const { context, page } = await palette({
    palette_list: { value: { commands: COMMANDS, recents: [{ id: 'add-note', query: null }] } },
  });
  try {
    // Titles and descriptions are the application's; the section badges are the page's.
    await page.evaluate(() => document.querySelectorAll('.pal-title, .pal-desc').forEach((e) => e.remove()));
    assert.deepEqual(await missingTranslations(page), []);
    await page.fill('#query', 'srh');
    await page.keyboard.press('Enter');
    // The locked command's title (and the placeholder built from it) are the application's.
    await page.evaluate(() => {
      document.querySelector('.pal-locked-title').remove();
      document.getElementById('query').removeAttribute('placeholder');
    });
    assert.deepEqual(await missingTranslations(page), []);
  } finally {
    await context.close();
  }
});
