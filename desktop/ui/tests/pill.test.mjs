// The recording pill and its capture meter, in chromium on the mock transport with a
// fake clock: the idle close, click against drag, the status line, the live transcript
// panel (others' words as text, never translated) and the meter's silence and reduced
// motion rules. The meter's pure helpers run under node alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { open, useBrowser } from './harness.mjs';
import { pageModule } from './page-modules.mjs';
import { SENTINEL, assertGranted, assertTranslated, callsOf, catalogs, settle, setup, until } from './pill-support.mjs';

useBrowser();

const recording = { recording: true, starting: false, stopping: false, elapsed: '4:05', callEndCountdown: null, micMuted: false };
const base = {
  cmd_capture_status: { value: recording },
  cmd_capture_levels: { value: { recording: true, mic: 30, call: 20 } },
  cmd_recording_pill_fit: { value: null },
  cmd_recording_pill_expand: { value: { horizontal: 'left', vertical: 'top' } },
  cmd_recording_pill_action: { value: null },
  cmd_recording_pill_remember_position: { value: null },
  cmd_recording_pill_close: { value: null },
  cmd_get_ui_language: { value: 'en' },
};

async function openPill(answers = {}, options = {}) {
  const opened = await open('recording-pill', 'recording-pill.html', { ...base, ...answers }, setup(options));
  await until(opened.page, () => document.documentElement.dataset.scriptsLoaded === 'true', null, 'scripts');
  // Past the reveal fallback: the capsule is shown and the meter's first reads are done.
  await opened.page.clock.runFor(600);
  await settle(opened.page);
  return opened;
}

const { PellumWave } = await pageModule('capture-wave.js');
const loadWave = () => PellumWave;

test('the meter scale, silent lane and state rules', () => {
  const W = loadWave();
  for (const [level, want] of [
    [0, 0],
    [1.9, 0],
    [60, 1],
    [100, 1],
    [30, Math.pow(0.5, 0.7)],
  ]) {
    assert.equal(W.scale(level), want, `scale ${level}`);
  }
  const t = (since, lastSound, lastLoud) => ({ since, lastSound, lastLoud });
  // The call has been quiet since it started ten seconds ago while the microphone talks.
  assert.equal(W.silentLane({ mic: t(0, 10000, 10000), call: t(0, null, null) }, 10000), 'call');
  assert.equal(W.silentLane({ mic: t(0, 10000, 10000), call: t(0, null, null) }, 9999), null);
  assert.equal(W.silentLane({ mic: t(0, null, null), call: t(0, 10000, 10000) }, 10000), 'mic');
  // One source alone never has a silent lane.
  assert.equal(W.silentLane({ mic: t(0, 10000, 10000) }, 20000), null);
  for (const [input, want] of [
    [{ paused: true, mic: 50, call: 50 }, 'paused'],
    [{ silent: 'call', mic: 50, call: 0 }, 'call-not-heard'],
    [{ silent: 'mic', mic: 0, call: 40 }, 'mic-not-heard'],
    [{ mic: 50, call: 40 }, 'both'],
    [{ mic: 50, call: 1 }, 'you'],
    [{ call: 40 }, 'call'],
    [{}, 'silence'],
  ]) {
    assert.equal(W.meterState(input), want, JSON.stringify(input));
  }
  // The gallery's still drawing of "call" shows only the lower half; paused is all dots.
  const still = W.stillColumns('call', 10);
  assert.ok(still.every((c) => c.up === 0) && still.some((c) => c.down > 0));
  assert.ok(W.stillColumns('paused', 10).every((c) => c.up === 0 && c.down === 0));
});

test('three idle status polls close the pill, two do not', async () => {
  const { context, page } = await openPill({ cmd_capture_status: { value: { recording: false, starting: false } } });
  try {
    await until(page, () => window.__pellumShellCalls.filter((c) => c.name === 'cmd_capture_status').length >= 1);
    await page.clock.runFor(1000);
    await until(page, () => window.__pellumShellCalls.filter((c) => c.name === 'cmd_capture_status').length >= 2);
    await settle(page);
    assert.equal((await callsOf(page, 'cmd_recording_pill_close')).length, 0, 'two idle polls keep the pill');
    await page.clock.runFor(1000);
    await until(page, () => window.__pellumShellCalls.some((c) => c.name === 'cmd_recording_pill_close'));
    await page.clock.runFor(3000);
    await settle(page);
    assert.equal((await callsOf(page, 'cmd_recording_pill_close')).length, 1, 'asked once');
  } finally {
    await context.close();
  }
});

