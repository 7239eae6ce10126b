// The dictation overlay in chromium on the mock transport with a fake clock: snapshots
// by revision, the capture controls, the error copy, the paced partial words (shown as
// text, never translated), the cues, Finish failures and the handshake.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { deliver, grants, open, useBrowser } from './harness.mjs';
import { SENTINEL, assertTranslated, callsOf, catalogs, commandTable, settle, setup, until } from './pill-support.mjs';

useBrowser();

// The page plays each cue from a data: address holding the served file (the desktop's
// media player cannot read the program's own scheme): named back here by its bytes.
const cueFiles = ['audio/dictation-cue-complete.wav', 'audio/dictation-cue-error.wav'].map((src) => [
  src,
  readFileSync(join(process.env.PELLUM_UI_DIR, src)).toString('base64'),
]);
const cueName = (src) => {
  const at = cueFiles.find(([, bytes]) => src.startsWith('data:audio/') && src.endsWith(`;base64,${bytes}`));
  return at ? at[0] : src;
};
const cuesPlayed = async (page, count) => {
  await until(page, (n) => window.__cues.length >= n, count);
  return (await page.evaluate(() => window.__cues.map((c) => ({ ...c, el: c.el === window.__cues[0].el })))).map(
    (c) => ({ ...c, src: cueName(c.src) }),
  );
};

// Records every cue played instead of playing it.
const cueRecorder = `(() => {
  const played = [];
  Object.defineProperty(window, '__cues', { value: played });
  HTMLMediaElement.prototype.play = function () {
    played.push({ src: this.getAttribute('src') || this.src, volume: this.volume, currentTime: this.currentTime, el: this });
    return Promise.resolve();
  };
  HTMLMediaElement.prototype.pause = function () {};
})();`;

async function openOverlay(answers = {}, options = {}) {
  const base = setup(options);
  const opened = await open(
    'dictation-overlay',
    'dictation-overlay.html',
    {
      cmd_dictation_overlay_ready: { value: { state: 'starting', revision: 1 } },
      cmd_dismiss_dictation_overlay: { value: null },
      cmd_get_ui_language: { value: 'en' },
      cmd_clock_hour_cycle: { value: 'h23' },
      ...answers,
    },
    async (page) => {
      await base(page);
      await page.addInitScript(cueRecorder);
    },
  );
  await until(opened.page, () => document.documentElement.dataset.scriptsLoaded === 'true');
  await until(opened.page, () => window.__pellumShellCalls.some((c) => c.name === 'cmd_dictation_overlay_ready'));
  await settle(opened.page);
  return opened;
}

const snapshot = (page, state, revision, extra = {}) => deliver(page, 'dictation:overlay', { state, revision, ...extra });
const view = (page) =>
  page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    return {
      label: el('label').textContent,
      classes: el('pill').className,
      finish: !el('finish').hidden,
      cancel: !el('cancel').hidden,
      tooltip: el('pill').title,
      words: el('words').hidden ? null : el('words').textContent,
      detail: el('detail').hidden ? null : el('detail').textContent,
    };
  });

test('a snapshot with a revision not above the last is ignored', async () => {
  const { context, page } = await openOverlay();
  try {
    await snapshot(page, 'listening', 5);
    await snapshot(page, 'error', 4);
    await snapshot(page, 'typed', 5);
    await snapshot(page, 'success', 9);
    await snapshot(page, 'copied', 'x');
    assert.equal((await view(page)).label, 'Listening');
    await snapshot(page, 'processing', 6);
    assert.equal((await view(page)).label, 'Finishing');
  } finally {
    await context.close();
  }
});

test('a held capture shows no Finish; a locked one does', async () => {
  const { context, page } = await openOverlay();
  try {
    await snapshot(page, 'listening', 2, { captureStyle: 'hold' });
    let v = await view(page);
    assert.deepEqual([v.finish, v.cancel, v.tooltip], [false, true, 'Release to finish. Escape cancels.']);
    await snapshot(page, 'listening', 3, { captureStyle: 'locked' });
    v = await view(page);
    assert.deepEqual([v.finish, v.cancel, v.tooltip], [true, true, 'Tap again to finish, or choose Finish. Escape cancels.']);
    await snapshot(page, 'processing', 4);
    v = await view(page);
    assert.deepEqual([v.finish, v.cancel], [false, false]);
  } finally {
    await context.close();
  }
});

