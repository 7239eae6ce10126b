// The Library (every meeting and note, searchable, optionally narrowed to one space),
// the one row drawer every meeting list of the window uses, meeting links, and the
// Dictations view with its recovery actions.
import { invoke, listen, provide, provided, regionCall } from './bridge.js';
import { PellumDuration } from './duration.js';
import { PellumMeetingRows } from './meeting-rows.js';
import { leftOutNodes } from './left-out.js';
import { PellumErrors } from './user-errors.js';
import { $, pellum, pellumWarn, pellumBus, pellumRegion, screenEngineText, PellumNotice, failWith, errorInPlace, runTask } from './pellum.js';

const LIBRARY_PAGE = 100;
const LIBRARY_SEARCH_DELAY_MS = 180;
const LIBRARY_HERE = 'this computer';

const library = {
  request: 0, // search request number: only the newest draws
  searchTimer: 0,
  results: [], // the filtered list of the last search
  shown: 0, // rows drawn so far
  drawnSpace: undefined, // the space and query the rows were drawn for
  drawnQuery: undefined,
  origins: new Map(), // path → "iPhone" | "Watch" | "" once asked
  originsAsking: new Set(),
  suggestions: new Map(), // path → {space_id, reasons} | null once asked
  suggestAsked: new Set(),
  lists: new Map(), // container → {meetings, options} of its last draw (the Library's rows, Today's Recent)
  wired: new WeakSet(),
  observer: null,
  moreObserver: null,
};

const dictations = {
  request: 0,
  records: [],
  signature: '',
};

// --- row context --------------------------------------------------------------

// The person's own organization domains: those of the connected calendar accounts.
function libraryOwnDomains() {
  const snapshot = pellum.calendar || {};
  const accounts = [...(Array.isArray(snapshot.accounts) ? snapshot.accounts : [])];
  for (const source of Array.isArray(snapshot.sources) ? snapshot.sources : []) {
    if (source && Array.isArray(source.accounts)) accounts.push(...source.accounts);
  }
  const domains = [];
  for (const account of accounts) {
    const email = String((account && (account.email || account.account || account.id)) || '');
    const at = email.lastIndexOf('@');
    const domain = at >= 0 ? email.slice(at + 1).toLowerCase() : '';
    if (domain && !domains.includes(domain)) domains.push(domain);
  }
  return domains;
}

function libraryOriginOf(meeting) {
  if (meeting && typeof meeting.capture_origin === 'string') return meeting.capture_origin;
  if (meeting && meeting.capture_origin === null) return '';
  return library.origins.get(meeting && meeting.path) || '';
}

function libraryRowContext(meeting, narrowedTo) {
  const people = provided('PellumPeople');
  return {
    space: regionCall('spacesOfPath', meeting.path),
    narrowedTo: narrowedTo || '',
    logos: people && typeof people.logosEnabled === 'function' ? people.logosEnabled() === true : false,
    logoFor: people && typeof people.logoFor === 'function' ? (d) => people.logoFor(d) : null,
    ownDomains: libraryOwnDomains(),
    when: PellumMeetingRows.when(meeting, new Date()),
    origin: libraryOriginOf(meeting),
  };
}

// --- the one row drawer ----------------------------------------------------------

// Draws `meetings` into `container` (a list element) keyed by path; options: emptyText,
// narrowedTo (a space id whose name rows leave out).
function renderMeetingRows(container, meetings, options = {}) {
  if (!container) return 0;
  libraryWire(container);
  library.lists.set(container, { meetings, options });
  const built = PellumMeetingRows.draw(container, meetings, {
    emptyText: options.emptyText,
    context: (meeting) => libraryRowContext(meeting, options.narrowedTo),
    decorate: (row, meeting, fresh) => libraryDecorateRow(row, meeting, fresh),
  });
  libraryAskOrigins(container, meetings);
  return built;
}

function libraryRedraw(container) {
  const last = library.lists.get(container);
  if (last && container.isConnected) renderMeetingRows(container, last.meetings, last.options);
}