test('the status line: elapsed time, call-end countdown, the microphone muted, and stopping', async () => {
  const cases = [
    [recording, { time: '4:05', label: 'Recording', stopping: false }],
    [{ ...recording, callEndCountdown: { secondsLeft: 12 } }, { time: 'Stops in 12 s', label: 'Recording', stopping: false }],
    [{ ...recording, micMuted: true }, { time: '4:05', label: 'Mic muted', stopping: false }],
    // Stopping keeps the time as it was: the first poll showed 0:00 at load.
    [{ ...recording, stopping: true, elapsed: '9:59' }, { time: '0:00', label: 'Stopping…', stopping: true }],
  ];
  for (const [status, want] of cases) {
    const { context, page } = await openPill({ cmd_capture_status: { value: status } });
    try {
      await until(page, (w) => document.getElementById('label').textContent === w, want.label, want.label);
      const seen = await page.evaluate(() => ({
        time: document.getElementById('time').textContent,
        label: document.getElementById('label').textContent,
        stopping: document.getElementById('capsule').classList.contains('stopping'),
      }));
      assert.deepEqual(seen, want);
      if (want.stopping) {
        assert.equal(await page.evaluate(async () => (await import('/scripts/capture-wave.js')).PellumWave.of(document.getElementById('meter')).state), 'paused');
        assert.ok(
          await page.evaluate(() => [...document.querySelectorAll('#meter .wave-col')].every((c) => c.classList.contains('rest'))),
          'a stopping meter is all dots',
        );
      }
    } finally {
      await context.close();
    }
  }
});

test('a side its meter has not heard for ten seconds while the other talks is said in the capsule; a mute says why', async () => {
  const cases = [
    [{ mic: 40, call: 0 }, recording, 'Call audio: silent'],
    [{ mic: 0, call: 30 }, recording, 'Microphone: silent'],
    [{ mic: 0, call: 30 }, { ...recording, micMuted: true }, 'Mic muted'],
    [{ mic: 40, call: 30 }, recording, 'Recording'],
  ];
  for (const [levels, status, want] of cases) {
    const { context, page } = await openPill({
      cmd_capture_levels: { value: { recording: true, ...levels } },
      cmd_capture_status: { value: status },
    });
    try {
      const label = () => page.evaluate(() => document.getElementById('label').textContent);
      const run = async (ms) => {
        for (let t = 0; t < ms; t += 500) {
          await page.clock.runFor(500);
          await settle(page);
        }
      };
      await run(8000);
      assert.equal(await label(), status.micMuted ? 'Mic muted' : 'Recording', `${want}: not yet ten seconds`);
      await run(3000);
      assert.equal(await label(), want);
    } finally {
      await context.close();
    }
  }
});

test('a 3-pixel wiggle is a click that opens the popover; a 5-pixel move drags and saves the position', async () => {
  const { context, page } = await openPill();
  try {
    const box = await page.locator('#capsule').boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 2, y + 2);
    await page.mouse.up();
    await until(page, () => window.__pellumShellCalls.some((c) => c.name === 'cmd_recording_pill_action'));
    assert.deepEqual((await callsOf(page, 'cmd_recording_pill_action')).map((c) => c.args), [{ action: 'popover' }]);
    assert.equal(await page.evaluate(() => window.__pellumShellCalls.filter((c) => c.op).length), 0);

    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 3, y + 4);
    await page.mouse.up();
    await until(page, () => window.__pellumShellCalls.some((c) => c.name === 'cmd_recording_pill_remember_position'));
    assert.equal(await page.evaluate(() => window.__pellumShellCalls.filter((c) => c.op === 'window.start_dragging').length), 1);
    assert.equal((await callsOf(page, 'cmd_recording_pill_action')).length, 1, 'the drag is not a click');

    await page.focus('#capsule');
    await page.keyboard.press('Enter');
    await until(page, () => window.__pellumShellCalls.filter((c) => c.name === 'cmd_recording_pill_action').length === 2);
  } finally {
    await context.close();
  }
});

