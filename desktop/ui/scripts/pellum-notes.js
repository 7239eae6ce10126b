// Standalone notes: New note (made in the libreta), and the note canvas of the meeting
// view in note mode. The canvas saves itself through one save queue per note, each save
// carrying the words it replaces so a window that missed a change refuses instead of
// overwriting; until a save lands, what was typed is also kept in a local draft.
import { invoke, provide, regionCall, regionHas } from './bridge.js';
import { PellumDuration } from './duration.js';
import { PellumNoteTimes } from './note-times.js';
import { $, pellum, pellumWarn, pellumBus, pellumRegion, PellumNotice, failWith, errorInPlace } from './pellum.js';

const NOTE_SAVE_DELAY_MS = 500;
const NOTE_DRAFT_FILE_DELAY_MS = 250;
const NOTE_LOCK_CHECK_MS = 1000;
const NOTE_SAVED = 'Saved on this computer.';

const noteCanvas = {
  path: null,
  savedNotes: '',
  savedTitle: '',
  timer: 0,
  restored: false,
  titleChanged: false,
  edits: 0,
  keepTyped: false,
  stamps: [],
  lastText: '',
  lockTimer: 0,
  locked: false,
  settled: [], // saves of the notes left, for the recent list reload
};

// One per note path: the running save, the change waiting after it, the latest change
// asked for, and what this queue last saved.
const noteQueues = new Map();
const noteDraftTimers = new Map();

function noteTitleValue(text) {
  const title = String(text || '').trim();
  return title === 'Untitled note' ? '' : title;
}

function noteDraftKey(path) {
  return `pellum.note.${path}`;
}

function noteReadLocalDraft(path) {
  try {
    const raw = window.localStorage.getItem(noteDraftKey(path));
    if (!raw) return null;
    const draft = JSON.parse(raw);
    return draft && typeof draft === 'object' ? draft : null;
  } catch {
    return null;
  }
}

function noteKeepDraft(change) {
  const text = JSON.stringify({ title: change.title, notes: change.notes });
  try {
    window.localStorage.setItem(noteDraftKey(change.path), text);
  } catch {
    // Storage refused: the draft file still holds it.
  }
  clearTimeout(noteDraftTimers.get(change.path));
  noteDraftTimers.set(
    change.path,
    setTimeout(() => {
      noteDraftTimers.delete(change.path);
      invoke('cmd_draft_save', { key: noteDraftKey(change.path), text }).catch((e) => pellumWarn('note draft', e));
    }, NOTE_DRAFT_FILE_DELAY_MS),
  );
}

function noteDropDraft(path) {
  try {
    window.localStorage.removeItem(noteDraftKey(path));
  } catch {
    // Nothing stored.
  }
  clearTimeout(noteDraftTimers.get(path));
  noteDraftTimers.delete(path);
  invoke('cmd_draft_save', { key: noteDraftKey(path), text: '' }).catch((e) => pellumWarn('note draft', e));
}

// --- the fields ------------------------------------------------------------------

function noteFieldsChange() {
  const value = $('note-lines').value;
  return {
    path: noteCanvas.path,
    notes: PellumNoteTimes.serialize(value, noteCanvas.stamps),
    title: noteTitleValue($('note-title').value),
    edits: noteCanvas.edits,
  };
}

function noteFill(notes, title) {
  const parsed = PellumNoteTimes.parse(notes);
  $('note-title').value = title;
  $('note-lines').value = parsed.value;
  noteCanvas.stamps = parsed.stamps;
  noteCanvas.lastText = parsed.value;
  noteDrawGutter();
}

function noteFieldsDiffer() {
  if (!noteCanvas.path) return false;
  const change = noteFieldsChange();
  return change.notes !== noteCanvas.savedNotes || change.title !== noteCanvas.savedTitle;
}

function noteLine(text, tone = 'neutral') {
  const line = $('note-save-line');
  line.hidden = !text;
  line.dataset.tone = tone;
  line.textContent = text;
}

// Each line's time at the top of the line, measured on a mirror that wraps like the editor.
function noteDrawGutter() {
  const gutter = $('note-gutter');
  const labels = noteCanvas.stamps.map((s) => (s && s !== 'before' ? s : ''));
  if (!labels.some(Boolean)) {
    gutter.replaceChildren();
    gutter.hidden = true;
    return;
  }
  gutter.hidden = false;
  const editor = $('note-lines');
  const mirror = $('note-mirror');
  mirror.style.width = `${editor.clientWidth}px`;
  const lines = editor.value.split('\n');
  mirror.replaceChildren(
    ...lines.map((line) => {
      const div = document.createElement('div');
      div.textContent = line || ' ';
      return div;
    }),
  );
  const tops = [...mirror.children].map((d) => d.offsetTop);
  gutter.replaceChildren(
    ...labels.map((label, i) => {
      const span = document.createElement('span');
      span.textContent = label;
      span.style.top = `${tops[i] || 0}px`;
      return span;
    }),
  );
  editor.style.height = 'auto';
  editor.style.height = `${editor.scrollHeight}px`;
}

