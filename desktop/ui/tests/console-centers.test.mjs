// The console's Jobs and Recovery centers against the live mock with a paused clock: job
// cards by section, a Recovery read that outlives its display deadline, the retry buttons,
// Retry all's result display, and job and recovery text shown as text in every language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { withStorage, text } from './console-support.mjs';
import { setAnswers, calls, assertGranted, SENTINEL } from './live-answers.mjs';
import { DATE, ago, centers, script, stub, stubCalls, isOpen, cardTexts, missingHere, JOBS, READINESS, MIC_LOST } from './console-centers-support.mjs';

useBrowser();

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

test('a recording with nothing to transcribe is a finished job: recent, its own words, not counted as running', async () => {
  const silent = { id: 'j7', state: 'nothing-to-transcribe', mode: 'meeting', title: 'Silent call', outputPath: null, audioPath: '/home/me/.orvane/recordings/g.wav', createdAt: ago(900), startedAt: ago(890), finishedAt: ago(880), wordCount: null, error: null };
  const { context, page, problems } = await centers({ cmd_processing_jobs: { value: [JOBS[0], silent] }, cmd_open_file: { value: null } });
  try {
    await page.evaluate(() => openJobsCenter());
    assert.deepEqual(await page.locator('#jobs-list .center-section-title').allInnerTexts(), ['ACTIVE', 'RECENT']);
    assert.deepEqual(await cardTexts(page, 'jobs-list', '.center-badge'), ['Transcribing', 'Nothing to transcribe']);
    assert.deepEqual(await cardTexts(page, 'jobs-list', '.center-card-detail'), [
      'Transcribing meeting audio · 1 running · 0 waiting',
      'No speech was found in this recording.',
    ]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the Jobs Center lives with a failed read, follows finished captures and keeps the chip count', async () => {
  const { context, page } = await centers({ cmd_processing_jobs: { error: 'Command cmd_processing_jobs is not bound in this program' } });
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
      cmd_permission_center: { value: [{ label: SENTINEL, state: 'attention', detail: SENTINEL, optional: true }] },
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