test('the panel shows live lines as text with one speaker label per run, untranslated in pt-BR', async () => {
  const lines = [
    { speaker: 'SYSTEM', text: SENTINEL },
    { speaker: 'remote', text: 'Error: Recording' },
    { speaker: ' Mic ', text: 'Recording' },
    { speaker: 'Ana', text: 'Jobs' },
  ];
  const { context, page } = await openPill(
    {
      cmd_live_transcript_since: { value: { state: 'live', lines, next_line: 4 } },
      cmd_get_ui_language: { value: 'pt-BR' },
    },
    { storage: { 'orvane.ui.language': 'pt-BR' } },
  );
  try {
    await page.hover('#capsule');
    await page.clock.runFor(150);
    await until(page, () => document.querySelectorAll('#lines .line').length >= 4, null, 'the lines');
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll('#lines .line')].slice(0, 4).map((row) => ({
        speaker: row.querySelector('.speaker')?.textContent ?? null,
        text: row.querySelector('.text').textContent,
      })),
    );
    const pt = catalogs()['pt-BR'].strings;
    assert.deepEqual(rows, [
      { speaker: pt.Call, text: SENTINEL },
      { speaker: null, text: 'Error: Recording' },
      { speaker: pt.You, text: 'Recording' },
      { speaker: 'Ana', text: 'Jobs' },
    ]);
    const safe = await page.evaluate(() => ({
      pwned: window.__pwned ?? null,
      injected: document.querySelectorAll('#lines img, #lines script').length,
      skipped: [...document.querySelectorAll('#lines .text')].every((t) => t.closest('[data-i18n-skip]')),
      label: document.getElementById('label').textContent,
    }));
    assert.deepEqual(safe, { pwned: null, injected: 0, skipped: true, label: pt.Recording });
    // The next poll asks only for lines after the last one shown.
    await page.clock.runFor(1500);
    await until(page, () => window.__pellumShellCalls.filter((c) => c.name === 'cmd_live_transcript_since').length >= 2);
    const asked = (await callsOf(page, 'cmd_live_transcript_since')).map((c) => c.args.sinceLine);
    assert.deepEqual(asked.slice(0, 2), [0, 4]);
  } finally {
    await context.close();
  }
});

test('transcript states show their message; off links to Settings; a failed poll is unavailable', async () => {
  const cases = [
    [{ value: { state: 'off' } }, 'Live transcript is off', true],
    [{ value: { state: 'starting' } }, 'Starting live transcript…', false],
    [{ value: { state: 'listening', lines: [] } }, 'Listening…', false],
    [{ value: { state: 'unavailable', detail: 'no engine' } }, 'Live transcript isn’t available', false],
    [{ error: 'boom' }, 'Live transcript isn’t available', false],
  ];
  for (const [answer, title, link] of cases) {
    const { context, page } = await openPill({ cmd_live_transcript_since: answer });
    try {
      await page.hover('#capsule');
      await page.clock.runFor(150);
      await until(page, (t) => document.getElementById('message-title').textContent === t, title, title);
      assert.equal(await page.isVisible('#open-settings'), link, title);
      if (answer.value?.detail) {
        assert.match(await page.textContent('#message-text'), / \(no engine\)$/);
      }
      if (link) {
        await page.click('#open-settings');
        await until(page, () =>
          window.__pellumShellCalls.some((c) => c.name === 'cmd_recording_pill_action' && c.args.action === 'settings'),
        );
      }
      // Leaving closes the panel and the poll stops.
      await page.mouse.move(0, 300);
      await page.clock.runFor(400);
      await until(page, () => document.getElementById('panel').hidden);
    } finally {
      await context.close();
    }
  }
});

// Pushes readings into a meter built on the pill page, at fake-clock times.
async function meterPage(options) {
  const opened = await openPill({}, options);
  await opened.page.evaluate(async () => {
    const { PellumWave } = await import('/scripts/capture-wave.js');
    const el = document.createElement('span');
    el.id = 'probe';
    el.className = 'compact';
    el.setAttribute('data-capture-wave', '');
    el.setAttribute('data-wave-source', 'push');
    el.setAttribute('data-wave-bars', '10');
    el.setAttribute('data-wave-notice', '#probe-notice');
    el.innerHTML = '<span class="wave-bars"></span>';
    const notice = document.createElement('p');
    notice.id = 'probe-notice';
    document.body.append(el, notice);
    window.__probe = PellumWave.mount(el);
  });
  return opened;
}