// Every list this page drew, wherever it stands (the Library's, Today's Recent), drawn
// again: spaces or filings changed, or the language or the clock.
function libraryRedrawAll() {
  for (const container of [...library.lists.keys()]) libraryRedraw(container);
}

function libraryWire(container) {
  if (library.wired.has(container)) return;
  library.wired.add(container);
  container.addEventListener('click', (event) => {
    const open = event.target.closest('.row-open');
    if (!open || !container.contains(open)) return;
    regionCall('openMeeting', open.dataset.path, {
      focus: true,
      origin: { view: pellum.view, space: pellum.space },
    });
  });
  container.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    const open = event.target.closest('.row-open');
    if (!open) return;
    const rows = [...container.querySelectorAll('.row-open')];
    const at = rows.indexOf(open);
    const next = rows[at + (event.key === 'ArrowDown' ? 1 : -1)];
    if (next) {
      event.preventDefault();
      next.focus();
    }
  });
}

// --- suggestions ----------------------------------------------------------------

function librarySuggestionsPossible() {
  const state = regionCall('spacesState');
  return !!(state && !state.read_only && Array.isArray(state.spaces) && state.spaces.length);
}

function libraryDecorateRow(row, meeting, fresh) {
  const path = meeting.path;
  const slot = row.querySelector('.row-suggestion');
  if (!slot) return;
  if (regionCall('spacesOfPath', path) || !librarySuggestionsPossible()) {
    slot.replaceChildren();
    return;
  }
  const suggestion = library.suggestions.get(path);
  if (suggestion) {
    if (fresh || !slot.firstChild) libraryDrawSuggestion(row, suggestion);
    return;
  }
  if (library.suggestAsked.has(path)) return;
  if (typeof IntersectionObserver !== 'function') {
    librarySuggest(row, path);
    return;
  }
  if (!library.observer) {
    library.observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          library.observer.unobserve(entry.target);
          librarySuggest(entry.target, entry.target.dataset.path);
        }
      },
      { rootMargin: '200px' },
    );
  }
  library.observer.observe(row);
}

async function librarySuggest(row, path) {
  if (!path || library.suggestAsked.has(path) || !librarySuggestionsPossible()) return;
  library.suggestAsked.add(path);
  const generation = regionCall('spacesGeneration');
  let answer = null;
  try {
    answer = await invoke('cmd_spaces_suggest', { path });
  } catch (error) {
    pellumWarn('space suggestion', error);
    return;
  }
  if (generation !== regionCall('spacesGeneration')) return;
  const space = answer && answer.space_id ? regionCall('spacesById', answer.space_id) : null;
  if (!space) {
    library.suggestions.set(path, null);
    return;
  }
  const suggestion = { space_id: space.id, reasons: Array.isArray(answer.reasons) ? answer.reasons.map(String) : [] };
  library.suggestions.set(path, suggestion);
  for (const same of document.querySelectorAll('.meeting-row')) {
    if (same.dataset.path === path && !regionCall('spacesOfPath', path)) libraryDrawSuggestion(same, suggestion);
  }
}

