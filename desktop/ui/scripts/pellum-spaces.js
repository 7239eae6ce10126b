// Spaces: the snapshot of the spaces file, the sidebar group with its New space field,
// and Settings › Spaces. A file saved by a newer version is shown but never changed.
import { invoke, provide, regionCall } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { $, pellum, pellumWarn, pellumBus, pellumRegion, screenEngineText, PellumNotice, failWith, errorInPlace, runTask } from './pellum.js';

const SPACES_COLOURS = [
  ['blue', 'Blue'],
  ['sage', 'Green'],
  ['apricot', 'Apricot'],
  ['amber', 'Amber'],
  ['red', 'Red'],
  ['gray', 'Gray'],
];
const SPACES_READ_ONLY = 'Saved by a newer Pellum. Update to change spaces.';

const spaces = {
  state: null, // the last snapshot
  generation: 0, // moves when spaces, filings or dismissals change
  request: 0,
  error: null,
  fieldOpen: false,
  assignPath: null, // a meeting the space made in the field receives
  blurTimer: 0,
  forms: new Map(), // space id → {form, key}
};

function spacesState() {
  return spaces.state;
}

function spacesGeneration() {
  return spaces.generation;
}

function spacesList() {
  return (spaces.state && Array.isArray(spaces.state.spaces) && spaces.state.spaces) || [];
}

function spacesById(id) {
  return id ? spacesList().find((s) => s && s.id === id) || null : null;
}

// The space a meeting is filed in, or null.
function spacesOfPath(path) {
  const id = spaces.state && spaces.state.assignments ? spaces.state.assignments[path] : null;
  return spacesById(typeof id === 'string' ? id : id && id.space);
}

function spacesColour(space) {
  const colour = space && space.color;
  return SPACES_COLOURS.some(([value]) => value === colour) ? colour : 'gray';
}

function spacesReadOnly() {
  return !!(spaces.state && spaces.state.read_only);
}

function spacesCount(n) {
  return `${Number(n || 0).toLocaleString('en-US')} ${n === 1 ? 'meeting' : 'meetings'}`;
}

// Reads the snapshot; a change of spaces, filings or dismissals forgets every row
// suggestion and redraws what lists meetings.
async function loadSpaces() {
  const request = ++spaces.request;
  let state;
  try {
    state = await invoke('cmd_spaces_state');
  } catch (error) {
    if (request !== spaces.request) return;
    spaces.error = error;
    renderSpaceList();
    return;
  }
  if (request !== spaces.request) return;
  spaces.error = null;
  const next = state && typeof state === 'object' ? state : { spaces: [], assignments: {} };
  const before = spaces.state;
  const filed = (s) => JSON.stringify([s && s.spaces, s && s.assignments, s && s.dismissed]);
  spaces.state = next;
  const changed = !before || filed(before) !== filed(next);
  if (changed) {
    spaces.generation++;
    regionCall('libraryForgetSuggestions');
  }
  if (pellum.space && !spacesById(pellum.space)) pellum.space = null;
  renderSpaceList();
  spacesRenderSettings();
  pellumBus.emit('spaces', next);
  if (changed && before) {
    regionCall('libraryRedrawAll');
    if (pellum.view === 'saved') regionCall('reloadLibrary');
  }
}

// --- the sidebar group -------------------------------------------------------------

