// The console's share of the Dictation tab: the entry points the Settings overlay and the
// start-up call, the controls backed by the configuration file's dictation section (one
// key at a time with cmd_set_setting), and the Recent text list with its row actions.
// The preferences and the review editor are OrvaneDictation's (dictation-experience.js).
import { invoke, listen, provide, provided, regionCall, regionHas } from './bridge.js';
import { PellumDuration } from './duration.js';
import { PellumErrors } from './user-errors.js';
import { OrvaneI18n } from './i18n.js';
import {
  $,
  consoleBus,
  consoleState,
  consoleWarn,
  readStored,
  setDisabled,
  setHidden,
  setText,
  toggleClass,
  writeStored,
} from './console-core.js';

const DICTATION_PAGE = 25;
export const dictationHistory = { records: [], revision: 0, loaded: false, loading: false, error: null, shown: DICTATION_PAGE };
let dictationConfigSection = {};

// ---- Entry points ---------------------------------------------------------------------

function loadDictationPane() {
  paintDictationConfig();
  if (!consoleState.settings) {
    // Without a settings snapshot yet, the section is read here once.
    invoke('cmd_get_settings').then(
      (settings) => {
        if (!consoleState.settings) paintDictationConfig(settings);
      },
      (e) => consoleWarn('could not read the dictation settings', e),
    );
  }
  if (provided('OrvaneDictation')) provided('OrvaneDictation').load();
  return loadRecentDictations();
}

function showDictationPane(pane) {
  if (provided('OrvaneDictation')) provided('OrvaneDictation').show(pane);
}

function stopDictationMicTest() {
  if (provided('OrvaneDictation')) provided('OrvaneDictation').stopMic();
}

// Where dictation's permissions are explained and granted: the Readiness Center.
function openDictationPermissionHelp() {
  regionCall('openReadinessCenter');
}

// The configuration's dictation section as last painted.
function dictationSettingsSection() {
  return dictationConfigSection;
}

// ---- Controls backed by the configuration ----------------------------------------------

const INSERT_COPY = {
  macos_native_or_paste: [
    "Type at cursor — inserts into the app you're in",
    'Pellum inserts into the active app and keeps the final transcript on your clipboard. Terminal prompts use the reliable paste path; if direct typing cannot be verified, the transcript stays safely copied.',
  ],
  linux_x11_paste: [
    "Type at cursor — inserts into the app you're in",
    'On X11, Pellum uses the clipboard and xdotool after verifying the target. If insertion is unavailable, your transcript stays on the clipboard.',
  ],
  clipboard_only: [
    'Type at cursor — unavailable here; copies instead',
    'This platform supports clipboard delivery, not verified active-app insertion. Pellum will preserve the transcript on the clipboard.',
  ],
  other: [
    'Type at cursor — unavailable here',
    'Active-app insertion is unavailable in this session. Choose clipboard delivery so your transcript remains accessible.',
  ],
};

function dictationRadio(name, value) {
  for (const input of document.querySelectorAll(`#settings-panel-dictation input[name="${name}"]`)) {
    if (input.checked !== (input.value === value)) input.checked = input.value === value;
  }
}

function paintDictationToggle(el, on) {
  setText(el, on ? 'On' : 'Off');
  el.setAttribute('aria-pressed', String(on));
  el.setAttribute('aria-label', `${el.dataset.name}: ${on ? 'on' : 'off'}`);
  toggleClass(el, 'on', on);
}

function paintDictationConfig(settings = consoleState.settings) {
  const d = settings && settings.dictation && typeof settings.dictation === 'object' ? settings.dictation : {};
  dictationConfigSection = d;
  dictationRadio('dict-destination', d.destination === 'clipboard' ? 'clipboard' : 'insert');
  const copy = INSERT_COPY[d.insert_capability] || INSERT_COPY.other;
  setText($('dict-insert-label'), copy[0]);
  setText($('dict-insert-detail'), copy[1]);
  const model = $('dict-model');
  const name = typeof d.model === 'string' && d.model ? d.model : 'base';
  if (![...model.options].some((o) => o.value === name)) model.append(new Option(name, name));
  model.value = name;
  paintDictationToggle($('dict-voice-commands'), d.voice_commands_enabled !== false);
  paintDictationToggle($('dict-daily-note'), d.daily_note_log !== false);
  const silence = $('dict-silence');
  const ms = String(Number(d.silence_timeout_ms) || 2000);
  if (![...silence.options].some((o) => o.value === ms)) silence.append(new Option(`${Number(ms) / 1000} seconds`, ms));
  silence.value = ms;
  dictationRadio('dict-history-policy', d.history_policy === 'off' ? 'off' : 'recent');
  const cues = regionCall('cuesEnabled');
  $('dict-cues').checked = cues === undefined ? readStored('orvane.playCaptureCues') !== 'false' : Boolean(cues);
  if (provided('OrvaneDictation')) provided('OrvaneDictation').configChanged();
}
consoleBus.on('settings', (settings) => paintDictationConfig(settings));