test('ten silent seconds of the call while the microphone talks: call-not-heard, cleared when heard', async () => {
  const { context, page } = await meterPage();
  try {
    const step = async (mic, call, ms) => {
      for (let t = 0; t < ms; t += 500) {
        await page.evaluate(([m, c]) => window.__probe.push({ mic: m, call: c }), [mic, call]);
        await page.clock.runFor(500);
      }
    };
    const look = () =>
      page.evaluate(() => ({
        state: window.__probe.state,
        notice: document.getElementById('probe-notice').hidden ? '' : document.getElementById('probe-notice').textContent,
      }));
    await step(40, 40, 2000);
    assert.equal((await look()).state, 'both');
    await step(40, 0, 9500);
    assert.equal((await look()).state, 'you', 'not yet ten seconds');
    await step(40, 0, 1000);
    assert.deepEqual(await look(), {
      state: 'call-not-heard',
      notice: 'No sound from the call yet. Check call audio in Settings.',
    });
    await step(40, 30, 500);
    assert.deepEqual(await look(), { state: 'both', notice: '' });
    // A faint floor under the speaking level, which the label calls silent, is silence.
    await step(40, 2, 10500);
    assert.equal((await look()).state, 'call-not-heard', 'a hiss of 2 is not the call heard');
    await step(40, 30, 500);
    assert.equal((await look()).state, 'both');
    // After three seconds without readings (a hidden page), tracking starts afresh.
    await step(40, 0, 12000);
    assert.equal((await look()).state, 'call-not-heard');
    await page.clock.runFor(3000);
    await step(40, 0, 500);
    assert.deepEqual(await look(), { state: 'you', notice: '' });
  } finally {
    await context.close();
  }
});

test('under reduced motion a loud microphone lights an even, central run of columns', async () => {
  const { context, page } = await meterPage({ reducedMotion: true });
  try {
    await page.evaluate(() => window.__probe.push({ mic: 35, call: 0 }));
    const cols = await page.evaluate(() =>
      [...document.querySelectorAll('#probe .wave-col')].map((c) => !c.querySelector('.wave-up').classList.contains('rest')),
    );
    const lit = cols.map((on, i) => (on ? i : -1)).filter((i) => i >= 0);
    assert.ok(lit.length > 0 && lit.length % 2 === 0, `lit ${lit}`);
    assert.equal(lit[0] + lit[lit.length - 1], 9, 'centred');
    assert.equal(lit[lit.length - 1] - lit[0] + 1, lit.length, 'contiguous');
    assert.equal(await page.getAttribute('#probe', 'data-reduced'), 'true');
  } finally {
    await context.close();
  }
});

test('the pill meter polls fast while recording and hides when the recording ends', async () => {
  const { context, page } = await openPill();
  try {
    await until(page, () => !document.getElementById('meter').hidden, null, 'the meter shown');
    // Each read is followed by the next one 80 ms later while recording.
    const count = () => window.__pellumShellCalls.filter((c) => c.name === 'cmd_capture_levels').length;
    for (let i = 0; i < 5; i++) {
      const before = await page.evaluate(count);
      await settle(page);
      let waited = 0;
      while ((await page.evaluate(count)) === before) {
        await page.clock.runFor(20);
        await settle(page);
        waited += 20;
        assert.ok(waited <= 100, `read ${i} came ${waited} ms after the last`);
      }
    }
  } finally {
    await context.close();
  }
  const idle = await openPill({ cmd_capture_levels: { value: { recording: false } } });
  try {
    // The first read came at load (600 ms ago): the next one comes a second after it.
    assert.equal((await callsOf(idle.page, 'cmd_capture_levels')).length, 1);
    await idle.page.clock.runFor(350);
    await settle(idle.page);
    assert.equal((await callsOf(idle.page, 'cmd_capture_levels')).length, 1, 'idle polls once a second');
    await idle.page.clock.runFor(100);
    await until(idle.page, () => window.__pellumShellCalls.filter((c) => c.name === 'cmd_capture_levels').length === 2);
    assert.equal(await idle.page.evaluate(() => document.getElementById('meter').hidden), true);
  } finally {
    await idle.context.close();
  }
});

test('the pill invokes only granted commands and its texts are in both catalogs', () => {
  assertGranted('recording-pill', ['scripts/recording-pill.js', 'scripts/capture-wave.js']);
  assertTranslated([
    'Recording',
    'Stopping…',
    'Mic muted',
    'Call audio: silent',
    'Microphone: silent',
    'Open Pellum',
    'Open Settings',
    'Live transcript is off',
    'Notes are written when you stop. To read along while you record, turn on live transcript in Settings ▸ General. It takes some processing power while recording.',
    'Starting live transcript…',
    'The first words appear in a few seconds.',
    'Listening…',
    'Text shows up here a few seconds after it’s spoken.',
    'Live transcript isn’t available',
    'Your recording is not affected. Notes are still written when you stop.',
    'You',
    'Call',
    'No sound from the call yet. Check call audio in Settings.',
    'No sound from your microphone yet. Check your microphone in Settings.',
  ]);
});