function renderSpaceList() {
  const list = $('spaces-list');
  if (!list) return;
  const items = spacesList();
  const inLibrary = pellum.view === 'saved' || pellum.view === 'result';
  const buttons = items.map((space) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'nav-item space-item';
    button.dataset.spaceId = space.id;
    button.setAttribute('aria-label', `${space.name}, ${spacesCount(space.count)}`);
    if (inLibrary && pellum.space === space.id) button.setAttribute('aria-current', 'page');
    const dot = document.createElement('span');
    dot.className = 'space-dot';
    dot.dataset.color = spacesColour(space);
    const name = document.createElement('span');
    name.className = 'nav-label';
    name.setAttribute('data-i18n-skip', '');
    name.textContent = space.name;
    const count = document.createElement('span');
    count.className = 'nav-count';
    count.textContent = String(Number(space.count || 0));
    button.append(dot, name, count);
    button.addEventListener('click', () => regionCall('openLibrary', { space: space.id }));
    const li = document.createElement('li');
    li.append(button);
    return li;
  });
  const drawn = JSON.stringify([items.map((s) => [s.id, s.name, s.color, s.count]), inLibrary && pellum.space]);
  if (list.dataset.drawn !== drawn) {
    list.dataset.drawn = drawn;
    list.replaceChildren(...buttons);
  }
  $('spaces-empty').hidden = items.length > 0 || !!spaces.error;
  const line = $('spaces-line');
  if (spaces.error) {
    line.hidden = false;
    line.dataset.tone = 'error';
    line.textContent = `Couldn’t load your spaces. ${PellumErrors.text(screenEngineText(spaces.error))}`;
  } else if (spacesReadOnly()) {
    line.hidden = false;
    line.dataset.tone = 'attention';
    line.textContent = SPACES_READ_ONLY;
  } else line.hidden = true;
  const locked = spacesReadOnly();
  $('spaces-add').disabled = locked;
  $('spaces-new').disabled = locked;
  if (locked && spaces.fieldOpen) closeNewSpaceField();
}

// Opens the New space field in place; in the icon rail, Settings › Spaces instead.
function openNewSpaceField({ assignPath = null } = {}) {
  if (spacesReadOnly()) return;
  if (pellum.view === 'settings') regionCall('leaveSettings');
  const layout = document.body.dataset.sidebar;
  if (layout === 'rail') {
    regionCall('openSettings', 'spaces');
    return;
  }
  // The frame's own "Show sidebar" control shows it the usual way.
  if (layout === 'hidden') $('sidebar-show')?.click();
  spaces.assignPath = assignPath;
  spaces.fieldOpen = true;
  $('spaces-field').hidden = false;
  $('spaces-field-line').hidden = true;
  const input = $('spaces-name');
  input.value = '';
  input.focus();
}

// Closes the New space field; answers true when one was open.
function closeNewSpaceField({ focus = true } = {}) {
  clearTimeout(spaces.blurTimer);
  if (!spaces.fieldOpen) return false;
  spaces.fieldOpen = false;
  spaces.assignPath = null;
  $('spaces-field').hidden = true;
  $('spaces-name').value = '';
  if (focus) $('spaces-new').focus();
  return true;
}

async function spacesCreateFromField() {
  const input = $('spaces-name');
  const name = input.value.trim();
  if (!name) {
    closeNewSpaceField();
    return;
  }
  const assignPath = spaces.assignPath;
  input.disabled = true;
  try {
    const created = await invoke('cmd_spaces_create', { name });
    const id = created && created.id;
    const shown = (created && created.name) || name;
    closeNewSpaceField({ focus: false });
    if (assignPath && id) {
      await invoke('cmd_spaces_assign', { path: assignPath, spaceId: id, fromSuggestion: false });
      await loadSpaces();
      PellumNotice(`Moved to ${shown}.`);
      regionCall('refreshOpenMeeting');
      spacesRedrawChips();
      spacesFocusChip(assignPath);
      return;
    }
    await loadSpaces();
    PellumNotice(`Created ${shown}.`);
    if (id) regionCall('openLibrary', { space: id });
  } catch (error) {
    errorInPlace($('spaces-field-line'), error);
  } finally {
    input.disabled = false;
    if (spaces.fieldOpen) input.focus();
  }
}

// --- Settings › Spaces ----------------------------------------------------------------

function spacesSplit(text) {
  return String(text || '')
    .split(',')
    .map((t) => t.trim())
    .filter(Boolean);
}

function spacesField(labelText, control) {
  const label = document.createElement('label');
  label.className = 'settings-row';
  const title = document.createElement('span');
  title.className = 'settings-row-title';
  title.textContent = labelText;
  label.append(title, control);
  return label;
}

function spacesInput(className, value, max, placeholder) {
  const input = document.createElement('input');
  input.type = 'text';
  input.className = className;
  input.value = value;
  if (max) input.maxLength = max;
  if (placeholder) input.placeholder = placeholder;
  return input;
}