// One configuration key: the control is disabled while it is written; a failure puts the
// previous value back.
function writeDictationSetting(key, value, { control, restore, after } = {}) {
  const say = (m, e) => (provided('OrvaneDictation') ? provided('OrvaneDictation').notify(m, e) : undefined);
  setDisabled(control, true);
  say('Saving…');
  return invoke('cmd_set_setting', { section: 'dictation', key, value: String(value) })
    .then(
      () => {
        dictationConfigSection = { ...dictationConfigSection, [key]: value };
        say('Saved on this device.');
        if (after) after();
        return true;
      },
      (e) => {
        if (restore) restore();
        say(PellumErrors.text(e), true);
        return false;
      },
    )
    .finally(() => setDisabled(control, false));
}

function previousRadioValue(name, key, fallback) {
  const v = dictationConfigSection[key];
  return v === undefined || v === null || v === '' ? fallback : String(v);
}

for (const input of document.querySelectorAll('#settings-panel-dictation input[name="dict-destination"]')) {
  input.addEventListener('change', () => {
    const before = dictationConfigSection.destination === 'clipboard' ? 'clipboard' : 'insert';
    writeDictationSetting('destination', input.value, {
      restore: () => dictationRadio('dict-destination', before),
      after: () => {
        regionCall('refreshDictationNudge', { allow: true, force: false });
        if (provided('OrvaneDictationReadiness')) provided('OrvaneDictationReadiness').refresh();
      },
    });
  });
}
$('dict-model').addEventListener('change', (ev) => {
  const select = ev.currentTarget;
  const before = previousRadioValue('', 'model', 'base');
  writeDictationSetting('model', select.value, {
    control: select,
    restore: () => (select.value = before),
    after: () => provided('OrvaneDictationReadiness') && provided('OrvaneDictationReadiness').refresh(),
  });
});
$('dict-silence').addEventListener('change', (ev) => {
  const select = ev.currentTarget;
  const before = String(Number(dictationConfigSection.silence_timeout_ms) || 2000);
  writeDictationSetting('silence_timeout_ms', Number(select.value), { control: select, restore: () => (select.value = before) });
});
for (const [id, key] of [
  ['dict-voice-commands', 'voice_commands_enabled'],
  ['dict-daily-note', 'daily_note_log'],
]) {
  $(id).addEventListener('click', (ev) => {
    const el = ev.currentTarget;
    const was = el.getAttribute('aria-pressed') === 'true';
    // Flips from what it shows, at once; the old state comes back when the write fails.
    paintDictationToggle(el, !was);
    writeDictationSetting(key, !was, { control: el, restore: () => paintDictationToggle(el, was) });
  });
}
for (const input of document.querySelectorAll('#settings-panel-dictation input[name="dict-history-policy"]')) {
  input.addEventListener('change', () => {
    const before = dictationConfigSection.history_policy === 'off' ? 'off' : 'recent';
    writeDictationSetting('history_policy', input.value, {
      restore: () => dictationRadio('dict-history-policy', before),
      after: renderRecentDictations,
    });
  });
}
$('dict-cues').addEventListener('change', (ev) => {
  const on = ev.currentTarget.checked;
  if (regionHas('setCuesEnabled')) regionCall('setCuesEnabled', on);
  else writeStored('orvane.playCaptureCues', on ? 'true' : 'false');
  consoleBus.emit('cues', on);
});
consoleBus.on('cues', (on) => {
  $('dict-cues').checked = Boolean(on);
});

// ---- Recent text: loading and filtering ------------------------------------------------

