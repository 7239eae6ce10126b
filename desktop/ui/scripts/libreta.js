// The libreta: the note's own floating window. A new note is created, saved as it is
// typed with each line's minute while it records, and recorded into when asked; a
// meeting recording takes its lines one at a time. Both end in "Writing your notes" and
// then the finished note. Nothing here can stop or slow a recording: every failed call
// leaves the recording alone and says what happened in the window's own lines.
import { invoke, shell } from './bridge.js';
import { copyText } from './clipboard.js';
import { PellumWave } from './capture-wave.js';
import { PellumDuration } from './duration.js';
import { PellumMeetingActions } from './meeting-actions.js';
import { PellumNoteDocument } from './note-document.js';
import { PellumNoteFlow } from './note-flow.js';
import { PellumNoteTimes } from './note-times.js';
import { PellumErrors } from './user-errors.js';
import { OrvaneI18n } from './i18n.js';

(function () {
  const POLL_MS = 1000;
  const DRAFT_FILE_MS = 250;
  const SAVE_MS = 500;
  const UNDO_MS = 5000;
  const RESIZE_MS = 600;
  const SLOW_WRITING_S = 120;
  const QUICK_DISCARD_S = 10;
  const INCOMPLETE_STATUSES = new Set(['pending', 'processing']);
  const LIVE_MS = 1500;
  const LIVE_FOLLOW_PX = 24;
  const LIVE_KEY = 'pellum.live.open';
  const COPIED_MS = 1500;
  const WAVE_BARS = 14;
  const isMac = document.documentElement.dataset.platform === 'macos';
  const T = PellumNoteTimes;
  const $ = (id) => document.getElementById(id);
  const reason = (e) => PellumErrors.text(e);
  const D = PellumDuration;
  const elapsedText = (secs) => D.elapsed(secs);
  // The libreta's own words where they stand beside the user's (skipped by the runtime).
  const tr = (text) => OrvaneI18n.t(text);

  const s = {
    kind: 'note',
    generation: null,
    path: null,
    createdHere: false,
    status: null,
    baseline: undefined,
    outcome: null, // starting, failed, needs-mic, busy, consent, kept, undone
    disclosure: '', // what the user is to tell the others, while the consent is asked
    autoStart: false,
    canAsk: false,
    accepted: false,
    undoUntil: 0,
    recorded: false,
    recordingSeen: false,
    failure: '',
    stopSent: false,
    stamps: [],
    lastText: '',
    savedNotes: '',
    savedTitle: '',
    touched: false,
    linked: null, // the linked meeting: {title, attendees}
    recordingTitle: '',
    message: '', // the English of the message shown, said again when the language changes
    attendees: [],
    noteStart: null,
    view: 'writing',
    widened: false,
    finishedPath: null,
    detail: null,
    empty: null,
    failedOutput: null,
    closing: false,
    discarded: false,
    jobStarted: null,
  };

  // ----- what the status says -----

  const lifecycleOf = (st) =>
    st.lifecycle || (st.stopping ? 'stopping' : st.recording ? 'recording' : st.processing ? 'processing' : 'idle');
  const jobFor = (st, path) =>
    (Array.isArray(st.processingJobs) ? st.processingJobs : []).find((j) => path && j.outputPath === path) || null;
  const fingerprint = (o) => (o ? JSON.stringify([o.kind, o.path, o.title, o.detail, o.jobId ?? '']) : '');
  // An outcome that names the note it saved, as the program says (`noteSaved`): saved in
  // full, as a transcript only, with a warning, or without speech around the user's lines.
  const namesSavedNote = (o) => !!o && o.noteSaved === true && !!o.path;
  const isEmpty = (o) => String(o.kind).startsWith('empty');
  const recordsThisNote = (st) => !!s.path && st.recordingNote === s.path && lifecycleOf(st) !== 'idle';

  function phase() {
    if (s.view === 'finished') {
      const status = s.detail && String(s.detail.status || '').toLowerCase();
      return status === 'error' || status === 'failed' ? 'couldnt-finish' : 'finished';
    }
    if (s.failedOutput) return 'couldnt-finish';
    if (s.empty) return 'empty';
    const st = s.status || {};
    const life = lifecycleOf(st);
    if (s.kind === 'note') {
      if (!s.path) return 'starting';
      if (recordsThisNote(st)) return life === 'stopping' ? 'stopping' : life === 'recording' ? 'recording' : 'writing';
      if (jobFor(st, s.path)) return 'writing';
      if (s.recorded) return 'writing';
      return s.outcome || 'off';
    }
    if (life === 'recording' || life === 'stopping') return life;
    if (s.recordingSeen) return 'writing';
    if (s.outcome === 'failed') return 'failed';
    return 'starting';
  }

  // The minute of a line written now, or null when nothing records this note.
  function nowStamp() {
    const st = s.status || {};
    // Lines typed before the engine records stay untimed: they become the Prep block.
    if (s.kind !== 'note' || !recordsThisNote(st) || lifecycleOf(st) !== 'recording') return null;
    if (typeof st.recordingStartedAt === 'number') return T.clock(Date.now() / 1000 - st.recordingStartedAt);
    return '0:00';
  }

  function elapsedOf(st) {
    if (typeof st.recordingStartedAt === 'number') return Date.now() / 1000 - st.recordingStartedAt;
    return null;
  }

  // ----- saving -----

  const draftKey = () => `pellum.note.${s.path}`;
  const notesText = () => T.serialize($('lines').value, s.stamps);
  const titleText = () => $('title').value.trim();
  let draftTimer = 0;
  let saveTimer = 0;
  let saving = null;
  let saveAgain = false;

  function keepDraft() {
    if (!s.path) return;
    const text = JSON.stringify({ title: titleText(), notes: notesText() });
    try {
      window.localStorage.setItem(draftKey(), text);
    } catch (e) {
      // The draft file below still keeps it.
    }
    clearTimeout(draftTimer);
    const key = draftKey();
    draftTimer = setTimeout(() => invoke('cmd_draft_save', { key, text }).catch(() => {}), DRAFT_FILE_MS);
  }

  function dropDraft() {
    if (!s.path) return;
    clearTimeout(draftTimer);
    try {
      window.localStorage.removeItem(draftKey());
    } catch (e) {
      // Nothing stored.
    }
    invoke('cmd_draft_save', { key: draftKey(), text: '' }).catch(() => {});
  }

  // Saves what changed since this window last saw the file, one save at a time. A save
  // asked for while one runs follows it, and every caller waits for the words it asked
  // to save ("Open in Pellum" must not open the note before they are in the file).
  function save() {
    if (s.kind !== 'note' || !s.path || s.discarded) return Promise.resolve();
    clearTimeout(saveTimer);
    if (saving) {
      saveAgain = true;
      return saving;
    }
    saving = (async () => {
      try {
        do {
          saveAgain = false;
          await saveOnce();
        } while (saveAgain && !s.discarded);
      } finally {
        saving = null;
      }
    })();
    return saving;
  }

  async function saveOnce() {
    const notes = notesText();
    const title = titleText();
    const changes = {};
    if (notes !== s.savedNotes) Object.assign(changes, { notes, expected: s.savedNotes });
    if (title !== s.savedTitle) Object.assign(changes, { title, expected_title: s.savedTitle });
    if (!Object.keys(changes).length) return;
    try {
      await invoke('cmd_save_note', { path: s.path, changes });
      s.savedNotes = notes;
      s.savedTitle = title;
      if ($('message').dataset.kind === 'save') hideMessage();
    } catch (e) {
      const where = isMac ? 'They’re kept on this Mac.' : 'They’re kept on this computer.';
      showMessage(`Couldn’t save your last changes: ${reason(e)} ${where}`, 'save');
    }
  }

  function changed() {
    s.touched = true;
    const value = $('lines').value;
    s.stamps = T.restamp(s.lastText, s.stamps, value, nowStamp());
    s.lastText = value;
    drawGutter();
    keepDraft();
    clearTimeout(saveTimer);
    saveTimer = setTimeout(save, SAVE_MS);
  }

  // ----- messages -----

  function showMessage(text, kind = '') {
    const el = $('message');
    s.message = text;
    el.textContent = tr(text);
    el.dataset.kind = kind;
    el.hidden = false;
  }
  function hideMessage() {
    $('message').hidden = true;
    $('message').dataset.kind = '';
  }

  // ----- the gutter: each line's time beside it, measured on a mirror -----

  function drawGutter() {
    const gutter = $('gutter');
    const mirror = $('mirror');
    const lines = $('lines').value.split('\n');
    const labels = T.labels(s.stamps);
    mirror.replaceChildren(
      ...lines.map((line) => {
        const div = document.createElement('div');
        div.textContent = line || '\u200b';
        return div;
      }),
    );
    gutter.replaceChildren();
    const rows = mirror.children;
    for (let i = 0; i < lines.length; i++) {
      const label = labels[i];
      if (!label || !lines[i].trim()) continue;
      const span = document.createElement('span');
      span.textContent = label;
      span.style.top = `${rows[i].offsetTop}px`;
      gutter.append(span);
    }
    const area = $('lines');
    area.style.height = 'auto';
    area.style.height = `${Math.max(72, area.scrollHeight)}px`;
  }

  // ----- recording into a note -----

  // `confirmed`: the user confirmed the disclosure the settings require first.
  async function recordNote(auto, confirmed = false) {
    if (!s.path) return;
    await save();
    s.autoStart = !!auto;
    s.outcome = 'starting';
    s.failure = '';
    s.accepted = false;
    s.stopSent = false;
    render();
    const args = { path: s.path };
    if (confirmed) args.consentConfirmed = true;
    let answer;
    try {
      answer = (await invoke('cmd_record_note', args)) || {};
    } catch (e) {
      s.outcome = 'failed';
      s.failure = reason(e);
      render();
      return;
    }
    s.canAsk = !!answer.canAsk;
    if (answer.status === 'started') s.accepted = true;
    else if (answer.status === 'needsMicrophone') s.outcome = 'needs-mic';
    else if (answer.status === 'alreadyRecording') s.outcome = 'busy';
    else if (answer.status === 'consentRequired') {
      // Nothing records until the user confirms the disclosure here.
      s.outcome = 'consent';
      s.disclosure = typeof answer.disclosure === 'string' ? answer.disclosure.trim() : '';
    } else {
      s.outcome = 'failed';
      s.failure = typeof answer.reason === 'string' ? answer.reason : '';
    }
    render();
  }

  async function stop() {
    if (s.stopSent) return;
    s.stopSent = true;
    render();
    if (s.kind === 'note') await save();
    else await storeLine(true);
    try {
      await invoke('cmd_stop_recording');
    } catch (e) {
      s.stopSent = false;
      showMessage(`Couldn’t stop the recording: ${reason(e)}`);
    }
    render();
  }

  async function undo() {
    s.outcome = 'undone';
    s.undoUntil = 0;
    s.stopSent = true;
    render();
    try {
      await invoke('cmd_stop_recording');
    } catch (e) {
      s.stopSent = false;
      showMessage(`Couldn’t stop the recording: ${reason(e)}`);
    }
  }

  // ----- lines of a meeting recording -----

  // The line being typed is held in a draft file the recording takes at its stop, so
  // a stop from the tray, the pill or the menu, or a closed window, loses nothing.
  const HELD_LINE_KEY = 'pellum.recording.line';
  let heldTimer = 0;
  function holdLine() {
    clearTimeout(heldTimer);
    const text = $('line-box').value.trim();
    heldTimer = setTimeout(() => invoke('cmd_draft_save', { key: HELD_LINE_KEY, text }).catch(() => {}), DRAFT_FILE_MS);
  }

  let storing = false;
  async function storeLine(atStop) {
    const box = $('line-box');
    const text = box.value.trim();
    if (!text || storing) return;
    storing = true;
    try {
      const saved = await invoke('cmd_add_note', { text });
      if (box.value.trim() === text) box.value = '';
      holdLine();
      addSavedLine(typeof saved === 'string' ? saved : `[before] ${text}`);
      hideMessage();
    } catch (e) {
      if (atStop) {
        box.value = '';
        showMessage(`Couldn’t save your last line: ${reason(e)} It was: “${text}”`);
      } else showMessage(`Couldn’t save that line: ${reason(e)} It’s still in the box.`);
    } finally {
      storing = false;
    }
  }

  const savedStamps = [];
  function addSavedLine(saved) {
    const parsed = T.parse(saved);
    const stamp = parsed.stamps[0] || '';
    savedStamps.push(stamp);
    const labels = T.labels(savedStamps);
    const li = document.createElement('li');
    const time = document.createElement('span');
    time.className = 'lb-time';
    time.textContent = labels[labels.length - 1] || '';
    const body = document.createElement('span');
    body.className = 'lb-text';
    body.setAttribute('data-i18n-skip', '');
    body.textContent = parsed.value;
    li.append(time, body);
    $('saved-lines').append(li);
  }

  // ----- the status poll -----

  async function poll() {
    let st;
    try {
      st = (await invoke('cmd_capture_status')) || {};
    } catch (e) {
      return; // the next tick tries again
    }
    const output = st.latestOutput || null;
    if (s.baseline === undefined) s.baseline = fingerprint(output);
    s.status = st;
    const life = lifecycleOf(st);
    if (s.kind === 'note') notePoll(st, life, output);
    else recordingPoll(st, life, output);
    if (pending && s.view !== 'finished') finish(pending.path, pending.output);
    const job = jobFor(st, s.finishedPath || s.path);
    s.jobStarted = job ? job.startedAt || job.createdAt || null : null;
    render();
  }

  function isNew(output) {
    return output && fingerprint(output) !== s.baseline;
  }

  function notePoll(st, life, output) {
    if (recordsThisNote(st)) {
      if (!s.recordingSeen && life === 'recording') {
        s.recordingSeen = true;
        s.recorded = true;
        if (s.outcome === 'starting') s.outcome = null;
        // Lines written before the engine recorded are the note's preparation.
        s.stamps = T.asPrep($('lines').value, s.stamps);
        drawGutter();
        if (s.autoStart) s.undoUntil = Date.now() + UNDO_MS;
        save();
      }
      return;
    }
    if (s.recordingSeen && life === 'idle' && s.touched) save(); // stopped from the pill or the menu bar
    const mine = output && isNew(output) && output.path === s.path ? output : null;
    if (s.accepted && !s.recordingSeen && life === 'idle' && output && isNew(output)) {
      if (output.kind === 'error' || output.kind === 'preserved-capture') {
        s.accepted = false;
        s.outcome = 'failed';
        s.failure = output.detail || '';
        s.baseline = fingerprint(output);
        return;
      }
    }
    if (!mine) {
      // A note that recorded and whose job is gone finishes too.
      if (s.recorded && life === 'idle' && !jobFor(st, s.path) && s.recordingSeen && s.outcome !== 'undone') finish(s.path);
      return;
    }
    s.baseline = fingerprint(mine);
    if (mine.kind === 'note-kept') {
      s.recorded = false;
      s.recordingSeen = false;
      s.accepted = false;
      s.stamps = s.stamps.map(() => '');
      drawGutter();
      s.outcome = s.outcome === 'undone' ? 'undone' : 'kept';
      save();
    } else if (isEmpty(mine)) {
      s.recorded = false;
      s.empty = mine;
    } else if (namesSavedNote(mine)) {
      finish(mine.path, mine);
    } else {
      couldNotFinish(mine);
    }
  }

  // An error, a capture kept for a retry, a saved note that cannot be read, or any other
  // end: a note is the user's to record again with what the program said; a recording
  // says it and offers the meeting it names.
  function couldNotFinish(output) {
    if (s.kind !== 'note') {
      s.failedOutput = output;
      return;
    }
    s.recorded = false;
    s.recordingSeen = false;
    s.accepted = false;
    s.outcome = null;
    s.failure = output.detail || '';
  }

  function recordingPoll(st, life, output) {
    if (life === 'recording' || life === 'stopping') {
      s.recordingSeen = true;
      return;
    }
    if (!output || !isNew(output)) return;
    if (!s.recordingSeen) {
      if (life === 'idle' && (output.kind === 'error' || output.kind === 'preserved-capture')) {
        s.outcome = 'failed';
        s.failure = output.detail || '';
        s.baseline = fingerprint(output);
      }
      return;
    }
    s.baseline = fingerprint(output);
    // Every end of a recording leaves "Writing your notes": the saved note, nothing
    // heard, or what the program said when it could not finish.
    if (namesSavedNote(output)) finish(output.path, output);
    else if (isEmpty(output) || output.kind === 'note-kept') s.empty = output;
    else couldNotFinish(output);
  }

  // Shows the saved note once it reads as written; a note still being written is asked
  // for again at each poll until it is.
  let finishing = false;
  let pending = null; // {path, output}: the note an outcome named, not yet shown
  async function finish(path, output = null) {
    if (finishing || !path) return;
    finishing = true;
    pending = { path, output };
    try {
      let detail;
      try {
        detail = (await invoke('cmd_get_meeting_detail', { path })) || {};
      } catch (e) {
        pending = null;
        if (output) couldNotFinish(output);
        render();
        return;
      }
      if (INCOMPLETE_STATUSES.has(String(detail.status || '').toLowerCase())) return; // still writing
      pending = null;
      if (s.kind !== 'note') await readSpaces(); // the finished note names its space
      s.detail = detail;
      s.finishedPath = path;
      s.recorded = false;
      if (!s.widened) {
        s.widened = true;
        invoke('cmd_libreta_finish').catch(() => {});
      }
      s.view = 'finished';
      drawDocument();
      render();
    } finally {
      finishing = false;
    }
  }

  // ----- "Writing your notes": the stage's line and the four steps -----

  function stageLine(stage) {
    const where = isMac ? 'this Mac' : 'this computer';
    if (stage === 'transcribing') return `Transcribing on ${where}…`;
    if (stage === 'diarizing') return `Transcribed on ${where} · matching speakers…`;
    if (stage === 'summarizing' || stage === 'saving') return `Transcribed on ${where} · finding decisions…`;
    return `Audio saved · transcribing on ${where}`;
  }

  let drawnStage = null;
  function drawStage(st) {
    const jobs = Array.isArray(st.processingJobs) ? st.processingJobs : [];
    const job = jobFor(st, s.finishedPath || s.path) || (s.kind === 'recording' ? jobs[0] : null);
    const stage = String((job && job.stage) || st.processingStage || '').toLowerCase();
    $('stage-line').textContent = stageLine(stage);
    if (stage === drawnStage || !PellumNoteFlow) return;
    drawnStage = stage;
    $('steps').replaceChildren(
      ...PellumNoteFlow.steps(stage).map((step) => {
        const li = document.createElement('li');
        li.className = `lb-step lb-step-${step.state}`;
        li.textContent = step.label;
        if (step.state === 'active') li.setAttribute('aria-current', 'step');
        return li;
      }),
    );
  }

  // ----- the finished note, drawn by the shared document renderer -----

  const ND = PellumNoteDocument;

  // "Ana Souza" stays; "ana.souza@x.org" reads "Ana Souza".
  function personName(who) {
    const text = String(who || '').trim();
    if (!text.includes('@')) return text;
    return text
      .split('@')[0]
      .split(/[._+-]+/)
      .filter(Boolean)
      .map((w) => w.charAt(0).toUpperCase() + w.slice(1))
      .join(' ');
  }
  const firstName = (who) => personName(who).split(/\s+/)[0] || '';

  // The first two names, then " +" and how many more.
  function peopleText(names) {
    const list = names.filter(Boolean);
    if (!list.length) return '';
    const shown = list.slice(0, 2).join(', ');
    return list.length > 2 ? `${shown} +${list.length - 2}` : shown;
  }

  const midnight = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  // "Today, {time}", "Yesterday, {time}" or the date; a date without a time of day
  // stays a date.
  function whenText(value) {
    const dateOnly = typeof value === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(value.trim());
    const date = dateOnly ? new Date(`${value.trim()}T00:00:00`) : new Date(value);
    if (!value || Number.isNaN(date.getTime())) return '';
    const dateText = D.date(date, { month: 'short', day: 'numeric', year: 'numeric' });
    if (dateOnly) return dateText;
    const days = Math.round((midnight(new Date()) - midnight(date)) / 86400000);
    const clock = D.clock(date);
    if (days === 0) return tr('Today, {time}').replace('{time}', clock);
    if (days === 1) return tr('Yesterday, {time}').replace('{time}', clock);
    return dateText;
  }

  const callAppName = (app) => (typeof app === 'string' ? app : (app && (app.name || app.label)) || '');
  const setMeta = (id, text) => {
    $(id).textContent = text || '';
    $(id).hidden = !text;
  };

  const doc = { tab: 'notes', hasTranscript: false, notesText: '', seen: new Set() };

  function drawDocument() {
    const d = s.detail || {};
    $('doc-title').textContent = String(d.title || '').trim() || tr('Untitled note');
    setMeta('doc-when', whenText(d.date));
    setMeta('doc-people', peopleText((Array.isArray(d.attendees) ? d.attendees : []).map(personName)));
    setMeta('doc-app', callAppName(d.call_app));
    const spaceId = (spaces.assignments && spaces.assignments[s.finishedPath]) || spaces.current;
    const space = spaces.list.find((x) => x.id === spaceId);
    setMeta('doc-space', space ? space.name : '');

    const filled = ND.fill(
      {
        notes: $('doc-notes'),
        notesBlock: $('block-notes'),
        summary: $('doc-summary'),
        summaryBlock: $('block-summary'),
        sections: $('doc-sections'),
        fromNotes: $('doc-from-notes'),
        fromNotesBlock: $('block-from-notes'),
        decisions: $('doc-decisions'),
        decisionsBlock: $('block-decisions'),
        tasks: $('doc-tasks'),
        tasksBlock: $('block-tasks'),
      },
      d,
      { onJump: jumpTo },
    );
    const lines = ND.renderTranscript($('doc-transcript'), d, { speakerName });
    doc.hasTranscript = lines > 0;
    doc.notesText = ND.notesText(d);
    $('tab-transcript').hidden = !doc.hasTranscript;
    if (!doc.hasTranscript && doc.tab === 'transcript') selectTab('notes');
    $('caveat').hidden = !filled.hasPellum;

    const note = $('doc-note');
    const status = String(d.status || '').toLowerCase();
    note.hidden = true;
    if (status === 'error' || status === 'failed') {
      note.textContent = 'Pellum couldn’t write the notes for this meeting. The audio and your notes are saved. Open it in Pellum to try again.';
      note.hidden = false;
    } else if (status === 'no-speech') {
      note.textContent = 'Pellum heard no speech in this recording. Your own notes are saved.';
      note.hidden = false;
    } else if (!filled.hasPellum) {
      // The Transcript tab shows only when there is a transcript to read.
      note.textContent = doc.hasTranscript
        ? 'Pellum didn’t write notes for this meeting. The transcript is in the Transcript tab.'
        : 'Pellum didn’t write notes for this meeting, and it has no transcript. Your own notes are saved.';
      note.hidden = false;
    }
    $('copy-notes').disabled = !doc.notesText;
    if (PellumNoteFlow) PellumNoteFlow.reveal(revealBlocks(), doc.seen, { all: true });
  }

  const revealBlocks = () =>
    [
      ['summary', $('block-summary')],
      ['from-notes', $('block-from-notes')],
      ['caveat', $('caveat')],
      ...[...$('doc-sections').children].map((b, i) => [`section-${i}`, b]),
      ['decisions', $('block-decisions')],
      ['tasks', $('block-tasks')],
    ].map(([key, element]) => ({ key, element }));

  function selectTab(name, focus = false) {
    doc.tab = name === 'transcript' && doc.hasTranscript ? 'transcript' : 'notes';
    for (const [tab, panel, id] of [
      ['tab-notes', 'panel-notes', 'notes'],
      ['tab-transcript', 'panel-transcript', 'transcript'],
    ]) {
      const on = doc.tab === id;
      $(tab).setAttribute('aria-selected', on ? 'true' : 'false');
      $(tab).tabIndex = on ? 0 : -1;
      $(panel).hidden = !on;
    }
    if (focus) $(doc.tab === 'notes' ? 'tab-notes' : 'tab-transcript').focus();
  }

  // A time chip lands on the first transcript line at or after its time.
  function jumpTo(seconds) {
    const rows = [...$('doc-transcript').querySelectorAll('[data-seconds]')];
    const target = rows.find((r) => Number(r.dataset.seconds) >= seconds);
    if (!target) return;
    selectTab('transcript');
    for (const r of $('doc-transcript').querySelectorAll('.nd-target')) r.classList.remove('nd-target');
    target.classList.add('nd-target');
    target.focus({ preventScroll: true });
    target.scrollIntoView({ block: 'center' });
  }

  function tabKeys(e) {
    const tabs = ['tab-notes', 'tab-transcript'].filter((id) => !$(id).hidden);
    const at = tabs.indexOf(doc.tab === 'notes' ? 'tab-notes' : 'tab-transcript');
    let next = null;
    if (e.key === 'ArrowRight') next = (at + 1) % tabs.length;
    else if (e.key === 'ArrowLeft') next = (at - 1 + tabs.length) % tabs.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = tabs.length - 1;
    if (next === null) return;
    e.preventDefault();
    selectTab(tabs[next] === 'tab-notes' ? 'notes' : 'transcript', true);
  }


  // ----- drawing -----

  const SENTENCES = {
    'needs-mic': () =>
      s.canAsk
        ? 'Pellum needs your microphone to record this note.'
        : 'No microphone found. Plug one in or choose it in your desktop’s sound settings, then try again.',
    busy: () => 'Pellum is already recording another meeting. This note isn’t part of it.',
    consent: () => 'Require mode is on: make sure everyone gets told this is being recorded, now or as they join.',
    failed: () => (s.failure ? `Recording didn’t start: ${s.failure}` : 'Recording didn’t start. The reason is above.'),
    kept: () => 'Nothing was transcribed. Your note stays as you wrote it.',
    undone: () => 'Recording undone. Your note stays as you wrote it.',
    empty: () => (s.empty && s.empty.detail) || 'Pellum didn’t hear anything to transcribe.',
    off: () => s.failure,
  };
  // A recording's own sentence: why it did not start, nothing heard, or what the program
  // said when it could not finish (a note that finished says it in the document).
  function recordingSentence(p) {
    if (p === 'failed' || p === 'empty') return SENTENCES[p]();
    if (p === 'couldnt-finish' && s.failedOutput) return s.failedOutput.detail || '';
    return '';
  }
  const STEPS = {
    'needs-mic': () => (s.canAsk ? 'Allow microphone' : 'Try again'),
    busy: () => 'Go to recording',
    consent: () => 'I\'ll make sure, start recording',
    failed: () => 'Try again',
    kept: () => 'Start recording',
    undone: () => 'Start recording',
    off: () => 'Record',
  };

  function render() {
    const had = document.activeElement;
    const p = phase();
    document.documentElement.dataset.phase = p;
    const st = s.status || {};
    const recordingLike = p === 'recording' || p === 'stopping';
    const writing = p === 'writing';
    $('note-kind').hidden = s.kind !== 'note' || s.view === 'finished';
    $('recording-kind').hidden = s.kind !== 'recording' || s.view === 'finished';
    $('doc').hidden = s.view !== 'finished';
    $('skeleton').hidden = !writing;
    if (writing && s.jobStarted) {
      const secs = (Date.now() - new Date(s.jobStarted).getTime()) / 1000;
      const slow = secs >= SLOW_WRITING_S;
      $('slow').hidden = !slow;
      if (slow) $('slow-text').textContent = `${T.clock(secs)} so far. Taking longer than usual.`;
    } else $('slow').hidden = true;
    if (writing) drawStage(st);

    // The dock: the recording controls, or the phase's one step.
    $('dock-rec').hidden = !recordingLike;
    $('dock-step').hidden = recordingLike;
    if (recordingLike) {
      const secs = elapsedOf(st);
      $('elapsed').textContent = secs === null ? st.elapsed || '0:00' : elapsedText(secs);
      const undoOpen = s.kind === 'note' && Date.now() < s.undoUntil && p === 'recording';
      $('undo').hidden = !undoOpen;
      $('discard').hidden = undoOpen || s.kind !== 'note';
      $('live-toggle').hidden = undoOpen;
      const stopButton = $('stop');
      const stopping = s.stopSent || p === 'stopping';
      if (wave && wave.paused !== stopping) wave.setPaused(stopping);
      stopButton.disabled = stopping;
      stopButton.textContent = stopping ? 'Stopping…' : 'Stop';
    }
    const sentence = s.kind === 'note' ? (SENTENCES[p] ? SENTENCES[p]() : '') : recordingSentence(p);
    $('sentence').hidden = !sentence;
    $('sentence').textContent = sentence ? tr(sentence) : '';
    const stepLabel = STEPS[p] && s.kind === 'note' ? STEPS[p]() : '';
    const step = $('step');
    step.hidden = !stepLabel;
    step.textContent = stepLabel;
    // A step that would start the recording is off while none can start (a sensitive
    // meeting runs), by the rule every window follows; going to the recording is not.
    const held = p !== 'busy' && PellumMeetingActions.recordingHeld(st);
    step.disabled = held;
    if (held) step.title = PellumMeetingActions.HELD_REASON;
    else step.removeAttribute('title');
    $('step-hint').hidden = p !== 'off';
    $('consent-disclosure').hidden = p !== 'consent';
    $('consent-disclosure').textContent = p === 'consent' ? s.disclosure || '' : '';
    let word = '';
    if (SENTENCES[p] && p !== 'empty' && s.kind === 'note') word = 'Not recording';
    else if (p === 'writing') word = 'Audio saved · transcribing on this Mac';
    else if (p === 'starting') word = 'Starting…';
    else if (p === 'empty') word = 'Nothing to transcribe';
    if (word === 'Audio saved · transcribing on this Mac' && !isMac) word = 'Audio saved · transcribing on this computer';
    $('state-word').textContent = word;
    const finished = p === 'finished' || p === 'couldnt-finish';
    $('copy-notes').hidden = !finished;
    $('open-foot').hidden = !finished;
    if (!recordingLike) $('live-toggle').hidden = true;
    if (!recordingLike && wave && wave.paused) wave.setPaused(false);
    drawChips();
    syncLive();
    keepKeyboard(had);
  }

  // A control the phase hides as it changes (Record, Stop) would take the keyboard with
  // it: the note's field gets it back, so the lines typed next land there.
  function keepKeyboard(had) {
    if (!had || had === document.body || !had.closest('[hidden]')) return;
    const field = s.kind === 'recording' ? $('line-box') : $('lines');
    if (field && !field.closest('[hidden]')) field.focus({ preventScroll: true });
  }

  // ----- the live transcript while recording -----

  const live = { open: false, next: 0, timer: 0, asking: false, lines: 0 };
  try {
    live.open = window.localStorage.getItem(LIVE_KEY) === 'true';
  } catch (e) {
    live.open = false;
  }

  function speakerName(speaker) {
    const who = String(speaker || '').trim();
    if (['you', 'me', 'yo'].includes(who.toLowerCase())) return 'You';
    return who ? who.charAt(0).toUpperCase() + who.slice(1) : '';
  }

  function liveStateText(answer) {
    const state = answer && answer.state;
    if (state === 'off') return 'Live transcript is off. Turn it on in Settings › Notes & AI to read along.';
    if (state === 'unavailable') return (answer.detail && String(answer.detail)) || 'The live transcript isn’t available right now.';
    if (state === 'starting') return 'Starting the live transcript…';
    return live.lines ? '' : 'Listening…';
  }

  async function readLive() {
    if (live.asking) return;
    live.asking = true;
    let answer;
    try {
      answer = (await invoke('cmd_live_transcript_since', { sinceLine: live.next })) || {};
    } catch (e) {
      answer = { state: 'unavailable', detail: reason(e) };
    } finally {
      live.asking = false;
    }
    const box = $('live');
    const list = $('live-lines');
    const follow = box.scrollHeight - box.scrollTop - box.clientHeight <= LIVE_FOLLOW_PX;
    for (const line of Array.isArray(answer.lines) ? answer.lines : []) {
      const li = document.createElement('li');
      const who = speakerName(line.speaker);
      if (who) {
        const name = document.createElement('span');
        name.className = 'lb-speaker';
        name.textContent = who;
        li.append(name);
      }
      li.append(document.createTextNode(String(line.text ?? '')));
      list.append(li);
      live.lines += 1;
    }
    if (typeof answer.next_line === 'number') live.next = answer.next_line;
    const text = liveStateText(answer);
    $('live-state').hidden = !text;
    $('live-state').textContent = tr(text);
    if (follow) box.scrollTop = box.scrollHeight;
  }

  // Shown only while recording and chosen; polled while shown.
  function syncLive() {
    const p = phase();
    const show = live.open && (p === 'recording' || p === 'stopping');
    $('live').hidden = !show;
    $('live-toggle').setAttribute('aria-pressed', live.open ? 'true' : 'false');
    if (show && !live.timer) {
      readLive();
      live.timer = setInterval(readLive, LIVE_MS);
    } else if (!show && live.timer) {
      clearInterval(live.timer);
      live.timer = 0;
    }
  }

  function toggleLive() {
    live.open = !live.open;
    try {
      window.localStorage.setItem(LIVE_KEY, live.open ? 'true' : 'false');
    } catch (e) {
      // The choice holds for this window.
    }
    syncLive();
  }

  // ----- the level wave in the dock: polled while the recording controls show -----

  const wave = PellumWave ? PellumWave.mount($('wave')) : null;

  // ----- chips while writing: start time, people, the linked meeting -----

  function drawChips() {
    const note = s.kind === 'note' && !!s.path && s.view !== 'finished';
    const start = note && s.noteStart ? D.clock(s.noteStart) : '';
    setMeta('start-chip', start);
    const people = s.linked && s.linked.attendees.length ? s.linked.attendees : s.attendees;
    setMeta('people-chip', note ? peopleText(people.map(firstName)) : '');
    const chip = $('link-chip');
    chip.hidden = !note;
    if (s.linked) {
      chip.setAttribute('data-i18n-skip', '');
      chip.textContent = `Meeting: ${s.linked.title}`;
    } else {
      chip.removeAttribute('data-i18n-skip');
      chip.textContent = 'Link a meeting';
    }
  }

  const calendar = { events: [], asked: 0 };
  const isToday = (value) => {
    const d = new Date(value);
    return !Number.isNaN(d.getTime()) && midnight(d) === midnight(new Date());
  };

  async function readCalendar() {
    const asked = ++calendar.asked;
    let events = [];
    try {
      const snap = (await invoke('cmd_calendar_snapshot')) || {};
      events = Array.isArray(snap.events) ? snap.events : [];
    } catch (e) {
      events = [];
    }
    if (asked !== calendar.asked) return; // a newer read decides
    calendar.events = events
      .filter((ev) => ev && isToday(ev.start))
      .sort((a, b) => new Date(a.start) - new Date(b.start));
    if (!$('link-menu').hidden) drawLinkMenu();
  }

  function drawLinkMenu() {
    const list = $('link-list');
    list.replaceChildren();
    if (!calendar.events.length) {
      const empty = document.createElement('p');
      empty.className = 'lb-menu-empty';
      empty.textContent = 'No meetings on your calendar today.';
      list.append(empty);
      return;
    }
    calendar.events.forEach((ev, i) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.setAttribute('role', 'menuitem');
      b.setAttribute('data-i18n-skip', '');
      b.dataset.event = String(i);
      const title = String(ev.title || '').trim() || 'Meeting';
      b.textContent = `${D.clock(ev.start)} · ${title}`;
      if (s.linked && s.linked.title === title) b.setAttribute('aria-current', 'true');
      b.addEventListener('click', () => linkMeeting(ev));
      list.append(b);
    });
  }

  function openLinkMenu() {
    const menu = $('link-menu');
    if (!menu.hidden) {
      menu.hidden = true;
      return;
    }
    $('space-menu').hidden = true;
    drawLinkMenu();
    menu.hidden = false;
    readCalendar();
  }

  // Saves pending words first, then stores the event on the note; an empty title takes
  // the meeting's in the same write, so a failed link changes nothing.
  async function linkMeeting(ev) {
    $('link-menu').hidden = true;
    if (!s.path) return;
    await save();
    const title = String(ev.title || '').trim();
    const attendees = (Array.isArray(ev.attendees) ? ev.attendees : []).map(String);
    const event = { title: title || 'Meeting', attendees };
    const start = new Date(ev.start);
    if (ev.id && ev.calendar_id && ev.start && !Number.isNaN(start.getTime()))
      event.association = {
        id: ev.id,
        account: ev.account ?? null,
        calendar_id: ev.calendar_id,
        start: start.toISOString(),
      };
    const changes = { event };
    const fillTitle = !titleText() && !!title;
    if (fillTitle) Object.assign(changes, { title, expected_title: s.savedTitle });
    try {
      await invoke('cmd_save_note', { path: s.path, changes });
    } catch (e) {
      showMessage(`Couldn’t link the meeting: ${reason(e)}`);
      return;
    }
    if (fillTitle) {
      s.savedTitle = title;
      if (!titleText()) $('title').value = title;
    }
    s.linked = { title: event.title, attendees };
    if ($('message').dataset.kind !== 'save') hideMessage();
    drawChips();
  }

  // ----- the note's space -----

  const spaces = { list: [], current: null, readOnly: false, assignments: {} };

  async function readSpaces() {
    try {
      const state = (await invoke('cmd_spaces_state')) || {};
      spaces.list = Array.isArray(state.spaces) ? state.spaces : [];
      spaces.readOnly = state.read_only === true;
      spaces.assignments = state.assignments && typeof state.assignments === 'object' ? state.assignments : {};
      const assigned = state.assignments && s.path ? state.assignments[s.path] : null;
      if (assigned) spaces.current = assigned;
    } catch (e) {
      spaces.list = [];
    }
    drawSpaceChip();
  }

  function drawSpaceChip() {
    const chip = $('space-chip');
    chip.hidden = s.kind !== 'note' || !s.path || spaces.readOnly || (!spaces.list.length && !spaces.current);
    const space = spaces.list.find((x) => x.id === spaces.current);
    if (space) {
      chip.setAttribute('data-i18n-skip', '');
      chip.textContent = space.name;
    } else {
      chip.removeAttribute('data-i18n-skip');
      chip.textContent = 'Add to a space';
    }
  }

  function openSpaceMenu() {
    const menu = $('space-menu');
    if (!menu.hidden) {
      menu.hidden = true;
      return;
    }
    menu.replaceChildren();
    for (const space of spaces.list) {
      const b = document.createElement('button');
      b.type = 'button';
      b.setAttribute('role', 'menuitem');
      b.setAttribute('data-i18n-skip', '');
      b.dataset.space = space.id;
      b.textContent = space.name;
      b.addEventListener('click', () => moveTo(space.id));
      menu.append(b);
    }
    menu.hidden = false;
  }

  async function moveTo(spaceId) {
    $('space-menu').hidden = true;
    try {
      await invoke('cmd_spaces_assign', { path: s.path, spaceId, fromSuggestion: false });
      spaces.current = spaceId;
      drawSpaceChip();
    } catch (e) {
      showMessage(`Couldn’t move this note: ${reason(e)}`);
    }
  }

  // ----- discard, close, open -----

  function nothingTyped() {
    return !titleText() && !$('lines').value.trim() && !s.linked;
  }

  function askDiscard() {
    const st = s.status || {};
    const secs = elapsedOf(st);
    if (phase() === 'recording' && secs !== null && secs < QUICK_DISCARD_S && nothingTyped()) return discard();
    $('ask-keep').textContent = phase() === 'recording' ? 'Keep recording' : 'Keep note';
    $('ask').hidden = false;
  }

  async function discard() {
    $('ask').hidden = true;
    try {
      await invoke('cmd_discard_note', { path: s.path });
    } catch (e) {
      showMessage(`Couldn’t discard this note: ${reason(e)}`);
      return;
    }
    s.discarded = true;
    clearTimeout(saveTimer);
    dropDraft();
    invoke('cmd_libreta_close').catch(() => {});
  }

  async function closeRequested() {
    if (s.closing) return;
    s.closing = true;
    try {
      if (!s.discarded) {
        if (s.kind === 'note') {
          const st = s.status || {};
          const untouched = s.createdHere && nothingTyped() && !s.recorded && !s.recordingSeen && !s.accepted;
          if (untouched && !recordsThisNote(st)) {
            clearTimeout(saveTimer);
            s.discarded = true;
            dropDraft();
            await invoke('cmd_delete_meeting', { path: s.path, withAudio: true, force: true }).catch(() => {});
          } else await save();
        } else await storeLine(true);
      }
    } finally {
      invoke('cmd_libreta_close').catch(() => {});
      s.closing = false;
    }
  }

  // Escape closes what is open over the note (the discard question keeps it, a menu
  // closes), else the window as its close button does: a running recording folds it
  // into the pill with the page as it is, anything else saves and closes it.
  function escape() {
    const open = ['ask', 'link-menu', 'space-menu'].find((id) => !$(id).hidden);
    if (open) {
      $(open).hidden = true;
      return;
    }
    const p = phase();
    if (p !== 'recording' && p !== 'stopping') return closeRequested();
    if (s.kind === 'note') save();
    invoke('cmd_libreta_close').catch(() => {});
  }

  async function openInPellum() {
    if (s.kind === 'note') await save();
    const failedNote = s.failedOutput && /\.md$/i.test(String(s.failedOutput.path || '')) ? s.failedOutput.path : null;
    const path = s.finishedPath || s.path || failedNote;
    if (path) invoke('cmd_libreta_open_in_pellum', { path }).catch((e) => showMessage(reason(e)));
    else invoke('cmd_show_main_window').catch(() => {});
  }

  async function runStep() {
    const p = phase();
    if (p !== 'busy' && PellumMeetingActions.recordingHeld(s.status)) return;
    hideMessage();
    if (p === 'needs-mic' && s.canAsk) {
      try {
        await invoke('cmd_pellum_request_permission', { kind: 'microphone' });
      } catch (e) {
        showMessage(reason(e));
        return;
      }
      return recordNote(false);
    }
    if (p === 'busy') return invoke('cmd_show_main_window').catch((e) => showMessage(reason(e)));
    return recordNote(false, p === 'consent');
  }

  let copyTimer = 0;
  async function copyNotes() {
    const button = $('copy-notes');
    const text = doc.notesText;
    if (!text) return;
    try {
      await copyText(text);
      button.textContent = 'Copied ✓';
    } catch (e) {
      button.textContent = 'Couldn’t copy';
    }
    clearTimeout(copyTimer);
    copyTimer = setTimeout(() => (button.textContent = 'Copy notes'), COPIED_MS);
  }

  // ----- beginning -----

  const drawRecordingTitle = () => ($('rec-title').textContent = s.recordingTitle || tr('Meeting'));

  // What the libreta wrote in its own words is written again in the new language.
  function sayAgain() {
    if (s.kind === 'recording') drawRecordingTitle();
    if (!$('message').hidden && s.message) $('message').textContent = tr(s.message);
    if (s.view === 'finished') drawDocument();
    render();
  }

  async function begin() {
    let ctx;
    try {
      ctx = (await invoke('cmd_libreta_context')) || {};
    } catch (e) {
      ctx = {};
    }
    s.kind = ctx.kind === 'recording' ? 'recording' : 'note';
    s.generation = ctx.generation ?? null;
    s.attendees = Array.isArray(ctx.attendees) ? ctx.attendees.map(String) : [];
    invoke('cmd_libreta_pinned')
      .then((pinned) => showPinned(pinned === true))
      .catch(() => {});
    if (s.kind === 'recording') {
      s.recordingTitle = ctx.title || '';
      drawRecordingTitle();
    } else if (ctx.path) {
      s.path = ctx.path;
      await loadNote(ctx);
    } else {
      await createNote(ctx);
    }
    if (s.kind === 'note') {
      readSpaces();
      readCalendar();
    }
    render();
    // Only once render has shown the recording's part: a field inside a hidden part takes
    // no focus, and the keyboard then reaches nothing in this window.
    if (s.kind === 'recording') $('line-box').focus();
    poll();
    setInterval(poll, POLL_MS);
    setInterval(() => {
      const p = phase();
      if (p === 'recording' || p === 'stopping' || p === 'writing') render();
    }, POLL_MS);
  }

  async function loadNote(ctx) {
    let title = ctx.title || '';
    let notes = '';
    try {
      const d = (await invoke('cmd_get_meeting_detail', { path: ctx.path })) || {};
      title = d.title || title;
      notes = T.fromDetail(d);
      if (d.date && !Number.isNaN(new Date(d.date).getTime())) s.noteStart = new Date(d.date);
      const linked = d.calendar_event;
      const linkedTitle = typeof linked === 'string' ? linked : linked && linked.title;
      if (linkedTitle) {
        const who = (linked && Array.isArray(linked.attendees) ? linked.attendees : d.attendees) || [];
        s.linked = { title: String(linkedTitle), attendees: (Array.isArray(who) ? who : []).map(String) };
      }
    } catch (e) {
      showMessage(reason(e));
    }
    const parsed = T.parse(notes);
    $('title').value = title;
    $('lines').value = parsed.value;
    s.stamps = parsed.stamps;
    s.lastText = parsed.value;
    s.savedNotes = notes;
    s.savedTitle = title.trim();
    drawGutter();
  }

  async function createNote(ctx) {
    let records = false;
    try {
      const settings = (await invoke('cmd_get_note_settings')) || {};
      records = settings.newNoteRecords === true;
    } catch (e) {
      records = false;
    }
    try {
      const created = await invoke('cmd_create_note', { title: null, event: null });
      s.path = typeof created === 'string' ? created : created && created.path;
      if (!s.path) throw 'no path';
    } catch (e) {
      showMessage(`Couldn’t start a note: ${reason(e)}`);
      return;
    }
    s.createdHere = true;
    s.noteStart = new Date();
    invoke('cmd_libreta_note_created', { path: s.path }).catch(() => {});
    if (ctx && ctx.spaceId) {
      spaces.current = ctx.spaceId;
      invoke('cmd_spaces_assign', { path: s.path, spaceId: ctx.spaceId, fromSuggestion: false }).catch((e) =>
        showMessage(`Couldn’t move this note: ${reason(e)}`));
    }
    $('lines').focus();
    if (!records) return;
    // A new note records on its own only when a recording can start now.
    const status = await invoke('cmd_capture_status').catch(() => null);
    if (!PellumMeetingActions.recordingHeld(status)) recordNote(true);
  }

  function showPinned(on) {
    const pin = $('pin');
    pin.setAttribute('aria-pressed', on ? 'true' : 'false');
    pin.textContent = on ? 'Keep on top: on' : 'Keep on top';
  }

  function wire() {
    $('lines').addEventListener('input', changed);
    $('title').addEventListener('input', () => {
      s.touched = true;
      keepDraft();
      clearTimeout(saveTimer);
      saveTimer = setTimeout(save, SAVE_MS);
    });
    $('title').addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.isComposing) {
        e.preventDefault();
        $('lines').focus();
      }
    });
    $('line-box').addEventListener('input', holdLine);
    $('line-box').addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
      e.preventDefault();
      if (phase() === 'recording') storeLine(false);
    });
    $('stop').addEventListener('click', stop);
    $('undo').addEventListener('click', undo);
    $('discard').addEventListener('click', askDiscard);
    $('ask-discard').addEventListener('click', discard);
    $('ask-keep').addEventListener('click', () => ($('ask').hidden = true));
    $('step').addEventListener('click', runStep);
    $('live-toggle').addEventListener('click', toggleLive);
    $('space-chip').addEventListener('click', openSpaceMenu);
    $('link-chip').addEventListener('click', openLinkMenu);
    $('tabs').addEventListener('keydown', tabKeys);
    $('tab-notes').addEventListener('click', () => selectTab('notes'));
    $('tab-transcript').addEventListener('click', () => selectTab('transcript'));
    $('copy-notes').addEventListener('click', copyNotes);
    $('open-bar').addEventListener('click', openInPellum);
    $('open-foot').addEventListener('click', openInPellum);
    $('read-transcript').addEventListener('click', openInPellum);
    $('pin').addEventListener('click', async () => {
      const on = $('pin').getAttribute('aria-pressed') !== 'true';
      try {
        await invoke('cmd_libreta_set_pinned', { pinned: on });
        showPinned(on);
      } catch (e) {
        showMessage(reason(e));
      }
    });
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && !e.isComposing) {
        e.preventDefault();
        escape();
        return;
      }
      if (!(e.metaKey || e.ctrlKey) || e.altKey) return;
      if (e.key.toLowerCase() === 't' && e.shiftKey) {
        const p = phase();
        if (p === 'recording' || p === 'stopping') {
          e.preventDefault();
          toggleLive();
        } else if (s.view === 'finished' && doc.hasTranscript) {
          e.preventDefault();
          selectTab(doc.tab === 'notes' ? 'transcript' : 'notes', true);
        }
      } else if (e.key.toLowerCase() === 'o' && !e.shiftKey) {
        e.preventDefault();
        openInPellum();
      } else if (e.key === '.' && (phase() === 'recording' || phase() === 'stopping')) {
        e.preventDefault();
        stop();
      }
    });
    let resizeTimer = 0;
    window.addEventListener('pellum:locale', sayAgain);
    window.addEventListener('resize', () => {
      drawGutter();
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => {
        const p = phase();
        if (p === 'finished' || p === 'couldnt-finish' || s.view === 'writing')
          invoke('cmd_libreta_remember_size', { finished: s.view === 'finished' }).catch(() => {});
      }, RESIZE_MS);
    });
    if (shell) {
      shell.listen('libreta:close-requested', closeRequested);
      shell.listen('libreta:open-in-pellum', openInPellum);
      shell.listen('libreta:context', async (e) => {
        const generation = e && e.payload && typeof e.payload === 'object' ? e.payload.generation : e && e.payload;
        if (generation === undefined || generation === s.generation) return;
        // A new note or recording takes this window: keep what it holds first.
        if (s.kind === 'note') await save();
        else await storeLine(true);
        location.reload();
      });
    }
  }

  wire();
  begin();
})();
