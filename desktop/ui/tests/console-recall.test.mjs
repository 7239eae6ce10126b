// The console's Recall panel against the live mock with the real terminal emulator: the
// experience it chooses from the readiness, the terminal's shadow of the input line
// (no meeting reaches the agent before a question is submitted), the session's output
// and end, the panel's width and phases, the weekly view, and links in answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { openConsole, withStorage, IDLE_STATUS, text } from './console-support.mjs';
import { setAnswers, calls, assertGranted, SENTINEL, missingTranslations } from './live-answers.mjs';

useBrowser();

const MEETING = '/home/ana/Pellum/notes/2026-03-01 weekly sync.md';
const READY = { nativeAvailable: false, terminalAvailable: true, terminalAuthenticated: true, assistantName: 'Claude Code', message: '' };
const TERMINAL = {
  cmd_recall_chat_readiness: { value: READY },
  cmd_spawn_terminal: { value: 'assistant' },
  cmd_pty_input: { value: null },
  cmd_pty_resize: { value: null },
  cmd_pty_kill: { value: null },
  cmd_prepare_recall_terminal_meeting: { value: null },
  cmd_apply_recall_window_layout: { value: null },
};
const b64 = (text) => Buffer.from(text).toString('base64');
const ptyInputs = async (page) => (await calls(page, 'cmd_pty_input')).map((c) => c.args.data).join('');
const prepares = async (page) => (await calls(page, 'cmd_prepare_recall_terminal_meeting')).map((c) => c.args);
const notice = (page) => page.evaluate(() => ($('recall-notice').hidden ? '' : $('recall-notice-text').textContent));
const settle = (page) => page.evaluate(() => recallState.inputQueue);
// Lets the page's pending answers and due timers run (the clock stands still otherwise).
async function flush(page) {
  for (let i = 0; i < 3; i++) await page.clock.runFor(1);
}

// Opens the console with the terminal experience and a prompt on the screen, ready to type.
async function terminalConsole(answers = {}, options = {}) {
  const opened = await openConsole({ ...TERMINAL, ...answers }, options);
  const { page } = opened;
  await page.evaluate((m) => (m ? openRecallOnMeeting(m, 'Weekly sync') : openRecall()), options.meeting || null);
  await deliver(page, 'pty:data:assistant', b64('> '));
  await page.clock.runFor(300);
  await page.click('#recall-terminal .xterm');
  return opened;
}
async function type(page, text) {
  await page.keyboard.type(text);
  await settle(page);
}
async function press(page, key) {
  await page.keyboard.press(key);
  await settle(page);
}

