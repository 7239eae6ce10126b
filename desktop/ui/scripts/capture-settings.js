// Settings › Capture: recordings made on a phone or a watch travel through the person's
// own iCloud Drive into the watched "Pellum Inbox" folder. This section sets that up,
// pauses and resumes the watcher, says when the iCloud Drive folder is missing (always
// so on a computer without iCloud Drive), shows the last arrival and offers the "Save to
// Pellum" shortcut as a QR code and a link. Also the date wording of arrivals.
import { invoke, provide } from './bridge.js';
import * as PellumClipboard from './clipboard.js';
import { $, pellum, pellumBus, pellumRegion, errorInPlace, pellumWarn, runTask } from './pellum.js';
import { PellumQR } from './qr-modules.js';
import { PellumDuration } from './duration.js';

(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const COPIED_MS = 1800;

  let state = null;
  let readRequest = 0;
  let drawnLink = null;
  let copiedTimer = 0;

  const call = (name, args) => invoke(name, args);

  function statusLine(text, tone) {
    const line = $('cap-status');
    if (!line) return;
    if (!text) {
      line.hidden = true;
      line.replaceChildren();
      delete line.dataset.tone;
      return;
    }
    line.hidden = false;
    line.dataset.tone = tone || 'neutral';
    line.textContent = text;
  }
  const fail = (error, leadIn = '') => errorInPlace($('cap-status'), error, leadIn);

  // "today, 9:41", "yesterday, 18:05" or "March 1, 9:41" in the person's hour cycle.
  function when(at, now = new Date()) {
    const date = new Date(at);
    if (Number.isNaN(date.getTime())) return '';
    const time = PellumDuration.clock(date);
    const startOf = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
    const days = Math.round((startOf(now) - startOf(date)) / 86400000);
    if (days === 0) return `today, ${time}`;
    if (days === 1) return `yesterday, ${time}`;
    return `${PellumDuration.date(date, { month: 'long', day: 'numeric' })}, ${time}`;
  }

  // The symbol as an SVG: a 2-module quiet zone, one rectangle per horizontal dark run.
  function qrImage(link) {
    const rows = PellumQR.modules(link);
    const quiet = 2;
    const size = rows.length + quiet * 2;
    const rects = [];
    rows.forEach((row, y) => {
      for (let x = 0; x < row.length; x++) {
        if (!row[x]) continue;
        let end = x;
        while (end + 1 < row.length && row[end + 1]) end++;
        rects.push(`<rect x="${x + quiet}" y="${y + quiet}" width="${end - x + 1}" height="1"/>`);
        x = end;
      }
    });
    const svg =
      `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${size} ${size}" shape-rendering="crispEdges">` +
      `<rect width="${size}" height="${size}" fill="#fff"/><g fill="#000">${rects.join('')}</g></svg>`;
    return `data:image/svg+xml;base64,${btoa(svg)}`;
  }

  function drawQr(link) {
    const img = $('cap-qr');
    if (!img || link === drawnLink) return;
    drawnLink = link;
    img.removeAttribute('src');
    if (!link) return;
    try {
      const url = qrImage(link);
      // Only an image the page drew itself reaches the element.
      if (url.startsWith('data:image/')) img.src = url;
    } catch (error) {
      pellumWarn('QR code', error);
    }
  }

  function draw() {
    if (!state) return;
    const s = state.state;
    const off = s === 'off';
    const missing = s === 'icloud_unavailable';
    const live = s === 'watching' || s === 'paused';
    const folderTitle = $('cap-folder-title');
    const folderText = $('cap-folder-text');
    if (off || missing || !state.folder_name) {
      folderTitle.textContent = 'Pellum Inbox in iCloud Drive';
      folderTitle.removeAttribute('data-i18n-skip');
      folderText.textContent =
        'Record on your iPhone or Apple Watch and the notes appear here. Recordings travel through your own iCloud Drive to this computer.';
      folderText.removeAttribute('data-i18n-skip');
    } else {
      folderTitle.textContent = String(state.folder_name);
      folderTitle.setAttribute('data-i18n-skip', '');
      folderText.textContent = String(state.folder_label || '');
      folderText.setAttribute('data-i18n-skip', '');
    }
    const pill = $('cap-pill');
    pill.textContent = { watching: 'Watching', paused: 'Paused', off: 'Off', icloud_unavailable: 'iCloud Drive not available' }[s] || 'Off';
    pill.dataset.tone = s === 'watching' ? 'ready' : missing ? 'missing' : 'off';
    $('cap-setup').hidden = !off;
    $('cap-missing').hidden = !missing;
    $('cap-live').hidden = !live;
    $('cap-switch').checked = s === 'watching';
    $('cap-paused').hidden = s !== 'paused';
    const last = $('cap-last');
    const arrival = state.last && typeof state.last === 'object' ? state.last : null;
    last.hidden = !(s === 'watching' && arrival);
    if (!last.hidden) {
      const parts = [String(arrival.title || ''), when(arrival.at), String(arrival.origin || '')].filter(Boolean);
      last.textContent = `Last recording: ${parts.join(' · ')}`;
    }
    $('cap-shortcut-group').hidden = !live;
    if (live) drawQr(typeof state.shortcut_url === 'string' ? state.shortcut_url : '');
  }

  function apply(answer) {
    if (answer && typeof answer === 'object' && typeof answer.state === 'string') {
      state = answer;
      draw();
    }
  }

  async function refresh() {
    const request = ++readRequest;
    try {
      const answer = await call('cmd_mobile_capture_state');
      if (request !== readRequest) return;
      statusLine('');
      apply(answer);
    } catch (error) {
      if (request === readRequest) fail(error);
    }
  }

  // A command whose answer is the new state.
  async function act(button, name, args) {
    if (button) button.disabled = true;
    statusLine('');
    readRequest++;
    try {
      apply(await call(name, args));
    } catch (error) {
      fail(error);
    } finally {
      if (button) button.disabled = false;
    }
  }

  async function setEnabled(input) {
    const wanted = input.checked;
    input.disabled = true;
    statusLine('');
    readRequest++;
    try {
      apply(await call('cmd_mobile_capture_set_enabled', { enabled: wanted }));
    } catch (error) {
      input.checked = !wanted;
      fail(error);
    } finally {
      input.disabled = false;
    }
  }

  async function copyLink(button) {
    const link = state && typeof state.shortcut_url === 'string' ? state.shortcut_url : '';
    try {
      if (!link) throw new Error('no link');
      await PellumClipboard.copyText(link);
      clearTimeout(copiedTimer);
      button.textContent = 'Copied ✓';
      copiedTimer = setTimeout(() => {
        button.textContent = 'Copy link';
      }, COPIED_MS);
    } catch {
      statusLine('Pellum could not copy. Try again.', 'error');
    }
  }

  const panelShown = () => {
    const panel = $('panel-capture');
    return Boolean(panel && !panel.hidden && pellum.view === 'settings');
  };

  let started = false;
  function init() {
    if (started) return;
    started = true;
    const panel = $('panel-capture');
    if (!panel || !$('cap-pill')) return;
    $('cap-setup').addEventListener('click', (e) => act(e.currentTarget, 'cmd_mobile_capture_setup'));
    for (const id of ['cap-check', 'cap-missing-check'])
      $(id).addEventListener('click', (e) => act(e.currentTarget, 'cmd_mobile_capture_check'));
    $('cap-switch').addEventListener('change', (e) => setEnabled(e.currentTarget));
    $('cap-show-folder').addEventListener('click', (e) =>
      runTask(e.currentTarget, () => call('cmd_mobile_capture_show_folder')),
    );
    $('cap-open-shortcut').addEventListener('click', (e) =>
      runTask(e.currentTarget, () => call('cmd_mobile_capture_open_shortcut')),
    );
    $('cap-copy').addEventListener('click', (e) => copyLink(e.currentTarget));
    pellumBus.on('capabilities', (caps) => {
      if (caps && typeof caps.folderRevealLabel === 'string' && caps.folderRevealLabel)
        $('cap-show-folder').textContent = caps.folderRevealLabel;
    });
    // Read when the section is chosen, and on return to the window while it shows.
    let wasShown = false;
    const follow = () => {
      const shown = panelShown();
      if (shown && !wasShown) refresh();
      wasShown = shown;
    };
    new MutationObserver(follow).observe(panel, { attributes: true, attributeFilter: ['hidden'] });
    pellumBus.on('show', follow);
    window.addEventListener('focus', () => {
      if (panelShown()) refresh();
    });
  }

  provide({ PellumCaptureSettings: Object.freeze({ refresh, when, init }) });
  // The controller loads after this script: the region registers once it exists. The
  // start-up may already have run its regions by then, so the page's load starts it too
  // (init runs once either way).
  document.addEventListener(
    'DOMContentLoaded',
    () => {
      pellumRegion('capture-settings', { init });
      init();
    },
    { once: true },
  );
})();
