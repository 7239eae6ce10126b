// People & Voice in the main window and the meeting's speakers: the voice sample from
// start to saved (the level meter, the 200 ms poll that stops when the phase leaves
// recording and checking), a sample too quiet, forgetting the voiceprint through its
// dialog, the auto-learn switch, the remembered voices, and the speakers panel's
// careful naming (matched is never confirmed; nothing remembered from a restricted
// meeting), its rename form, the People block and the transcript marking.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';
import { openMain } from './main-support.mjs';

useBrowser();

const progress = (phase, extra = {}) => ({ phase, elapsedMs: 0, targetMs: 20000, level: 0, hint: 'clear', error: null, ...extra });
const identity = (extra = {}) => ({
  self: { enrolled: false, enrolledAt: null, speechSeconds: null, modelId: 'wespeaker' },
  remembered: [],
  autoLearn: false,
  accessibility: true,
  enrollment: progress('idle'),
  speakerModels: { folder: '/home/ada/.pellum/models/diarization', missing: [], sampleReady: true },
  ...extra,
});
const ENROLLED = identity({ self: { enrolled: true, enrolledAt: '2026-02-20T09:00:00Z', speechSeconds: 17.6, modelId: 'wespeaker' } });

async function voicePage(answers = {}) {
  const opened = await openMain({ cmd_voice_identity_state: { value: identity() }, ...answers });
  await opened.page.evaluate(() => {
    window.show('settings', false);
    for (const panel of document.querySelectorAll('.settings-panel')) panel.hidden = panel.id !== 'panel-people';
  });
  await opened.page.clock.runFor(20);
  return opened;
}
const litBars = (page) => page.locator('#voice-meter .voice-bar.is-lit').count();
const text = (page, id) => page.locator(`#${id}`).innerText();

