// The four global shortcut slots: their statuses, their controls (recorder, switch,
// the Caps Lock and fn choices), the restore of enabled slots at start and the one-time
// move of preferences older versions kept only in local storage. Key codes are kept as
// the desktop stores them (macOS virtual key codes); the native shortcut layer maps
// them on each platform.
import { invoke, listen, provide } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { OrvaneShortcutRecorder } from './shortcut-recorder.js';
import { consoleWarn, el, onMac, readStored, setText, toggleClass, writeStored } from './console-core.js';

const SHORTCUT_SLOTS = ['quick_thought', 'dictation', 'dictation_paste_last', 'dictation_history'];
const SLOT_DEFAULT_SHORTCUT = {
  quick_thought: 'CmdOrCtrl+Shift+M',
  dictation: 'CmdOrCtrl+Shift+Space',
  dictation_paste_last: 'CmdOrCtrl+Alt+V',
  dictation_history: 'CmdOrCtrl+Alt+D',
};
const RECOVERY_SLOTS = new Set(['dictation_paste_last', 'dictation_history']);
const KEYCODE_CAPS_LOCK = 57;
const KEYCODE_FN = 63;
// A PC keyboard's Fn key never reaches the system: only a Mac offers it as a choice.
const SPECIAL_KEYS = [
  { name: 'Caps Lock', shortcut: 'CapsLock', keycode: KEYCODE_CAPS_LOCK },
  ...(onMac ? [{ name: 'fn', shortcut: 'fn', keycode: KEYCODE_FN }] : []),
];
const MIGRATED_KEY = 'orvane.localStorageConfigMigrated';
const LEGACY_HOTKEY_ENABLED = 'orvane.globalHotkeyEnabled';
const LEGACY_HOTKEY_SHORTCUT = 'orvane.globalHotkeyShortcut';
const LEGACY_NOTIFY = 'orvane.notifyOnCompletion';

// macOS virtual key codes by name, and the browser's codes and key names that reach them.
const KEY_NAMES = (() => {
  const names = {
    0: 'A', 1: 'S', 2: 'D', 3: 'F', 4: 'H', 5: 'G', 6: 'Z', 7: 'X', 8: 'C', 9: 'V', 11: 'B', 12: 'Q', 13: 'W',
    14: 'E', 15: 'R', 16: 'Y', 17: 'T', 18: '1', 19: '2', 20: '3', 21: '4', 22: '6', 23: '5', 24: '=', 25: '9',
    26: '7', 27: '-', 28: '8', 29: '0', 30: ']', 31: 'O', 32: 'U', 33: '[', 34: 'I', 35: 'P', 36: 'Return',
    37: 'L', 38: 'J', 39: "'", 40: 'K', 41: ';', 42: '\\', 43: ',', 44: '/', 45: 'N', 46: 'M', 47: '.', 48: 'Tab',
    49: 'Space', 50: '`', 51: 'Delete', 53: 'Escape', 57: 'Caps Lock', 63: 'fn', 114: 'Help', 115: 'Home',
    116: 'Page Up', 117: 'Forward Delete', 119: 'End', 121: 'Page Down', 123: 'Left Arrow', 124: 'Right Arrow',
    125: 'Down Arrow', 126: 'Up Arrow',
  };
  return names;
})();
const FUNCTION_KEYCODES = {
  F1: 122, F2: 120, F3: 99, F4: 118, F5: 96, F6: 97, F7: 98, F8: 100, F9: 101, F10: 109, F11: 103, F12: 111,
  F13: 105, F14: 107, F15: 113, F16: 106, F18: 79, F19: 80,
};
for (const [name, code] of Object.entries(FUNCTION_KEYCODES)) KEY_NAMES[code] = name;