function loadRecentDictations() {
  const revision = ++dictationHistory.revision;
  dictationHistory.loading = true;
  dictationHistory.error = null;
  renderRecentDictations();
  return invoke('cmd_recent_dictations', { limit: 100 }).then(
    (records) => {
      if (revision !== dictationHistory.revision) return;
      dictationHistory.records = Array.isArray(records) ? records.filter((r) => r && typeof r === 'object') : [];
      dictationHistory.loading = false;
      dictationHistory.loaded = true;
      renderRecentDictations();
    },
    (e) => {
      if (revision !== dictationHistory.revision) return;
      dictationHistory.loading = false;
      dictationHistory.error = PellumErrors.text(e);
      renderRecentDictations();
    },
  );
}

function dictationMatches(record, words) {
  if (!words) return true;
  const o = record.originalTranscript || {};
  const app = record.targetContext && record.targetContext.appName;
  return [record.cleanedText, record.rawText, o.rawText, o.cleanedText, app].some(
    (t) => typeof t === 'string' && t.toLowerCase().includes(words),
  );
}

function dictationFiltered() {
  const words = $('dict-history-search').value.trim().toLowerCase();
  const recoveryOnly = $('dict-history-recovery').checked;
  const needs = (r) => (provided('OrvaneDictationHistory') ? provided('OrvaneDictationHistory').needsRecovery(r) : false);
  return dictationHistory.records.filter((r) => dictationMatches(r, words) && (!recoveryOnly || needs(r)));
}

function dictationStatus(message, { error = false, outside = false } = {}) {
  const el = $('dict-history-status');
  if (outside) el.setAttribute('data-i18n-skip', '');
  else el.removeAttribute('data-i18n-skip');
  el.textContent = message || '';
  el.hidden = !message;
  el.classList.toggle('error', error);
}

function renderRecentDictations() {
  const list = $('dict-history');
  const policyOff = dictationConfigSection.history_policy === 'off';
  if (dictationHistory.loading && !dictationHistory.loaded) {
    dictationStatus('Loading...');
  } else if (dictationHistory.error) {
    dictationStatus(`Could not load recent dictations. ${dictationHistory.error}`, { error: true });
  } else if (policyOff) {
    dictationStatus('Routine history is off. Recoverable captures will still appear here.');
  } else dictationStatus('');
  const filtered = dictationFiltered();
  const total = dictationHistory.records.length;
  const shown = filtered.slice(0, dictationHistory.shown);
  setText($('dict-history-count'), dictationHistory.loaded ? `${shown.length} of ${total} saved dictations · searches all retained history (up to 100)` : '');
  list.replaceChildren(...shown.map(dictationRow));
  const empty = dictationHistory.loaded && shown.length === 0;
  setHidden($('dict-history-empty'), !empty);
  if (empty) {
    const none = total === 0;
    setText($('dict-history-empty-title'), none ? 'Your next dictation will appear here.' : 'No matching dictations.');
    setHidden($('dict-history-empty-help'), !none);
    setHidden($('dict-history-clear'), none);
  }
  const more = Math.min(DICTATION_PAGE, filtered.length - shown.length);
  setHidden($('dict-history-more'), more <= 0);
  if (more > 0) setText($('dict-history-more'), `Show ${more} more`);
}

function dictationRefilter() {
  dictationHistory.shown = DICTATION_PAGE;
  renderRecentDictations();
}
$('dict-history-search').addEventListener('input', dictationRefilter);
$('dict-history-recovery').addEventListener('change', dictationRefilter);
$('dict-history-search').addEventListener('keydown', (ev) => {
  if (ev.key !== 'Enter') return;
  ev.preventDefault();
  const first = dictationFiltered()[0];
  if (first && provided('OrvaneDictation')) provided('OrvaneDictation').edit(first.cleanedText || first.rawText || '', first);
});
$('dict-history-clear').addEventListener('click', () => {
  $('dict-history-search').value = '';
  $('dict-history-recovery').checked = false;
  dictationRefilter();
  $('dict-history-search').focus();
});
$('dict-history-more').addEventListener('click', () => {
  dictationHistory.shown += DICTATION_PAGE;
  renderRecentDictations();
});
$('dict-history-refresh').addEventListener('click', () => loadRecentDictations());
$('dict-undo').addEventListener('click', (ev) => {
  const btn = ev.currentTarget;
  btn.disabled = true;
  invoke('cmd_undo_last_dictation')
    .then(
      (answer) => {
        const text = typeof answer === 'string' ? answer : '';
        dictationStatus(text, { outside: true });
        if (provided('OrvaneDictation') && text) provided('OrvaneDictation').notify(text);
      },
      (e) => {
        dictationStatus(PellumErrors.text(e), { error: true });
        if (provided('OrvaneDictation')) provided('OrvaneDictation').notify(PellumErrors.text(e), true);
      },
    )
    .finally(() => (btn.disabled = false));
});

