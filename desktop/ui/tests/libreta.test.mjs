// The libreta against the mock transport with a fake clock: the Prep block and Undo of
// an automatic start, lines of a meeting recording kept until the desktop stores them,
// an untouched new note leaving nothing behind, a new generation saving first, outside
// text shown as text, linking a meeting, the level wave, and the finished note with its
// tabs, time chips and copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { useBrowser } from './harness.mjs';
import { openLive, setAnswers, calls, assertGranted, askedAcrossReloads, caseAnswers, reloadAt, SENTINEL, wordsGaps } from './live-answers.mjs';
import { uiDir } from './page-modules.mjs';

useBrowser();

// The program's own answers for a stopped recording, one of each kind it reports; a test
// changes only their values (which note, which title), never their keys.
const OUTCOMES = JSON.parse(fs.readFileSync(path.join(uiDir, 'contracts', 'capture-outcomes.json'), 'utf8'));
const outcome = (kind, noteSaved, values = {}) => ({
  ...OUTCOMES.outcomes.find((o) => o.kind === kind && o.noteSaved === noteSaved),
  ...values,
});

const NOW = new Date('2026-03-02T10:00:00Z');
const PATH = '/home/ana/Pellum/notes/2026-03-02 new.md';
const idle = { lifecycle: 'idle', recording: false, stopping: false, processing: false, latestOutput: null, processingJobs: [] };
const recordingNote = (secs = 2) => ({
  ...idle,
  lifecycle: 'recording',
  recording: true,
  recordingNote: PATH,
  recordingStartedAt: NOW.getTime() / 1000 + 5 - secs,
});
const base = {
  cmd_libreta_context: { value: { kind: 'note', generation: 'g1', path: null, title: '', attendees: [] } },
  cmd_libreta_pinned: { value: false },
  cmd_get_note_settings: { value: { newNoteRecords: false } },
  cmd_create_note: { value: PATH },
  cmd_libreta_note_created: { value: null },
  cmd_capture_status: { value: idle },
  cmd_save_note: { value: null },
  cmd_draft_save: { value: null },
  cmd_record_note: { value: { status: 'started', canAsk: false } },
  cmd_stop_recording: { value: null },
  cmd_delete_meeting: { value: null },
  cmd_discard_note: { value: null },
  cmd_libreta_close: { value: null },
  cmd_clock_hour_cycle: { value: 'h23' },
};

async function libreta(answers = {}, before = async () => {}) {
  const opened = await openLive('libreta', 'libreta.html', { ...base, ...answers }, async (page) => {
    // The clock stands still from the start, so a slow load on a busy machine neither
    // fires a page timer early nor leaves the test's time behind the page's.
    await page.clock.install({ time: NOW });
    await page.clock.pauseAt(new Date(NOW.getTime() + 5000));
    await before(page);
  });
  await opened.page.waitForSelector('html[data-scripts-loaded="true"]');
  await opened.page.clock.runFor(10);
  return opened;
}
// The window of `libreta` (opened with `caseAnswers` among its setup steps) loaded
// again for the next case of a table, as `libreta` leaves a new one.
async function libretaAgain(page, answers = {}) {
  await reloadAt(page, new Date(NOW.getTime() + 5000), answers);
  await page.waitForSelector('html[data-scripts-loaded="true"]');
  await page.clock.runFor(10);
}
const saves = async (page) => (await calls(page, 'cmd_save_note')).map((c) => c.args.changes);
const phase = (page) => page.evaluate(() => document.documentElement.dataset.phase);

test('lines typed before the engine records become Prep, and Undo within 5 s leaves them plain', async () => {
  const { context, page, problems } = await libreta({ cmd_get_note_settings: { value: { newNoteRecords: true } } });
  try {
    assert.deepEqual((await calls(page, 'cmd_record_note')).map((c) => c.args), [{ path: PATH }]);
    assert.equal(await phase(page), 'starting', 'accepted but not yet recording');
    await page.click('#lines');
    await page.keyboard.type('agenda\nbudget');
    await setAnswers(page, { cmd_capture_status: { value: recordingNote() } });
    await page.clock.runFor(1000);
    assert.equal(await phase(page), 'recording');
    assert.deepEqual(await page.locator('#gutter span').allInnerTexts(), ['Prep']);
    await page.clock.runFor(600);
    assert.equal((await saves(page)).at(-1).notes, '[before] agenda\n[before] budget');
    assert.equal(await page.locator('#undo').isVisible(), true);
    assert.equal(await page.locator('#discard').isVisible(), false);

    await page.click('#undo');
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_stop_recording')).length, 1);
    await setAnswers(page, {
      cmd_capture_status: { value: { ...idle, latestOutput: outcome('note-kept', false, { path: PATH, title: '' }) } },
    });
    await page.clock.runFor(1600);
    assert.equal(await phase(page), 'undone');
    assert.equal(await page.locator('#sentence').innerText(), 'Recording undone. Your note stays as you wrote it.');
    assert.equal(await page.locator('#step').innerText(), 'Start recording');
    assert.equal((await saves(page)).at(-1).notes, 'agenda\nbudget');
    assert.deepEqual(await page.locator('#gutter span').allInnerTexts(), []);
    await assertGranted(page, 'libreta');
    assert.deepEqual(problems.filter((p) => !p.includes('floating-appearance')), []);
  } finally {
    await context.close();
  }
});

test('the Undo window closes after 5 s, and lines typed while recording carry their minute', async () => {
  const { context, page } = await libreta({ cmd_get_note_settings: { value: { newNoteRecords: true } } });
  try {
    await setAnswers(page, { cmd_capture_status: { value: recordingNote(65) } });
    await page.clock.runFor(1000);
    await page.click('#lines');
    await page.keyboard.type('decided pricing');
    await page.clock.runFor(3000);
    assert.equal(await page.locator('#undo').isVisible(), true);
    await page.clock.runFor(2100);
    assert.equal(await page.locator('#undo').isVisible(), false);
    assert.equal(await page.locator('#discard').isVisible(), true);
    assert.equal((await saves(page)).at(-1).notes, '[1:06] decided pricing');
  } finally {
    await context.close();
  }
});

