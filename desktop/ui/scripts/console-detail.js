// The console's meeting detail view: one note as cards, its header actions (draft,
// Recall, resummarize, editor, delete), the feedback banner, and the two small dialogs
// the console shares: the draft template picker and the input dialog. Opens are
// request-numbered and a resummarize run reports only into the view it started from,
// because both answers can arrive long after the user moved on.
import { invoke, listen, provide, regionCall, regionHas, shell } from './bridge.js';
import { PellumDuration } from './duration.js';
import { PellumErrors } from './user-errors.js';
import { OrvaneI18n } from './i18n.js';
import { PellumNoteDocument } from './note-document.js';
import { renderMarkdownInto } from './console-document.js';
import {
  $,
  closeOverlay,
  consoleState,
  consoleWarn,
  isOverlayOpen,
  list,
  openOverlay,
  persistRecallWorkspace,
  setText,
} from './console-core.js';

const DETAIL_BANNER_MS = 3200;
const RESUMMARIZE_ARM_MS = 6000;
const RESUMMARIZE_RECHECK_MS = 2000;
const REPORT_SECTION_ORDER = ['Summary', 'Decisions', 'Action Items', 'Open Questions', 'Commitments'];
const MERGE_KINDS = { action_item: 'Action item', decision: 'Decision' };
const MERGE_DISPOSITIONS = {
  'carried-with-conflict': 'kept your version',
  'kept-unmatched': 'kept; not in the new pass, but it held your edits',
  dropped: 'dropped; not in the new pass, and it held no edits of yours',
  ambiguous: 'needs a look; duplicate text, no safe match',
};
const DRAFT_TEMPLATES = [
  {
    kind: 'debrief-memo',
    name: 'Debrief Memo',
    text: 'A clean internal memo with summary, decisions, action items, open questions, and the next move.',
  },
  {
    kind: 'follow-up-email',
    name: 'Follow-up Email',
    text: 'A follow-up with key points, decisions, next steps, and open questions. Review it before sending.',
  },
  {
    kind: 'meeting-brief',
    name: 'Meeting Brief',
    text: 'A prep doc for the next conversation, with context, prior decisions, open questions, and a suggested agenda.',
  },
  {
    kind: 'decision-memo',
    name: 'Decision Memo',
    text: 'A crisp memo that locks in one decision, why it was made, the implications, and the actions that follow.',
  },
];

const detailView = {
  request: 0, // the newest open
  view: 0, // changes whenever the overlay shows another meeting or closes
  detail: null, // the record on screen
  bannerTimer: null,
  pinned: false,
  armTimer: null,
  armed: false,
  running: false, // a resummarize of this page is waiting for its answer
  blocked: false, // another resummarize runs (status check)
  statusRequest: 0,
  statusTimer: null,
};

// ----- small builders -----

function detailEl(tag, className, textValue) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (textValue !== undefined && textValue !== null) el.textContent = String(textValue);
  return el;
}
// Note text and command answers: shown as text and never run through the catalogs.
function outsideEl(tag, className, textValue) {
  const el = detailEl(tag, className, textValue);
  el.setAttribute('data-i18n-skip', '');
  return el;
}
function detailButton(label, className, onClick) {
  const b = detailEl('button', className, label);
  b.type = 'button';
  b.addEventListener('click', onClick);
  return b;
}
const present = (v) => v !== undefined && v !== null && String(v).trim() !== '';
const NOTE_KINDS = ['meeting', 'memo', 'dictation', 'note'];

