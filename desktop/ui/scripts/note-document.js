// The meeting note document (`PellumNoteDocument`), shared by every window that shows a
// finished meeting or note: the small Markdown subset, section kinds, transcript time
// stamps, the transcript of a detail, the notes text for copying, and filling the
// document's elements. Meeting text is always inserted as text, so HTML or links in it
// never become active. The text helpers need no page; the drawing ones use `document`.
import { PellumDuration } from './duration.js';

export const PellumNoteDocument = (function (root) {
  const JUMP_BACK_S = 60;
  // The tips stand on chips inside the meeting's own text, which the translation runtime
  // leaves alone, so they are put in the interface's words here.
  const tr = (text) => (root.OrvaneI18n ? root.OrvaneI18n.t(text) : text);
  const FROM_NOTES = 'From your notes';
  const FROM_NOTES_TIP = 'Only your notes mention this. Nobody said it in the meeting.';
  const PEN_TIP = 'You wrote this. Pellum added what was said in the meeting underneath.';
  // The owner texts that name nobody: the core's one rule (is_unassigned), its words and
  // its group words, so an owner the command line passes over is none here either.
  const NOBODY = new Set([
    'unassigned', 'unknown', 'none', 'n/a', 'tbd', 'owner', 'tba', 'tbc', 'pending', 'whoever', 'whomever', 'nobody',
    'no one', 'noone', 'not assigned', 'all', 'none identified', 'not identified', 'unknown speaker', 'unnamed',
    'unspecified', 'undetermined', 'undecided', 'unidentified', 'unconfirmed', 'null', 'everyone', 'everybody',
    'anyone', 'anybody', 'someone', 'somebody', 'team', 'the team', 'team member', 'team members', 'group', 'the group',
    'others', 'attendee', 'attendees', 'participant', 'participants', 'speaker', 'speakers', 'guest', 'guests',
    'devops', 'chatbot', 'qa engineer', 'chatbot owner', 'chatbot owner developer', 'new member', 'new qa member',
    'additional devops team members',
  ]);
  const GROUP = new Set([
    'team', 'teams', 'group', 'groups', 'devops', 'ops', 'qa', 'member', 'members', 'new', 'additional', 'the', 'a',
    'an', 'engineering', 'engineer', 'developer', 'dev', 'owner', 'manager', 'lead', 'leads', 'staff', 'crew', 'admin',
    'intern', 'analyst', 'designer', 'consultant', 'chatbot', 'bot', 'others', 'attendees', 'participants', 'speaker',
    'speakers', 'unknown', 'unnamed', 'unassigned',
  ]);
  const PAIRS = ['()', '[]', '{}', '<>', '""', "''", '``', '**', '__'];
  // The text without "@" marks, a trailing ":", and enclosing brackets, quotes or emphasis.
  function undecorated(text) {
    let t = String(text);
    for (let before = null; before !== t; ) {
      before = t;
      t = t.trim().replace(/^@+/, '').replace(/:+$/, '');
      for (const [open, close] of PAIRS) if (t.length >= 2 && t[0] === open && t[t.length - 1] === close) t = t.slice(1, -1);
    }
    return t;
  }
  function namesNobody(text) {
    const bare = undecorated(text);
    if (!/[\p{L}\p{N}]/u.test(bare)) return true;
    const spoken = bare.toLowerCase().replace(/\./g, '').replace(/-/g, ' ').split(/\s+/).filter(Boolean);
    if (NOBODY.has(spoken.join(' '))) return true;
    return spoken.length > 1 && spoken.every((w) => GROUP.has(w));
  }
  const SHOWN_NAMES = [
    'Action items',
    'Decisions',
    'Open questions',
    'Next steps',
    'Commitments',
    'Key points',
    'Follow-ups',
  ];

  // ----- section kinds -----

  const bare = (heading) => String(heading == null ? '' : heading).trim().toLowerCase();
  const KINDS = {
    transcript: (h) => /^(full )?(transcript|transcription|transcripción)( \(.*\))?$/.test(h),
    summary: (h) => ['summary', 'resumen', 'executive summary', 'meeting summary'].includes(h),
    decisions: (h) => ['decisions', 'decisiones'].includes(h),
    notes: (h) => ['notes', 'your notes', 'notas', 'mis notas'].includes(h),
    tasks: (h) => ['action items', 'tasks', 'acciones', 'tareas'].includes(h),
    questions: (h) => ['open questions', 'preguntas abiertas'].includes(h),
  };
  const isTranscript = (h) => KINDS.transcript(bare(h));
  const isSummary = (h) => KINDS.summary(bare(h));
  const isDecisions = (h) => KINDS.decisions(bare(h));
  const isNotes = (h) => KINDS.notes(bare(h));
  const isTasks = (h) => KINDS.tasks(bare(h));
  const isQuestions = (h) => KINDS.questions(bare(h));

  function kindOf(heading) {
    const h = bare(heading);
    for (const kind of Object.keys(KINDS)) if (KINDS[kind](h)) return kind;
    return 'other';
  }

  // The title a section is shown under: known names in sentence case, others as written.
  function shownTitle(section) {
    const heading = String((section && (section.display_heading || section.heading)) || '').trim();
    const known = SHOWN_NAMES.find((name) => name.toLowerCase() === heading.toLowerCase());
    return known || heading;
  }

  // ----- time stamps -----

  // Seconds of "m:ss" or "h:mm:ss" (first part one or two digits, the others at most
  // 59), or null.
  function stampSeconds(text) {
    const trimmed = String(text == null ? '' : text).trim();
    return /^\d{1,2}:/.test(trimmed) ? PellumDuration.seconds(trimmed) : null;
  }

  // A transcript line's leading "[speaker time]" or "[time]": {speaker, time, seconds,
  // text} with `text` the words after it, or null when the line has no time.
  function lineStamp(line) {
    const m = /^\[(?:([^\]]*?)\s)?(\d{1,2}:\d{2}(?::\d{2})?)\]\s?/.exec(String(line == null ? '' : line));
    if (!m) return null;
    const seconds = stampSeconds(m[2]);
    if (seconds === null) return null;
    return { speaker: (m[1] || '').trim(), time: m[2], seconds, prefix: m[0], text: String(line).slice(m[0].length) };
  }

  // A time label without the leading zero of its first part ("09:08" reads "9:08").
  const timeLabel = (time) => String(time).replace(/^0(\d)/, '$1');

  // ----- the detail's parts -----

  const sectionsOf = (detail) => (detail && Array.isArray(detail.sections) ? detail.sections : []);
  const contentOf = (section) => String((section && section.content) || '');

  // All transcript sections joined by blank lines.
  function transcriptOf(detail) {
    return sectionsOf(detail)
      .filter((s) => isTranscript(s.heading))
      .map((s) => contentOf(s).trim())
      .filter(Boolean)
      .join('\n\n');
  }

  function transcriptTimes(detail) {
    const times = new Set();
    for (const line of transcriptOf(detail).split('\n')) {
      const stamp = lineStamp(line);
      if (stamp) times.add(stamp.seconds);
    }
    return times;
  }

  const assigneeOf = (item) => {
    const who = String((item && item.assignee) || '').trim();
    return who && !namesNobody(who) ? who : '';
  };
  const decisionsOf = (detail) =>
    (detail && Array.isArray(detail.decisions) ? detail.decisions : []).filter((d) => d && String(d.text || '').trim());
  const actionItemsOf = (detail) =>
    (detail && Array.isArray(detail.action_items) ? detail.action_items : []).filter(
      (a) => a && String(a.task || '').trim(),
    );
  const itemLine = (item) => {
    const who = assigneeOf(item);
    return `- ${String(item.task).trim()}${who ? ` — ${who}` : ''}`;
  };

  // The notes as Markdown for copying: the person's notes under "## Your notes", each
  // other section under its heading, then the structured decisions and action items
  // when no section of that kind exists. The transcript is never part of it.
  function notesText(detail, { includeNotes = true } = {}) {
    const sections = sectionsOf(detail).filter((s) => !isTranscript(s.heading) && contentOf(s).trim());
    const parts = [];
    if (includeNotes)
      for (const s of sections.filter((x) => isNotes(x.heading))) parts.push(`## Your notes\n\n${contentOf(s).trim()}`);
    for (const s of sections.filter((x) => !isNotes(x.heading)))
      parts.push(`## ${shownTitle(s)}\n\n${contentOf(s).trim()}`);
    const decisions = decisionsOf(detail);
    if (decisions.length && !sections.some((s) => isDecisions(s.heading)))
      parts.push(`## Decisions\n\n${decisions.map((d) => `- ${String(d.text).trim()}`).join('\n')}`);
    const items = actionItemsOf(detail);
    if (items.length && !sections.some((s) => isTasks(s.heading)))
      parts.push(`## Action items\n\n${items.map(itemLine).join('\n')}`);
    return parts.join('\n\n');
  }

  // The action items alone: the tasks sections, else one line per structured item.
  function actionItemsText(detail) {
    const tasks = sectionsOf(detail).filter((s) => isTasks(s.heading) && contentOf(s).trim());
    if (tasks.length) return tasks.map((s) => contentOf(s).trim()).join('\n\n');
    return actionItemsOf(detail).map(itemLine).join('\n');
  }

  // ----- the Markdown subset -----

  const expandTabs = (line) => line.replace(/^[ \t]+/, (lead) => lead.replace(/\t/g, '    '));
  const indentOf = (line) => /^ */.exec(line)[0].length;
  const ITEM = /^( *)([-+*]|\d+[.)])\s+(.*)$/;
  const OWNER = /^@([^:]*):\s*/;
  const RULE = /^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/;
  const cells = (line) =>
    line
      .trim()
      .replace(/^\|/, '')
      .replace(/\|$/, '')
      .split('|')
      .map((c) => c.trim());

  // Blocks of a Markdown text: {type: 'heading', level, text}, {type: 'paragraph',
  // lines}, {type: 'list', ordered, items: [{text, lists, checked}]}, {type: 'table', head,
  // rows}; `checked` is an item's box ("[x]" true, "[ ]" false), null without one.
  function parseBlocks(text) {
    const lines = String(text == null ? '' : text)
      .replace(/\r\n?/g, '\n')
      .split('\n')
      .map(expandTabs);
    const blocks = [];
    let paragraph = null;
    let stack = []; // open lists, outermost first: {indent, list}
    const closeLists = () => (stack = []);
    const lastItem = () => {
      const top = stack[stack.length - 1];
      return top ? top.list.items[top.list.items.length - 1] : null;
    };
    for (let i = 0; i < lines.length; i++) {
      const line = lines[i];
      if (!line.trim()) {
        paragraph = null;
        closeLists();
        continue;
      }
      const heading = /^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$/.exec(line);
      if (heading) {
        paragraph = null;
        closeLists();
        blocks.push({ type: 'heading', level: heading[1].length, text: heading[2] });
        continue;
      }
      if (line.includes('|') && i + 1 < lines.length && RULE.test(lines[i + 1]) && lines[i + 1].includes('-')) {
        paragraph = null;
        closeLists();
        const table = { type: 'table', head: cells(line), rows: [] };
        i += 1;
        while (i + 1 < lines.length && lines[i + 1].includes('|')) table.rows.push(cells(lines[++i]));
        blocks.push(table);
        continue;
      }
      const item = ITEM.exec(line);
      if (item) {
        paragraph = null;
        const indent = item[1].length;
        const ordered = /\d/.test(item[2]);
        const box = /^\[([ xX])\]\s*/.exec(item[3]);
        const text = box ? item[3].slice(box[0].length) : item[3];
        while (stack.length && stack[stack.length - 1].indent > indent) stack.pop();
        let top = stack[stack.length - 1];
        if (top && top.indent === indent && top.list.ordered !== ordered) {
          // Switching between bulleted and numbered at one depth starts a new list there.
          stack.pop();
          const list = { type: 'list', ordered, items: [] };
          const parent = lastItem();
          (parent ? parent.lists : blocks).push(list);
          stack.push({ indent, list });
        } else if (!top || top.indent < indent) {
          const list = { type: 'list', ordered, items: [] };
          const parent = lastItem();
          (parent ? parent.lists : blocks).push(list);
          stack.push({ indent, list });
        }
        top = stack[stack.length - 1];
        top.list.items.push({ text, lists: [], checked: box ? box[1] !== ' ' : null });
        continue;
      }
      if (stack.length && indentOf(line) > 0) {
        const last = lastItem();
        last.text += ` ${line.trim()}`;
        continue;
      }
      closeLists();
      if (paragraph) paragraph.lines.push(line.trim());
      else blocks.push((paragraph = { type: 'paragraph', lines: [line.trim()] }));
    }
    return blocks;
  }

  // Inline pieces: {type: 'text' | 'code', text} and {type: 'strong' | 'em', parts}.
  // Underscores bold only outside words, so names like snake__case stay as written.
  const INLINE = /`([^`]+)`|\*\*(.+?)\*\*|(?<!\w)__(?!\s)(.+?)(?<!\s)__(?!\w)|\*([^*\s](?:[^*]*[^*\s])?)\*/;
  function parseInline(text) {
    const parts = [];
    let rest = String(text == null ? '' : text);
    while (rest) {
      const m = INLINE.exec(rest);
      if (!m) {
        parts.push({ type: 'text', text: rest });
        break;
      }
      if (m.index) parts.push({ type: 'text', text: rest.slice(0, m.index) });
      if (m[1] !== undefined) parts.push({ type: 'code', text: m[1] });
      else if (m[4] !== undefined) parts.push({ type: 'em', parts: parseInline(m[4]) });
      else parts.push({ type: 'strong', parts: parseInline(m[2] !== undefined ? m[2] : m[3]) });
      rest = rest.slice(m.index + m[0].length);
    }
    return parts;
  }

  // ----- citations: bracketed times in Pellum's notes -----

  const CITE_PART = /^(?:(.+?)\s+)?(\d{1,2}:\d{2}(?::\d{2})?)$/;
  // The times one bracket cites ("9:08", "Ana 0:44", "9:08, 9:30", "9:08–9:30"), or null.
  function citedTimes(inside) {
    const parts = inside.split(/\s*(?:,|–|—|\s-\s)\s*/).filter((p) => p.trim());
    if (!parts.length) return null;
    const times = [];
    for (const part of parts) {
      const m = CITE_PART.exec(part.trim());
      if (!m || stampSeconds(m[2]) === null) return null;
      times.push(m[2]);
    }
    return times;
  }

  // Splits a text into words and citations: [{text} | {times}], a run of brackets
  // ("[16:01], [16:40]") being one citation and the punctuation after it kept with the
  // words before it.
  function splitCitations(text) {
    const out = [];
    const re = /\s*\[([^\[\]]+)\](?:\s*,\s*\[([^\[\]]+)\])*/g;
    let last = 0;
    let m;
    while ((m = re.exec(text))) {
      const run = m[0];
      const brackets = [...run.matchAll(/\[([^\[\]]+)\]/g)].map((b) => citedTimes(b[1]));
      if (brackets.some((b) => !b)) continue;
      let before = text.slice(last, m.index);
      const after = /^[.,;:!?)]+/.exec(text.slice(m.index + run.length));
      if (after) before += after[0];
      if (before) out.push({ text: before });
      out.push({ times: brackets.flat() });
      last = m.index + run.length + (after ? after[0].length : 0);
      re.lastIndex = last;
    }
    if (last < text.length) out.push({ text: text.slice(last) });
    return out;
  }

  // ----- comparing the person's words with Pellum's -----

  const words = (text) =>
    String(text == null ? '' : text)
      .toLowerCase()
      .normalize('NFD')
      .replace(/[\u0300-\u036f]/g, '')
      .replace(/[^\p{L}\p{N}]+/gu, ' ')
      .trim();
  const sameLine = (a, b) => {
    const x = words(a);
    const y = words(b);
    if (!x || !y) return false;
    if (x === y) return true;
    if (x.length < 12 || y.length < 12) return false;
    return x.startsWith(`${y} `) || y.startsWith(`${x} `);
  };
  const plainOf = (text) =>
    splitCitations(String(text))
      .filter((p) => p.text !== undefined)
      .map((p) => p.text)
      .join('')
      .replace(/\*\((from your notes)\)\*|_\((from your notes)\)_/gi, '')
      .replace(/[*_`]/g, '');

  // The person's lines of a note section: "- [0:42] text" items as {stamp, text}.
  function noteLines(section) {
    return contentOf(section)
      .split('\n')
      .map((line) => line.replace(/^\s*[-+*]\s+/, ''))
      .filter((line) => line.trim())
      .map((line) => {
        const m = /^\[(before|\d+:\d{2}(?::\d{2})?)\] /.exec(line);
        return m ? { stamp: m[1], text: line.slice(m[0].length) } : { stamp: '', text: line };
      });
  }

  // ----- drawing (needs a page) -----

  const el = (tag, className, text) => {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  };

  function appendInline(parent, parts, cite) {
    for (const part of parts) {
      if (part.type === 'text') {
        if (!cite) parent.append(document.createTextNode(part.text));
        else
          for (const piece of splitCitations(part.text)) {
            if (piece.text !== undefined) parent.append(document.createTextNode(piece.text));
            else for (const time of piece.times) parent.append(cite(time));
          }
      } else if (part.type === 'code') parent.append(el('code', '', part.text));
      else {
        const e = el(part.type === 'strong' ? 'strong' : 'em');
        appendInline(e, part.parts, cite);
        parent.append(e);
      }
    }
  }

  const isChip = (n) => n.nodeType === 1 && n.classList.contains('nd-chip');

  // Chips that end a line gather at its right edge.
  function gatherEnd(line) {
    const chips = [];
    for (let n = line.lastChild; n; n = n.previousSibling) {
      if (isChip(n)) chips.unshift(n);
      else if (n.nodeType === 3 && !n.nodeValue.trim()) continue;
      else break;
    }
    if (!chips.length) return;
    // The owner or "From your notes" reads before the time it was said.
    const rank = (chip) => (chip.classList.contains('nd-time') ? 1 : 0);
    chips.sort((a, b) => rank(a) - rank(b));
    const end = el('span', 'nd-end');
    end.append(...chips);
    line.append(end);
  }

  // Draws Markdown as elements, everything outside the subset as text. Options:
  // `cite(time)` makes a chip for a bracketed time; `item(li, line, text, it)` sees each
  // item; `tasks` reads each item as an action item: its words in their own span and an
  // "@owner: " before them taken off, for `item` to show as the owner (`it.owner`).
  function renderMarkdown(text, options = {}) {
    const frag = document.createDocumentFragment();
    const { cite = null, item = null, headingLevel = 3, tasks = false } = options;
    const inline = (parent, t) => {
      appendInline(parent, parseInline(t), cite);
      return parent;
    };
    const drawList = (list) => {
      const ul = el(list.ordered ? 'ol' : 'ul');
      for (const it of list.items) {
        const li = el('li');
        const line = el('span', 'nd-line');
        let t = it.text;
        const fromNotes = /\s*(?:\*\(from your notes\)\*|_\(from your notes\)_)\s*$/i.exec(t);
        if (fromNotes && options.personWrote) t = t.slice(0, fromNotes.index);
        // The owner grammar of the note's action lines ("@Dana: send the deck").
        const owner = tasks ? OWNER.exec(t) : null;
        if (owner) t = t.slice(owner[0].length);
        if (tasks) {
          // The item's words in their own span (a done item strikes them); the chips that
          // end them (its times) stand beside them, unstruck.
          const words = inline(line.appendChild(el('span', 'nd-item-text')), t);
          const tail = [];
          for (let n = words.lastChild; n && (isChip(n) || (n.nodeType === 3 && !n.nodeValue.trim())); n = words.lastChild)
            tail.unshift(words.removeChild(n));
          line.append(...tail);
        } else inline(line, t);
        if (fromNotes && options.personWrote) line.append(fromNotesChip());
        li.append(line);
        if (item) item(li, line, t, { checked: it.checked, owner: owner ? owner[1].trim() : '' });
        gatherEnd(line);
        for (const sub of it.lists) li.append(drawList(sub));
        ul.append(li);
      }
      return ul;
    };
    for (const block of parseBlocks(text)) {
      if (block.type === 'heading') {
        const h = inline(el(`h${Math.min(6, headingLevel + block.level - 1)}`, 'nd-sub'), block.text);
        h.dataset.source = block.text;
        frag.append(h);
      } else if (block.type === 'paragraph') {
        const p = el('p');
        block.lines.forEach((line, i) => {
          if (i) p.append(el('br'));
          inline(p, line);
        });
        gatherEnd(p);
        frag.append(p);
      } else if (block.type === 'list') frag.append(drawList(block));
      else {
        const table = el('table', 'nd-table');
        const head = el('tr');
        for (const c of block.head) head.append(inline(el('th'), c));
        const thead = el('thead');
        thead.append(head);
        const tbody = el('tbody');
        for (const row of block.rows) {
          const tr = el('tr');
          for (const c of row) tr.append(inline(el('td'), c));
          tbody.append(tr);
        }
        table.append(thead, tbody);
        frag.append(table);
      }
    }
    return frag;
  }

  function fromNotesChip() {
    const chip = el('span', 'nd-chip nd-from-notes', FROM_NOTES);
    chip.title = tr(FROM_NOTES_TIP);
    return chip;
  }

  function penMark(target) {
    const pen = el('span', 'nd-pen');
    pen.setAttribute('role', 'img');
    pen.setAttribute('aria-label', 'Your note');
    pen.title = tr(PEN_TIP);
    target.prepend(pen);
  }

  // A chip for a cited time: it jumps to the line at that time, or the nearest one up to
  // a minute before it; without such a line (or a handler) it is a plain chip.
  function timeChip(time, times, onJump) {
    const seconds = stampSeconds(time);
    let target = null;
    for (const t of times) {
      if (t <= seconds && seconds - t <= JUMP_BACK_S && (target === null || t > target)) target = t;
    }
    const label = timeLabel(time);
    if (target === null || !onJump) {
      const chip = el('span', 'nd-chip nd-time nd-time-plain', label);
      chip.title = tr('Not found in this transcript');
      return chip;
    }
    const chip = el('button', 'nd-chip nd-time', label);
    chip.type = 'button';
    chip.title = tr(`Jump to ${label} in the transcript`);
    chip.dataset.seconds = String(target);
    chip.addEventListener('click', () => onJump(target));
    return chip;
  }

  function ownerTone(item, attendees) {
    if (item.is_self) return 'yours';
    const who = assigneeOf(item).toLowerCase();
    const first = who.split(/\s+/)[0];
    const invited = attendees.some((a) => {
      const name = String(a || '').toLowerCase();
      return (first && name.split(/[\s.@_]+/)[0] === first) || (who && name.includes(who));
    });
    return invited ? 'invited' : 'unknown';
  }

  function ownerPill(item, attendees) {
    const who = item.is_self ? 'You' : assigneeOf(item);
    const text = [who, String(item.due || '').trim()].filter(Boolean).join(' · ');
    if (!text) return null;
    const pill = el('span', `nd-chip nd-owner nd-owner-${ownerTone(item, attendees)}`, text);
    pill.setAttribute('data-i18n-skip', '');
    return pill;
  }

  const isDone = (item) => String((item && item.status) || '').toLowerCase() === 'done';

  const matchesTask = (text, task) => {
    const x = words(text);
    const y = words(task);
    return !!x && !!y && (x === y || x.startsWith(`${y} `));
  };

  // Fills the document's elements from a detail. `elements` holds containers (`notes`,
  // `summary`, `sections`, `fromNotes`, `decisions`, `tasks`) and, optionally, the
  // blocks around them (`notesBlock`, `summaryBlock`, `fromNotesBlock`,
  // `decisionsBlock`, `tasksBlock`) that hide when empty.
  function fill(elements, detail, { onJump = null } = {}) {
    const E = elements || {};
    const d = detail || {};
    const attendees = Array.isArray(d.attendees) ? d.attendees.map(String) : [];
    const all = sectionsOf(d).filter((s) => contentOf(s).trim());
    const noteSections = all.filter((s) => isNotes(s.heading));
    const summarySection = all.find((s) => isSummary(s.heading)) || null;
    const others = all.filter((s) => !isNotes(s.heading) && !isSummary(s.heading) && !isTranscript(s.heading));
    const times = transcriptTimes(d);
    const cite = (time) => timeChip(time, times, onJump);
    const personLines = noteSections.flatMap(noteLines);
    const personWrote = personLines.length > 0;
    const decisions = decisionsOf(d);
    const items = actionItemsOf(d);
    const showDecisions = decisions.length > 0 && !others.some((s) => isDecisions(s.heading));
    const showItems = items.length > 0 && !others.some((s) => isTasks(s.heading));
    const hasPellum = !!summarySection || others.length > 0 || decisions.length > 0 || items.length > 0;
    const clear = (name) => E[name] && E[name].replaceChildren();
    ['notes', 'summary', 'sections', 'fromNotes', 'decisions', 'tasks'].forEach(clear);

    // Pellum's lines of text, for giving structured items the time their line cites.
    const pellumLines = [summarySection, ...others]
      .filter(Boolean)
      .flatMap((s) => contentOf(s).split('\n'))
      .map((l) => l.replace(ITEM, '$3').trim())
      .filter(Boolean);
    const timeFor = (text) => {
      for (const line of pellumLines) {
        const pieces = splitCitations(line);
        const tail = pieces[pieces.length - 1];
        if (!tail || !tail.times) continue;
        const said = plainOf(line);
        if (words(said) === words(text) || (words(text).length >= 12 && words(said).includes(words(text))))
          return tail.times[0];
      }
      return null;
    };

    // The person's lines inside Pellum's notes get a pen mark; a heading that is one of
    // them marks what is under it as Pellum's expansion.
    const expanded = new Set();
    const personItem = (li, line, text) => {
      if (!personWrote) return;
      const i = personLines.findIndex((p) => sameLine(p.text, plainOf(text)));
      if (i >= 0) penMark(line);
    };
    const markHeadings = (container) => {
      if (!personWrote) return;
      for (const h of container.querySelectorAll('.nd-sub')) {
        const i = personLines.findIndex((p) => sameLine(p.text, plainOf(h.dataset.source)));
        if (i < 0) continue;
        expanded.add(i);
        h.classList.add('nd-expansion');
        penMark(h);
      }
    };
    // An action line reads as done by its own box, else by the item it matches, as the
    // console strikes it; its owner is the item's, else the one the line names.
    const taskOwner = (li, line, text, it) => {
      personItem(li, line, text);
      const match = items.find((a) => matchesTask(plainOf(text), a.task));
      const boxed = it && typeof it.checked === 'boolean';
      if (boxed ? it.checked : match && isDone(match)) line.classList.add('nd-done');
      const pill = match ? ownerPill(match, attendees) : it && it.owner && ownerPill({ assignee: it.owner }, attendees);
      if (pill) line.append(pill);
    };

    // The person's own lines, with their note times as quiet chips ("Prep" once a run).
    if (E.notes) {
      const ul = el('ul', 'nd-notes');
      let prepRun = false;
      for (const line of personLines) {
        const li = el('li');
        if (line.stamp) {
          const prep = line.stamp === 'before';
          if (!prep || !prepRun) li.append(el('span', 'nd-chip nd-note-time', prep ? 'Prep' : line.stamp), ' ');
          prepRun = prep;
        } else prepRun = false;
        const said = el('span', 'nd-said', line.text);
        said.setAttribute('data-i18n-skip', '');
        li.append(said);
        ul.append(li);
      }
      if (personLines.length) E.notes.append(ul);
    }

    // The summary; the blocks holding the person's lines move into "From your notes".
    let moved = false;
    if (E.summary && summarySection) {
      E.summary.append(renderMarkdown(contentOf(summarySection), { cite, item: personItem, personWrote }));
      markHeadings(E.summary);
      if (E.fromNotes) {
        let moving = false;
        for (const node of [...E.summary.children]) {
          if (node.classList.contains('nd-sub')) moving = node.classList.contains('nd-expansion');
          else if (node.tagName === 'P') moving = false;
          if (moving) {
            E.fromNotes.append(node);
            moved = true;
          }
        }
      }
    }

    // Every other section as its own block under its shown title.
    const sections = [];
    for (const section of others) {
      const block = el('section', 'nd-block');
      block.dataset.kind = kindOf(section.heading);
      const title = el('h2', 'nd-block-title', shownTitle(section));
      // A heading the meeting's file made up is its text, not ours to translate.
      if (!SHOWN_NAMES.includes(title.textContent)) title.setAttribute('data-i18n-skip', '');
      block.append(title);
      const body = el('div', 'nd-block-body');
      body.setAttribute('data-i18n-skip', '');
      const tasks = isTasks(section.heading);
      body.append(renderMarkdown(contentOf(section), { cite, item: tasks ? taskOwner : personItem, personWrote, tasks }));
      markHeadings(body);
      block.append(body);
      if (E.sections) E.sections.append(block);
      sections.push(section);
    }

    // The structured lists, only where no section of their kind exists.
    const structured = (container, list, textOf, extra) => {
      if (!container) return;
      const ul = el('ul');
      for (const entry of list) {
        const li = el('li');
        const line = el('span', 'nd-line');
        const said = el('span', 'nd-item-text', textOf(entry));
        said.setAttribute('data-i18n-skip', '');
        line.append(said);
        extra(line, entry);
        const time = timeFor(textOf(entry));
        if (time) line.append(cite(time));
        gatherEnd(line);
        li.append(line);
        ul.append(li);
      }
      if (list.length) container.append(ul);
    };
    if (showDecisions) structured(E.decisions, decisions, (x) => String(x.text).trim(), () => {});
    if (showItems)
      structured(
        E.tasks,
        items,
        (x) => String(x.task).trim(),
        (line, entry) => {
          // A done item reads as done, as the console strikes it.
          if (isDone(entry)) line.classList.add('nd-done');
          if (entry.source === 'notes' && personWrote) line.append(fromNotesChip());
          else {
            const pill = ownerPill(entry, attendees);
            if (pill) line.append(pill);
          }
        },
      );

    const notAllExpanded = personLines.some((_, i) => !expanded.has(i));
    const hide = (block, empty) => block && (block.hidden = empty);
    hide(E.notesBlock, !personWrote || (!notAllExpanded && hasPellum));
    hide(E.summaryBlock, !E.summary || !E.summary.childNodes.length);
    hide(E.fromNotesBlock, !moved);
    hide(E.decisionsBlock, !showDecisions);
    hide(E.tasksBlock, !showItems);

    const isNote = String(d.content_type || d.contentType || '').toLowerCase() === 'note';
    return {
      summary: summarySection ? contentOf(summarySection) : '',
      sections,
      noteSections,
      hasPellum,
      moved,
      notAllExpanded,
      times,
      missing: !isNote && !hasPellum,
    };
  }

  // The transcript, one element per line; a timed line keeps its seconds so a chip can
  // land on it. The brackets stay in the text (hidden by style), so search, copy and
  // the saved line are the same characters.
  function renderTranscript(container, detail, { speakerName = (s) => s } = {}) {
    container.replaceChildren();
    const text = transcriptOf(detail);
    if (!text) {
      container.append(el('p', 'nd-empty', 'No transcript available.'));
      return 0;
    }
    let count = 0;
    for (const line of text.split('\n')) {
      if (!line.trim()) continue;
      const row = el('p', 'nd-tline');
      row.setAttribute('data-i18n-skip', '');
      row.tabIndex = -1;
      const stamp = lineStamp(line);
      if (stamp) {
        row.dataset.seconds = String(stamp.seconds);
        // The speaker and time over the words are drawn by style from attributes, so
        // the line's text stays exactly the saved one.
        const head = el('span', 'nd-thead');
        head.setAttribute('aria-hidden', 'true');
        if (stamp.speaker) {
          const who = el('span', 'nd-speaker');
          who.dataset.label = speakerName(stamp.speaker);
          head.append(who);
        }
        const time = el('span', 'nd-ttime');
        time.dataset.label = timeLabel(stamp.time);
        head.append(time);
        row.append(head, el('span', 'nd-bracket', stamp.prefix), el('span', 'nd-words', stamp.text));
      } else row.append(el('span', 'nd-words', line));
      container.append(row);
      count += 1;
    }
    return count;
  }


  // ----- transcript search -----

  // A text folded for searching (accents removed, lower case), character by character,
  // with the index of the saved character behind each folded one, so a match maps back
  // onto exactly the characters of the saved text.
  function foldMap(text) {
    let folded = '';
    const from = [];
    const source = String(text == null ? '' : text);
    for (let i = 0; i < source.length; ) {
      const code = source.codePointAt(i);
      const ch = String.fromCodePoint(code);
      const f = ch.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
      for (let k = 0; k < f.length; k++) from.push(i);
      folded += f;
      i += ch.length;
    }
    from.push(source.length);
    return { folded, from };
  }
  const fold = (text) => foldMap(text).folded;

  // Marks every match of `query` inside the text of `container` (earlier marks undone
  // first) and answers the marks in reading order.
  function markMatches(container, query) {
    for (const old of [...container.querySelectorAll('mark.nd-match')]) {
      const parent = old.parentNode;
      old.replaceWith(document.createTextNode(old.textContent));
      parent.normalize();
    }
    const needle = fold(String(query == null ? '' : query).trim());
    if (!needle) return [];
    const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT);
    const nodes = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
    const marks = [];
    for (const node of nodes) {
      const { folded, from } = foldMap(node.nodeValue);
      const spans = [];
      for (let at = folded.indexOf(needle); at >= 0; at = folded.indexOf(needle, at + needle.length))
        spans.push([from[at], from[at + needle.length]]);
      let rest = node;
      let offset = 0;
      for (const [start, end] of spans) {
        const hit = rest.splitText(start - offset);
        rest = hit.splitText(end - start);
        offset = end;
        const mark = el('mark', 'nd-match');
        hit.replaceWith(mark);
        mark.append(hit);
        marks.push(mark);
      }
    }
    return marks;
  }

  // ----- a block as lines, for its Copy button -----

  // The words of one drawn line: time chips as " [time]", note times as "[time] ",
  // "From your notes" as " (from your notes)", owner pills as " — owner".
  function lineText(node) {
    let out = '';
    for (const child of node.childNodes) {
      if (child.nodeType === 3) out += child.nodeValue;
      else if (child.nodeType !== 1) continue;
      else if (child.matches('ul, ol')) continue;
      else if (child.classList.contains('nd-time')) out += ` [${child.textContent.trim()}]`;
      else if (child.classList.contains('nd-note-time')) out += `[${child.textContent.trim()}] `;
      else if (child.classList.contains('nd-from-notes')) out += ' (from your notes)';
      else if (child.classList.contains('nd-owner')) out += ` — ${child.textContent.trim()}`;
      else if (child.classList.contains('nd-pen') || child.classList.contains('nd-copy')) continue;
      else if (child.tagName === 'BR') out += '\n';
      else out += lineText(child);
    }
    return out;
  }
  const tidy = (text) => text.replace(/[ \t]+/g, ' ').replace(/ +\n/g, '\n').trim();

  // A drawn block as text lines: items with "- " (nested ones indented), table rows
  // as "| a | b |", paragraphs and sub-headings as their words.
  function blockText(block) {
    const lines = [];
    const walk = (parent, depth) => {
      for (const child of parent.children) {
        if (child.matches('ul, ol')) {
          for (const li of child.children) {
            lines.push(`${'  '.repeat(depth)}- ${tidy(lineText(li))}`);
            for (const sub of li.children) if (sub.matches('ul, ol')) walk({ children: [sub] }, depth + 1);
          }
        } else if (child.matches('table')) {
          for (const tr of child.querySelectorAll('tr'))
            lines.push(`| ${[...tr.children].map((c) => tidy(lineText(c))).join(' | ')} |`);
        } else if (child.matches('p, .nd-sub')) lines.push(tidy(lineText(child)));
        else if (!child.matches('.nd-block-title, button, .nd-block-tools')) walk(child, depth);
      }
    };
    walk(block, 0);
    return lines.filter((l) => l !== '- ').join('\n');
  }

  return Object.freeze({
    assigneeOf,
    kindOf,
    isTranscript,
    isSummary,
    isDecisions,
    isNotes,
    isTasks,
    isQuestions,
    shownTitle,
    stampSeconds,
    lineStamp,
    timeLabel,
    transcriptOf,
    transcriptTimes,
    notesText,
    actionItemsText,
    parseBlocks,
    parseInline,
    splitCitations,
    renderMarkdown,
    renderTranscript,
    fill,
    foldMap,
    markMatches,
    blockText,
  });
})(typeof window !== 'undefined' ? window : globalThis);