test('a refused start says why, and Record again starts it', async () => {
  const cases = [
    [{ status: 'needsMicrophone', canAsk: true }, 'needs-mic', 'Allow microphone'],
    // No microphone at all: the Linux words, and the step tries again.
    [{ status: 'needsMicrophone', canAsk: false }, 'needs-mic', 'Try again',
      'No microphone found. Plug one in or choose it in your desktop’s sound settings, then try again.'],
    [{ status: 'alreadyRecording' }, 'busy', 'Go to recording'],
    [{ status: 'denied' }, 'failed', 'Try again'],
  ];
  const { context, page } = await libreta({ cmd_record_note: { value: cases[0][0] } }, caseAnswers);
  try {
    for (const [i, [answer, want, step, sentence]] of cases.entries()) {
      if (i > 0) await libretaAgain(page, { cmd_record_note: { value: answer } });
      assert.equal(await page.locator('#step').innerText(), 'Record');
      await page.click('#step');
      await page.clock.runFor(10);
      assert.equal(await phase(page), want);
      assert.equal(await page.locator('#step').innerText(), step);
      assert.equal(await page.locator('#state-word').innerText(), 'Not recording');
      if (sentence) {
        assert.ok((await page.locator('body').innerText()).includes(sentence), 'the no-microphone sentence shows');
        const before = (await calls(page, 'cmd_record_note')).length;
        await page.click('#step');
        await page.clock.runFor(10);
        assert.equal((await calls(page, 'cmd_record_note')).length, before + 1, 'Try again records again');
        assert.equal((await calls(page, 'cmd_open_system_settings')).length, 0);
      }
    }
  } finally {
    await context.close();
  }
});

// Nothing records beside a sensitive meeting: a note's Record, and a new note that
// records on its own, start nothing while one runs, and Record says why; once it ended
// Record is on again and starts the recording.
test('during a sensitive meeting a note records nothing, and Record is on again once it ended', async () => {
  const sensitive = { ...idle, sensitive: { active: true, title: 'Board' } };
  const { context, page } = await libreta({ cmd_capture_status: { value: sensitive }, cmd_get_note_settings: { value: { newNoteRecords: true } } });
  try {
    await page.clock.runFor(1100);
    const step = () => page.evaluate(() => [document.getElementById('step').textContent, document.getElementById('step').disabled, document.getElementById('step').title]);
    assert.deepEqual(await step(), ['Record', true, 'Stop the sensitive meeting to record.']);
    await page.evaluate(() => document.getElementById('step').click());
    await page.clock.runFor(10);
    assert.deepEqual(await calls(page, 'cmd_record_note'), [], 'a note recorded beside a sensitive meeting');
    await setAnswers(page, { cmd_capture_status: { value: idle } });
    await page.clock.runFor(1100);
    assert.deepEqual(await step(), ['Record', false, '']);
    await page.click('#step');
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_record_note')).length, 1);
  } finally {
    await context.close();
  }
});

test('a note whose settings require consent asks first, and records once the user confirms', async () => {
  const { context, page } = await libreta({ cmd_record_note: { value: { status: 'consentRequired', disclosure: ' Say it ' } } });
  try {
    await page.click('#step');
    await page.clock.runFor(10);
    assert.equal(await phase(page), 'consent');
    assert.equal(await page.locator('#state-word').innerText(), 'Not recording');
    assert.equal(await page.locator('#step').innerText(), 'I\'ll make sure, start recording');
    assert.equal(await page.locator('#consent-disclosure').innerText(), 'Say it');
    assert.ok((await page.locator('#sentence').innerText()).startsWith('Require mode is on'));
    assert.deepEqual((await calls(page, 'cmd_record_note')).map((c) => c.args), [{ path: PATH }]);

    await setAnswers(page, { cmd_record_note: { value: { status: 'started', canAsk: false } } });
    await page.click('#step');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_record_note')).map((c) => c.args), [
      { path: PATH },
      { path: PATH, consentConfirmed: true },
    ]);
    assert.equal(await page.locator('#consent-disclosure').isVisible(), false);
  } finally {
    await context.close();
  }
});

test('Stop is sent once; a failed stop says so and may be pressed again', async () => {
  const { context, page } = await libreta({
    cmd_capture_status: { value: recordingNote(30) },
    cmd_stop_recording: { error: 'The recorder is busy.' },
  });
  try {
    await page.clock.runFor(1000);
    await page.click('#stop');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#message').innerText(), 'Couldn’t stop the recording: The recorder is busy.');
    assert.equal(await page.locator('#stop').isDisabled(), false);
    await setAnswers(page, { cmd_stop_recording: { value: null } });
    await page.click('#stop');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#stop').innerText(), 'Stopping…');
    assert.equal(await page.locator('#stop').isDisabled(), true);
    assert.equal((await calls(page, 'cmd_stop_recording')).length, 2);
  } finally {
    await context.close();
  }
});

// At the window's default size (360 x 440) and its narrowest (320) the recording dock
// keeps its Stop whole and inside the window, after the other controls, with a live
// transcript chosen or not.
test('at its default and narrowest sizes the recording dock shows the whole Stop', async () => {
  for (const size of [{ width: 360, height: 440 }, { width: 320, height: 440 }]) {
    const { context, page } = await libreta({ cmd_capture_status: { value: recordingNote(30) } }, async (p) =>
      p.setViewportSize(size),
    );
    try {
      await page.clock.runFor(1000);
      for (const live of [false, true]) {
        const what = `${size.width} wide, live ${live}`;
        if (live) await page.evaluate(() => document.getElementById('live-toggle').setAttribute('aria-pressed', 'true'));
        const stop = await page.locator('#stop').boundingBox();
        assert.ok(stop && stop.width > 0, `${what}: Stop is shown`);
        assert.ok(stop.x >= 0 && stop.x + stop.width <= size.width, `${what}: Stop spans ${stop.x}..${stop.x + stop.width}`);
        assert.ok(stop.y >= 0 && stop.y + stop.height <= size.height, `${what}: Stop spans ${stop.y}..${stop.y + stop.height}`);
        const cut = await page.evaluate(() => {
          const b = document.getElementById('stop');
          return b.scrollWidth > b.clientWidth + 1;
        });
        assert.equal(cut, false, `${what}: Stop’s label fits in it`);
        for (const id of ['#discard', '#live-toggle']) {
          const other = await page.locator(id).boundingBox();
          assert.ok(other.x + other.width <= stop.x, `${what}: ${id} ends before Stop begins`);
        }
      }
    } finally {
      await context.close();
    }
  }
});

test('Discard of a 5-second recording with nothing typed asks nothing', async () => {
  const { context, page } = await libreta({ cmd_capture_status: { value: recordingNote(5) } });
  try {
    await page.clock.runFor(1000);
    await page.click('#discard');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#ask').isVisible(), false);
    assert.deepEqual((await calls(page, 'cmd_discard_note')).map((c) => c.args), [{ path: PATH }]);
    assert.equal((await calls(page, 'cmd_libreta_close')).length, 1);
  } finally {
    await context.close();
  }
});

test('closing leaves nothing of an untouched new note and keeps one that has words', async () => {
  const cases = [
    { name: 'untouched', type: null, deleted: true },
    { name: 'a title only', type: ['#title', 'Hiring'], deleted: false },
    { name: 'a line', type: ['#lines', 'call Ana'], deleted: false },
  ];
  const { context, page } = await libreta({}, caseAnswers);
  try {
    for (const [i, c] of cases.entries()) {
      if (i > 0) await libretaAgain(page);
      if (c.type) {
        await page.click(c.type[0]);
        await page.keyboard.type(c.type[1]);
      }
      await page.evaluate(() => window.__pellumShellDeliver('libreta:close-requested', {}));
      await page.clock.runFor(10);
      const deleted = (await calls(page, 'cmd_delete_meeting')).map((x) => x.args);
      assert.deepEqual(deleted, c.deleted ? [{ path: PATH, withAudio: true, force: true }] : [], c.name);
      assert.equal((await saves(page)).length, c.deleted ? 0 : 1, c.name);
      assert.equal((await calls(page, 'cmd_libreta_close')).length, 1, c.name);
      const draft = await page.evaluate((p) => localStorage.getItem(`pellum.note.${p}`), PATH);
      assert.equal(draft === null, c.deleted, c.name);
    }
  } finally {
    await context.close();
  }
});