// --- saving ----------------------------------------------------------------------

function noteQueue(path) {
  let queue = noteQueues.get(path);
  if (!queue) {
    queue = { running: null, next: null, latest: null, savedNotes: noteCanvas.savedNotes, savedTitle: noteCanvas.savedTitle };
    noteQueues.set(path, queue);
  }
  return queue;
}

function noteEnqueue(change) {
  const queue = noteQueue(change.path);
  queue.latest = change;
  if (queue.running) {
    queue.next = change;
    return queue.running;
  }
  queue.running = noteRunQueue(queue, change).finally(() => {
    queue.running = null;
    if (!queue.next) noteQueues.delete(change.path);
  });
  return queue.running;
}

// Answers true when something was written.
async function noteRunQueue(queue, first) {
  let change = first;
  let wrote = false;
  while (change) {
    const path = change.path;
    const changes = {};
    if (change.notes !== queue.savedNotes) Object.assign(changes, { notes: change.notes, expected: queue.savedNotes });
    if (change.title !== queue.savedTitle) Object.assign(changes, { title: change.title, expected_title: queue.savedTitle });
    const onNote = () => noteCanvas.path === path;
    if (!Object.keys(changes).length) {
      if (!queue.next) noteDropDraft(path);
    } else {
      if (onNote()) noteLine('Saving…', 'progress');
      try {
        await invoke('cmd_save_note', { path, changes });
      } catch (error) {
        queue.next = null;
        if (onNote()) errorInPlace($('note-save-line'), error);
        if (onNote()) $('note-save-line').dataset.tone = 'attention';
        else {
          const title = change.title || 'Untitled note';
          PellumNotice(
            `Pellum couldn’t save your last changes to “${title}”. They’re kept on this computer; open the note to save them.`,
            'error',
          );
        }
        return wrote;
      }
      wrote = true;
      queue.savedNotes = change.notes;
      queue.savedTitle = change.title;
      document.dispatchEvent(new CustomEvent('pellum:note-saved', { detail: { path } }));
      if (onNote()) {
        noteCanvas.savedNotes = change.notes;
        if ('title' in changes) noteCanvas.titleChanged = true;
        noteCanvas.savedTitle = change.title;
        noteUpdateDetail(change);
        if (noteCanvas.edits === change.edits) noteDropDraft(path);
        noteLine(noteCanvas.restored ? `Recovered what you were writing. ${NOTE_SAVED}` : NOTE_SAVED, 'done');
        noteCanvas.restored = false;
      } else if (!queue.next) noteDropDraft(path);
    }
    change = queue.next;
    queue.next = null;
  }
  return wrote;
}

// The open detail follows the saved words: its Notes section and its title.
function noteUpdateDetail(change) {
  const detail = pellum.detail;
  if (!detail || detail.path !== change.path) return;
  PellumNoteTimes.intoDetail(detail, change.notes);
  detail.title = change.title || 'Untitled note';
}

function noteSaveNow() {
  clearTimeout(noteCanvas.timer);
  noteCanvas.timer = 0;
  if (!noteCanvas.path) return Promise.resolve(false);
  return noteEnqueue(noteFieldsChange());
}

function noteTyped() {
  if (!noteCanvas.path || noteCanvas.locked) return;
  noteCanvas.edits++;
  const value = $('note-lines').value;
  // This window never records into a note: new lines get no time, edited ones keep theirs.
  noteCanvas.stamps = PellumNoteTimes.restamp(noteCanvas.lastText, noteCanvas.stamps, value, null);
  noteCanvas.lastText = value;
  noteDrawGutter();
  const change = noteFieldsChange();
  noteKeepDraft(change);
  clearTimeout(noteCanvas.timer);
  if (!noteBlocked(noteCanvas.path)) noteCanvas.timer = setTimeout(noteSaveNow, NOTE_SAVE_DELAY_MS);
}

function noteBlocked(path) {
  return !!regionCall('meetingWasDeletedHere', path);
}

// --- opening and leaving -------------------------------------------------------------

