// The meeting document of the main window (the `result` view): opening a meeting with
// its request number, drawing its notes and transcript through PellumNoteDocument, the
// tabs, transcript search, the "Writing your notes" line, and what the person can do
// with it: edit Pellum's sections, regenerate, add a note, copy, delete, share and
// follow up. Every write of one meeting is tracked per path, so a deletion waits for
// them and a path whose deletion needs another try accepts none.
import { invoke, listen, provide, regionCall, regionHas } from './bridge.js';
import * as PellumClipboard from './clipboard.js';
import { PellumDuration } from './duration.js';
import { PellumNoteFlow } from './note-flow.js';
import { PellumPostMeeting } from './post-meeting.js';
import { PellumTranscriptLink } from './transcript-link.js';
import { PellumErrors } from './user-errors.js';
import { $, pellum, pellumWarn, pellumBus, pellumRegion, screenEngineText, PellumNotice, failWith, shellRunErrorAction, show } from './pellum.js';
import { PellumNoteDocument } from './note-document.js';

const meetingDoc = () => PellumNoteDocument;

const MEETING_EDITABLE = ['summary', 'decisions', 'action items', 'open questions', 'commitments'];
const MEETING_WRITABLE = ['', 'complete', 'transcript-only', 'partial', 'needs-review', 'degraded'];
const MEETING_ADD_NOTE = ['', 'complete', 'transcript-only', 'partial', 'needs-review'];
const MEETING_FORMATS = [
  ['meeting', 'General'],
  ['1-on-1', '1:1'],
  ['customer-call', 'Customer call'],
  ['interview', 'Interview'],
];
const MEETING_LANGUAGES = [
  ['auto', 'Automatic'],
  ['en', 'English'],
  ['es', 'Spanish'],
  ['pt', 'Portuguese'],
  ['fr', 'French'],
  ['de', 'German'],
  ['it', 'Italian'],
  ['zh', 'Chinese'],
  ['ja', 'Japanese'],
];
const MEETING_STAGE_LINES = {
  transcribing: 'Transcribing on this computer…',
  diarizing: 'Transcribed on this computer · matching speakers…',
  summarizing: 'Transcribed on this computer · finding decisions…',
  saving: 'Transcribed on this computer · finding decisions…',
};
const MEETING_STAGE_DEFAULT = 'Audio saved · transcribing on this computer';
const MEETING_BLOCKED =
  'Deletion needs another try. Your text is kept here; editing is paused until deletion is resolved.';
const MEETING_BLOCKED_GONE = 'This item is no longer available. Deletion needs another try to finish cleaning up its saved files.';
const MEETING_DELETE_WAIT = 'Wait until recording and processing finish to delete this.';

// What this region remembers across meetings and redraws.
const meetingState = {
  path: null, // the meeting drawn now
  visit: 0, // bumped each time another meeting (or the same one again) is opened
  tab: 'notes',
  fill: null, // the last answer of PellumNoteDocument.fill
  seen: new Map(), // path → keys of the blocks already shown
  drafts: new Map(), // `${path}\n${heading}` → edit draft
  regenerating: new Set(),
  lastError: new Map(), // path → the last regeneration error (a UserError)
  message: new Map(), // path → the last generation message
  deleting: new Set(),
  deleted: new Set(),
  recovery: new Map(), // path → {record, gone}
  versions: new Map(),
  writes: new Map(), // path → Set of write promises in flight
  pendingToast: null, // a path whose deletion still needs another try, shown on the next view
  confirm: null, // 'delete' | 'discard' while the in-place question shows
  cloudAsk: null, // {path, provider, model, visit}: the first press of a cloud regeneration
  language: 'auto',
  matches: [],
  match: -1,
  followUp: null, // {path, group}
  addNoteOpen: false,
  renaming: null, // the path whose title edit is open
  mcpRequest: 0,
  mcpPath: null,
  noteShown: false, // the last open was a note, drawn by the note canvas
};

const meetingEl = (tag, className, text) => {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
};
const meetingStatusOf = (detail) => String((detail && detail.status) || '').toLowerCase();
const meetingIsNote = (detail) => String((detail && (detail.content_type || detail.contentType)) || '').toLowerCase() === 'note';
const meetingDetail = () => (pellum.detail && pellum.detail.path === meetingState.path ? pellum.detail : null);
const meetingBlocked = (path) => meetingState.deleting.has(path) || meetingState.recovery.has(path) || meetingState.deleted.has(path);
const meetingNoun = (detail) => (meetingIsNote(detail) ? 'note' : 'meeting');

// --- writes and their tracking ------------------------------------------------

// Runs one write of a meeting, refused while the path is blocked; deletion waits for it.
function meetingWrite(path, work) {
  if (meetingBlocked(path)) return Promise.reject(meetingState.recovery.has(path) ? MEETING_BLOCKED : MEETING_DELETE_WAIT);
  if (!meetingState.writes.has(path)) meetingState.writes.set(path, new Set());
  const set = meetingState.writes.get(path);
  const run = Promise.resolve().then(work);
  const settled = run.catch(() => {});
  set.add(settled);
  settled.then(() => set.delete(settled));
  return run;
}

async function meetingWritesSettled(path) {
  const set = meetingState.writes.get(path);
  while (set && set.size) await Promise.allSettled([...set]);
}

// --- opening ------------------------------------------------------------------

// Opens a meeting or a note by path. Only the newest request draws; a path being
// deleted (or deleted here) draws nothing.
async function openMeeting(path, { focus = true, reveal = false, origin = null } = {}) {
  if (!path || meetingState.deleted.has(path) || meetingState.deleting.has(path)) return;
  const request = ++pellum.detailRequest;
  if (origin) pellum.origin = origin;
  else if (pellum.view !== 'result') pellum.origin = { view: pellum.view, space: pellum.space };
  // Back comes to this scroll offset and this row of the view left for the meeting.
  if (pellum.view !== 'result' && pellum.origin.view === pellum.view)
    pellum.origin = { ...pellum.origin, scroll: window.scrollY, path };
  const fresh = pellum.view !== 'result' || meetingState.path !== path;
  let detail;
  try {
    detail = await invoke('cmd_get_meeting_detail', { path });
  } catch (error) {
    if (request === pellum.detailRequest) failWith('Could not open this meeting', error, () => openMeeting(path, { focus, reveal, origin }));
    return;
  }
  if (request !== pellum.detailRequest) return;
  if (!detail || typeof detail !== 'object' || meetingState.deleted.has(path) || meetingState.deleting.has(path)) return;
  if (!detail.path) detail = { ...detail, path };
  if (meetingIsNote(detail)) {
    pellum.detail = detail;
    meetingState.path = detail.path;
    meetingState.noteShown = true;
    meetingHideDocument();
    if (pellum.view !== 'result') show('result', focus);
    regionCall('showNoteCanvas', detail, { focus });
    return;
  }
  if (pellum.view !== 'result') show('result', focus);
  // A note shown before in this view used the note canvas; the meeting takes its place.
  else if (meetingState.noteShown) regionCall('leaveNoteCanvas');
  meetingState.noteShown = false;
  meetingRender(detail, { fresh, reveal, focus });
}

// Reads the open meeting again (after a save, an event, a regeneration).
function refreshOpenMeeting(options = {}) {
  const path = meetingState.path;
  if (!path || pellum.view !== 'result') return Promise.resolve();
  return openMeeting(path, { focus: false, origin: pellum.origin, ...options });
}

function meetingHideDocument() {
  const doc = $('meeting-doc');
  if (doc) doc.hidden = true;
  const group = $('followup');
  if (group) group.hidden = true;
  // A hidden meeting's chip no longer follows changes to the spaces.
  regionCall('spacesRenderChip', $('meeting-space'), null);
}

// --- drawing ------------------------------------------------------------------

function meetingDateText(value) {
  const text = String(value || '');
  const d = new Date(text);
  if (!text || !Number.isFinite(d.getTime())) return [text];
  const dateOnly = /^\d{4}-\d{2}-\d{2}$/.test(text);
  const day = dateOnly ? new Date(`${text}T12:00:00`) : d;
  const now = new Date();
  const midnight = (x) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const days = Math.round((midnight(now) - midnight(day)) / 86400000);
  const name =
    days === 0 ? 'Today' : days === 1 ? 'Yesterday' : PellumDuration.date(day, { month: 'long', day: 'numeric', year: 'numeric' });
  return dateOnly ? [name] : [name, `, ${PellumDuration.clock(d)}`];
}

