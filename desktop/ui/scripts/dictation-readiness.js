// The readiness checks at the top of the Dictation tab's Writing pane: a local snapshot of
// whether dictation can work (shortcut, microphone, speech model, text delivery), each row
// with the one action that fixes it, and the practice button. A snapshot, never proof that
// text reached another app.
import { invoke, listen, provide, provided, regionCall, regionHas } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { readCheck } from './checks.js';
import { $, onMac, readStored, setDisabled, setHidden, setText, toggleClass, writeStored } from './console-core.js';

(function () {
  if (!document.getElementById('dict-ready')) return;

  const DEADLINE_MS = 6000;
  const INSTALLABLE = new Set(['tiny', 'base', 'small', 'medium', 'large-v3']);
  const EXPANDED_KEY = 'orvane.dictationSetupExpanded';
  const el = {
    title: $('dict-ready-title'),
    summary: $('dict-ready-summary'),
    toggle: $('dict-ready-toggle'),
    body: $('dict-ready-body'),
    rows: $('dict-ready-rows'),
    check: $('dict-ready-check'),
    tryIt: $('dict-ready-try'),
  };

  let revision = 0;
  let checking = false;
  let snapshot = null;
  let install = null; // { name, text, error }
  let installError = '';

  // Each check settles within its deadline; a late one counts as not finished.
  function bounded(check, promise) {
    let timer;
    const late = new Promise((resolve) => {
      timer = setTimeout(() => resolve({ ok: false, late: true, check }), DEADLINE_MS);
    });
    const settled = Promise.resolve(promise).then(
      (value) => ({ ok: true, value }),
      (error) => ({ ok: false, error, check }),
    );
    return Promise.race([settled, late]).finally(() => clearTimeout(timer));
  }

  function refresh() {
    const turn = ++revision;
    checking = true;
    paintBusy();
    return Promise.all([
      bounded('Model check', invoke('cmd_dictation_preferences')),
      bounded('Shortcut check', invoke('cmd_shortcut_status', { slot: 'dictation' })),
      bounded('Microphone check', invoke('cmd_dictation_devices')),
      bounded('Permission check', readCheck('cmd_macos_permission_rows')),
    ]).then(([prefs, shortcut, devices, permissions]) => {
      if (turn !== revision) return;
      const failed = [prefs, shortcut, devices, permissions].filter((r) => !r.ok);
      snapshot = {
        prefs: prefs.ok ? prefs.value : null,
        shortcut: shortcut.ok ? shortcut.value : null,
        devices: devices.ok ? devices.value : null,
        permissions: permissions.ok && Array.isArray(permissions.value) ? permissions.value : null,
        failed,
      };
      checking = false;
      render();
    });
  }

  function paintBusy() {
    setText(el.title, 'Checking dictation…');
    for (const b of [el.toggle, el.check, el.tryIt, ...el.rows.querySelectorAll('button')]) setDisabled(b, true);
    toggleClass(el.rows, 'busy', true);
  }

  function shortcutLabel(status) {
    const recorder = document.querySelector('.shortcut-slot[data-slot="dictation"] button');
    const shown = recorder && recorder.textContent.trim();
    if (shown && !/…|\.\.\./.test(shown)) return shown;
    const keycode = Number(status && status.keycode);
    if (keycode === 57) return 'Caps Lock';
    if (keycode === 63) return 'fn';
    const shortcut = String((status && status.shortcut) || 'CmdOrCtrl+Shift+Space');
    if (onMac) return shortcut.replace(/CmdOrCtrl/g, '⌘').replace(/Alt/g, 'Option').replace(/\+/g, ' ');
    return shortcut.replace(/CmdOrCtrl/g, 'Ctrl');
  }

  const permissionRow = (kind) => (snapshot.permissions || []).find((r) => r && r.kind === kind) || null;
  const candidateName = (c) => (typeof c === 'string' ? c : c && typeof c.name === 'string' ? c.name : '');

  function shortcutRow() {
    const s = snapshot.shortcut;
    const row = { label: 'Shortcut', parts: [], button: ['Shortcut settings', focusRecorder] };
    if (!s) {
      row.state = 'attention';
      row.parts.push({ text: 'Could not check your shortcut. Use Check again.' });
    } else if (s.needsPermission) {
      row.state = 'attention';
      row.parts.push({ text: 'This shortcut needs Input Monitoring. You can also choose a standard key combination.' });
      row.button = ['Allow shortcut', () => regionCall('openDictationPermissionHelp')];
    } else if (s.pending) {
      row.state = 'attention';
      row.parts.push({ text: 'Your shortcut is still starting.' });
    } else if (s.enabled) {
      row.state = 'ready';
      row.parts.push({ text: `${shortcutLabel(s)} is active. Hold to speak, or tap for hands-free.` });
    } else {
      row.state = 'attention';
      row.parts.push({ text: 'Enable your shortcut below, or click its keys to change it.' });
    }
    return row;
  }

  function microphoneRow() {
    const d = snapshot.devices;
    const mode = snapshot.prefs && snapshot.prefs.experience ? snapshot.prefs.experience.microphone_mode : 'shared';
    const entries = d && Array.isArray(d.entries) ? d.entries : [];
    const candidates = d && Array.isArray(d.candidates) ? d.candidates : [];
    const first = candidates.length ? candidateName(candidates[0]) : '';
    const connected = (n) => entries.some((e) => e && typeof e.name === 'string' && e.name.toLowerCase() === n.toLowerCase());
    const available = Boolean(d) && candidates.length > 0 && (!first || connected(first));
    const name = first || (mode === 'shared' ? 'Recording microphone' : 'System default microphone');
    const permission = permissionRow('microphone');
    const allowed = !permission || permission.runtimeUsable !== false;
    const parts = [];
    if (!d) parts.push({ text: 'Could not check connected microphones.' });
    else if (available) parts.push({ text: `${name} is selected. Test it to check your input level.`, outsideName: first ? name : '' });
    else parts.push({ text: 'No usable microphone is connected. Choose a connected input.' });
    if (!allowed) {
      parts.push({
        text:
          permission.status === 'denied'
            ? 'Allow microphone access in your desktop’s privacy settings.'
            : 'Microphone access needs to be checked before you dictate.',
      });
    }
    const row = { label: 'Microphone', state: available && allowed ? 'ready' : 'attention', parts, button: ['Test microphone', testMicrophone] };
    if (!allowed) row.extra = ['Microphone access', () => regionCall('openDictationPermissionHelp')];
    return row;
  }

  function modelRow() {
    const model = snapshot.prefs && snapshot.prefs.model && typeof snapshot.prefs.model === 'object' ? snapshot.prefs.model : null;
    const name = model && typeof model.name === 'string' && model.name ? model.name : '';
    const row = { label: 'Speech model', parts: [] };
    if (install) {
      row.state = 'attention';
      row.parts.push({ text: install.text });
      row.button = ['Installing…', null];
    } else if (!model || !name) {
      row.state = 'attention';
      row.parts.push({ text: 'Could not check the selected dictation model.' });
      row.button = ['Model settings', modelSettings];
    } else if (model.ready) {
      row.state = 'ready';
      row.parts.push({ text: `${name} is installed on this device.` });
      row.button = ['Model settings', modelSettings];
    } else {
      row.state = 'attention';
      row.parts.push({ text: `${name} is missing or incomplete. Install it before dictating.` });
      row.button = INSTALLABLE.has(name) ? [`Install ${name}`, () => installModel(name)] : ['Model settings', modelSettings];
    }
    return row;
  }

  function deliveryRow() {
    const config = regionHas('dictationSettingsSection') ? regionCall('dictationSettingsSection') : {};
    const row = { label: 'Text delivery', state: 'info', parts: [] };
    if (config.destination === 'clipboard') {
      row.parts.push({ text: 'Words are copied. Paste them into the practice field or any app yourself.' });
      return row;
    }
    const access = permissionRow('accessibility');
    if (access && access.runtimeUsable === true) {
      row.parts.push({ text: 'Pellum will attempt insertion at your cursor. The actual result is checked; clipboard recovery stays available.' });
    } else {
      row.parts.push({
        text: 'Pellum will attempt insertion. Your desktop may ask to allow pasting on first use. If it cannot paste, your words stay on the clipboard.',
      });
    }
    row.button = ['Paste permissions', () => regionCall('openDictationPermissionHelp')];
    return row;
  }

  function rowElement(row) {
    const li = document.createElement('li');
    li.className = `dict-check-row ${row.state}`;
    li.dataset.state = row.state;
    li.dataset.check = row.label;
    const head = document.createElement('strong');
    head.textContent = row.label;
    const detail = document.createElement('p');
    detail.className = 'dict-help';
    row.parts.forEach((part, i) => {
      if (i) detail.append(document.createTextNode(' '));
      const span = document.createElement('span');
      span.textContent = part.text;
      detail.append(span);
    });
    const actions = document.createElement('div');
    actions.className = 'dict-actions';
    for (const spec of [row.button, row.extra]) {
      if (!spec) continue;
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = spec[0];
      b.disabled = !spec[1];
      if (spec[1]) b.addEventListener('click', spec[1]);
      actions.append(b);
    }
    li.append(head, detail, actions);
    return li;
  }

  function expandedStored() {
    return readStored(EXPANDED_KEY) !== 'false';
  }

  function render() {
    if (checking || !snapshot) return;
    const rows = [shortcutRow(), microphoneRow(), modelRow(), deliveryRow()];
    const issues = rows.filter((r) => r.label !== 'Text delivery' && r.state !== 'ready').length;
    el.rows.replaceChildren(...rows.map(rowElement));
    toggleClass(el.rows, 'busy', false);
    const failures = snapshot.failed.filter((f) => f.late).map((f) => `${f.check} is taking longer than expected. Try Check again.`);
    const expanded = issues > 0 || expandedStored();
    setHidden(el.body, !expanded);
    setHidden(el.toggle, issues > 0);
    setText(el.toggle, expanded ? 'Hide checks' : 'Show checks');
    el.toggle.setAttribute('aria-expanded', String(expanded));
    setDisabled(el.toggle, false);
    setDisabled(el.check, false);
    setDisabled(el.tryIt, issues > 0 || Boolean(install));
    setText(el.title, issues ? 'Get ready to dictate' : 'Ready to dictate');
    let summary;
    let error = false;
    if (installError) {
      summary = installError;
      error = true;
    } else if (snapshot.failed.length) {
      summary = 'Some checks could not finish. Use Check again, or fix the item below.';
      error = true;
    } else if (issues) summary = 'Check the items below, then try your shortcut in the practice field.';
    else summary = 'Try your shortcut here, then use it in the app where you want to write.';
    const nodes = [Object.assign(document.createElement('span'), { textContent: summary })];
    for (const f of failures) nodes.push(document.createTextNode(' '), Object.assign(document.createElement('span'), { textContent: f }));
    el.summary.replaceChildren(...nodes);
    toggleClass(el.summary, 'error', error);
  }

  function focusRecorder() {
    regionCall('showDictationPane', 'writing');
    const recorder = document.querySelector('.shortcut-slot[data-slot="dictation"] button');
    if (recorder) recorder.focus();
  }
  function testMicrophone() {
    regionCall('showDictationPane', 'microphone');
    if (provided('OrvaneDictation')) provided('OrvaneDictation').testMic();
  }
  function modelSettings() {
    regionCall('selectSettingsTab', 'transcription');
  }

  function installModel(name) {
    if (install) return Promise.resolve();
    installError = '';
    install = { name, text: `Downloading ${name}…` };
    render();
    return invoke('cmd_download_model', { model: name })
      .then(
        () => {},
        (e) => {
          installError = `Could not install ${name}. ${PellumErrors.text(e)}`;
        },
      )
      .finally(() => {
        install = null;
        refresh();
      });
  }
  listen('download-model', (event) => {
    const p = event && event.payload;
    if (!install || !p || p.model !== install.name) return;
    const done = Number(p.downloadedBytes);
    const total = Number(p.totalBytes);
    if (total > 0 && Number.isFinite(done)) {
      install.text = `Downloading ${install.name} · ${Math.min(100, Math.round((done / total) * 100))}%`;
      render();
    }
  });

  el.check.addEventListener('click', () => refresh());
  el.toggle.addEventListener('click', () => {
    const expanded = el.toggle.getAttribute('aria-expanded') === 'true';
    writeStored(EXPANDED_KEY, expanded ? 'false' : 'true');
    render();
  });
  el.tryIt.addEventListener('click', () => {
    writeStored(EXPANDED_KEY, 'false');
    render();
    regionCall('showDictationPane', 'writing');
    const practice = $('dict-practice');
    practice.open = true;
    $('dict-practice-text').focus();
  });

  const visible = () => Boolean(provided('OrvaneDictation') && provided('OrvaneDictation').isTabVisible());
  window.addEventListener('focus', () => visible() && refresh());
  window.addEventListener('orvane:shortcut-changed', (ev) => {
    if (ev.detail && ev.detail.slot === 'dictation' && visible()) refresh();
  });
  listen('dictation:preferences-changed', () => visible() && refresh());
  listen('dictation:mic-test', (event) => {
    const p = event && event.payload;
    if (p && p.state !== 'level' && visible()) refresh();
  });

  provide({ OrvaneDictationReadiness: Object.freeze({ refresh }) });
})();