function libraryDrawSuggestion(row, suggestion) {
  const slot = row.querySelector('.row-suggestion');
  const space = regionCall('spacesById', suggestion.space_id);
  if (!slot || !space) return;
  const pill = document.createElement('span');
  pill.className = 'suggest-pill';
  const accept = document.createElement('button');
  accept.type = 'button';
  accept.className = 'suggest-accept';
  accept.setAttribute('aria-label', `Add to ${space.name}`);
  accept.title = [`Add to ${space.name}`, ...suggestion.reasons].join(' · ');
  const dot = document.createElement('span');
  dot.className = 'space-dot';
  dot.dataset.color = regionCall('spacesColour', space);
  const verb = document.createElement('span');
  verb.className = 'suggest-verb';
  verb.textContent = 'Add to';
  const name = document.createElement('span');
  name.className = 'suggest-name';
  name.setAttribute('data-i18n-skip', '');
  name.textContent = space.name;
  const check = document.createElement('span');
  check.className = 'suggest-check';
  check.setAttribute('aria-hidden', 'true');
  check.textContent = '✓';
  accept.append(dot, verb, name, check);
  const dismiss = document.createElement('button');
  dismiss.type = 'button';
  dismiss.className = 'suggest-dismiss';
  dismiss.setAttribute('aria-label', `Don’t suggest ${space.name} for this meeting`);
  dismiss.title = 'Not now';
  dismiss.textContent = '×';
  const path = row.dataset.path;
  accept.addEventListener('click', () =>
    runTask(accept, async () => {
      await invoke('cmd_spaces_assign', { path, spaceId: space.id, fromSuggestion: true });
      library.suggestions.delete(path);
      await regionCall('loadSpaces');
      if (pellum.view === 'saved') await librarySearch({ background: true });
      PellumNotice(`Moved to ${space.name}.`);
      const again = [...document.querySelectorAll('.meeting-row')].find((r) => r.dataset.path === path);
      again?.querySelector('.row-open')?.focus({ preventScroll: true });
    }),
  );
  dismiss.addEventListener('click', () => {
    library.suggestions.set(path, null);
    pill.remove();
    row.querySelector('.row-open')?.focus({ preventScroll: true });
    invoke('cmd_spaces_dismiss', { path, spaceId: space.id }).catch((error) => pellumWarn('dismiss suggestion', error));
  });
  pill.append(accept, dismiss);
  slot.replaceChildren(pill);
}

// Spaces, filings or dismissals changed: every remembered suggestion is forgotten.
function libraryForgetSuggestions() {
  library.suggestions.clear();
  library.suggestAsked.clear();
  for (const slot of document.querySelectorAll('.meeting-row .row-suggestion')) slot.replaceChildren();
}

// --- capture origins ---------------------------------------------------------------

async function libraryAskOrigins(container, meetings) {
  const paths = (Array.isArray(meetings) ? meetings : [])
    .filter((m) => m && m.path && !('capture_origin' in m))
    .map((m) => m.path)
    .filter((p) => !library.origins.has(p) && !library.originsAsking.has(p));
  if (!paths.length) return;
  for (const p of paths) library.originsAsking.add(p);
  let answer;
  try {
    answer = await invoke('cmd_capture_origins', { paths });
  } catch (error) {
    pellumWarn('capture origins', error);
    return;
  } finally {
    for (const p of paths) library.originsAsking.delete(p);
  }
  let device = false;
  for (const p of paths) {
    const origin = answer && (answer[p] === 'iPhone' || answer[p] === 'Watch') ? answer[p] : '';
    library.origins.set(p, origin);
    if (origin) device = true;
  }
  if (device) libraryRedrawAll();
}

// --- the Library view ----------------------------------------------------------------

function libraryQuery() {
  return ($('lib-search')?.value || '').trim();
}

// Opens the Library, narrowed to `space` (an id) or to none, and searches. `keep`: the
// person comes back to it, and the rows it had drawn stay drawn.
function openLibrary({ space = null, focus = true, keep = false } = {}) {
  pellum.space = space && regionCall('spacesById', space) ? space : null;
  regionCall('show', 'saved', focus);
  libraryHeaderSync();
  regionCall('renderSpaceList');
  return librarySearch({ background: keep });
}

// Searches again for what is typed (after a change elsewhere, or going back).
function reloadLibrary() {
  if (pellum.view !== 'saved') return Promise.resolve();
  return librarySearch({ background: true });
}

function focusLibrarySearch() {
  if (pellum.view !== 'saved') openLibrary({ space: pellum.space, focus: false });
  $('lib-search')?.focus();
}

