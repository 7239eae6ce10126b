// The console's Jobs, Recovery and Readiness centers and the dictation nudge against the
// live mock with a paused clock: job cards by section, a Recovery read that outlives its
// display deadline, the retry buttons and Retry all's result display, the Readiness rows
// as the Linux desktop reports them, the restart flow, the nudge once per version, and
// job and recovery text shown as text in every language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openConsole, withStorage, text, NOW } from './console-support.mjs';
import { setAnswers, calls, assertGranted, SENTINEL, missingTranslations } from './live-answers.mjs';

useBrowser();

// The page's clock when a test starts: the console opens 50 ms after NOW and each test
// waits out the start-up's delayed reads.
const START = NOW.getTime() + 2550;
const ago = (secs) => new Date(START - secs * 1000).toISOString();
const DATE = /^(Feb|Mar) \d{1,2}, 2026, \d{1,2}:\d\d (AM|PM)$/;

// The header chips are the frame's; these stand in for them where the frame is absent.
const CHIPS =
  '<button id="readiness-chip" class="chip" type="button">Readiness</button>' +
  '<button id="jobs-chip" class="chip" type="button"><span>Jobs</span> <span id="jobs-count">0</span></button>' +
  '<button id="recovery-chip" class="chip" type="button"><span>Recovery</span> <span id="recovery-count">0</span></button>';