// Every way to Open in Pellum opens the note only once the words typed before are in
// the file: whether a save was already running, the open starts it, or nothing is left
// to save. Each save is held until the test lets it land, as a busy disk holds it.
test('Open in Pellum opens the note only after the words typed before it are saved', async () => {
  const roads = [
    { name: 'a save already runs', before: async (page) => {
      await page.keyboard.type('first');
      await page.clock.runFor(600);
      await page.keyboard.type(' second');
    }, saved: ['first', 'first second'] },
    { name: 'the open starts the save', before: (page) => page.keyboard.type('first'), saved: ['first'] },
    { name: 'nothing to save', before: async () => {}, saved: [] },
  ];
  const triggers = [
    ['the bar', (page) => page.click('#open-bar')],
    ['Ctrl+O', (page) => page.keyboard.press('Control+o')],
    ['the menu', (page) => page.evaluate(() => window.__pellumShellDeliver('libreta:open-in-pellum', {}))],
  ];
  const answers = {
    cmd_libreta_context: { value: { kind: 'note', generation: 'g1', path: PATH, title: 'Plan' } },
    cmd_get_meeting_detail: { value: { title: 'Plan', sections: [] } },
    cmd_libreta_open_in_pellum: { value: null },
  };
  const { context, page } = await libreta(answers, caseAnswers);
  try {
    for (const road of roads) {
      for (const [how, open] of triggers) {
        const name = `${road.name}, ${how}`;
        await libretaAgain(page, answers);
        await page.evaluate(() => {
          const real = window.__pellumShellInvoke;
          window.__order = [];
          window.__holds = [];
          window.__pellumShellInvoke = (name, args) => {
            if (name !== 'cmd_save_note') return window.__order.push(name), real(name, args);
            window.__order.push('save');
            return new Promise((resolve) => window.__holds.push(() => resolve(real(name, args).then((a) => (window.__order.push('saved'), a)))));
          };
        });
        await page.click('#lines');
        await road.before(page);
        await open(page);
        for (let i = 0; i < 3; i++) {
          await page.clock.runFor(10);
          await page.evaluate(() => window.__holds.shift()?.());
        }
        await page.clock.runFor(10);
        const order = await page.evaluate(() => window.__order.filter((n) => ['save', 'saved', 'cmd_libreta_open_in_pellum'].includes(n)));
        assert.deepEqual(order, [...road.saved.flatMap(() => ['save', 'saved']), 'cmd_libreta_open_in_pellum'], name);
        assert.deepEqual((await saves(page)).map((c) => c.notes), road.saved, name);
        assert.deepEqual((await calls(page, 'cmd_libreta_open_in_pellum')).map((c) => c.args), [{ path: PATH }], name);
      }
    }
  } finally {
    await context.close();
  }
});

test('a new generation handed to the window saves the note before it reloads', async () => {
  const { context, page } = await libreta();
  try {
    await page.click('#lines');
    await page.keyboard.type('unsaved words');
    const reloaded = page.waitForEvent('load');
    await page.evaluate(() => window.__pellumShellDeliver('libreta:context', { generation: 'g2' }));
    await page.clock.runFor(10);
    await reloaded;
    const asked = await askedAcrossReloads(page);
    const saveAt = asked.indexOf('cmd_save_note');
    const secondContext = asked.indexOf('cmd_libreta_context', asked.indexOf('cmd_libreta_context') + 1);
    assert.ok(saveAt >= 0 && secondContext > saveAt, asked.join());
  } finally {
    await context.close();
  }
});

test('the same generation again changes nothing', async () => {
  const { context, page } = await libreta();
  try {
    await page.evaluate(() => window.__pellumShellDeliver('libreta:context', { generation: 'g1' }));
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_libreta_context')).length, 1);
  } finally {
    await context.close();
  }
});

test('Enter during a recording clears a line only once the desktop stored it', async () => {
  const { context, page } = await libreta({
    cmd_libreta_context: { value: { kind: 'recording', generation: 'r1', title: 'Weekly sync' } },
    cmd_capture_status: { value: { ...idle, lifecycle: 'recording', recording: true, recordingStartedAt: NOW.getTime() / 1000 } },
    cmd_add_note: { error: 'No recording is running.' },
  });
  try {
    await page.clock.runFor(1000);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'line-box', 'the window opens with its line field focused');
    await page.click('#line-box');
    await page.keyboard.type('Ana owns pricing');
    await page.keyboard.press('Enter');
    await page.clock.runFor(10);
    assert.equal(await page.inputValue('#line-box'), 'Ana owns pricing');
    assert.equal(await page.locator('#message').innerText(), 'Couldn’t save that line: No recording is running. It’s still in the box.');
    assert.equal(await page.locator('#saved-lines li').count(), 0);
    await setAnswers(page, { cmd_add_note: { value: '[0:07] Ana owns pricing' } });
    await page.keyboard.press('Enter');
    await page.clock.runFor(10);
    assert.equal(await page.inputValue('#line-box'), '');
    assert.deepEqual(await page.locator('#saved-lines li').allInnerTexts(), ['0:07\nAna owns pricing']);
  } finally {
    await context.close();
  }
});

test('a line typed during a recording without Enter is held for the recording to take at its stop', async () => {
  const { context, page } = await libreta({
    cmd_libreta_context: { value: { kind: 'recording', generation: 'r1', title: 'Weekly sync' } },
    cmd_capture_status: { value: { ...idle, lifecycle: 'recording', recording: true, recordingStartedAt: NOW.getTime() / 1000 } },
    cmd_add_note: { value: '[0:07] Ana owns pricing' },
  });
  const held = async () =>
    (await calls(page, 'cmd_draft_save')).filter((c) => c.args.key === 'pellum.recording.line').map((c) => c.args.text);
  try {
    await page.clock.runFor(1000);
    await page.click('#line-box');
    await page.keyboard.type('Ana owns pricing');
    await page.clock.runFor(300);
    assert.equal((await held(page)).at(-1), 'Ana owns pricing');
    // Sent with Enter, the line is the recording's own and no longer held.
    await page.keyboard.press('Enter');
    await page.clock.runFor(300);
    assert.equal((await held(page)).at(-1), '');
  } finally {
    await context.close();
  }
});