function spacesForm(space, index, total) {
  const form = document.createElement('form');
  form.className = 'card space-form';
  form.dataset.spaceId = space.id;
  const head = document.createElement('div');
  head.className = 'space-form-head';
  const dot = document.createElement('span');
  dot.className = 'space-dot';
  dot.dataset.color = spacesColour(space);
  const name = spacesInput('space-name', String(space.name || ''), 60);
  name.setAttribute('aria-label', 'Name');
  const count = document.createElement('span');
  count.className = 'space-count';
  count.textContent = spacesCount(space.count);
  head.append(dot, name, count);

  const description = document.createElement('textarea');
  description.className = 'space-description';
  description.maxLength = 280;
  description.rows = 2;
  description.placeholder = 'Weekly sales sync with the Brazil squad. Pricing, renewals, partners.';
  description.value = String(space.description || '');
  const hint = document.createElement('span');
  hint.className = 'hint';
  hint.textContent = 'Pellum reads it to suggest this space for new meetings and keeps it on this computer.';
  const colour = document.createElement('select');
  colour.className = 'space-colour';
  for (const [value, label] of SPACES_COLOURS) {
    const option = document.createElement('option');
    option.value = value;
    option.textContent = label;
    colour.append(option);
  }
  colour.value = spacesColour(space);
  const words = spacesInput('space-words', (space.keywords || []).join(', '), 0, 'renewal, pricing');
  const people = spacesInput('space-people', (space.people || []).join(', '), 0, '');

  const save = document.createElement('button');
  save.type = 'submit';
  save.className = 'btn btn-primary space-save';
  const up = document.createElement('button');
  up.type = 'button';
  up.className = 'quiet-button space-up';
  up.textContent = 'Move up';
  up.disabled = index === 0;
  const down = document.createElement('button');
  down.type = 'button';
  down.className = 'quiet-button space-down';
  down.textContent = 'Move down';
  down.disabled = index === total - 1;
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'quiet-button danger space-delete';
  remove.textContent = 'Delete space';
  const actions = document.createElement('div');
  actions.className = 'space-actions';
  actions.append(save, up, down, remove);
  const confirm = document.createElement('div');
  confirm.className = 'space-confirm';
  confirm.hidden = true;
  const line = document.createElement('p');
  line.className = 'status-line space-line';
  line.setAttribute('role', 'status');
  line.hidden = true;

  const edited = () => ({
    name: name.value.trim(),
    description: description.value.trim(),
    color: colour.value,
    keywords: spacesSplit(words.value),
    people: spacesSplit(people.value),
  });
  const differs = () => {
    const now = edited();
    return (
      now.name !== String(space.name || '') ||
      now.color !== spacesColour(space) ||
      now.description !== String(space.description || '').trim() ||
      JSON.stringify(now.keywords) !== JSON.stringify(space.keywords || []) ||
      JSON.stringify(now.people) !== JSON.stringify(space.people || [])
    );
  };
  const sync = () => {
    const changed = differs();
    save.disabled = !changed || spacesReadOnly();
    save.textContent = changed ? 'Save' : 'Saved ✓';
    save.classList.toggle('saved-state', !changed);
  };
  form.addEventListener('input', sync);
  form.addEventListener('change', sync);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    runTask(
      save,
      async () => {
        try {
          await invoke('cmd_spaces_update', { id: space.id, update: edited() });
          await loadSpaces();
          spacesSay(space.id, 'Saved.', 'done');
        } catch (error) {
          errorInPlace(line, error);
        }
      },
      { derived: sync },
    );
  });
  const move = (delta) => {
    const ids = spacesList().map((s) => s.id);
    const at = ids.indexOf(space.id);
    const to = at + delta;
    if (at < 0 || to < 0 || to >= ids.length) return;
    [ids[at], ids[to]] = [ids[to], ids[at]];
    return runTask(delta < 0 ? up : down, async () => {
      try {
        await invoke('cmd_spaces_reorder', { ids });
        await loadSpaces();
        spaces.forms.get(space.id)?.form.querySelector('.space-name')?.focus();
      } catch (error) {
        errorInPlace(line, error);
      }
    });
  };
  up.addEventListener('click', () => move(-1));
  down.addEventListener('click', () => move(1));
  remove.addEventListener('click', () => {
    const n = Number(space.count || 0);
    const question = document.createElement('p');
    question.textContent = `Delete ${space.name}?${n ? ` ${spacesKeptSentence(n)}` : ''}`;
    const yes = document.createElement('button');
    yes.type = 'button';
    yes.className = 'btn danger-confirm';
    yes.textContent = 'Delete space';
    const no = document.createElement('button');
    no.type = 'button';
    no.className = 'btn';
    no.textContent = 'Keep it';
    no.addEventListener('click', () => {
      confirm.hidden = true;
      remove.focus();
    });
    yes.addEventListener('click', () =>
      runTask(yes, async () => {
        try {
          const lost = Number(await invoke('cmd_spaces_delete', { id: space.id })) || 0;
          const said = `Deleted ${space.name}.${lost ? ` ${spacesKeptSentence(lost)}` : ''}`;
          await loadSpaces();
          spacesSayAll(said, 'done');
        } catch (error) {
          errorInPlace(line, error);
        }
      }),
    );
    confirm.replaceChildren(question, yes, no);
    confirm.hidden = false;
    no.focus();
  });
  form.append(
    head,
    spacesField('Description', description),
    hint,
    spacesField('Color', colour),
    spacesField('Words that point here', words),
    spacesField('People who usually join', people),
    actions,
    confirm,
    line,
  );
  sync();
  return form;
}