test('"/login" and Return in a fresh session reach the agent without any meeting being prepared', async () => {
  const { context, page, problems } = await terminalConsole();
  try {
    assert.deepEqual((await calls(page, 'cmd_spawn_terminal')).map((c) => c.args.mode), ['deferred']);
    assert.equal(await page.evaluate(() => recallTerminalFocused()), true, 'the shortcuts can tell the terminal has the keys');
    await type(page, '/login');
    await press(page, 'Enter');
    assert.equal(await ptyInputs(page), '/login\r');
    assert.deepEqual(await prepares(page), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// The order in which the page asked for the context and sent the Return.
const inputAndPrepare = (page) =>
  page.evaluate(() =>
    window.__pellumShellCalls
      .filter((c) => c.name === 'cmd_pty_input' || c.name === 'cmd_prepare_recall_terminal_meeting')
      .map((c) => (c.name === 'cmd_pty_input' ? c.args.data : `prepare:${c.args.meetingPath}`))
      .join(''),
  );
const NOT_SENT =
  'Not sent. Pellum did not see a question on the line. Type your question, then press Return. No meeting context was read.';
const DIRECTORY_READY = 'Your meeting directory is ready for this question. Terminal chat remains under your agent subscription.';

test('a Return while the context is pending: what the line held decides whether the context is prepared first', async () => {
  // Each case: keys, then what reached the agent and the desktop in order, and the notice.
  const cases = [
    { keys: ['Enter'], sent: '', notice: NOT_SENT },
    { keys: ['type:what changed', 'Enter'], sent: 'what changedprepare:null\r', notice: DIRECTORY_READY },
    { keys: ['type:   ', 'Enter'], sent: '   ', notice: NOT_SENT },
    { keys: ['type:abc', 'Backspace', 'Backspace', 'Backspace', 'Enter'], sent: 'abc\x7f\x7f\x7f', notice: NOT_SENT },
    { keys: ['type:abc', 'Control+U', 'Enter'], sent: 'abc\x15', notice: NOT_SENT },
    { keys: ['type:ab cd', 'Control+W', 'Control+W', 'Enter'], sent: 'ab cd\x17\x17', notice: NOT_SENT },
    // An arrow moves the agent's cursor where the shadow cannot follow: the line counts as a question.
    { keys: ['type:ab', 'ArrowLeft', 'Enter'], sent: 'ab\x1b[Dprepare:null\r', notice: DIRECTORY_READY },
    { keys: ['ArrowUp', 'Enter'], sent: '\x1b[Aprepare:null\r', notice: DIRECTORY_READY },
    // Ctrl+U empties the line and makes it trustworthy again.
    { keys: ['type:ab', 'ArrowLeft', 'Control+U', 'Enter'], sent: 'ab\x1b[D\x15', notice: NOT_SENT },
    { keys: ['type:/model', 'Enter'], sent: '/model\r', notice: '' },
  ];
  const { context, page } = await terminalConsole();
  try {
    for (const c of cases) {
      // A fresh first question: the context owed again, nothing asked yet.
      await page.evaluate(() => {
        markRecallContextPending();
        setRecallNotice('');
        window.__pellumShellCalls.length = 0;
      });
      for (const key of c.keys) {
        if (key.startsWith('type:')) await type(page, key.slice(5));
        else await press(page, key);
      }
      assert.equal(await inputAndPrepare(page), c.sent, c.keys.join(' '));
      assert.equal(await notice(page), c.notice, c.keys.join(' '));
    }
  } finally {
    await context.close();
  }
});

test('the selected meeting is prepared once, for the first question only; a failed preparation keeps the question on the line', async () => {
  const { context, page, problems } = await terminalConsole(
    { cmd_prepare_recall_terminal_meeting: { error: 'Claude Code is not signed in. No meeting context was read.' } },
    { meeting: MEETING },
  );
  try {
    assert.match(await notice(page), /^Claude Code is open in Terminal\. Ask your question here; Pellum will load the selected meeting only/);
    await type(page, 'who owns the budget?');
    assert.equal(await notice(page), '', 'the first keystroke dismisses the notice');
    await press(page, 'Enter');
    assert.equal(await inputAndPrepare(page), `who owns the budget?prepare:${MEETING}`, 'the Return did not reach the agent');
    assert.equal(await notice(page), 'Claude Code is not signed in. No meeting context was read.');
    await setAnswers(page, { cmd_prepare_recall_terminal_meeting: { value: null } });
    await press(page, 'Enter');
    assert.equal(await notice(page), 'The selected meeting is ready for this question. Terminal chat remains under your agent subscription.');
    await type(page, 'and the deadline?');
    await press(page, 'Enter');
    assert.equal(
      await inputAndPrepare(page),
      `who owns the budget?prepare:${MEETING}prepare:${MEETING}\rand the deadline?\r`,
    );
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('mouse tracking: moving over the terminal leaves the line trustworthy, a click on a non-empty line does not', async () => {
  const { context, page } = await terminalConsole();
  try {
    // The agent asks for every mouse motion in SGR form.
    await deliver(page, 'pty:data:assistant', b64('\x1b[?1003h\x1b[?1006h'));
    await page.clock.runFor(100);
    const box = await page.locator('#recall-terminal .xterm-screen').boundingBox();
    for (let i = 1; i <= 5; i++) await page.mouse.move(box.x + 20 * i, box.y + 10 + 4 * i);
    await settle(page);
    const sent = await ptyInputs(page);
    assert.match(sent, /\x1b\[<35;\d+;\d+M/, 'motion reports reach the agent');
    await press(page, 'Enter');
    assert.equal(await notice(page), NOT_SENT, 'motion did not make the empty line look like a question');
    assert.deepEqual(await prepares(page), []);

    await type(page, 'hi');
    await page.mouse.click(box.x + 30, box.y + 12);
    await settle(page);
    await press(page, 'Backspace');
    await press(page, 'Backspace');
    await press(page, 'Enter');
    assert.deepEqual(await prepares(page), [{ meetingPath: null }], 'after a click the emptied line still counts as a question');
  } finally {
    await context.close();
  }
});

test('terminal replies go to the agent untouched and never count as typing', async () => {
  const { context, page } = await terminalConsole();
  try {
    await page.evaluate(() => dismissRecallNotice());
    // A cursor position request: the emulator answers by itself.
    await deliver(page, 'pty:data:assistant', b64('\x1b[6n'));
    await page.clock.runFor(100);
    await settle(page);
    assert.match(await ptyInputs(page), /^\x1b\[\d+;\d+R$/);
    await press(page, 'Enter');
    assert.equal(await notice(page), NOT_SENT, 'the reply did not make the line unreliable');
  } finally {
    await context.close();
  }
});

// The terminal's buffer as one text, wrapped rows joined.
const terminalText = (page) =>
  page.evaluate(() => {
    const b = recallState.term.buffer.active;
    let out = '';
    for (let i = 0; i < b.length; i++) {
      const line = b.getLine(i);
      out += (line.isWrapped ? '' : '\n') + line.translateToString(true);
    }
    return out;
  });
const visible = (page, id) => page.evaluate((i) => !$(i).hidden && $(i).offsetParent !== null, id);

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

test('spawn failures: a running session is kept, a missing agent is a calm note, anything else is said', async () => {
  const cases = [
    { error: 'Assistant session already running', loading: null, alive: true },
    { error: 'claude not found on PATH', loading: 'AI assistant is optional; install Claude Code to enable it.', alive: false },
    { error: 'Agent NOT FOUND IN COMMON INSTALL locations', loading: 'AI assistant is optional; install Claude Code to enable it.', alive: false },
    { error: { code: 'pty', message: `PTY manager unavailable ${SENTINEL}` }, loading: `Could not start: PTY manager unavailable ${SENTINEL}`, alive: false },
  ];
  for (const c of cases) {
    const { context, page, problems } = await openConsole({ ...TERMINAL, cmd_spawn_terminal: { error: c.error } });
    try {
      await page.evaluate(() => openRecall());
      await page.clock.runFor(300);
      const loading = () => page.evaluate(() => ($('recall-loading').hidden ? null : $('recall-loading').textContent));
      assert.equal(await loading(), c.loading, JSON.stringify(c.error));
      if (!c.alive) {
        // Choosing Terminal again tries again, and a failure keeps its sentence.
        await page.evaluate(() => setRecallMode(true));
        await flush(page);
        assert.equal(await loading(), c.loading, `again: ${JSON.stringify(c.error)}`);
      }
      assert.equal(await page.evaluate(() => recallState.alive), c.alive);
      assert.equal(await visible(page, 'recall-end-session'), c.alive);
      if (c.alive) {
        assert.equal(await visible(page, 'recall-terminal'), true, 'the running session shows at once');
        const resize = (await calls(page, 'cmd_pty_resize')).map((x) => x.args);
        assert.ok(resize.length >= 1 && resize.every((r) => r.sessionId === 'assistant' && r.cols > 0 && r.rows > 0));
      }
      assert.equal(await page.evaluate(() => window.__ran), undefined);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('output shows the terminal only in Terminal mode; an exit offers Restart, which starts a new session', async () => {
  const { context, page, problems } = await openConsole({ ...TERMINAL, cmd_recall_chat_readiness: { value: { ...READY, nativeAvailable: true } }, cmd_recall_chat_clear: { value: null } });
  try {
    await page.evaluate(() => openRecall());
    assert.equal(await visible(page, 'recall-chat'), true);
    await deliver(page, 'pty:data:assistant', b64('hidden output'));
    await page.clock.runFor(100);
    assert.equal(await visible(page, 'recall-terminal'), false, 'Chat mode keeps the terminal hidden');

    await page.evaluate(() => setRecallMode(true));
    assert.equal(await visible(page, 'recall-terminal'), true);
    assert.equal(await visible(page, 'recall-chat'), false);
    await deliver(page, 'pty:data:assistant', b64(`\r\n${SENTINEL} done`));
    await page.clock.runFor(300);
    const shown = await terminalText(page);
    assert.ok(shown.includes(`${SENTINEL} done`), JSON.stringify(shown));
    assert.equal(await visible(page, 'recall-end-session'), true);

    await deliver(page, 'pty:exit:assistant', null);
    assert.equal(await visible(page, 'recall-exit-banner'), true);
    assert.equal(await page.locator('#recall-exit-banner span').innerText(), 'Session ended.');
    assert.equal(await visible(page, 'recall-end-session'), false);
    await page.click('#recall-restart');
    await flush(page);
    await page.clock.runFor(300);
    assert.equal(await visible(page, 'recall-exit-banner'), false);
    assert.deepEqual((await calls(page, 'cmd_pty_kill')).map((c) => c.args), [{ sessionId: 'assistant' }]);
    assert.equal((await calls(page, 'cmd_spawn_terminal')).length, 2);
    assert.doesNotMatch(await terminalText(page), /done/, 'a new terminal');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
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

test('expanding and collapsing size the window by the text zoom, keep the state and persist it', async () => {
  const { context, page, problems } = await openConsole(TERMINAL, { setup: withStorage({ 'orvane.recallRatio': '0.6' }) });
  try {
    await addChip(page);
    assert.deepEqual(await calls(page, 'cmd_set_recall_workspace_state'), [], 'loading the page overwrites no stored workspace');
    await page.evaluate(() => openRecall());
    assert.deepEqual(await layouts(page), [{ width: 960, height: 640, avoidRightEdge: true }]);
    assert.equal(await page.evaluate(() => document.body.style.getPropertyValue('--recall-width')), '60.0%');
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.recallExpanded')), 'true');
    assert.equal(await page.getAttribute('#recall-chip', 'aria-expanded'), 'true');
    assert.equal(await page.evaluate(() => $('recall-panel').inert), false);
    assert.equal(await page.evaluate(() => $('split-handle').hidden), false);

    await page.click('#recall-chip');
    assert.equal(await page.evaluate(() => $('recall-panel').inert), true);
    assert.equal((await layouts(page)).length, 1, 'the window shrinks only after the panel has gone');
    await page.clock.runFor(120);
    assert.deepEqual((await layouts(page))[1], { width: 520, height: 640, avoidRightEdge: false });
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.recallExpanded')), 'false');
    const persisted = (await calls(page, 'cmd_set_recall_workspace_state')).map((c) => c.args.recallExpanded);
    assert.deepEqual([persisted[0], persisted.at(-1)], [true, false]);
    for (const c of await calls(page, 'cmd_set_recall_workspace_state')) {
      assert.deepEqual(Object.keys(c.args).sort(), ['currentMeetingPath', 'openArtifactPath', 'recallExpanded', 'recallPhase', 'recallRatio']);
    }

    // At a text zoom of 26 the sizes grow by 26/16, and a zoom change re-applies the current state.
    await page.evaluate(() => {
      document.documentElement.style.setProperty('--text-scale-basis', '26');
      window.dispatchEvent(new CustomEvent('uizoomchange', { detail: { value: 26 } }));
    });
    assert.deepEqual((await layouts(page)).at(-1), { width: 845, height: 1040, avoidRightEdge: false });
    await page.click('#recall-chip');
    assert.deepEqual((await layouts(page)).at(-1), { width: 1560, height: 1040, avoidRightEdge: true });
    assert.equal(await page.evaluate(() => recallState.term.options.fontSize), 21);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a recording that stops: the panel opens on its debrief, or only the nudge dot lights when the user closed it', async () => {
  const recording = { ...IDLE_STATUS, recording: true, lifecycle: 'recording' };
  const stopped = { ...IDLE_STATUS, latestOutput: { kind: 'saved', title: SENTINEL, path: MEETING } };
  const { context, page, problems } = await openConsole({ ...TERMINAL, cmd_add_note: { value: null } });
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

test('the weekly view shows the digest as text, its failure in words, and leaving it returns to the assistant', async () => {
  const digest = `# Week\n\n${SENTINEL}`;
  const { context, page, problems } = await openConsole({ ...TERMINAL, cmd_weekly_summary: { value: { markdown: digest } } });
  try {
    await page.evaluate(() => openRecall());
    await page.click('#recall-weekly');
    await flush(page);
    assert.equal(await page.evaluate(() => consoleState.recallPhase), 'weekly');
    assert.equal(await page.evaluate(() => $('recall-weekly-text').textContent), digest);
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
    assert.equal(await text(page, '#recall-exit-banner span'), 'Sessão encerrada.');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a resize tells the session only when the grid changed; a theme change recolours the terminal and says what stays', async () => {
  const { context, page, problems } = await terminalConsole({}, { setup: async (p) => p.emulateMedia({ colorScheme: 'dark' }) });
  try {
    assert.equal((await calls(page, 'cmd_spawn_terminal'))[0].args.themeDark, true);
    const resizes = async () => (await calls(page, 'cmd_pty_resize')).map((c) => c.args);
    const before = (await resizes()).length;
    const cols = await page.evaluate(() => recallState.term.cols);
    await page.setViewportSize({ width: 1000, height: 800 });
    // The size observer reports with the next rendering, then waits its 100 ms.
    for (let i = 0; i < 40 && (await resizes()).length === before; i++) await page.clock.runFor(50);
    // The layout may settle over one more frame after the first fit.
    for (let i = 0; i < 10; i++) await page.clock.runFor(50);
    const after = await resizes();
    assert.ok(after.length > before, 'the narrower grid reached the session');
    assert.ok(after.at(-1).cols < cols, 'a narrower panel, fewer columns');
    // The session hears a grid once: never the same size twice in a row.
    const grid = (a) => `${a.cols}x${a.rows}`;
    const sent = (await resizes()).map(grid);
    for (let i = 1; i < sent.length; i++) assert.notEqual(sent[i], sent[i - 1], 'the same grid sent twice');
    // A change that leaves the grid as it is says nothing.
    const shown = await page.evaluate(() => `${recallState.term.cols}x${recallState.term.rows}`);
    await page.setViewportSize({ width: 1001, height: 801 });
    for (let i = 0; i < 10; i++) await page.clock.runFor(50);
    if ((await page.evaluate(() => `${recallState.term.cols}x${recallState.term.rows}`)) === shown)
      assert.equal((await resizes()).length, after.length);

    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => recallState.term.options.theme.background), '#f8f4ed');
    assert.equal(
      await notice(page),
      'Theme changed. Claude Code keeps its startup colours until the terminal session restarts (End Session, then reopen).',
    );
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
