// The popover's cloud line: shown only while the account is signed in, in the cloud
// words' tone; pressing it opens the cloud settings. A failed read hides it.
import { shell } from './bridge.js';
import { PellumCloudWords } from './cloud-words.js';
import { OrvaneI18n } from './i18n.js';

(function () {
  const SHOWN = new Set(['signing_in', 'sync_off', 'syncing', 'pending', 'up_to_date', 'offline', 'error']);
  let request = 0;

  // The line's words for a status, or null when the line stays hidden.
  function words(status, now = new Date()) {
    const kind = status && status.indicator && status.indicator.kind;
    if (!SHOWN.has(kind)) return null;
    const described = PellumCloudWords
      ? PellumCloudWords.describe(status, now)
      : { tone: kind === 'error' ? 'error' : 'off', line: '', long: '' };
    // The line holds the account's address, so the runtime leaves it and it is put in
    // the interface's words here.
    const tr = (t) => OrvaneI18n.t(t);
    let text;
    if (kind === 'signing_in') text = tr('Signing in to Pellum Cloud…');
    else {
      const who = (typeof status.email === 'string' && status.email) || 'Pellum Cloud';
      text = `${tr(`Signed in as ${who}`)} · ${tr(kind === 'sync_off' ? 'Sync off' : described.line)}`;
    }
    return { tone: described.tone, text, title: described.long };
  }

  function show(w) {
    const line = document.getElementById('cloud-line');
    if (!line) return;
    line.hidden = !w;
    if (!w) return;
    line.dataset.tone = w.tone;
    document.getElementById('cloud-text').textContent = w.text;
    if (w.title) line.title = w.title;
    else line.removeAttribute('title');
  }

  async function refresh() {
    const mine = ++request;
    if (!shell) return show(null);
    try {
      const status = await shell.invoke('cmd_cloud_status', {});
      if (mine === request) show(words(status));
    } catch (e) {
      if (mine === request) show(null);
    }
  }

  function start() {
    const line = document.getElementById('cloud-line');
    if (line)
      line.addEventListener('click', () =>
        shell && shell.invoke('cmd_menubar_action', { action: 'settings-cloud', event: null }).catch(() => {}));
    if (shell) shell.listen('cloud://changed', refresh);
    window.addEventListener('focus', refresh);
    window.addEventListener('pellum:locale', refresh);
    refresh();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
