// The command palette window: lists what the application allows now, filters it with
// the palette scorer, puts recent actions first, asks for a typed value when a command
// needs one, and runs the chosen action only if the application still lists it. An
// action that answers something to read (the live transcript, a search, research, action
// items, decisions, upcoming meetings) shows it in place of the list.
import { invoke, shell } from './bridge.js';
import { PellumDuration } from './duration.js';
import { PellumPaletteScore } from './palette-score.js';
import { OrvaneI18n } from './i18n.js';
import { PellumErrors } from './user-errors.js';
import { PellumMeetingRows } from './meeting-rows.js';

(function () {
  const Score = PellumPaletteScore;
  const $ = (id) => document.getElementById(id);
  const query = $('query');
  const list = $('list');
  const hint = $('hint');
  const count = $('count');
  const PLACEHOLDER = 'Search Pellum commands...';

  const SECTIONS = {
    recording: ['●', 'Recording'],
    dictation: ['◉', 'Dictation'],
    navigation: ['→', 'Navigation'],
    search: ['⌕', 'Search'],
    meeting: ['✓', 'Meeting'],
  };

  // mode: 'browsing', 'locked' (a command waits for its typed value) or 'answer' (an
  // action's answer is shown).
  // `notice`: what the palette last refused or failed to do, kept until the user acts.
  const state = {
    commands: [],
    recents: [],
    mode: 'browsing',
    locked: null,
    answer: null,
    payload: '',
    focus: 0,
    rows: [],
    ui: {},
    notice: '',
  };
  let refreshGeneration = 0;

  const errorText = (e) => {
    const text = PellumErrors ? PellumErrors.text(e) : typeof e === 'string' ? e : (e && e.message) || '';
    return (text || 'execute failed').slice(0, 80);
  };

  // The action a command sends, with the typed payload in its field.
  function actionFor(command, payload) {
    const id = command.id;
    const text = String(payload ?? '').trim();
    if (id === 'search-transcripts') return text ? { id, query: text } : { id };
    if (id === 'research-topic') return { id, query: text };
    if (id === 'add-note') return { id, text };
    if (id === 'confirm-current-speaker') return { id, confirmation: text };
    if (id === 'rename-current-meeting') return { id, new_title: text };
    return { id };
  }

  const text = (v) => (typeof v === 'string' ? v : '');
  const joined = (...parts) => parts.map(text).filter(Boolean).join(' · ');
  const when = (stamp) => {
    const d = new Date(text(stamp));
    if (Number.isNaN(d.getTime())) return text(stamp);
    return PellumDuration.date(d, { year: 'numeric', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
  };
  const records = (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : []);
  const meeting = (m) => ({ title: text(m.title) || 'Untitled', detail: when(m.date), path: text(m.path) });

  // What an outcome gives to read: a heading, its items ({title, detail, path}) and the
  // line shown when there are none; null for an outcome that only reports success.
  const ANSWERS = {
    'live-lines': (o) => ({
      heading: 'Live transcript',
      none: 'No live transcript lines yet.',
      items: records(o.lines).map((l) => ({ title: text(l.text), detail: text(l.speaker) })),
    }),
    'search-results': (o) => ({
      heading: 'Search results',
      none: 'No meetings match.',
      // A snippet is a piece of the note's Markdown, read as the Library's rows read it.
      items: records(o.results).map((h) => ({ ...meeting(h), detail: PellumMeetingRows.plainSnippet(h.snippet) || when(h.date) })),
    }),
    research: (o) => {
      const r = (o.report && typeof o.report === 'object' && o.report) || {};
      const items = [
        ...records(r.related_decisions).map((d) => ({ title: text(d.what), detail: joined('Decision', d.title), path: text(d.path) })),
        ...records(r.related_open_intents).map((i) => ({ title: text(i.what), detail: joined('Open', i.who, i.title), path: text(i.path) })),
        ...records(r.recent_meetings).map((m) => ({ ...meeting(m), detail: joined('Meeting', when(m.date)) })),
        ...records(r.related_topics).map((t) => ({ title: text(t.topic), detail: `Topic · ${Number(t.count) || 0} meetings` })),
      ];
      return { heading: r.query ? `Research: ${text(r.query)}` : 'Research', none: 'Nothing found on this topic.', items };
    },
    actions: (o) => ({
      heading: 'Open action items',
      none: 'No open action items.',
      items: records(o.actions).map((a) => ({
        title: text(a.task),
        detail: joined(a.assignee, a.meeting_title, a.due && `due ${a.due}`),
        path: text(a.meeting_path),
      })),
    }),
    decisions: (o) => ({
      heading: 'Recent decisions',
      none: 'No decisions recorded yet.',
      items: records(o.decisions).map((d) => ({ title: text(d.what), detail: joined(d.title, when(d.date)), path: text(d.path) })),
    }),
    upcoming: (o) => ({
      heading: 'Upcoming meetings',
      none: 'No upcoming meetings.',
      items: records(o.events).map((e) => ({ title: text(e.title) || 'Untitled event', detail: joined(when(e.start), e.calendar_name) })),
    }),
  };
  function answerOf(outcome) {
    const make = outcome && typeof outcome === 'object' && ANSWERS[outcome.kind];
    return make ? make(outcome) : null;
  }

  async function readContext() {
    try {
      const meeting = await invoke('palette_current_meeting');
      return meeting ? { currentMeeting: meeting } : {};
    } catch (e) {
      return {};
    }
  }

  async function readList(ui) {
    try {
      const answer = (await invoke('palette_list', { ui })) || {};
      return {
        commands: Array.isArray(answer.commands) ? answer.commands : [],
        recents: Array.isArray(answer.recents) ? answer.recents : [],
      };
    } catch (e) {
      return { commands: [], recents: [] };
    }
  }

  async function refresh() {
    const mine = ++refreshGeneration;
    const ui = await readContext();
    const fresh = await readList(ui);
    if (mine !== refreshGeneration) return;
    state.ui = ui;
    state.commands = fresh.commands;
    state.recents = fresh.recents;
    render();
  }

  // A command's title as its row shows it, in the interface language when the catalog has it.
  const shownTitle = (command) => (OrvaneI18n ? OrvaneI18n.t(String(command.title || '')) : command.title);

  // Rows: with an empty query the recents (each once, resolved to a listed command),
  // then the rest in the application's order; with a query the ranked matches.
  function rowsFor(text) {
    if (state.mode === 'locked') return [];
    if (text.trim()) return Score.rank(state.commands, text, shownTitle).map((command) => ({ command, recent: null }));
    const byId = new Map(state.commands.map((c) => [c.id, c]));
    const seen = new Set();
    const rows = [];
    for (const action of state.recents) {
      const command = action && byId.get(action.id);
      if (!command || seen.has(command.id)) continue;
      seen.add(command.id);
      rows.push({ command, recent: action });
    }
    for (const command of state.commands) if (!seen.has(command.id)) rows.push({ command, recent: null });
    return rows;
  }

  function renderAnswer() {
    const a = state.answer;
    const head = document.createElement('div');
    head.className = 'pal-answer-heading';
    head.textContent = a.heading;
    list.append(head);
    if (!a.items.length) {
      const empty = document.createElement('div');
      empty.className = 'pal-empty';
      empty.textContent = a.none;
      list.append(empty);
    }
    a.items.forEach((item, i) => {
      const el = document.createElement('div');
      el.className = 'pal-row pal-answer-row';
      el.setAttribute('role', 'option');
      el.dataset.index = String(i);
      const body = document.createElement('span');
      body.className = 'pal-text';
      const title = document.createElement('span');
      title.className = 'pal-title';
      title.setAttribute('data-i18n-skip', '');
      title.textContent = item.title;
      const desc = document.createElement('span');
      desc.className = 'pal-desc';
      desc.setAttribute('data-i18n-skip', '');
      desc.textContent = item.detail || '';
      body.append(title, desc);
      el.append(body);
      el.addEventListener('mousemove', () => {
        if (state.focus !== i) {
          state.focus = i;
          markFocus();
        }
      });
      el.addEventListener('click', () => {
        state.focus = i;
        openItem(item);
      });
      list.append(el);
    });
    const n = a.items.length;
    count.textContent = n ? `${n} ${n === 1 ? 'result' : 'results'}` : '';
    markFocus();
    updateHint(a.items.some((item) => item.path) ? 'enter opens · esc back' : 'esc back');
  }

  // An answer's meeting opens in Pellum's main window, as the palette's other meeting
  // actions open one.
  async function openItem(item) {
    if (!item || !item.path) return;
    try {
      await invoke('cmd_open_meeting', { path: item.path });
    } catch (e) {
      say(errorText(e));
      return;
    }
    close();
  }

  function render() {
    list.replaceChildren();
    if (state.mode === 'answer') return renderAnswer();
    if (state.mode === 'locked') {
      const c = state.locked;
      const box = document.createElement('div');
      box.className = 'pal-locked';
      const title = document.createElement('span');
      title.className = 'pal-locked-title';
      title.textContent = c.title;
      const help = document.createElement('span');
      if (c.input === 'inline-query') help.textContent = 'Type your query, then press Enter to run. Escape to cancel.';
      else help.textContent = `${c.description || c.title}. Press Enter to run. Escape to cancel.`;
      box.append(title, help);
      list.append(box);
      count.textContent = 'input required';
      return;
    }
    state.rows = rowsFor(query.value);
    if (state.focus >= state.rows.length) state.focus = 0;
    if (!state.rows.length) {
      const empty = document.createElement('div');
      empty.className = 'pal-empty';
      empty.textContent = query.value.trim() ? 'No commands match.' : 'No commands available right now.';
      list.append(empty);
      count.textContent = '';
      updateHint();
      return;
    }
    const n = state.rows.length;
    count.textContent = `${n} ${n === 1 ? 'command' : 'commands'}`;
    state.rows.forEach((row, i) => list.append(rowElement(row, i)));
    markFocus();
  }

  function rowElement(row, i) {
    const c = row.command;
    const el = document.createElement('div');
    el.className = 'pal-row';
    el.setAttribute('role', 'option');
    el.dataset.id = c.id;
    el.dataset.index = String(i);
    const [icon, label] = row.recent ? ['↺', 'Recent'] : SECTIONS[c.section] || ['·', String(c.section ?? '')];
    const iconEl = document.createElement('span');
    iconEl.className = 'pal-icon';
    iconEl.textContent = icon;
    const text = document.createElement('span');
    text.className = 'pal-text';
    const title = document.createElement('span');
    title.className = 'pal-title';
    title.textContent = c.title;
    const desc = document.createElement('span');
    desc.className = 'pal-desc';
    desc.textContent = c.description || '';
    text.append(title, desc);
    const badge = document.createElement('span');
    badge.className = 'pal-badge';
    if (!SECTIONS[c.section] && !row.recent) badge.setAttribute('data-i18n-skip', '');
    badge.textContent = label;
    el.append(iconEl, text, badge);
    el.addEventListener('mousemove', () => {
      if (state.focus !== i) {
        state.focus = i;
        markFocus();
      }
    });
    el.addEventListener('click', () => {
      state.focus = i;
      activate(row);
    });
    return el;
  }

  function markFocus() {
    list.querySelectorAll('.pal-row').forEach((el, i) => {
      const on = i === state.focus;
      el.setAttribute('aria-selected', on ? 'true' : 'false');
      if (on) el.scrollIntoView({ block: 'nearest' });
    });
    updateHint();
  }

  function updateHint(text) {
    if (text !== undefined) {
      hint.textContent = text;
      return;
    }
    if (state.mode === 'answer') return;
    // The refreshes an action sets off (its own events) come at once: a failure it
    // answered must outlast them, or nobody sees it.
    if (state.notice) {
      hint.textContent = state.notice;
      return;
    }
    const row = state.rows[state.focus];
    const input = row && !row.recent ? row.command.input : 'none';
    hint.textContent = input === 'inline-query' ? 'needs query' : input === 'prompt-text' ? 'opens input' : '';
  }

  function lock(command) {
    state.mode = 'locked';
    state.locked = command;
    state.payload = '';
    query.value = '';
    query.placeholder =
      command.input === 'inline-query' ? `${command.title}: search query...` : `${command.title}: text...`;
    render();
    updateHint('press Enter to run');
  }

  function browse() {
    state.mode = 'browsing';
    state.locked = null;
    state.answer = null;
    state.payload = '';
    state.focus = 0;
    query.value = '';
    query.placeholder = PLACEHOLDER;
    render();
    updateHint('');
  }

  // A failure or refusal, said in the hint until the user acts.
  function say(text) {
    state.notice = text;
    updateHint(text);
  }

  function activate(row) {
    if (!row) return;
    state.notice = '';
    const c = row.command;
    const input = c.input || 'none';
    if (row.recent) return run(row.recent);
    if (input === 'none') return run({ id: c.id });
    lock(c);
  }

  // Runs an action only while the application still lists its command.
  let running = false;
  async function run(action) {
    if (running) return;
    running = true;
    try {
      const ui = await readContext();
      const fresh = await readList(ui);
      state.ui = ui;
      state.commands = fresh.commands;
      state.recents = fresh.recents;
      if (!fresh.commands.some((c) => c.id === action.id)) {
        browse();
        say('no longer available');
        return;
      }
      let outcome;
      try {
        outcome = await invoke('palette_execute', { ui, action });
      } catch (e) {
        render();
        say(errorText(e));
        return;
      }
      const answer = answerOf(outcome);
      if (answer) {
        state.mode = 'answer';
        state.locked = null;
        state.answer = answer;
        state.focus = 0;
        query.value = '';
        query.placeholder = PLACEHOLDER;
        render();
        // The keys (arrows, Enter, Escape) are the query field's, also after a click.
        query.focus();
        return;
      }
      try {
        await invoke('palette_close');
      } catch (e) {
        console.warn('palette: close failed', e);
      }
    } finally {
      running = false;
    }
  }

  function close() {
    invoke('palette_close').catch((e) => console.warn('palette: close failed', e));
  }

  query.addEventListener('input', () => {
    state.notice = '';
    if (state.mode === 'answer') {
      state.mode = 'browsing';
      state.answer = null;
    }
    if (state.mode === 'locked') {
      state.payload = query.value;
      return;
    }
    state.focus = 0;
    render();
  });

  query.addEventListener('keydown', (e) => {
    if (e.isComposing) return;
    if (['ArrowDown', 'ArrowUp', 'Enter', 'Escape'].includes(e.key)) state.notice = '';
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      const n = state.mode === 'answer' ? state.answer.items.length : state.mode === 'browsing' ? state.rows.length : 0;
      if (!n) return;
      e.preventDefault();
      state.focus = (state.focus + (e.key === 'ArrowDown' ? 1 : n - 1)) % n;
      markFocus();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (state.mode === 'answer') openItem(state.answer.items[state.focus]);
      else if (state.mode === 'locked') {
        if (!state.payload.trim()) updateHint('input required');
        else run(actionFor(state.locked, state.payload));
      } else activate(state.rows[state.focus]);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      if (state.mode === 'locked' || state.mode === 'answer') browse();
      else close();
    }
  });

  if (!Score.selfCheck()) console.error('palette: the scorer failed its self-check');
  if (shell) {
    shell.listen('palette:refresh', refresh);
    shell.listen('dictation:state', refresh);
  }
  query.focus();
  render();
  refresh();
})();