const CODE_KEYCODES = (() => {
  const codes = {
    Equal: 24, Minus: 27, BracketRight: 30, BracketLeft: 33, Enter: 36, NumpadEnter: 76, Quote: 39, Semicolon: 41,
    Backslash: 42, Comma: 43, Slash: 44, Period: 47, Tab: 48, Space: 49, Backquote: 50, Backspace: 51, Escape: 53,
    CapsLock: 57, Home: 115, End: 119, PageUp: 116, PageDown: 121, Delete: 117, ArrowLeft: 123, ArrowRight: 124,
    ArrowDown: 125, ArrowUp: 126, ...FUNCTION_KEYCODES,
  };
  for (const [code, name] of Object.entries(KEY_NAMES)) {
    if (/^[A-Z]$/.test(name)) codes[`Key${name}`] = Number(code);
    else if (/^[0-9]$/.test(name)) codes[`Digit${name}`] = Number(code);
  }
  return codes;
})();
const KEY_KEYCODES = {
  CapsLock: 57, 'Caps Lock': 57, Fn: 63, fn: 63, Backspace: 51, Delete: 117, Escape: 53, Esc: 53, Tab: 48, ' ': 49,
  Space: 49, Enter: 36, Return: 36, ArrowLeft: 123, ArrowRight: 124, ArrowDown: 125, ArrowUp: 126, Home: 115,
  End: 119, PageUp: 116, PageDown: 121, ...FUNCTION_KEYCODES,
};
const LEGACY_KEYCODES = (() => {
  const codes = { 8: 51, 9: 48, 13: 36, 20: 57, 27: 53, 32: 49, 33: 116, 34: 121, 35: 119, 36: 115, 37: 123, 38: 126,
    39: 124, 40: 125, 144: 63 };
  for (let i = 1; i <= 12; i++) codes[111 + i] = FUNCTION_KEYCODES[`F${i}`];
  return codes;
})();
const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper']);

// The label of a shortcut as the platform writes it.
function shortcutLabel(shortcut, keycode) {
  if (keycode === KEYCODE_CAPS_LOCK || shortcut === 'CapsLock') return 'Caps Lock';
  if (keycode === KEYCODE_FN || shortcut === 'fn') return 'fn';
  const text = String(shortcut || '');
  if (onMac) return text.replace(/CmdOrCtrl/g, '⌘').replace(/\bAlt\b/g, 'Option').replace(/\+/g, ' ');
  return text.replace(/CmdOrCtrl/g, 'Ctrl');
}

// The keys of a press, or null while it is no usable shortcut (a modifier alone, a key
// without a modifier). On Linux only Ctrl stands for CmdOrCtrl: the desktop binds
// CmdOrCtrl to Control there, so a Super press must not be recorded as it.
function buildShortcut(e) {
  let keycode = CODE_KEYCODES[e.code];
  if (keycode === undefined) keycode = KEY_KEYCODES[e.key];
  if (keycode === undefined) keycode = LEGACY_KEYCODES[e.keyCode];
  if (keycode === undefined) keycode = -1;
  if (e.code === 'CapsLock' || keycode === KEYCODE_CAPS_LOCK) return { shortcut: 'CapsLock', keycode: KEYCODE_CAPS_LOCK };
  if (e.key === 'Fn' || e.key === 'fn' || keycode === KEYCODE_FN) return { shortcut: 'fn', keycode: KEYCODE_FN };
  if (MODIFIER_KEYS.has(e.key)) return null;
  const modifiers = [];
  if (onMac ? e.metaKey || e.ctrlKey : e.ctrlKey) modifiers.push('CmdOrCtrl');
  if (e.shiftKey) modifiers.push('Shift');
  if (e.altKey) modifiers.push('Alt');
  if (modifiers.length === 0) return null;
  const name = KEY_NAMES[keycode] || (e.key && e.key.length === 1 ? e.key.toUpperCase() : e.key);
  if (!name) return null;
  return { shortcut: [...modifiers, name].join('+'), keycode };
}

function defaultSlotStatus(slot) {
  return {
    slot,
    enabled: false,
    shortcut: SLOT_DEFAULT_SHORTCUT[slot],
    keycode: -1,
    pending: false,
    needsPermission: false,
    message: '',
  };
}

const slotStatuses = new Map();
const slotViews = new Map(); // slot -> Set of { container, recorder, toggle, line }

