// The console's list pane: the meeting library grouped by day, full-text search with
// highlights, the Documents view, the ambient context card and the first-run card.
// The list never claims the library is empty when it only failed to read it: an empty
// successful answer is the only road to the first-run card. Every load, search and
// documents read carries a number and only the newest may touch the screen. Long
// answers show their first rows at once, so the pane paints about as soon as the
// answer is parsed; the rest is built as the reader scrolls towards it.
import { invoke, listen, provide, regionCall, regionHas } from './bridge.js';
import { PellumDuration } from './duration.js';
import { PellumErrors } from './user-errors.js';
import { leftOutNodes } from './left-out.js';
import { PellumMeetingActions } from './meeting-actions.js';
import {
  $,
  consoleBus,
  consoleState,
  consoleWarn,
  isOverlayOpen,
  setDisabled,
  setHidden,
  setText,
  setWidth,
  toggleClass,
} from './console-core.js';

const LibraryRegion = (() => {
  const LIST_LIMIT = 30;
  const DOCUMENTS_LIMIT = 200;
  const DISPLAY_DEADLINE_MS = 5000;
  const DEADLINE_TEXT =
    'Meeting inventory is taking longer than expected. The background check is still limited to one worker.';
  const PATIENT_RETRY_MS = 1000;
  const PATIENT_BUDGET_MS = 120000;
  const LOADING_TICK_MS = 1000;
  const STILL_LOADING_FROM_S = 3;
  const CAPACITY_RETRY_MS = 250;
  const SEARCH_DELAY_MS = 80;
  const ARTIFACTS_DELAY_MS = 350;
  const DOCUMENTS_QUIET_MS = 4000;
  const SLOW_OPEN_MS = 800;
  const BUNDLE_CACHE_MS = 60000;
  const FIRST_ROWS = 100;
  const SLICE_ROWS = 200;
  const DOWNLOAD_START_PCT = 20;
  const DOWNLOAD_CAP_PCT = 85;
  const DOWNLOAD_STEP_PCT = 2;
  const DOWNLOAD_TICK_MS = 500;
  const MODELS = [
    { model: 'tiny', label: 'Tiny (75 MB, fast)' },
    { model: 'base', label: 'Base (141 MB, recommended)', primary: true },
    { model: 'small', label: 'Small (466 MB, best accuracy)' },
  ];

  const s = {
    generation: 0,
    loadedOnce: false,
    fingerprint: null, // the last inventory's rows
    meetings: [],
    leftOut: [], // the files of the meetings folder no reader takes: [{path, warning}]
    unavailable: false,
    loadStartedAt: 0,
    loadingTimer: null,
    busyWait: false,
    patientRunning: false,
    patientByUser: false,
    capacityReload: null,
    view: 'meetings',
    query: '',
    searchRequest: 0,
    searchTimer: null,
    searchRetry: null,
    searchRows: null,
    refreshRetry: null,
    artifactsTimer: null,
    renderJob: 0,
    renderedRows: 0,
    shownRows: [],
    heldRow: null, // the row read at the top a refresh put back, held until the reader moves
    more: null,
    documentsRequest: 0,
    documentsKey: null,
    documentsTimer: null,
    opening: new Set(),
    bundle: { value: null, at: 0, pending: null, epoch: 0 },
    setup: { hasModel: false, needsSetup: false, activation: null, standaloneLive: null },
    download: { running: false, timer: null, pct: 0, text: '', failed: false },
    firstRunMarked: false,
  };

  const el = {};
  const errorMessage = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : '');
  const isCapacityError = (e) => {
    const m = errorMessage(e).toLowerCase();
    return m.includes('private') && m.includes('projection') && (m.includes('capacity') || m.includes('already active'));
  };
  const isStillChecking = (e) => errorMessage(e).toLowerCase().includes('still checking');

  function make(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }
  // Outside text (titles, snippets, file names, answers) in its own element the
  // translation layer leaves alone.
  function outside(tag, className, text) {
    const node = make(tag, className, text);
    node.setAttribute('data-i18n-skip', '');
    return node;
  }
  function button(className, text) {
    const b = make('button', className, text);
    b.type = 'button';
    return b;
  }

  // ----- words -----

  function two(n) {
    return n < 10 ? `0${n}` : String(n);
  }
  function localDayKey(d) {
    return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
  }
  function dayHeader(d, now) {
    const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
    const day = new Date(d.getFullYear(), d.getMonth(), d.getDate());
    const diff = Math.round((today - day) / 86400000);
    if (diff === 0) return 'Today';
    if (diff === 1) return 'Yesterday';
    return PellumDuration.date(d, { month: 'long', day: 'numeric', year: 'numeric' });
  }
  function plural(n, one, many) {
    return `${n} ${n === 1 ? one : many}`;
  }
  function relativeTime(ms, now) {
    const age = Math.max(0, now - ms);
    if (age < 60000) return 'just now';
    if (age < 3600000) return `${Math.floor(age / 60000)}m ago`;
    if (age < 86400000) return `${Math.floor(age / 3600000)}h ago`;
    return `${Math.max(1, Math.floor(age / 86400000))}d ago`;
  }

  // ----- highlights -----

  function searchWords(query) {
    const seen = new Set();
    const words = [];
    for (const w of String(query || '').split(/\s+/)) {
      const key = w.toLowerCase();
      if (w && !seen.has(key)) {
        seen.add(key);
        words.push(w);
      }
    }
    return words;
  }
  const escapeRe = (w) => w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  let highlightCache = { key: null, re: null };
  function wordsPattern(words) {
    const key = words.join('\u0000');
    if (highlightCache.key !== key) {
      const sorted = [...words].sort((a, b) => b.length - a.length).map(escapeRe);
      highlightCache = { key, re: sorted.length ? new RegExp(sorted.join('|'), 'giu') : null };
    }
    return highlightCache.re;
  }
  // Text nodes and `mark` elements only: the text is never parsed as markup.
  function highlightInto(target, text, words) {
    if (!target) return;
    const value = text === null || text === undefined ? '' : String(text);
    const re = words && words.length ? wordsPattern(words) : null;
    if (!re) {
      target.textContent = value;
      return;
    }
    const parts = [];
    let at = 0;
    re.lastIndex = 0;
    for (let m = re.exec(value); m; m = re.exec(value)) {
      if (m.index > at) parts.push(document.createTextNode(value.slice(at, m.index)));
      const mark = document.createElement('mark');
      mark.textContent = m[0];
      parts.push(mark);
      at = m.index + m[0].length;
    }
    if (at < value.length) parts.push(document.createTextNode(value.slice(at)));
    target.replaceChildren(...parts);
  }

  // The words marked in the text a page already drew (a rendered note section): each
  // text node split around its matches, nothing else touched.
  function highlightWithin(container, words) {
    const re = container && words && words.length ? wordsPattern(words) : null;
    if (!re) return;
    const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT);
    const nodes = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
    for (const node of nodes) {
      const value = node.nodeValue;
      re.lastIndex = 0;
      if (!re.test(value)) continue;
      const holder = document.createElement('span');
      highlightInto(holder, value, words);
      node.replaceWith(...holder.childNodes);
    }
  }

  // ----- loading state -----

  function loadingLine() {
    if (s.busyWait) return 'Waiting for another Pellum task to finish…';
    const secs = Math.floor((Date.now() - s.loadStartedAt) / 1000);
    return secs >= STILL_LOADING_FROM_S ? `Still loading your meetings… (${secs}s)` : 'Loading meetings…';
  }
  function paintLoading() {
    setText(el.loadingText, loadingLine());
  }
  function beginLoading() {
    if (s.loadedOnce || s.loadingTimer) return;
    s.loadStartedAt = Date.now();
    el.list.replaceChildren();
    setHidden(el.loading, false);
    setHidden(el.unavailable, true);
    el.list.setAttribute('aria-busy', 'true');
    paintLoading();
    s.loadingTimer = setInterval(paintLoading, LOADING_TICK_MS);
  }
  function endLoading() {
    if (s.loadingTimer) clearInterval(s.loadingTimer);
    s.loadingTimer = null;
    s.busyWait = false;
    setHidden(el.loading, true);
    el.list.removeAttribute('aria-busy');
  }

  function withDeadline(promise, ms, text) {
    let timer;
    const deadline = new Promise((_, reject) => {
      timer = setTimeout(() => reject(text), ms);
    });
    return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
  }
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  async function patientList(gen) {
    const started = Date.now();
    for (;;) {
      try {
        return await invoke('cmd_list_meetings', { limit: LIST_LIMIT });
      } catch (e) {
        if (!isStillChecking(e) || Date.now() - started + PATIENT_RETRY_MS > PATIENT_BUDGET_MS) throw e;
        if (gen === s.generation) {
          s.busyWait = true;
          if (s.loadingTimer) paintLoading();
        }
        await pause(PATIENT_RETRY_MS);
      }
    }
  }

  // ----- the meeting inventory -----

  // `automatic`: started by the page (start-up, events, a finished capture) rather than
  // by "Try again"; `patient`: keeps asking while the application says it is busy.
  async function load({ keepScroll = false, patient = false, automatic = true } = {}) {
    if (automatic && !patient && s.patientRunning && s.patientByUser) return;
    const gen = ++s.generation;
    beginLoading();
    if (patient) {
      s.patientRunning = true;
      s.patientByUser = !automatic;
      paintTryAgain();
    }
    let rows;
    try {
      rows = patient
        ? await patientList(gen)
        : await withDeadline(invoke('cmd_list_meetings', { limit: LIST_LIMIT }), DISPLAY_DEADLINE_MS, DEADLINE_TEXT);
    } catch (e) {
      if (patient) {
        s.patientRunning = false;
        paintTryAgain();
      }
      if (gen !== s.generation) return;
      loadFailed(e, { keepScroll, patient, automatic });
      return;
    }
    if (patient) {
      s.patientRunning = false;
      paintTryAgain();
    }
    if (gen !== s.generation) return;
    loaded(Array.isArray(rows) ? rows : [], gen, keepScroll);
  }

  function loadFailed(e, { keepScroll, patient, automatic }) {
    if (isCapacityError(e)) {
      if (!s.capacityReload) {
        s.capacityReload = setTimeout(() => {
          s.capacityReload = null;
          load({ keepScroll: true });
        }, CAPACITY_RETRY_MS);
      }
      return;
    }
    if (automatic && !patient) {
      load({ keepScroll, patient: true, automatic: true });
      return;
    }
    writeSearchError(e);
    endLoading();
    s.unavailable = true;
    if (s.view === 'meetings' && !s.query) renderUnavailable();
  }

  // The inventory's fingerprint is its [path, title, date, content_type] list; the last
  // answer's rows are kept and compared field by field, which says the same as comparing
  // the JSON texts without writing 10,000 of them.
  const FINGERPRINT_FIELDS = ['path', 'title', 'date', 'content_type'];
  function sameInventory(a, b) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) {
      for (const k of FINGERPRINT_FIELDS) if ((a[i][k] ?? null) !== (b[i][k] ?? null)) return false;
    }
    return true;
  }

  function loaded(rows, gen, keepScroll) {
    const unchanged = s.fingerprint !== null && sameInventory(s.fingerprint, rows);
    if (s.fingerprint !== null && !unchanged) invalidateBundle();
    s.fingerprint = rows;
    s.meetings = rows;
    s.loadedOnce = true;
    s.unavailable = false;
    endLoading();
    setSearchError('');
    if (s.view !== 'meetings' || s.query) return;
    renderMeetings(rows, { keepScroll: keepScroll || unchanged });
    loadLeftOut(gen);
    contextBundle().then(
      () => {
        if (gen === s.generation && s.view === 'meetings' && !s.query && !s.unavailable) paintAmbientCard();
      },
      () => {},
    );
  }

  // ----- rendering the list -----

  // Put back (or reset) the scroll after a render; a list at its top needs no write,
  // so the common render forces no layout of its own. What is kept is the row read at
  // the top, where it stood: rows off screen are laid out at an estimate until drawn, so
  // the same offset over rows drawn afresh shows other rows. The row stays held there
  // while the rows around it are drawn, each at its own height, until the reader moves.
  function scrollKeeper(keep) {
    const top = el.region.scrollTop;
    if (top <= 0) return () => {};
    if (!keep) return () => {
      s.heldRow = null;
      el.region.scrollTop = 0;
    };
    const anchor = s.heldRow || rowAtTop();
    return () => {
      s.heldRow = anchor && shownRow(anchor.path) ? anchor : null;
      if (s.heldRow) putBackHeldRow();
      else el.region.scrollTop = top;
    };
  }
  function putBackHeldRow() {
    const row = s.heldRow && shownRow(s.heldRow.path);
    if (row) el.region.scrollTop += offsetInRegion(row) - s.heldRow.offset;
  }
  function offsetInRegion(node) {
    return node.getBoundingClientRect().top - el.region.getBoundingClientRect().top;
  }
  // The first row not wholly above the region's top, with the meeting it shows.
  function rowAtTop() {
    for (const row of el.list.querySelectorAll(':scope > .meeting-row')) {
      const offset = offsetInRegion(row);
      if (offset + row.offsetHeight <= 0) continue;
      const shown = s.shownRows[Number(row.dataset.index)];
      return shown && shown.path ? { path: shown.path, offset } : null;
    }
    return null;
  }
  function shownRow(path) {
    const index = s.shownRows.findIndex((row) => row.path === path);
    return index < 0 ? null : el.list.querySelector(`:scope > .meeting-row[data-index="${index}"]`);
  }

  function redrawShown() {
    if (s.view !== 'meetings' || s.unavailable) return;
    if (s.query) {
      if (s.searchRows) renderMeetings(s.searchRows, { words: searchWords(s.query), snippets: true, keepScroll: true });
    } else if (s.loadedOnce) renderMeetings(s.meetings, { keepScroll: true });
  }

  function renderMeetings(rows, { keepScroll = false, words = [], snippets = false } = {}) {
    const restore = scrollKeeper(keepScroll);
    const job = ++s.renderJob;
    stopMore();
    setHidden(el.unavailable, true);
    const nodes = [];
    const card = ambientCard();
    if (card) nodes.push(card);
    const left = snippets ? null : leftOutCard();
    if (left) nodes.push(left);
    if (!rows.length && !snippets) {
      setHidden($('capture-footer'), true);
      nodes.push(firstRunCard());
      el.list.replaceChildren(...nodes);
      s.renderedRows = 0;
      s.shownRows = [];
      restore();
      markFirstRun();
      return;
    }
    setHidden($('capture-footer'), false);
    if (!rows.length) nodes.push(make('p', 'list-empty', 'No matching meetings.'));
    const groups = { key: null, now: new Date() };
    // A refresh that keeps the scroll shows at least as many rows as were shown.
    const first = Math.min(rows.length, keepScroll ? Math.max(FIRST_ROWS, s.renderedRows) : FIRST_ROWS);
    for (let i = 0; i < first; i++) appendRow(nodes, rows[i], i, groups, words, snippets);
    el.list.replaceChildren(...nodes);
    s.renderedRows = first;
    s.shownRows = rows;
    restore();
    if (first < rows.length) moreOnScroll(job, rows, groups, words, snippets);
  }

  // The long tail is built as the reader scrolls towards it, a slice at a time.
  function moreOnScroll(job, rows, groups, words, snippets) {
    const marker = make('div', 'list-more');
    marker.setAttribute('aria-hidden', 'true');
    el.list.append(marker);
    s.more = new IntersectionObserver(
      (entries) => {
        if (job !== s.renderJob || !entries.some((e) => e.isIntersecting)) return;
        const out = [];
        const end = Math.min(rows.length, s.renderedRows + SLICE_ROWS);
        for (let i = s.renderedRows; i < end; i++) appendRow(out, rows[i], i, groups, words, snippets);
        marker.before(...out);
        s.renderedRows = end;
        if (end >= rows.length) stopMore();
        else {
          // Observed afresh, so a marker still in view asks for the next slice.
          s.more.unobserve(marker);
          s.more.observe(marker);
        }
      },
      { root: el.region, rootMargin: '0px 0px 600px 0px' },
    );
    s.more.observe(marker);
  }
  function stopMore() {
    if (s.more) s.more.disconnect();
    s.more = null;
    const marker = el.list.querySelector(':scope > .list-more');
    if (marker) marker.remove();
  }

  function appendRow(out, row, index, groups, words, snippets) {
    const d = row.date ? new Date(row.date) : null;
    const valid = d && Number.isFinite(d.getTime());
    const key = valid ? localDayKey(d) : `path:${row.path}`;
    if (key !== groups.key) {
      groups.key = key;
      const header = valid ? make('div', 'date-header', dayHeader(d, groups.now)) : outside('div', 'date-header', row.path || '');
      out.push(header);
    }
    out.push(meetingRow(row, index, valid ? d : null, words, snippets));
  }

  function meetingRow(row, index, date, words, snippets) {
    const item = make('div', 'meeting-row');
    item.tabIndex = 0;
    item.setAttribute('role', 'button');
    item.dataset.index = String(index);
    const main = make('div', 'meeting-main');
    const title = make('div', 'meeting-title');
    if (row.title) {
      title.setAttribute('data-i18n-skip', '');
      highlightInto(title, row.title, words);
    } else title.textContent = 'Untitled';
    main.append(title);
    const meta = make('div', 'meeting-meta');
    if (date) meta.append(make('span', 'meeting-time', PellumDuration.clock(date)));
    for (const badge of Array.isArray(row.badges) ? row.badges : []) {
      const word = String(badge);
      const chip = make('span', 'badge lifecycle', word);
      if (/^[a-z][a-z0-9-]*$/.test(word)) chip.classList.add(word);
      meta.append(chip);
    }
    const type = row.content_type || 'meeting';
    const typeChip = make('span', 'badge type', type);
    if (type === 'memo' || type === 'dictation') typeChip.classList.add(type);
    meta.append(typeChip);
    main.append(meta);
    if (snippets && row.snippet) {
      const snippet = outside('div', 'meeting-snippet');
      highlightInto(snippet, row.snippet, words);
      main.append(snippet);
    }
    const discuss = button('discuss', '➜');
    discuss.title = 'Discuss with Agent';
    discuss.setAttribute('aria-label', 'Discuss with Agent');
    discuss.dataset.action = 'discuss';
    item.append(main, discuss);
    return item;
  }

  function rowAt(target) {
    const item = target.closest('.meeting-row');
    if (!item || !el.list.contains(item)) return null;
    const rows = s.query ? s.searchRows || [] : s.meetings;
    return { item, row: rows[Number(item.dataset.index)] };
  }

  function onListClick(event) {
    const doc = event.target.closest('.document-row');
    if (doc) {
      openDocumentRow(doc);
      return;
    }
    const hit = rowAt(event.target);
    if (!hit || !hit.row) return;
    if (event.target.closest('[data-action="discuss"]')) {
      event.stopPropagation();
      regionCall('openRecallOnMeeting', hit.row.path, hit.row.title || 'Meeting', { phase: 'debrief' });
      return;
    }
    regionCall('openMeeting', hit.row.path);
  }
  function onListKey(event) {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    if (event.target.closest('button')) return;
    const doc = event.target.closest('.document-row');
    if (doc) {
      event.preventDefault();
      openDocumentRow(doc);
      return;
    }
    const hit = rowAt(event.target);
    if (!hit || !hit.row) return;
    event.preventDefault();
    regionCall('openMeeting', hit.row.path);
  }

  // ----- unavailable state -----

  function renderUnavailable() {
    ++s.renderJob;
    stopMore();
    const nodes = [];
    const card = ambientCard();
    if (card) nodes.push(card);
    el.list.replaceChildren(...nodes);
    setHidden($('capture-footer'), false);
    setHidden(el.unavailable, false);
    paintTryAgain();
  }
  function paintTryAgain() {
    if (!el.tryAgain) return;
    setText(el.tryAgain, s.patientRunning ? 'Reading…' : 'Try again');
    setDisabled(el.tryAgain, s.patientRunning);
  }

  // ----- search -----

  function setSearchError(text) {
    setText(el.searchError, text);
    setHidden(el.searchError, !text);
  }
  function writeSearchError(e) {
    const m = errorMessage(e);
    setSearchError(m ? `Search error: ${PellumErrors.text(e)}` : 'Search failed.');
  }

  function onSearchInput() {
    clearTimeout(s.searchTimer);
    clearTimeout(s.searchRetry);
    s.searchRequest++;
    s.query = el.search.value.trim();
    if (!s.query) {
      s.searchRows = null;
      refreshCurrentView();
      return;
    }
    const query = s.query;
    s.searchTimer = setTimeout(() => runSearch(query), SEARCH_DELAY_MS);
  }

  async function runSearch(query) {
    const request = ++s.searchRequest;
    let rows;
    try {
      rows = await invoke('cmd_search', { query });
    } catch (e) {
      if (request !== s.searchRequest) return;
      if (isCapacityError(e)) {
        s.searchRetry = setTimeout(() => {
          if (s.query === query) runSearch(query);
        }, CAPACITY_RETRY_MS);
        return;
      }
      writeSearchError(e);
      return;
    }
    if (request !== s.searchRequest || s.query !== query || s.view !== 'meetings') return;
    s.searchRows = Array.isArray(rows) ? rows : [];
    setSearchError('');
    endLoading();
    renderMeetings(s.searchRows, { words: searchWords(query), snippets: true });
    refreshOpenDetail();
  }

  function searchFor(text) {
    if (s.view === 'documents') setView('meetings', { reload: false });
    el.search.value = String(text ?? '');
    onSearchInput();
  }

  // ----- refreshing -----

  function refreshOpenDetail() {
    if (consoleState.openMeetingPath && isOverlayOpen('detail-overlay')) regionCall('openMeeting', consoleState.openMeetingPath);
  }

  function refreshCurrentView({ detail = true } = {}) {
    clearTimeout(s.refreshRetry);
    if (s.view === 'documents') {
      loadDocuments({ quiet: true });
      if (detail) refreshOpenDetail();
      return;
    }
    if (s.query) {
      const query = s.query;
      const request = ++s.searchRequest;
      invoke('cmd_search', { query }).then(
        (rows) => {
          if (request !== s.searchRequest || s.query !== query || s.view !== 'meetings') return;
          s.searchRows = Array.isArray(rows) ? rows : [];
          setSearchError('');
          renderMeetings(s.searchRows, { words: searchWords(query), snippets: true, keepScroll: true });
        },
        (e) => {
          if (request !== s.searchRequest) return;
          if (isCapacityError(e)) s.refreshRetry = setTimeout(() => refreshCurrentView({ detail }), CAPACITY_RETRY_MS);
          else writeSearchError(e);
        },
      );
      if (detail) refreshOpenDetail();
      return;
    }
    load({ keepScroll: true });
    if (detail) refreshOpenDetail();
  }

  function onArtifactsChanged() {
    clearTimeout(s.artifactsTimer);
    s.artifactsTimer = setTimeout(refreshCurrentView, ARTIFACTS_DELAY_MS);
  }
  // The open detail of that meeting refreshes itself (it also says who was confirmed);
  // any other change only refreshes the list, never a detail of another meeting.
  function onSpeakersChanged(event) {
    const path = event && event.payload ? event.payload.path : null;
    if (path && path === consoleState.openMeetingPath && isOverlayOpen('detail-overlay')) return;
    refreshCurrentView({ detail: false });
  }

  // ----- the Documents view -----

  function setView(view, { reload = true } = {}) {
    if (s.view === view) return;
    s.view = view;
    const docs = view === 'documents';
    setText(el.toggle, docs ? 'Meetings' : 'Documents');
    el.toggle.setAttribute('aria-pressed', docs ? 'true' : 'false');
    el.toggle.setAttribute('aria-label', docs ? 'Back to meetings' : 'Show documents');
    setDisabled(el.search, docs);
    el.search.placeholder = docs ? 'Documents' : 'Search recordings...';
    clearInterval(s.documentsTimer);
    s.documentsTimer = null;
    if (docs) {
      clearTimeout(s.searchTimer);
      clearTimeout(s.searchRetry);
      s.searchRequest++;
      el.search.value = '';
      s.query = '';
      s.searchRows = null;
      setSearchError('');
      s.documentsKey = null;
      ++s.renderJob;
      stopMore();
      setHidden(el.unavailable, true);
      loadDocuments({ quiet: false });
      s.documentsTimer = setInterval(() => loadDocuments({ quiet: true }), DOCUMENTS_QUIET_MS);
    } else {
      s.documentsRequest++;
      if (reload) load({ keepScroll: false });
    }
  }

  async function loadDocuments({ quiet }) {
    const request = ++s.documentsRequest;
    let rows;
    try {
      rows = await invoke('cmd_list_documents', { limit: DOCUMENTS_LIMIT });
    } catch (e) {
      consoleWarn('could not list documents', e);
      rows = [];
    }
    if (request !== s.documentsRequest || s.view !== 'documents') return;
    rows = Array.isArray(rows) ? rows : [];
    const key = JSON.stringify(rows.map((r) => [r.path, r.mtime]));
    if (quiet && key === s.documentsKey) return;
    s.documentsKey = key;
    s.documents = rows;
    renderDocuments(rows);
  }

  function renderDocuments(rows) {
    const restore = scrollKeeper(true);
    ++s.renderJob;
    stopMore();
    setHidden(el.unavailable, true);
    setHidden($('capture-footer'), false);
    if (!rows.length) {
      el.list.replaceChildren(make('p', 'list-empty', 'No documents yet.'));
      return;
    }
    const now = Date.now();
    el.list.replaceChildren(
      ...rows.map((row, i) => {
        const item = make('div', 'document-row');
        item.tabIndex = 0;
        item.setAttribute('role', 'button');
        item.dataset.index = String(i);
        const main = make('div', 'meeting-main');
        if (row.filename) main.append(outside('div', 'meeting-title', row.filename));
        else main.append(make('div', 'meeting-title', 'Untitled'));
        const meta = make('div', 'meeting-meta');
        const when = make('span', 'document-when', relativeTime(Number(row.mtime) || 0, now));
        const slug = row.meeting_slug ?? row.meetingSlug;
        const source = row.source === 'meeting' ? slug || 'meeting' : row.source || '';
        const from = row.source === 'meeting' && slug ? outside('span', 'document-source', source) : make('span', 'document-source', source);
        meta.append(when, make('span', 'sep', ' · '), from);
        main.append(meta);
        item.append(main, make('span', 'badge kind', row.kind || 'text'));
        return item;
      }),
    );
    restore();
  }

  async function openDocumentRow(item) {
    const row = (s.documents || [])[Number(item.dataset.index)];
    if (!row || s.opening.has(row.path)) return;
    s.opening.add(row.path);
    try {
      if (!regionHas('showDocument')) {
        await regionCall('openDocumentPath', row.path);
        return;
      }
      const times = {};
      const t0 = performance.now();
      const access = await invoke('cmd_get_text_file_access', { path: row.path });
      const t1 = performance.now();
      const body = await invoke('cmd_read_text_file', { path: row.path });
      const t2 = performance.now();
      await regionCall('showDocument', row.path, row.filename || 'Untitled', String(body ?? ''), {
        editable: Boolean(access && access.editable),
        kind: (access && access.kind) || row.kind || 'text',
      });
      const t3 = performance.now();
      times['access check'] = t1 - t0;
      times['file read'] = t2 - t1;
      times['viewer setup'] = t3 - t2;
      if (t3 - t0 > SLOW_OPEN_MS) {
        const [phase, ms] = Object.entries(times).sort((a, b) => b[1] - a[1])[0];
        regionCall('setDocumentStatus', `Slow open — ${phase} ${(ms / 1000).toFixed(1)}s`, 'warning');
      }
    } catch (e) {
      consoleWarn('could not open the document', e);
      setSearchError(PellumErrors.text(e));
    } finally {
      s.opening.delete(row.path);
    }
  }

  // ----- the ambient context card -----

  function invalidateBundle() {
    s.bundle.value = null;
    s.bundle.at = 0;
    s.bundle.epoch++;
  }

  function contextBundle() {
    const b = s.bundle;
    if (b.value && Date.now() - b.at < BUNDLE_CACHE_MS) return Promise.resolve(b.value);
    const epoch = b.epoch;
    if (b.pending && b.pending.epoch === epoch) return b.pending.promise;
    // A request made after an invalidation waits for the older one, then asks again.
    const before = b.pending ? b.pending.promise.catch(() => {}) : Promise.resolve();
    const promise = before.then(() =>
      invoke('cmd_proactive_context_bundle').then((value) => {
        if (b.epoch === epoch) {
          b.value = value && typeof value === 'object' ? value : null;
          b.at = Date.now();
        }
        return value;
      }),
    );
    const entry = { epoch, promise };
    b.pending = entry;
    promise.then(
      () => b.pending === entry && (b.pending = null),
      (e) => {
        if (b.pending === entry) b.pending = null;
        consoleWarn('could not read the ambient context', e);
      },
    );
    return promise;
  }

  function ambientCard() {
    const b = s.bundle.value;
    if (!b) return null;
    const count = (k) => Math.max(0, Number(b[k]) || 0);
    const meetings = count('recentMeetingCount');
    const memos = count('recentMemoCount');
    const stale = count('staleCommitmentCount');
    const losing = count('losingTouchCount');
    if (meetings + memos + stale + losing <= 0) return null;
    const card = make('section', 'ambient-card');
    // Its lines are paragraphs: a plain span in these rows of boxes is read by no
    // assistive technology that first looks once the list is drawn.
    const head = make('div', 'ambient-head');
    head.append(make('p', 'ambient-title', 'Ambient Context'));
    const weekly = button('ambient-weekly', 'Weekly');
    weekly.addEventListener('click', openWeekly);
    head.append(weekly);
    card.append(head);
    const chips = make('div', 'ambient-chips');
    if (meetings) chips.append(make('p', 'chip', plural(meetings, 'meeting', 'meetings')));
    if (memos) {
      const chip = button('chip chip-button', plural(memos, 'memo', 'memos'));
      chip.addEventListener('click', () => setView('documents'));
      chips.append(chip);
    }
    if (stale) {
      const chip = button('chip chip-button', plural(stale, 'stale commitment', 'stale commitments'));
      chip.addEventListener('click', openWeekly);
      chips.append(chip);
    }
    if (losing) chips.append(make('p', 'chip', plural(losing, 'losing-touch alert', 'losing-touch alerts')));
    card.append(chips);
    return card;
  }
  // The card alone is put in place when the bundle arrives; the rows stay as they are,
  // and so does the row read at the top, which the card would otherwise move.
  function paintAmbientCard() {
    const restore = scrollKeeper(true);
    const old = el.list.querySelector(':scope > .ambient-card');
    const card = ambientCard();
    if (old && card) old.replaceWith(card);
    else if (old) old.remove();
    else if (card) el.list.prepend(card);
    restore();
  }

  // ----- files of the meetings folder left out as no note -----

  // Each is named with the program's sentence for it (what is wrong, how to repair it,
  // the command that removes it), so a note that cannot be read never goes unmentioned.
  async function loadLeftOut(gen) {
    let files;
    try {
      files = await invoke('cmd_library_left_out');
    } catch (e) {
      consoleWarn('could not name the files left out of the library', e);
      return;
    }
    if (gen !== s.generation) return;
    s.leftOut = (Array.isArray(files) ? files : []).filter((f) => f && typeof f.warning === 'string');
    if (s.view !== 'meetings' || s.query || s.unavailable) return;
    const restore = scrollKeeper(true);
    const old = el.list.querySelector(':scope > .left-out-card');
    const fresh = leftOutCard();
    if (old && fresh) old.replaceWith(fresh);
    else if (old) old.remove();
    else if (fresh) {
      const ambient = el.list.querySelector(':scope > .ambient-card');
      if (ambient) ambient.after(fresh);
      else el.list.prepend(fresh);
    }
    restore();
  }
  function leftOutCard() {
    const files = s.leftOut || [];
    if (!files.length) return null;
    const card = make('section', 'left-out-card');
    card.id = 'left-out-card';
    card.setAttribute('role', 'note');
    card.append(
      make(
        'p',
        'left-out-title',
        files.length === 1
          ? '1 file in the meetings folder is left out of the Library:'
          : `${files.length} files in the meetings folder are left out of the Library:`,
      ),
    );
    const list = make('ul', 'left-out-list');
    for (const file of files) {
      const item = make('li', '');
      item.append(...leftOutNodes(file));
      list.append(item);
    }
    card.append(list);
    return card;
  }

  function openWeekly() {
    regionCall('openRecall');
    regionCall('restoreRecallPhase', 'weekly');
  }

  // ----- the first-run card -----

  function activation() {
    return s.setup.activation || {};
  }
  function milestones() {
    return activation().milestones || {};
  }

  function firstRunCard() {
    const card = make('section', 'first-run');
    card.id = 'first-run-card';
    card.append(
      make('h2', 'first-run-title', 'Welcome to Pellum'),
      make(
        'p',
        'first-run-lead',
        'Download the model once, then create one short recording. The moment it saves, this becomes your real meeting list.',
      ),
    );
    // Each step's title and state are paragraphs, as the ambient card's lines are.
    const step1 = make('div', 'first-run-step');
    step1.id = 'first-run-model';
    const h1 = make('div', 'step-head');
    h1.append(make('p', 'step-title', 'Download speech model'), make('p', 'step-state'));
    const body1 = make('div', 'step-body');
    body1.append(make('p', 'step-text', 'Choose a model size:'));
    const choices = make('div', 'model-choices');
    for (const m of MODELS) {
      const b = button(m.primary ? 'model-choice primary' : 'model-choice', m.label);
      b.dataset.model = m.model;
      b.addEventListener('click', () => downloadModel(m.model));
      choices.append(b);
    }
    const progress = make('div', 'download-progress');
    progress.hidden = true;
    const bar = make('div', 'download-bar');
    bar.append(make('div', 'download-fill'));
    progress.append(bar, make('div', 'download-text'));
    body1.append(choices, progress, make('p', 'standalone-live'));
    step1.append(h1, body1);

    const step2 = make('div', 'first-run-step');
    step2.id = 'first-run-record';
    const h2 = make('div', 'step-head');
    h2.append(make('p', 'step-title', 'Create your first artifact'), make('p', 'step-state'));
    const record = button('first-run-record-button primary', 'Record a 10-second test');
    record.addEventListener('click', () => startCapture({}));
    const body2 = make('div', 'step-body');
    body2.append(
      make('p', 'step-text', 'Make a quick 10-second test recording. Say one sentence, stop, and let Pellum save its first markdown artifact.'),
      record,
    );
    step2.append(h2, body2);

    const step3 = make('div', 'first-run-step');
    step3.id = 'first-run-watch';
    const h3 = make('div', 'step-head');
    h3.append(make('p', 'step-title', 'Watch it appear here'), make('p', 'step-state'));
    const body3 = make('div', 'step-body');
    body3.append(
      make(
        'p',
        'step-text',
        'As soon as the test recording finishes processing, this setup card disappears and your first saved artifact takes its place.',
      ),
    );
    step3.append(h3, body3);
    card.append(step1, step2, step3);
    paintFirstRun(card);
    return card;
  }

  function paintFirstRun(card = $('first-run-card')) {
    if (!card) return;
    const m = milestones();
    const phase = activation().phase || '';
    const hasModel = s.setup.hasModel || activation().hasModel === true;
    const step1 = card.querySelector('#first-run-model');
    toggleClass(step1, 'done', hasModel);
    setText(step1.querySelector('.step-state'), hasModel ? 'Done' : '');
    setHidden(step1.querySelector('.step-body'), hasModel);
    for (const b of step1.querySelectorAll('.model-choice')) setDisabled(b, s.download.running);
    const progress = step1.querySelector('.download-progress');
    const shown = s.download.running || s.download.failed || s.download.text;
    setHidden(progress, !shown);
    if (shown) {
      setWidth(progress.querySelector('.download-fill'), `${s.download.pct}%`);
      toggleClass(progress, 'failed', s.download.failed);
      const line = progress.querySelector('.download-text');
      // The returned text and the error are the application's words.
      if (s.download.running) {
        line.removeAttribute('data-i18n-skip');
        setText(line, s.download.text);
      } else {
        line.setAttribute('data-i18n-skip', '');
        setText(line, s.download.text);
      }
    }
    const live = s.setup.standaloneLive;
    const liveLine = step1.querySelector('.standalone-live');
    if (live && live.configuredBackend && live.configuredBackend !== 'inherit') {
      setText(liveLine, `Standalone live transcript: ${live.ready ? 'Ready' : 'Needs setup'}. ${live.detail || ''}`.trim());
      setHidden(liveLine, false);
    } else setHidden(liveLine, true);

    const canRecord = hasModel || Boolean(m.firstRecordingStartedAt);
    const step2 = card.querySelector('#first-run-record');
    toggleClass(step2, 'disabled', !canRecord);
    // Off too while a recording cannot start (a sensitive meeting runs).
    setDisabled(step2.querySelector('button'), !canRecord || PellumMeetingActions.recordingHeld(consoleState.status));

    const saved = Boolean(m.firstArtifactSavedAt);
    const busy = phase === 'recording-first-artifact' || phase === 'processing-first-artifact';
    const step3 = card.querySelector('#first-run-watch');
    toggleClass(step3, 'disabled', !(saved || busy));
    toggleClass(step3, 'done', saved);
    setText(
      step3.querySelector('.step-state'),
      saved ? 'Saved' : phase === 'recording-first-artifact' ? 'Recording...' : phase === 'processing-first-artifact' ? 'Processing...' : '',
    );
  }

  function markFirstRun() {
    if (s.firstRunMarked) return;
    s.firstRunMarked = true;
    invoke('cmd_mark_activation_nudge_shown', { kind: 'first-run-onboarding' }).catch((e) =>
      consoleWarn('could not mark the first-run card', e),
    );
  }

  async function downloadModel(model) {
    if (s.download.running) return;
    s.download = { running: true, timer: null, pct: DOWNLOAD_START_PCT, text: `Downloading ${model} model...`, failed: false };
    s.download.timer = setInterval(() => {
      if (s.download.pct < DOWNLOAD_CAP_PCT) s.download.pct += DOWNLOAD_STEP_PCT;
      paintFirstRun();
    }, DOWNLOAD_TICK_MS);
    paintFirstRun();
    try {
      const answer = await invoke('cmd_download_model', { model });
      clearInterval(s.download.timer);
      s.download = { running: false, timer: null, pct: 100, text: String(answer ?? ''), failed: false };
      for (const section of ['transcription', 'dictation']) {
        invoke('cmd_set_setting', { section, key: 'model', value: model }).catch((e) =>
          consoleWarn(`could not set ${section}.model`, e),
        );
      }
      s.setup.hasModel = true;
    } catch (e) {
      clearInterval(s.download.timer);
      s.download = { running: false, timer: null, pct: 0, text: `Error: ${PellumErrors.text(e)}`, failed: true };
    }
    paintFirstRun();
  }

  // The capture task's start flow (consent included) when the page has it.
  function startCapture(args) {
    if (regionHas('startMeetingRecording')) return regionCall('startMeetingRecording', args);
    return invoke('cmd_start_recording', args).then(
      () => regionCall('pollStatusNow'),
      (e) => consoleWarn('could not start the recording', e),
    );
  }

  // ----- the setup state -----

  async function refreshSetup() {
    let answer;
    try {
      answer = await invoke('cmd_needs_setup');
    } catch (e) {
      consoleWarn('could not read the setup state', e);
      return;
    }
    if (!answer || typeof answer !== 'object') return;
    s.setup.hasModel = answer.hasModel === true;
    s.setup.needsSetup = answer.needsSetup === true;
    if (answer.activation && typeof answer.activation === 'object') s.setup.activation = answer.activation;
    s.setup.standaloneLive = answer.standalone_live || null;
    paintFirstRun();
  }

  function onStatus(record) {
    if (record && record.activation && typeof record.activation === 'object') s.setup.activation = record.activation;
    paintFirstRun();
  }

  // ----- markup -----

  function build() {
    const header = $('list-header-library');
    el.toggle = button('documents-toggle', 'Documents');
    el.toggle.id = 'documents-toggle';
    el.toggle.setAttribute('aria-pressed', 'false');
    el.toggle.setAttribute('aria-label', 'Show documents');
    el.search = document.createElement('input');
    el.search.id = 'search-input';
    el.search.type = 'search';
    el.search.placeholder = 'Search recordings...';
    el.search.autocomplete = 'off';
    el.search.spellcheck = false;
    el.searchError = make('div', 'search-error');
    el.searchError.id = 'search-error';
    el.searchError.setAttribute('role', 'status');
    el.searchError.hidden = true;
    if (header) header.replaceChildren(el.toggle, el.search, el.searchError);

    el.region = $('meeting-list-region');
    el.list = $('meeting-list');
    el.loading = $('list-loading');
    el.loadingText = $('list-loading-text');
    el.unavailable = $('list-unavailable');
    el.tryAgain = $('list-try-again');
    el.toggle.addEventListener('click', () => setView(s.view === 'documents' ? 'meetings' : 'documents'));
    el.search.addEventListener('input', onSearchInput);
    el.region.addEventListener('click', onListClick);
    el.region.addEventListener('keydown', onListKey);
    // The list's height changes as its rows are drawn at their own heights.
    new ResizeObserver(putBackHeldRow).observe(el.list);
    for (const moved of ['wheel', 'pointerdown', 'keydown', 'touchstart'])
      el.region.addEventListener(moved, () => (s.heldRow = null), { passive: true });
    el.tryAgain.addEventListener('click', () => {
      if (!s.patientRunning) load({ patient: true, automatic: false });
    });
    listen('artifacts:changed', onArtifactsChanged);
    listen('speakers:changed', onSpeakersChanged);
    // Days and times are written in the page's language and the desktop's hour cycle:
    // the list shown is written again when either arrives or changes.
    for (const event of ['pellum:locale', 'pellum:clock']) window.addEventListener(event, redrawShown);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible' && s.view === 'documents') loadDocuments({ quiet: true });
    });
    consoleBus.on('status', onStatus);
  }

  if ($('meeting-list')) build();

  return {
    load,
    refreshSetup,
    searchFor,
    activeWords: () => (s.query && s.view === 'meetings' ? searchWords(s.query) : []),
    highlightInto,
    highlightWithin,
    refreshCurrentView,
  };
})();

function loadMeetings(options) {
  return LibraryRegion.load({ keepScroll: Boolean(options && options.keepScroll) });
}
function refreshSetupState() {
  return LibraryRegion.refreshSetup();
}
function searchFor(text) {
  LibraryRegion.searchFor(text);
}
function activeSearchWords() {
  return LibraryRegion.activeWords();
}
function highlightInto(el, text, words) {
  LibraryRegion.highlightInto(el, text, words);
}
function highlightWithin(el, words) {
  LibraryRegion.highlightWithin(el, words);
}
function refreshLibraryView() {
  LibraryRegion.refreshCurrentView();
}

provide({ loadMeetings, refreshSetupState, searchFor, activeSearchWords, highlightInto, highlightWithin });