test('note text, recording lines and the finished note from outside show as text', async () => {
  const opened = await libreta({
    cmd_libreta_context: { value: { kind: 'recording', generation: 'r1', title: SENTINEL } },
    cmd_capture_status: { value: { ...idle, lifecycle: 'recording', recording: true, recordingStartedAt: NOW.getTime() / 1000 } },
    cmd_add_note: { value: `[before] ${SENTINEL}` },
    cmd_get_meeting_detail: { value: { title: SENTINEL, status: 'complete', sections: [{ heading: SENTINEL, content: SENTINEL }] } },
  });
  const { context, page } = opened;
  try {
    await page.clock.runFor(1000);
    await page.click('#line-box');
    await page.keyboard.type('x');
    await page.keyboard.press('Enter');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#rec-title').textContent(), SENTINEL);
    assert.equal(await page.locator('#saved-lines .lb-text').textContent(), SENTINEL);
    assert.equal(await page.locator('#saved-lines .lb-time').textContent(), 'Prep');
    await setAnswers(page, {
      cmd_capture_status: { value: { ...idle, latestOutput: outcome('saved', true, { path: '/m/weekly.md', title: SENTINEL }) } },
    });
    await page.clock.runFor(1000);
    assert.equal(await phase(page), 'finished');
    assert.equal((await calls(page, 'cmd_libreta_finish')).length, 1);
    assert.equal(await page.locator('#doc-title').textContent(), SENTINEL);
    assert.equal(await page.locator('#doc-sections .nd-block-body').textContent(), SENTINEL);
    const seen = await page.evaluate(() => ({
      ran: window.__ran === 1,
      bold: document.querySelectorAll('body b').length,
      unskipped: [...document.querySelectorAll('#rec-title, .lb-text, #doc-title, .nd-block-body')].filter(
        (e) => !e.closest('[data-i18n-skip]'),
      ).length,
    }));
    assert.deepEqual(seen, { ran: false, bold: 0, unskipped: 0 });
  } finally {
    await context.close();
  }
});

// The note's lines are the items of its Notes section, as the program sends them; its
// other sections are not the note's lines.
test('a reopened note shows its lines and times, and saves only what changed', async () => {
  const { context, page } = await libreta({
    cmd_libreta_context: { value: { kind: 'note', generation: 'g1', path: PATH, title: 'Plan' } },
    cmd_get_meeting_detail: {
      value: {
        title: SENTINEL,
        sections: [
          { heading: 'Summary', display_heading: 'Summary', content: 'Not a line of the note.' },
          { heading: 'Notes', display_heading: 'Notes', content: `- [before] ${SENTINEL}\n-\n\n*  [0:42] second` },
        ],
      },
    },
  });
  try {
    assert.equal(await page.inputValue('#title'), SENTINEL);
    assert.equal(await page.inputValue('#lines'), `${SENTINEL}\nsecond`);
    assert.deepEqual(await page.locator('#gutter span').allInnerTexts(), ['Prep', '0:42']);
    assert.equal((await calls(page, 'cmd_create_note')).length, 0);
    await page.click('#lines');
    await page.keyboard.press('End');
    await page.keyboard.press('Control+End');
    await page.keyboard.type('!');
    await page.clock.runFor(600);
    assert.deepEqual(await saves(page), [
      { notes: `[before] ${SENTINEL}\n[0:42] second!`, expected: `[before] ${SENTINEL}\n[0:42] second` },
    ]);
  } finally {
    await context.close();
  }
});

test('the live transcript, once chosen, appends new lines and is remembered', async () => {
  const { context, page } = await libreta({
    cmd_capture_status: { value: recordingNote(30) },
    cmd_live_transcript_since: { value: { lines: [], next_line: 0, state: 'listening' } },
  });
  try {
    await page.clock.runFor(1000);
    await page.click('#live-toggle');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#live-state').innerText(), 'Listening…');
    assert.equal(await page.evaluate(() => localStorage.getItem('pellum.live.open')), 'true');
    await setAnswers(page, {
      cmd_live_transcript_since: {
        value: { lines: [{ line: 0, text: SENTINEL, speaker: 'me' }, { line: 1, text: 'Sounds good', speaker: 'ana' }], next_line: 2, state: 'live' },
      },
    });
    await page.clock.runFor(1500);
    await setAnswers(page, { cmd_live_transcript_since: { value: { lines: [], next_line: 2, state: 'live' } } });
    await page.clock.runFor(1500);
    assert.deepEqual(await page.locator('#live-lines li').evaluateAll((lis) => lis.map((l) => l.textContent)), [
      `You${SENTINEL}`,
      'AnaSounds good',
    ]);
    assert.deepEqual((await calls(page, 'cmd_live_transcript_since')).map((c) => c.args.sinceLine), [0, 0, 2]);
    assert.equal(await page.locator('#live-state').isVisible(), false);
    assert.equal(await page.evaluate(() => window.__ran === 1 || document.querySelectorAll('#live b').length), 0);
  } finally {
    await context.close();
  }
});

test('a new note goes into the context space, and moving it says when it fails', async () => {
  const { context, page } = await libreta({
    cmd_libreta_context: { value: { kind: 'note', generation: 'g1', path: null, spaceId: 'hiring' } },
    cmd_spaces_state: { value: { spaces: [{ id: 'hiring', name: 'Hiring' }, { id: 'pricing', name: SENTINEL }], assignments: {} } },
    cmd_spaces_assign: { value: null },
  });
  try {
    assert.deepEqual((await calls(page, 'cmd_spaces_assign')).map((c) => c.args), [
      { path: PATH, spaceId: 'hiring', fromSuggestion: false },
    ]);
    assert.equal(await page.locator('#space-chip').innerText(), 'Hiring');
    await setAnswers(page, { cmd_spaces_assign: { error: 'The spaces file is read-only.' } });
    await page.click('#space-chip');
    await page.click('#space-menu [data-space="pricing"]');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#message').innerText(), 'Couldn’t move this note: The spaces file is read-only.');
    assert.equal(await page.locator('#space-chip').innerText(), 'Hiring');
  } finally {
    await context.close();
  }
});

// A meeting recording that ends saved, so the window shows `detail` as its finished note.
const SAVED = '/m/weekly.md';
async function finishedWith(detail, before) {
  const opened = await libreta(
    {
      cmd_libreta_context: { value: { kind: 'recording', generation: 'r1', title: 'Weekly' } },
      cmd_capture_status: { value: { ...idle, lifecycle: 'recording', recording: true, recordingStartedAt: NOW.getTime() / 1000 } },
      cmd_get_meeting_detail: { value: detail },
      cmd_spaces_state: { value: { spaces: [{ id: 'ops', name: 'Ops' }], assignments: { [SAVED]: 'ops' } } },
    },
    before,
  );
  const { page } = opened;
  await page.clock.runFor(1000);
  await setAnswers(page, {
    cmd_capture_status: { value: { ...idle, latestOutput: outcome('saved', true, { path: SAVED, title: 'Weekly' }) } },
  });
  await page.clock.runFor(1000);
  assert.equal(await phase(page), detail.status === 'error' ? 'couldnt-finish' : 'finished');
  return opened;
}

