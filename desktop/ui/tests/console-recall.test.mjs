// The console's Recall panel against the live mock with the real terminal emulator: the
// experience it chooses from the readiness, the mode across Chat and Terminal, the panel's
// width and phases, the weekly view, links in answers and its texts in every language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { openConsole, withStorage, IDLE_STATUS, text } from './console-support.mjs';
import { setAnswers, calls, assertGranted, SENTINEL, missingTranslations } from './live-answers.mjs';
import { MEETING, READY, TERMINAL, b64, notice, flush, type, press, terminalText, visible } from './console-recall-support.mjs';

useBrowser();

test('the experience follows the readiness, and only a verified Chat stores the mode', async () => {
  const UNVERIFIED = 'Pellum could not verify private Chat, so it opened your assistant in Terminal without reading the meeting.';
  const chatReady = { ...READY, nativeAvailable: true, message: 'Private Chat runs on this computer.' };
  const cases = [
    { name: 'readiness fails', readiness: { error: 'boom' }, terminal: true, stored: null, notice: UNVERIFIED, error: true },
    { name: 'no chat', readiness: { value: READY }, terminal: true, stored: null,
      notice: 'Claude Code is open in Terminal. Ask your question here; Pellum will load meeting context only when you submit it.' },
    { name: 'chat, no explicit choice', readiness: { value: chatReady }, storage: { 'orvane.recallDevMode': 'true' },
      terminal: false, stored: 'false', notice: 'Private Chat runs on this computer.' },
    { name: 'chat, Terminal chosen', readiness: { value: chatReady },
      storage: { 'orvane.recallDevMode': 'true', 'orvane.recallModePreferenceExplicit': 'true' }, terminal: true, stored: 'true',
      notice: 'Claude Code is open in Terminal. Ask your question here; Pellum will load meeting context only when you submit it.' },
    { name: 'agent signed out', readiness: { value: { ...READY, terminalAuthenticated: false, assistantName: '' } }, terminal: true,
      stored: null, notice: 'Your assistant is open in Terminal. Sign in here first. Pellum will not read meeting context during sign-in.' },
    { name: 'agent missing', readiness: { value: { ...READY, terminalAvailable: false } }, terminal: true, stored: null, error: true,
      notice: 'Claude Code could not be found. Install it or choose an installed assistant in Settings. No meeting was read.' },
  ];
  for (const c of cases) {
    const { context, page, problems } = await openConsole(
      { ...TERMINAL, cmd_recall_chat_readiness: c.readiness, cmd_recall_chat_clear: { value: null } },
      { setup: withStorage(c.storage || {}) },
    );
    try {
      await page.evaluate(() => openRecall());
      const state = await page.evaluate(() => ({
        terminal: recallState.terminalMode,
        pending: recallState.contextPending,
        stored: localStorage.getItem('orvane.recallDevMode'),
        error: $('recall-notice').classList.contains('error'),
      }));
      assert.equal(state.terminal, c.terminal, c.name);
      assert.equal(state.pending, c.terminal, `${c.name}: only Terminal owes the context`);
      assert.equal(state.stored, c.stored ?? (c.storage || {})['orvane.recallDevMode'] ?? null, c.name);
      assert.equal(await notice(page), c.notice, c.name);
      assert.equal(state.error, Boolean(c.error), c.name);
      const spawns = (await calls(page, 'cmd_spawn_terminal')).map((x) => x.args);
      assert.deepEqual(spawns, c.terminal ? [{ mode: 'deferred', themeDark: spawns[0]?.themeDark }] : [], c.name);
      assert.equal(await visible(page, 'recall-chat'), !c.terminal, c.name);
      assert.deepEqual(problems, [], c.name);
    } finally {
      await context.close();
    }
  }
});