test('the error copy: no text heard is calm, other failures say what happened', async () => {
  const cases = [
    [{ insertion: { outcome: 'failed', message: 'Transcription produced no text' } }, 'Didn’t hear anything', null, true],
    [{ insertion: { outcome: 'failed', message: 'The field refused input' } }, 'Couldn’t insert text', 'The field refused input', false],
    [{ snap: { commandFailure: { label: 'Microphone busy', detail: 'Close the other app.', calm: true } } }, 'Microphone busy', 'Close the other app.', true],
    [{}, 'Dictation failed', 'Try again. If it keeps happening, restart Pellum.', false],
  ];
  for (const [input, label, detail, calm] of cases) {
    const { context, page } = await openOverlay();
    try {
      await snapshot(page, 'listening', 2);
      if (input.insertion) await deliver(page, 'dictation:insertion', input.insertion);
      await snapshot(page, 'error', 3, input.snap ?? {});
      const v = await view(page);
      assert.equal(v.label, label);
      assert.equal(v.detail, detail);
      assert.equal(v.classes.includes('notice'), calm, label);
      assert.equal(v.classes.includes(' error'), !calm, label);
      const cues = (await cuesPlayed(page, 1)).map((c) => [c.src, c.volume]);
      assert.deepEqual(cues, [['audio/dictation-cue-error.wav', 0.15]]);
      // Dismissed after 7 s with a detail, 4 s without.
      await page.clock.runFor(detail ? 6900 : 3900);
      await settle(page);
      assert.equal((await callsOf(page, 'cmd_dismiss_dictation_overlay')).length, 0);
      await page.clock.runFor(300);
      await until(page, () => window.__pellumShellCalls.some((c) => c.name === 'cmd_dismiss_dictation_overlay'));
    } finally {
      await context.close();
    }
  }
});

