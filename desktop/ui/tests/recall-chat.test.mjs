// The Recall chat: the frame check and the decoder under node against the contract file
// itself, then the controller in chromium with a hand-made transport: frames built from
// the contract, deltas and whole messages shown once, frames it drops and reports, Stop
// before the listeners exist, send failures, errors after partial text, and reset.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { useBrowser } from './harness.mjs';
import { pageModule } from './page-modules.mjs';
import { openConsole } from './console-support.mjs';
import { SENTINEL } from './live-answers.mjs';

const ui = process.env.PELLUM_UI_DIR;
const contract = JSON.parse(fs.readFileSync(path.join(ui, 'contracts', 'recall-chat.json'), 'utf8'));

const { OrvaneRecallContract } = await pageModule('recall-contract.js');
const { OrvaneRecallChat } = await pageModule('recall-chat.js');
const loadScripts = () => ({ OrvaneRecallContract, OrvaneRecallChat });

// For each type of the contract: a frame with every field, one with only the required
// ones, and one for each required field missing or of the wrong kind.
const sample = { string: 'x', object: { k: 1 } };
const wrong = { string: [{ k: 1 }, 7, null], object: [[], null, 'x'] };
function framesFromContract() {
  const cases = [];
  for (const [type, fields] of Object.entries(contract.types)) {
    const full = { type };
    const required = { type };
    for (const [key, kind] of Object.entries(fields)) {
      const name = key.replace(/\?$/, '');
      full[name] = sample[kind];
      if (!key.endsWith('?')) required[name] = sample[kind];
    }
    cases.push([full, 'valid'], [required, 'valid']);
    for (const [key, kind] of Object.entries(fields)) {
      const name = key.replace(/\?$/, '');
      if (!key.endsWith('?')) {
        const { [name]: _gone, ...missing } = full;
        cases.push([missing, 'invalid']);
      }
      for (const bad of wrong[kind]) cases.push([{ ...full, [name]: bad }, 'invalid']);
    }
  }
  for (const type of contract.ignored) cases.push([{ type, anything: 1 }, 'ignored']);
  cases.push([{ type: 'tool_result', text: 'x' }, 'unknown'], [{ type: 'TEXT', text: 'x' }, 'unknown']);
  for (const v of [null, 'text', 3, [], [{ type: 'text', text: 'x' }], {}, { type: 5 }, { text: 'x' }]) cases.push([v, 'invalid']);
  return cases;
}

test('the frame check is the contract file: the same types, and each verdict by the contract rules', () => {
  const { OrvaneRecallContract: C } = loadScripts();
  assert.deepEqual([...C.types], Object.keys(contract.types));
  assert.deepEqual(JSON.parse(JSON.stringify(C.fields)), contract.types);
  assert.deepEqual([...C.ignored], contract.ignored);
  assert.ok(Object.isFrozen(C) && Object.isFrozen(C.types));
  for (const [frame, verdict] of framesFromContract()) assert.equal(C.validate(frame), verdict, JSON.stringify(frame));
});

test('decoding: results, deltas, whole messages and their tool status', () => {
  const { OrvaneRecallChat: R } = loadScripts();
  const plain = (v) => JSON.parse(JSON.stringify(v));
  const cases = [
    [{ type: 'thinking' }, { status: 'thinking' }],
    [{ type: 'text', text: 'Hi' }, { text: 'Hi' }],
    [{ type: 'result', result: 'Done' }, { text: 'Done', result: true }],
    [{ type: 'result', subtype: 'success', result: 'Done' }, { text: 'Done', result: true }],
    [{ type: 'result' }, { text: '', result: true }],
    [{ type: 'result', subtype: 'error_max_turns', error: 'Too many turns', result: 'partial' }, { text: 'Too many turns', result: true }],
    [{ type: 'result', subtype: 'error_during_execution', result: 'It broke' }, { text: 'It broke', result: true }],
    [{ type: 'result', subtype: 'error_during_execution' }, { text: 'Claude returned an error.', result: true }],
    [{ type: 'stream_event', event: { type: 'content_block_delta', delta: { type: 'text_delta', text: 'He' } } }, { text: 'He', partial: true }],
    [{ type: 'stream_event', event: { type: 'content_block_delta', delta: { type: 'input_json_delta', partial_json: '{' } } }, {}],
    [{ type: 'stream_event', event: { type: 'message_start', delta: { type: 'text_delta', text: 'x' } } }, {}],
    [{ type: 'stream_event', event: { type: 'content_block_delta', delta: 'text' } }, {}],
    [{ type: 'assistant', message: { content: 'not a list' } }, {}],
    [
      { type: 'assistant', message: { content: [{ type: 'text', text: 'A' }, { type: 'tool_use', name: 'list_meetings' }, { type: 'text', text: 'B' }, { type: 'tool_use', name: 'mcp__pellum__get_meeting' }] } },
      { text: 'AB', complete: true, status: 'reading a meeting' },
    ],
    [{ type: 'assistant', message: { content: [{ type: 'tool_use', name: 'mcp__my_server__search_meetings' }] } }, { text: '', complete: true, status: 'searching your meetings' }],
    [{ type: 'assistant', message: { content: [{ type: 'tool_use', name: 'Bash' }] } }, { text: '', complete: true, status: 'consulting your memory' }],
    [{ type: 'rate_limit_event' }, {}],
    [{ type: 'mystery' }, {}],
    [{ type: 'text' }, {}],
  ];
  for (const [frame, decoded] of cases) assert.deepEqual(plain(R.decodeChunk(frame)), decoded, JSON.stringify(frame));
});