// ---- Rows --------------------------------------------------------------------------------

function dictationDate(record) {
  return PellumDuration.date(record.capturedAt, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

function dictationMetaParts(record) {
  const delivery = provided('OrvaneDictationHistory') ? provided('OrvaneDictationHistory').deliveryLabel(record) : '';
  const outcome = record.insertion && typeof record.insertion.outcome === 'string' ? record.insertion.outcome.replace(/_/g, ' ') : '';
  const app = record.targetContext && typeof record.targetContext.appName === 'string' ? record.targetContext.appName.trim() : '';
  const kinds = (Array.isArray(record.commandsApplied) ? record.commandsApplied : [])
    .map((c) => (c && typeof c.kind === 'string' ? c.kind.replace(/_/g, ' ') : ''))
    .filter(Boolean);
  return [
    { text: dictationDate(record), outside: true },
    { text: delivery || outcome || 'Saved locally', outside: false },
    { text: app, outside: true },
    kinds.length ? { label: 'voice edits:', text: kinds.join(', '), outside: true } : null,
  ].filter((p) => p && p.text);
}

// The meta line as one text: the capture date, the delivery, the app, the voice edits.
function dictationRecentMeta(record) {
  return dictationMetaParts(record || {})
    .map((p) => (p.label ? `${p.label} ${p.text}` : p.text))
    .join(' · ');
}

// The same line into an element, outside text kept apart from the page's own words.
function dictationRecentMetaInto(el, record) {
  const nodes = [];
  for (const p of dictationMetaParts(record || {})) {
    if (nodes.length) nodes.push(document.createTextNode(' · '));
    if (p.label) {
      nodes.push(Object.assign(document.createElement('span'), { textContent: p.label }), document.createTextNode(' '));
    }
    const span = document.createElement('span');
    if (p.outside) span.setAttribute('data-i18n-skip', '');
    span.textContent = p.text;
    nodes.push(span);
  }
  el.removeAttribute('data-i18n-skip');
  el.hidden = false;
  el.replaceChildren(...nodes);
  return el;
}

function dictationPreview(record) {
  for (const t of [record.cleanedText, record.rawText]) if (typeof t === 'string' && t.trim()) return { text: t, outside: true };
  if (record.recoveryAudioPath) return { text: 'Captured audio — ready to reprocess', outside: false };
  return { text: '(empty dictation)', outside: false };
}

// A row action: the button is disabled while it runs; its outcome goes to the list status
// and to the pane's save status.
function dictationAction(btn, work) {
  btn.dataset.busy = 'true';
  btn.disabled = true;
  Promise.resolve()
    .then(work)
    .then(
      (r) => {
        if (!r) return;
        dictationStatus(r.text, { error: r.error, outside: r.outside });
        if (provided('OrvaneDictation')) provided('OrvaneDictation').notify(r.text, r.error);
      },
      (e) => {
        dictationStatus(PellumErrors.text(e), { error: true });
        if (provided('OrvaneDictation')) provided('OrvaneDictation').notify(PellumErrors.text(e), true);
      },
    )
    .finally(() => {
      delete btn.dataset.busy;
      btn.disabled = false;
      if (btn.dataset.action === 'paste' && provided('OrvaneDictation')) provided('OrvaneDictation').paintPasteButton(btn);
    });
}

function copyReport(answer, fallback) {
  if (answer && answer.outcome === 'failed') {
    const m = typeof answer.message === 'string' && answer.message.trim();
    return { text: m || 'Could not copy this dictation.', error: true, outside: Boolean(m) };
  }
  return { text: fallback };
}

function dictationRow(record) {
  const meta = dictationRecentMeta(record);
  const cleaned = typeof record.cleanedText === 'string' && record.cleanedText.trim() ? record.cleanedText : '';
  const id = String(record.id ?? '');
  const preview = dictationPreview(record);
  const li = document.createElement('li');
  li.className = 'dict-item dict-history-row';
  li.dataset.id = id;
  const main = document.createElement('div');
  main.className = 'dict-item-main';
  const text = document.createElement('p');
  text.className = 'dict-preview';
  if (preview.outside) {
    text.setAttribute('data-i18n-skip', '');
    text.title = preview.text;
  }
  text.textContent = preview.text;
  const metaEl = document.createElement('p');
  metaEl.className = 'dict-meta';
  dictationRecentMetaInto(metaEl, record);
  main.append(text, metaEl);

  const actions = document.createElement('div');
  actions.className = 'dict-actions';
  const make = (label, action, work) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.dataset.action = action;
    b.dataset.id = id;
    b.setAttribute('aria-label', `${label}: ${meta}`);
    b.addEventListener('click', () => work(b));
    return b;
  };
  const history = (action) => (b) => dictationAction(b, () => provided('OrvaneDictationHistory') && provided('OrvaneDictationHistory').act(action, record));
  if (cleaned) {
    actions.append(
      make('Copy', 'copy', (b) => dictationAction(b, () => invoke('cmd_copy_dictation', { id }).then((a) => copyReport(a, 'Copied.')))),
      make('Review', 'review', () => provided('OrvaneDictation') && provided('OrvaneDictation').edit(cleaned, record)),
    );
    const paste = make('Paste', 'paste', (b) => dictationAction(b, () => provided('OrvaneDictation').pasteText(cleaned)));
    actions.append(paste);
    if (provided('OrvaneDictation')) provided('OrvaneDictation').paintPasteButton(paste);
  }
  if (record.recoveryAudioPath) {
    actions.append(make('Listen', 'listen', history('listen')), make('Preview transcription', 'preview', history('preview')));
  }
  const more = document.createElement('details');
  more.className = 'dict-more';
  const summary = document.createElement('summary');
  summary.textContent = 'More';
  summary.setAttribute('aria-label', `More: ${meta}`);
  const menu = document.createElement('div');
  menu.className = 'dict-more-menu';
  const snippetText = cleaned || (typeof record.rawText === 'string' ? record.rawText : '');
  if (snippetText.trim()) menu.append(make('Save snippet', 'snippet', () => provided('OrvaneDictation') && provided('OrvaneDictation').snippet(snippetText)));
  menu.append(
    make('Copy raw', 'copy-raw', (b) =>
      dictationAction(b, () => invoke('cmd_copy_raw_dictation', { id }).then((a) => copyReport(a, 'Copied raw dictation.'))),
    ),
  );
  if (Array.isArray(record.commandsApplied) && record.commandsApplied.length) {
    menu.append(
      make('Copy before edits', 'copy-before', (b) =>
        dictationAction(b, () =>
          invoke('cmd_copy_pre_command_dictation', { id }).then((a) => copyReport(a, 'Copied the text from before voice edits.')),
        ),
      ),
    );
  }
  if (typeof record.filePath === 'string' && record.filePath) {
    menu.append(
      make('Open', 'open', (b) =>
        dictationAction(b, () => invoke('cmd_open_file', { path: record.filePath }).then(() => ({ text: 'Opened dictation file.' }))),
      ),
    );
  }
  if (record.recoveryAudioPath) menu.append(make('Delete audio', 'delete-audio', history('delete')));
  // A chosen item closes the menu.
  menu.addEventListener('click', (ev) => {
    if (ev.target.closest('button')) more.open = false;
  });
  more.append(summary, menu);
  actions.append(more);
  li.append(main, actions);
  return li;
}

// ---- Entry from the Recent Dictations shortcut -----------------------------------------

listen('orvane://show-dictation-history', () => {
  regionCall('openSettings', { keepDictationTarget: true, tab: 'dictation', pane: 'recent' });
  regionCall('selectSettingsTab', 'dictation');
  showDictationPane('recent');
  const ready = provided('OrvaneDictation') ? provided('OrvaneDictation').updateDestinationControls() : Promise.resolve();
  Promise.resolve(ready)
    .then(() => invoke('cmd_dictation_selection'))
    .then(
      (selected) => {
        if (typeof selected === 'string' && selected.trim() && provided('OrvaneDictation')) provided('OrvaneDictation').edit(selected, null);
      },
      (e) => consoleWarn('could not read the selected text', e),
    );
});

provide({
  loadDictationPane,
  showDictationPane,
  stopDictationMicTest,
  openDictationPermissionHelp,
  dictationSettingsSection,
  loadRecentDictations,
  dictationRecentMeta,
  dictationRecentMetaInto,
});