// Records what the page copies, or refuses to copy.
const clipboard = (fail) => (page) =>
  page.addInitScript((fail) => {
    window.__copied = [];
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: (t) => (fail ? Promise.reject(new Error('denied')) : (window.__copied.push(t), Promise.resolve())) },
    });
  }, fail);

const MEETING = {
  path: SAVED,
  title: SENTINEL,
  date: '2026-03-02T09:30:00Z',
  status: 'complete',
  attendees: ['ana.souza@x.test', 'Bruno Lima', 'Carla', 'Dev'],
  call_app: 'Zoom',
  sections: [
    { heading: 'Summary', content: `Pricing moves to tiers [0:40].\n\n- ${SENTINEL} [1:00]` },
    { heading: 'Transcript', content: `[Ana 0:10] hello\n[Ana 0:40] tiers it is\n[Bruno 0:40] agreed\n[1:00] ${SENTINEL}` },
  ],
  action_items: [{ task: 'Send the deck', assignee: 'Ana' }],
};

// Every outcome the program reports for a stopped recording ends "Writing your notes", in
// a recording's window and in a note that recorded: the saved note (a no-speech one says
// so), nothing heard, the note kept, or what the program said when it could not finish.
// Before it, the status the program answers while that outcome is on its way (still
// processing, the job gone from its list) ends nothing.
test('a recording and a recorded note leave Writing your notes on every outcome the program reports', async () => {
  const recording = (o) => (o.noteSaved ? 'finished' : o.kind.startsWith('empty') || o.kind === 'note-kept' ? 'empty' : 'couldnt-finish');
  const note = (o, mine) => {
    // An outcome of another file: the recorded note, its job gone, finishes as it stands.
    if (!mine) return 'finished';
    if (o.kind === 'note-kept') return 'kept';
    if (o.kind.startsWith('empty')) return 'empty';
    return o.noteSaved ? 'finished' : 'off';
  };
  const { context, page } = await libreta({}, caseAnswers);
  try {
    for (const [i, o] of OUTCOMES.outcomes.entries()) {
      for (const kind of ['recording', 'note']) {
        const name = `${kind}: ${o.kind} ${o.path}`;
        const notePath = /\.md$/.test(o.path) ? o.path : OUTCOMES.note;
        const detail = { ...MEETING, path: notePath, title: 'Plan', status: o.kind.startsWith('empty') ? 'no-speech' : 'complete' };
        await libretaAgain(page, {
          cmd_libreta_context: {
            value: kind === 'note' ? { kind: 'note', generation: `g${i}`, path: notePath, title: 'Plan' } : { kind: 'recording', generation: `r${i}`, title: 'Weekly' },
          },
          cmd_capture_status: {
            value: { ...idle, lifecycle: 'recording', recording: true, recordingStartedAt: NOW.getTime() / 1000, ...(kind === 'note' ? { recordingNote: notePath } : {}) },
          },
          cmd_get_meeting_detail: { value: detail },
        });
        await page.clock.runFor(1000);
        await setAnswers(page, { cmd_capture_status: { value: { ...idle, lifecycle: 'processing', processing: true } } });
        await page.clock.runFor(2000);
        assert.equal(await phase(page), 'writing', `${name}: while its outcome is on its way`);
        await setAnswers(page, { cmd_capture_status: { value: { ...idle, latestOutput: o } } });
        await page.clock.runFor(2000);
        const want = kind === 'note' ? note(o, o.path === notePath) : recording(o);
        assert.equal(await phase(page), want, name);
        const sentence = (await page.locator('#sentence').isVisible()) ? await page.locator('#sentence').innerText() : '';
        if (kind === 'recording' && want !== 'finished') assert.equal(sentence, o.detail, `${name}: what the program said`);
        if (kind === 'recording' && want === 'couldnt-finish') {
          // Open in Pellum opens what the outcome names only when that is a note.
          await page.click('#open-foot');
          await page.clock.runFor(10);
          const opened = (await calls(page, 'cmd_libreta_open_in_pellum')).map((c) => c.args.path);
          assert.deepEqual(opened, /\.md$/.test(o.path) ? [o.path] : [], `${name}: Open in Pellum`);
        }
        if (want === 'finished' && detail.status === 'no-speech')
          assert.equal(await page.locator('#doc-note').innerText(), 'Pellum heard no speech in this recording. Your own notes are saved.', name);
      }
    }
  } finally {
    await context.close();
  }
});

// A saved note that cannot be read is no finished note: the window says what the
// program said instead of writing on for good.
test('a saved note that cannot be read ends in what the program said', async () => {
  const { context, page } = await libreta({
    cmd_libreta_context: { value: { kind: 'recording', generation: 'r1', title: 'Weekly' } },
    cmd_capture_status: { value: { ...idle, lifecycle: 'recording', recording: true } },
    cmd_get_meeting_detail: { error: 'The note is gone.' },
  });
  try {
    await page.clock.runFor(1000);
    const warning = outcome('warning', true, { detail: 'Processing finished, but Pellum couldn’t verify the saved notes. Open the Library to check.' });
    await setAnswers(page, { cmd_capture_status: { value: { ...idle, latestOutput: warning } } });
    await page.clock.runFor(1000);
    assert.equal(await phase(page), 'couldnt-finish');
    assert.equal(await page.locator('#sentence').innerText(), warning.detail);
  } finally {
    await context.close();
  }
});

test('the finished note: its header, a time chip landing on its line, and the tabs by key', async () => {
  const { context, page, problems } = await finishedWith(MEETING);
  try {
    assert.equal(await page.locator('#doc-title').textContent(), SENTINEL);
    assert.match(await page.locator('#doc-when').innerText(), /^Today, \d{1,2}:30( [AP]M)?$/);
    assert.deepEqual(
      await page.locator('#doc-meta .lb-meta:visible').allInnerTexts(),
      [await page.locator('#doc-when').innerText(), 'Ana Souza, Bruno Lima +2', 'Zoom', 'Ops'],
    );
    assert.equal(await page.locator('#caveat').isVisible(), true);
    assert.equal(await page.locator('#tab-transcript').isVisible(), true);
    assert.equal(await page.locator('#panel-transcript').isVisible(), false);

    await page.click('#doc-summary button.nd-time >> nth=0');
    assert.equal(await page.getAttribute('#tab-transcript', 'aria-selected'), 'true');
    assert.equal(await page.locator('#panel-notes').isVisible(), false);
    const target = await page.evaluate(() => [...document.querySelectorAll('.nd-target')].map((e) => e.textContent));
    assert.deepEqual(target, ['[Ana 0:40] tiers it is'], 'the first line at that time, as saved');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('nd-target')), true);
    assert.equal(await page.locator('.nd-tline >> nth=3').textContent(), `[1:00] ${SENTINEL}`);

    const selected = () => page.evaluate(() => document.querySelector('[role=tab][aria-selected=true]').id);
    await page.focus('#tab-transcript');
    const keys = [['ArrowRight', 'tab-notes'], ['ArrowLeft', 'tab-transcript'], ['Home', 'tab-notes'], ['End', 'tab-transcript'], ['ArrowLeft', 'tab-notes']];
    for (const [key, want] of keys) {
      await page.keyboard.press(key);
      assert.equal(await selected(), want, key);
      assert.equal(await page.evaluate(() => document.activeElement.id), want, key);
    }
    await page.keyboard.press('Control+Shift+T');
    assert.equal(await selected(), 'tab-transcript');
    await page.keyboard.press('Control+Shift+T');
    assert.equal(await selected(), 'tab-notes');

    const seen = await page.evaluate(() => ({
      ran: window.__ran === 1,
      bold: document.querySelectorAll('body b, body img, #doc script').length,
      unskipped: [...document.querySelectorAll('.nd-tline, #doc-summary li, #doc-title')].filter((e) => !e.closest('[data-i18n-skip]')).length,
    }));
    assert.deepEqual(seen, { ran: false, bold: 0, unskipped: 0 });
    await assertGranted(page, 'libreta');
    assert.deepEqual(problems.filter((p) => !p.includes('floating-appearance') && !p.includes('not available')), []);
  } finally {
    await context.close();
  }
});