// "Mar 2, 10:00 AM": the note's date in the page's language. A date without a time is
// that calendar day ("Mar 2"), never midnight in another zone.
function detailDateText(value) {
  if (!present(value)) return '';
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(value).trim());
  if (day) return PellumDuration.date(new Date(+day[1], +day[2] - 1, +day[3]), { month: 'short', day: 'numeric' });
  // A stamp finer than milliseconds (a note's nanoseconds) is read to the millisecond.
  const d = new Date(String(value).trim().replace(/(\.\d{3})\d+/, '$1'));
  if (Number.isNaN(d.getTime())) return String(value);
  return PellumDuration.date(d, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

// A name worth keeping in the vocabulary: not empty, not a placeholder label.
function rememberableName(name) {
  const n = String(name || '').toLowerCase().replace(/\s+/g, ' ').trim();
  if (!n || n === 'unknown' || n === 'unknown speaker') return false;
  return !['speaker ', 'speaker_', 'speaker-'].some((p) => n.startsWith(p));
}

// ----- feedback banner and the card pin -----

// The card is centred: a banner that grew it would move the header and the action row
// under a resting pointer, so the card keeps its height while a banner shows.
function pinDetailCard() {
  const card = $('detail-card');
  if (!card || detailView.pinned) return;
  const h = Math.round(card.getBoundingClientRect().height);
  if (!h) return;
  card.style.maxHeight = `min(${h}px, calc(100vh - 40px))`;
  if (!card.style.maxHeight) card.style.maxHeight = `${h}px`;
  detailView.pinned = true;
}
function clearDetailFeedback() {
  clearTimeout(detailView.bannerTimer);
  detailView.bannerTimer = null;
  const box = $('detail-feedback');
  if (box) {
    box.replaceChildren();
    box.hidden = true;
    box.className = 'detail-feedback';
  }
  const card = $('detail-card');
  if (card) card.style.maxHeight = '';
  detailView.pinned = false;
}
// A line is a text (English, translated by the catalogs), a node, or {text|node, muted, spaced}.
function showDetailFeedback(lines, tone = 'success', ms = DETAIL_BANNER_MS) {
  const box = $('detail-feedback');
  if (!box) return;
  pinDetailCard();
  clearTimeout(detailView.bannerTimer);
  detailView.bannerTimer = null;
  const rows = (Array.isArray(lines) ? lines : [lines]).map((line) => {
    const shape = line && typeof line === 'object' && !(line instanceof Node) ? line : { text: line };
    const row = detailEl('div', 'detail-feedback-line');
    if (shape.node || shape.text instanceof Node) row.append(shape.node || shape.text);
    else row.textContent = String(shape.text ?? '');
    if (shape.muted) row.classList.add('detail-feedback-note');
    if (shape.spaced) row.classList.add('detail-feedback-spaced');
    return row;
  });
  box.replaceChildren(...rows);
  box.className = `detail-feedback ${tone === 'error' ? 'error' : 'success'}`;
  box.hidden = false;
  if (ms > 0) detailView.bannerTimer = setTimeout(clearDetailFeedback, ms);
}
// An answer or error of the program, shown as outside text.
function outsideLine(text) {
  return { node: outsideEl('span', '', text) };
}

// ----- opening and rendering -----

// Opens a meeting's detail: 'rendered', 'superseded' (a newer open started) or 'failed'
// (the note opens in the user's editor instead and the overlay keeps what it showed).
async function openMeetingDetail(path) {
  const request = ++detailView.request;
  const showing = isOverlayOpen('detail-overlay') && detailView.detail && detailView.detail.path === path;
  if (!showing) clearDetailFeedback();
  resetResummarizeButton();
  let detail;
  try {
    detail = await invoke('cmd_get_meeting_detail', { path });
  } catch (error) {
    if (request !== detailView.request) return 'superseded';
    consoleWarn('could not read the meeting detail', error);
    try {
      await invoke('cmd_open_file', { path });
    } catch (e) {
      consoleWarn('could not open the meeting in the editor', e);
    }
    return request === detailView.request ? 'failed' : 'superseded';
  }
  if (request !== detailView.request) return 'superseded';
  renderMeetingDetail(detail && typeof detail === 'object' ? detail : {}, path);
  checkResummarizeStatus();
  return 'rendered';
}

function renderMeetingDetail(detail, path) {
  const record = { ...detail, path: present(detail.path) ? detail.path : path };
  if (!detailView.detail || detailView.detail.path !== record.path || !isOverlayOpen('detail-overlay')) detailView.view += 1;
  detailView.detail = record;

  const title = $('detail-title');
  const titled = present(record.title);
  title.textContent = titled ? record.title : 'Untitled';
  title.toggleAttribute('data-i18n-skip', titled);
  title.title = titled ? record.title : '';

  $('detail-chips').replaceChildren(...detailChips(record));
  $('detail-body').replaceChildren(...detailCards(record));
  $('detail-body').scrollTop = 0;

  openOverlay('detail-overlay');
  consoleState.openMeetingPath = record.path;
  persistRecallWorkspace({ currentMeetingPath: record.path });
}

function detailChips(d) {
  const chips = [];
  // Each chip is a paragraph: a plain span in this row of boxes is read by no assistive
  // technology that first looks once the detail is drawn.
  const add = (value, outside = true) => {
    if (present(value)) chips.push((outside ? outsideEl : detailEl)('p', 'detail-chip', value));
  };
  add(detailDateText(d.date));
  add(d.duration);
  // The kinds the program writes are its own words, shown translated; any other text
  // there is the note's and stays as written.
  add(d.content_type, !NOTE_KINDS.includes(d.content_type));
  if (present(d.status) && d.status !== 'complete') add(d.status);
  add(d.calendar_event);
  const n = Array.isArray(d.attendees) ? d.attendees.length : 0;
  if (n) add(n === 1 ? '1 attendee' : `${n} attendees`, false);
  return chips;
}

function detailCard(heading, rows) {
  const card = detailEl('section', 'detail-section-card');
  card.append(detailEl('h3', 'detail-card-title', heading), ...rows);
  return card;
}
function detailRow(...children) {
  const row = detailEl('div', 'detail-row');
  // A row reads as one line of text to assistive technologies, its spans included.
  row.setAttribute('role', 'paragraph');
  row.append(...children.filter(Boolean));
  return row;
}

function detailCards(d) {
  const cards = [];
  const noCapture = d.capture === 'none';

  const decisions = list(d.decisions).filter((x) => x && present(x.text));
  if (decisions.length)
    cards.push(
      detailCard(
        'Decisions',
        // As the main window shows them: the decision's words; its topic is one of the
        // Related Topics below, never a bracketed head that reads like a citation.
        decisions.map((x) => detailRow(outsideEl('span', 'detail-row-text', x.text))),
      ),
    );

  const steps = list(d.action_items).filter((x) => x && present(x.task));
  if (steps.length)
    cards.push(
      detailCard(
        'Next steps',
        steps.map((x) => {
          const done = String(x.status || '').toLowerCase() === 'done';
          const owner = PellumNoteDocument.assigneeOf(x);
          const who = owner ? `${owner}: ` : '';
          const due = present(x.due) ? ` · ${x.due}` : '';
          const text = outsideEl('span', `detail-row-text${done ? ' done' : ''}`, `${who}${x.task}${due}`);
          return detailRow(detailEl('span', 'detail-check', done ? '☑' : '☐'), text);
        }),
      ),
    );

  if (present(d.context)) cards.push(detailCard('Context', [outsideEl('p', 'detail-context', d.context)]));

  const speakers = list(d.speaker_map).filter((s) => s && present(s.speaker_label));
  // A confirmed name an edit of that speaker's lines set aside, as every reader says it.
  const setAside = list(d.speakers_set_aside).filter((s) => s && present(s.reason));
  if (speakers.length || setAside.length)
    cards.push(
      detailCard('Speakers', [
        ...speakers.map((s) => speakerRow(d, s)),
        ...setAside.map((s) => detailRow(detailEl('span', 'detail-row-text detail-set-aside', s.reason))),
      ]),
    );

  for (const [heading, items] of [
    ['Related People', list(d.related_people)],
    ['Related Topics', list(d.related_topics)],
  ]) {
    const texts = items.filter(present);
    if (!texts.length) continue;
    const chips = detailEl('div', 'detail-chip-row');
    chips.append(
      ...texts.map((t) => {
        const chip = detailButton(t, 'detail-search-chip', () => {
          closeMeetingDetail();
          regionCall('searchFor', String(t));
        });
        chip.setAttribute('data-i18n-skip', '');
        return chip;
      }),
    );
    cards.push(detailCard(heading, [chips]));
  }

  const commitments = list(d.related_commitments).filter((c) => c && present(c.what));
  if (commitments.length)
    cards.push(
      detailCard(
        'Open Commitments',
        commitments.map((c) => {
          const text = (present(c.who) ? `${c.who}: ` : '') + c.what + (present(c.by_date) ? ` · ${c.by_date}` : '');
          const source = present(c.path) ? detailButton('Source', 'detail-row-action', () => openMeetingDetail(c.path)) : null;
          return detailRow(outsideEl('span', 'detail-row-text', text), source);
        }),
      ),
    );

  const nearby = list(d.related_meetings).filter((m) => m && (present(m.title) || present(m.path)));
  if (nearby.length)
    cards.push(
      detailCard(
        'Nearby Meetings',
        nearby.map((m) => {
          const text = [m.title, detailDateText(m.date)].filter(present).join(' · ');
          const open = present(m.path) ? detailButton('Open', 'detail-row-action', () => openMeetingDetail(m.path)) : null;
          return detailRow(outsideEl('span', 'detail-row-text', text), open);
        }),
      ),
    );

  const artifacts = list(d.adjacent_artifacts).filter((a) => a && present(a.path));
  if (artifacts.length)
    cards.push(
      detailCard(
        'Adjacent Artifacts',
        artifacts.map((a) => {
          const text = detailEl('span', 'detail-row-text');
          text.append(outsideEl('span', '', [a.filename || a.path, a.kind].filter(present).join(' · ')));
          if (a.reviewAvailable === true) text.append(' · ', detailEl('span', 'detail-review-ready', 'review ready'));
          return detailRow(text, detailButton('Open', 'detail-row-action', () => openAdjacentArtifact(a)));
        }),
      ),
    );

  if (noCapture) cards.push(sensitiveCard(d));

  const sections = list(d.sections).filter(
    (s) => s && !(noCapture && String(s.heading || '').trim().toLowerCase() === 'transcript'),
  );
  const words = sections.length ? regionCall('activeSearchWords') : null;
  for (const s of sections) {
    const card = detailEl('section', 'detail-section-card detail-note-section');
    card.append(outsideEl('h3', 'detail-card-title', s.heading || ''));
    if (present(s.content)) {
      // Drawn as Markdown always; the active search's words are marked in what it draws.
      const body = outsideEl('div', 'detail-section-content');
      renderMarkdownInto(body, String(s.content));
      if (Array.isArray(words) && words.length && regionHas('highlightWithin')) regionCall('highlightWithin', body, words);
      card.append(body);
    } else card.append(detailEl('div', 'detail-section-content detail-empty', 'No content'));
    cards.push(card);
  }
  if (!sections.length && !noCapture)
    cards.push(detailEl('p', 'detail-empty', 'No transcript content available for this recording.'));

  const closing = detailEl('section', 'detail-closing');
  closing.append(
    detailEl('p', 'detail-closing-text', `Have questions about this ${present(d.content_type) ? d.content_type : 'meeting'}?`),
    detailButton('Discuss with Agent', 'detail-primary', discussMeetingWithAgent),
  );
  cards.push(closing);
  return cards;
}

function sensitiveCard(d) {
  let line = 'No audio was captured, by design. Markers and the debrief are the record.';
  if (d.debrief === 'complete') line += ' Debrief complete.';
  else if (d.debrief === 'not-applicable') line += ' Debrief marked not applicable.';
  const rows = [detailEl('p', 'detail-context', line)];
  if (d.debrief === 'pending') {
    const run = detailButton('Run debrief', 'detail-row-action', async () => {
      run.disabled = true;
      try {
        await invoke('cmd_run_meeting_debrief', { path: d.path });
        // The assistant session behind the debrief is where the user goes next.
        closeMeetingDetail();
      } catch (error) {
        run.disabled = false;
        showDetailFeedback(`Could not start debrief: ${PellumErrors.text(error)}`, 'error');
      }
    });
    rows.push(
      detailRow(
        detailEl('span', 'detail-row-text', 'Debrief pending: capture decisions and action items while they are fresh.'),
        run,
      ),
    );
  }
  return detailCard('Sensitive Meeting', rows);
}

function speakerRow(d, s) {
  const label = String(s.speaker_label);
  const name = present(s.name) ? String(s.name) : '';
  const confidence = present(s.confidence) ? String(s.confidence).toLowerCase() : '';
  const row = detailRow(
    outsideEl('span', 'detail-speaker-label', label),
    outsideEl('span', 'detail-speaker-name', name),
    confidence ? outsideEl('span', `detail-badge confidence-${confidence.replace(/[^a-z]/g, '')}`, confidence) : null,
  );
  if (confidence === 'high') {
    if (!rememberableName(name)) return row;
    const remember = detailButton('Remember', 'detail-row-action', async () => {
      remember.disabled = true;
      remember.textContent = 'Saving...';
      try {
        const answer = await invoke('cmd_remember_vocabulary_person', { name });
        remember.textContent = 'Saved';
        remember.classList.add('saved');
        showDetailFeedback(
          answer && present(answer.note)
            ? outsideLine(answer.note)
            : `${name} saved to vocabulary. Existing raw transcripts stay unchanged.`,
        );
      } catch (error) {
        remember.disabled = false;
        remember.textContent = 'Remember';
        showDetailFeedback(`Could not save vocabulary: ${PellumErrors.text(error)}`, 'error');
      }
    });
    remember.title = 'Save this person for future transcripts and search. Existing raw transcripts stay unchanged.';
    row.append(remember);
    return row;
  }
  const confirm = detailButton('Confirm', 'detail-row-action', async () => {
    const answer = await openInputDialog({ title: 'Confirm speaker', label: `Name for ${label}`, value: name, confirmText: 'Confirm' });
    if (!answer) return;
    confirm.disabled = true;
    confirm.textContent = 'Saving...';
    try {
      const message = await invoke('cmd_confirm_speaker', { meetingPath: d.path, speakerLabel: label, name: answer });
      await openMeetingDetail(d.path);
      showDetailFeedback(present(message) && typeof message === 'string' ? outsideLine(message) : `Confirmed ${label} as ${answer}`);
    } catch (error) {
      confirm.disabled = false;
      confirm.textContent = 'Confirm';
      showDetailFeedback(`Could not confirm speaker: ${PellumErrors.text(error)}`, 'error');
    }
  });
  row.append(confirm);
  return row;
}

async function openAdjacentArtifact(a) {
  try {
    const access = (await invoke('cmd_get_text_file_access', { path: a.path })) || {};
    const content = await invoke('cmd_read_text_file', { path: a.path });
    const editable = typeof access.editable === 'boolean' ? access.editable : a.editable === true;
    regionCall('showDocument', a.path, a.filename || a.path.split('/').pop(), String(content ?? ''), {
      mode: 'preview',
      editable,
      kind: access.kind || a.kind || 'text',
    });
  } catch (error) {
    showDetailFeedback(outsideLine(PellumErrors.text(error)), 'error');
  }
}

// ----- closing -----

function closeMeetingDetail() {
  const wasShowing = Boolean(detailView.detail) || isOverlayOpen('detail-overlay');
  closeOverlay('detail-overlay');
  detailView.view += 1;
  detailView.detail = null;
  clearTimeout(detailView.statusTimer);
  detailView.statusTimer = null;
  resetResummarizeButton();
  clearDetailFeedback();
  if (wasShowing) {
    consoleState.openMeetingPath = '';
    persistRecallWorkspace({ currentMeetingPath: '' });
  }
}

// ----- header actions -----

function discussMeetingWithAgent() {
  const d = detailView.detail;
  if (!d) return;
  const path = d.path;
  const title = present(d.title) ? d.title : 'Meeting';
  closeMeetingDetail();
  regionCall('openRecallOnMeeting', path, title, { phase: 'debrief' });
}

function openMeetingInEditor() {
  const d = detailView.detail;
  if (d) invoke('cmd_open_file', { path: d.path }).catch((e) => consoleWarn('could not open the meeting in the editor', e));
}

async function deleteOpenMeeting() {
  const d = detailView.detail;
  if (!d) return;
  try {
    const answer = await invoke('cmd_delete_meeting', { path: d.path, withAudio: true, force: false });
    if (answer === 'Cancelled') return;
    closeMeetingDetail();
    regionCall('loadMeetings', { keepScroll: true });
  } catch (e) {
    consoleWarn('could not delete the meeting', e);
  }
}

// Makes a draft from a meeting and shows it in the document viewer.
async function createDraftFromMeeting(meetingPath, defaultKind = 'debrief-memo') {
  if (!present(meetingPath)) return;
  if (regionCall('documentHasUnsavedChanges') === true && consoleState.documentPath !== meetingPath) {
    let discard = false;
    try {
      discard = await shell.dialog.ask({
        message: OrvaneI18n.t('Discard unsaved changes to the current artifact before creating a draft?'),
        title: OrvaneI18n.t('Unsaved Changes'),
        kind: 'warning',
        buttons: 'okCancel',
      });
    } catch (e) {
      consoleWarn('could not ask about unsaved changes', e);
    }
    if (discard !== true) return;
  }
  const kind = await openTemplatePicker(defaultKind);
  if (!kind) return;
  try {
    const draft = (await invoke('cmd_create_artifact_from_meeting', { meetingPath, kind })) || {};
    await regionCall('showDocument', draft.path, String(draft.path || '').split('/').pop(), String(draft.content ?? ''), {
      mode: 'preview',
      editable: true,
      kind: 'markdown',
      confirmedDiscard: true,
    });
  } catch (error) {
    showDetailFeedback(`Could not create draft: ${PellumErrors.text(error)}`, 'error');
  }
}

// ----- resummarize -----

function resummarizeButton() {
  return $('detail-resummarize');
}
function setResummarizeDisabled(on) {
  const b = resummarizeButton();
  // aria-disabled, not disabled: a click on the locked button still has to say why.
  if (b) b.setAttribute('aria-disabled', on ? 'true' : 'false');
}
function resetResummarizeButton() {
  clearTimeout(detailView.armTimer);
  detailView.armTimer = null;
  detailView.armed = false;
  detailView.blocked = false;
  const b = resummarizeButton();
  if (!b) return;
  setText(b, 'Resummarize');
  b.style.minWidth = '';
  setResummarizeDisabled(false);
}

async function checkResummarizeStatus() {
  const request = ++detailView.statusRequest;
  clearTimeout(detailView.statusTimer);
  detailView.statusTimer = null;
  let status;
  try {
    status = await invoke('cmd_resummarize_status');
  } catch (e) {
    status = null;
  }
  if (request !== detailView.statusRequest || detailView.running) return;
  const b = resummarizeButton();
  if (status && status.running) {
    detailView.blocked = true;
    clearTimeout(detailView.armTimer);
    detailView.armed = false;
    setText(b, 'Resummarizing…');
    setResummarizeDisabled(true);
    const open = isOverlayOpen('detail-overlay') && detailView.detail;
    if (open && status.path !== detailView.detail.path)
      showDetailFeedback('Another meeting is being resummarized — this button unlocks when it finishes.', 'success');
    if (open) detailView.statusTimer = setTimeout(checkResummarizeStatus, RESUMMARIZE_RECHECK_MS);
  } else if (detailView.blocked) resetResummarizeButton();
}

async function onResummarizeClick() {
  const b = resummarizeButton();
  const d = detailView.detail;
  if (!b || !d || detailView.running) return;
  if (detailView.blocked) {
    showDetailFeedback('Another meeting is being resummarized — try again when it finishes.', 'success');
    return;
  }
  if (!detailView.armed) {
    b.style.minWidth = `${Math.ceil(b.getBoundingClientRect().width)}px`;
    detailView.armed = true;
    setText(b, 'Confirm?');
    showDetailFeedback('Click again to regenerate the AI summary. A timestamped backup will be saved.', 'success', RESUMMARIZE_ARM_MS);
    detailView.armTimer = setTimeout(resetResummarizeButton, RESUMMARIZE_ARM_MS);
    return;
  }
  clearTimeout(detailView.armTimer);
  detailView.armed = false;
  detailView.running = true;
  setText(b, 'Resummarizing…');
  setResummarizeDisabled(true);
  showDetailFeedback('Resummarizing… this can take a minute.', 'success', 0);
  const view = detailView.view;
  const path = d.path;
  let result;
  let failure;
  try {
    result = await invoke('cmd_resummarize_meeting', { path });
  } catch (error) {
    failure = error;
  }
  detailView.running = false;
  resetResummarizeButton();
  if (failure !== undefined) {
    if (detailView.view === view) showDetailFeedback(failureLine(failure), 'error', 0);
    return;
  }
  let reopened = 'superseded';
  if (detailView.view === view) reopened = await openMeetingDetail(path);
  if (reopened !== 'superseded' && detailView.view === view)
    showDetailFeedback(resummarizeReport(result || {}, reopened === 'failed'), 'success', 0);
  regionCall('loadMeetings', { keepScroll: true });
}
function failureLine(error) {
  const raw = typeof error === 'string' ? error : error && error.message;
  return present(raw) ? outsideLine(PellumErrors.text(error)) : 'Unknown error';
}

function orderSections(names) {
  const rank = (n) => {
    const i = REPORT_SECTION_ORDER.indexOf(n);
    return i < 0 ? REPORT_SECTION_ORDER.length : i;
  };
  return [...new Set(list(names).filter(present).map(String))].sort((a, b) => rank(a) - rank(b) || (a < b ? -1 : a > b ? 1 : 0));
}
function durationText(ms) {
  const n = Number(ms);
  if (!Number.isFinite(n) || n <= 0) return '';
  return n < 1000 ? ` in ${Math.round(n)}ms` : ` in ${(n / 1000).toFixed(1)}s`;
}

// The lines that say exactly what a resummarize pass changed.
function resummarizeReport(r, reopenFailed) {
  const replaced = orderSections(r.sectionsReplaced);
  const written = orderSections(r.sectionsWritten);
  let rewritten = replaced;
  let removed = [];
  if (written.length) {
    rewritten = replaced.filter((s) => written.includes(s));
    removed = replaced.filter((s) => !written.includes(s));
  }
  // A section kept as the user edited it was neither replaced nor created.
  const kept = orderSections(r.keptEdited);
  const created = written.filter((s) => s !== 'Summary' && !replaced.includes(s) && !kept.includes(s));
  const verb = replaced.includes('Summary') ? 'Summary rewritten' : kept.includes('Summary') ? 'Notes rewritten' : 'Summary written';
  const outcome = verb + durationText(r.durationMs);
  const first = detailEl('span');
  first.append(detailEl('span', '', rewritten.length ? `${outcome} — replaced ${rewritten.join(', ')}.` : `${outcome}.`));
  if (created.length) first.append(' ', detailEl('span', '', `Created ${created.join(', ')}.`));
  if (removed.length) first.append(' ', detailEl('span', '', `Removed ${removed.join(', ')} — the new pass found none.`));
  if (kept.length) first.append(' ', detailEl('span', '', `Kept your edits to ${kept.join(', ')}.`));
  const lines = [{ node: first }];
  if (present(r.backup)) lines.push(`Backup: ${String(r.backup).split('/').pop()}`);
  const notes = list(r.mergeNotes).filter((n) => n && typeof n === 'object');
  if (notes.length) {
    lines.push({
      text: `Review ${notes.length} ${notes.length === 1 ? 'item' : 'items'} where the new pass differed from your edits:`,
      spaced: true,
    });
    for (const n of notes) lines.push({ node: mergeNoteLine(n), muted: true });
  }
  const warnings = list(r.refreshWarnings).filter(present);
  if (warnings.length) {
    const row = detailEl('span');
    row.append(detailEl('span', '', 'Derived views need attention:'), ' ', outsideEl('span', '', warnings.join(' | ')));
    lines.push({ node: row });
  }
  if (reopenFailed)
    lines.push(
      'This view could not be reloaded, so it still shows the previous summary — reopen the meeting to see the new one.',
    );
  return lines;
}
function mergeNoteLine(n) {
  const row = detailEl('span');
  const kind = MERGE_KINDS[n.kind];
  row.append('- ', kind ? detailEl('span', '', kind) : outsideEl('span', '', present(n.kind) ? n.kind : 'Item'));
  if (present(n.previous)) row.append(' ', outsideEl('span', '', `“${n.previous}”`));
  const disposition = MERGE_DISPOSITIONS[n.disposition];
  row.append(' — ', disposition ? detailEl('span', '', disposition) : outsideEl('span', '', present(n.disposition) ? n.disposition : 'changed'));
  if (present(n.detail)) row.append(outsideEl('span', '', `: ${n.detail}`));
  return row;
}

// ----- the input dialog -----

const inputDialog = { resolve: null, returnFocus: null };

// Asks for one line of text: the trimmed answer, or null for nothing.
function openInputDialog({ title = '', label = '', value = '', confirmText = 'Confirm' } = {}) {
  if (inputDialog.resolve) answerInputDialog(null);
  inputDialog.returnFocus = document.activeElement;
  setText($('input-dialog-title'), title);
  setText($('input-dialog-label'), label);
  setText($('input-dialog-confirm'), confirmText || 'Confirm');
  const field = $('input-dialog-field');
  field.value = value ?? '';
  openOverlay('input-dialog-overlay');
  field.focus();
  field.select();
  return new Promise((resolve) => {
    inputDialog.resolve = resolve;
  });
}
function answerInputDialog(text) {
  const resolve = inputDialog.resolve;
  if (!resolve) return;
  inputDialog.resolve = null;
  closeOverlay('input-dialog-overlay');
  const back = inputDialog.returnFocus;
  inputDialog.returnFocus = null;
  if (back && typeof back.focus === 'function' && document.contains(back)) back.focus();
  const trimmed = typeof text === 'string' ? text.trim() : '';
  resolve(trimmed ? trimmed : null);
}

// ----- the draft template picker -----

const templatePicker = { resolve: null };

// Lets the user choose a draft kind: the kind, or null when cancelled.
function openTemplatePicker(defaultKind = 'debrief-memo') {
  if (templatePicker.resolve) closeTemplatePicker();
  const listEl = $('template-picker-list');
  const buttons = DRAFT_TEMPLATES.map((t) => {
    const b = detailButton('', 'template-option', () => answerTemplatePicker(t.kind));
    b.dataset.kind = t.kind;
    b.append(detailEl('span', 'template-option-name', t.name), detailEl('span', 'template-option-text', t.text));
    return b;
  });
  listEl.replaceChildren(...buttons);
  openOverlay('template-picker-overlay');
  (buttons.find((b) => b.dataset.kind === defaultKind) || buttons[0]).focus();
  return new Promise((resolve) => {
    templatePicker.resolve = resolve;
  });
}
function answerTemplatePicker(kind) {
  const resolve = templatePicker.resolve;
  templatePicker.resolve = null;
  closeOverlay('template-picker-overlay');
  if (resolve) resolve(kind);
}
function closeTemplatePicker() {
  answerTemplatePicker(null);
}

// ----- wiring -----

(function wireDetail() {
  const overlayBackdrop = (id, close) => {
    const overlay = $(id);
    if (overlay) overlay.addEventListener('click', (e) => e.target === overlay && close());
  };
  overlayBackdrop('detail-overlay', closeMeetingDetail);
  overlayBackdrop('template-picker-overlay', closeTemplatePicker);
  overlayBackdrop('input-dialog-overlay', () => answerInputDialog(null));

  $('detail-close').addEventListener('click', closeMeetingDetail);
  $('detail-create-draft').addEventListener('click', () => {
    if (detailView.detail) createDraftFromMeeting(detailView.detail.path);
  });
  $('detail-discuss').addEventListener('click', discussMeetingWithAgent);
  $('detail-resummarize').addEventListener('click', onResummarizeClick);
  $('detail-open-editor').addEventListener('click', openMeetingInEditor);
  $('detail-delete').addEventListener('click', deleteOpenMeeting);
  $('template-picker-cancel').addEventListener('click', closeTemplatePicker);
  // The open meeting's date is written in the page's language and the desktop's hour cycle.
  for (const event of ['pellum:locale', 'pellum:clock'])
    window.addEventListener(event, () => {
      if (detailView.detail && isOverlayOpen('detail-overlay')) $('detail-chips').replaceChildren(...detailChips(detailView.detail));
    });

  $('input-dialog-form').addEventListener('submit', (e) => {
    e.preventDefault();
    answerInputDialog($('input-dialog-field').value);
  });
  $('input-dialog-cancel').addEventListener('click', () => answerInputDialog(null));
  // The input dialog takes Escape before every other layer's rule. So does the template
  // picker: it opens above the detail card, and the page's layer order would otherwise
  // close the card beneath it and leave the picker standing.
  document.addEventListener(
    'keydown',
    (e) => {
      if (e.key !== 'Escape') return;
      if (isOverlayOpen('input-dialog-overlay')) answerInputDialog(null);
      else if (isOverlayOpen('template-picker-overlay')) regionCall('closeTemplatePicker');
      else return;
      e.preventDefault();
      e.stopImmediatePropagation();
    },
    true,
  );

  listen('speakers:changed', ({ payload } = {}) => {
    const p = payload || {};
    const d = detailView.detail;
    if (!d || !isOverlayOpen('detail-overlay') || p.path !== d.path) return;
    openMeetingDetail(d.path).then((result) => {
      if (result === 'rendered')
        showDetailFeedback(`${present(p.speakerLabel) ? p.speakerLabel : 'Speaker'} confirmed as ${present(p.name) ? p.name : 'confirmed'}`);
    });
  }).catch((e) => consoleWarn('could not follow speaker changes', e));
})();

provide({
  openMeeting: openMeetingDetail,
  closeMeetingDetail,
  resummarizeReport,
  openInputDialog,
  answerInputDialog,
  openTemplatePicker,
  closeTemplatePicker,
});