// Leaves the canvas, saving what is pending; the recent list follows once it settled.
function leaveNoteCanvas() {
  const path = noteCanvas.path;
  if (!path) return Promise.resolve();
  const pending = noteCanvas.timer || noteFieldsDiffer() || noteQueues.get(path)?.running;
  const titleChanged = noteCanvas.titleChanged;
  const saving = pending ? noteSaveNow() : Promise.resolve(false);
  clearTimeout(noteCanvas.timer);
  noteCanvas.timer = 0;
  noteCanvas.path = null;
  noteCanvas.titleChanged = false;
  noteCanvas.keepTyped = false;
  clearInterval(noteCanvas.lockTimer);
  regionCall('spacesRenderChip', $('note-space'), null);
  $('note-canvas').hidden = true;
  delete $('result-view').dataset.mode;
  return Promise.resolve(saving).then((wrote) => {
    if (wrote || titleChanged) regionCall('loadRecentMeetings');
  });
}

// Shows a note's detail on the canvas (note mode of the meeting view).
async function showNoteCanvas(detail, { focus = false } = {}) {
  if (!detail || !detail.path) return;
  const path = detail.path;
  if (noteCanvas.path && noteCanvas.path !== path) leaveNoteCanvas();
  $('result-view').dataset.mode = 'note';
  $('note-canvas').hidden = false;
  const same = noteCanvas.path === path;
  const editor = $('note-lines');
  const typing = document.activeElement === editor || document.activeElement === $('note-title');
  if (same && (noteFieldsDiffer() || noteCanvas.keepTyped || typing)) {
    noteCanvas.keepTyped = false;
    noteDrawLink();
    regionCall('spacesRenderChip', $('note-space'), detail);
    noteLock();
    return;
  }
  const notes = PellumNoteTimes.fromDetail(detail);
  const title = noteTitleValue(detail.title);
  const queue = noteQueues.get(path);
  noteCanvas.path = path;
  if (queue && queue.running) {
    // A save of this note is still under way: its words, not the file from before them.
    noteCanvas.savedNotes = queue.savedNotes;
    noteCanvas.savedTitle = queue.savedTitle;
    noteFill(queue.latest ? queue.latest.notes : notes, queue.latest ? queue.latest.title : title);
  } else {
    noteCanvas.savedNotes = notes;
    noteCanvas.savedTitle = title;
    noteFill(notes, title);
  }
  noteDrawLink();
  regionCall('spacesRenderChip', $('note-space'), detail);
  if (same) {
    noteLock();
    return;
  }
  noteCanvas.edits = 0;
  noteCanvas.restored = false;
  noteCanvas.titleChanged = false;
  noteCanvas.keepTyped = false;
  noteLine(notes || title ? NOTE_SAVED : 'Your note saves itself as you type.');
  clearInterval(noteCanvas.lockTimer);
  noteCanvas.lockTimer = setInterval(noteLock, NOTE_LOCK_CHECK_MS);
  noteLock();
  if (focus) (title ? editor : $('note-title')).focus({ preventScroll: true });
  if (!queue || !queue.running) await noteRecover(path);
}

async function noteRecover(path) {
  let draft = noteReadLocalDraft(path);
  if (!draft) {
    try {
      const text = await invoke('cmd_draft_load', { key: noteDraftKey(path) });
      const parsed = typeof text === 'string' && text ? JSON.parse(text) : null;
      draft = parsed && typeof parsed === 'object' ? parsed : null;
    } catch {
      draft = null;
    }
  }
  if (!draft || noteCanvas.path !== path || noteCanvas.edits) return;
  const notes = typeof draft.notes === 'string' ? draft.notes : '';
  const title = noteTitleValue(draft.title);
  if (notes === noteCanvas.savedNotes && title === noteCanvas.savedTitle) {
    noteDropDraft(path);
    return;
  }
  noteFill(notes, title);
  if (noteBlocked(path)) {
    noteLine('Your text is kept here. Editing is paused until deletion is resolved.', 'attention');
    return;
  }
  noteCanvas.restored = true;
  noteLine('Recovered what you were writing. Saving…', 'progress');
  noteSaveNow();
}

// --- the libreta lock ---------------------------------------------------------------

// Whether the open note records in the libreta (or a job writes it): the fields lock.
function noteLockFromStatus(status) {
  const path = noteCanvas.path;
  if (!path) return false;
  const s = status || pellum.status || {};
  // Named as the recording note in any phase: recording, or being prepared or stopped.
  const inLibreta = s.recordingNote === path;
  const writing = Array.isArray(s.processingJobs) && s.processingJobs.some((j) => j && j.outputPath === path);
  const locked = !!(inLibreta || writing || noteBlocked(path));
  noteCanvas.locked = locked;
  $('note-title').readOnly = locked;
  $('note-lines').readOnly = locked;
  $('note-lock').hidden = !(inLibreta || writing);
  noteSuggestLink(inLibreta && s.recording === true);
  return locked;
}

