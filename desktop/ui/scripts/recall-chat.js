// The Recall panel's private chat: one conversation (the message list, the composer,
// streaming answers, Stop, reset, error notices, the jump-to-latest button). It touches
// no shell object: the page hands in invoke, listen and its safe Markdown renderer.
// Every frame is checked against OrvaneRecallContract before any of it is shown, and a
// conversation number guards each asynchronous step, so a late answer of an earlier
// conversation changes nothing.
import { OrvaneRecallContract } from './recall-contract.js';

export const OrvaneRecallChat = (function (root) {
  const WELCOME =
    'Ask me about this meeting, including action items, decisions and key moments from the transcript. I have access to your meeting workspace.';
  const INSTALL_HINT = 'Claude Code not found. Install it with: npm install -g @anthropic-ai/claude-code';
  const RESULT_ERROR = 'Claude returned an error.';
  const FOLLOW_PX = 48;

  const TOOL_STATUS = Object.freeze({
    search_meetings: 'searching your meetings',
    list_meetings: 'browsing your meetings',
    get_meeting: 'reading a meeting',
    research_topic: 'researching a topic',
    get_person_profile: 'looking up a person',
    relationship_map: 'mapping relationships',
    track_commitments: 'checking commitments',
    get_meeting_insights: 'pulling out insights',
    consistency_report: 'checking for conflicts',
    get_agent_annotations: 'reading annotations',
    read_live_transcript: 'reading the live transcript',
    activity_summary: 'reviewing recent activity',
    search_context: 'searching desktop context',
    get_moment: 'looking up a moment',
    list_processing_jobs: 'checking processing status',
    get_status: 'checking status',
    list_voices: 'checking voices',
    knowledge_status: 'checking your knowledge base',
    qmd_collection_status: 'checking your collections',
  });

  const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const nonEmpty = (v) => typeof v === 'string' && v !== '';

  // A tool reached through a server ("mcp__pellum__get_meeting") is named by its own part.
  function toolStatus(name) {
    const bare = String(name || '').replace(/^mcp__.+?__/, '');
    return Object.prototype.hasOwnProperty.call(TOOL_STATUS, bare) ? TOOL_STATUS[bare] : 'consulting your memory';
  }

  // What one frame adds to the answer: {text, status, partial, complete, result}. A frame
  // that is not valid adds nothing.
  function decodeChunk(frame) {
    const contract = OrvaneRecallContract;
    if (!contract || contract.validate(frame) !== 'valid') return {};
    switch (frame.type) {
      case 'thinking':
        return { status: 'thinking' };
      case 'text':
        return { text: frame.text };
      case 'result':
        if (frame.subtype !== undefined && frame.subtype !== 'success') {
          const text = nonEmpty(frame.error) ? frame.error : nonEmpty(frame.result) ? frame.result : RESULT_ERROR;
          return { text, result: true };
        }
        return { text: nonEmpty(frame.result) ? frame.result : '', result: true };
      case 'stream_event': {
        const event = frame.event;
        const delta = event.delta;
        if (event.type === 'content_block_delta' && isRecord(delta) && delta.type === 'text_delta' && nonEmpty(delta.text)) {
          return { text: delta.text, partial: true };
        }
        return {};
      }
      case 'assistant': {
        const content = frame.message.content;
        if (!Array.isArray(content)) return {};
        let text = '';
        let status;
        for (const part of content) {
          if (!isRecord(part)) continue;
          if (part.type === 'text' && typeof part.text === 'string') text += part.text;
          if (part.type === 'tool_use') status = toolStatus(part.name);
        }
        const out = { text, complete: true };
        if (status) out.status = status;
        return out;
      }
      default:
        return {};
    }
  }

  // A command's error value as one line of text (a UserError record or a plain text).
  function errorMessage(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function create(options) {
    const { messages, input, sendButton, jumpButton, invoke, listen, renderMarkdown } = options;
    const report = typeof options.report === 'function' ? options.report : (...values) => console.error(...values);

    let conversation = 0;
    let streaming = false;
    let resetting = false;
    let turn = null; // the answer being received
    let lastTurn = null; // the latest answer, for an error that arrives after it ended
    let unlisteners = null;
    let registering = null;
    let frameId = 0;
    const elementHandlers = [];

    const nearBottom = () => messages.scrollHeight - messages.scrollTop - messages.clientHeight <= FOLLOW_PX;
    const scrollToBottom = () => {
      messages.scrollTop = messages.scrollHeight;
      jumpButton.hidden = true;
    };

    function setSendLabel(stop) {
      sendButton.textContent = stop ? 'Stop' : 'Send';
      sendButton.setAttribute('aria-label', stop ? 'Stop response' : 'Send message');
    }

    function enterStreaming() {
      streaming = true;
      setSendLabel(true);
      input.disabled = true;
      sendButton.disabled = false;
    }

    function leaveStreaming() {
      streaming = false;
      setSendLabel(false);
      input.disabled = false;
      sendButton.disabled = false;
      input.focus();
    }

    function bubble(role, text) {
      const el = document.createElement('div');
      el.className = `chat-msg ${role}`;
      const body = document.createElement('div');
      body.className = 'chat-msg-body';
      if (text !== undefined) body.textContent = text;
      el.appendChild(body);
      messages.appendChild(el);
      return { el, body };
    }

    function cancelFrame() {
      if (frameId) cancelAnimationFrame(frameId);
      frameId = 0;
    }

    function scheduleRender() {
      if (frameId) return;
      frameId = requestAnimationFrame(() => {
        frameId = 0;
        if (turn) render(turn);
      });
    }

    function render(t, force = false) {
      if (!t.el.isConnected) return;
      if (!t.dirty && !force) return;
      t.dirty = false;
      if (t.raw) {
        t.status.hidden = true;
        renderMarkdown(t.body, t.raw);
      }
      if (t.error) {
        if (!t.raw) {
          t.status.hidden = true;
          t.body.replaceChildren();
        }
        if (!t.notice) {
          t.notice = document.createElement('div');
          t.notice.className = t.raw ? 'chat-error chat-incomplete-notice' : 'chat-error';
          t.el.appendChild(t.notice);
        }
        t.notice.textContent = t.error;
      }
      if (t.follow) scrollToBottom();
      else jumpButton.hidden = false;
    }

    function onChunk(frame) {
      const t = turn;
      if (!t) return;
      const verdict = OrvaneRecallContract.validate(frame);
      if (verdict === 'ignored') return;
      if (verdict !== 'valid') {
        // Only the category: a provider frame may carry meeting text.
        report(`Recall ignored ${verdict} provider frame`);
        return;
      }
      const decoded = decodeChunk(frame);
      if (decoded.status && !t.raw) {
        t.el.dataset.status = decoded.status;
        t.status.textContent = decoded.status;
      }
      let text = typeof decoded.text === 'string' ? decoded.text : '';
      // The whole message after its deltas repeats what was already streamed.
      if (decoded.complete && t.partial) text = '';
      if (decoded.partial) t.partial = true;
      if (decoded.result && t.raw) text = '';
      if (!text) return;
      t.raw += text;
      t.follow = nearBottom();
      t.dirty = true;
      scheduleRender();
    }

    function finishTurn(t) {
      t.el.classList.remove('streaming');
      if (turn === t) turn = null;
    }

    function onDone() {
      const t = turn;
      if (t) {
        cancelFrame();
        render(t);
        finishTurn(t);
      }
      if (streaming && !resetting) leaveStreaming();
    }

    function failTurn(t, text) {
      t.error = String(text || '');
      cancelFrame();
      render(t, true);
      finishTurn(t);
    }

    function onError(payload) {
      const t = turn || lastTurn;
      if (!t) return;
      failTurn(t, typeof payload === 'string' ? payload : errorMessage(payload));
      if (streaming && !resetting) leaveStreaming();
    }

    // Once, in order (chunk, error, done); a failed step removes the earlier ones so a
    // later attempt starts clean.
    function register() {
      if (unlisteners) return Promise.resolve();
      if (registering) return registering;
      registering = (async () => {
        const got = [];
        try {
          got.push(await listen('recall-chat-chunk', (e) => onChunk(e ? e.payload : null)));
          got.push(await listen('recall-chat-error', (e) => onError(e ? e.payload : null)));
          got.push(await listen('recall-chat-done', () => onDone()));
          unlisteners = got;
        } catch (err) {
          for (const off of got) {
            try {
              off();
            } catch (e) {
              // Already gone.
            }
          }
          throw err;
        } finally {
          registering = null;
        }
      })();
      return registering;
    }

    async function send() {
      const message = input.value.trim();
      if (streaming || resetting || !message) return;
      const mine = conversation;
      enterStreaming();
      // A fast answer must not arrive before its listeners exist.
      try {
        await register();
      } catch (e) {
        if (mine === conversation) leaveStreaming();
        report('Recall chat could not listen', errorMessage(e));
        return;
      }
      if (mine !== conversation) return;
      const user = bubble('user', message);
      user.el.setAttribute('data-i18n-skip', '');
      const answer = bubble('assistant streaming');
      answer.body.setAttribute('data-i18n-skip', '');
      answer.el.dataset.status = 'thinking';
      const status = document.createElement('span');
      status.className = 'chat-status';
      status.textContent = 'thinking';
      answer.el.insertBefore(status, answer.body);
      const t = { ...answer, status, raw: '', partial: false, dirty: false, follow: true, error: '', notice: null };
      turn = t;
      lastTurn = t;
      scrollToBottom();
      input.value = '';
      try {
        await invoke('cmd_recall_chat_send', { message });
      } catch (e) {
        if (mine !== conversation || lastTurn !== t) return;
        const text = errorMessage(e);
        failTurn(t, /claude not found/i.test(text) ? INSTALL_HINT : `Error: ${text}`);
        if (streaming) leaveStreaming();
      }
    }

    async function cancel() {
      if (!streaming) return;
      if (!turn) {
        // Still registering: the send never goes out.
        conversation += 1;
        leaveStreaming();
        return;
      }
      sendButton.disabled = true;
      try {
        await invoke('cmd_recall_chat_cancel', {});
      } catch (e) {
        sendButton.disabled = false;
        report('Recall chat could not stop', errorMessage(e));
      }
    }

    async function reset() {
      conversation += 1;
      const mine = conversation;
      resetting = true;
      cancelFrame();
      turn = null;
      lastTurn = null;
      messages.replaceChildren();
      jumpButton.hidden = true;
      streaming = false;
      setSendLabel(false);
      input.disabled = true;
      sendButton.disabled = true;
      try {
        await invoke('cmd_recall_chat_clear', {});
      } catch (e) {
        report('Recall chat could not clear its history', errorMessage(e));
      }
      if (mine !== conversation) return;
      resetting = false;
      input.disabled = false;
      sendButton.disabled = false;
      showWelcome();
    }

    function showWelcome() {
      if (messages.children.length) return;
      bubble('assistant welcome', WELCOME);
    }

    function on(el, type, fn) {
      el.addEventListener(type, fn);
      elementHandlers.push([el, type, fn]);
    }

    on(sendButton, 'click', () => {
      if (streaming) cancel();
      else send();
    });
    on(input, 'keydown', (e) => {
      if (e.key !== 'Enter' || e.shiftKey || e.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      send();
    });
    on(messages, 'scroll', () => {
      if (nearBottom()) jumpButton.hidden = true;
    });
    on(jumpButton, 'click', () => scrollToBottom());
    setSendLabel(false);

    async function dispose() {
      conversation += 1;
      cancelFrame();
      turn = null;
      if (registering) {
        try {
          await registering;
        } catch (e) {
          // Nothing was left registered.
        }
      }
      for (const off of unlisteners || []) {
        try {
          off();
        } catch (e) {
          // Already gone.
        }
      }
      unlisteners = null;
      for (const [el, type, fn] of elementHandlers.splice(0)) el.removeEventListener(type, fn);
    }

    return Object.freeze({ register, reset, showWelcome, send, cancel, dispose });
  }

  return Object.freeze({ create, decodeChunk, toolStatus });
})(typeof window !== 'undefined' ? window : globalThis);
