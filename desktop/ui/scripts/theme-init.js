// The dark-first pages' appearance preference (stored under "orvane-theme"): applies
// it to the root element at load and whenever another window changes it. Storage
// that throws counts as no preference. The page loads it first, so it runs before the
// page's other modules; the preference's readers and writer are in the registry.
import { provide } from './bridge.js';

(function () {
  var KEY = 'orvane-theme';
  var root = document.documentElement;

  function normalizePreference(value) {
    return value === 'light' || value === 'dark' ? value : null;
  }

  function readPreference() {
    try {
      return normalizePreference(window.localStorage.getItem(KEY));
    } catch (e) {
      return null;
    }
  }

  function applyPreference(value) {
    var theme = normalizePreference(value);
    if (theme) root.setAttribute('data-theme', theme);
    else root.removeAttribute('data-theme');
  }

  function setPreference(value) {
    var theme = normalizePreference(value);
    try {
      if (theme) window.localStorage.setItem(KEY, theme);
      else window.localStorage.removeItem(KEY);
    } catch (e) {
      // The choice still applies to this page.
    }
    applyPreference(theme);
  }

  function syncFromStorage() {
    applyPreference(readPreference());
  }

  provide({
    ORVANE_THEME: Object.freeze({
      key: KEY,
      applyPreference: applyPreference,
      normalizePreference: normalizePreference,
      readPreference: readPreference,
      setPreference: setPreference,
      syncFromStorage: syncFromStorage,
    }),
  });

  syncFromStorage();
  window.addEventListener('storage', function (event) {
    if (event.key === KEY) syncFromStorage();
  });
})();