function meetingBadge(detail, hasPellum) {
  const status = meetingStatusOf(detail);
  if (status === 'transcript-only') return ['Transcript saved', 'neutral'];
  if (status === '' || status === 'complete') return hasPellum ? ['Saved · ready to review', 'done'] : ['Transcript saved', 'neutral'];
  if (status === 'processing' || status === 'pending') return ['Preparing your notes', 'progress'];
  if (status === 'error' || status === 'failed') return ['Couldn’t finish', 'failed'];
  return ['Saved · needs review', 'attention'];
}

function meetingSpeakerName(detail) {
  const map = new Map();
  for (const entry of Array.isArray(detail.speaker_map) ? detail.speaker_map : []) {
    if (entry && entry.speaker_label && entry.name) map.set(String(entry.speaker_label), String(entry.name));
  }
  return (label) => map.get(label) || label;
}

// A different meeting resets its transients; the same one keeps them across redraws.
function meetingReset() {
  meetingState.confirm = null;
  meetingState.cloudAsk = null;
  meetingState.language = 'auto';
  meetingState.tab = 'notes';
  meetingState.addNoteOpen = false;
  meetingShowRename(false);
  for (const menu of document.querySelectorAll('#meeting-doc details[open]')) menu.open = false;
  for (const line of document.querySelectorAll('#meeting-doc .menu-panel .status-line')) {
    line.hidden = true;
    line.replaceChildren();
  }
  const search = $('meeting-search');
  if (search) search.value = '';
  const language = $('meeting-language');
  if (language) language.value = 'auto';
  meetingDrawWebItems(null);
}

// "Open on the web" and "Copy link for me" of a synced meeting, from the cloud region.
function meetingDrawWebItems(event) {
  const host = $('meeting-web-items');
  if (!host) return;
  const path = event && event.detail ? event.detail.path : null;
  const items = path && path === meetingState.path ? regionCall('PellumCloudStatus.webItems') : null;
  const list = Array.isArray(items) ? items : [];
  host.replaceChildren(...list);
  host.hidden = !list.length;
}

function meetingRender(detail, { fresh = false, reveal = false, focus = false } = {}) {
  const D = meetingDoc();
  const path = detail.path;
  const other = meetingState.path !== path;
  if (other || fresh) meetingState.visit += 1;
  if (other) meetingReset();
  meetingState.path = path;
  pellum.detail = detail;
  const doc = $('meeting-doc');
  doc.hidden = false;
  const status = meetingStatusOf(detail);

  // The cloud mark beside the title stays while the same meeting redraws.
  const title = $('meeting-title');
  const mark = other ? null : title.querySelector(':scope > .cloud-mark');
  title.textContent = String(detail.title || '').trim() || 'Untitled meeting';
  if (mark) title.append(mark);
  meetingDrawMeta(detail);

  const filled = D.fill(
    {
      notes: $('meeting-notes'),
      notesBlock: $('meeting-notes-block'),
      summary: $('meeting-summary'),
      summaryBlock: $('meeting-summary-block'),
      sections: $('meeting-sections'),
      fromNotes: $('meeting-from-notes'),
      fromNotesBlock: $('meeting-from-notes-block'),
      decisions: $('meeting-decisions'),
      decisionsBlock: $('meeting-decisions-block'),
      tasks: $('meeting-tasks'),
      tasksBlock: $('meeting-tasks-block'),
    },
    detail,
    { onJump: (seconds) => meetingJump(seconds) },
  );
  meetingState.fill = filled;
  const hasTranscript = !!D.transcriptOf(detail);
  const writing = (status === 'pending' || status === 'processing') && !filled.hasPellum;
  const failed = status === 'error' || status === 'failed';

  const [badge, tone] = meetingBadge(detail, filled.hasPellum);
  $('meeting-badge').textContent = badge;
  $('meeting-badge').dataset.tone = tone;

  $('meeting-writing').hidden = !writing;
  meetingWritingLine();
  $('meeting-transcript-hint').hidden = !(filled.missing && !writing && !failed && hasTranscript);
  $('meeting-caveat').hidden = !filled.hasPellum;
  $('meeting-add-note').hidden = !MEETING_ADD_NOTE.includes(status);

  meetingBlockTools(detail, filled);
  meetingDrawMissing(detail, filled, writing);
  meetingDrawStatusLine();
  meetingDrawActions(detail, filled);

  const count = D.renderTranscript($('meeting-transcript'), detail, { speakerName: meetingSpeakerName(detail) });
  $('meeting-search-row').hidden = count === 0;
  meetingSearch();

  meetingSelectTab(meetingState.tab, false);
  meetingFollowUp(detail, filled, writing);
  meetingReveal(path, fresh && !reveal ? 'none' : reveal ? 'all' : 'new');
  meetingLoadMcp(path);
  PellumTranscriptLink.load(invoke, [path]);
  window.dispatchEvent(new CustomEvent('pellum:meeting-opened', { detail: { path } }));
  if (focus) $('meeting-title').focus({ preventScroll: true });
}

function meetingDrawMeta(detail) {
  const meta = $('meeting-meta');
  // The space chip's host stays the same element, so the spaces region can redraw it.
  const space = $('meeting-space');
  meta.replaceChildren();
  // Each chip is a paragraph: a plain span in this row of boxes is read by no assistive
  // technology that first looks once the note is drawn.
  const chip = (text, skip) => {
    const c = meetingEl('p', 'meeting-chip', text);
    if (skip) c.setAttribute('data-i18n-skip', '');
    meta.append(c);
  };
  // The day and the time are separate texts, so each is translated on its own.
  if (detail.date) {
    const c = meetingEl('p', 'meeting-chip');
    for (const part of meetingDateText(detail.date)) c.append(meetingEl('span', '', part));
    meta.append(c);
  }
  if (detail.duration && !meetingIsNote(detail)) chip(String(detail.duration), true);
  if (String(detail.status || '').toLowerCase() === 'no-speech') chip('No speech heard');
  if (detail.call_ended_at) {
    const when = PellumDuration.clock(detail.call_ended_at);
    if (when) chip(`Call ended ${when}`);
  }
  if (detail.call_app) chip(String(detail.call_app), true);
  meta.append(space);
  regionCall('spacesRenderChip', space, detail);
  const people = $('meeting-people');
  people.replaceChildren();
  const list = regionHas('PellumPeople.fromMeeting') ? regionCall('PellumPeople.fromMeeting', detail) : null;
  if (Array.isArray(list) && list.length) {
    people.hidden = false;
    regionCall('PellumPeople.render', people, list, 'People', false);
  } else people.hidden = true;
}

// The "Writing your notes" line follows the processing stage of every status poll.
function meetingWritingLine() {
  const line = $('meeting-writing-line');
  if (!line) return;
  const stage = String((pellum.status && pellum.status.processingStage) || '').toLowerCase();
  line.textContent = MEETING_STAGE_LINES[stage] || MEETING_STAGE_DEFAULT;
}