function noteLock() {
  noteLockFromStatus(pellum.status);
}

// --- linking a meeting ------------------------------------------------------------

const noteLinkLater = new Set(); // notes whose "Link to …?" was answered Not now

// The meeting a note is linked to: {title, id, calendar_id} or null.
function noteLinked(detail) {
  const linked = detail && detail.calendar_event;
  const association = (detail && detail.calendar_association) || (linked && typeof linked === 'object' ? linked.association : null) || {};
  const title = typeof linked === 'string' ? linked : linked && typeof linked.title === 'string' ? linked.title : '';
  if (!title && !association.id) return null;
  return { title, id: association.id || '', calendarId: association.calendar_id || '' };
}

function noteTodayEvents() {
  const events = (pellum.calendar && Array.isArray(pellum.calendar.events) && pellum.calendar.events) || [];
  const now = new Date();
  return events.filter((event) => {
    const start = new Date(event && event.start);
    return !Number.isNaN(start.getTime()) && start.toDateString() === now.toDateString();
  });
}

function noteEventTime(event) {
  return PellumDuration.clock(event.start);
}

function noteIsLinkedTo(event, linked) {
  if (!linked) return false;
  if (linked.id && event.id) return linked.id === event.id && (!linked.calendarId || linked.calendarId === event.calendar_id);
  return !!linked.title && linked.title === event.title;
}

function noteDrawLink() {
  const detail = pellum.detail && pellum.detail.path === noteCanvas.path ? pellum.detail : null;
  const linked = noteLinked(detail);
  $('note-link-chip').textContent = linked ? `Meeting: ${linked.title || 'Meeting'}` : 'Link a meeting';
  $('note-unlink').hidden = !linked;
  const list = $('note-link-list');
  const events = noteTodayEvents();
  if (!events.length) {
    const empty = document.createElement('p');
    empty.className = 'hint';
    const connected = pellum.calendar && (pellum.calendar.calendars || []).length + (pellum.calendar.sources || []).length > 0;
    empty.textContent = connected ? 'No meetings on your calendar today.' : 'Connect a calendar in Settings to link a meeting.';
    list.replaceChildren(empty);
    return;
  }
  list.replaceChildren(
    ...events.map((event) => {
      const item = document.createElement('button');
      item.type = 'button';
      item.className = 'menu-item';
      item.setAttribute('aria-pressed', String(noteIsLinkedTo(event, linked)));
      item.setAttribute('data-i18n-skip', '');
      item.textContent = `${noteEventTime(event)} · ${event.title || 'Meeting'}`;
      item.addEventListener('click', () => noteLink(event));
      return item;
    }),
  );
}

function noteEventRecord(event) {
  const record = {
    title: event.title || 'Meeting',
    attendees: (Array.isArray(event.attendees) ? event.attendees : []).map(String),
  };
  const start = new Date(event.start);
  if (event.id && event.calendar_id && !Number.isNaN(start.getTime())) {
    record.association = { id: event.id, account: event.account || '', calendar_id: event.calendar_id, start: start.toISOString() };
  }
  return record;
}

// Links (or with no event unlinks) the open note; words typed meanwhile win.
async function noteLink(event) {
  const path = noteCanvas.path;
  // Linking changes no words, so a note the libreta records may link (that is when the
  // suggestion offers it); a note being deleted may not.
  if (!path || noteBlocked(path)) return;
  const edits = noteCanvas.edits;
  try {
    await noteSaveNow();
    await invoke('cmd_save_note', { path, changes: { event: event ? noteEventRecord(event) : null } });
  } catch (error) {
    failWith(event ? 'Could not link the meeting' : 'Could not unlink the meeting', error);
    return;
  }
  $('note-link').open = false;
  $('note-link-suggest').hidden = true;
  if (noteCanvas.edits !== edits) noteCanvas.keepTyped = true;
  if (regionHas('refreshOpenMeeting')) await regionCall('refreshOpenMeeting');
  else {
    try {
      const detail = await invoke('cmd_get_meeting_detail', { path });
      if (noteCanvas.path === path && detail) {
        pellum.detail = detail;
        await showNoteCanvas(detail);
      }
    } catch (error) {
      pellumWarn('note detail', error);
    }
  }
  noteDrawLink();
  PellumNotice(event ? `Linked to ${event.title || 'the meeting'}.` : 'Meeting unlinked.');
}

