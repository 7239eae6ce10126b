// The console's Recall terminal against the live mock with the real terminal emulator: the
// terminal's shadow of the input line (no meeting reaches the agent before a question is
// submitted), spawn failures, the session's output, end and restart, and its resizes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { openConsole } from './console-support.mjs';
import { setAnswers, calls, SENTINEL } from './live-answers.mjs';
import { MEETING, READY, TERMINAL, b64, ptyInputs, prepares, notice, settle, flush, terminalConsole, type, press, terminalText, visible } from './console-recall-support.mjs';

useBrowser();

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
    assert.equal(await page.locator('#recall-exit-banner p').innerText(), 'Session ended.');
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