function libraryHeaderSync() {
  const space = pellum.space ? regionCall('spacesById', pellum.space) : null;
  const title = $('lib-title');
  if (!title) return;
  if (space) {
    title.textContent = space.name;
    title.setAttribute('data-i18n-skip', '');
  } else {
    title.removeAttribute('data-i18n-skip');
    title.textContent = 'Library';
  }
  const dot = $('lib-title-dot');
  dot.hidden = !space;
  if (space) dot.dataset.color = regionCall('spacesColour', space);
  $('lib-all').hidden = !space;
  $('lib-segments').hidden = !!space;
  const meetings = pellum.view !== 'dictation';
  $('lib-seg-meetings').setAttribute('aria-pressed', String(meetings));
  $('lib-seg-dictations').setAttribute('aria-pressed', String(!meetings));
  const placeholder = space ? `Search in ${space.name}` : 'Search meetings and transcripts';
  const search = $('lib-search');
  search.placeholder = placeholder;
  search.setAttribute('aria-label', placeholder);
}

function libraryCount(n, one, many) {
  return `${Number(n).toLocaleString('en-US')} ${n === 1 ? one : many}`;
}

function librarySetStatus(text, tone = 'neutral') {
  const line = $('lib-status');
  if (line.textContent !== text) line.textContent = text;
  if (line.dataset.tone !== tone) line.dataset.tone = tone;
}

async function librarySearch({ background = false } = {}) {
  clearTimeout(library.searchTimer);
  const request = ++library.request;
  const query = libraryQuery();
  const spaceId = pellum.space;
  if (!background) librarySetStatus('Searching meetings…', 'progress');
  let answer;
  try {
    answer = await invoke('cmd_search', { query });
  } catch (error) {
    if (request !== library.request) return;
    library.results = [];
    library.shown = 0;
    library.drawnSpace = undefined;
    $('lib-rows').replaceChildren();
    $('lib-more').hidden = true;
    $('lib-empty-space').hidden = true;
    if (PellumErrors.isShaped(error)) errorInPlace($('lib-status'), error);
    else librarySetStatus(`Could not search meetings: ${PellumErrors.text(screenEngineText(error))} Try again.`, 'error');
    return;
  }
  if (request !== library.request) return;
  let list = (Array.isArray(answer) ? answer : []).filter(
    (m) => m && m.path && PellumMeetingRows.contentType(m) !== 'dictation',
  );
  if (spaceId) list = list.filter((m) => regionCall('spacesOfPath', m.path)?.id === spaceId);
  const same = library.drawnSpace === spaceId && library.drawnQuery === query;
  const keep = background && same ? library.shown : 0;
  library.results = list;
  library.shown = Math.min(list.length, Math.max(keep, LIBRARY_PAGE));
  library.drawnSpace = spaceId;
  library.drawnQuery = query;
  libraryDraw();
  if (!query) libraryLeftOut(request);
}

// The files of the meetings folder the listing leaves out as no note: said under the
// count, each with the program's sentence for it (what is wrong, how to repair it, the
// command that removes it), so no note the user wrote goes missing without a word.
async function libraryLeftOut(request) {
  let answer;
  try {
    answer = await invoke('cmd_library_left_out');
  } catch (error) {
    pellumWarn('left-out notes', error);
    return;
  }
  if (request !== library.request) return;
  libraryDrawLeftOut(Array.isArray(answer) ? answer.filter((f) => f && typeof f.warning === 'string') : []);
}

function libraryDrawLeftOut(files) {
  const box = $('lib-left-out');
  if (!box) return;
  box.hidden = !files.length;
  const n = files.length;
  $('lib-left-out-title').textContent =
    n === 1
      ? '1 file in the meetings folder is left out of the Library:'
      : `${libraryCount(n, 'file', 'files')} in the meetings folder are left out of the Library:`;
  $('lib-left-out-list').replaceChildren(
    ...files.map((file) => {
      const li = document.createElement('li');
      li.append(...leftOutNodes(file));
      return li;
    }),
  );
}