function spacesKeptSentence(n) {
  return n === 1
    ? 'Its meeting stays in your Library, with no space.'
    : `Its ${Number(n).toLocaleString('en-US')} meetings stay in your Library, with no space.`;
}

function spacesSay(id, text, tone) {
  const line = spaces.forms.get(id)?.form.querySelector('.space-line');
  if (!line) return;
  line.hidden = false;
  line.dataset.tone = tone;
  line.textContent = text;
}

function spacesSayAll(text, tone) {
  const line = $('spaces-settings-line');
  line.hidden = false;
  line.dataset.tone = tone;
  line.textContent = text;
}

function spacesRenderSettings() {
  const host = $('spaces-forms');
  if (!host) return;
  const items = spacesList();
  const locked = spacesReadOnly();
  const forms = items.map((space, i) => {
    const key = JSON.stringify([space, i, items.length, locked]);
    const kept = spaces.forms.get(space.id);
    if (kept && kept.key === key) return kept.form;
    const form = spacesForm(space, i, items.length);
    spaces.forms.set(space.id, { form, key });
    return form;
  });
  for (const id of [...spaces.forms.keys()]) if (!spacesById(id)) spaces.forms.delete(id);
  const current = [...host.children];
  if (current.length !== forms.length || current.some((f, i) => f !== forms[i])) host.replaceChildren(...forms);
  // Forms are keyed by the lock too, so a form drawn while locked is drawn again unlocked.
  if (locked) for (const control of host.querySelectorAll('input, textarea, select, button')) control.disabled = true;
  for (const control of $('spaces-create-form').querySelectorAll('input, textarea, button')) control.disabled = locked;
  $('spaces-none').hidden = items.length > 0;
  const line = $('spaces-settings-lock');
  line.hidden = !locked;
  line.textContent = locked ? SPACES_READ_ONLY : '';
}

async function spacesCreateFromSettings(event) {
  event.preventDefault();
  const name = $('spaces-create-name').value.trim();
  const description = $('spaces-create-description').value.trim();
  const line = $('spaces-settings-line');
  if (!name) {
    spacesSayAll('Give the space a name.', 'error');
    $('spaces-create-name').focus();
    return;
  }
  await runTask($('spaces-create'), async () => {
    try {
      const created = await invoke('cmd_spaces_create', { name, description: description || null });
      $('spaces-create-name').value = '';
      $('spaces-create-description').value = '';
      await loadSpaces();
      spacesSayAll(`Created ${(created && created.name) || name}.`, 'done');
    } catch (error) {
      errorInPlace(line, error);
    }
  });
}