test('two partials within 150 ms paint once, with the newer words, as text', async () => {
  const { context, page } = await openOverlay();
  try {
    await snapshot(page, 'listening', 2);
    await page.evaluate(() => {
      window.__paints = 0;
      new MutationObserver((m) => (window.__paints += m.length)).observe(document.getElementById('words'), {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
    await deliver(page, 'dictation:partial', 'hello');
    await page.clock.runFor(100);
    await deliver(page, 'dictation:partial', SENTINEL);
    await page.clock.runFor(149);
    await settle(page);
    assert.equal(await page.evaluate(() => window.__paints), 0, 'each partial restarts the delay');
    await page.clock.runFor(10);
    await settle(page);
    const seen = await page.evaluate(() => ({
      paints: window.__paints,
      words: document.getElementById('words').textContent,
      injected: document.querySelectorAll('#words *').length,
      pwned: window.__pwned ?? null,
      expanded: document.getElementById('pill').classList.contains('expanded'),
    }));
    assert.deepEqual(seen, { paints: 1, words: SENTINEL, injected: 0, pwned: null, expanded: true });
  } finally {
    await context.close();
  }
});

test('dictated words equal to a catalog text stay as they are in pt-BR', async () => {
  const { context, page } = await openOverlay(
    { cmd_get_ui_language: { value: 'pt-BR' } },
    { storage: { 'orvane.ui.language': 'pt-BR' } },
  );
  try {
    await snapshot(page, 'listening', 2);
    await deliver(page, 'dictation:result', 'Listening');
    await settle(page);
    const pt = catalogs()['pt-BR'].strings;
    assert.deepEqual(
      await page.evaluate(() => [document.getElementById('words').textContent, document.getElementById('label').textContent]),
      ['Listening', pt.Listening],
    );
  } finally {
    await context.close();
  }
});

test('the complete cue at 0.18 once per dictation, restarted when played again; none with cues off', async () => {
  const { context, page } = await openOverlay();
  try {
    // Each cue is waited for: its source arrives after the snapshot that asked for it.
    for (const [state, rev, played] of [
      ['listening', 2, 0],
      ['typed', 3, 1],
      ['typed', 4, 1],
      ['starting', 5, 1],
      ['listening', 6, 1],
      ['pasted', 7, 2],
    ]) {
      await snapshot(page, state, rev);
      await cuesPlayed(page, played);
    }
    const cues = (await cuesPlayed(page, 2)).map((c) => ({ src: c.src, volume: c.volume, at: c.currentTime, same: c.el }));
    assert.deepEqual(cues, [
      { src: 'audio/dictation-cue-complete.wav', volume: 0.18, at: 0, same: true },
      { src: 'audio/dictation-cue-complete.wav', volume: 0.18, at: 0, same: true },
    ]);
  } finally {
    await context.close();
  }
  const off = await openOverlay({}, { storage: { 'orvane.playCaptureCues': 'false' } });
  try {
    await snapshot(off.page, 'listening', 2);
    await snapshot(off.page, 'typed', 3);
    await snapshot(off.page, 'error', 4);
    assert.equal(await off.page.evaluate(() => window.__cues.length), 0);
  } finally {
    await off.context.close();
  }
});

test('the two cues the overlay plays are in the served table as WAVE files', async () => {
  const { context, page } = await openOverlay();
  try {
    const heads = await page.evaluate(async () => {
      const out = [];
      for (const src of ['audio/dictation-cue-complete.wav', 'audio/dictation-cue-error.wav']) {
        const r = await fetch(src);
        const b = new Uint8Array(await r.arrayBuffer());
        out.push([r.status, String.fromCharCode(...b.slice(0, 4)), String.fromCharCode(...b.slice(8, 12))]);
      }
      return out;
    });
    assert.deepEqual(heads, [
      [200, 'RIFF', 'WAVE'],
      [200, 'RIFF', 'WAVE'],
    ]);
  } finally {
    await context.close();
  }
});

test('a failed Finish shows only a known reason, then returns to the capture display', async () => {
  for (const [error, detail] of [
    ['Dictation is not running.', 'Dictation is not running. Try again, or press Escape.'],
    ['could not stop /home/ana/private.wav', 'Try again, or press Escape.'],
  ]) {
    const { context, page } = await openOverlay({ cmd_stop_dictation: { error } });
    try {
      await snapshot(page, 'listening', 2, { captureStyle: 'locked' });
      await page.click('#finish');
      await until(page, () => document.getElementById('label').textContent === 'Couldn’t finish', null, 'the failure');
      assert.equal((await view(page)).detail, detail);
      await page.clock.runFor(6000);
      await settle(page);
      assert.equal((await view(page)).label, 'Listening');
    } finally {
      await context.close();
    }
  }
});

test('Escape cancels; a cancelled snapshot dismisses the overlay after its close animation', async () => {
  const { context, page } = await openOverlay({ cmd_cancel_dictation: { value: 'Dictation cancelled.' } });
  try {
    await snapshot(page, 'listening', 2);
    await page.keyboard.press('Escape');
    await until(page, () => window.__pellumShellCalls.some((c) => c.name === 'cmd_cancel_dictation'));
    await snapshot(page, 'cancelled', 3);
    assert.equal((await callsOf(page, 'cmd_dismiss_dictation_overlay')).length, 0);
    await page.clock.runFor(150);
    await until(page, () => window.__pellumShellCalls.some((c) => c.name === 'cmd_dismiss_dictation_overlay'));
    // The dismissal names the snapshot it closes, so the program can tell it from the next dictation's.
    assert.deepEqual((await callsOf(page, 'cmd_dismiss_dictation_overlay'))[0].args, { revision: 3 });
  } finally {
    await context.close();
  }
});

test('a failed handshake shows that dictation is unavailable', async () => {
  const { context, page } = await openOverlay({ cmd_dictation_overlay_ready: { error: 'no' } });
  try {
    assert.deepEqual(
      await page.evaluate(() => [document.getElementById('label').textContent, document.getElementById('detail').textContent]),
      ['Dictation unavailable', 'Pellum couldn’t start the dictation display. Try your shortcut again, or restart Pellum.'],
    );
    // Having seen no snapshot, it names none: the program closes whatever it shows.
    await page.clock.runFor(7200);
    await until(page, () => window.__pellumShellCalls.some((c) => c.name === 'cmd_dismiss_dictation_overlay'));
    assert.deepEqual((await callsOf(page, 'cmd_dismiss_dictation_overlay'))[0].args, {});
  } finally {
    await context.close();
  }
});

test('a copied ending whose paste was not verified offers pasting only when access is missing', async () => {
  for (const [status, offered] of [
    ['granted', false],
    ['missing', true],
  ]) {
    const { context, page } = await openOverlay({ cmd_dictation_paste_access: { value: { status } } });
    try {
      await snapshot(page, 'listening', 2);
      await deliver(page, 'dictation:insertion', {
        outcome: 'copied',
        method: 'clipboard_only',
        message: 'Could not verify typing in Editor',
      });
      await snapshot(page, 'copied', 3);
      await until(page, () => window.__pellumShellCalls.some((c) => c.name === 'cmd_dictation_paste_access'));
      await settle(page);
      const seen = await page.evaluate(() => ({
        label: document.getElementById('label').textContent,
        hint: document.getElementById('hint').textContent,
        action: document.getElementById('action').hidden ? null : document.getElementById('action').textContent,
      }));
      assert.deepEqual(seen, { label: 'Copied', hint: 'Paste with Ctrl+V', action: offered ? 'Allow pasting' : null });
    } finally {
      await context.close();
    }
  }
});

test('a copied ending in a terminal names the terminal’s paste keys', async () => {
  const { context, page } = await openOverlay({ cmd_dictation_paste_access: { value: { status: 'granted' } } });
  try {
    await snapshot(page, 'listening', 2);
    await deliver(page, 'dictation:insertion', {
      outcome: 'copied',
      method: 'clipboard_only',
      message: 'Could not verify typing in Terminal',
      pasteKey: 'Ctrl+Shift+V',
    });
    await snapshot(page, 'copied', 3);
    await settle(page);
    assert.equal(await page.evaluate(() => document.getElementById('hint').textContent), 'Paste with Ctrl+Shift+V');
  } finally {
    await context.close();
  }
});

test('"Allow pasting" opens a web settings page through the shell, never through the file opener', async () => {
  for (const [settingsUrl, opened, detail] of [
    ['https://pellum.app/docs/dictation/linux/', ['https://pellum.app/docs/dictation/linux/'], 'In Privacy & Security › Accessibility, switch on Pellum. Add it with + if it’s not listed.'],
    // An address the shell does not open is a failed open: the walk says where to go.
    ['x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility', [], 'Open System Settings › Privacy & Security › Accessibility and switch on Pellum.'],
  ]) {
    const { context, page } = await openOverlay({
      cmd_dictation_paste_access: { value: { status: 'missing', settingsUrl } },
      cmd_open_file: { value: null },
      'op:opener.open': { value: null },
    });
    try {
      await snapshot(page, 'listening', 2);
      await deliver(page, 'dictation:insertion', { outcome: 'copied', method: 'clipboard_only', message: 'Could not verify typing in Editor' });
      await snapshot(page, 'copied', 3);
      await until(page, () => window.__pellumShellCalls.some((c) => c.name === 'cmd_dictation_paste_access'));
      await settle(page);
      await page.click('#action:text-is("Allow pasting")');
      await until(page, () => document.getElementById('label').textContent === 'Turn on Pellum');
      await settle(page);
      const sent = await page.evaluate(() => window.__pellumShellCalls.filter((c) => c.op === 'opener.open').map((c) => c.args.target));
      assert.deepEqual(sent, opened, settingsUrl);
      assert.deepEqual(await callsOf(page, 'cmd_open_file'), [], 'the file opener takes no address');
      assert.equal(await page.evaluate(() => document.getElementById('detail').textContent), detail);
    } finally {
      await context.close();
    }
  }
});

test('the overlay invokes only granted commands and its texts are in both catalogs', () => {
  // dictation-experience.js also holds the console's Dictation tab, whose commands are the
  // main window's: the overlay window answers for the overlay's part of the file only.
  const source = readFileSync(join(process.env.PELLUM_UI_DIR, 'scripts/dictation-experience.js'), 'utf8');
  const consolePart = source.indexOf("// The console's Dictation tab");
  assert.ok(consolePart > 0, 'the console part follows the overlay');
  const overlay = source.slice(0, consolePart) + readFileSync(join(process.env.PELLUM_UI_DIR, 'scripts/capture-wave.js'), 'utf8');
  const names = [...new Set([...overlay.matchAll(/['"`](cmd_[a-z0-9_]+)['"`]/g)].map((m) => m[1]))];
  assert.ok(names.length > 0, 'the overlay invokes commands');
  const table = commandTable();
  assert.deepEqual(names.filter((n) => !grants['dictation-overlay'].commands.includes(n)), [], 'invoked but not granted');
  assert.deepEqual(names.filter((n) => !table.has(n)), [], 'not a desktop command');
  assertTranslated([
    'Dictation',
    'Starting',
    'Listening',
    'Copy only',
    'Dictating',
    'Finishing',
    'Done',
    'Copied',
    'Click the clipboard to see the text.',
    'Didn’t hear anything',
    'Couldn’t insert text',
    'Dictation failed',
    'Try again. If it keeps happening, restart Pellum.',
    'Model not installed',
    'Required speech model is missing',
    'Download interrupted. Choose Download to try again.',
    'Download',
    'Audio saved',
    'Your words are safe. Recover text when you’re ready.',
    'Recover text',
    'Release to finish. Escape cancels.',
    'Tap again to finish, or choose Finish. Escape cancels.',
    'Finish dictation',
    'Cancel dictation without inserting',
    'Show copied text',
    'Couldn’t finish',
    'Couldn’t cancel',
    'Try again, or press Escape.',
    'Dictation unavailable',
    'Pellum couldn’t start the dictation display. Try your shortcut again, or restart Pellum.',
    'Allow pasting',
    'Copy again',
    'Copied again. Switch to the remote, then paste.',
    'Couldn’t copy again. Copy it from Library.',
    'Paste with Ctrl+V',
    'Paste with Ctrl+Shift+V',
    'Recovering…',
    'Recovering dictation',
    'Text recovered',
    'Recovered dictation from saved audio.',
    'Audio is still safe',
    'Try again',
    'Download didn’t finish',
    'A model download is already in progress',
    'Ready · use your shortcut',
    'Download in progress',
    'Pasting is on',
    'Restart Pellum',
    'Turn on Pellum',
    'Check again',
    'Close',
    'Paste',
    'Opening…',
  ]);
});