test('Copy notes copies the notes text and says so for 1.5 s, or that it could not', async () => {
  for (const fail of [false, true]) {
    const { context, page } = await finishedWith(MEETING, clipboard(fail));
    try {
      await page.click('#copy-notes');
      await page.clock.runFor(10);
      assert.equal(await page.locator('#copy-notes').innerText(), fail ? 'Couldn’t copy' : 'Copied ✓');
      const copied = await page.evaluate(() => window.__copied);
      assert.deepEqual(copied, fail ? [] : [`## Summary\n\n${MEETING.sections[0].content}\n\n## Action items\n\n- Send the deck — Ana`]);
      await page.clock.runFor(1400);
      assert.notEqual(await page.locator('#copy-notes').innerText(), 'Copy notes');
      await page.clock.runFor(200);
      assert.equal(await page.locator('#copy-notes').innerText(), 'Copy notes');
    } finally {
      await context.close();
    }
  }
});

test('a finished note without Pellum’s notes or a transcript says which, and has no Transcript tab', async () => {
  const cases = [
    {
      detail: { title: '', date: '2026-03-01T18:05:00Z', status: 'error', sections: [{ heading: 'Notes', content: '- mine' }] },
      title: 'Untitled note',
      when: /^Yesterday, \d{1,2}:05( [AP]M)?$/,
      note: 'Pellum couldn’t write the notes for this meeting. The audio and your notes are saved. Open it in Pellum to try again.',
      transcript: false,
    },
    {
      detail: { title: 'Retro', date: '2026-02-20', status: 'transcript-only', sections: [{ heading: 'Transcript', content: '[0:01] hi' }] },
      title: 'Retro',
      when: /^Feb 20, 2026$/,
      note: 'Pellum didn’t write notes for this meeting. The transcript is in the Transcript tab.',
      transcript: true,
    },
    {
      detail: { title: 'Standup', date: '2026-02-20', status: 'done', sections: [{ heading: 'Notes', content: '- mine' }] },
      title: 'Standup',
      when: /^Feb 20, 2026$/,
      note: 'Pellum didn’t write notes for this meeting, and it has no transcript. Your own notes are saved.',
      transcript: false,
    },
  ];
  for (const c of cases) {
    const { context, page } = await finishedWith(c.detail);
    try {
      assert.equal(await page.locator('#doc-title').innerText(), c.title);
      assert.match(await page.locator('#doc-when').innerText(), c.when);
      assert.equal(await page.locator('#doc-note').innerText(), c.note);
      assert.equal(await page.locator('#caveat').isVisible(), false);
      assert.equal(await page.locator('#tab-transcript').isVisible(), c.transcript);
      await page.keyboard.press('Control+Shift+T');
      assert.equal(await page.getAttribute('#tab-notes', 'aria-selected'), c.transcript ? 'false' : 'true');
      if (!c.transcript) assert.equal(await page.locator('#doc-transcript').textContent(), 'No transcript available.');
    } finally {
      await context.close();
    }
  }
});

const today = (h, m, title, extra = {}) => ({
  id: `ev-${h}`,
  calendar_id: 'work',
  account: 'ana@x.test',
  title,
  start: new Date(Date.UTC(2026, 2, 2, h, m)).toISOString(),
  end: new Date(Date.UTC(2026, 2, 2, h + 1, m)).toISOString(),
  attendees: ['Bruno Lima', 'carla@x.test'],
  ...extra,
});
const CALENDAR = { events: [today(14, 0, 'Pricing review'), today(9, 0, SENTINEL), { ...today(9, 0, 'Tomorrow'), start: '2026-03-03T09:00:00Z' }] };

test('Link a meeting lists today’s meetings, saves first, and fills only an empty title', async () => {
  for (const typedTitle of ['', 'My own title']) {
    const { context, page } = await libreta({
      cmd_libreta_context: { value: { kind: 'note', generation: 'g1', path: null, attendees: ['ana.souza@x.test'] } },
      cmd_calendar_snapshot: { value: CALENDAR },
    });
    try {
      assert.equal(await page.locator('#people-chip').innerText(), 'Ana');
      assert.match(await page.locator('#start-chip').innerText(), /^\d{1,2}:00( [AP]M)?$/);
      if (typedTitle) {
        await page.click('#title');
        await page.keyboard.type(typedTitle);
      }
      await page.click('#lines');
      await page.keyboard.type('words first');
      await page.click('#link-chip');
      await page.clock.runFor(10);
      const items = await page.locator('#link-list button').allInnerTexts();
      assert.equal(items.length, 2, items.join());
      assert.match(items[0], new RegExp(`^\\d{1,2}:00( [AP]M)? · ${SENTINEL.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`));
      assert.match(items[1], /· Pricing review$/);
      await page.click('#link-list button >> nth=1');
      await page.clock.runFor(10);
      const sent = await saves(page);
      assert.equal(sent.length, 2);
      assert.equal(sent[0].notes, 'words first');
      const event = {
        title: 'Pricing review',
        attendees: ['Bruno Lima', 'carla@x.test'],
        association: { id: 'ev-14', account: 'ana@x.test', calendar_id: 'work', start: '2026-03-02T14:00:00.000Z' },
      };
      assert.deepEqual(sent[1], typedTitle ? { event } : { event, title: 'Pricing review', expected_title: '' });
      assert.equal(await page.inputValue('#title'), typedTitle || 'Pricing review');
      assert.equal(await page.locator('#link-chip').innerText(), 'Meeting: Pricing review');
      assert.equal(await page.locator('#people-chip').innerText(), 'Bruno, Carla');
      assert.equal(await page.locator('#link-menu').isVisible(), false);
      await page.clock.runFor(600);
      assert.equal((await saves(page)).length, 2, 'the filled title is already saved');
    } finally {
      await context.close();
    }
  }
});

