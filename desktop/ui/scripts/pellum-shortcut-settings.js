// Settings › General › Shortcuts in the main window: the quick-thought, live-transcript
// and palette keys, each switched on or off and set to one of its choices through its
// own row. The program answers with the shortcut as it now runs; a refused change shows
// why beside the rows, which are drawn again as the program has them.
import { invoke } from './bridge.js';
import { $, pellumBus, pellumRegion, errorInPlace } from './pellum.js';

const KEY_ROWS = [
  {
    name: 'Quick thought',
    read: 'cmd_global_hotkey_settings',
    change: 'cmd_set_global_hotkey',
    select: 'set-quick-thought-keys',
    toggle: 'set-quick-thought-switch',
  },
  {
    name: 'Live transcript',
    read: 'cmd_live_shortcut_settings',
    change: 'cmd_set_live_shortcut',
    select: 'set-live-keys',
    toggle: 'set-live-switch',
  },
  {
    name: 'Command palette',
    read: 'cmd_palette_settings',
    change: 'cmd_set_palette_shortcut',
    select: 'set-palette-keys',
    toggle: 'set-palette-switch',
  },
];

const keysBusy = new Set();

function keysOption(value, label) {
  const option = document.createElement('option');
  option.value = value;
  option.textContent = label;
  return option;
}

// The row as the program has it: its choices, the chosen one (kept as it is when the
// file names another) and the switch.
function keysDraw(row, settings) {
  const select = $(row.select);
  const toggle = $(row.toggle);
  if (!select || !toggle || !settings || typeof settings !== 'object') return;
  const choices = Array.isArray(settings.choices) ? settings.choices : [];
  const options = choices
    .filter((c) => c && typeof c.value === 'string')
    .map((c) => keysOption(c.value, typeof c.label === 'string' ? c.label : c.value));
  const chosen = typeof settings.shortcut === 'string' ? settings.shortcut : '';
  if (chosen && !options.some((o) => o.value === chosen)) options.unshift(keysOption(chosen, chosen));
  select.replaceChildren(...options);
  select.value = chosen;
  toggle.checked = Boolean(settings.enabled);
}

function keysControls(row, disabled) {
  for (const id of [row.select, row.toggle]) {
    const el = $(id);
    if (el) el.disabled = disabled;
  }
}

async function keysRead(row) {
  try {
    keysDraw(row, await invoke(row.read));
  } catch (error) {
    errorInPlace($('set-keys-status'), error, `${row.name} shortcut could not be read`);
  }
}

function keysLoad() {
  return Promise.all(KEY_ROWS.filter((row) => !keysBusy.has(row)).map(keysRead));
}

// One change from the page: the switch and the chosen keys as they stand now.
async function keysChange(row) {
  if (keysBusy.has(row)) return;
  const status = $('set-keys-status');
  const enabled = Boolean($(row.toggle)?.checked);
  const shortcut = String($(row.select)?.value || '');
  keysBusy.add(row);
  keysControls(row, true);
  try {
    keysDraw(row, await invoke(row.change, { enabled, shortcut }));
    if (status) {
      status.hidden = true;
      status.textContent = '';
    }
  } catch (error) {
    errorInPlace(status, error, `${row.name} shortcut not changed`);
    keysBusy.delete(row);
    await keysRead(row);
  } finally {
    keysBusy.delete(row);
    keysControls(row, false);
  }
}

function keysInit() {
  for (const row of KEY_ROWS) {
    $(row.toggle)?.addEventListener('change', () => keysChange(row));
    $(row.select)?.addEventListener('change', () => keysChange(row));
  }
  pellumBus.on('settings', () => {
    keysLoad();
  });
}

pellumRegion('shortcut-settings', { init: keysInit });