useBrowser();

// A controller on its own elements with a transport the test drives: listeners can be
// held back, commands answer from `__fx.answers`, renders and reports are counted.
async function chat({ holdListen = false, failListen = 0 } = {}) {
  const opened = await openConsole();
  await opened.page.evaluate(
    ({ holdListen, failListen }) => {
      const make = (tag) => document.body.appendChild(document.createElement(tag));
      const messages = make('div');
      messages.style.cssText = 'height:120px;overflow:auto';
      const input = make('textarea');
      input.id = 'fx-input';
      const sendButton = make('button');
      const jumpButton = make('button');
      jumpButton.hidden = true;
      const fx = { invoked: [], reports: [], handlers: {}, held: [], renders: 0, answers: {}, failListen, listens: 0 };
      window.__fx = fx;
      const listen = (name, handler) => {
        fx.listens += 1;
        const attach = () => {
          if (fx.failListen > 0 && name === 'recall-chat-done') {
            fx.failListen -= 1;
            throw new Error('no events');
          }
          (fx.handlers[name] = fx.handlers[name] || []).push(handler);
          return () => fx.handlers[name].splice(fx.handlers[name].indexOf(handler), 1);
        };
        if (!holdListen) return Promise.resolve().then(attach);
        return new Promise((resolve, reject) => fx.held.push(() => {
          try {
            resolve(attach());
          } catch (e) {
            reject(e);
          }
        }));
      };
      const invoke = (command, args) => {
        fx.invoked.push({ command, args });
        const a = fx.answers[command];
        return a && 'error' in a ? Promise.reject(a.error) : Promise.resolve(null);
      };
      const renderMarkdown = (el, text) => {
        fx.renders += 1;
        el.textContent = text;
      };
      window.__chat = OrvaneRecallChat.create({ messages, input, sendButton, jumpButton, invoke, listen, renderMarkdown, report: (...v) => fx.reports.push(v.join(' ')) });
      window.__el = { messages, input, sendButton, jumpButton };
    },
    { holdListen, failListen },
  );
  return opened;
}
const emit = (page, name, payload) =>
  page.evaluate(([n, p]) => (window.__fx.handlers[n] || []).forEach((h) => h({ payload: p })), [name, payload]);
const ask = (page, question) =>
  page.evaluate((q) => {
    window.__el.input.value = q;
    window.__chat.send();
  }, question);
const bubbles = (page) =>
  page.evaluate(() =>
    [...window.__el.messages.children].map((b) => ({
      cls: b.className,
      text: b.querySelector('.chat-msg-body').textContent,
      status: b.dataset.status || '',
      notice: [...b.querySelectorAll('.chat-error')].map((n) => `${n.className}: ${n.textContent}`),
    })),
  );
const fx = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__fx, (k, v) => (k === 'held' || k === 'handlers' ? undefined : v))));
const frame = () => new Promise((r) => setImmediate(r));
async function nextFrame(page) {
  await page.clock.runFor(20);
  await frame();
}