function slotStatus(slot) {
  return slotStatuses.get(slot) || defaultSlotStatus(slot);
}

// A status as the page keeps it: the fields it reads, defaults for the rest.
function normalSlotStatus(slot, record) {
  const s = { ...defaultSlotStatus(slot), ...(record && typeof record === 'object' ? record : {}) };
  s.slot = slot;
  s.enabled = s.enabled === true;
  s.pending = s.pending === true;
  s.needsPermission = s.needsPermission === true;
  if (typeof s.shortcut !== 'string' || !s.shortcut) s.shortcut = SLOT_DEFAULT_SHORTCUT[slot];
  if (typeof s.keycode !== 'number') s.keycode = -1;
  if (typeof s.message !== 'string') s.message = '';
  return s;
}

function permissionHelp() {
  return onMac
    ? 'Requires Input Monitoring permission. Open System Settings to grant it.'
    : 'Requires keyboard monitoring permission. Open your system settings to grant it.';
}

// The status line of a slot, first match: [text, is an error, is the desktop's own text].
function slotLine(status) {
  const label = shortcutLabel(status.shortcut, status.keycode);
  if (status.pending) return [`Starting ${label}...`, false];
  if (status.needsPermission) return [permissionHelp(), true];
  if (status.enabled) {
    if (status.slot === 'dictation') return [`Hold ${label} to speak, or tap for hands-free. Escape cancels.`, false];
    return [status.message, false, true];
  }
  if (status.message === 'Off.' || status.message === '') {
    if (status.slot === 'dictation') return ['Hold to dictate, or tap to lock and tap again to stop.', false];
    return ['Hold to record a quick thought, or tap to lock and tap again to stop.', false];
  }
  return [status.message, true, true];
}

// The desktop's own messages are shown as they came, never translated or parsed.
function paintLine(view, text, error, outside = false) {
  if (outside !== view.line.hasAttribute('data-i18n-skip')) view.line.toggleAttribute('data-i18n-skip', outside);
  setText(view.line, text);
  toggleClass(view.line, 'error', error);
}

function paintSlot(slot) {
  const status = slotStatus(slot);
  const label = shortcutLabel(status.shortcut, status.keycode);
  const [line, error, outside] = slotLine(status);
  for (const view of slotViews.get(slot) || []) {
    if (!view.recorder.classList.contains('is-recording')) {
      if (!view.recorder.hasAttribute('data-i18n-skip')) view.recorder.setAttribute('data-i18n-skip', '');
      setText(view.recorder, label);
    }
    if (view.toggle.type === 'checkbox') {
      if (view.toggle.checked !== status.enabled) view.toggle.checked = status.enabled;
    } else {
      setText(view.toggle, status.enabled ? 'On' : 'Off');
      toggleClass(view.toggle, 'primary', status.enabled);
      view.toggle.setAttribute('aria-pressed', String(status.enabled));
    }
    paintLine(view, line, error, outside);
  }
}

// Applies a slot status (an answer, an event or a restored "before").
function applySlotStatus(record) {
  if (!record || !SLOT_DEFAULT_SHORTCUT[record.slot]) return;
  const status = normalSlotStatus(record.slot, record);
  slotStatuses.set(status.slot, status);
  if (status.slot === 'quick_thought') {
    // Mirrors only: never read as the source of truth.
    writeStored(LEGACY_HOTKEY_ENABLED, String(status.enabled));
    writeStored(LEGACY_HOTKEY_SHORTCUT, status.shortcut);
  }
  paintSlot(status.slot);
  window.dispatchEvent(new CustomEvent('orvane:shortcut-changed', { detail: { ...status } }));
}

function showSlotError(slot, text, outside = false) {
  for (const view of slotViews.get(slot) || []) paintLine(view, text, true, outside);
}

async function readSlot(slot) {
  try {
    applySlotStatus(normalSlotStatus(slot, await invoke('cmd_shortcut_status', { slot })));
  } catch (e) {
    consoleWarn(`could not read the ${slot} shortcut`, e);
  }
  return slotStatus(slot);
}