// Copy and Edit on each block with a heading; an open editor is put back from its draft.
function meetingBlockTools(detail, filled) {
  const D = meetingDoc();
  const path = detail.path;
  const writable = MEETING_WRITABLE.includes(meetingStatusOf(detail));
  const edited = new Set((Array.isArray(detail.edited_sections) ? detail.edited_sections : []).map((h) => String(h).trim().toLowerCase()));
  const blocks = [];
  const summary = (Array.isArray(detail.sections) ? detail.sections : []).find((s) => D.isSummary(s.heading) && String(s.content || '').trim());
  if (summary) blocks.push({ block: $('meeting-summary-block'), body: $('meeting-summary'), section: summary });
  for (const id of ['meeting-notes-block', 'meeting-from-notes-block', 'meeting-decisions-block', 'meeting-tasks-block'])
    blocks.push({ block: $(id), body: $(id).querySelector('.nd-block-body'), section: null });
  const drawn = [...$('meeting-sections').children];
  filled.sections.forEach((section, i) => {
    const block = drawn[i];
    if (block) blocks.push({ block, body: block.querySelector('.nd-block-body'), section });
  });
  for (const { block, body, section } of blocks) {
    for (const old of block.querySelectorAll(':scope > .nd-block-tools, :scope > .meeting-editor')) old.remove();
    if (body) body.hidden = false;
    const title = block.querySelector(':scope > .nd-block-title');
    if (!title) continue;
    const tools = meetingEl('span', 'nd-block-tools');
    const name = title.textContent;
    if (section && edited.has(String(section.heading).trim().toLowerCase())) tools.append(meetingEl('span', 'meeting-edited', 'Edited by you'));
    const copy = meetingEl('button', 'quiet-button nd-copy', 'Copy');
    copy.type = 'button';
    copy.title = 'Copy this block';
    copy.addEventListener('click', () => meetingCopyText(D.blockText(body || block), copy, 'Copy'));
    tools.append(copy);
    if (section && writable && MEETING_EDITABLE.includes(String(section.heading).trim().toLowerCase())) {
      const edit = meetingEl('button', 'quiet-button meeting-edit', 'Edit');
      edit.type = 'button';
      edit.title = `Edit ${name}`;
      edit.disabled = meetingState.regenerating.has(path) || meetingBlocked(path);
      edit.addEventListener('click', () => meetingOpenEditor(path, section));
      tools.append(edit);
      const draft = meetingState.drafts.get(`${path}\n${section.heading}`);
      if (draft) meetingDrawEditor(block, body, draft, name);
    }
    title.after(tools);
  }
}

// --- edit in place -------------------------------------------------------------

function meetingOpenEditor(path, section) {
  const key = `${path}\n${section.heading}`;
  if (!meetingState.drafts.has(key)) {
    const text = String(section.content || '');
    meetingState.drafts.set(key, { path, heading: section.heading, expected: text, text, saving: false, saved: false, line: '' });
  }
  meetingRedrawKeepingPlace();
  const area = document.querySelector(`.meeting-editor[data-key="${CSS.escape(key)}"] textarea`);
  if (area) area.focus();
}

function meetingRedrawKeepingPlace() {
  const detail = meetingDetail();
  if (detail) meetingRender(detail);
}

function meetingDrawEditor(block, body, draft, name) {
  const key = `${draft.path}\n${draft.heading}`;
  if (body) body.hidden = true;
  const box = meetingEl('div', 'meeting-editor');
  box.dataset.key = key;
  const area = meetingEl('textarea', 'meeting-editor-text');
  area.value = draft.text;
  area.setAttribute('aria-label', `Edit ${name}`);
  area.setAttribute('data-i18n-skip', '');
  area.rows = Math.min(18, Math.max(3, draft.text.split('\n').length + 1));
  area.readOnly = draft.saving || meetingBlocked(draft.path);
  const line = meetingEl('p', 'status-line meeting-editor-line', draft.line || 'Edits stay when you regenerate.');
  line.dataset.tone = draft.tone || 'neutral';
  const save = meetingEl('button', 'btn btn-primary', draft.saving ? 'Saving…' : 'Save');
  save.type = 'button';
  save.disabled = draft.saving || meetingBlocked(draft.path);
  const cancel = meetingEl('button', 'btn', 'Cancel');
  cancel.type = 'button';
  cancel.disabled = draft.saving;
  area.addEventListener('input', () => {
    draft.text = area.value;
  });
  area.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      if (draft.text === draft.expected) meetingCloseEditor(draft);
      else meetingEditorSay(draft, 'You have changes. Save them, or Cancel to discard.', 'attention');
    } else if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      meetingSaveEdit(draft, name);
    }
  });
  save.addEventListener('click', () => meetingSaveEdit(draft, name));
  cancel.addEventListener('click', () => meetingCloseEditor(draft));
  const row = meetingEl('div', 'meeting-editor-buttons');
  row.append(save, cancel);
  box.append(area, row, line);
  (body || block.lastChild).after(box);
}

function meetingEditorSay(draft, text, tone) {
  draft.line = text;
  draft.tone = tone;
  const box = document.querySelector(`.meeting-editor[data-key="${CSS.escape(`${draft.path}\n${draft.heading}`)}"]`);
  const line = box && box.querySelector('.meeting-editor-line');
  if (line) {
    line.textContent = text;
    line.dataset.tone = tone;
  }
}

function meetingCloseEditor(draft) {
  meetingState.drafts.delete(`${draft.path}\n${draft.heading}`);
  if (draft.saved) refreshOpenMeeting();
  else meetingRedrawKeepingPlace();
}

async function meetingSaveEdit(draft, name) {
  if (draft.saving) return;
  if (!draft.text.trim()) {
    meetingEditorSay(draft, 'Write something, or Cancel to keep what’s there.', 'attention');
    return;
  }
  draft.saving = true;
  meetingRedrawKeepingPlace();
  const content = draft.text;
  try {
    await meetingWrite(draft.path, () =>
      invoke('cmd_update_meeting_section', { path: draft.path, heading: draft.heading, expected: draft.expected, content }),
    );
  } catch (error) {
    draft.saving = false;
    draft.line = `Couldn’t save your edit: ${PellumErrors.text(screenEngineText(error))} Nothing was changed. Your text is still here.`;
    draft.tone = 'error';
    meetingRedrawKeepingPlace();
    return;
  }
  // The saved text is the new baseline even when a deletion keeps the meeting from
  // being read again.
  draft.saving = false;
  draft.saved = true;
  draft.expected = content;
  meetingState.drafts.delete(`${draft.path}\n${draft.heading}`);
  PellumNotice(`Saved. ${name} is marked “Edited by you”.`);
  if (meetingState.path === draft.path) refreshOpenMeeting();
}

const meetingHasOpenEditor = (path) => [...meetingState.drafts.values()].some((d) => d.path === path);

// --- the missing-notes card -----------------------------------------------------

function meetingDrawMissing(detail, filled, writing) {
  const card = $('meeting-missing');
  card.replaceChildren();
  const issue = detail.summary_issue && typeof detail.summary_issue === 'object' ? detail.summary_issue : null;
  const path = detail.path;
  if (!filled.missing) {
    const lines = [];
    if (issue && issue.retry && issue.retry.state === 'resolved') lines.push('Pellum wrote these notes on a later try.');
    if (issue && issue.wroteOnMac) lines.push('Pellum AI notes weren’t available, so these notes were written on this computer.');
    card.hidden = !lines.length;
    card.dataset.tone = 'done';
    for (const l of lines) card.append(meetingEl('p', 'meeting-quiet', l));
    return;
  }
  if (writing || meetingState.regenerating.has(path)) {
    card.hidden = true;
    return;
  }
  const status = meetingStatusOf(detail);
  card.hidden = false;
  card.dataset.tone = status === 'error' || status === 'failed' ? 'error' : 'warning';
  const error = meetingState.lastError.get(path) || (issue && issue.error) || null;
  const sentence = meetingEl('div', 'meeting-missing-text');
  if (error) PellumErrors.render(sentence, PellumErrors.isShaped(error) ? error : screenEngineText(error));
  else sentence.textContent = 'Pellum hasn’t written notes for this meeting yet.';
  card.append(sentence);
  const code = error && typeof error === 'object' ? error.code : '';
  if (code === 'summary.not_configured')
    card.append(meetingEl('p', 'meeting-quiet', 'Your audio never leaves this computer. Only the transcript goes to the provider you choose, and only to write the notes.'));
  const retry = issue && issue.retry && typeof issue.retry === 'object' ? issue.retry : null;
  if (retry && retry.state === 'scheduled' && Number.isFinite(Number(retry.nextAt))) {
    card.append(meetingEl('p', 'meeting-quiet', `Pellum will try again at ${PellumDuration.clock(new Date(Number(retry.nextAt) * 1000))}.`));
  } else if (retry && retry.state === 'gave_up' && Number(retry.attempts) > 0) {
    const n = Number(retry.attempts);
    card.append(meetingEl('p', 'meeting-quiet', `Pellum tried again ${n} ${n === 1 ? 'time' : 'times'} without luck.`));
  }
  const buttons = meetingEl('div', 'meeting-missing-buttons');
  if (code !== 'summary.not_configured') {
    const write = meetingEl('button', 'btn btn-primary', error && error.action === 'retry' ? 'Retry' : 'Write notes now');
    write.type = 'button';
    write.disabled = meetingBlocked(path);
    write.addEventListener('click', () => meetingRegenerate({}));
    buttons.append(write);
  }
  if (error && typeof error === 'object' && error.action && error.action !== 'retry' && PellumErrors.ACTION_LABELS[error.action]) {
    const fix = meetingEl('button', 'btn', PellumErrors.ACTION_LABELS[error.action]);
    fix.type = 'button';
    fix.addEventListener('click', () => shellRunErrorAction(error.action, error, null));
    buttons.append(fix);
  }
  const discard = meetingEl('button', 'btn danger', `Discard ${meetingNoun(detail)}`);
  discard.type = 'button';
  discard.disabled = meetingBlocked(path);
  discard.addEventListener('click', () => meetingAskDiscard());
  buttons.append(discard);
  card.append(buttons);
  if (meetingState.confirm === 'discard') card.append(meetingConfirmBox('discard', detail));
}

