// Text zoom shared by every window: Ctrl (or Command) with "=" / "+", "-" and "0"
// steps the root's --text-scale-basis between 16 and 26, stores it under
// "orvane.uiZoom" and tells the other windows through "uizoom:changed". Floating
// windows ask the desktop to scale them from their base size; the main window never.
// Every storage access and shell call is guarded: a failure leaves a 16 px basis.
import { shell } from './bridge.js';

(function () {
  var BASE = 16;
  var MAX = 26;
  var STEP = 2;
  var KEY = 'orvane.uiZoom';
  var root = document.documentElement;

  function label() {
    try {
      return (shell && shell.window && shell.window.label) || '';
    } catch (e) {
      return '';
    }
  }

  // A stored basis counts only as a number in range; "15", "27" or text are ignored.
  function stored() {
    var raw;
    try {
      raw = window.localStorage.getItem(KEY);
    } catch (e) {
      return null;
    }
    if (raw === null || raw.trim() === '') return null;
    var value = Number(raw);
    return Number.isFinite(value) && value >= BASE && value <= MAX ? value : null;
  }

  function store(value) {
    try {
      if (value === BASE) window.localStorage.removeItem(KEY);
      else window.localStorage.setItem(KEY, String(value));
    } catch (e) {
      // The zoom still applies to this window.
    }
  }

  function current() {
    var value = parseFloat(window.getComputedStyle(root).getPropertyValue('--text-scale-basis'));
    return Number.isFinite(value) ? value : BASE;
  }

  function apply(value) {
    root.style.setProperty('--text-scale-basis', String(value));
    window.dispatchEvent(new CustomEvent('uizoomchange', { detail: { value: value } }));
  }

  // The desktop scales from each window's base size, so this never compounds.
  function resize(value) {
    var name = label();
    if (!shell || !name || name === 'main') return;
    try {
      shell.invoke('cmd_scale_window', { label: name, zoom: value }).catch(function () {});
    } catch (e) {
      // Not scaled: the text still follows.
    }
  }

  function broadcast(value) {
    if (!shell) return;
    try {
      shell.emit('uizoom:changed', { value: value }).catch(function () {});
    } catch (e) {
      // Other windows catch up when they next load.
    }
  }

  var first = stored();
  if (first !== null) root.style.setProperty('--text-scale-basis', String(first));

  window.addEventListener('keydown', function (event) {
    if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
    var now = current();
    var next;
    if (event.key === '=' || event.key === '+') next = Math.min(MAX, now + STEP);
    else if (event.key === '-') next = Math.max(BASE, now - STEP);
    else if (event.key === '0') next = BASE;
    else return;
    event.preventDefault();
    store(next);
    apply(next);
    resize(next);
    broadcast(next);
  });

  if (shell) {
    try {
      shell
        .listen('uizoom:changed', function (event) {
          var value = Number(event && event.payload && event.payload.value);
          if (!Number.isFinite(value) || value < BASE || value > MAX) return;
          // The sender hears its own event too: it has applied the value already.
          if (Math.abs(value - current()) < 0.1) return;
          apply(value);
          resize(value);
        })
        .catch(function () {});
    } catch (e) {
      // This window keeps its own zoom.
    }
  }

  // A reopened floating window comes back at the chosen text size.
  function restoreSize() {
    var value = stored();
    if (value !== null && value !== BASE) resize(value);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', restoreSize, { once: true });
  else restoreSize();
})();
