// How a note comes to be on screen (`PellumNoteFlow`): the progress steps while Pellum
// writes, transcript lines read from text, the notes written before a recording, the
// recording's elapsed time, live lines appended without redrawing, an existing
// transcript streamed in chunks, and blocks that fade in when they appear. The text
// helpers need no page; the drawing ones use `document`.
import { PellumDuration } from './duration.js';
import { PellumNoteDocument } from './note-document.js';

export const PellumNoteFlow = (function (root) {
  const STEPS = ['Audio saved', 'Transcribing', 'Speakers', 'Writing notes'];
  const STAGE_STEP = { transcribing: 1, diarizing: 2, summarizing: 3, saving: 3 };
  const LINE_FADE_CAP = 8;
  const FOLLOW_PX = 48;
  const BLOCK_DELAY_MS = 55;
  const BLOCK_INDEX_CAP = 14;
  const STREAM_TOTAL_MS = 2000;

  // The four progress steps for a processing stage: earlier ones done, one active.
  function steps(stage) {
    const active = STAGE_STEP[String(stage || '').toLowerCase()] ?? 1;
    return STEPS.map((label, i) => ({ label, state: i < active ? 'done' : i === active ? 'active' : 'todo' }));
  }

  // Seconds of "m:ss" or "h:mm:ss" (minutes not limited when there are no hours).
  const elapsedSeconds = (text) => PellumDuration.seconds(text);

  // When the recording began, in seconds since the epoch: the status's start time,
  // else now less its elapsed text; null when neither is known.
  function startedAt(status, nowMs = Date.now()) {
    const st = status || {};
    const start = st.recordingStartedAt;
    if (typeof start === 'number' && Number.isFinite(start)) return start;
    const elapsed = elapsedSeconds(st.elapsed);
    return elapsed === null ? null : nowMs / 1000 - elapsed;
  }

  // Transcript text as lines: {speaker, time, seconds, text}; untimed lines have a null
  // time. Blank lines are left out.
  function parseLines(text) {
    const D = PellumNoteDocument;
    return String(text == null ? '' : text)
      .split('\n')
      .filter((line) => line.trim())
      .map((line) => {
        const stamp = D ? D.lineStamp(line) : null;
        return stamp
          ? { speaker: stamp.speaker, time: stamp.time, seconds: stamp.seconds, text: stamp.text }
          : { speaker: '', time: null, seconds: null, text: line };
      });
  }

  // Stored note lines split into runs: lines written before the recording ("[before]")
  // and the rest, in order: [{prep, lines: [text]}].
  function groupPrep(stored) {
    const runs = [];
    for (const line of String(stored == null ? '' : stored).split('\n')) {
      if (!line.trim()) continue;
      const prep = /^\[before\] ?/.test(line);
      const text = prep ? line.replace(/^\[before\] ?/, '') : line;
      const last = runs[runs.length - 1];
      if (last && last.prep === prep) last.lines.push(text);
      else runs.push({ prep, lines: [text] });
    }
    return runs;
  }

  const reducedMotion = () => {
    try {
      if (document.documentElement.dataset.reduceMotion === 'true') return true;
      return !!(root.matchMedia && root.matchMedia('(prefers-reduced-motion: reduce)').matches);
    } catch (e) {
      return false;
    }
  };

  const nearBottom = (scroller, px) => scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight <= px;

  // Appends transcript lines to a list, never redrawing what is there: each new line
  // fades in (its index capped), the speaker shows only when it changes, and the list
  // follows the newest line while the reader is near the bottom (or when asked).
  // Options: `scroller` (defaults to the list), `follow`, `speakerName`, `onAdd(line)`.
  function appendLines(list, lines, options = {}) {
    const scroller = options.scroller || list;
    const follow = options.follow === true || nearBottom(scroller, FOLLOW_PX);
    const name = options.speakerName || ((s) => s);
    const reduced = reducedMotion();
    let previous = list.dataset.lastSpeaker || '';
    (lines || []).forEach((line, i) => {
      const row = document.createElement('li');
      row.className = 'nf-line';
      row.setAttribute('data-i18n-skip', '');
      const speaker = String((line && line.speaker) || '');
      if (speaker && speaker !== previous) {
        const who = document.createElement('span');
        who.className = 'nf-speaker';
        who.textContent = name(speaker);
        row.append(who);
      }
      previous = speaker || previous;
      const words = document.createElement('span');
      words.className = 'nf-words';
      words.textContent = String((line && line.text) ?? '');
      row.append(words);
      if (options.onAdd) {
        const add = document.createElement('button');
        add.type = 'button';
        add.className = 'nf-add';
        add.textContent = '+';
        add.title = 'Add this line to your notes';
        add.setAttribute('aria-label', 'Add this line to your notes');
        add.addEventListener('click', () => options.onAdd(line));
        row.append(add);
      }
      if (!reduced) {
        row.classList.add('nf-fade');
        row.style.setProperty('--nf-index', String(Math.min(i, LINE_FADE_CAP)));
      }
      list.append(row);
    });
    list.dataset.lastSpeaker = previous;
    if (follow) scroller.scrollTop = scroller.scrollHeight;
  }

  // How an existing transcript of n lines is shown: all at once, or chunks on a pace
  // that takes about two seconds in all.
  function streamPlan(n, reduced = false) {
    if (reduced || n <= 3) return { chunk: Math.max(n, 1), every: 0 };
    const chunk = Math.max(3, Math.ceil(n / 12));
    const chunks = Math.ceil(n / chunk);
    return { chunk, every: Math.max(60, Math.min(220, Math.floor(STREAM_TOTAL_MS / chunks))) };
  }

  // Streams lines into a list; answers a function that stops the rest.
  function streamLines(list, lines, options = {}) {
    const all = lines || [];
    const plan = streamPlan(all.length, reducedMotion());
    if (!plan.every) {
      appendLines(list, all, options);
      return () => {};
    }
    let at = 0;
    let timer = 0;
    const next = () => {
      appendLines(list, all.slice(at, at + plan.chunk), options);
      at += plan.chunk;
      timer = at < all.length ? setTimeout(next, plan.every) : 0;
    };
    next();
    return () => clearTimeout(timer);
  }

  // Fades in the blocks not seen before (or all, when asked), one after another, each
  // paragraph or item delayed by its capped index; `seen` remembers them by key.
  function reveal(blocks, seen, { all = false } = {}) {
    if (reducedMotion()) {
      for (const b of blocks) if (b && b.key) seen.add(b.key);
      return;
    }
    let index = 0;
    for (const b of blocks) {
      if (!b || !b.element || b.element.hidden) continue;
      const fresh = all || !seen.has(b.key);
      seen.add(b.key);
      if (!fresh) continue;
      const parts = b.element.querySelectorAll(':scope p, :scope li, :scope h2, :scope h3, :scope h4, :scope tr');
      for (const part of parts.length ? parts : [b.element]) {
        part.classList.add('nf-reveal');
        part.style.setProperty('--nf-delay', `${Math.min(index, BLOCK_INDEX_CAP) * BLOCK_DELAY_MS}ms`);
        index += 1;
      }
    }
  }

  return Object.freeze({
    STEPS,
    steps,
    elapsedSeconds,
    startedAt,
    parseLines,
    groupPrep,
    appendLines,
    streamPlan,
    streamLines,
    reveal,
  });
})(typeof window !== 'undefined' ? window : globalThis);