// The key of a note's local draft (its fast copy in local storage and its draft file).
const meetingDraftKey = (path) => `pellum.note.${path}`;

function meetingHasLocalDraft(path) {
  try {
    return !!localStorage.getItem(meetingDraftKey(path));
  } catch (_) {
    return false;
  }
}

// Whether discarding would lose something: the person's lines, a transcript, an edit
// draft, the Add-a-note box, a kept local draft or a save still running.
function meetingHoldsAnything(detail) {
  const path = detail.path;
  const D = meetingDoc();
  const notes = (Array.isArray(detail.sections) ? detail.sections : []).some((s) => D.isNotes(s.heading) && String(s.content || '').trim());
  const box = $('meeting-add-note-text');
  return (
    notes ||
    !!D.transcriptOf(detail) ||
    meetingHasOpenEditor(path) ||
    (box && !!box.value.trim()) ||
    meetingHasLocalDraft(path) ||
    !!(meetingState.writes.get(path) && meetingState.writes.get(path).size)
  );
}

function meetingAskDiscard() {
  const detail = meetingDetail();
  if (!detail) return;
  if (!meetingHoldsAnything(detail)) {
    meetingDelete('discard');
    return;
  }
  meetingState.confirm = 'discard';
  meetingRedrawKeepingPlace();
}

// --- the status line under the title -------------------------------------------

function meetingDrawStatusLine() {
  const line = $('meeting-status');
  const detail = meetingDetail();
  if (!detail) return;
  const path = detail.path;
  const status = meetingStatusOf(detail);
  const D = meetingDoc();
  let text = '';
  let tone = 'done';
  const recovery = meetingState.recovery.get(path);
  if (recovery) {
    text = recovery.gone ? MEETING_BLOCKED_GONE : MEETING_BLOCKED;
    tone = 'attention';
  } else if (meetingState.regenerating.has(path)) {
    text = 'Generating new notes… Your current notes stay until they’re ready.';
    tone = 'progress';
  } else if (meetingState.message.get(path)) text = meetingState.message.get(path);
  else if (status === 'pending' || status === 'processing') {
    const n = (meetingState.fill ? meetingState.fill.noteSections : []).reduce((count, s) => count + String(s.content || '').split('\n').filter((l) => l.trim()).length, 0);
    text = n ? `Pellum is writing notes from the transcript and your ${n} ${n === 1 ? 'note' : 'notes'}.` : 'Pellum is writing notes from the transcript.';
    tone = 'progress';
  } else if ((status === '' || status === 'complete') && meetingState.fill && !meetingState.fill.hasPellum) {
    const words = D.transcriptOf(detail).replace(/\[[^\]]*\]/g, '').replace(/\s+/g, ' ').trim();
    if (words.length < 20) text = meetingState.fill.noteSections.length ? 'Pellum didn’t hear anything usable. Your notes are saved.' : 'Pellum didn’t hear anything usable.';
  }
  // A confirmed speaker name an edit of that speaker's lines set aside, as every reader says it.
  const setAside = Array.isArray(detail.speakers_set_aside) ? detail.speakers_set_aside.filter((s) => s && s.reason) : [];
  if (!recovery && !meetingState.regenerating.has(path) && text && tone === 'done' && /^Could not|weren’t saved|weren’t written|Choose a summary|didn’t hear/.test(text)) tone = 'attention';
  if (setAside.length) {
    text = [text, ...setAside.map((s) => String(s.reason))].filter(Boolean).join(' ');
    if (tone === 'done') tone = 'attention';
  }
  if (/^Couldn’t write notes/.test(text)) tone = 'attention';
  line.hidden = !text;
  line.textContent = text;
  line.dataset.tone = tone;
  const retry = $('meeting-status-retry');
  if (retry) retry.hidden = !recovery;
}

// --- the toolbar and menus -------------------------------------------------------

function meetingDrawActions(detail, filled) {
  const D = meetingDoc();
  const path = detail.path;
  const blocked = meetingBlocked(path);
  const regenerating = meetingState.regenerating.has(path);
  $('meeting-copy').disabled = !D.notesText(detail).trim();
  $('meeting-copy-items').disabled = !D.actionItemsText(detail).trim();
  const noun = meetingNoun(detail);
  $('meeting-delete-open').textContent = `Delete ${noun}…`;
  const hasTranscript = !!D.transcriptOf(detail);
  const edited = Array.isArray(detail.edited_sections) ? detail.edited_sections.filter(Boolean) : [];
  const keeps = $('meeting-regen-keeps');
  if (!hasTranscript) keeps.textContent = 'Regenerating needs a transcript. Your written notes stay available.';
  else if (edited.length) keeps.textContent = `Regenerating replaces Pellum’s notes. Your notes and anything you edited stay (${edited.join(', ')}).`;
  else keeps.textContent = 'Regenerating replaces Pellum’s notes. Your notes stay.';
  const regen = $('meeting-regen');
  regen.textContent = detail.imported_from ? 'Regenerate with Pellum' : 'Regenerate notes';
  regen.disabled = !hasTranscript || regenerating || blocked;
  const writable = MEETING_WRITABLE.includes(meetingStatusOf(detail));
  const format = $('meeting-format');
  format.hidden = !writable;
  const current = String(detail.template || 'meeting');
  const label = (MEETING_FORMATS.find(([slug]) => slug === current) || MEETING_FORMATS[0])[1];
  $('meeting-format-label').textContent = `Format: ${label}`;
  for (const button of document.querySelectorAll('#meeting-format-list button')) {
    button.setAttribute('aria-pressed', String(button.dataset.format === current));
    button.disabled = regenerating || blocked;
  }
  for (const id of ['meeting-add-note-open', 'meeting-add-note-submit']) $(id).disabled = blocked;
  meetingDrawDeleteQuestion(detail);
}

function meetingCanDelete(detail, status) {
  const s = status || pellum.status || {};
  const path = detail.path;
  const phase = regionCall('capturePhase');
  const idle = typeof phase === 'string' ? phase === 'idle' : !s.recording && !s.starting && !s.stopping && (s.lifecycle || 'idle') === 'idle';
  const jobs = Array.isArray(s.processingJobs) ? s.processingJobs : [];
  const state = meetingStatusOf(detail);
  return (
    idle &&
    !s.processing &&
    jobs.length === 0 &&
    !s.recordingNote &&
    state !== 'pending' &&
    state !== 'processing' &&
    !meetingState.regenerating.has(path)
  );
}

function meetingConfirmBox(kind, detail) {
  const noun = meetingNoun(detail);
  const box = meetingEl('div', 'meeting-confirm');
  box.id = kind === 'delete' ? 'meeting-delete-confirm' : 'meeting-discard-confirm';
  const verb = kind === 'delete' ? 'Delete' : 'Discard';
  box.append(meetingEl('p', '', `${verb} this ${noun} and its saved audio on this computer? This cannot be undone.`));
  const allowed = meetingCanDelete(detail);
  const wait = meetingEl('p', 'status-line', MEETING_DELETE_WAIT);
  wait.dataset.tone = 'attention';
  wait.hidden = allowed;
  const busy = meetingState.deleting.has(detail.path);
  const cancel = meetingEl('button', 'btn', 'Cancel');
  cancel.type = 'button';
  cancel.disabled = !allowed || busy;
  cancel.addEventListener('click', () => {
    meetingState.confirm = null;
    meetingRedrawKeepingPlace();
  });
  const go = meetingEl('button', 'btn danger meeting-confirm-go', busy ? (kind === 'delete' ? 'Deleting…' : 'Discarding…') : `${verb} ${noun}`);
  go.type = 'button';
  go.disabled = !allowed || busy;
  go.addEventListener('click', () => meetingDelete(kind));
  const row = meetingEl('div', 'meeting-confirm-buttons');
  row.append(cancel, go);
  box.append(wait, row);
  return box;
}