test('a failed link says why and changes nothing; an empty calendar says so', async () => {
  const { context, page } = await libreta({
    cmd_calendar_snapshot: { value: CALENDAR },
    cmd_save_note: { error: 'The note changed in another window.' },
  });
  try {
    await page.click('#link-chip');
    await page.clock.runFor(10);
    await page.click('#link-list button >> nth=1');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#message').innerText(), 'Couldn’t link the meeting: The note changed in another window.');
    assert.equal(await page.inputValue('#title'), '');
    assert.equal(await page.locator('#link-chip').innerText(), 'Link a meeting');
    await setAnswers(page, { cmd_calendar_snapshot: { value: { events: [CALENDAR.events[2]] } } });
    await page.click('#link-chip');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#link-list').innerText(), 'No meetings on your calendar today.');
    assert.equal(await page.locator('#link-menu .lb-menu-title').innerText(), 'Today’s meetings');
  } finally {
    await context.close();
  }
});

test('closing a note with only a linked meeting keeps it', async () => {
  const { context, page } = await libreta({ cmd_calendar_snapshot: { value: { events: [today(14, 0, '')] } } });
  try {
    await page.click('#link-chip');
    await page.clock.runFor(10);
    await page.click('#link-list button');
    await page.clock.runFor(10);
    assert.equal((await saves(page)).at(-1).event.title, 'Meeting');
    assert.equal(await page.inputValue('#title'), '');
    await page.evaluate(() => window.__pellumShellDeliver('libreta:close-requested', {}));
    await page.clock.runFor(10);
    assert.deepEqual(await calls(page, 'cmd_delete_meeting'), []);
    assert.equal((await calls(page, 'cmd_libreta_close')).length, 1);
  } finally {
    await context.close();
  }
});

test('the level wave draws 14 bars while recording and pauses while stopping', async () => {
  const { context, page } = await libreta({
    cmd_capture_status: { value: recordingNote(30) },
    cmd_capture_levels: { value: { recording: true, mic: 60 } },
    cmd_stop_recording: { value: null },
  });
  try {
    await page.clock.runFor(1000);
    assert.equal(await page.locator('#wave .wave-col').count(), 14);
    assert.equal(await page.getAttribute('#wave', 'data-wave-state'), 'you');
    assert.ok((await calls(page, 'cmd_capture_levels')).length > 1, 'polled while recording');
    await page.click('#stop');
    await page.clock.runFor(10);
    assert.equal(await page.getAttribute('#wave', 'data-wave-state'), 'paused');
    await setAnswers(page, { cmd_capture_status: { value: { ...recordingNote(31), lifecycle: 'stopping', stopping: true } } });
    await page.clock.runFor(1000);
    assert.equal(await page.getAttribute('#wave', 'data-wave-state'), 'paused');
    assert.equal(await page.locator('#wave').isVisible(), true);
  } finally {
    await context.close();
  }
});

test('Writing your notes follows the job’s stage and names this computer', async () => {
  const { context, page } = await libreta({
    cmd_libreta_context: { value: { kind: 'recording', generation: 'r1', title: 'Weekly' } },
    cmd_capture_status: { value: { ...idle, lifecycle: 'recording', recording: true, recordingStartedAt: NOW.getTime() / 1000 } },
  });
  try {
    await page.clock.runFor(1000);
    const writing = (stage) => ({
      ...idle,
      lifecycle: 'processing',
      processing: true,
      processingJobs: [{ stage, outputPath: null, startedAt: NOW.toISOString() }],
    });
    const cases = [
      ['transcribing', 'Transcribing on this computer…', 'Transcribing'],
      ['diarizing', 'Transcribed on this computer · matching speakers…', 'Speakers'],
      ['saving', 'Transcribed on this computer · finding decisions…', 'Writing notes'],
      ['queued', 'Audio saved · transcribing on this computer', 'Transcribing'],
    ];
    for (const [stage, line, step] of cases) {
      await setAnswers(page, { cmd_capture_status: { value: writing(stage) } });
      await page.clock.runFor(1000);
      assert.equal(await phase(page), 'writing');
      assert.equal(await page.locator('#stage-line').innerText(), line, stage);
      assert.equal(await page.locator('#steps [aria-current=step]').innerText(), step, stage);
    }
  } finally {
    await context.close();
  }
});