function libraryDraw() {
  const space = library.drawnSpace ? regionCall('spacesById', library.drawnSpace) : null;
  const query = library.drawnQuery || '';
  const list = library.results;
  const n = list.length;
  const emptySpace = !!space && !query && !n;
  const card = $('lib-empty-space');
  card.hidden = !emptySpace;
  if (emptySpace) $('lib-empty-title').textContent = `No meetings in ${space.name} yet`;
  const rows = $('lib-rows');
  rows.hidden = emptySpace;
  let empty = query ? 'No meetings match your search.' : 'No saved meetings yet.';
  if (space) empty = query ? `Nothing in ${space.name} matches “${query}”.` : '';
  if (emptySpace) {
    rows.replaceChildren();
    librarySetStatus('');
  } else {
    renderMeetingRows(rows, list.slice(0, library.shown), { emptyText: empty, narrowedTo: space ? space.id : '' });
    if (!n) librarySetStatus(empty);
    else if (space) librarySetStatus(`${libraryCount(n, 'meeting', 'meetings')}${query ? ' found' : ''} in ${space.name}`);
    else librarySetStatus(query ? `${libraryCount(n, 'meeting', 'meetings')} found` : `${libraryCount(n, 'meeting', 'meetings')} saved on ${LIBRARY_HERE}`);
  }
  const more = $('lib-more');
  const left = n - library.shown;
  more.hidden = emptySpace || left <= 0;
  if (left > 0) {
    const label = `Show ${Math.min(LIBRARY_PAGE, left).toLocaleString('en-US')} more · ${left.toLocaleString('en-US')} left`;
    if (more.textContent !== label) more.textContent = label;
  }
}

function libraryShowMore() {
  const more = $('lib-more');
  if (more.hidden) return;
  const hadFocus = document.activeElement === more;
  const first = library.shown;
  library.shown = Math.min(library.results.length, library.shown + LIBRARY_PAGE);
  libraryDraw();
  if (hadFocus) $('lib-rows').querySelectorAll('.row-open')[first]?.focus();
}

function librarySearchSoon() {
  clearTimeout(library.searchTimer);
  library.searchTimer = setTimeout(() => librarySearch(), LIBRARY_SEARCH_DELAY_MS);
}

// --- meeting links -------------------------------------------------------------------

// At start a link may be waiting (none: nothing to do); after the event a link was
// followed, so none means its meeting is gone.
async function libraryTakeMeetingLink({ followed = false } = {}) {
  let answer;
  try {
    answer = await invoke('cmd_meeting_link_take');
  } catch (error) {
    pellumWarn('meeting link', error);
    return;
  }
  const path = typeof answer === 'string' ? answer : answer && typeof answer.path === 'string' ? answer.path : '';
  if (path) {
    try {
      await regionCall('openMeeting', path, { focus: true, origin: { view: 'saved', space: null } });
    } catch (error) {
      failWith('Could not open the meeting', error);
    }
    return;
  }
  const notice = answer && typeof answer.notice === 'string' ? answer.notice : '';
  if (!followed && !notice) return;
  await openLibrary({ space: null });
  PellumNotice(notice ? `${notice} Here is your Library.` : `That meeting isn’t on ${LIBRARY_HERE}. It may have been deleted. Here is your Library.`);
}

// --- Dictations ------------------------------------------------------------------------

function openDictations() {
  regionCall('show', 'dictation');
  libraryHeaderSync();
  return loadDictations();
}

function focusDictationSearch() {
  $('dict-search')?.focus();
}

async function loadDictations({ background = false } = {}) {
  const request = ++dictations.request;
  const search = $('dict-search');
  if (!background) {
    search.disabled = true;
    $('dict-list').replaceChildren();
    dictationsStatus('Loading dictations…', 'progress');
  }
  let records;
  try {
    records = await invoke('cmd_recent_dictations', { limit: 100 });
  } catch (error) {
    if (request !== dictations.request) return;
    search.disabled = false;
    dictations.signature = '';
    if (PellumErrors.isShaped(error)) errorInPlace($('lib-dict-status'), error);
    else dictationsStatus(`Could not load dictations: ${PellumErrors.text(screenEngineText(error))} Choose Refresh to retry.`, 'error');
    return;
  }
  if (request !== dictations.request) return;
  search.disabled = false;
  const list = Array.isArray(records) ? records.filter((r) => r && typeof r === 'object') : [];
  const signature = JSON.stringify(list);
  if (background && signature === dictations.signature && $('dict-list').childElementCount) return;
  dictations.signature = signature;
  dictations.records = list;
  dictationsDraw();
}