test('a voice sample: the meter, the poll while recording and checking, then the saved state', async () => {
  const { context, page, problems } = await voicePage({
    cmd_voice_enroll_start: { value: progress('recording', { elapsedMs: 5000, level: 25, hint: 'quiet' }) },
    cmd_voice_enroll_progress: { value: progress('recording', { elapsedMs: 5200, level: 25, hint: 'quiet' }) },
  });
  try {
    assert.equal(await text(page, 'voice-pill'), 'Not set up');
    assert.equal(await text(page, 'voice-record'), 'Record a 20-second sample');
    await page.click('#voice-record');
    await page.clock.runFor(10);
    assert.equal(await text(page, 'voice-pill'), '● Recording');
    assert.equal(await text(page, 'voice-hint'), 'A little quiet');
    assert.equal(await text(page, 'voice-timer'), '0:05 of 0:20');
    assert.equal(await page.locator('#voice-learn-group').isHidden(), true, 'Learn from calls hides meanwhile');
    for (const [level, lit] of [[25, 6], [50, 12], [80, 12], [0, 0]]) {
      await setAnswers(page, { cmd_voice_enroll_progress: { value: progress('recording', { elapsedMs: 6000, level }) } });
      await page.clock.runFor(200);
      assert.equal(await litBars(page), lit, `level ${level}`);
    }
    await setAnswers(page, { cmd_voice_enroll_progress: { value: progress('checking', { elapsedMs: 20000 }) } });
    await page.clock.runFor(200);
    assert.equal(await text(page, 'voice-pill'), 'Checking…');
    assert.equal(await page.locator('#voice-progress').evaluate((p) => p.value), 20);

    await setAnswers(page, { cmd_voice_enroll_progress: { value: progress('saved') }, cmd_voice_identity_state: { value: ENROLLED } });
    const reads = (await calls(page, 'cmd_voice_identity_state')).length;
    await page.clock.runFor(200);
    const polls = (await calls(page, 'cmd_voice_enroll_progress')).length;
    assert.equal((await calls(page, 'cmd_voice_identity_state')).length, reads + 1, 'the state is read again');
    assert.equal(await text(page, 'voice-pill'), 'Ready');
    assert.equal(await text(page, 'voice-lead'), 'Set up Feb 20, 2026 · 18 seconds of speech · kept on this computer');
    assert.equal(await text(page, 'voice-saved'), 'Saved. Pellum will recognize your voice in new meetings.');
    assert.equal(await text(page, 'voice-record'), 'Record a new sample');
    await page.clock.runFor(1000);
    assert.equal((await calls(page, 'cmd_voice_enroll_progress')).length, polls, 'polling stopped');
    assert.deepEqual(await missingTranslations(page, ['panel-people']), []);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a sample too quiet offers Record again; a failed poll stops polling and says why', async () => {
  const { context, page, problems } = await voicePage({
    cmd_voice_enroll_start: { value: progress('recording') },
    cmd_voice_enroll_progress: { value: progress('too-quiet') },
    cmd_voice_enroll_cancel: { value: progress('idle') },
  });
  try {
    await page.click('#voice-record');
    await setAnswers(page, { cmd_voice_identity_state: { value: identity({ enrollment: progress('too-quiet') }) } });
    await page.clock.runFor(200);
    await page.clock.runFor(10);
    assert.equal(await text(page, 'voice-pill'), 'Try again');
    assert.equal(await text(page, 'voice-lead'), 'Too quiet to use. Move closer to the microphone, then Record again.');
    assert.equal(await text(page, 'voice-record'), 'Record again');
    assert.equal(await page.locator('#voice-cancel').isVisible(), true);

    await setAnswers(page, {
      cmd_voice_enroll_progress: { error: { code: 'voice.save_failed', message: 'The voice store could not be opened.' } },
      cmd_voice_identity_state: { value: identity() },
    });
    await page.click('#voice-record');
    await page.clock.runFor(200);
    const polls = (await calls(page, 'cmd_voice_enroll_progress')).length;
    await page.clock.runFor(1000);
    assert.equal((await calls(page, 'cmd_voice_enroll_progress')).length, polls, 'no more polls after a failure');
    assert.match(await text(page, 'voice-error'), /voice store could not be opened/);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('missing speaker models are a state: the files and their folder, Record waiting, Check again reading afresh', async () => {
  const FOLDER = '/home/ada/.pellum/models/diarization';
  const missing = (files) => identity({ speakerModels: { folder: FOLDER, missing: files, sampleReady: !files.includes('embedding.onnx') } });
  const { context, page, problems } = await voicePage({ cmd_voice_identity_state: { value: missing(['segmentation.onnx', 'embedding.onnx']) } });
  try {
    assert.equal(await page.locator('#voice-models').isVisible(), true);
    assert.deepEqual(await page.locator('#voice-models-files li').allInnerTexts(), ['segmentation.onnx', 'embedding.onnx']);
    assert.equal(await text(page, 'voice-models-folder'), FOLDER);
    assert.equal(await text(page, 'voice-pill'), 'Needs speaker models');
    assert.equal(await page.locator('#voice-record').isDisabled(), true, 'no sample to record without its model');
    assert.equal(await page.locator('#voice-error').isHidden(), true, 'not an error');
    assert.deepEqual(await missingTranslations(page, ['panel-people']), []);

    // The files put in place: Check again reads the state again and the card is ready to record.
    await setAnswers(page, { cmd_voice_identity_state: { value: identity() } });
    await page.click('#voice-models-check');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#voice-models').isHidden(), true);
    assert.equal(await text(page, 'voice-pill'), 'Not set up');
    assert.equal(await page.locator('#voice-record').isEnabled(), true);

    // A start that finds the sample's model gone since shows that state, not "Something went wrong".
    await setAnswers(page, {
      cmd_voice_enroll_start: { error: { code: 'voice.models_missing', message: `Your voice can’t be checked yet: the speaker model embedding.onnx isn’t in ${FOLDER}.` } },
      cmd_voice_identity_state: { value: missing(['embedding.onnx']) },
    });
    await page.click('#voice-record');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#voice-error').isHidden(), true);
    assert.deepEqual(await page.locator('#voice-models-files li').allInnerTexts(), ['embedding.onnx']);
    assert.equal(await page.locator('#voice-record').isDisabled(), true);
    // Only the segmentation model missing: the sample can be recorded; the card still names the file.
    await setAnswers(page, { cmd_voice_identity_state: { value: missing(['segmentation.onnx']) } });
    await page.click('#voice-models-check');
    await page.clock.runFor(10);
    assert.deepEqual(await page.locator('#voice-models-files li').allInnerTexts(), ['segmentation.onnx']);
    assert.equal(await page.locator('#voice-record').isEnabled(), true);
    assert.equal(await text(page, 'voice-pill'), 'Not set up');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('forgetting the voiceprint goes through its dialog, Cancel first', async () => {
  const { context, page, problems } = await voicePage({
    cmd_voice_identity_state: { value: ENROLLED },
    cmd_voice_forget_self: { value: identity() },
  });
  try {
    await page.click('#voice-forget');
    assert.equal(await page.locator('#voice-forget-dialog').evaluate((d) => d.open), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'voice-forget-cancel');
    await page.click('#voice-forget-cancel');
    assert.equal((await calls(page, 'cmd_voice_forget_self')).length, 0);
    await page.click('#voice-forget');
    await page.click('#voice-forget-confirm');
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_voice_forget_self')).length, 1);
    assert.equal(await page.locator('#voice-forget-dialog').evaluate((d) => d.open), false);
    assert.equal(await text(page, 'notice'), 'Forgot your voiceprint.');
    assert.equal(await text(page, 'voice-pill'), 'Not set up');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('auto-learn flips back on failure and says when the speaking indicator cannot be read; remembered voices as text', async () => {
  const remembered = [
    { slug: 'ana', name: SENTINEL, learnedFromCalls: true, originApp: 'Zoom', meetingTitle: 'Weekly sync', rememberedAt: '2026-02-27T10:00:00Z' },
    { slug: 'bo', name: 'Bo Lee', learnedFromCalls: false, originApp: null, meetingTitle: null, rememberedAt: '2026-02-28T10:00:00Z' },
  ];
  const { context, page, problems } = await voicePage({
    cmd_voice_identity_state: { value: identity({ remembered }) },
    cmd_voice_set_auto_learn: { error: 'Failed to save config: read-only' },
    cmd_voice_forget_person: { value: identity({ remembered: remembered.slice(0, 1) }) },
  });
  try {
    await page.click('#voice-auto-learn');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#voice-auto-learn').isChecked(), false, 'flipped back');
    await setAnswers(page, { cmd_voice_set_auto_learn: { value: identity({ remembered, autoLearn: true, accessibility: false }) } });
    await page.click('#voice-auto-learn');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#voice-access').isVisible(), true, 'Needs Accessibility shows');

    const rows = await page.locator('#voice-remembered li').allInnerTexts();
    assert.equal(rows.length, 2);
    assert.ok(rows[0].includes('Learned from calls') && rows[0].includes('Learned from Zoom in Weekly sync'), rows[0]);
    assert.ok(rows[1].includes('Remembered from a meeting'), rows[1]);
    assert.deepEqual(await missingTranslations(page, ['voice-remembered']), []);
    await page.evaluate(() => window.OrvaneI18n.setLocale('pt-BR'));
    await page.clock.runFor(10);
    const translated = await page.locator('#voice-remembered li').first().innerText();
    assert.ok(translated.includes('Aprendida em Zoom em Weekly sync') && translated.includes('Esquecer'), translated);
    await page.evaluate(() => window.OrvaneI18n.setLocale('en'));
    await page.clock.runFor(10);
    assert.equal(await page.locator('#voice-remembered img, #voice-remembered b').count(), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    await page.getByRole('button', { name: 'Forget Bo Lee’s voice' }).click();
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_voice_forget_person')).map((c) => c.args), [{ slug: 'bo' }]);
    assert.equal(await text(page, 'notice'), 'Forgot Bo Lee’s voice.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

const MEETING = '/home/ana/Pellum/notes/2026-03-01 sync.md';
const SPEAKERS = [
  { speaker_label: 'SPEAKER_0', name: 'Ana Souza', source: 'manual', confidence: 'high' },
  { speaker_label: 'SPEAKER_1', name: 'Bo Lee', source: 'ui-active-speaker', confidence: 'high' },
  { speaker_label: 'SPEAKER_2', name: 'Cy Park', source: 'enrollment', confidence: 'high' },
  { speaker_label: 'SPEAKER_3', name: 'Di Roe', source: 'enrollment', confidence: 'medium' },
  { speaker_label: 'SPEAKER_4', name: 'SPEAKER_4', source: 'diarization', confidence: 'low' },
  { speaker_label: 'SPEAKER_5', name: SENTINEL, source: 'llm', confidence: 'low' },
];
const voiceState = (restricted, voices = []) => ({
  value: {
    restricted,
    voices,
    evidence: [{ speakerLabel: 'SPEAKER_1', app: 'Zoom', name: 'Bo Lee', matchedTurns: 4, totalTurns: 4 }],
  },
});

async function renderSpeakers(page, detail, options = {}) {
  await page.evaluate(
    ([d, o]) => {
      let host = document.getElementById('test-speakers');
      if (!host) {
        host = document.createElement('div');
        host.id = 'test-speakers';
        document.getElementById('main').append(host);
      }
      window.PellumSpeakers.render(host, d, o);
    },
    [detail, options],
  );
  await page.clock.runFor(10);
}
const speaker = (page, label) => page.locator(`#test-speakers li[data-speaker="${label}"]`);

test('the speakers panel: confirmed, matched and guessed names read differently; restricted meetings remember nothing', async () => {
  const { context, page, problems } = await openMain({ cmd_meeting_voice_state: voiceState(false, [{ speakerLabel: 'SPEAKER_1', remembered: true, learned: true, slug: 'bo-lee' }]) });
  try {
    await renderSpeakers(page, { path: MEETING, speaker_map: SPEAKERS });
    assert.deepEqual((await calls(page, 'cmd_meeting_voice_state')).map((c) => c.args), [{ meetingPath: MEETING }]);
    const cases = [
      ['SPEAKER_0', ['Ana Souza', 'Confirmed', 'You confirmed this name.', 'Remember this voice on this computer'], ['It’s']],
      ['SPEAKER_1', ['Matched via call UI', 'Matched', 'Zoom showed Bo speaking every time this voice talked (4 of 4 turns).', 'It’s Bo', 'Someone else', 'Voice learned on this computer from this call.'], ['Confirmed']],
      ['SPEAKER_2', ['Voice match', 'Matched', 'A remembered voice matched.', 'It’s Cy'], ['Confirmed']],
      ['SPEAKER_3', ['Voice match', 'Pellum thinks this is Di Roe. Wrong names are worse than none, so it waits for you.', 'It’s Di'], ['Matched', 'Confirmed']],
      ['SPEAKER_4', ['Speaker 5', 'Wrong names are worse than none, so it waits for you.', 'Name this speaker'], ['It’s', 'Remember']],
    ];
    for (const [label, has, lacks] of cases) {
      const shown = await speaker(page, label).innerText();
      for (const part of has) assert.ok(shown.includes(part), `${label} shows “${part}”: ${shown}`);
      for (const part of lacks) assert.ok(!shown.includes(part), `${label} lacks “${part}”: ${shown}`);
    }
    assert.match(await page.locator('#test-speakers .speakers-legend').innerText(), /^How names were found:/);
    assert.equal(await page.locator('#test-speakers img, #test-speakers b').count(), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.ok((await speaker(page, 'SPEAKER_5').innerText()).includes(SENTINEL), 'an outside name shows as text');
    assert.deepEqual(await missingTranslations(page, ['test-speakers']), []);

    await setAnswers(page, { cmd_meeting_voice_state: voiceState(true) });
    await renderSpeakers(page, { path: MEETING, speaker_map: SPEAKERS });
    const restricted = await speaker(page, 'SPEAKER_0').innerText();
    assert.ok(restricted.includes('Voices aren’t remembered from restricted meetings.'), restricted);
    assert.equal(await page.locator('#test-speakers').getByText('Remember this voice on this computer').count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the evidence sentence, the rename form, the People block and the transcript marking', async () => {
  const { context, page, problems } = await openMain({ cmd_meeting_voice_state: voiceState(false), cmd_confirm_speaker: { value: 'Confirmed: SPEAKER_1 = Ana' } });
  try {
    const sentences = await page.evaluate(() => [
      window.PellumSpeakers.evidenceSentence({ app: 'Meet', name: 'Bo Lee', matchedTurns: 3, totalTurns: 7 }),
      window.PellumSpeakers.evidenceSentence({ app: null, name: 'Bo Lee', matchedTurns: 2, totalTurns: 2 }),
      window.PellumSpeakers.evidenceSentence(null),
    ]);
    assert.deepEqual(sentences, [
      'Meet showed Bo speaking in 3 of 7 turns of this voice.',
      'The call app showed Bo speaking every time this voice talked (2 of 2 turns).',
      'The call app showed this person speaking when this voice talked.',
    ]);

    await renderSpeakers(page, { path: MEETING, speaker_map: SPEAKERS });
    await speaker(page, 'SPEAKER_4').getByRole('button', { name: 'Name this speaker' }).click();
    const input = speaker(page, 'SPEAKER_4').locator('input');
    assert.equal(await input.getAttribute('maxlength'), '100');
    await speaker(page, 'SPEAKER_4').getByRole('button', { name: 'Save' }).click();
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'INPUT', 'an empty name keeps the focus');
    assert.equal((await calls(page, 'cmd_confirm_speaker')).length, 0);
    await input.fill('  Eve Ng ');
    await speaker(page, 'SPEAKER_4').getByRole('button', { name: 'Save' }).click();
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_confirm_speaker')).map((c) => c.args), [{ meetingPath: MEETING, speakerLabel: 'SPEAKER_4', name: 'Eve Ng' }]);
    assert.equal(await text(page, 'notice'), 'Renamed to Eve Ng.');

    await renderSpeakers(page, { path: MEETING, speaker_map: SPEAKERS }, { blocked: true });
    assert.equal(await page.locator('#test-speakers button:not([disabled])').count(), 0, 'no changes while a deletion blocks the meeting');

    const people = await page.evaluate((d) => {
      const host = document.createElement('div');
      window.PellumSpeakers.renderPeople(host, d);
      return [...host.querySelectorAll('li')].map((li) => [...li.children].map((c) => c.textContent).join(' '));
    }, { path: MEETING, speaker_map: SPEAKERS.slice(0, 5) });
    assert.deepEqual(people, ['Ana Souza Confirmed', 'Bo Lee Matched via call UI Matched', 'Cy Park Voice match Matched', 'Di Roe Voice match Not confirmed', 'Speaker 5 Not named yet']);

    const marks = await page.evaluate((d) => ['Ana Souza', 'Bo Lee', 'Di Roe', 'Zed'].map((n) => window.PellumSpeakers.markName(n, d)), { speaker_map: SPEAKERS });
    assert.deepEqual(marks, ['Ana Souza', 'Bo Lee · matched', 'Di Roe', 'Zed']);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