// Each state of the libreta in English, Portuguese and Chinese: every text it shows in
// its own words is in both catalogs and shown translated, the finished note's day and
// time too. Titles, names, lines and the note's own text are the user's and stay as given.
test('the libreta reads in the interface’s language in each of its states, its dates too', async () => {
  const note = { value: { kind: 'note', generation: 'g1', path: null, title: '', attendees: ['ana.souza@x.test'] } };
  const recording = { value: { kind: 'recording', generation: 'r1', title: 'Weekly' } };
  const recordingNow = { value: { ...idle, lifecycle: 'recording', recording: true, recordingStartedAt: NOW.getTime() / 1000 - 65 } };
  const saved = (page) => setAnswers(page, { cmd_capture_status: { value: { ...idle, latestOutput: outcome('saved', true, { path: SAVED, title: 'Weekly' }) } } });
  const states = [
    ['a new note', { cmd_libreta_context: note, cmd_calendar_snapshot: { value: CALENDAR } }, (page) => page.click('#link-chip')],
    ['no microphone', { cmd_record_note: { value: { status: 'needsMicrophone', canAsk: false } } }, (page) => page.click('#step')],
    ['another recording', { cmd_record_note: { value: { status: 'alreadyRecording' } } }, (page) => page.click('#step')],
    ['a note recording', { cmd_get_note_settings: { value: { newNoteRecords: true } }, cmd_capture_status: { value: recordingNote() } }],
    ['asked to discard', { cmd_get_note_settings: { value: { newNoteRecords: true } }, cmd_capture_status: { value: recordingNote(65) } }, async (page) => {
      await page.clock.runFor(6000);
      await page.click('#lines');
      await page.keyboard.type('pricing');
      await page.click('#discard');
    }],
    ['a recording with its live transcript off', {
      cmd_libreta_context: recording, cmd_capture_status: recordingNow, cmd_live_transcript_since: { value: { state: 'off' } },
      cmd_stop_recording: { error: 'The recorder is busy.' },
    }, async (page) => {
      await page.click('#live-toggle');
      await page.clock.runFor(1600);
      await page.click('#stop');
    }],
    ['writing the notes, slowly', {
      cmd_libreta_context: { value: { kind: 'note', generation: 'g1', path: PATH, title: 'Weekly' } },
      cmd_get_meeting_detail: { value: { title: 'Weekly', sections: [] } },
      cmd_capture_status: { value: { ...idle, lifecycle: 'processing', processing: true, processingJobs: [
        { stage: 'transcribing', outputPath: PATH, startedAt: new Date(NOW.getTime() - 180000).toISOString() },
      ] } },
    }],
    ['finished', {
      cmd_libreta_context: recording, cmd_capture_status: recordingNow,
      cmd_get_meeting_detail: { value: { ...MEETING, title: 'Weekly', decisions: [{ text: 'Tiers' }] } },
      cmd_spaces_state: { value: { spaces: [{ id: 'ops', name: 'Ops' }], assignments: { [SAVED]: 'ops' } } },
    }, async (page) => {
      await page.clock.runFor(1000);
      await saved(page);
    }],
    ['finished without notes', {
      cmd_libreta_context: recording, cmd_capture_status: recordingNow,
      cmd_get_meeting_detail: { value: { title: '', date: '2026-03-01T18:05:00Z', status: 'error', sections: [{ heading: 'Notes', content: '- mine' }] } },
    }, async (page) => {
      await page.clock.runFor(1000);
      await saved(page);
    }],
    ['nothing heard', { cmd_libreta_context: recording, cmd_capture_status: recordingNow }, async (page) => {
      await page.clock.runFor(1000);
      await setAnswers(page, { cmd_capture_status: { value: { ...idle, latestOutput: outcome('empty', false, { title: 'Weekly' }) } } });
    }],
  ];
  const outside = ['Weekly', 'Pricing review', 'Ana', 'Bruno', 'Ops', 'Zoom', 'pricing', 'tiers', 'Tiers', 'Send the deck', 'hello', 'agreed', 'mine', 'Tomorrow', SENTINEL];
  const gaps = [];
  for (const [locale, expect] of [
    ['en', { today: /^Today, \d{1,2}:30$/, yesterday: /^Yesterday, \d{1,2}:05$/, untitled: 'Untitled note', finished: 'Notes', slow: 'so far. Taking longer than usual.' }],
    ['pt-BR', { today: /^Hoje, \d{1,2}:30$/, yesterday: /^Ontem, \d{1,2}:05$/, untitled: 'Nota sem título', finished: 'Notas', slow: 'até agora. Está demorando mais que o normal.' }],
    ['zh-CN', { today: /^今天 \d{1,2}:30$/, yesterday: /^昨天 \d{1,2}:05$/, untitled: '无标题笔记', finished: '笔记', slow: '比平时久。' }],
  ]) {
    const { context, page, problems } = await libreta({}, caseAnswers);
    try {
      for (const [name, answers, run = async () => {}] of states) {
        await reloadAt(page, new Date(NOW.getTime() + 5000), { cmd_get_ui_language: { value: locale }, ...answers }, { 'pellum.live.open': 'false' });
        await page.waitForSelector('html[data-scripts-loaded="true"]');
        await page.clock.runFor(10);
        await run(page);
        await page.clock.runFor(1000);
        if (name === 'finished') {
          assert.match(await page.locator('#doc-when').innerText(), expect.today, locale);
          assert.equal(await page.locator('#tab-notes').innerText(), expect.finished, locale);
        }
        if (name === 'writing the notes, slowly') assert.ok((await page.locator('#slow-text').innerText()).endsWith(expect.slow), locale);
        if (name === 'finished without notes') {
          assert.match(await page.locator('#doc-when').innerText(), expect.yesterday, locale);
          assert.equal(await page.locator('#doc-title').innerText(), expect.untitled, locale);
        }
        assert.equal(await page.evaluate(() => document.documentElement.lang), locale);
        gaps.push(...(await wordsGaps(page, locale === 'en' ? [...outside, 'Today, ', 'Yesterday, '] : outside)).map((g) => `${name}: ${g}`));
      }
      await assertGranted(page, 'libreta');
      assert.deepEqual(problems.filter((p) => !p.includes('floating-appearance') && !p.includes('not available')), [], locale);
    } finally {
      await context.close();
    }
  }
  assert.deepEqual([...new Set(gaps)], []);
});

// Escape closes what is open over the note first, else the window as its close button
// does: a running recording folds it (nothing stored, deleted or cleared), anything else
// is saved and closed, an untouched new note leaving nothing behind.
test('Escape closes the question or menu over the note, else the window as its close button does', async () => {
  const recordingRuns = { ...idle, lifecycle: 'recording', recording: true, recordingStartedAt: NOW.getTime() / 1000 - 30 };
  const cases = [
    { name: 'the discard question', answers: { cmd_capture_status: { value: recordingNote(30) } }, run: async (page) => {
      await page.click('#lines');
      await page.keyboard.type('pricing');
      await page.click('#discard');
    }, closes: false, open: '#ask' },
    { name: 'the link menu', answers: { cmd_calendar_snapshot: { value: CALENDAR } }, run: (page) => page.click('#link-chip'), closes: false, open: '#link-menu' },
    { name: 'a note with words', run: async (page) => {
      await page.click('#lines');
      await page.keyboard.type('call Ana');
    }, closes: true, saved: ['call Ana'] },
    { name: 'an untouched new note', closes: true, deleted: true },
    { name: 'a note recording', answers: { cmd_capture_status: { value: recordingNote(30) } }, run: async (page) => {
      await page.click('#lines');
      await page.keyboard.type('budget');
    }, closes: true, saved: [/^\[0:3\d\] budget$/], kept: '#lines' },
    { name: 'a recording with a line not sent', answers: {
      cmd_libreta_context: { value: { kind: 'recording', generation: 'r1', title: 'Weekly' } },
      cmd_capture_status: { value: recordingRuns },
    }, run: (page) => page.keyboard.type('Ana owns pricing'), closes: true, kept: '#line-box' },
  ];
  const { context, page } = await libreta({}, caseAnswers);
  try {
    for (const c of cases) {
      await libretaAgain(page, c.answers || {});
      await page.clock.runFor(1000);
      if (c.run) await c.run(page);
      await page.clock.runFor(10);
      const typed = c.kept ? await page.inputValue(c.kept) : '';
      await page.keyboard.press('Escape');
      await page.clock.runFor(10);
      assert.equal((await calls(page, 'cmd_libreta_close')).length, c.closes ? 1 : 0, c.name);
      if (c.open) assert.equal(await page.locator(c.open).isVisible(), false, `${c.name}: closed`);
      assert.deepEqual((await calls(page, 'cmd_delete_meeting')).length, c.deleted ? 1 : 0, c.name);
      const saved = (await saves(page)).map((x) => x.notes);
      assert.equal(saved.length, (c.saved || []).length, `${c.name}: ${saved}`);
      (c.saved || []).forEach((want, i) => (want instanceof RegExp ? assert.match(saved[i], want, c.name) : assert.equal(saved[i], want, c.name)));
      assert.equal((await calls(page, 'cmd_add_note')).length, 0, `${c.name}: no line stored`);
      if (c.kept) assert.equal(await page.inputValue(c.kept), typed, `${c.name}: the words stay for when it comes back`);
    }
  } finally {
    await context.close();
  }
});