async function centers(answers = {}, options = {}) {
  const opened = await openConsole(answers, options);
  await opened.page.evaluate((html) => {
    if (document.getElementById('readiness-chip')) return;
    const nav = document.createElement('nav');
    nav.innerHTML = html;
    document.body.prepend(nav);
  }, CHIPS);
  // The console's start-up reads the centers' sources after 2 s; each test starts after it.
  await opened.page.clock.runFor(2500);
  await opened.page.evaluate(() => window.__pellumShellCalls.splice(0));
  return opened;
}
// Answers the named commands after a delay of the page's clock, one step per call; the
// call still reaches the mock, so it is recorded and checked against the grants.
function script(page, steps) {
  return page.evaluate((s) => {
    const original = window.invoke;
    window.invoke = (name, args) => {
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
function stub(page, name) {
  return page.evaluate((n) => {
    window.__stubbed = window.__stubbed || {};
    window.__stubbed[n] = [];
    window[n] = (...args) => void window.__stubbed[n].push(JSON.parse(JSON.stringify(args)));
  }, name);
}
const stubCalls = (page, name) => page.evaluate((n) => (window.__stubbed || {})[n] || [], name);
const isOpen = (page, id) => page.evaluate((i) => isOverlayOpen(i), id);
const cardTexts = (page, list, part) => page.locator(`#${list} .center-card ${part}`).allInnerTexts();

// What the centers' own layers show that a catalog lacks. Read in English: the helper
// compares English texts.
const missingHere = (page) => missingTranslations(page, ['readiness-overlay', 'recovery-overlay', 'jobs-overlay', 'readiness-chip']);

const JOBS = [
  { id: 'j1', state: 'transcribing', mode: 'meeting', title: 'Design review', stage: 'Transcribing meeting audio', outputPath: null, audioPath: '/home/me/.orvane/recordings/a.wav', createdAt: ago(300), startedAt: ago(65), finishedAt: null, wordCount: null, error: null },
  { id: 'j2', state: 'queued', mode: 'quick-thought', title: '', outputPath: null, audioPath: '/home/me/.orvane/recordings/b.wav', createdAt: ago(30), startedAt: null, finishedAt: null, wordCount: null, error: null },
  { id: 'j3', state: 'queued', mode: 'meeting', title: 'Client call', outputPath: null, audioPath: '/home/me/.orvane/recordings/c.wav', createdAt: ago(5), startedAt: null, finishedAt: null, wordCount: null, error: null },
  { id: 'j4', state: 'failed', mode: 'meeting', title: 'Old call', outputPath: null, audioPath: '/home/me/.orvane/recordings/d.wav', createdAt: ago(9000), startedAt: ago(8900), finishedAt: ago(8800), wordCount: null, error: 'The transcription engine stopped.' },
  { id: 'j5', state: 'needs-review', mode: 'meeting', title: 'Retro', outputPath: '/home/me/Meetings/retro.md', audioPath: '/home/me/.orvane/recordings/e.wav', createdAt: ago(7000), startedAt: ago(6900), finishedAt: ago(6000), wordCount: 1200, error: null },
  { id: 'j6', state: 'complete', mode: 'live-transcript', title: null, outputPath: '/home/me/Meetings/live.md', audioPath: '/home/me/.orvane/recordings/f.wav', createdAt: ago(5000), startedAt: ago(4900), finishedAt: ago(4000), wordCount: 300, error: null },
];

test('the Jobs Center sorts jobs into active and recent cards, with their words, meta and actions', async () => {
  const { context, page, problems } = await centers({ cmd_processing_jobs: { value: JOBS }, cmd_retry_processing_job: { value: null }, cmd_open_file: { value: null } });
  try {
    await stub(page, 'pollStatusNow');
    await stub(page, 'openMeeting');
    await page.evaluate(() => openJobsCenter());
    assert.deepEqual((await calls(page, 'cmd_processing_jobs')).map((c) => c.args), [{ limit: 24 }]);
    assert.deepEqual(await page.locator('#jobs-list .center-section-title').allInnerTexts(), ['ACTIVE', 'RECENT']);
    assert.deepEqual(await cardTexts(page, 'jobs-list', '.center-card-title'), ['Design review', 'Quick thought', 'Client call', 'Old call', 'Retro', 'Live meeting']);
    assert.deepEqual(await cardTexts(page, 'jobs-list', '.center-badge'), ['Transcribing', 'Queued', 'Queued', 'Failed', 'Needs Review', 'Complete']);
    assert.deepEqual(await cardTexts(page, 'jobs-list', '.center-card-detail'), [
      'Transcribing meeting audio · 1 running · 2 waiting',
      'Waiting in queue (1 of 2) · 1 running · 2 waiting',
      'Waiting in queue (2 of 2) · 1 running · 2 waiting',
      'The transcription engine stopped.',
      'Transcript needs review. Raw capture was preserved for retry.',
      'Finished processing.',
    ]);
    const meta = (await cardTexts(page, 'jobs-list', '.center-card-meta')).map((m) => m.split(' · '));
    assert.deepEqual(meta.map((m) => m.filter((p) => !DATE.test(p))), [
      ['Meeting', 'running 1:05 elapsed'],
      ['Quick thought', 'waiting 30s elapsed'],
      ['Meeting', 'waiting 5s elapsed'],
      ['Meeting'],
      ['Meeting', '1200 words'],
      ['Meeting', '300 words'],
    ]);
    assert.ok(meta.every((m) => m.some((p) => DATE.test(p))), 'every card carries its date');
    assert.deepEqual(await cardTexts(page, 'jobs-list', '.center-card-path'), [
      '/home/me/.orvane/recordings/a.wav', '/home/me/.orvane/recordings/b.wav', '/home/me/.orvane/recordings/c.wav',
      '/home/me/.orvane/recordings/d.wav', '/home/me/Meetings/retro.md', '/home/me/Meetings/live.md',
    ]);
    const actions = await page.locator('#jobs-list .center-card-actions').evaluateAll((els) => els.map((e) => [...e.children].map((b) => b.textContent)));
    assert.deepEqual(actions, [
      ['Open', 'Show in Folder'],
      ['Open', 'Show in Folder'],
      ['Open', 'Show in Folder'],
      ['Open', 'Show in Folder', 'Queue Again'],
      ['Open Transcript', 'Open Capture', 'Show in Folder', 'Retry Audio'],
      ['Open', 'Open Capture', 'Show in Folder'],
    ]);

    const card = (i) => page.locator('#jobs-list .center-card').nth(i);
    await card(4).locator('button:text-is("Show in Folder")').click();
    await card(3).locator('button:text-is("Open")').click();
    await card(3).locator('button:text-is("Queue Again")').click();
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_open_file')).map((c) => c.args.path), ['/home/me/Meetings', '/home/me/.orvane/recordings/d.wav']);
    assert.deepEqual((await calls(page, 'cmd_retry_processing_job')).map((c) => c.args), [{ jobId: 'j4' }]);
    assert.equal((await calls(page, 'cmd_processing_jobs')).length, 2, 'the center reloads after a retry');
    assert.equal((await stubCalls(page, 'pollStatusNow')).length, 1, 'and the fast poll starts');

    await setAnswers(page, { cmd_retry_processing_job: { error: 'Processing job not found: j4' } });
    await card(3).locator('button:text-is("Queue Again")').click();
    await page.clock.runFor(10);
    assert.equal(await text(page, '#jobs-error'), 'Processing job not found: j4');

    await card(4).locator('button:text-is("Open Transcript")').click();
    assert.deepEqual(await stubCalls(page, 'openMeeting'), [['/home/me/Meetings/retro.md']]);
    assert.equal(await isOpen(page, 'jobs-overlay'), false, 'the detail opens in place of the center');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the Jobs Center lives with a failed read, follows finished captures and keeps the chip count', async () => {
  const { context, page } = await centers({ cmd_processing_jobs: { error: 'Command cmd_processing_jobs is not available in this build' } });
  try {
    await page.evaluate(() => openJobsCenter());
    assert.equal(await text(page, '#jobs-list'), 'No processing jobs right now.');
    await setAnswers(page, { cmd_processing_jobs: { value: JOBS.slice(5) } });
    await page.evaluate(() => consoleBus.emit('status', { processing: true }));
    await page.evaluate(() => consoleBus.emit('status', { processing: false, recording: false }));
    await page.clock.runFor(10);
    assert.deepEqual(await cardTexts(page, 'jobs-list', '.center-card-title'), ['Live meeting']);
    await page.click('#jobs-overlay', { position: { x: 4, y: 4 } });
    assert.equal(await isOpen(page, 'jobs-overlay'), false, 'a backdrop click closes it');

    await page.evaluate(() => setJobsCount(2));
    assert.equal(await text(page, '#jobs-count'), '2');
    assert.equal(await page.locator('#jobs-chip').evaluate((c) => c.classList.contains('active')), true);
    await page.evaluate(() => setJobsCount(0));
    assert.equal(await page.locator('#jobs-chip').evaluate((c) => c.classList.contains('active')), false);
  } finally {
    await context.close();
  }
});

const ITEMS = [
  { kind: 'preserved-capture', title: 'team sync', detail: 'A live recording was preserved because capture or processing failed.', path: '/home/me/Meetings/failed-captures/team-sync.wav', modified_at: '2026-03-01T14:05:00+00:00', retry_type: 'meeting' },
  { kind: 'watch-failed', title: 'voice memo', detail: 'A watched audio file failed to process and is waiting for manual retry.', path: '/home/me/inbox/failed/voice-memo.m4a', modified_at: '2026-03-01T12:00:00+00:00', retry_type: 'memo' },
  { kind: 'watch-needs-ffmpeg', title: 'interview', detail: 'This machine could not decode this non-WAV import.', path: '/home/me/inbox/interview.opus', modified_at: null, retry_type: 'meeting' },
  { kind: 'watch-failed-needs-ffmpeg', title: '', detail: 'This machine could not decode this non-WAV import.', path: '/home/me/inbox/failed/x.opus', modified_at: '', retry_type: 'meeting' },
  { kind: 'watch-root-preserved', title: 'copying', detail: 'The original audio remains in the configured watch folder.', path: '/home/me/inbox/copying.wav', modified_at: 'not a date', retry_type: 'meeting' },
];

test('a Recovery read that takes 8 s shows the unavailable text at 5 s and the items at 8 s', async () => {
  const { context, page } = await centers();
  try {
    await script(page, { cmd_recovery_items: [{ ms: 8000, value: ITEMS.slice(0, 3) }] });
    await page.evaluate(() => {
      openRecoveryCenter();
      loadRecoveryItems();
    });
    assert.equal(await text(page, '#recovery-count'), '…');
    assert.equal(await text(page, '#recovery-list'), 'Checking for recovery items in the background...');
    await page.clock.runFor(5000);
    assert.equal(
      await text(page, '#recovery-list'),
      'Recovery inventory is unavailable right now: Recovery inventory is taking longer than expected. The background check is still limited to one worker.',
    );
    assert.equal(await text(page, '#recovery-count'), '!');
    assert.equal(await page.locator('#recovery-chip').evaluate((c) => c.classList.contains('active')), true);
    await page.clock.runFor(3000);
    assert.equal(await page.locator('#recovery-list .center-card').count(), 3);
    assert.equal(await text(page, '#recovery-count'), '3');
    assert.equal((await calls(page, 'cmd_recovery_items')).length, 1, 'two loads share the one request in flight');
  } finally {
    await context.close();
  }
});

test('recovery cards: the retry each kind allows, the Linux folder words, and a failed retry listed by path', async () => {
  const { context, page } = await centers({
    cmd_recovery_items: { value: ITEMS },
    cmd_retry_recovery: { error: 'This recovery item is already queued for processing.' },
  });
  try {
    await stub(page, 'pollStatusNow');
    await page.evaluate(() => openRecoveryCenter());
    assert.equal(
      await text(page, '#recovery-subtitle'),
      'Retry preserved captures and watched files that failed to process, or open them directly in a folder.',
    );
    const titles = await cardTexts(page, 'recovery-list', '.center-card-title');
    assert.match(titles[0], DATE);
    assert.match(titles[1], DATE);
    assert.deepEqual(titles.slice(2), ['interview', 'Recovery item', 'copying']);
    assert.deepEqual(await cardTexts(page, 'recovery-list', '.center-badge'), [
      'preserved capture', 'watch failed', 'watch needs ffmpeg', 'watch failed needs ffmpeg', 'watch root preserved',
    ]);
    const retry = await page.locator('#recovery-list .center-card-actions').evaluateAll((els) =>
      els.map((e) => {
        const b = e.children[0];
        return [b.textContent, b.disabled, b.title, [...e.children].slice(1).map((x) => x.textContent)];
      }),
    );
    const rest = ['Open', 'Show in Folder'];
    assert.deepEqual(retry, [
      ['Retry as Meeting', false, '', rest],
      ['Retry as Memo', false, '', rest],
      ['Install ffmpeg first', true, 'Install ffmpeg, then restart the watcher. Your original file is untouched.', rest],
      ['Install ffmpeg first', true, 'Install ffmpeg, then restart the watcher. This failed import remains preserved in Recovery Center.', rest],
      ['Restart watcher', true, 'Finish copying the file, then restart the folder watcher. Recovery Center will not process a watch-root file independently.', rest],
    ]);
    assert.equal(await text(page, '#recovery-retry-all'), 'Retry all (5)');

    await page.click('button:text-is("Retry as Memo")');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_retry_recovery')).map((c) => c.args), [{ path: '/home/me/inbox/failed/voice-memo.m4a', contentType: 'memo' }]);
    assert.deepEqual(await page.locator('#recovery-bulk-errors').innerText().then((t) => t.split('\n').filter(Boolean)), [
      '1 item need individual attention',
      'This recovery item is already queued for processing.',
      '/home/me/inbox/failed/voice-memo.m4a',
    ]);
    assert.equal(await page.locator('#recovery-list .center-card').count(), 5, 'the item stays listed');

    await setAnswers(page, { cmd_retry_recovery: { value: null } });
    await page.click('button:text-is("Retry as Meeting")');
    await page.clock.runFor(10);
    assert.equal(await isOpen(page, 'recovery-overlay'), false);
    assert.equal((await stubCalls(page, 'pollStatusNow')).length, 1);

    for (const [label, place] of [['Show in Finder', 'Finder'], ['Show in Explorer', 'Explorer'], ['Show in Files', 'a folder']]) {
      await page.evaluate((l) => (consoleState.capabilities.folderRevealLabel = l), label);
      await page.evaluate(() => openRecoveryCenter());
      assert.equal(
        await text(page, '#recovery-subtitle'),
        `Retry preserved captures and watched files that failed to process, or open them directly in ${place}.`,
      );
      assert.equal(await page.locator('#recovery-list .center-card-actions').first().locator('button').last().innerText(), label);
    }
  } finally {
    await context.close();
  }
});

test('Retry all: queued, partly queued, nothing queued and an error each show their result for their time', async () => {
  const cases = [
    { name: 'all three queued', answer: { value: { queued: 3, failed: [] } }, label: 'Queued 3', ms: 450, closes: true, bulk: [] },
    {
      name: 'some need attention',
      answer: { value: { queued: 2, failed: [{ path: '/home/me/inbox/x.opus', error: '' }] } },
      label: 'Queued 2; 1 need attention',
      ms: 1600,
      bulk: ['1 item need individual attention', 'This item could not be queued.', '/home/me/inbox/x.opus'],
    },
    { name: 'none queued', answer: { value: { queued: 0, failed: [] } }, label: 'Nothing queued', ms: 1200, bulk: [] },
    {
      name: 'the command failed',
      answer: { error: 'Finish the current recording before retrying recovery items.' },
      label: 'Retry failed',
      ms: 1200,
      bulk: ['1 item need individual attention', 'Finish the current recording before retrying recovery items.'],
    },
  ];
  for (const c of cases) {
    const { context, page } = await centers({ cmd_recovery_items: { value: ITEMS.slice(0, 3) }, cmd_retry_all_recovery: c.answer });
    try {
      await stub(page, 'pollStatusNow');
      await page.evaluate(() => openRecoveryCenter());
      const button = page.locator('#recovery-retry-all');
      await button.click();
      await page.clock.runFor(10);
      assert.equal(await button.innerText(), c.label, c.name);
      assert.equal(await button.isDisabled(), true, c.name);
      const bulk = (await page.locator('#recovery-bulk-errors').innerText()).split('\n').filter(Boolean);
      assert.deepEqual(c.bulk.length ? bulk : [], c.bulk, c.name);
      await button.click({ force: true });
      assert.equal((await calls(page, 'cmd_retry_all_recovery')).length, 1, `${c.name}: no second run during the result`);
      await page.clock.runFor(c.ms - 20);
      assert.equal(await button.innerText(), c.label, c.name);
      assert.equal(await isOpen(page, 'recovery-overlay'), true, c.name);
      await page.clock.runFor(20);
      assert.equal(await isOpen(page, 'recovery-overlay'), !c.closes, c.name);
      if (!c.closes) assert.equal(await button.innerText(), 'Retry all (3)', c.name);
    } finally {
      await context.close();
    }
  }
});

test('Retry all reads "Retry all" for one item and hides without items', async () => {
  const { context, page } = await centers({ cmd_recovery_items: { value: ITEMS.slice(0, 1) } });
  try {
    await page.evaluate(() => openRecoveryCenter());
    assert.equal(await text(page, '#recovery-retry-all'), 'Retry all');
    await setAnswers(page, { cmd_recovery_items: { value: [] } });
    await page.evaluate(() => loadRecoveryItems());
    assert.equal(await page.locator('#recovery-retry-all').isVisible(), false);
    assert.equal(await text(page, '#recovery-list'), 'No recovery items right now.');
    assert.equal(await text(page, '#recovery-count'), '0');
    assert.equal(await page.locator('#recovery-chip').evaluate((c) => c.classList.contains('active')), false);
  } finally {
    await context.close();
  }
});

const ROWS = [
  { kind: 'microphone', label: 'Microphone', status: 'granted', runtimeUsable: false, requiredFor: ['recording', 'dictation'], detail: 'PipeWire lists the default source.', optional: false, settingsUrl: null, restartRecommended: false },
  { kind: 'inputMonitoring', label: 'Input Monitoring', status: 'unsupported', runtimeUsable: false, requiredFor: [], detail: 'Global key monitoring is not available on Linux.', optional: true, settingsUrl: '', restartRecommended: false },
  { kind: 'accessibility', label: 'Accessibility', status: 'granted', runtimeUsable: true, requiredFor: ['dictation'], detail: 'The AT-SPI bus answers.', optional: true, settingsUrl: null, restartRecommended: false },
  { kind: 'screenRecording', label: 'Screen capture', status: 'not_needed', runtimeUsable: false, requiredFor: [], detail: '', optional: true, settingsUrl: null, restartRecommended: false },
];
const INVENTORY = [
  { label: 'Speech model', state: 'ready', detail: 'base.en is installed.', optional: false, settingsUrl: null, restartRecommended: false },
  { label: 'Calendar access', state: 'attention', detail: 'Calendar sync needs a restart.', optional: false, settingsUrl: 'gnome-control-center://online-accounts', restartRecommended: true },
];
const SAFETY = { status: 'allowed', blockers: [], confirmations: [], detail: '', requiresConfirmation: false };
const READINESS = {
  cmd_permission_center: { value: INVENTORY },
  cmd_macos_permission_rows: { value: ROWS },
  cmd_permission_restart_safety: { value: SAFETY },
  cmd_dictation_shortcut_settings: { value: { enabled: true, backend: 'standard', shortcut: 'CmdOrCtrl+Shift+Space', keycode: 49 } },
  cmd_open_file: { value: null },
};

test('the Readiness Center shows the rows the desktop reports, with a settings link only where a row has one', async () => {
  const { context, page } = await centers(READINESS);
  try {
    await page.evaluate(() => openReadinessCenter({ scope: 'all' }));
    assert.equal(await text(page, '#readiness-title'), 'Readiness Center');
    const cards = await page.locator('#readiness-list .center-card').evaluateAll((els) =>
      els.map((c) => [
        c.querySelector('.center-card-title').textContent,
        c.querySelector('.center-badge').textContent,
        Boolean(c.querySelector('.center-optional')),
        [...c.querySelectorAll('.center-card-actions button')].map((b) => b.textContent),
      ]),
    );
    assert.deepEqual(cards, [
      ['Microphone permission', 'attention', false, ['Recheck']],
      ['Input Monitoring permission', 'unsupported', true, ['Recheck']],
      ['Accessibility permission', 'ready', true, ['Recheck']],
      ['Screen capture permission', 'ready', true, ['Recheck']],
      ['Speech model', 'ready', false, []],
      ['Calendar access', 'attention', false, ['Recheck', 'Open system settings', 'Restart Pellum']],
    ]);
    assert.equal(
      await page.locator('#readiness-list .center-card-detail').first().innerText(),
      'PipeWire lists the default source. Used for: recording, dictation. The system reports this as granted, but the current process cannot use it yet.',
    );
    await page.click('button:text-is("Open system settings")');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_open_file')).map((c) => c.args), [{ path: 'gnome-control-center://online-accounts' }]);

    await script(page, { cmd_macos_permission_rows: [{ ms: 300, value: ROWS.slice(0, 1) }] });
    const recheck = page.locator('#readiness-list .center-card-actions button').first();
    await recheck.click();
    assert.equal(await recheck.innerText(), 'Checking…', 'a recheck keeps the cards while it reads');
    assert.equal(await recheck.isDisabled(), true);
    await page.clock.runFor(300);
    assert.equal((await calls(page, 'cmd_macos_permission_rows')).length, 2);
    assert.equal(await page.locator('#readiness-list .center-card').count(), 3);

    await script(page, { cmd_macos_permission_rows: [{ ms: 300, value: ROWS }] });
    page.evaluate(() => openReadinessCenter({ scope: 'all' }));
    await page.clock.runFor(10);
    assert.equal(await page.locator('#readiness-list').innerText(), 'Checking now…');
    await page.clock.runFor(300);
    assert.equal(await page.locator('#readiness-list .center-card').count(), 6);
  } finally {
    await context.close();
  }
});

test('the dictation scope checks four capabilities, with Input Monitoring required only by a native shortcut', async () => {
  const rows = [...ROWS, { kind: 'automation', label: 'Automation', status: 'unsupported', runtimeUsable: false, requiredFor: [], detail: 'x', optional: true, settingsUrl: null }];
  const { context, page } = await centers({ ...READINESS, cmd_macos_permission_rows: { value: rows } });
  try {
    await page.evaluate(() => openReadinessCenter({ scope: 'dictation' }));
    assert.equal(await text(page, '#readiness-title'), 'Set up Type at cursor');
    assert.equal((await calls(page, 'cmd_permission_center')).length, 0, 'the inventory is not read for dictation');
    const read = () =>
      page.locator('#readiness-list .center-card').evaluateAll((els) =>
        els.map((c) => [c.querySelector('.center-card-title').textContent, Boolean(c.querySelector('.center-optional')), c.querySelector('.center-card-detail').textContent]),
      );
    assert.deepEqual(await read(), [
      ['Microphone permission', false, 'Needed only when you dictate. Your system may ask at first use; no recording starts from this screen.'],
      ['Input Monitoring permission', true, 'Only needed for Caps Lock. Standard shortcuts do not use Input Monitoring.'],
      ['Accessibility permission', true, 'Available for richer focused-app and window context.'],
      ['Paste automation', false, 'Your desktop may ask when Pellum first sends the paste shortcut to another app. If that operation is declined or blocked, your transcript stays safely on the clipboard.'],
    ]);
    await setAnswers(page, { cmd_dictation_shortcut_settings: { value: { enabled: true, backend: 'native', shortcut: 'CmdOrCtrl+Shift+Space' } } });
    await page.evaluate(() => loadReadinessItems());
    const [, im] = await read();
    assert.deepEqual(im, ['Input Monitoring permission', false, 'Ctrl+Shift+Space needs Input Monitoring to work outside Pellum.']);
  } finally {
    await context.close();
  }
});

test('failed and slow readiness reads become attention items instead of a spinner', async () => {
  const { context, page } = await centers({ ...READINESS, cmd_permission_center: { error: 'inventory busy' } });
  try {
    await script(page, { cmd_macos_permission_rows: [{ ms: 7000, value: ROWS }] });
    const done = page.evaluate(() => openReadinessCenter({ scope: 'all' }));
    await page.clock.runFor(5000);
    await done;
    const cards = await page.locator('#readiness-list .center-card').evaluateAll((els) =>
      els.map((c) => [c.querySelector('.center-card-title').textContent, c.querySelector('.center-badge').textContent, c.querySelector('.center-card-detail').textContent]),
    );
    assert.deepEqual(cards, [
      ['System permission checks', 'attention', 'Permission checks are unavailable right now: System permission checks is taking longer than expected. The background check is still limited to one worker.'],
      ['Readiness inventory', 'attention', 'Readiness checks are unavailable right now: inventory busy'],
    ]);
  } finally {
    await context.close();
  }
});

test('Restart Pellum: blockers stop it, a confirmation can be refused, and a confirmed restart says so to the desktop', async () => {
  const { context, page } = await centers({
    ...READINESS,
    cmd_permission_restart_safety: { value: { status: 'blocked', blockers: ['A recording is running.', 'Processing is busy.'], confirmations: [], detail: 'Finish the recording first.', requiresConfirmation: false } },
    'op:dialog.message': { value: false },
    cmd_restart_for_permission: { value: null },
  });
  try {
    await page.evaluate(() => openReadinessCenter({ scope: 'all' }));
    const status = page.locator('.center-restart-status');
    assert.equal(await status.innerText(), 'Finish the recording first.');
    assert.equal(await status.evaluate((s) => s.classList.contains('error')), true);
    const restart = page.locator('#readiness-list .center-card').last().locator('.center-card-actions button').last();
    assert.equal(await restart.innerText(), 'Restart Pellum');
    await restart.click();
    await page.clock.runFor(10);
    assert.equal(await status.innerText(), 'A recording is running. Processing is busy.');
    assert.equal(await restart.isEnabled(), true);
    assert.equal((await calls(page, 'cmd_restart_for_permission')).length, 0);

    await setAnswers(page, {
      cmd_permission_restart_safety: { value: { status: 'allowed', blockers: [], confirmations: ['An assistant session will close.'], detail: '', requiresConfirmation: true } },
    });
    await restart.click();
    await page.clock.runFor(10);
    const asked = (await calls(page)).filter((c) => c.op === 'dialog.message').map((c) => c.args);
    assert.equal(asked.length, 1);
    assert.equal(asked[0].message, 'An assistant session will close.\n\nRestart Pellum now?');
    assert.equal(asked[0].title, 'Restart Pellum');
    assert.equal(await status.innerText(), 'Restart cancelled.');
    assert.equal(await status.evaluate((s) => s.classList.contains('error')), false);
    assert.equal(await restart.innerText(), 'Restart Pellum');

    await setAnswers(page, { 'op:dialog.message': { value: true } });
    await restart.click();
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_restart_for_permission')).map((c) => c.args), [{ confirmAssistant: true }]);
    assert.equal(await restart.innerText(), 'Restarting...');
  } finally {
    await context.close();
  }
});

const USABLE = ROWS.map((r) => ({ ...r, runtimeUsable: true }));
const MIC_LOST = [{ ...ROWS[0], status: 'denied', runtimeUsable: false }, ...ROWS.slice(1)];

test('the dictation nudge shows once per app version, again after an update, and a permission loss forces it', async () => {
  const cases = [
    { name: 'first start', stored: null, version: '1.0.0', options: { allow: true }, chip: 'Dictation setup' },
    { name: 'same version again', stored: '1.0.0', version: '1.0.0', options: { allow: true }, chip: 'Readiness' },
    { name: 'after an update', stored: '1.0.0', version: '1.1.0', options: { allow: true }, chip: 'Dictation setup' },
    { name: 'a permission loss', stored: '1.0.0', version: '1.0.0', options: { allow: true, force: true }, chip: 'Dictation needs setup' },
    { name: 'not allowed by the caller', stored: null, version: '1.0.0', options: { allow: false }, chip: 'Readiness' },
  ];
  for (const c of cases) {
    const { context, page } = await centers(
      { ...READINESS, cmd_macos_permission_rows: { value: USABLE }, 'op:app.version': { value: c.version } },
      { setup: c.stored ? withStorage({ 'orvane.dictationPermissionNudgeVersion': c.stored }) : undefined },
    );
    try {
      await setAnswers(page, { cmd_macos_permission_rows: { value: MIC_LOST } });
      await page.evaluate((o) => refreshDictationNudge(o), c.options);
      assert.equal(await text(page, '#readiness-chip'), c.chip, c.name);
      const nudging = c.chip !== 'Readiness';
      assert.equal(await page.locator('#readiness-chip').evaluate((e) => e.classList.contains('active')), nudging, c.name);
      const stored = await page.evaluate(() => localStorage.getItem('orvane.dictationPermissionNudgeVersion'));
      assert.equal(stored, nudging ? c.version : c.stored, c.name);
    } finally {
      await context.close();
    }
  }
});

test('the nudging chip opens the dictation scope once, and leaves when dictation needs nothing or types elsewhere', async () => {
  const { context, page } = await centers(READINESS);
  try {
    // Start-up asks the nudge and the center together: one permission inventory serves both,
    // since the desktop refuses a second one while the first runs.
    await script(page, { cmd_macos_permission_rows: [{ ms: 400, value: MIC_LOST }] });
    const both = page.evaluate(() => Promise.all([refreshDictationNudge({ allow: true }), loadReadinessItems()]));
    await page.clock.runFor(400);
    await both;
    assert.equal((await calls(page, 'cmd_macos_permission_rows')).length, 1);
    assert.equal(await page.locator('#readiness-list .center-card').count(), 6);
    assert.equal(await page.locator('#readiness-chip').getAttribute('data-scope'), 'dictation');
    await page.evaluate(() => localStorage.removeItem('orvane.dictationPermissionNudgeVersion'));
    await page.evaluate(() => openReadinessCenter());
    assert.equal(await text(page, '#readiness-title'), 'Set up Type at cursor');
    assert.equal(await text(page, '#readiness-chip'), 'Readiness');
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.dictationPermissionNudgeVersion')), '1.0.0');
    await page.evaluate(() => closeOverlay('readiness-overlay'));
    await page.evaluate(() => openReadinessCenter());
    assert.equal(await text(page, '#readiness-title'), 'Readiness Center');

    await page.evaluate(() => refreshDictationNudge({ allow: true, force: true }));
    assert.equal(await text(page, '#readiness-chip'), 'Dictation needs setup');
    await page.evaluate(() => (consoleState.settings = { dictation: { destination: 'clipboard' } }));
    await page.evaluate(() => refreshDictationNudge({ allow: true, force: true }));
    assert.equal(await text(page, '#readiness-chip'), 'Readiness', 'clipboard delivery needs no nudge');
    await page.evaluate(() => (consoleState.settings = { dictation: { destination: '' } }));
    await page.evaluate(() => refreshDictationNudge({ allow: true, force: true }));
    assert.equal(await text(page, '#readiness-chip'), 'Dictation needs setup', 'an empty destination means insert');
    await setAnswers(page, { cmd_macos_permission_rows: { value: USABLE } });
    await page.evaluate(() => refreshDictationNudge({ allow: true, force: true }));
    assert.equal(await text(page, '#readiness-chip'), 'Readiness', 'nothing needed: the chip returns to normal');
    assert.equal(await page.locator('#readiness-chip').getAttribute('data-scope'), 'all');
  } finally {
    await context.close();
  }
});

test('job cards and recovery items show their text literally in Portuguese, every fixed text is translated, every invoke granted', async () => {
  const hostileJobs = [
    { ...JOBS[0], title: SENTINEL, stage: SENTINEL, audioPath: SENTINEL },
    { ...JOBS[3], title: 'Jobs', error: SENTINEL },
    { ...JOBS[4], title: SENTINEL, outputPath: SENTINEL },
    { ...JOBS[1] },
  ];
  const hostileItems = [{ ...ITEMS[0], modified_at: null, title: SENTINEL, detail: SENTINEL, path: SENTINEL, kind: SENTINEL }, ...ITEMS.slice(1)];
  const { context, page, problems } = await centers(
    {
      ...READINESS,
      cmd_processing_jobs: { value: hostileJobs },
      cmd_recovery_items: { value: hostileItems },
      cmd_retry_all_recovery: { value: { queued: 1, failed: [{ path: SENTINEL, error: SENTINEL }] } },
      cmd_permission_center: { value: [{ label: SENTINEL, state: 'attention', detail: SENTINEL, optional: true, settingsUrl: null, restartRecommended: true }] },
      cmd_macos_permission_rows: { value: MIC_LOST },
      cmd_get_ui_language: { value: 'pt-BR' },
    },
    { setup: withStorage({ 'orvane.ui.language': 'pt-BR' }) },
  );
  try {
    await page.evaluate(() => openJobsCenter());
    await page.click('#jobs-close');
    await page.evaluate(() => openRecoveryCenter());
    await page.click('#recovery-retry-all');
    await page.evaluate(() => openReadinessCenter({ scope: 'all' }));
    await page.evaluate(() => refreshDictationNudge({ allow: true, force: true }));
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#jobs-list .center-card-title').first().textContent(), SENTINEL);
    assert.equal(await page.locator('#jobs-list .center-card-title').nth(2).textContent(), 'Jobs', 'a title equal to a catalog key stays as written');
    assert.equal(await page.locator('#recovery-list .center-card-detail').first().textContent(), SENTINEL);
    assert.equal(await page.locator('#readiness-list .center-card-title').last().textContent(), SENTINEL);
    assert.equal(await page.locator('.center-card b, .center-bulk b').count(), 0);
    assert.equal(await text(page, '#jobs-title'), 'Central de tarefas');
    assert.match(await text(page, '#recovery-bulk-errors'), /^1 item precisa de atenção individual/);

    await page.evaluate(() => OrvaneI18n.setLocale('en'));
    assert.deepEqual(await missingHere(page), []);
    await page.evaluate(() => openReadinessCenter({ scope: 'dictation' }));
    assert.deepEqual(await missingHere(page), []);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
