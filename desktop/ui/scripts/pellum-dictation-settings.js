// Settings › Dictation: the push-to-talk shortcut with its key recorder, how it works,
// the access the shortcut needs, the two recovery shortcuts, the microphone and speech
// model, the personal dictionary, snippets, the clipboard choice and optional polishing
// of dictated text by a model provider. The page never
// says a shortcut is on unless the desktop answered so: every change reports the
// answer, and every failure reads the status again and says what is active now.
import { invoke, listen, provide } from './bridge.js';
import { OrvaneShortcutRecorder } from './shortcut-recorder.js';
import { PellumErrors } from './user-errors.js';
import { readCheck } from './checks.js';
import { $, pellum, pellumWarn, pellumBus, pellumRegion, PellumNotice, errorInPlace } from './pellum.js';

(function () {
  'use strict';

  const dictationEl = (id) => document.getElementById(id);
  const DICTATION_DEFAULT = 'CmdOrCtrl+Shift+Space';
  const DICTATION_UNDO_MS = 8000;
  const DICTATION_ISO_GLYPH_KEY = 'pellum.shortcut.isoKeyGlyph';
  const DICTATION_NATIVE_KEYCODES = { CapsLock: 57, fn: 63, IntlBackslash: 10 };
  const DICTATION_MODES = {
    hold_or_tap: 'Hold to talk. A quick tap (under 0.3 seconds) keeps recording hands-free; tap again to finish. Recordings under 0.4 seconds are dropped.',
    hold: 'Records only while you hold the shortcut. Let go to finish. Recordings under 0.4 seconds are dropped.',
    toggle: 'Tap once to start recording and tap again to finish. Holding the shortcut does not stop it.',
  };
  const DICTATION_MODELS = { tiny: 'Whisper Tiny', base: 'Whisper Base', small: 'Whisper Small' };
  // The recording models' plain names; another configured name is shown as written.
  const RECORDING_MODELS = {
    'large-v3-turbo': 'Large v3 Turbo',
    'large-v3-turbo-q5_0': 'Large v3 Turbo',
    small: 'Small',
    base: 'Base',
    tiny: 'Tiny',
  };
  const DICTATION_ACCESS_LABELS = { accessibility: 'Accessibility', microphone: 'Microphone', inputMonitoring: 'Input Monitoring' };

  const dictationTargets = {
    dictation: {
      needsModifier: false,
      reject: 'A typing key on its own would stop working everywhere. Press a function key (F1–F20), the º / § key, or Ctrl, Alt or Super with another key. Shift alone is not enough.',
      caps: 'Caps Lock can’t be recorded here. Pick Caps Lock from Quick picks.',
      modifier: 'A modifier on its own can’t be recorded yet. Add a key, use a function key (F1–F20) or the º / § key, or pick Caps Lock from Quick picks.',
    },
    recovery: {
      needsModifier: true,
      reject: 'Press Ctrl, Alt or Super with another key.',
      caps: 'Caps Lock can’t be used here. Press Ctrl, Alt or Super with another key.',
      modifier: 'A modifier on its own can’t be used. Add a key, such as Ctrl+Alt+V.',
    },
  };

  // --- shortcut text ------------------------------------------------------------

  const DICTATION_NAMED_KEYS = new Set([
    'Backquote', 'Minus', 'Equal', 'BracketLeft', 'BracketRight', 'Backslash', 'Semicolon', 'Quote', 'Comma', 'Period',
    'Slash', 'Space', 'Tab', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Enter', 'NumpadEnter', 'Backspace',
    'Delete', 'Home', 'End', 'PageUp', 'PageDown', 'Insert', 'NumpadAdd', 'NumpadSubtract', 'NumpadMultiply',
    'NumpadDivide', 'NumpadDecimal', 'NumpadEqual',
  ]);
  const DICTATION_MEDIA = /^(Audio|Media|Brightness|Launch|Browser|Volume|Eject|Power|Sleep|WakeUp|MailForward|MailReply|MailSend|KbdIllumination|Display)/;

  // The registrable name of a physical key, or null.
  function dictationKeyName(code) {
    const c = String(code || '');
    let m;
    if ((m = /^Key([A-Z])$/.exec(c))) return m[1];
    if ((m = /^Digit([0-9])$/.exec(c))) return m[1];
    if (/^Numpad[0-9]$/.test(c)) return c;
    if ((m = /^F([0-9]{1,2})$/.exec(c)) && Number(m[1]) >= 1 && Number(m[1]) <= 20) return c;
    return DICTATION_NAMED_KEYS.has(c) ? c : null;
  }

  // What a key press means for a target: {candidate}, {reject: text} or null (a modifier alone).
  function dictationPress(e, target) {
    const code = String(e.code || '');
    if (e.isComposing || e.key === 'Process' || e.keyCode === 229)
      return { reject: 'An input method is composing text. Finish or cancel it, then press the shortcut again.' };
    if (e.key === 'AltGraph' || (e.getModifierState && e.getModifierState('AltGraph')))
      return { reject: 'AltGr combinations change with the keyboard layout, so they can’t be recorded. Use Ctrl, Alt or Super instead.' };
    if (/^(Shift|Control|Alt|Meta|OS)(Left|Right)?$/.test(code) || ['Shift', 'Control', 'Alt', 'Meta', 'OS'].includes(e.key)) return null;
    const strong = e.metaKey || e.ctrlKey || e.altKey;
    if (code === 'CapsLock') return { reject: target.caps };
    if (code === 'IntlBackslash') {
      if (target.needsModifier)
        return { reject: 'The º / § key can only start dictation, not this shortcut. Choose Ctrl, Alt or Super with another key.' };
      if (strong || e.shiftKey)
        return { reject: 'The º / § key only works on its own. Let go of Shift, Ctrl, Alt and Super, then press it again.' };
      return { candidate: { shortcut: 'IntlBackslash', keycode: 10, glyph: e.key && e.key.length === 1 ? e.key : '' } };
    }
    if (e.key === 'Escape' || code === 'Escape') return { reject: 'Esc is reserved for cancelling dictation. Press other keys.' };
    if (/^F(2[1-9]|[3-9][0-9])$/.test(code)) return { reject: 'Pellum only supports function keys up to F20. Choose another key.' };
    if (DICTATION_MEDIA.test(code) || DICTATION_MEDIA.test(String(e.key || '')))
      return { reject: 'Media, volume and brightness keys are handled by your desktop before apps see them, so they can’t be shortcuts.' };
    const name = dictationKeyName(code);
    if (!name) return { reject: 'Pellum can’t use that key as a shortcut: your desktop doesn’t let apps register it. Try another key.' };
    if (!strong && !/^F\d+$/.test(name) && name !== 'Insert') return { reject: target.reject };
    if (target.needsModifier && !strong) return { reject: target.reject };
    const mods = [];
    if (e.metaKey) mods.push('Super');
    if (e.ctrlKey) mods.push('Control');
    if (e.altKey) mods.push('Alt');
    if (e.shiftKey) mods.push('Shift');
    return { candidate: { shortcut: [...mods, name].join('+'), keycode: -1 } };
  }

  function dictationIsoGlyph() {
    try {
      const kept = localStorage.getItem(DICTATION_ISO_GLYPH_KEY);
      if (kept) return kept;
    } catch {
      // Storage that throws counts as absent.
    }
    return String(document.documentElement.lang || navigator.language || '').toLowerCase().startsWith('es') ? 'º' : '§';
  }

  const DICTATION_KEY_LABELS = {
    Space: 'Space', Enter: 'Enter', Escape: 'Esc', Tab: 'Tab', Backspace: 'Backspace', Delete: 'Delete',
    ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→', Home: 'Home', End: 'End', PageUp: 'Page Up',
    PageDown: 'Page Down', CapsLock: 'Caps Lock', fn: 'fn', Insert: 'Ins', Backquote: '`', Minus: '-', Equal: '=',
    BracketLeft: '[', BracketRight: ']', Backslash: '\\', Semicolon: ';', Quote: "'", Comma: ',', Period: '.',
    Slash: '/', NumpadEnter: 'Num Enter', NumpadAdd: 'Num +', NumpadSubtract: 'Num -', NumpadMultiply: 'Num *',
    NumpadDivide: 'Num /', NumpadDecimal: 'Num .', NumpadEqual: 'Num =',
  };

  // A shortcut as this computer writes it: Ctrl, Alt, Shift, Super, then the key. The
  // desktop binds CmdOrCtrl to Control here.
  function dictationLabel(shortcut) {
    const parts = String(shortcut || '').split('+').filter(Boolean);
    if (parts.length === 0) return '';
    const key = parts.pop();
    const mods = new Set();
    for (const p of parts) {
      const m = p.toLowerCase();
      if (m === 'cmdorctrl' || m === 'ctrl' || m === 'control') mods.add('Ctrl');
      else if (m === 'cmd' || m === 'command' || m === 'meta' || m === 'super') mods.add('Super');
      else if (m === 'alt' || m === 'option') mods.add('Alt');
      else if (m === 'shift') mods.add('Shift');
    }
    let name = DICTATION_KEY_LABELS[key];
    if (key === 'IntlBackslash') name = dictationIsoGlyph();
    else if (!name && /^Numpad[0-9]$/.test(key)) name = `Num ${key.slice(6)}`;
    else if (!name) name = key.length === 1 ? key.toUpperCase() : key;
    return [...['Ctrl', 'Alt', 'Shift', 'Super'].filter((m) => mods.has(m)), name].join('+');
  }

  // Key names as the field shows them while held.
  function dictationHeldLabel(code) {
    if (code === 'Ctrl' || code === 'Alt' || code === 'Shift' || code === 'Super') return code;
    const name = dictationKeyName(code);
    if (code === 'IntlBackslash') return dictationIsoGlyph();
    if (name) return dictationLabel(name);
    return String(code).replace(/^Key|^Digit/, '');
  }

  // --- state ----------------------------------------------------------------------

  const dictationState = {
    status: {}, // slot -> shortcut status
    prefs: null, // the loaded dictation preferences
    devices: [],
    mode: 'hold_or_tap',
    rows: null, // the last permission rows
    missing: [], // accesses the dictation shortcut still lacks
    pendingEnable: false, // asked on, saved off
    notice: null, // {text, tone, actions} of the dictation shortcut
    undoTimer: 0,
    accessRequest: 0,
    saveChain: Promise.resolve(),
    recorders: [],
    downloading: null,
    recoveryProblem: '',
    opened: new Set(), // accesses whose settings the person opened from here
  };

  function dictationSlotStatus(slot) {
    return dictationState.status[slot] || { shortcut: slot === 'dictation' ? DICTATION_DEFAULT : '', enabled: false, pending: false, message: '' };
  }

  function dictationNormal(record, slot) {
    const s = record && typeof record === 'object' ? record : {};
    return {
      shortcut: typeof s.shortcut === 'string' ? s.shortcut : dictationSlotStatus(slot).shortcut,
      enabled: s.enabled === true,
      pending: s.pending === true,
      message: typeof s.message === 'string' ? s.message : '',
      needsPermission: s.needsPermission === true,
    };
  }

  function dictationLine(id, text, tone = 'neutral', actions = []) {
    const line = dictationEl(id);
    if (!line) return;
    if (!text) {
      line.hidden = true;
      line.replaceChildren();
      return;
    }
    line.hidden = false;
    line.dataset.tone = tone;
    const span = document.createElement('span');
    span.textContent = text;
    line.replaceChildren(span, ...actions);
  }

  function dictationButton(label, onClick, className = 'text-button') {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = className;
    b.textContent = label;
    b.addEventListener('click', onClick);
    return b;
  }

  const dictationReason = (error) => PellumErrors.text(error);

  // --- the dictation shortcut ----------------------------------------------------------

  function dictationShortcutState() {
    const status = dictationSlotStatus('dictation');
    const field = dictationEl('dict-shortcut-field');
    if (!field) return;
    const recording = OrvaneShortcutRecorder.recording(field);
    if (!recording) {
      field.setAttribute('data-i18n-skip', '');
      field.textContent = dictationLabel(status.shortcut);
    }
    dictationEl('dict-shortcut-switch').checked = status.enabled;
    dictationEl('dict-reset').hidden = recording || status.shortcut === DICTATION_DEFAULT;
    dictationEl('dict-mode').disabled = recording;
    const picks = dictationEl('dict-picks-select');
    const known = ['CapsLock', DICTATION_DEFAULT];
    const recorded = dictationEl('dict-pick-recorded');
    recorded.hidden = known.includes(status.shortcut);
    recorded.value = known.includes(status.shortcut) ? '' : status.shortcut;
    picks.value = status.shortcut;
    if (!dictationState.notice) {
      // Fn / Globe is a Mac key: a setting carried over from one cannot work here.
      const fnHere = status.shortcut === 'fn' && !status.enabled;
      const text = fnHere
        ? 'Fn / Globe isn’t available on this computer. Record another shortcut.'
        : status.message || (status.enabled ? 'Shortcut enabled.' : 'Shortcut is off. Enable it when you are ready.');
      dictationLine('dict-shortcut-line', text, status.enabled ? 'done' : 'neutral');
      // The status is the program's own sentence: the catalogs translate it.
      dictationEl('dict-shortcut-line').removeAttribute('data-i18n-skip');
    } else {
      dictationLine('dict-shortcut-line', dictationState.notice.text, dictationState.notice.tone, dictationState.notice.actions || []);
      dictationEl('dict-shortcut-line').toggleAttribute('data-i18n-skip', Boolean(dictationState.notice.outside));
    }
    dictationEl('dict-retry-enable').hidden = !dictationState.pendingEnable;
  }

  function dictationSetNotice(notice) {
    clearTimeout(dictationState.undoTimer);
    dictationState.notice = notice;
    if (notice && notice.undoMs) {
      dictationState.undoTimer = setTimeout(() => {
        dictationState.notice = null;
        dictationShortcutState();
      }, notice.undoMs);
    }
    dictationShortcutState();
  }

  async function dictationReadSlot(slot) {
    const status = dictationNormal(await invoke('cmd_shortcut_status', { slot }), slot);
    dictationState.status[slot] = status;
    return status;
  }

  // Applies the dictation shortcut. `kind`: set, reset, restore, switch, retry.
  async function dictationApply(shortcut, enabled, kind, { allowSystem = false } = {}) {
    const before = { ...dictationSlotStatus('dictation') };
    const keycode = DICTATION_NATIVE_KEYCODES[shortcut] ?? -1;
    const args = { slot: 'dictation', enabled, shortcut, keycode };
    if (allowSystem) args.allowSystem = true;
    let answer;
    try {
      answer = dictationNormal(await invoke('cmd_set_shortcut', args), 'dictation');
    } catch (error) {
      await dictationApplyFailed(error, shortcut, enabled);
      return;
    }
    dictationState.status.dictation = answer;
    const label = dictationLabel(answer.shortcut);
    if (enabled && !answer.enabled && !answer.pending) {
      dictationState.pendingEnable = true;
      await dictationReadAccess();
      dictationSetNotice({
        text: `Saved ${label}, but it is off. ${answer.message}`.trim(),
        tone: 'error',
        actions: dictationAccessActions(answer.shortcut),
      });
      return;
    }
    dictationState.pendingEnable = false;
    const undo = () => {
      dictationSetNotice(null);
      dictationApply(before.shortcut, before.enabled, 'restore');
    };
    const texts = {
      set: `Shortcut set to ${label}.` + (answer.shortcut === 'IntlBackslash' ? ` While it is on, this key no longer types ${dictationIsoGlyph()} in any app.` : ''),
      reset: `Shortcut reset to ${label}.`,
      restore: `Shortcut restored to ${label}.`,
    };
    let text = texts[kind] || '';
    if (!answer.enabled && kind !== 'restore') text = 'Dictation shortcut turned off.';
    if (kind === 'retry' || (kind === 'switch' && answer.enabled)) text = '';
    if (!text) {
      dictationSetNotice(null);
    } else {
      dictationSetNotice({
        text,
        tone: 'done',
        undoMs: DICTATION_UNDO_MS,
        actions: kind === 'restore' ? [] : [dictationButton('Undo', undo)],
        outside: true,
      });
    }
    dictationReadAccess();
  }

  async function dictationApplyFailed(error, shortcut, enabled) {
    let verified = true;
    try {
      await dictationReadSlot('dictation');
    } catch {
      verified = false;
    }
    const now = dictationSlotStatus('dictation');
    const still = ` Your shortcut is still ${dictationLabel(now.shortcut)}${now.enabled ? '' : ' (off)'}.`;
    const reason = dictationReason(error);
    const conflict = /system shortcut|use it anyway|anyway/i.test(reason) || (PellumErrors.isShaped(error) && /conflict/i.test(error.code));
    if (conflict) {
      const sentences = reason.match(/[^.!?]+[.!?]+/g) || [reason];
      const kept = sentences.length > 1 ? sentences.slice(0, -1).join('').trim() : reason;
      dictationSetNotice({
        text: kept + still,
        tone: 'error',
        outside: true,
        actions: [
          dictationButton('Use anyway', () => dictationApply(shortcut, true, 'set', { allowSystem: true })),
          dictationButton('Choose another', () => dictationEl('dict-shortcut-field').click()),
        ],
      });
      return;
    }
    let text = reason + still;
    if (!verified) text += ' Could not verify the current shortcut. Reopen Settings to check it.';
    if (enabled && dictationState.pendingEnable) text += ' The shortcut was not enabled. Review the permissions above, then choose Retry enabling shortcut.';
    dictationSetNotice({ text, tone: 'error', outside: true, actions: dictationState.pendingEnable ? dictationAccessActions(shortcut) : [] });
  }

  // --- access ------------------------------------------------------------------------

  function dictationNeedsInputMonitoring(shortcut) {
    return shortcut === 'CapsLock' || shortcut === 'fn' || shortcut === 'IntlBackslash';
  }

  function dictationRowState(row) {
    const status = String(row.status || '');
    const usable = (status === 'granted' || status === 'not_needed') && row.runtimeUsable === true;
    if (usable && row.restartRecommended !== true) return 'ready';
    if (row.restartRecommended === true || status === 'granted' || status === 'stale_or_restart_needed') return 'restart';
    if (status === 'unknown' || status === '') return 'unknown';
    return 'missing';
  }

  const DICTATION_ROW_HELP = {
    restart: 'Access is on, but Pellum needs a restart to use it. Quit and reopen Pellum.',
    accessibility: 'Allow Pellum to insert your dictated words into another app. Turn on Pellum in your desktop’s accessibility settings.',
    inputMonitoring: 'Caps Lock and the º / § key need keyboard monitoring. A keyboard combination does not. Allow Pellum to read the keyboard in your desktop’s settings.',
    microphone: 'Allow Pellum to use your microphone for dictation.',
  };

  function dictationAccessKinds() {
    const kinds = ['accessibility', 'microphone'];
    if (dictationNeedsInputMonitoring(dictationSlotStatus('dictation').shortcut)) kinds.push('inputMonitoring');
    return kinds;
  }

  function dictationDrawAccess() {
    const host = dictationEl('dict-access-rows');
    if (!host) return;
    const rows = Array.isArray(dictationState.rows) ? dictationState.rows : [];
    host.replaceChildren(
      ...dictationAccessKinds().map((kind) => {
        const row = rows.find((r) => r && r.kind === kind) || { kind, status: 'unknown' };
        const state = dictationRowState(row);
        const item = document.createElement('li');
        item.className = 'settings-row dict-access-row';
        item.dataset.kind = kind;
        item.dataset.state = state;
        const text = document.createElement('div');
        text.className = 'settings-row-text';
        const title = document.createElement('div');
        title.className = 'settings-row-title';
        title.textContent = DICTATION_ACCESS_LABELS[kind];
        text.append(title);
        if (state !== 'ready' && state !== 'unknown') {
          const help = document.createElement('p');
          help.className = 'settings-row-description';
          help.textContent = state === 'restart' ? DICTATION_ROW_HELP.restart : DICTATION_ROW_HELP[kind];
          text.append(help);
        }
        const pill = document.createElement('span');
        pill.className = 'dict-access-state';
        pill.dataset.state = state;
        pill.textContent = { ready: 'Ready', restart: 'Restart Pellum', unknown: 'Not verified', missing: 'Not enabled' }[state];
        item.append(text, pill);
        if (state !== 'ready') {
          const actions = document.createElement('div');
          actions.className = 'dict-access-actions';
          if (dictationSettingsLink(row)) {
            actions.append(
              dictationButton(`Open ${DICTATION_ACCESS_LABELS[kind]} settings`, (e) =>
                dictationOpenAccess(row, e.currentTarget, 'After changing access in your desktop’s settings, return here and check again.'),
              ),
            );
          }
          if (DICTATION_RESETTABLE.includes(kind) && state !== 'restart') {
            actions.append(dictationButton(`Reset Pellum’s ${DICTATION_ACCESS_LABELS[kind]} entry`, (e) => dictationResetEntry(kind, e.currentTarget)));
          }
          if (actions.childElementCount) item.append(actions);
        }
        return item;
      }),
    );
  }

  // Reads the accesses; only the newest read draws. Answers the missing kinds.
  async function dictationReadAccess() {
    const request = ++dictationState.accessRequest;
    let rows;
    try {
      rows = await readCheck('cmd_macos_permission_rows');
    } catch (error) {
      if (request === dictationState.accessRequest) {
        dictationLine('dict-access-line', `Could not check access: ${dictationReason(error)}`, 'error');
        dictationEl('dict-access-line').removeAttribute('data-i18n-skip');
      }
      return null;
    }
    if (request !== dictationState.accessRequest) return null;
    dictationState.rows = Array.isArray(rows) ? rows : [];
    dictationState.missing = dictationAccessKinds().filter((kind) => {
      const row = dictationState.rows.find((r) => r && r.kind === kind);
      return row && dictationRowState(row) !== 'ready';
    });
    dictationLine('dict-access-line', '');
    dictationEl('dict-access-line').removeAttribute('data-i18n-skip');
    dictationDrawAccess();
    dictationDrawRecovery();
    return dictationState.missing;
  }

  const DICTATION_RESETTABLE = ['accessibility', 'inputMonitoring'];

  // A row's settings link, only when the desktop says it can open it.
  const dictationSettingsLink = (row) => (row && row.canOpenSettings === true && typeof row.settingsUrl === 'string' && row.settingsUrl) || '';

  async function dictationOpenAccess(row, button, after) {
    if (button) button.disabled = true;
    try {
      await invoke('cmd_open_file', { path: dictationSettingsLink(row) });
      dictationState.opened.add(row.kind);
      dictationLine('dict-access-line', after);
      dictationEl('dict-access-line').removeAttribute('data-i18n-skip');
    } catch (error) {
      errorInPlace(dictationEl('dict-access-line'), error);
    } finally {
      if (button) button.disabled = false;
    }
  }

  // The desktop's answer is the feedback, also when it says this desktop cannot reset
  // the entry: that sentence rides in the error's detail, so it is shown rather than the
  // generic "couldn't check" message. The rows are read again either way.
  async function dictationResetEntry(kind, button) {
    if (button) button.disabled = true;
    let text = '';
    let tone = 'done';
    try {
      const answer = await invoke('cmd_reset_permission_entry', { kind });
      text = typeof answer === 'string' ? answer : answer && typeof answer.message === 'string' ? answer.message : '';
    } catch (error) {
      tone = 'error';
      const detail = PellumErrors.isShaped(error) && typeof error.detail === 'string' ? error.detail.trim() : '';
      text = detail ? PellumErrors.text(detail) : dictationReason(error);
    }
    await dictationReadAccess();
    if (button) button.disabled = false;
    dictationLine('dict-access-line', text, tone);
    dictationEl('dict-access-line').setAttribute('data-i18n-skip', '');
  }

  // Next to a shortcut saved off: open the first missing access that has a link, reset
  // an entry the person already opened and that still refuses, and check again.
  function dictationAccessActions(shortcut) {
    const rows = dictationState.rows || [];
    const missing = dictationState.missing || [];
    const actions = [];
    const linked = missing.map((kind) => rows.find((r) => r && r.kind === kind)).find((row) => dictationSettingsLink(row));
    if (linked) {
      const label = DICTATION_ACCESS_LABELS[linked.kind];
      actions.push(dictationButton(`Open ${label}`, (e) => dictationOpenAccess(linked, e.currentTarget, `After allowing ${label} for Pellum, come back and choose Check again.`)));
    }
    const stuck = missing.find((kind) => DICTATION_RESETTABLE.includes(kind) && dictationState.opened.has(kind));
    if (stuck) actions.push(dictationButton(`Reset Pellum’s ${DICTATION_ACCESS_LABELS[stuck]} entry`, (e) => dictationResetEntry(stuck, e.currentTarget)));
    actions.push(dictationButton('Check again', () => dictationCheckAgain(shortcut)));
    return actions;
  }

  // "Check again" with an enable pending: turns the shortcut on once access is ready;
  // it never turns a shortcut on unless the person asked for it.
  async function dictationCheckAgain() {
    const missing = await dictationReadAccess();
    if (missing === null) return;
    const status = dictationSlotStatus('dictation');
    const label = dictationLabel(status.shortcut);
    if (!dictationState.pendingEnable) return;
    const rows = dictationState.rows || [];
    if (missing.length === 0) {
      await dictationApply(status.shortcut, true, 'retry');
      if (!dictationSlotStatus('dictation').enabled) {
        dictationSetNotice({
          text: `Access is ready. The shortcut ${label} is still off.`,
          tone: 'attention',
          outside: true,
          actions: [dictationButton('Enable shortcut', () => dictationApply(status.shortcut, true, 'retry'))],
        });
      }
      return;
    }
    const restart = missing.some((kind) => dictationRowState(rows.find((r) => r.kind === kind) || {}) === 'restart');
    const names = missing.map((k) => DICTATION_ACCESS_LABELS[k]).join(', ');
    const refused = missing.filter((k) => dictationState.opened.has(k));
    dictationSetNotice({
      text: restart
        ? `Access is on, but Pellum needs a restart to use it. Quit and reopen Pellum, then enable ${label}.`
        : refused.length
          ? `${refused.map((k) => DICTATION_ACCESS_LABELS[k]).join(', ')} still isn’t working although Pellum may show as on. In your desktop’s settings remove Pellum and add it back, or reset its entry here. Then enable ${label}.`
          : `Still needed: ${names}. Then enable ${label}.`,
      tone: 'error',
      outside: true,
      actions: dictationAccessActions(status.shortcut),
    });
  }

  // --- recovery shortcuts -------------------------------------------------------------

  const DICTATION_RECOVERY = [
    { slot: 'dictation_history', prefix: 'dict-history' },
    { slot: 'dictation_paste_last', prefix: 'dict-paste' },
  ];
  const dictationRecoveryNotice = {};

  function dictationDrawRecovery() {
    for (const { slot, prefix } of DICTATION_RECOVERY) {
      const field = dictationEl(`${prefix}-field`);
      if (!field) continue;
      const status = dictationSlotStatus(slot);
      if (!OrvaneShortcutRecorder.recording(field)) {
        field.setAttribute('data-i18n-skip', '');
        field.textContent = status.shortcut ? dictationLabel(status.shortcut) : 'Choose keys';
        if (!status.shortcut) field.removeAttribute('data-i18n-skip');
      }
      dictationEl(`${prefix}-switch`).checked = status.enabled;
      const notice = dictationRecoveryNotice[slot];
      if (notice) {
        dictationLine(`${prefix}-line`, notice.text, notice.tone, notice.actions || []);
        dictationEl(`${prefix}-line`).setAttribute('data-i18n-skip', '');
        continue;
      }
      const copyOnly = status.enabled && (dictationState.missing || []).includes('accessibility');
      const text = status.message || (status.enabled ? 'On.' : 'Off.');
      dictationLine(`${prefix}-line`, copyOnly ? `${text} Without Accessibility it only copies. After allowing Accessibility for Pellum, come back and choose Check access again.` : text);
      // The status is the program's own sentence ("Off.", "Active. …"): the catalogs translate it.
      dictationEl(`${prefix}-line`).removeAttribute('data-i18n-skip');
    }
    dictationLine(
      'dict-recovery-problem',
      dictationState.recoveryProblem ? `Paste Last and Recent Dictations shortcuts are off: ${dictationState.recoveryProblem}` : '',
      'error',
    );
  }

  async function dictationApplyRecovery(slot, shortcut, enabled, recorded) {
    const before = dictationSlotStatus(slot);
    try {
      const answer = dictationNormal(await invoke('cmd_set_shortcut', { slot, enabled, shortcut, keycode: -1 }), slot);
      dictationState.status[slot] = answer;
      if (enabled && !answer.enabled) {
        dictationRecoveryNotice[slot] = {
          text: answer.message || 'Saved, but it is off.',
          tone: 'error',
          actions: [dictationButton('Choose other keys', () => dictationEl(`${DICTATION_RECOVERY.find((r) => r.slot === slot).prefix}-field`).click())],
        };
      } else if (recorded) {
        dictationRecoveryNotice[slot] = { text: `Shortcut set to ${dictationLabel(answer.shortcut)}. ${answer.message}`.trim(), tone: 'done' };
      } else delete dictationRecoveryNotice[slot];
    } catch (error) {
      try {
        await dictationReadSlot(slot);
      } catch {
        dictationState.status[slot] = before;
      }
      const now = dictationSlotStatus(slot);
      dictationRecoveryNotice[slot] = {
        text: `${dictationReason(error)} Your shortcut is still ${dictationLabel(now.shortcut)}${now.enabled ? '' : ' (off)'}.`,
        tone: 'error',
      };
    }
    dictationDrawRecovery();
  }

  // --- the recorder -----------------------------------------------------------------

  function dictationRecorderFor(field, targetName, slot) {
    const target = dictationTargets[targetName];
    const lineId = slot === 'dictation' ? 'dict-shortcut-line' : `${DICTATION_RECOVERY.find((r) => r.slot === slot).prefix}-line`;
    const say = (text, tone = 'neutral') => {
      if (slot === 'dictation') dictationSetNotice(text ? { text, tone } : null);
      else {
        dictationRecoveryNotice[slot] = text ? { text, tone } : undefined;
        if (!text) delete dictationRecoveryNotice[slot];
        dictationLine(lineId, text, tone);
      }
    };
    const showField = (text, translate) => {
      field.toggleAttribute('data-i18n-skip', !translate);
      field.textContent = text;
    };
    return OrvaneShortcutRecorder.attach({
      button: field,
      slot,
      gesture: { press: (e) => dictationPress(e, target), modifierHint: target.modifier },
      capture: (active) => invoke('cmd_set_shortcut_capture', { active }),
      onState(kind, detail) {
        if (kind === 'preparing') {
          showField('Preparing…', true);
          dictationShortcutState();
        } else if (kind === 'listening') {
          showField('Press the keys…', true);
          say('Recording. Hold the keys you want, then let go. Esc cancels. Delete turns the shortcut off.', 'progress');
        } else if (kind === 'held') {
          if (detail.keys.length === 0) showField('Press the keys…', true);
          else if (detail.candidate) showField(dictationLabel(detail.candidate.shortcut), false);
          else showField(`${detail.keys.map(dictationHeldLabel).join('+')}…`, false);
        } else if (kind === 'message') {
          say(detail, 'attention');
        } else if (kind === 'ended') dictationRecorderEnded(field, slot, detail, say);
      },
    });
  }

  async function dictationRecorderEnded(field, slot, detail, say) {
    const { outcome, text, candidate, resumeError, ownsFocus } = detail;
    if (resumeError) {
      const finish = `Could not finish shortcut recording. Check its status before enabling it again. ${dictationReason(resumeError)}`;
      say(outcome === 'failed' ? `${text} ${finish}` : finish, 'error');
      try {
        await dictationReadSlot(slot);
      } catch {
        // The line already says to check the status.
      }
    } else if (outcome === 'cancel' || outcome === 'failed') say(text, outcome === 'failed' ? 'error' : 'neutral');
    else say('');
    const status = dictationSlotStatus(slot);
    if (outcome === 'commit' && candidate) {
      if (candidate.shortcut === 'IntlBackslash' && candidate.glyph) {
        try {
          localStorage.setItem(DICTATION_ISO_GLYPH_KEY, candidate.glyph);
        } catch {
          // Storage that throws counts as absent.
        }
      }
      if (slot === 'dictation') await dictationApply(candidate.shortcut, true, 'set');
      else await dictationApplyRecovery(slot, candidate.shortcut, true, true);
      if (ownsFocus && document.activeElement === field) field.focus();
      else if (ownsFocus && (document.activeElement === document.body || !document.activeElement)) field.focus();
    } else if (outcome === 'off') {
      if (slot === 'dictation') await dictationApply(status.shortcut, false, 'switch');
      else await dictationApplyRecovery(slot, status.shortcut, false, false);
    }
    dictationShortcutState();
    dictationDrawRecovery();
  }

  // Leaving the view or the section, or the shortcuts being suspended, ends a recording.
  function abandonShortcutRecording() {
    if (typeof OrvaneShortcutRecorder === 'undefined') return Promise.resolve(true);
    return OrvaneShortcutRecorder.cancel();
  }

  function isRecordingShortcut() {
    return typeof OrvaneShortcutRecorder !== 'undefined' && OrvaneShortcutRecorder.recording();
  }

  // First-run setup's custom shortcut opens this section already recording.
  function startDictationShortcutRecording() {
    const field = dictationEl('dict-shortcut-field');
    if (!field || field.disabled || isRecordingShortcut()) return;
    field.focus();
    field.click();
  }

  // --- preferences: microphone, dictionary, snippets -----------------------------------

  // Writes go one after another; each changes a copy and replaces the loaded record only
  // once saved.
  function dictationSavePrefs(change) {
    const run = async () => {
      if (!dictationState.prefs) throw 'Reload dictation settings before saving.';
      const next = JSON.parse(JSON.stringify({ experience: dictationState.prefs.experience, snippets: dictationState.prefs.snippets }));
      change(next);
      await invoke('cmd_save_dictation_preferences', { preferences: next });
      dictationState.prefs = { ...dictationState.prefs, ...next };
      dictationLine('dict-status', 'Dictation settings saved.', 'done');
    };
    const done = dictationState.saveChain.then(run, run);
    dictationState.saveChain = done.catch(() => {});
    return done;
  }

  function dictationDrawMicrophones() {
    const select = dictationEl('dict-mic');
    if (!select || !dictationState.prefs) return;
    const e = dictationState.prefs.experience;
    const options = [
      ['shared', 'Automatic · meeting microphone', false],
      ['system', 'System default microphone', false],
    ];
    const names = dictationState.devices.map((d) => String(d.name || '')).filter(Boolean);
    for (const name of names) options.push([`preferred:${name}`, name, true]);
    const saved = e.microphone_mode === 'preferred' && e.microphones[0] ? String(e.microphones[0]) : '';
    if (saved && !names.includes(saved)) options.push([`preferred:${saved}`, `${saved} · disconnected`, true]);
    select.replaceChildren(
      ...options.map(([value, label, outside]) => {
        const o = document.createElement('option');
        o.value = value;
        o.textContent = label;
        if (outside) o.setAttribute('data-i18n-skip', '');
        return o;
      }),
    );
    select.value = saved ? `preferred:${saved}` : e.microphone_mode === 'system' ? 'system' : 'shared';
  }

  function dictationDrawModel() {
    const select = dictationEl('dict-model');
    if (!select || !dictationState.prefs) return;
    const model = dictationState.prefs.model || {};
    const current = String(model.name || '');
    const options = [];
    if (current && !DICTATION_MODELS[current]) options.push([current, `Current: ${current} · choose a Whisper model to switch`, true]);
    for (const [value, label] of Object.entries(DICTATION_MODELS)) options.push([value, label, false]);
    select.replaceChildren(
      ...options.map(([value, label, disabled]) => {
        const o = document.createElement('option');
        o.value = value;
        o.textContent = label;
        o.disabled = disabled;
        if (disabled) o.setAttribute('data-i18n-skip', '');
        return o;
      }),
    );
    select.value = current;
    if (dictationState.downloading) return;
    const name = DICTATION_MODELS[current] || current;
    dictationLine(
      'dict-model-line',
      model.ready === true ? `Speech model ready · ${name}` : `Speech model needs setup · ${name}. Choose Use this model.`,
      model.ready === true ? 'done' : 'attention',
    );
  }

  async function dictationUseModel(button) {
    const model = dictationEl('dict-model').value;
    if (!DICTATION_MODELS[model] || dictationState.downloading) return;
    dictationState.downloading = model;
    button.disabled = true;
    dictationLine('dict-model-line', 'Downloading speech model · 0%', 'progress');
    try {
      await invoke('cmd_download_model', { model });
      await invoke('cmd_set_setting', { section: 'dictation', key: 'model', value: model });
      await invoke('cmd_set_setting', { section: 'dictation', key: 'backend', value: 'whisper' });
      dictationState.prefs.model = { name: model, ready: true };
      dictationState.downloading = null;
      dictationDrawModel();
      dictationLine('dict-model-line', `Speech model ready · ${DICTATION_MODELS[model]}. Dictation uses it from now on.`, 'done');
    } catch (error) {
      dictationState.downloading = null;
      dictationLine('dict-model-line', `The download didn’t finish: ${dictationReason(error)} Choose Use this model to try again.`, 'error');
    } finally {
      button.disabled = false;
    }
  }

  function dictationOnDownload(payload) {
    const p = payload && typeof payload === 'object' ? payload : {};
    if (!dictationState.downloading || p.model !== dictationState.downloading) return;
    if (p.status === 'downloading' || p.status === 'progress') {
      const percent = Number.isFinite(Number(p.percent)) ? Math.max(0, Math.min(100, Math.round(Number(p.percent)))) : 0;
      dictationLine('dict-model-line', `Downloading speech model · ${percent}%`, 'progress');
    }
  }

  function dictationDrawWords() {
    if (!dictationState.prefs) return;
    const words = Object.entries(dictationState.prefs.experience.dictionary || {});
    const list = dictationEl('dict-words');
    list.replaceChildren(
      ...words.map(([heard, spelling]) => {
        const li = document.createElement('li');
        li.className = 'settings-row';
        const text = document.createElement('span');
        text.setAttribute('data-i18n-skip', '');
        text.textContent = `${heard} → ${spelling}`;
        const remove = dictationButton('Remove', () => dictationRemove(remove, (next) => delete next.experience.dictionary[heard]));
        remove.setAttribute('aria-label', `Remove spelling for ${heard}`);
        remove.setAttribute('data-i18n-skip', '');
        li.append(text, remove);
        return li;
      }),
    );
    dictationEl('dict-words-empty').hidden = words.length > 0;
    const snippets = Object.entries(dictationState.prefs.snippets || {});
    dictationEl('dict-snippets').replaceChildren(
      ...snippets.map(([name, value]) => {
        const li = document.createElement('li');
        li.className = 'settings-row';
        const flat = String(value).replace(/\s+/g, ' ').trim();
        const text = document.createElement('span');
        text.setAttribute('data-i18n-skip', '');
        text.textContent = `“${name}” → ${flat.length > 60 ? `${flat.slice(0, 60)}…` : flat}`;
        const remove = dictationButton('Remove', () =>
          dictationRemove(remove, (next) => delete next.snippets[name]).then((ok) => {
            if (ok) dictationLine('dict-snippet-line', `Removed “${name}”.`, 'done');
          }),
        );
        li.append(text, remove);
        return li;
      }),
    );
    dictationEl('dict-snippets-empty').hidden = snippets.length > 0;
  }

  async function dictationRemove(button, change) {
    button.disabled = true;
    try {
      await dictationSavePrefs(change);
      dictationDrawWords();
      return true;
    } catch (error) {
      button.disabled = false;
      errorInPlace(dictationEl('dict-status'), error);
      return false;
    }
  }

  async function dictationAddWord(event) {
    event.preventDefault();
    const heard = dictationEl('dict-heard').value.trim();
    const spelling = dictationEl('dict-spelling').value.trim();
    if (!heard || !spelling) {
      dictationLine('dict-words-line', 'Enter what Pellum hears and the spelling to use.', 'error');
      return;
    }
    try {
      await dictationSavePrefs((next) => {
        next.experience.dictionary[heard] = spelling;
      });
      dictationEl('dict-heard').value = '';
      dictationEl('dict-spelling').value = '';
      dictationLine('dict-words-line', '');
      dictationDrawWords();
    } catch (error) {
      errorInPlace(dictationEl('dict-words-line'), error);
    }
  }

  async function dictationAddSnippet(event) {
    event.preventDefault();
    const name = dictationEl('dict-snippet-name').value.replace(/\s+/g, ' ').trim();
    const value = dictationEl('dict-snippet-text').value;
    if (!name || !value.trim()) {
      dictationLine('dict-snippet-line', 'Enter a name and the text to insert.', 'error');
      return;
    }
    const existing = Object.keys((dictationState.prefs && dictationState.prefs.snippets) || {}).find((k) => k.toLowerCase() === name.toLowerCase());
    if (existing !== undefined) {
      dictationLine('dict-snippet-line', `“${existing}” already exists. Remove it first, or use that name.`, 'error');
      return;
    }
    try {
      await dictationSavePrefs((next) => {
        next.snippets[name] = value;
      });
      dictationEl('dict-snippet-name').value = '';
      dictationEl('dict-snippet-text').value = '';
      dictationDrawWords();
      dictationLine('dict-snippet-line', `Added. Say “insert snippet ${name}” while dictating.`, 'done');
    } catch (error) {
      errorInPlace(dictationEl('dict-snippet-line'), error);
    }
  }

  // --- loading --------------------------------------------------------------------

  let dictationLoadRequest = 0;

  async function loadDictationSettings() {
    const request = ++dictationLoadRequest;
    dictationLine('dict-status', 'Loading dictation settings…', 'progress');
    // The dictation shortcut first and alone: slow lists never hold the recorder back.
    try {
      await dictationReadSlot('dictation');
    } catch (error) {
      if (request === dictationLoadRequest) dictationSetNotice({ text: `Could not read this shortcut: ${dictationReason(error)}`, tone: 'error', outside: true });
    }
    if (request !== dictationLoadRequest) return;
    dictationShortcutState();
    try {
      const problem = await invoke('cmd_dictation_shortcut_error');
      dictationState.recoveryProblem = typeof problem === 'string' ? problem : '';
    } catch (error) {
      pellumWarn('recovery shortcut problem', error);
    }
    for (const { slot, prefix } of DICTATION_RECOVERY) {
      try {
        await dictationReadSlot(slot);
      } catch (error) {
        dictationRecoveryNotice[slot] = { text: `Could not read this shortcut: ${dictationReason(error)}`, tone: 'error' };
        dictationLine(`${prefix}-line`, dictationRecoveryNotice[slot].text, 'error');
      }
    }
    if (request !== dictationLoadRequest) return;
    dictationDrawRecovery();
    const [prefs, devices, mode, , settings] = await Promise.allSettled([
      invoke('cmd_dictation_preferences'),
      invoke('cmd_dictation_devices'),
      invoke('cmd_dictation_activation_mode'),
      loadDictationPolish(),
      // The settings snapshot when the settings region has one; otherwise read here.
      pellum.settings ? Promise.resolve(pellum.settings) : invoke('cmd_get_settings'),
    ]);
    if (request !== dictationLoadRequest) return;
    dictationState.mode = mode.status === 'fulfilled' && DICTATION_MODES[mode.value] ? mode.value : 'hold_or_tap';
    dictationEl('dict-mode').value = dictationState.mode;
    dictationEl('dict-mode-help').textContent = DICTATION_MODES[dictationState.mode];
    dictationState.devices = devices.status === 'fulfilled' && devices.value && Array.isArray(devices.value.entries) ? devices.value.entries : [];
    dictationReadAccess();
    if (prefs.status === 'rejected') {
      dictationState.prefs = null;
      dictationLine('dict-status', `Could not load dictation settings: ${dictationReason(prefs.reason)}`, 'error');
      return;
    }
    const p = prefs.value && typeof prefs.value === 'object' ? prefs.value : {};
    const e = p.experience && typeof p.experience === 'object' ? { ...p.experience } : {};
    if (!e.dictionary || typeof e.dictionary !== 'object' || Array.isArray(e.dictionary)) e.dictionary = {};
    if (!Array.isArray(e.microphones)) e.microphones = [];
    const snippets = p.snippets && typeof p.snippets === 'object' && !Array.isArray(p.snippets) ? p.snippets : {};
    dictationState.prefs = { experience: e, snippets, model: p.model && typeof p.model === 'object' ? p.model : {} };
    dictationDrawMicrophones();
    dictationDrawModel();
    dictationDrawWords();
    dictationDrawClipboard(settings.status === 'fulfilled' ? settings.value : null);
    dictationDrawRecordingModel(settings.status === 'fulfilled' ? settings.value : null);
    dictationLine('dict-status', 'Settings apply to future dictations.', 'neutral');
  }

  // On unless saved off; the file may hold the word rather than the boolean. A save
  // under way owns the switch.
  // Dictation's model is its own; recordings use the transcription model the settings
  // name, said by name while Whisper transcribes them.
  function dictationDrawRecordingModel(settings) {
    const line = dictationEl('dict-model-description');
    if (!line) return;
    const t = settings && typeof settings === 'object' && settings.transcription && typeof settings.transcription === 'object' ? settings.transcription : {};
    const id = typeof t.model === 'string' ? t.model.trim() : '';
    const whisper = !t.resolved_engine || t.resolved_engine === 'whisper';
    line.textContent =
      id && whisper
        ? `For dictation. Recordings use ${RECORDING_MODELS[id] || id}, chosen under Transcription.`
        : 'For dictation. Recordings use the model chosen under Transcription.';
  }

  function dictationDrawClipboard(settings) {
    const input = dictationEl('dict-clipboard');
    if (!input || input.disabled) return;
    const section = settings && typeof settings === 'object' ? settings.dictation : null;
    const clipboard = section && typeof section === 'object' ? section.keep_text_on_clipboard : undefined;
    input.checked = clipboard !== false && clipboard !== 'false';
  }

  // Returning to the window while the section is open rereads the access (the pending
  // enable check when an enable waits on it).
  function recheckDictationAccess() {
    if (dictationState.pendingEnable) return dictationCheckAgain();
    return dictationReadAccess();
  }

  function dictationPanelShown() {
    const panel = dictationEl('panel-dictation');
    return Boolean(panel && !panel.hidden && pellum.view === 'settings');
  }

  async function dictationSetMode(select) {
    const mode = select.value;
    const before = dictationState.mode;
    dictationEl('dict-mode-help').textContent = DICTATION_MODES[mode] || '';
    try {
      await invoke('cmd_set_dictation_activation_mode', { mode });
      dictationState.mode = mode;
      dictationLine('dict-mode-line', 'How it works saved. It applies to your next dictation.', 'done');
    } catch (error) {
      select.value = before;
      dictationEl('dict-mode-help').textContent = DICTATION_MODES[before];
      dictationLine('dict-mode-line', `Could not change how the shortcut works: ${dictationReason(error)}`, 'error');
    }
  }

  async function dictationSetMicrophone(select) {
    const value = select.value;
    try {
      await dictationSavePrefs((next) => {
        if (value.startsWith('preferred:')) {
          next.experience.microphone_mode = 'preferred';
          const name = value.slice('preferred:'.length);
          next.experience.microphones = [name, ...next.experience.microphones.filter((n) => n !== name)];
        } else next.experience.microphone_mode = value;
      });
    } catch (error) {
      errorInPlace(dictationEl('dict-status'), error);
    }
    dictationDrawMicrophones();
  }

  async function dictationSetClipboard(input) {
    const wanted = input.checked;
    input.disabled = true;
    try {
      await invoke('cmd_set_setting', { section: 'dictation', key: 'keep_text_on_clipboard', value: String(wanted) });
      dictationLine(
        'dict-clipboard-line',
        wanted ? '' : 'Off. Pellum puts back what you had copied. If a paste fails, the dictation stays copied; paste it with Ctrl+V.',
      );
    } catch (error) {
      input.checked = !wanted;
      dictationLine('dict-clipboard-line', `Could not save this setting: ${dictationReason(error)}`, 'error');
    } finally {
      input.disabled = false;
    }
  }

  function dictationOnWarning(payload) {
    const text = typeof payload === 'string' ? payload : payload && typeof payload.text === 'string' ? payload.text : '';
    if (!/shortcut/i.test(text)) return;
    dictationState.recoveryProblem = text;
    dictationDrawRecovery();
  }

  let dictationStarted = false;
  function dictationInit() {
    if (dictationStarted) return;
    dictationStarted = true;
    const panel = dictationEl('panel-dictation');
    if (!panel || !dictationEl('dict-shortcut-field')) return;
    dictationState.recorders.push(dictationRecorderFor(dictationEl('dict-shortcut-field'), 'dictation', 'dictation'));
    for (const { slot, prefix } of DICTATION_RECOVERY) {
      dictationState.recorders.push(dictationRecorderFor(dictationEl(`${prefix}-field`), 'recovery', slot));
      dictationEl(`${prefix}-switch`).addEventListener('change', (e) => {
        const status = dictationSlotStatus(slot);
        dictationApplyRecovery(slot, status.shortcut, e.currentTarget.checked, false);
      });
    }
    dictationEl('dict-shortcut-switch').addEventListener('change', (e) => {
      const status = dictationSlotStatus('dictation');
      dictationApply(status.shortcut, e.currentTarget.checked, 'switch');
    });
    dictationEl('dict-reset').addEventListener('click', () => dictationApply(DICTATION_DEFAULT, true, 'reset'));
    dictationEl('dict-retry-enable').addEventListener('click', () => dictationApply(dictationSlotStatus('dictation').shortcut, true, 'retry'));
    dictationEl('dict-picks-select').addEventListener('change', (e) => {
      const value = e.currentTarget.value;
      if (value && value !== dictationSlotStatus('dictation').shortcut) dictationApply(value, true, 'set');
    });
    dictationEl('dict-mode').addEventListener('change', (e) => dictationSetMode(e.currentTarget));
    dictationEl('dict-access-check').addEventListener('click', () => recheckDictationAccess());
    dictationEl('dict-mic').addEventListener('change', (e) => dictationSetMicrophone(e.currentTarget));
    dictationEl('dict-use-model').addEventListener('click', (e) => dictationUseModel(e.currentTarget));
    dictationEl('dict-words-form').addEventListener('submit', dictationAddWord);
    dictationEl('dict-snippet-form').addEventListener('submit', dictationAddSnippet);
    dictationEl('dict-clipboard').addEventListener('change', (e) => dictationSetClipboard(e.currentTarget));
    dictationPolishInit();
    listen('dictation:warning', (event) => dictationOnWarning(event && 'payload' in Object(event) ? event.payload : event));
    listen('download-model', (event) => dictationOnDownload(event && 'payload' in Object(event) ? event.payload : event));
    let wasShown = false;
    const follow = () => {
      const shown = dictationPanelShown();
      if (shown && !wasShown) loadDictationSettings();
      if (!shown && wasShown) abandonShortcutRecording();
      wasShown = shown;
    };
    new MutationObserver(follow).observe(panel, { attributes: true, attributeFilter: ['hidden'] });
    pellumBus.on('show', follow);
    pellumBus.on('settings', (snapshot) => {
      dictationDrawClipboard(snapshot);
      dictationDrawRecordingModel(snapshot);
    });
    // The window's controller rechecks the access when the window gains focus on this panel.
  }
  pellumRegion('dictation-settings', { init: dictationInit });
  // The start-up may already have run the regions when this script loads: the page's load
  // starts it too (once either way).
  document.addEventListener('DOMContentLoaded', dictationInit, { once: true });

  // --- polishing dictated text ---------------------------------------------------------

  const DICTATION_PROVIDERS = {
    none: 'Off · local cleanup only',
    ollama: 'Ollama · on this computer',
    openrouter: 'OpenRouter',
    openai: 'OpenAI',
    anthropic: 'Anthropic',
  };
  const DICTATION_CLOUD = new Set(['openrouter', 'openai', 'anthropic']);
  // Only the connect command's own sentences are shown: a provider's answer could echo a key.
  const DICTATION_CONNECT_OWN = /^(That key didn’t work|Paste an API key|Pellum couldn’t|Could not save the provider API key)/;

  const dictationPolish = { saved: null, models: [], request: 0 };

  function dictationPolishProvider() {
    const value = dictationEl('dict-polish-provider').value;
    return DICTATION_PROVIDERS[value] ? value : 'none';
  }

  function dictationPolishSavedLine() {
    const saved = dictationPolish.saved;
    if (!saved) return dictationLine('dict-polish-saved', '');
    const provider = DICTATION_PROVIDERS[saved.provider] ? saved.provider : 'none';
    const off = provider === 'none' || !saved.model;
    dictationLine('dict-polish-saved', off ? 'Saved: polishing is off.' : `Saved: ${DICTATION_PROVIDERS[provider]} · ${saved.model}`);
    // A model id is the provider's name for it, not English.
    dictationEl('dict-polish-saved').toggleAttribute('data-i18n-skip', !off);
  }

  function dictationPolishSaveState() {
    const save = dictationEl('dict-polish-save');
    const provider = dictationPolishProvider();
    const model = dictationEl('dict-polish-model').value;
    const saved = dictationPolish.saved || { provider: 'none', model: '' };
    const unchanged = provider === (saved.provider || 'none') && (provider === 'none' || model === (saved.model || ''));
    const inCatalogue = provider === 'none' || dictationPolish.models.some((m) => m.id === model);
    save.hidden = unchanged;
    dictationEl('dict-polish-saved-state').hidden = !unchanged;
    save.disabled = !inCatalogue;
  }

  async function dictationPolishModels() {
    const provider = dictationPolishProvider();
    const request = ++dictationPolish.request;
    const select = dictationEl('dict-polish-model');
    const cloud = DICTATION_CLOUD.has(provider);
    dictationEl('dict-polish-key-row').hidden = !cloud;
    dictationEl('dict-polish-model-row').hidden = provider === 'none';
    dictationPolish.models = [];
    select.replaceChildren();
    if (provider === 'none') {
      dictationLine('dict-polish-line', '');
      dictationPolishSaveState();
      return;
    }
    const keySet = dictationPolish.keySet && dictationPolish.keySet[provider] === true;
    if (cloud && !keySet) {
      dictationLine('dict-polish-line', 'Connect your API key, then refresh models.', 'attention');
      dictationPolishSaveState();
      return;
    }
    let answer;
    try {
      answer = await invoke('cmd_summary_models', { provider });
    } catch {
      if (request === dictationPolish.request) dictationLine('dict-polish-line', 'Could not load models. Check your connection and refresh.', 'error');
      return;
    }
    if (request !== dictationPolish.request) return;
    const models = (answer && Array.isArray(answer.models) ? answer.models : []).filter((m) => m && typeof m.id === 'string');
    dictationPolish.models = models;
    const group = (label, list) => {
      const g = document.createElement('optgroup');
      g.label = label;
      for (const m of list) {
        const o = document.createElement('option');
        o.value = m.id;
        o.textContent = String(m.name || m.id);
        o.setAttribute('data-i18n-skip', '');
        g.append(o);
      }
      return g;
    };
    const recommended = models.filter((m) => m.recommended === true);
    const groups = [];
    if (recommended.length) groups.push(group('Recommended', recommended));
    if (models.length) groups.push(group('All models', models.filter((m) => m.recommended !== true)));
    select.replaceChildren(...groups.filter((g) => g.children.length));
    const saved = dictationPolish.saved;
    if (saved && saved.provider === provider && models.some((m) => m.id === saved.model)) select.value = saved.model;
    if (models.length === 0)
      dictationLine(
        'dict-polish-line',
        provider === 'ollama' ? 'No installed models found. Install a model in Ollama, then refresh.' : 'Could not load models. Check your connection and refresh.',
        'attention',
      );
    else dictationLine('dict-polish-line', 'Choose a model, then save to enable polishing.');
    dictationPolishSaveState();
  }

  function dictationApplyPolishState(state) {
    const s = state && typeof state === 'object' ? state : {};
    const provider = DICTATION_PROVIDERS[s.provider] ? s.provider : 'none';
    dictationPolish.saved = { provider, model: typeof s.model === 'string' ? s.model : '' };
    // `keySet`: true for the saved provider, or a record per provider.
    dictationPolish.keySet = s.keySet && typeof s.keySet === 'object' ? { ...s.keySet } : { [provider]: s.keySet === true };
    dictationEl('dict-polish-provider').value = provider;
    dictationPolishSavedLine();
    return dictationPolishModels();
  }

  async function dictationPolishConnect(button) {
    const provider = dictationPolishProvider();
    const field = dictationEl('dict-polish-key');
    const key = field.value.trim();
    field.value = '';
    if (!key) {
      dictationLine('dict-polish-line', 'Enter an API key to connect.', 'error');
      return;
    }
    button.disabled = true;
    try {
      await invoke('cmd_summary_connect', { provider, apiKey: key });
      dictationPolish.keySet = { ...(dictationPolish.keySet || {}), [provider]: true };
      PellumNotice(`${DICTATION_PROVIDERS[provider]} connected.`);
      await dictationPolishModels();
    } catch (error) {
      const text = PellumErrors.text(error);
      dictationLine('dict-polish-line', DICTATION_CONNECT_OWN.test(text) ? text : 'Could not connect. Check your API key and try again.', 'error');
    } finally {
      button.disabled = false;
    }
  }

  async function dictationPolishSave(button) {
    const provider = dictationPolishProvider();
    const model = provider === 'none' ? '' : dictationEl('dict-polish-model').value;
    button.disabled = true;
    try {
      const state = await invoke('cmd_dictation_polish_select', { provider, model });
      dictationPolish.saved = state && typeof state === 'object' && typeof state.provider === 'string'
        ? { provider: state.provider, model: typeof state.model === 'string' ? state.model : model }
        : { provider, model };
      dictationLine('dict-polish-line', provider === 'none' ? 'Polishing is off.' : 'Dictation polishing settings saved.', 'done');
      dictationPolishSavedLine();
    } catch {
      dictationLine('dict-polish-line', 'Could not save polishing settings. Refresh models and try again.', 'error');
    } finally {
      button.disabled = false;
      dictationPolishSaveState();
    }
  }

  async function loadDictationPolish() {
    try {
      await dictationApplyPolishState(await invoke('cmd_dictation_polish_state'));
    } catch (error) {
      pellumWarn('dictation polishing', error);
    }
  }

  function dictationPolishInit() {
    if (!dictationEl('dict-polish-provider')) return;
    dictationEl('dict-polish-provider').addEventListener('change', () => dictationPolishModels());
    dictationEl('dict-polish-model').addEventListener('change', dictationPolishSaveState);
    dictationEl('dict-polish-refresh').addEventListener('click', () => dictationPolishModels());
    dictationEl('dict-polish-connect').addEventListener('click', (e) => dictationPolishConnect(e.currentTarget));
    dictationEl('dict-polish-save').addEventListener('click', (e) => dictationPolishSave(e.currentTarget));
  }

  // The page's contract with the shell and the settings region.
  provide({ abandonShortcutRecording: abandonShortcutRecording });
  provide({ isRecordingShortcut: isRecordingShortcut });
  provide({ recheckDictationAccess: recheckDictationAccess });
  provide({ startDictationShortcutRecording: startDictationShortcutRecording });
})();