async function setSlot(slot, enabled, shortcut, keycode) {
  const answer = await invoke('cmd_set_shortcut', { slot, enabled, shortcut, keycode });
  applySlotStatus(normalSlotStatus(slot, answer && typeof answer === 'object' ? answer : { enabled, shortcut, keycode }));
  return slotStatus(slot);
}

async function toggleSlot(slot) {
  const before = slotStatuses.get(slot);
  const current = before || defaultSlotStatus(slot);
  try {
    await setSlot(slot, !current.enabled, current.shortcut, current.keycode);
  } catch (e) {
    applySlotStatus(before || defaultSlotStatus(slot));
    showSlotError(slot, PellumErrors.text(e), true);
  }
}

// The Caps Lock and fn choices: never enabled silently without the permission.
async function chooseSpecialKey(slot, key) {
  try {
    const probe = await invoke('cmd_probe_shortcut', { keycode: key.keycode });
    if (!probe || probe.supported === false) {
      showSlotError(slot, `${key.name} is not available on this platform.`);
      return;
    }
    const needsPermission = probe.needs_permission === true;
    await setSlot(slot, slotStatus(slot).enabled && !needsPermission, key.shortcut, key.keycode);
    if (needsPermission) {
      showSlotError(
        slot,
        onMac
          ? `${key.name} requires Input Monitoring permission. Toggle On after granting it in System Settings.`
          : `${key.name} requires keyboard monitoring permission. Toggle On after granting it in your system settings.`,
      );
    }
  } catch (e) {
    showSlotError(slot, PellumErrors.text(e), true);
  }
}

// Fills `<div class="shortcut-slot" data-slot="...">` with the slot's controls.
function renderShortcutSlot(container, slotName) {
  const slot = slotName || (container && container.dataset.slot);
  if (!container || !SLOT_DEFAULT_SHORTCUT[slot]) return;
  for (const views of slotViews.values()) {
    for (const view of [...views]) if (view.container === container || !view.container.isConnected) views.delete(view);
  }
  container.replaceChildren();
  container.dataset.slot = slot;
  const row = el('div', 'shortcut-slot-row');
  const recorder = el('button', 'shortcut-recorder');
  recorder.type = 'button';
  recorder.setAttribute('data-i18n-skip', '');
  row.appendChild(recorder);
  let toggle;
  if (RECOVERY_SLOTS.has(slot)) {
    const wrap = el('label', 'shortcut-switch');
    toggle = el('input');
    toggle.type = 'checkbox';
    wrap.append(toggle, el('span', '', 'Enabled'));
    toggle.addEventListener('change', (e) => {
      e.preventDefault();
      toggleSlot(slot);
    });
    row.appendChild(wrap);
  } else {
    toggle = el('button', 'shortcut-toggle', 'Off');
    toggle.type = 'button';
    toggle.addEventListener('click', () => toggleSlot(slot));
    row.appendChild(toggle);
  }
  if (slot === 'dictation') {
    for (const key of SPECIAL_KEYS) {
      const choice = el('button', 'shortcut-special', key.name);
      choice.type = 'button';
      choice.dataset.key = key.shortcut;
      choice.addEventListener('click', () => chooseSpecialKey(slot, key));
      row.appendChild(choice);
    }
  }
  const line = el('p', 'shortcut-status');
  line.setAttribute('role', 'status');
  container.append(row, line);
  const view = { container, recorder, toggle, line };
  if (!slotViews.has(slot)) slotViews.set(slot, new Set());
  slotViews.get(slot).add(view);
  OrvaneShortcutRecorder.attach({
    button: recorder,
    slot,
    read: () => ({ ...slotStatus(slot) }),
    build: buildShortcut,
    label: shortcutLabel,
    invoke,
    update: (status) => applySlotStatus(normalSlotStatus(slot, status)),
    standardOnly: RECOVERY_SLOTS.has(slot),
    status: (text) => showSlotError(slot, text),
  });
  paintSlot(slot);
  if (!slotStatuses.has(slot)) readSlot(slot);
}