// While the libreta records an unlinked note, a meeting happening now is offered.
function noteSuggestLink(recording) {
  const box = $('note-link-suggest');
  const path = noteCanvas.path;
  const detail = pellum.detail && pellum.detail.path === path ? pellum.detail : null;
  if (!recording || !path || noteLinked(detail) || noteLinkLater.has(path)) {
    box.hidden = true;
    return;
  }
  const now = Date.now();
  const event = noteTodayEvents().find((e) => {
    const start = new Date(e.start).getTime();
    const end = e.end ? new Date(e.end).getTime() : start + 60 * 60000;
    return start - 5 * 60000 <= now && now <= start + 5 * 60000 ? now < end : false;
  });
  if (!event) {
    box.hidden = true;
    return;
  }
  $('note-link-suggest-text').textContent = `Link to ${event.title || 'Meeting'}?`;
  box.dataset.eventId = event.id || '';
  box.hidden = false;
  $('note-link-accept').onclick = () => noteLink(event);
}

// --- New note ------------------------------------------------------------------------

async function newNote() {
  // The Library's space, or the space of the meeting on screen.
  let spaceId = null;
  if (pellum.view === 'saved') spaceId = pellum.space || null;
  else if (pellum.view === 'result' && pellum.detail && pellum.detail.path) {
    const filed = regionCall('spacesOfPath', pellum.detail.path);
    spaceId = (filed && filed.id) || null;
  }
  try {
    await invoke('cmd_libreta_new_note', { spaceId, fromMain: true });
  } catch (error) {
    failWith('Could not open a new note', error);
  }
}

// --- "New note starts recording" -------------------------------------------------------

// Draws the switch into `host` (Settings › Notes & AI › Notes places it) and reads it;
// anything but true, or a failed read, is off.
async function noteSettingsMount(host) {
  if (!host) return;
  const row = document.createElement('label');
  row.className = 'settings-row note-records-row';
  const title = document.createElement('span');
  title.className = 'settings-row-title';
  title.textContent = 'New note starts recording';
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.className = 'note-records';
  box.setAttribute('role', 'switch');
  const hint = document.createElement('p');
  hint.className = 'hint';
  hint.textContent = 'Ctrl+N opens a note and records your microphone and call audio while you write. Off: a blank note with Record.';
  const line = document.createElement('p');
  line.className = 'status-line note-records-line';
  line.hidden = true;
  row.append(title, box);
  host.replaceChildren(row, hint, line);
  box.addEventListener('change', async () => {
    const wanted = box.checked;
    line.hidden = true;
    try {
      await invoke('cmd_set_note_settings', { settings: { newNoteRecords: wanted } });
    } catch (error) {
      await noteSettingsRead(box);
      errorInPlace(line, error, 'Couldn’t save this');
    }
  });
  await noteSettingsRead(box);
}

async function noteSettingsRead(box) {
  let on = false;
  try {
    const settings = await invoke('cmd_get_note_settings');
    on = !!settings && settings.newNoteRecords === true;
  } catch (error) {
    pellumWarn('note settings', error);
  }
  box.checked = on;
}

pellumRegion('notes', {
  init() {
    $('note-lines').addEventListener('input', noteTyped);
    $('note-title').addEventListener('input', noteTyped);
    $('note-lines').addEventListener('blur', () => {
      if (noteCanvas.timer) noteSaveNow();
    });
    $('note-title').addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        const editor = $('note-lines');
        editor.focus();
        editor.setSelectionRange(0, 0);
      }
    });
    $('note-show-libreta').addEventListener('click', () =>
      invoke('cmd_libreta_show').catch((error) => failWith('Could not show the libreta', error)),
    );
    document.addEventListener('visibilitychange', () => {
      if (document.hidden && noteCanvas.timer) noteSaveNow();
    });
    window.addEventListener('resize', () => {
      if (noteCanvas.path) noteDrawGutter();
    });
    pellumBus.on('status', (status) => noteLockFromStatus(status));
    pellumBus.on('calendar', () => {
      if (noteCanvas.path) noteDrawLink();
    });
    $('note-unlink').addEventListener('click', () => noteLink(null));
    $('note-link-later').addEventListener('click', () => {
      if (noteCanvas.path) noteLinkLater.add(noteCanvas.path);
      $('note-link-suggest').hidden = true;
    });
    pellumBus.on('show', (view) => {
      if (view !== 'result') leaveNoteCanvas();
    });
  },
});

provide({ leaveNoteCanvas, showNoteCanvas, noteLockFromStatus, noteLink, newNote, noteSettingsMount });