test('Settings drives the mode: another agent re-applies the rule at once, "Use Terminal instead" shows only with Chat', async () => {
  const chatReady = { ...READY, nativeAvailable: true, message: 'Private Chat runs on this computer.' };
  const { context, page, problems } = await openConsole({
    ...TERMINAL,
    cmd_recall_chat_readiness: { value: chatReady },
    cmd_recall_chat_clear: { value: null },
    cmd_list_agents: { value: [{ name: 'claude' }, { name: 'codex' }] },
    cmd_set_setting: { value: 'ok' },
  });
  const mode = () =>
    page.evaluate(() => ({
      terminal: recallState.terminalMode,
      stored: localStorage.getItem('orvane.recallDevMode'),
      explicit: localStorage.getItem('orvane.recallModePreferenceExplicit'),
      row: !$('agent-terminal-row').hidden,
    }));
  try {
    await page.evaluate(() => openRecall());
    await page.evaluate(() => openSettings({ tab: 'ai' }));
    await flush(page);
    assert.deepEqual(await mode(), { terminal: false, stored: 'false', explicit: null, row: true });

    // An agent without private Chat: the open panel goes to Terminal, unstored, and the row leaves.
    await setAnswers(page, { cmd_recall_chat_readiness: { value: READY } });
    await page.selectOption('#agent-select', 'codex');
    await flush(page);
    assert.deepEqual(await mode(), { terminal: true, stored: 'false', explicit: null, row: false });
    assert.equal(await visible(page, 'recall-chat'), false);
    assert.equal((await calls(page, 'cmd_spawn_terminal')).length, 1);

    await setAnswers(page, { cmd_recall_chat_readiness: { value: chatReady } });
    await page.selectOption('#agent-select', 'claude');
    await flush(page);
    assert.deepEqual(await mode(), { terminal: false, stored: 'false', explicit: null, row: true });

    await page.click('#agent-use-terminal');
    await flush(page);
    assert.deepEqual(await mode(), { terminal: true, stored: 'true', explicit: 'true', row: true });
    assert.equal(await visible(page, 'recall-chat'), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Chat to Terminal to Chat keeps the terminal session and the conversation of the same meeting', async () => {
  const { context, page } = await openConsole({
    ...TERMINAL,
    cmd_recall_chat_readiness: { value: { ...READY, nativeAvailable: true } },
    cmd_recall_chat_clear: { value: null },
    cmd_recall_chat_send: { value: null },
  });
  try {
    await page.evaluate((m) => openRecallOnMeeting(m, 'Weekly sync'), MEETING);
    assert.deepEqual((await calls(page, 'cmd_recall_chat_clear')).length, 1, 'a new meeting starts a new conversation');
    await page.fill('#recall-chat-input', 'what was decided?');
    await page.click('#recall-chat-send');
    await flush(page);
    await deliver(page, 'recall-chat-chunk', { type: 'text', text: 'The budget.' });
    await deliver(page, 'recall-chat-done', null);
    await page.evaluate(() => setRecallMode(true));
    await page.evaluate(() => setRecallMode(false));
    await page.evaluate((m) => openRecallOnMeeting(m, 'Weekly sync'), MEETING);
    assert.equal((await calls(page, 'cmd_recall_chat_clear')).length, 1);
    assert.deepEqual(await page.locator('#recall-chat-messages .chat-msg-body').allInnerTexts(), [
      'Ask me about this meeting, including action items, decisions and key moments from the transcript. I have access to your meeting workspace.',
      'what was decided?',
      'The budget.',
    ]);
    assert.deepEqual(await calls(page, 'cmd_pty_kill'), []);
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.recallModePreferenceExplicit')), 'true');
    await page.evaluate(() => openRecallOnMeeting('/home/ana/Pellum/notes/other.md', 'Other'));
    assert.equal((await calls(page, 'cmd_recall_chat_clear')).length, 2, 'another meeting resets the conversation');
  } finally {
    await context.close();
  }
});

// The shell's Recall chip and its nudge dot, as the list header will hold them.
const addChip = (page) =>
  page.evaluate(() => {
    const chip = document.createElement('button');
    chip.id = 'recall-chip';
    const dot = document.createElement('span');
    dot.id = 'recall-nudge';
    dot.hidden = true;
    chip.append('Recall', dot);
    document.body.append(chip);
    chip.addEventListener('click', () => toggleRecall());
  });
const layouts = async (page) => (await calls(page, 'cmd_apply_recall_window_layout')).map((c) => c.args);

test('expanding and collapsing keep the state, persist it and never shrink the window the user sized', async () => {
  const { context, page, problems } = await openConsole(TERMINAL, { setup: withStorage({ 'orvane.recallRatio': '0.6' }) });
  try {
    await addChip(page);
    assert.deepEqual(await calls(page, 'cmd_set_recall_workspace_state'), [], 'loading the page overwrites no stored workspace');
    await page.evaluate(() => openRecall());
    assert.deepEqual(await layouts(page), [], 'a 1280 x 800 console already has room for Recall');
    assert.equal(await page.evaluate(() => document.body.style.getPropertyValue('--recall-width')), '60.0%');
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.recallExpanded')), 'true');
    assert.equal(await page.getAttribute('#recall-chip', 'aria-expanded'), 'true');
    assert.equal(await page.evaluate(() => $('recall-panel').inert), false);
    assert.equal(await page.evaluate(() => $('split-handle').hidden), false);

    await page.click('#recall-chip');
    assert.equal(await page.evaluate(() => $('recall-panel').inert), true);
    await page.clock.runFor(120);
    assert.deepEqual(await layouts(page), [], 'closing Recall leaves the size alone too');
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.recallExpanded')), 'false');
    const persisted = (await calls(page, 'cmd_set_recall_workspace_state')).map((c) => c.args.recallExpanded);
    assert.deepEqual([persisted[0], persisted.at(-1)], [true, false]);
    for (const c of await calls(page, 'cmd_set_recall_workspace_state')) {
      assert.deepEqual(Object.keys(c.args).sort(), ['currentMeetingPath', 'openArtifactPath', 'recallExpanded', 'recallPhase', 'recallRatio']);
    }

    // At a text zoom of 26 Recall needs 1560 x 1040: the window grows to it while Recall
    // is shown, a zoom change while closed sizes nothing, and closing gives 1280 x 800 back.
    await page.evaluate(() => {
      document.documentElement.style.setProperty('--text-scale-basis', '26');
      window.dispatchEvent(new CustomEvent('uizoomchange', { detail: { value: 26 } }));
    });
    assert.deepEqual(await layouts(page), []);
    await page.click('#recall-chip');
    assert.deepEqual((await layouts(page)).at(-1), { width: 1560, height: 1040, avoidRightEdge: true });
    assert.equal(await page.evaluate(() => recallState.term.options.fontSize), 21);
    await page.click('#recall-chip');
    assert.equal((await layouts(page)).length, 1, 'the window goes back only after the panel has gone');
    await page.clock.runFor(120);
    assert.deepEqual((await layouts(page)).at(-1), { width: 1280, height: 800, avoidRightEdge: false });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a console narrower or lower than Recall grows only the side that lacks room', async () => {
  const cases = [
    { width: 800, height: 900, grown: { width: 960, height: 900 } },
    { width: 1100, height: 500, grown: { width: 1100, height: 640 } },
  ];
  for (const c of cases) {
    const { context, page, problems } = await openConsole(TERMINAL, { width: c.width, height: c.height });
    try {
      await addChip(page);
      await page.evaluate(() => openRecall());
      assert.deepEqual(await layouts(page), [{ ...c.grown, avoidRightEdge: true }], `${c.width} x ${c.height}`);
      await page.click('#recall-chip');
      await page.clock.runFor(120);
      assert.deepEqual((await layouts(page)).at(-1), { width: c.width, height: c.height, avoidRightEdge: false });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('a recording that stops: the panel opens on its debrief, or only the nudge dot lights when the user closed it', async () => {
  const recording = { ...IDLE_STATUS, recording: true, lifecycle: 'recording' };
  const stopped = { ...IDLE_STATUS, latestOutput: { kind: 'saved', title: SENTINEL, path: MEETING } };
  const { context, page, problems } = await openConsole({ ...TERMINAL, cmd_add_note: { value: '[0:07] note' } });
  try {
    await addChip(page);
    const status = (record) => page.evaluate((r) => consoleBus.emit('status', r), record);
    const phase = () => page.evaluate(() => ({ phase: consoleState.recallPhase, dot: $('recall-phase-dot').className, label: $('recall-phase-dot').getAttribute('aria-label'), context: $('recall-context').hidden ? '' : $('recall-context').textContent }));
    await status(IDLE_STATUS);
    await status(recording);
    await status(stopped);
    assert.equal(await page.evaluate(() => consoleState.recallExpanded), true, 'opened by itself');
    assert.deepEqual(await phase(), { phase: 'debrief', dot: 'recall-phase-dot debrief', label: 'Phase: Debrief', context: `— ${SENTINEL}` });

    await status(recording);
    assert.deepEqual(await phase(), { phase: 'listening', dot: 'recall-phase-dot listening', label: 'Phase: Listening', context: '' });
    assert.equal(await visible(page, 'recall-quick-note'), true);
    assert.equal(await page.evaluate(() => document.body.classList.contains('recall-listening')), true, "the page's own quick note steps aside");
    await page.fill('#recall-quick-note-input', '  ship it  ');
    await page.press('#recall-quick-note-input', 'Enter');
    assert.equal(await page.inputValue('#recall-quick-note-input'), '');
    await page.fill('#recall-quick-note-input', '   ');
    await page.click('#recall-quick-note-save');
    assert.deepEqual((await calls(page, 'cmd_add_note')).map((c) => c.args), [{ text: 'ship it' }]);

    await page.click('#recall-close');
    await status(stopped);
    assert.equal(await page.evaluate(() => consoleState.recallExpanded), false, 'closed by the user: stays closed');
    assert.equal(await page.evaluate(() => $('recall-nudge').hidden), false);
    await page.click('#recall-chip');
    assert.equal(await page.evaluate(() => $('recall-nudge').hidden), true, 'opening clears the dot');

    // An idle page still listening goes back to plain Recall.
    await page.evaluate(() => setRecallPhase('listening'));
    await status(IDLE_STATUS);
    assert.equal((await phase()).phase, 'recall');
    assert.ok((await calls(page, 'cmd_set_recall_workspace_state')).some((c) => c.args.recallPhase === 'debrief'));
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// A recording whose processing failed and was retried: the debrief follows what came of
// it, the note the retry made, and never takes another meeting's debrief over.
test('the debrief of a recording names the note a retry that worked made', async () => {
  const recording = { ...IDLE_STATUS, recording: true, lifecycle: 'recording' };
  const failed = { ...IDLE_STATUS, latestOutput: { kind: 'preserved-capture', title: 'Processing failed', path: '/tmp/a.wav', jobId: 'j1' } };
  const retried = { ...IDLE_STATUS, latestOutput: { kind: 'saved', title: 'Weekly sync', path: MEETING } };
  const { context, page, problems } = await openConsole(TERMINAL);
  try {
    await addChip(page);
    const status = (record) => page.evaluate((r) => consoleBus.emit('status', r), record);
    const shown = () => page.evaluate(() => ({ phase: consoleState.recallPhase, context: $('recall-context').hidden ? '' : $('recall-context').textContent }));
    await status(IDLE_STATUS);
    await status(recording);
    await status(failed);
    assert.deepEqual(await shown(), { phase: 'debrief', context: '— Processing failed' });
    await status(retried);
    assert.deepEqual(await shown(), { phase: 'debrief', context: '— Weekly sync' });
    await status({ ...IDLE_STATUS, latestOutput: null });
    assert.deepEqual(await shown(), { phase: 'debrief', context: '— Weekly sync' }, 'a cleared outcome leaves it');

    await page.evaluate((m) => openRecallOnMeeting(m, 'Design review', { phase: 'debrief' }), MEETING);
    await status({ ...IDLE_STATUS, latestOutput: { ...retried, title: 'Another note' } });
    assert.deepEqual(await shown(), { phase: 'debrief', context: '— Design review' }, 'another meeting’s debrief stays its own');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the weekly view renders the digest with the user’s dates, its failure in words, and leaving it returns to the assistant', async () => {
  const digest = `# Week\n\n- Pricing review (2026-02-27T14:30:00+00:00)\n\n${SENTINEL}`;
  const { context, page, problems } = await openConsole({ ...TERMINAL, cmd_weekly_summary: { value: { markdown: digest } } });
  try {
    await page.evaluate(() => openRecall());
    await page.click('#recall-weekly');
    await flush(page);
    assert.equal(await page.evaluate(() => consoleState.recallPhase), 'weekly');
    // Markdown rendered safely, the stamp a date of the user's.
    assert.equal(await page.locator('#recall-weekly-text h1').innerText(), 'Week');
    const item = await page.locator('#recall-weekly-text li').innerText();
    assert.match(item, /^Pricing review \((Feb|Fév|2月).*2026.*\)$/);
    assert.doesNotMatch(item, /T14:30/);
    assert.equal(await page.locator('#recall-weekly-text img, #recall-weekly-text script').count(), 0);
    assert.equal(await page.evaluate(() => $('recall-context').textContent), '— Last 7 days');
    assert.equal(await visible(page, 'recall-terminal'), false);
    assert.equal(await visible(page, 'recall-chat'), false);

    await page.click('#recall-weekly');
    assert.equal(await page.evaluate(() => consoleState.recallPhase), 'recall');
    assert.equal(await visible(page, 'recall-weekly-view'), false);
    assert.equal(await visible(page, 'recall-terminal'), true, 'the mode is applied again');

    for (const [answer, shown] of [
      [{ value: { markdown: '  ' } }, 'No weekly summary available.'],
      [{ error: { code: 'io', message: 'the index is busy' } }, 'Could not load weekly summary: the index is busy'],
    ]) {
      await setAnswers(page, { cmd_weekly_summary: answer });
      await page.click('#recall-weekly');
      await flush(page);
      assert.equal(await page.evaluate(() => $('recall-weekly-text').textContent), shown);
      await page.click('#recall-weekly');
    }
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('an assistant session the desktop opened names its meeting literally, without the product words', async () => {
  const { context, page, problems } = await openConsole(TERMINAL, { setup: withStorage({ 'orvane.recallDevMode': 'true' }) });
  try {
    for (const [payload, phase, shown] of [
      [{ title: `Discussing: ${SENTINEL}`, mode: 'meeting' }, 'debrief', `— ${SENTINEL}`],
      [{ title: 'Discussing: Budget review', mode: 'assistant' }, 'recall', '— Budget review'],
      [{ title: 'Pellum Assistant', mode: 'assistant' }, 'recall', ''],
    ]) {
      await deliver(page, 'recall:expand', payload);
      assert.equal(await page.evaluate(() => consoleState.recallPhase), phase);
      assert.equal(await page.evaluate(() => ($('recall-context').hidden ? '' : $('recall-context').textContent)), shown);
    }
    assert.equal(await page.evaluate(() => consoleState.recallExpanded), true);
    assert.equal(await visible(page, 'recall-terminal'), true);
    assert.equal(await visible(page, 'recall-loading'), false);
    assert.equal(await visible(page, 'recall-end-session'), true);
    await deliver(page, 'pty:data:assistant', b64('ready>'));
    await page.clock.runFor(100);
    assert.match(await terminalText(page), /ready>/, 'the session the desktop started shows in the panel');
    assert.deepEqual(await calls(page, 'cmd_spawn_terminal'), [], 'the page starts no second session');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// A stand-in for the document viewer's renderer: each line "label|href" becomes a link.
// The answer's links as Markdown, through the page's own renderer; a link without a
// target cannot be written in Markdown, so it is added to the shown answer.
const linkMarkdown = (links) =>
  links.filter(([, href]) => href !== undefined).map(([label, href]) => `[${label}](${href})`).join('\n\n');
const addBareLink = (page, label) =>
  page.evaluate((l) => {
    const a = document.createElement('a');
    a.textContent = l;
    $('recall-chat-messages').lastElementChild.querySelector('.chat-msg-body').append(a);
  }, label);
const CHAT = {
  ...TERMINAL,
  cmd_recall_chat_readiness: { value: { ...READY, nativeAvailable: true } },
  cmd_recall_chat_clear: { value: null },
  cmd_recall_chat_send: { value: null },
};
async function chatAnswer(page, text) {
  await page.fill('#recall-chat-input', 'links please');
  await page.click('#recall-chat-send');
  await flush(page);
  await deliver(page, 'recall-chat-chunk', { type: 'text', text });
  await deliver(page, 'recall-chat-done', null);
}

test('links in answers: web and mail through the opener, files only through the desktop, anything else inert', async () => {
  const links = [
    ['site', 'https://example.com/a?b=1', { op: 'opener.open', target: 'https://example.com/a?b=1' }],
    ['mail', 'mailto:ana@example.com', { op: 'opener.open', target: 'mailto:ana@example.com' }],
    ['note', 'file:///home/ana/Pellum/notes/2026-03-01%20sync.md', { path: '/home/ana/Pellum/notes/2026-03-01 sync.md' }],
    ['launcher', '/home/ana/.local/share/applications/evil.desktop', { path: '/home/ana/.local/share/applications/evil.desktop' }],
    ['binary', '/usr/bin/xterm', { path: '/usr/bin/xterm' }],
    ['script', 'javascript:window.__ran=1', null],
    ['data', 'data:text/html,<script>window.__ran=1</script>', null],
    ['remote file', 'file://evil.example/share/x.md', null],
    ['protocol-relative', '//evil.example/x', null],
    ['relative', 'notes/x.md', null],
    ['hash', '#', null],
    ['empty', '', null],
    ['no target', undefined, null],
  ];
  const { context, page, problems } = await openConsole(
    { ...CHAT, 'op:opener.open': { value: null }, cmd_open_file: { error: 'This file cannot be opened from Pellum.' } },
  );
  try {
    await page.evaluate(() => openRecall());
    await chatAnswer(page, linkMarkdown(links));
    await addBareLink(page, 'no target');
    const url = page.url();
    for (const [label, , expected] of links) {
      await page.evaluate(() => window.__pellumShellCalls.splice(0));
      await page.click(`#recall-chat-messages a:text-is("${label}")`);
      await flush(page);
      const routed = await page.evaluate(() =>
        window.__pellumShellCalls
          .filter((c) => c.op === 'opener.open' || c.name === 'cmd_open_file')
          .map((c) => (c.op ? { op: c.op, target: c.args.target } : { path: c.args.path })),
      );
      assert.deepEqual(routed, expected ? [expected] : [], label);
    }
    assert.equal(page.url(), url, 'the page never navigates');
    assert.equal(await notice(page), 'This file cannot be opened from Pellum.');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// The frame's own texts (the page title, the expand rail) are the shell's to translate.
const FRAME_TEXTS = new Set(['Pellum', 'Expand list pane']);
const missingHere = async (page) => (await missingTranslations(page)).filter((m) => !FRAME_TEXTS.has(m.replace(/^[^:]+: /, '')));

test('every text the panel shows is in both catalogs, and every command it sends is granted', async () => {
  const { context, page, problems } = await openConsole(CHAT);
  try {
    await page.evaluate((m) => openRecallOnMeeting(m, 'Weekly sync', { phase: 'debrief' }), MEETING);
    await chatAnswer(page, 'The budget.');
    await page.evaluate(() => setRecallPhase('listening'));
    assert.deepEqual(await missingHere(page), []);
    await page.evaluate(() => setRecallMode(true));
    await page.clock.runFor(100);
    await deliver(page, 'pty:exit:assistant', null);
    assert.deepEqual(await missingHere(page), []);
    await page.evaluate(() => openRecallWeekly());
    assert.deepEqual(await missingHere(page), []);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('in pt-BR the panel speaks Portuguese while meeting titles and answers stay as written', async () => {
  const { context, page, problems } = await openConsole({ ...CHAT, cmd_get_ui_language: { value: 'pt-BR' } });
  try {
    await page.evaluate(([m, t]) => openRecallOnMeeting(m, t, { phase: 'debrief' }), [MEETING, SENTINEL]);
    await page.clock.runFor(50);
    assert.equal(await text(page, '#recall-phase-label'), 'Balanço');
    assert.equal(await page.evaluate(() => $('recall-context-text').textContent), SENTINEL);
    assert.match(await text(page, '#recall-chat-messages'), /^Pergunte-me sobre esta reunião/);
    await chatAnswer(page, SENTINEL);
    // The rendered answer's block ends with a line break; the answer itself is as written.
    const answer = await page.evaluate(() => $('recall-chat-messages').lastElementChild.querySelector('.chat-msg-body').textContent);
    assert.equal(answer.replace(/\n$/, ''), SENTINEL);
    await page.evaluate(() => setRecallMode(true));
    await page.clock.runFor(100);
    assert.match(await text(page, '#recall-notice-text'), /^Claude Code está aberto no Terminal\./);
    await deliver(page, 'pty:exit:assistant', null);
    await page.clock.runFor(50);
    assert.equal(await text(page, '#recall-exit-banner p'), 'Sessão encerrada.');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