// --- a meeting's space: the chip, its Move to menu and the suggestion -----------------

const spacesChips = new Set(); // hosts with a chip drawn: {host, detail, request}
let spacesChipRequest = 0;

function spacesEl(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function spacesDot(space) {
  const dot = spacesEl('span', 'space-dot');
  dot.dataset.color = spacesColour(space);
  dot.setAttribute('aria-hidden', 'true');
  return dot;
}

// A meeting being deleted (or waiting for its deletion to be resolved) stays where it is.
function spacesBlocked(path) {
  return !!regionCall('meetingWasDeletedHere', path);
}

// Moves a meeting (spaceId null: out of its space); the chip keeps the focus.
async function spacesMove(path, spaceId, { fromSuggestion = false, chip = null } = {}) {
  if (!path || spacesReadOnly() || spacesBlocked(path)) return false;
  const target = spacesById(spaceId);
  try {
    await invoke('cmd_spaces_assign', { path, spaceId: spaceId || null, fromSuggestion });
  } catch (error) {
    failWith('Could not move the meeting', error);
    return false;
  }
  await loadSpaces();
  PellumNotice(target ? `Moved to ${target.name}.` : 'Removed from its space. The meeting stays in your Library.');
  spacesRedrawChips();
  spacesFocusChip(path, chip);
  return true;
}

// The chip of `path` (redrawn or not) takes the focus.
function spacesFocusChip(path, chip = null) {
  const host = [...spacesChips].find((h) => h.isConnected && h.dataset.path === path);
  const target = (host && host.querySelector('.space-chip-button')) || (chip && chip.isConnected ? chip : null);
  target?.focus({ preventScroll: true });
}

// Draws the space chip of `detail` (a meeting or a note) into `host`, replacing what it
// held; the meeting view's region and the note canvas both use it.
function spacesRenderChip(host, detail) {
  if (!host) return;
  const path = detail && detail.path;
  const space = path ? spacesOfPath(path) : null;
  // Hidden without a path, for a newer file's spaces, or before spaces are known unless filed.
  const known = !!spaces.state;
  const record = { detail, request: ++spacesChipRequest };
  host.spacesChip = record;
  if (path) spacesChips.add(host);
  else spacesChips.delete(host);
  if (!path || spacesReadOnly() || (!known && !space)) {
    host.replaceChildren();
    host.hidden = true;
    return;
  }
  host.hidden = false;
  host.dataset.path = path;
  const menu = spacesEl('details', 'menu space-chip');
  const summary = spacesEl('summary', 'btn space-chip-button');
  if (space) {
    summary.append(spacesDot(space), spacesEl('span', 'space-chip-name', space.name));
    summary.setAttribute('aria-label', `Space: ${space.name}. Move to another space`);
  } else {
    summary.append(spacesEl('span', 'space-chip-name', 'Add to a space'));
    summary.setAttribute('aria-label', 'No space. Add to a space');
  }
  summary.querySelector('.space-chip-name').toggleAttribute('data-i18n-skip', !!space);
  const panel = spacesEl('div', 'menu-panel');
  panel.append(spacesEl('p', 'menu-heading', 'Move to'));
  const blocked = spacesBlocked(path);
  for (const item of spacesList()) {
    const button = spacesEl('button', 'menu-item space-move');
    button.type = 'button';
    button.setAttribute('aria-pressed', String(!!space && space.id === item.id));
    button.disabled = blocked;
    const name = spacesEl('span', '', item.name);
    name.setAttribute('data-i18n-skip', '');
    button.append(spacesDot(item), name);
    button.addEventListener('click', () => {
      menu.open = false;
      if (!space || space.id !== item.id) spacesMove(path, item.id, { chip: summary });
    });
    panel.append(button);
  }
  if (space) {
    const none = spacesEl('button', 'menu-item space-none', 'No space');
    none.type = 'button';
    none.disabled = blocked;
    none.addEventListener('click', () => {
      menu.open = false;
      spacesMove(path, null, { chip: summary });
    });
    panel.append(none);
  }
  const create = spacesEl('button', 'menu-item space-new', 'New space…');
  create.type = 'button';
  create.disabled = blocked;
  create.addEventListener('click', () => {
    menu.open = false;
    openNewSpaceField({ assignPath: path });
  });
  const manage = spacesEl('button', 'menu-item space-manage', 'Manage spaces');
  manage.type = 'button';
  manage.addEventListener('click', () => {
    menu.open = false;
    regionCall('openSettings', 'spaces');
  });
  panel.append(create, manage);
  menu.append(summary, panel);
  const suggestion = spacesEl('p', 'status-line space-suggest');
  suggestion.dataset.tone = 'attention';
  suggestion.hidden = true;
  host.replaceChildren(menu, suggestion);
  if (!space && !blocked) spacesAskSuggestion(host, record, summary);
}

// A meeting without a space, not still being prepared, asks for a local suggestion;
// only the latest request of a host may show.
async function spacesAskSuggestion(host, record, chip) {
  const detail = record.detail;
  const status = String((detail && detail.status) || '').toLowerCase();
  if (status === 'pending' || status === 'processing' || !spacesList().length) return;
  let answer;
  try {
    answer = await invoke('cmd_spaces_suggest', { path: detail.path });
  } catch (error) {
    pellumWarn('space suggestion', error);
    return;
  }
  if (host.spacesChip !== record || !host.isConnected) return;
  const target = answer && spacesById(answer.space_id);
  if (!target) return;
  const box = host.querySelector('.space-suggest');
  const reasons = (Array.isArray(answer.reasons) ? answer.reasons : []).map(String).filter(Boolean);
  const textNode = spacesEl('span', 'space-suggest-text', [`Add to ${target.name}?`, ...reasons].join(' · '));
  textNode.setAttribute('data-i18n-skip', '');
  const accept = spacesEl('button', 'text-button space-suggest-accept', `Add to ${target.name}`);
  accept.type = 'button';
  accept.addEventListener('click', () => {
    box.hidden = true;
    spacesMove(detail.path, target.id, { fromSuggestion: true, chip });
  });
  const later = spacesEl('button', 'quiet-button space-suggest-later', 'Not now');
  later.type = 'button';
  later.addEventListener('click', () => {
    box.hidden = true;
    chip.focus({ preventScroll: true });
    invoke('cmd_spaces_dismiss', { path: detail.path, spaceId: target.id }).catch((error) => pellumWarn('space dismissal', error));
  });
  box.replaceChildren(textNode, document.createTextNode(' '), accept, document.createTextNode(' '), later);
  box.hidden = false;
}

// The spaces changed: every drawn chip follows, keeping the menu's focus where it can.
function spacesRedrawChips() {
  for (const host of [...spacesChips]) {
    if (!host.isConnected) {
      spacesChips.delete(host);
      continue;
    }
    const record = host.spacesChip;
    if (record && record.detail) spacesRenderChip(host, record.detail);
  }
}

pellumRegion('spaces', {
  init() {
    $('spaces-add').addEventListener('click', () => openNewSpaceField());
    $('spaces-new').addEventListener('click', () => openNewSpaceField());
    const input = $('spaces-name');
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        spacesCreateFromField();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        closeNewSpaceField();
      }
    });
    input.addEventListener('input', () => {
      $('spaces-field-line').hidden = true;
    });
    input.addEventListener('blur', () => {
      clearTimeout(spaces.blurTimer);
      spaces.blurTimer = setTimeout(() => {
        if (spaces.fieldOpen && !input.value.trim() && document.activeElement !== input) closeNewSpaceField({ focus: false });
      }, 120);
    });
    $('spaces-create-form').addEventListener('submit', spacesCreateFromSettings);
    pellumBus.on('show', () => renderSpaceList());
    pellumBus.on('spaces', () => spacesRedrawChips());
    // The start-up sequence may have read them already.
    if (!spaces.request) loadSpaces();
  },
});

provide({ spaces, spacesOfPath, loadSpaces, renderSpaceList, openNewSpaceField, closeNewSpaceField, spacesRenderChip, spacesState, spacesGeneration, spacesById, spacesColour });