function meetingDrawDeleteQuestion(detail) {
  const host = $('meeting-delete-question');
  host.replaceChildren();
  host.hidden = meetingState.confirm !== 'delete';
  if (meetingState.confirm === 'delete') host.append(meetingConfirmBox('delete', detail));
  $('meeting-delete-open').hidden = meetingState.confirm === 'delete';
  $('meeting-delete-open').disabled = meetingBlocked(detail.path) && !meetingState.recovery.has(detail.path);
}

// --- tabs, search, jumps -----------------------------------------------------------

function meetingSelectTab(tab, focus = true) {
  meetingState.tab = tab === 'transcript' ? 'transcript' : 'notes';
  for (const button of document.querySelectorAll('#meeting-tabs [role="tab"]')) {
    const on = button.dataset.tab === meetingState.tab;
    button.setAttribute('aria-selected', String(on));
    button.tabIndex = on ? 0 : -1;
    if (on && focus) button.focus();
  }
  $('meeting-notes-panel').hidden = meetingState.tab !== 'notes';
  $('meeting-transcript-panel').hidden = meetingState.tab !== 'transcript';
  const group = $('followup');
  if (group && meetingState.tab !== 'notes') group.hidden = true;
  else if (group && meetingState.followUp) group.hidden = !meetingState.followUp.visible;
}

function meetingJump(seconds) {
  meetingSelectTab('transcript', false);
  const rows = $('meeting-transcript');
  for (const old of rows.querySelectorAll('.nd-target')) old.classList.remove('nd-target');
  const row = rows.querySelector(`[data-seconds="${Number(seconds)}"]`);
  if (!row) return;
  row.classList.add('nd-target');
  row.focus({ preventScroll: true });
  row.scrollIntoView({ block: 'center' });
}

function meetingSearch() {
  const query = $('meeting-search').value;
  meetingState.matches = meetingDoc().markMatches($('meeting-transcript'), query);
  meetingState.match = meetingState.matches.length ? 0 : -1;
  meetingShowMatch();
}

function meetingShowMatch() {
  const { matches, match } = meetingState;
  const status = $('meeting-search-status');
  const query = $('meeting-search').value.trim();
  for (const m of matches) m.classList.remove('nd-current');
  status.textContent = !query ? '' : matches.length ? `${match + 1} of ${matches.length}` : 'No matches';
  $('meeting-search-prev').disabled = !matches.length;
  $('meeting-search-next').disabled = !matches.length;
  if (match >= 0) {
    matches[match].classList.add('nd-current');
    matches[match].scrollIntoView({ block: 'nearest' });
  }
}

function meetingStep(by) {
  const n = meetingState.matches.length;
  if (!n) return;
  meetingState.match = (meetingState.match + by + n) % n;
  meetingShowMatch();
}

// The Transcript tab and its search field (Ctrl+F in a meeting).
function focusTranscriptSearch() {
  if (pellum.view !== 'result' || $('meeting-doc').hidden) return false;
  meetingSelectTab('transcript', false);
  const field = $('meeting-search');
  if (field && !$('meeting-search-row').hidden) {
    field.focus();
    field.select();
  }
  return true;
}

// Notes ⇄ Transcript (Ctrl+Shift+T in a meeting with a transcript).
function toggleNotesTranscript() {
  const detail = meetingDetail();
  if (pellum.view !== 'result' || !detail || $('meeting-doc').hidden || !meetingDoc().transcriptOf(detail)) return false;
  meetingSelectTab(meetingState.tab === 'notes' ? 'transcript' : 'notes', true);
  return true;
}

// --- reveal ---------------------------------------------------------------------

function meetingReveal(path, mode) {
    if (!meetingState.seen.has(path)) meetingState.seen.set(path, new Set());
  const seen = meetingState.seen.get(path);
  // Headings and lines drawn once in the markup keep their fade from an earlier draw.
  for (const part of document.querySelectorAll('#meeting-doc .nf-reveal')) part.classList.remove('nf-reveal');
  const blocks = [
    { key: 'summary', element: $('meeting-summary-block') },
    { key: 'from-notes', element: $('meeting-from-notes-block') },
    { key: 'caveat', element: $('meeting-caveat') },
    ...[...$('meeting-sections').children].map((element) => ({ key: `section:${element.querySelector('.nd-block-title')?.textContent || ''}`, element })),
    { key: 'decisions', element: $('meeting-decisions-block') },
    { key: 'tasks', element: $('meeting-tasks-block') },
  ].filter((b) => b.element && !b.element.hidden);
  if (mode === 'none') {
    for (const b of blocks) seen.add(b.key);
    return;
  }
  PellumNoteFlow.reveal(blocks, seen, { all: mode === 'all' });
}

// --- follow-up --------------------------------------------------------------------

function meetingFollowUp(detail, filled, writing) {
  const host = $('followup');
  if (!host) return;
  if (!meetingState.followUp || meetingState.followUp.path !== detail.path) {
    host.replaceChildren();
    meetingState.followUp = { path: detail.path, group: PellumPostMeeting.create(host, detail.path, { invoke }), visible: false };
  }
  const visible = !meetingIsNote(detail) && filled.hasPellum && !writing;
  meetingState.followUp.visible = visible;
  host.hidden = !visible || meetingState.tab !== 'notes';
  const lists = [$('meeting-tasks'), $('meeting-sections'), $('meeting-summary')];
  meetingState.followUp.group.refresh(visible, lists);
}

// --- copying ------------------------------------------------------------------------

async function meetingClipboard(text) {
  await PellumClipboard.copyText(text);
}

// Copies and says "Copied ✓" on the button for 1600 ms; no toast.
async function meetingCopyText(text, button, label) {
  try {
    await meetingClipboard(text);
  } catch (error) {
    failWith('Couldn’t copy', error);
    return;
  }
  if (!button) return;
  button.textContent = 'Copied ✓';
  setTimeout(() => {
    if (button.textContent === 'Copied ✓') button.textContent = label;
  }, 1600);
}

