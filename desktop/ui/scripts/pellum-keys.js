// The main window's keys: the Ctrl shortcuts, the order in which Escape is spent, ↑/↓
// among the sidebar's items, and closing an open menu when a click lands outside it.
// Everything reaches the regions through pellumCall, so a missing region is a warning.
import { invoke, regionCall, regionHas } from './bridge.js';
import { $, pellum, pellumWarn, shellToggleSidebar, show } from './pellum.js';

(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const TEXT_INPUTS = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number', '']);

  const has = (name) => regionHas(name);
  // A recorder field marked as recording counts too: a region's recorder may not answer isRecordingShortcut.
  const shortcutRecording = () =>
    (has('isRecordingShortcut') && !!regionCall('isRecordingShortcut')) ||
    !!document.querySelector('[data-shortcut-recorder].is-recording, [data-shortcut-recorder][aria-pressed="true"]');
  const dialogOpen = () => !!document.querySelector('dialog[open]');
  // A popup menu or list that is open belongs to its own control, which closes it.
  const popupOpen = () => !!document.querySelector('[aria-haspopup][aria-expanded="true"]');

  function isTextField(el) {
    if (!el) return false;
    if (el.tagName === 'TEXTAREA') return true;
    return el.tagName === 'INPUT' && TEXT_INPUTS.has((el.getAttribute('type') || '').toLowerCase());
  }

  // Settings and the Library: the regions' openers, or at least the view.
  function openLibrary() {
    if (has('openLibrary')) return regionCall('openLibrary', {});
    return show('saved');
  }
  function openSettings() {
    if (has('openSettings')) return regionCall('openSettings');
    return show('settings');
  }

  // Ctrl+F: the search field of where the person is.
  async function focusSearch() {
    if (pellum.view === 'result') return regionCall('focusTranscriptSearch');
    if (pellum.view === 'dictation') return regionCall('focusDictationSearch');
    if (pellum.view !== 'saved') await openLibrary();
    return regionCall('focusLibrarySearch');
  }

  // The Ctrl (or Super) shortcuts, never with Alt, none while a shortcut is recorded.
  function shortcut(event) {
    if (!(event.ctrlKey || event.metaKey) || event.altKey) return false;
    if (shortcutRecording()) return false;
    const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    const shift = event.shiftKey;
    let run = null;
    if (key === ',' && !shift) run = openSettings;
    else if ((key === '\\' || event.code === 'Backslash') && !shift) run = shellToggleSidebar;
    else if ((key === '1' || event.code === 'Digit1') && !shift) run = () => show('home');
    else if ((key === '2' || event.code === 'Digit2') && !shift) run = openLibrary;
    else if (key === 'n' && !shift) run = () => regionCall('newNote');
    else if (key === 'f' && !shift) run = focusSearch;
    else if ((key === 'k' || event.code === 'KeyK') && !shift) {
      // Typed into a field it stays the field's own key, as in the console.
      const here = document.activeElement;
      if (isTextField(here) || (here && (here.isContentEditable || here.tagName === 'SELECT'))) return false;
      run = () => invoke('cmd_toggle_palette');
    }
    else if (key === 't' && shift) {
      if (pellum.view !== 'result') return false;
      run = () => regionCall('toggleNotesTranscript');
    }
    if (!run) return false;
    event.preventDefault();
    Promise.resolve()
      .then(run)
      .catch((error) => pellumWarn('shortcut', error));
    return true;
  }

  // Closes every open menu; focus returns to the summary of the one that held it.
  function closeMenus() {
    const open = [...document.querySelectorAll('details.menu[open]')];
    if (!open.length) return false;
    const holder = open.find((menu) => menu.contains(document.activeElement)) || open[open.length - 1];
    for (const menu of open) menu.open = false;
    holder.querySelector('summary')?.focus();
    return true;
  }

  // Escape, in order; it never stops a recording.
  function escape(event) {
    if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey || event.isComposing) return;
    if (closeMenus()) return event.preventDefault();
    if (has('closeNewSpaceField') && regionCall('closeNewSpaceField') === true) return event.preventDefault();
    if (shortcutRecording() || dialogOpen() || popupOpen()) return;
    const target = document.activeElement;
    // A list box's open popup spends its own Escape; a closed one that has the focus (as
    // after a choice) is like any control, or the menu bar would hide the window.
    if (target && target.isContentEditable) return;
    if (isTextField(target) && target.value !== '') {
      // In Settings the first Escape only leaves a filled field.
      if (pellum.view === 'settings') {
        target.blur();
        event.preventDefault();
      }
      return;
    }
    if (pellum.view === 'settings') {
      event.preventDefault();
      return regionCall('leaveSettings');
    }
    if (pellum.view === 'result') {
      event.preventDefault();
      return regionCall('goBack', pellum.origin);
    }
  }

  // ↑/↓ among the visible, enabled items of the sidebar, wrapping around.
  function sidebarItems(sidebar) {
    return [...sidebar.querySelectorAll('button, a[href], summary, [tabindex="0"]')].filter(
      (el) =>
        !el.disabled &&
        !el.closest('[hidden], form, .menu-panel, #nav-settings [role="tablist"], #nav-settings [role="listbox"]') &&
        el.getClientRects().length > 0,
    );
  }
  function arrows(event) {
    if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return false;
    const sidebar = $('sidebar');
    const here = document.activeElement;
    if (!sidebar || !sidebar.contains(here)) return false;
    if (here.closest('form, input, select, textarea, [contenteditable], [role="tablist"], [role="listbox"]')) return false;
    const items = sidebarItems(sidebar);
    if (!items.length) return false;
    const at = items.indexOf(here);
    const step = event.key === 'ArrowDown' ? 1 : -1;
    const next = items[(at + step + items.length) % items.length] || items[0];
    event.preventDefault();
    next.focus();
    return true;
  }

  // On the window, after the page's own handlers: a panel that spends a key (its own
  // Escape, a list's arrows) marks it used and the window's rules leave it alone.
  window.addEventListener('keydown', (event) => {
    if (event.defaultPrevented) return;
    if (event.key === 'Escape') return escape(event);
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') return arrows(event);
    return shortcut(event);
  });

  // A click outside an open menu closes it. The path is read as the click is
  // dispatched, so a button its own handler re-renders away still counts as inside.
  document.addEventListener(
    'click',
    (event) => {
      const path = event.composedPath();
      for (const menu of document.querySelectorAll('details.menu[open]')) {
        if (!path.includes(menu)) menu.open = false;
      }
    },
    true,
  );
})();