function dictationsStatus(text, tone = 'neutral') {
  const line = $('lib-dict-status');
  line.hidden = false;
  line.textContent = text;
  line.dataset.tone = tone;
}

function dictationsFold(text) {
  return String(text || '')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase();
}

function dictationsDraw() {
  const query = dictationsFold($('dict-search').value.trim());
  const all = dictations.records;
  const shown = query
    ? all.filter((r) =>
        [r.cleanedText, r.rawText, r.targetContext && r.targetContext.appName].some((t) => dictationsFold(t).includes(query)),
      )
    : all;
  const list = $('dict-list');
  const focusedId = document.activeElement?.closest?.('.dict-card')?.dataset.id;
  list.replaceChildren(...shown.map(dictationsCard));
  if (focusedId) list.querySelector(`.dict-card[data-id="${CSS.escape(focusedId)}"] .dict-copy, .dict-card[data-id="${CSS.escape(focusedId)}"] button`)?.focus({ preventScroll: true });
  const n = shown.length;
  if (query) dictationsStatus(n ? `${n} ${n === 1 ? 'dictation' : 'dictations'} found` : 'No dictations match your search.');
  else if (n) dictationsStatus(`${n} recent saved ${n === 1 ? 'dictation' : 'dictations'}`);
  else dictationsStatus('No dictations yet. Use your shortcut in any app and they’ll show up here.');
}

function dictationsButton(label, className, handler) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.textContent = label;
  button.addEventListener('click', handler);
  return button;
}

function dictationsMeta(record) {
  const parts = [];
  const at = record.capturedAt ? new Date(record.capturedAt) : null;
  if (at && !Number.isNaN(at.getTime())) {
    parts.push(PellumDuration.date(at, { month: 'short', day: 'numeric', year: 'numeric' }));
    parts.push(PellumDuration.clock(at));
  }
  const app = record.targetContext && record.targetContext.appName;
  if (app) parts.push(String(app));
  const message = record.insertion && record.insertion.message;
  if (message) parts.push(String(message));
  return parts.join(' · ');
}