function meetingPlain(markdown) {
  return markdown
    .replace(/^#{1,6}\s+/gm, '')
    .replace(/\*\*(.+?)\*\*|__(.+?)__/g, '$1$2')
    .replace(/`([^`]+)`/g, '$1')
    .replace(/(^|[^*\w])\*([^*\n]+)\*/g, '$1$2')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

function meetingCopyNotes(kind, button, label) {
  const detail = meetingDetail();
  if (!detail) return;
  const D = meetingDoc();
  const includeNotes = $('meeting-include-notes').checked;
  let text;
  if (kind === 'items') text = D.actionItemsText(detail);
  else {
    text = D.notesText(detail, { includeNotes });
    const plain = kind === 'plain';
    if (plain) text = meetingPlain(text);
    const link = PellumTranscriptLink
      ? PellumTranscriptLink.line(PellumTranscriptLink.decide(!!D.transcriptOf(detail), PellumTranscriptLink.stateOf(detail.path)), { plain })
      : '';
    if (link) text = `${text}\n\n${link}`;
  }
  $('meeting-copy-menu').open = false;
  return meetingCopyText(text, button, label);
}

// --- regenerating -----------------------------------------------------------------

// Where the provider sends the transcript ("OpenAI, in the cloud"), or '' when it stays
// on this computer; the import region knows which providers leave it.
async function meetingCloudProvider(provider) {
  const where = await Promise.resolve(regionCall('PellumMeetingImport.cloudProvider', provider));
  return typeof where === 'string' ? where : '';
}

async function meetingRegenerate({ template = null } = {}) {
  const detail = meetingDetail();
  if (!detail) return;
  const path = detail.path;
  const visit = meetingState.visit;
  const status = $('meeting-regen-status');
  const say = (text, tone) => {
    status.hidden = !text;
    status.textContent = text;
    status.dataset.tone = tone;
    const formatLine = $('meeting-format-status');
    if (template && formatLine) {
      formatLine.hidden = !text;
      formatLine.textContent = text;
      formatLine.dataset.tone = tone;
    }
  };
  if (meetingBlocked(path) || meetingState.regenerating.has(path)) return;
  if (meetingHasOpenEditor(path)) {
    $('meeting-more').open = true;
    say('Save or cancel your edit first.', 'attention');
    return;
  }
  meetingState.regenerating.add(path);
  $('meeting-more').open = false;
  say('Checking your saved summary provider…', 'progress');
  meetingRedrawKeepingPlace();
  const finish = () => {
    meetingState.regenerating.delete(path);
    if (meetingState.path === path) meetingRedrawKeepingPlace();
  };
  let provider;
  try {
    provider = await invoke('cmd_summary_provider_state');
  } catch (error) {
    finish();
    failWith('Could not check your summary provider', error);
    return;
  }
  if (!provider || !provider.provider || !provider.model) {
    meetingState.message.set(path, 'Choose a summary provider in Settings → Notes & AI, then Write notes now.');
    finish();
    // The menu holds "Summary settings", so it opens again beside the sentence.
    $('meeting-more').open = true;
    say('Choose a summary provider first. Open Summary settings.', 'attention');
    return;
  }
  if (detail.imported_from) {
    const cloud = await meetingCloudProvider(provider);
    if (cloud) {
      const ask = meetingState.cloudAsk;
      const same = ask && ask.path === path && ask.provider === provider.provider && ask.model === provider.model && ask.visit === visit;
      if (!same) {
        meetingState.cloudAsk = { path, provider: provider.provider, model: provider.model, visit };
        finish();
        $('meeting-more').open = true;
        say(`This sends the transcript to ${cloud}. The imported notes stay as they are. Choose Regenerate with Pellum again to continue.`, 'attention');
        return;
      }
      meetingState.cloudAsk = null;
    }
  }
  const label = template && (MEETING_FORMATS.find(([slug]) => slug === template) || [])[1];
  say(label ? `Writing notes as ${label}… Your current notes remain visible.` : 'Generating notes… Your current notes remain visible.', 'progress');
  const args = { path, languageOverride: meetingState.language || 'auto' };
  if (template) args.template = template;
  let result;
  try {
    result = await meetingWrite(path, () => invoke('cmd_resummarize_meeting', args));
    if (!result || result.applied === false) throw 'New notes weren’t saved. Your current notes are unchanged.';
  } catch (error) {
    if (PellumErrors.isShaped(error)) meetingState.lastError.set(path, error);
    meetingState.message.set(path, `Couldn’t write notes. ${PellumErrors.text(screenEngineText(error))}`);
    finish();
    say('', 'neutral');
    return;
  }
  meetingState.lastError.delete(path);
  regionCall('captureSummaryResolved', path);
  const kept = Array.isArray(result.keptEdited) ? result.keptEdited.filter(Boolean) : [];
  meetingState.regenerating.delete(path);
  say('', 'neutral');
  if (meetingState.path === path && pellum.view === 'result') {
    meetingState.message.set(path, kept.length ? `New notes saved. Kept your edits to ${kept.join(', ')}.` : 'New notes saved.');
    $('meeting-format').open = false;
    refreshOpenMeeting({ reveal: true });
  }
}

// --- notes that waited for a provider ---------------------------------------------

// One run at a time: a second call while it runs answers the same run.
let meetingPendingRun = null;
function writePendingNotes() {
  if (!meetingPendingRun) meetingPendingRun = meetingRunPending().finally(() => (meetingPendingRun = null));
  return meetingPendingRun;
}

// A failure whose cause applies to every meeting (credits, a rejected key) stops the run;
// a transient one or a meeting with nothing to summarize does not.
const meetingStopsRun = (error) => PellumErrors.isShaped(error) && !error.transient && error.code !== 'summary.empty';

async function meetingRunPending() {
  let listed;
  try {
    listed = await invoke('cmd_summary_pending_meetings');
  } catch (error) {
    failWith('Could not list the meetings waiting for notes', error, writePendingNotes);
    return;
  }
  const paths = [...new Set((Array.isArray(listed) ? listed : []).filter((p) => typeof p === 'string' && p && !meetingBlocked(p)))];
  if (!paths.length) return;
  const n = paths.length;
  const meetings = (count) => (count === 1 ? 'meeting' : 'meetings');
  PellumNotice(`Writing notes for ${n} ${meetings(n)}…`);
  let written = 0;
  let failure = null;
  for (const path of paths) {
    if (meetingBlocked(path) || meetingState.regenerating.has(path)) continue;
    meetingState.regenerating.add(path);
    if (meetingState.path === path) meetingRedrawKeepingPlace();
    try {
      const result = await meetingWrite(path, () => invoke('cmd_resummarize_meeting', { path, languageOverride: 'auto' }));
      if (!result || result.applied === false) throw 'New notes weren’t saved. Your current notes are unchanged.';
      written += 1;
      meetingState.lastError.delete(path);
      meetingState.message.delete(path);
      regionCall('captureSummaryResolved', path);
    } catch (error) {
      failure = error;
      if (PellumErrors.isShaped(error)) meetingState.lastError.set(path, error);
      if (meetingStopsRun(error)) break;
    } finally {
      meetingState.regenerating.delete(path);
    }
  }
  if (!written && failure) failWith('', failure, writePendingNotes);
  else if (written === n) PellumNotice(`Wrote notes for ${n} ${meetings(n)}.`);
  else PellumNotice(`Wrote notes for ${written} of ${n} meetings. Open the others to see what to do.`);
  try {
    await Promise.resolve(regionCall('loadRecentMeetings'));
  } catch (error) {
    pellumWarn('recent meetings', error);
  }
  if (pellum.view === 'result' && paths.includes(meetingState.path)) await refreshOpenMeeting({ reveal: true });
}

// --- add a note ---------------------------------------------------------------------

async function meetingAddNote() {
  const detail = meetingDetail();
  const box = $('meeting-add-note-text');
  const line = $('meeting-add-note-status');
  const text = box.value.trim();
  if (!detail || !text) return;
  const path = detail.path;
  const button = $('meeting-add-note-submit');
  button.disabled = true;
  try {
    await meetingWrite(path, () => invoke('cmd_annotate_meeting', { path, text }));
  } catch (error) {
    line.hidden = false;
    line.dataset.tone = 'error';
    line.textContent = `Couldn’t add that note: ${PellumErrors.text(screenEngineText(error))} It’s still in the box.`;
    button.disabled = meetingBlocked(path);
    return;
  }
  button.disabled = false;
  box.value = '';
  line.hidden = true;
  meetingShowAddNote(false);
  PellumNotice('Note added to your notes.');
  if (meetingState.path === path) refreshOpenMeeting();
}

function meetingShowAddNote(open) {
  meetingState.addNoteOpen = open;
  $('meeting-add-note-form').hidden = !open;
  $('meeting-add-note-open').hidden = open;
  if (open) $('meeting-add-note-text').focus();
}

// --- renaming -------------------------------------------------------------------------

// The title edit runs the palette's rename with this meeting named as the current one,
// so both ways of renaming share one body: the file, its space and the assistant's
// context all follow the new title.
function meetingShowRename(open) {
  const form = $('meeting-rename-form');
  if (!form) return;
  const detail = open ? meetingDetail() : null;
  meetingState.renaming = detail ? detail.path : null;
  const editing = meetingState.renaming !== null;
  form.hidden = !editing;
  $('meeting-title').hidden = editing;
  $('meeting-rename-open').hidden = editing;
  const line = $('meeting-rename-status');
  line.hidden = true;
  line.replaceChildren();
  const input = $('meeting-rename-input');
  input.readOnly = false;
  if (!editing) return;
  input.value = String(detail.title || '').trim();
  input.focus();
  input.select();
}

async function meetingRename() {
  const path = meetingState.renaming;
  const detail = meetingDetail();
  const input = $('meeting-rename-input');
  const line = $('meeting-rename-status');
  if (!path || !detail || detail.path !== path || input.readOnly) return;
  const title = input.value.trim();
  if (title === String(detail.title || '').trim()) {
    meetingShowRename(false);
    $('meeting-rename-open').focus();
    return;
  }
  input.readOnly = true;
  line.hidden = false;
  line.dataset.tone = 'progress';
  line.textContent = 'Renaming…';
  let outcome;
  try {
    outcome = await meetingWrite(path, () =>
      invoke('palette_execute', { ui: { currentMeeting: path }, action: { id: 'rename-current-meeting', new_title: title } }),
    );
  } catch (error) {
    if (meetingState.renaming !== path) return;
    input.readOnly = false;
    line.dataset.tone = 'error';
    line.textContent = `Couldn’t rename this meeting: ${PellumErrors.text(screenEngineText(error))}`;
    input.focus();
    return;
  }
  const renamed = outcome && typeof outcome.newPath === 'string' && outcome.newPath ? outcome.newPath : path;
  if (meetingState.renaming === path) meetingShowRename(false);
  PellumNotice(`Renamed to ${title}.`);
  try {
    await Promise.resolve(regionCall('loadRecentMeetings'));
  } catch (error) {
    pellumWarn('recent meetings', error);
  }
  if (meetingState.path === path && pellum.view === 'result') await openMeeting(renamed, { focus: false, origin: pellum.origin });
}

// --- letting AI apps read the meeting -------------------------------------------------

async function meetingLoadMcp(path) {
  const box = $('meeting-mcp');
  if (!box) return;
  const request = ++meetingState.mcpRequest;
  box.disabled = true;
  if (meetingState.mcpPath !== path) box.checked = false;
  meetingState.mcpPath = path;
  let selection;
  try {
    selection = await invoke('cmd_pellum_mcp_selection');
  } catch (error) {
    if (request === meetingState.mcpRequest) failWith('', `Could not check MCP access: ${PellumErrors.text(error)}`);
    return;
  }
  if (request !== meetingState.mcpRequest) return;
  const paths = Array.isArray(selection) ? selection : Array.isArray(selection && selection.paths) ? selection.paths : [];
  box.checked = paths.includes(path);
  box.disabled = meetingBlocked(path);
}

async function meetingSetMcp() {
  const box = $('meeting-mcp');
  const path = meetingState.path;
  const selected = box.checked;
  box.disabled = true;
  try {
    await invoke('cmd_pellum_set_mcp_meeting', { path, selected });
  } catch (error) {
    box.checked = !selected;
    failWith('', error);
  } finally {
    box.disabled = meetingBlocked(path);
  }
}

// --- deleting -------------------------------------------------------------------------

// A deletion recovery record is trusted only when every field has its shape.
function meetingRecoveryRecord(error, path) {
  const r = error && typeof error === 'object' ? error : null;
  if (!r || r.code !== 'meeting.delete_recovery_required') return { ok: false, looks: !!(r && /delete_recovery/.test(String(r.code || ''))) };
  const texts = (list) => Array.isArray(list) && list.every((x) => typeof x === 'string');
  const ok =
    r.path === path &&
    (r.disposition === 'retired' || r.disposition === 'recovery_required') &&
    typeof r.markdownPresent === 'boolean' &&
    texts(r.removed) &&
    texts(r.remaining) &&
    Array.isArray(r.recoverable) &&
    r.recoverable.every((x) => x && typeof x.path === 'string' && typeof x.stagedPath === 'string') &&
    typeof r.recoveryPath === 'string' &&
    typeof r.detail === 'string';
  return { ok, looks: true };
}

async function meetingDelete(kind = 'delete') {
  const detail = meetingDetail() || (meetingState.recovery.has(meetingState.path) ? pellum.detail : null);
  if (!detail) return;
  const path = detail.path;
  if (meetingState.deleting.has(path)) return;
  if (!meetingCanDelete(detail)) {
    meetingRedrawKeepingPlace();
    return;
  }
  const noun = meetingNoun(detail);
  meetingState.deleting.add(path);
  meetingState.versions.set(path, (meetingState.versions.get(path) || 0) + 1);
  meetingState.confirm = meetingState.confirm || kind;
  meetingRedrawKeepingPlace();
  await meetingWritesSettled(path);
  let status = null;
  try {
    status = await invoke('cmd_capture_status');
  } catch (_) {
    status = pellum.status;
  }
  if (!meetingCanDelete(detail, status || {})) {
    meetingState.deleting.delete(path);
    meetingRedrawKeepingPlace();
    return;
  }
  try {
    await invoke('cmd_delete_meeting', { path, withAudio: true, force: true });
  } catch (error) {
    meetingState.deleting.delete(path);
    const check = meetingRecoveryRecord(error, path);
    if (check.looks) {
      const gone = check.ok && error.markdownPresent === false;
      meetingState.recovery.set(path, { record: check.ok ? error : null, gone });
      if (gone) {
        meetingRetire(path, detail, kind, { keepBlocked: true });
        meetingBlockedToast(path);
        return;
      }
      meetingState.confirm = null;
      meetingRedrawKeepingPlace();
      meetingBlockedToast(path);
      return;
    }
    meetingRedrawKeepingPlace();
    failWith(kind === 'delete' ? `Could not delete this ${noun}` : `Could not discard this ${noun}`, error, () => meetingDelete(kind));
    return;
  }
  meetingState.recovery.delete(path);
  meetingRetire(path, detail, kind);
}

function meetingBlockedToast(path) {
  const recovery = meetingState.recovery.get(path);
  if (!recovery) return;
  meetingState.pendingToast = path;
  PellumNotice(recovery.gone ? MEETING_BLOCKED_GONE : MEETING_BLOCKED, 'error', () => meetingRetryDeletion(path));
}

function meetingRetryDeletion(path) {
  if (meetingState.path === path && pellum.view === 'result') return meetingDelete('delete');
  return openMeeting(path, { focus: true }).then(() => meetingDelete('delete'));
}

// Forgets everything the page kept about a deleted meeting and says so.
async function meetingRetire(path, detail, kind, { keepBlocked = false } = {}) {
  const noun = meetingNoun(detail);
  meetingState.deleting.delete(path);
  meetingState.deleted.add(path);
  if (!keepBlocked) meetingState.recovery.delete(path);
  for (const key of [...meetingState.drafts.keys()]) if (key.startsWith(`${path}\n`)) meetingState.drafts.delete(key);
  meetingState.seen.delete(path);
  meetingState.regenerating.delete(path);
  meetingState.lastError.delete(path);
  meetingState.message.delete(path);
  meetingState.writes.delete(path);
  meetingState.confirm = null;
  PellumTranscriptLink.forget(path);
  const outcome = kind === 'discard' ? (noun === 'note' ? 'Note discarded.' : 'Meeting discarded.') : noun === 'note' ? 'Note deleted.' : 'Meeting deleted.';
  const failures = [];
  // A kept draft of a deleted note must not bring its text back: the fast copy goes and
  // the draft file is emptied, which removes it.
  const draftKey = meetingDraftKey(path);
  try {
    localStorage.removeItem(draftKey);
  } catch (_) {
    // Storage that throws holds no draft.
  }
  try {
    await invoke('cmd_draft_save', { key: draftKey, text: '' });
  } catch (error) {
    failures.push(error);
  }
  const latest = pellum.status && pellum.status.latestOutput;
  if (latest && latest.path === path) {
    try {
      await invoke('cmd_clear_latest_output', { expectedPath: path });
    } catch (error) {
      failures.push(error);
    }
  }
  if (meetingState.path === path && pellum.view === 'result') {
    meetingState.path = null;
    pellum.detail = null;
    meetingHideDocument();
    meetingGoBack();
  }
  try {
    await Promise.resolve(regionCall('loadRecentMeetings'));
  } catch (error) {
    failures.push(error);
  }
  if (meetingState.recovery.has(path)) return;
  if (failures.length) PellumNotice(`${outcome} Couldn’t refresh all saved state: ${PellumErrors.text(failures[0])}`, 'error');
  else PellumNotice(outcome);
}

// Whether a meeting was deleted (or is being deleted) in this window: the capture region
// does not reopen it.
function meetingWasDeletedHere(path) {
  return meetingState.deleted.has(path) || meetingState.deleting.has(path);
}

// Shows the deletion-recovery toast again for a meeting that still waits for it.
function showPendingDeletionToast() {
  const path = meetingState.pendingToast;
  if (!path || !meetingState.recovery.has(path)) return;
  if (pellum.view === 'result' && meetingState.path === path) return;
  meetingBlockedToast(path);
}

// --- automatic retries ----------------------------------------------------------------

// A retry of the notes resolved elsewhere: forget the path's error and message.
function summaryRetryResolved(path) {
  meetingState.lastError.delete(path);
  meetingState.message.delete(path);
  regionCall('captureSummaryResolved', path);
}

async function meetingOnSummaryRetry(payload) {
  const path = payload && payload.path;
  const state = payload && payload.retry && payload.retry.state;
  if (!path || meetingBlocked(path)) return;
  if (state === 'resolved') summaryRetryResolved(path);
  const open = pellum.view === 'result' && meetingState.path === path && !meetingState.regenerating.has(path);
  if (open) await refreshOpenMeeting({ reveal: state === 'resolved' });
  if (state === 'resolved' && !meetingState.deleted.has(path) && pellum.view === 'result' && meetingState.path === path)
    PellumNotice('Pellum wrote the missing notes on a later try.');
}

// Back to where the meeting was opened from: the shell's way back when it has one, else
// the view itself, so a deleted meeting never stays on screen.
function meetingGoBack() {
  if (regionHas('goBack')) return regionCall('goBack', pellum.origin);
  const view = pellum.origin && pellum.origin.view;
  return show(view && view !== 'result' ? view : 'home');
}

// --- transients -----------------------------------------------------------------------

// Leaving the meeting closes its question, its Share panel and a pending cloud ask.
function closeMeetingTransients() {
  meetingState.confirm = null;
  meetingState.cloudAsk = null;
  meetingShowRename(false);
  for (const menu of document.querySelectorAll('#meeting-doc details[open]')) menu.open = false;
  regionCall('PellumSharing.close');
  const host = $('meeting-delete-question');
  if (host) {
    host.hidden = true;
    host.replaceChildren();
  }
  const open = $('meeting-delete-open');
  if (open) open.hidden = false;
}

// --- wiring ---------------------------------------------------------------------------

function meetingWire() {
  const tabs = [...document.querySelectorAll('#meeting-tabs [role="tab"]')];
  for (const tab of tabs) {
    tab.addEventListener('click', () => meetingSelectTab(tab.dataset.tab));
    tab.addEventListener('keydown', (event) => {
      const i = tabs.indexOf(tab);
      const to = { ArrowRight: i + 1, ArrowLeft: i - 1, Home: 0, End: tabs.length - 1 }[event.key];
      if (to === undefined) return;
      event.preventDefault();
      meetingSelectTab(tabs[(to + tabs.length) % tabs.length].dataset.tab);
    });
  }
  $('meeting-search').addEventListener('input', meetingSearch);
  $('meeting-search').addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    meetingStep(event.shiftKey ? -1 : 1);
  });
  $('meeting-search-next').addEventListener('click', () => meetingStep(1));
  $('meeting-search-prev').addEventListener('click', () => meetingStep(-1));
  $('meeting-copy').addEventListener('click', (event) => meetingCopyNotes('markdown', event.currentTarget, 'Copy notes'));
  for (const [id, kind, label] of [
    ['meeting-copy-markdown', 'markdown', 'Markdown'],
    ['meeting-copy-plain', 'plain', 'Plain text'],
    ['meeting-copy-items', 'items', 'Action items'],
  ])
    $(id).addEventListener('click', () => meetingCopyNotes(kind, $('meeting-copy'), 'Copy notes'));
  $('meeting-share').addEventListener('click', () => {
    const detail = meetingDetail();
    if (!detail) return;
    // The header button opens the menu itself, not only a second Share button to press.
    const panel = regionCall('PellumSharing.open', detail);
    if (panel && panel.menu) {
      panel.menu.open = true;
      panel.summary?.focus();
    }
  });
  $('meeting-back').addEventListener('click', meetingGoBack);
  $('meeting-regen').addEventListener('click', () => meetingRegenerate({}));
  $('meeting-language').addEventListener('change', (event) => {
    meetingState.language = event.target.value;
  });
  $('meeting-summary-settings').addEventListener('click', () => regionCall('openSettings', 'ai'));
  $('meeting-format-list').addEventListener('click', (event) => {
    const button = event.target.closest('button[data-format]');
    const detail = meetingDetail();
    if (!button || !detail) return;
    if (button.dataset.format === String(detail.template || 'meeting')) {
      $('meeting-format').open = false;
      return;
    }
    meetingRegenerate({ template: button.dataset.format });
  });
  $('meeting-delete-open').addEventListener('click', () => {
    const detail = meetingDetail();
    if (!detail) return;
    if (meetingState.recovery.has(detail.path)) {
      meetingDelete('delete');
      return;
    }
    meetingState.confirm = 'delete';
    meetingDrawDeleteQuestion(detail);
  });
  // The transcript's search bar sticks just below the toolbar, however many rows the
  // toolbar wraps to, so it never covers the toolbar's buttons.
  const toolbar = $('meeting-toolbar');
  new ResizeObserver(() => {
    const top = parseFloat(getComputedStyle(toolbar).top) || 0;
    $('meeting-search-row').style.top = `${top + toolbar.offsetHeight}px`;
  }).observe(toolbar);
  $('meeting-more').addEventListener('toggle', () => {
    if ($('meeting-more').open || meetingState.confirm !== 'delete') return;
    const detail = meetingDetail();
    if (detail && meetingState.deleting.has(detail.path)) return;
    meetingState.confirm = null;
    if (detail) meetingDrawDeleteQuestion(detail);
  });
  $('meeting-status-retry').addEventListener('click', () => meetingDelete('delete'));
  $('meeting-mcp').addEventListener('change', meetingSetMcp);
  $('meeting-rename-open').addEventListener('click', () => meetingShowRename(true));
  $('meeting-rename-form').addEventListener('submit', (event) => {
    event.preventDefault();
    meetingRename();
  });
  $('meeting-rename-input').addEventListener('keydown', (event) => {
    if (event.isComposing) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      meetingRename();
      return;
    }
    if (event.key !== 'Escape') return;
    // Spent here: the window's Escape would leave the meeting.
    event.preventDefault();
    if ($('meeting-rename-input').readOnly) return;
    meetingShowRename(false);
    $('meeting-rename-open').focus();
  });
  $('meeting-add-note-open').addEventListener('click', () => meetingShowAddNote(true));
  $('meeting-add-note-cancel').addEventListener('click', () => meetingShowAddNote(false));
  $('meeting-add-note-form').addEventListener('submit', (event) => {
    event.preventDefault();
    meetingAddNote();
  });
}

function meetingBuildLists() {
  const language = $('meeting-language');
  for (const [value, label] of MEETING_LANGUAGES) {
    const option = meetingEl('option', '', label);
    option.value = value;
    language.append(option);
  }
  const formats = $('meeting-format-list');
  for (const [slug, label] of MEETING_FORMATS) {
    const button = meetingEl('button', 'menu-item', label);
    button.type = 'button';
    button.dataset.format = slug;
    formats.append(button);
  }
}

pellumRegion('meeting', {
  init() {
    if (!$('meeting-doc')) return;
    meetingBuildLists();
    meetingWire();
    document.addEventListener('pellum:meeting-cloud-state', meetingDrawWebItems);
    // Its day and times are written in the page's language and the desktop's hour cycle.
    for (const event of ['pellum:locale', 'pellum:clock']) window.addEventListener(event, meetingRedrawKeepingPlace);
    pellumBus.on('status', () => {
      const detail = meetingDetail();
      if (pellum.view !== 'result' || !detail) return;
      meetingWritingLine();
      // The delete question follows the capture: allowed again once a job finishes.
      if (meetingState.confirm === 'delete' && !meetingState.deleting.has(detail.path)) meetingDrawDeleteQuestion(detail);
    });
    // Leaving the meeting closes what belongs to it; a deletion that still needs another
    // try says so again on the next view.
    pellumBus.on('show', (view) => {
      if (view === 'result') return;
      closeMeetingTransients();
      showPendingDeletionToast();
    });
    listen('summary-retry', (event) => meetingOnSummaryRetry(event && event.payload));
    listen('artifacts:changed', () => {
      const detail = meetingDetail();
      const status = meetingStatusOf(detail);
      if (detail && pellum.view === 'result' && (status === 'pending' || status === 'processing')) refreshOpenMeeting({ reveal: true });
    });
  },
});

provide({ meetingState, meetingWrite, openMeeting, refreshOpenMeeting, focusTranscriptSearch, toggleNotesTranscript, writePendingNotes, meetingWasDeletedHere, showPendingDeletionToast, closeMeetingTransients });