test('deltas then the whole message show the answer once, in one paint per frame, and the turn ends on done', async () => {
  const { context, page, problems } = await chat();
  try {
    await ask(page, 'what was decided?');
    await nextFrame(page);
    assert.deepEqual((await bubbles(page)).map((b) => b.cls), ['chat-msg user', 'chat-msg assistant streaming']);
    assert.equal(await page.evaluate(() => window.__el.sendButton.textContent), 'Stop');
    assert.equal(await page.evaluate(() => window.__el.input.disabled), true);
    const delta = (text) => ({ type: 'stream_event', event: { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } } });
    await emit(page, 'recall-chat-chunk', delta('The '));
    await emit(page, 'recall-chat-chunk', delta('budget'));
    await emit(page, 'recall-chat-chunk', delta('.'));
    await nextFrame(page);
    assert.equal((await fx(page)).renders, 1, 'three deltas, one paint');
    await emit(page, 'recall-chat-chunk', { type: 'assistant', message: { content: [{ type: 'text', text: 'The budget.' }] } });
    await emit(page, 'recall-chat-chunk', { type: 'result', subtype: 'success', result: 'The budget.' });
    await emit(page, 'recall-chat-done', null);
    const [, answer] = await bubbles(page);
    assert.deepEqual(answer, { cls: 'chat-msg assistant', text: 'The budget.', status: 'thinking', notice: [] });
    assert.deepEqual((await fx(page)).invoked, [{ command: 'cmd_recall_chat_send', args: { message: 'what was decided?' } }]);
    assert.equal(await page.evaluate(() => window.__el.sendButton.getAttribute('aria-label')), 'Send message');
    assert.equal(await page.evaluate(() => window.__el.input.disabled), false);
    // After the turn ended nothing more is added to it.
    await emit(page, 'recall-chat-chunk', { type: 'text', text: 'late' });
    await nextFrame(page);
    assert.equal((await bubbles(page))[1].text, 'The budget.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('frames built from the contract: ignored ones are silent, malformed and unknown ones are reported by kind only', async () => {
  const { context, page } = await chat();
  try {
    await ask(page, 'q');
    await nextFrame(page);
    for (const [f, verdict] of framesFromContract()) {
      if (verdict === 'valid') continue;
      // Each carries a text that must never show or reach the log.
      const carrying = f && typeof f === 'object' && !Array.isArray(f) ? { ...f, leak: 'SECRET' } : f;
      await emit(page, 'recall-chat-chunk', carrying);
    }
    await emit(page, 'recall-chat-chunk', { type: 'rate_limit_event', text: 'SECRET' });
    await emit(page, 'recall-chat-chunk', { type: 'mcp_progress', text: 'SECRET' });
    await nextFrame(page);
    const { reports } = await fx(page);
    const unknown = framesFromContract().filter(([, v]) => v === 'unknown').length + 1;
    const invalid = framesFromContract().filter(([, v]) => v === 'invalid').length;
    assert.equal(reports.filter((r) => r === 'Recall ignored unknown provider frame').length, unknown);
    assert.equal(reports.filter((r) => r === 'Recall ignored invalid provider frame').length, invalid);
    assert.equal(reports.length, unknown + invalid, 'ignored provider types are not reported');
    assert.ok(reports.every((r) => !r.includes('SECRET')));
    assert.equal((await bubbles(page))[1].text, '');
    assert.doesNotMatch(await page.evaluate(() => window.__el.messages.textContent), /SECRET|leak/);
  } finally {
    await context.close();
  }
});

test('a tool status shows while no text has come; a result after text adds nothing; answers show as text', async () => {
  const { context, page } = await chat();
  try {
    await ask(page, 'q');
    await nextFrame(page);
    await emit(page, 'recall-chat-chunk', { type: 'assistant', message: { content: [{ type: 'tool_use', name: 'mcp__pellum__get_meeting', input: {} }] } });
    assert.equal((await bubbles(page))[1].status, 'reading a meeting');
    assert.equal(await page.evaluate(() => window.__el.messages.querySelector('.chat-status').textContent), 'reading a meeting');
    await emit(page, 'recall-chat-chunk', { type: 'text', text: SENTINEL });
    await emit(page, 'recall-chat-chunk', { type: 'assistant', message: { content: [{ type: 'tool_use', name: 'list_meetings' }] } });
    await emit(page, 'recall-chat-chunk', { type: 'result', result: 'again' });
    await emit(page, 'recall-chat-done', null);
    const [, answer] = await bubbles(page);
    assert.equal(answer.text, SENTINEL);
    assert.equal(answer.status, 'reading a meeting', 'the status stays as it was once text arrived');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
  } finally {
    await context.close();
  }
});

test('Stop while the listeners are still registering sends nothing; Stop during an answer cancels it', async () => {
  const { context, page } = await chat({ holdListen: true });
  try {
    await ask(page, 'first');
    await page.evaluate(() => window.__el.sendButton.click());
    assert.equal(await page.evaluate(() => window.__el.sendButton.textContent), 'Send');
    await page.evaluate(() => window.__fx.held.splice(0).forEach((go) => go()));
    await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
    await nextFrame(page);
    await page.evaluate(() => window.__fx.held.splice(0).forEach((go) => go()));
    await nextFrame(page);
    await page.evaluate(() => window.__fx.held.splice(0).forEach((go) => go()));
    await nextFrame(page);
    assert.deepEqual((await fx(page)).invoked, [], 'nothing was sent');
    assert.deepEqual(await bubbles(page), []);
    assert.equal(await page.evaluate(() => window.__el.input.value), 'first', 'the question stays in the composer');

    await ask(page, 'second');
    await nextFrame(page);
    await page.evaluate(() => window.__el.sendButton.click());
    await nextFrame(page);
    assert.deepEqual((await fx(page)).invoked.map((c) => c.command), ['cmd_recall_chat_send', 'cmd_recall_chat_cancel']);
    assert.equal(await page.evaluate(() => window.__el.sendButton.disabled), true);
    await emit(page, 'recall-chat-done', null);
    assert.equal(await page.evaluate(() => window.__el.sendButton.disabled), false);
    assert.equal((await fx(page)).listens, 3, 'the listeners were registered once');
  } finally {
    await context.close();
  }
});

test('send failures and errors: the install hint, "Error: …", and a partial answer marked incomplete once', async () => {
  const { context, page } = await chat();
  try {
    await page.evaluate(() => (window.__fx.answers.cmd_recall_chat_send = { error: 'spawn failed: claude not found' }));
    await ask(page, 'a');
    await nextFrame(page);
    await page.evaluate((m) => (window.__fx.answers.cmd_recall_chat_send = { error: { code: 'provider', message: m } }), SENTINEL);
    await ask(page, 'b');
    await nextFrame(page);
    await page.evaluate(() => (window.__fx.answers.cmd_recall_chat_send = undefined));
    await ask(page, 'c');
    await nextFrame(page);
    await emit(page, 'recall-chat-chunk', { type: 'text', text: 'Half an ans' });
    await emit(page, 'recall-chat-error', 'the agent stopped');
    await emit(page, 'recall-chat-error', 'the agent stopped again');
    await emit(page, 'recall-chat-done', null);
    await ask(page, 'd');
    await nextFrame(page);
    await emit(page, 'recall-chat-error', 'quota reached');
    const answers = (await bubbles(page)).filter((b) => b.cls.includes('assistant'));
    assert.deepEqual(answers, [
      { cls: 'chat-msg assistant', text: '', status: 'thinking', notice: ['chat-error: Claude Code not found. Install it with: npm install -g @anthropic-ai/claude-code'] },
      { cls: 'chat-msg assistant', text: '', status: 'thinking', notice: [`chat-error: Error: ${SENTINEL}`] },
      { cls: 'chat-msg assistant', text: 'Half an ans', status: 'thinking', notice: ['chat-error chat-incomplete-notice: the agent stopped again'] },
      { cls: 'chat-msg assistant', text: '', status: 'thinking', notice: ['chat-error: quota reached'] },
    ]);
    assert.equal(await page.evaluate(() => window.__el.input.disabled), false, 'the composer is free again');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
  } finally {
    await context.close();
  }
});

test('reset empties the conversation, clears the history and welcomes; late frames of the old turn change nothing', async () => {
  const { context, page } = await chat();
  try {
    await ask(page, 'q');
    await nextFrame(page);
    await emit(page, 'recall-chat-chunk', { type: 'text', text: 'old' });
    await page.evaluate(() => window.__chat.reset());
    await emit(page, 'recall-chat-chunk', { type: 'text', text: ' more' });
    await emit(page, 'recall-chat-error', 'old error');
    await nextFrame(page);
    assert.deepEqual(await bubbles(page), [
      {
        cls: 'chat-msg assistant welcome',
        text: 'Ask me about this meeting, including action items, decisions and key moments from the transcript. I have access to your meeting workspace.',
        status: '',
        notice: [],
      },
    ]);
    assert.deepEqual((await fx(page)).invoked.map((c) => c.command), ['cmd_recall_chat_send', 'cmd_recall_chat_clear']);
    assert.equal(await page.evaluate(() => window.__el.input.disabled), false);
    await page.evaluate(() => window.__chat.showWelcome());
    assert.equal((await bubbles(page)).length, 1, 'the welcome goes only into an empty list');

    // Return sends, Shift+Return is a new line.
    await page.focus('#fx-input');
    await page.keyboard.type('one');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('two');
    assert.deepEqual((await fx(page)).invoked.length, 2);
    await page.keyboard.press('Enter');
    await nextFrame(page);
    assert.deepEqual((await fx(page)).invoked.at(-1), { command: 'cmd_recall_chat_send', args: { message: 'one\ntwo' } });
  } finally {
    await context.close();
  }
});

test('a failed registration leaves no listener behind, and the next send registers cleanly', async () => {
  const { context, page } = await chat({ failListen: 1 });
  try {
    await ask(page, 'q');
    await nextFrame(page);
    const first = await fx(page);
    assert.deepEqual(first.invoked, []);
    assert.deepEqual(first.reports, ['Recall chat could not listen no events']);
    assert.equal(await page.evaluate(() => Object.values(window.__fx.handlers).flat().length), 0);
    await ask(page, 'q');
    await nextFrame(page);
    assert.equal(await page.evaluate(() => Object.values(window.__fx.handlers).flat().length), 3);
    await page.evaluate(() => window.__chat.dispose());
    assert.equal(await page.evaluate(() => Object.values(window.__fx.handlers).flat().length), 0);
  } finally {
    await context.close();
  }
});