function dictationsCard(record) {
  const id = String(record.id ?? '');
  const cleaned = typeof record.cleanedText === 'string' ? record.cleanedText : '';
  const raw = typeof record.rawText === 'string' ? record.rawText : '';
  const card = document.createElement('li');
  card.className = 'dict-card';
  card.dataset.id = id;
  const icon = document.createElement('span');
  icon.className = 'dict-icon';
  icon.setAttribute('aria-hidden', 'true');
  const body = document.createElement('div');
  body.className = 'dict-body';
  const meta = document.createElement('p');
  meta.className = 'dict-meta';
  meta.setAttribute('data-i18n-skip', '');
  meta.textContent = dictationsMeta(record);
  const text = document.createElement('p');
  text.className = 'dict-text';
  if (cleaned || raw) {
    text.setAttribute('data-i18n-skip', '');
    text.textContent = cleaned || raw;
  } else text.textContent = 'No transcript yet. Recover from saved audio if available.';
  const status = document.createElement('p');
  status.className = 'status-line dict-line';
  status.setAttribute('role', 'status');
  status.hidden = true;
  const say = (message, tone = 'done') => {
    status.hidden = false;
    status.dataset.tone = tone;
    status.textContent = message;
  };
  const fail = (error) => errorInPlace(status, error);
  const act = (button, task) =>
    runTask(button, async () => {
      try {
        await task();
      } catch (error) {
        fail(error);
      }
    });
  const actions = document.createElement('div');
  actions.className = 'dict-actions';
  const more = document.createElement('div');
  more.className = 'dict-more';
  const confirm = document.createElement('div');
  confirm.className = 'dict-confirm';
  confirm.hidden = true;

  if (cleaned) {
    const copy = dictationsButton('Copy', 'btn dict-copy', () =>
      act(copy, async () => {
        const answer = await invoke('cmd_copy_dictation', { id });
        say(dictationsMessage(answer) || 'Copied.');
      }),
    );
    const paste = dictationsButton('Paste', 'btn dict-paste', () =>
      act(paste, async () => {
        const answer = (await invoke('cmd_paste_dictation_from_history', { text: cleaned })) || {};
        const outcome = answer.outcome;
        if (outcome === 'typed' || outcome === 'pasted') say('Pasted.');
        else if (answer.message) say(String(answer.message), outcome === 'copied' ? 'done' : 'attention');
        else say('Copied. Paste it with Ctrl+V.');
      }),
    );
    actions.append(copy, paste);
  }
  if (raw && raw !== cleaned) {
    const original = dictationsButton('Copy original', 'quiet-button', () =>
      act(original, async () => {
        await invoke('cmd_copy_raw_dictation', { id });
        say('Copied original text.');
      }),
    );
    more.append(original);
  }
  if (record.recoveryAudioPath) {
    const preview = dictationsButton('Preview recovery', 'quiet-button', () =>
      act(preview, async () => {
        say('Transcribing saved audio…', 'progress');
        const answer = (await invoke('cmd_reprocess_dictation', { id, previewOnly: true })) || {};
        if (!answer.candidateId) {
          say('Recovery preview is unavailable. Your saved transcript is unchanged.', 'error');
          return;
        }
        status.hidden = true;
        dictationsReview(confirm, answer, say, fail);
      }),
    );
    const removeAudio = dictationsButton('Delete saved audio', 'quiet-button danger', () =>
      dictationsAsk(
        confirm,
        'Delete saved recovery audio? You will no longer be able to retranscribe it. Text history is kept.',
        'Confirm delete audio',
        'Keep audio',
        async () => {
          const answer = await invoke('cmd_delete_dictation_audio', { id });
          await loadDictations({ background: true });
          PellumNotice(dictationsMessage(answer) || 'Saved audio deleted.');
        },
        fail,
      ),
    );
    more.append(preview, removeAudio);
  }
  const remove = dictationsButton('Delete dictation', 'quiet-button danger', () =>
    dictationsAsk(
      confirm,
      'Delete this dictation and any saved recovery audio? Exported notes are kept. This cannot be undone.',
      'Confirm delete dictation',
      'Keep dictation',
      async () => {
        await invoke('cmd_delete_dictation_history_record', { id });
        await loadDictations({ background: true });
        PellumNotice('Dictation deleted. Exported notes were kept.');
      },
      fail,
    ),
  );
  more.append(remove);
  if (!cleaned) more.classList.add('always');
  actions.append(more);
  body.append(meta, text, actions, confirm, status);
  card.append(icon, body);
  return card;
}

function dictationsMessage(answer) {
  if (typeof answer === 'string') return answer;
  if (answer && typeof answer.message === 'string') return answer.message;
  return '';
}

function dictationsAsk(box, question, yes, no, task, fail) {
  const text = document.createElement('p');
  text.textContent = question;
  const confirm = dictationsButton(yes, 'btn danger-confirm', () =>
    runTask(confirm, async () => {
      try {
        await task();
        box.hidden = true;
      } catch (error) {
        fail(error);
      }
    }),
  );
  const keep = dictationsButton(no, 'btn', () => {
    box.hidden = true;
    box.replaceChildren();
  });
  box.replaceChildren(text, confirm, keep);
  box.hidden = false;
  keep.focus();
}