// The restore of each slot at start: an enabled slot is left as it is; a disabled one
// the settings still call on is enabled again with the keys the settings give.
function settingsRestoreFor(slot, settings) {
  if (slot === 'dictation') {
    const d = (settings && settings.dictation) || {};
    if (d.hotkey_enabled) {
      const keycode = typeof d.hotkey_keycode === 'number' ? d.hotkey_keycode : KEYCODE_CAPS_LOCK;
      const shortcut =
        keycode === KEYCODE_CAPS_LOCK ? 'CapsLock' : keycode === KEYCODE_FN ? 'fn' : d.shortcut || SLOT_DEFAULT_SHORTCUT.dictation;
      return { shortcut, keycode };
    }
    if (d.shortcut_enabled && d.shortcut) return { shortcut: d.shortcut, keycode: -1 };
  }
  if (slot === 'quick_thought') {
    const g = (settings && settings.global_hotkey) || {};
    if (g.shortcut_enabled && g.shortcut) return { shortcut: g.shortcut, keycode: -1 };
  }
  return null;
}

async function restoreShortcutsAtStart() {
  let settings = null;
  try {
    settings = await invoke('cmd_get_settings');
  } catch (e) {
    consoleWarn('could not read the settings for the shortcuts', e);
  }
  for (const slot of SHORTCUT_SLOTS) {
    const status = await readSlot(slot);
    if (status.enabled) continue;
    const keys = settingsRestoreFor(slot, settings);
    if (!keys) continue;
    try {
      await setSlot(slot, true, keys.shortcut, keys.keycode);
    } catch (e) {
      consoleWarn(`could not restore the ${slot} shortcut`, e);
    }
  }
}

// Once per profile: preferences older versions kept only here go to the desktop.
async function migrateLegacyKeys() {
  if (readStored(MIGRATED_KEY) !== null) return;
  try {
    const notify = readStored(LEGACY_NOTIFY);
    if (notify !== null) {
      try {
        await invoke('cmd_set_completion_notifications', { enabled: notify !== 'false' });
      } catch (e) {
        consoleWarn('could not move the completion alert preference', e);
      }
      writeStored(LEGACY_NOTIFY, null);
    }
    const enabledText = readStored(LEGACY_HOTKEY_ENABLED);
    const storedShortcut = readStored(LEGACY_HOTKEY_SHORTCUT);
    if (enabledText !== null || storedShortcut !== null) {
      const enabled = enabledText === 'true';
      const shortcut = storedShortcut || (slotStatuses.get('quick_thought') || {}).shortcut || SLOT_DEFAULT_SHORTCUT.quick_thought;
      // Through the unified slot: the legacy hotkey command would register the chord twice.
      if (enabled || storedShortcut) {
        try {
          await setSlot('quick_thought', enabled, shortcut, -1);
        } catch (e) {
          consoleWarn('could not move the Quick Thought shortcut', e);
        }
      }
      writeStored(LEGACY_HOTKEY_ENABLED, null);
      writeStored(LEGACY_HOTKEY_SHORTCUT, null);
    }
  } finally {
    writeStored(MIGRATED_KEY, '1');
  }
}

listen('shortcut:status', (event) => {
  const status = event && event.payload !== undefined ? event.payload : event;
  if (status && SLOT_DEFAULT_SHORTCUT[status.slot]) applySlotStatus(normalSlotStatus(status.slot, status));
});

const OrvaneShortcuts = Object.freeze({
  slots: SHORTCUT_SLOTS,
  label: shortcutLabel,
  build: buildShortcut,
  status: (slot) => ({ ...slotStatus(slot) }),
  apply: applySlotStatus,
  migrate: migrateLegacyKeys,
  restoreAtStart: restoreShortcutsAtStart,
  // Re-reads the two recovery slots (the Dictation tab asks on every load).
  refreshRecovery: () => Promise.all([readSlot('dictation_paste_last'), readSlot('dictation_history')]),
});

provide({ renderShortcutSlot, OrvaneShortcuts });
