// The libreta against the mock transport with a fake clock: the Prep block and Undo of
// an automatic start, lines of a meeting recording kept until the desktop stores them,
// an untouched new note leaving nothing behind, a new generation saving first, and
// outside text shown as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openLive, setAnswers, calls, assertGranted, askedAcrossReloads, SENTINEL } from './live-answers.mjs';

useBrowser();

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

async function libreta(answers = {}) {
  const opened = await openLive('libreta', 'libreta.html', { ...base, ...answers }, (page) =>
    page.clock.install({ time: NOW }),
  );
  await opened.page.waitForSelector('html[data-scripts-loaded="true"]');
  await opened.page.clock.pauseAt(new Date(NOW.getTime() + 5000));
  await opened.page.clock.runFor(10);
  return opened;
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
      cmd_capture_status: { value: { ...idle, latestOutput: { kind: 'note-kept', path: PATH, title: '', detail: '' } } },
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
    [{ status: 'alreadyRecording' }, 'busy', 'Go to recording'],
    [{ status: 'denied' }, 'failed', 'Try again'],
  ];
  for (const [answer, want, step] of cases) {
    const { context, page } = await libreta({ cmd_record_note: { value: answer } });
    try {
      assert.equal(await page.locator('#step').innerText(), 'Record');
      await page.click('#step');
      await page.clock.runFor(10);
      assert.equal(await phase(page), want);
      assert.equal(await page.locator('#step').innerText(), step);
      assert.equal(await page.locator('#state-word').innerText(), 'Not recording');
    } finally {
      await context.close();
    }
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
  for (const c of cases) {
    const { context, page } = await libreta();
    try {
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
    } finally {
      await context.close();
    }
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
      cmd_capture_status: { value: { ...idle, latestOutput: { kind: 'saved', path: '/m/weekly.md', title: SENTINEL, detail: '' } } },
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

test('a reopened note shows its lines and times, and saves only what changed', async () => {
  const { context, page } = await libreta({
    cmd_libreta_context: { value: { kind: 'note', generation: 'g1', path: PATH, title: 'Plan' } },
    cmd_get_meeting_detail: { value: { title: SENTINEL, notes: `[before] ${SENTINEL}\n[0:42] second` } },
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