function dictationsReview(box, answer, say, fail) {
  const heading = document.createElement('h3');
  heading.textContent = 'Review recovered text';
  const hint = document.createElement('p');
  hint.className = 'hint';
  hint.textContent = 'Review names, numbers and meaning. Nothing has been replaced or pasted.';
  const text = document.createElement('p');
  text.className = 'dict-text';
  text.setAttribute('data-i18n-skip', '');
  text.textContent = String(answer.text ?? '');
  const use = dictationsButton('Use recovered text', 'btn btn-primary', () =>
    runTask(use, async () => {
      try {
        const message = await invoke('cmd_accept_dictation_recovery', { candidateId: answer.candidateId });
        box.hidden = true;
        await loadDictations({ background: true });
        PellumNotice(dictationsMessage(message) || 'Recovered text saved.');
      } catch (error) {
        fail(error);
      }
    }),
  );
  const keep = dictationsButton('Keep saved text', 'btn', () => {
    box.hidden = true;
    box.replaceChildren();
    say('Saved text kept.');
  });
  box.replaceChildren(heading, hint, text, use, keep);
  box.hidden = false;
}

// --- wiring --------------------------------------------------------------------------

pellumRegion('library', {
  init() {
    $('lib-search').addEventListener('input', librarySearchSoon);
    $('lib-search').addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        librarySearch();
      } else if (event.key === 'ArrowDown') {
        const first = $('lib-rows').querySelector('.row-open');
        if (first) {
          event.preventDefault();
          first.focus();
        }
      }
    });
    $('lib-more').addEventListener('click', libraryShowMore);
    if (typeof IntersectionObserver === 'function') {
      library.moreObserver = new IntersectionObserver(
        (entries) => {
          // The entry may be older than a click that already drew the page: measure now.
          const more = $('lib-more');
          const near = !more.hidden && more.getBoundingClientRect().top < window.innerHeight + 600;
          if (entries.some((e) => e.isIntersecting) && near && pellum.view === 'saved') libraryShowMore();
        },
        { rootMargin: '600px' },
      );
      library.moreObserver.observe($('lib-more'));
    }
    $('lib-all').addEventListener('click', () => openLibrary({ space: null }));
    $('lib-browse-all').addEventListener('click', () => openLibrary({ space: null }));
    $('lib-new-note').addEventListener('click', () => regionCall('newNote'));
    $('lib-seg-meetings').addEventListener('click', () => openLibrary({ space: null }));
    $('lib-seg-dictations').addEventListener('click', openDictations);
    $('dict-search').addEventListener('input', dictationsDraw);
    $('dict-refresh').addEventListener('click', () => loadDictations());
    $('dict-settings').addEventListener('click', () => regionCall('openSettings', 'dictation'));

    pellumBus.on('show', (view) => {
      if (view !== 'result' && view !== 'saved' && pellum.space) {
        pellum.space = null;
        regionCall('renderSpaceList');
      }
      if (view === 'saved' || view === 'dictation') libraryHeaderSync();
    });
    pellumBus.on('spaces', () => {
      if (pellum.view === 'saved' || pellum.view === 'dictation') libraryHeaderSync();
    });
    pellumBus.on('started', () => libraryTakeMeetingLink());
    // The desktop's hour cycle arrived or the language changed: the "when" texts change,
    // so those rows rebuild.
    window.addEventListener('pellum:clock', () => libraryRedrawAll());
    window.addEventListener('pellum:locale', () => libraryRedrawAll());

    // A link handed over while the page starts is the start's own to take, once started.
    listen('meeting-link:open', () => {
      if (pellum.started) libraryTakeMeetingLink({ followed: true });
    });
    listen('orvane://show-dictation-history', () => openDictations());
    listen('pellum:new-note', () => regionCall('newNote'));
    listen('artifacts:changed', () => {
      if (pellum.view === 'saved') librarySearch({ background: true });
      else if (pellum.view === 'dictation') loadDictations({ background: true });
    });
  },
});

provide({ library, dictations, renderMeetingRows, libraryRedrawAll, libraryForgetSuggestions, openLibrary, reloadLibrary, focusLibrarySearch, openDictations, focusDictationSearch, loadDictations });
