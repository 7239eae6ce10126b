// Updates and What's new in the main window: the Updates card of Settings › General
// (check, the offer, install progress, cancel, errors), the banner of an update found in
// the background, and the release notes sheet shown once after an update (a quiet pill
// instead while a capture is on screen). Pellum never installs on its own: installing
// starts only from the card's button. Provides `PellumUpdates`; `openWhatsNew()` is the
// page's entry for Settings and the Help menu.
import { invoke, listen, provide } from './bridge.js';
import * as PellumBridge from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { PellumReleaseNotes } from './release-notes.js';
import { $, pellum, pellumBus, pellumWarn, pellumRegion, screenEngineText, PellumNotice, failWith, errorInPlace, runTask } from './pellum.js';

(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const MB = 1024 * 1024;
  const RUNNING_PHASES = new Set(['checking', 'downloading', 'verifying', 'installing', 'ready']);
  const DEFAULT_FAILURE = 'The update failed.';
  const NOT_CHANGED = 'Your current Pellum was not changed.';
  const SCROLL_WAIT_MS = 3000;

  const state = {
    current: '',
    checking: false,
    phase: null, // the running install phase, or null
    failed: false,
    offer: null, // {version, downloadBytes, notes}
    startNotes: null, // release notes waiting behind the pill
    unconfigured: false, // this build has no update address (its capabilities or a check said so)
    uncheckable: false, // its capabilities said so at load: Check stays disabled
  };

  const words = (value) => (typeof value === 'string' ? value.trim() : '');
  const list = (value) => (Array.isArray(value) ? value : []);

  function readVersion() {
    const app = PellumBridge.shell && PellumBridge.shell.app;
    if (!app || typeof app.version !== 'function') return Promise.resolve('');
    return Promise.resolve()
      .then(() => app.version())
      .then((v) => words(v))
      .catch(() => '');
  }

  // --- the card -------------------------------------------------------------------

  function setStatus(text, tone = 'neutral') {
    const line = $('updates-status');
    if (!line) return;
    line.dataset.tone = tone;
    const span = document.createElement('span');
    span.textContent = text;
    line.replaceChildren(span);
  }

  function syncButtons() {
    const running = !!state.phase;
    const check = $('updates-check');
    if (check) check.disabled = state.checking || running || state.uncheckable;
    // A build with no update address does not check on its own.
    if ($('updates-note')) $('updates-note').hidden = state.unconfigured === true;
    const install = $('updates-install');
    if (install) {
      install.hidden = running || !(state.offer || state.failed);
      install.textContent = state.failed ? 'Try Again' : 'Install and Relaunch';
    }
  }

  function showProgress(downloaded, total) {
    const bar = $('updates-progress');
    if (!bar) return;
    bar.hidden = false;
    if (Number.isFinite(total) && total > 0 && Number.isFinite(downloaded)) {
      bar.max = 100;
      bar.value = Math.min(100, Math.floor((downloaded / total) * 100));
    } else {
      // No total: the bar is indeterminate.
      bar.removeAttribute('value');
    }
  }

  function hideProgress() {
    const bar = $('updates-progress');
    if (bar) bar.hidden = true;
  }

  function smallerLine(count) {
    if (count === 1) return 'And one smaller thing.';
    return `And ${count} smaller things.`;
  }

  // The offer: its sentence and its highlights, title and detail each.
  function drawOffer(offer) {
    const version = words(offer.version);
    const megabytes = Number.isFinite(offer.downloadBytes) && offer.downloadBytes > 0 ? Math.round(offer.downloadBytes / MB) : null;
    const size = megabytes === null ? '' : ` · ${megabytes} MB`;
    setStatus(`Pellum ${version} is available. You have ${state.current}${size}.`, 'attention');
    const notes = offer.notes && typeof offer.notes === 'object' ? offer.notes : {};
    const items = list(notes.highlights).filter((h) => h && (words(h.title) || words(h.detail)));
    const host = $('updates-highlights');
    if (host) {
      host.replaceChildren(
        ...items.map((h) => {
          const li = document.createElement('li');
          const title = document.createElement('strong');
          title.textContent = words(h.title);
          const detail = document.createElement('span');
          detail.textContent = words(h.detail);
          li.append(title, ' ', detail);
          return li;
        }),
      );
    }
    const smaller = list(notes.smaller).filter((s) => words(s));
    const line = $('updates-smaller');
    if (line) {
      line.hidden = smaller.length === 0;
      line.textContent = smaller.length ? smallerLine(smaller.length) : '';
    }
    if ($('updates-offer')) $('updates-offer').hidden = items.length === 0 && smaller.length === 0;
  }

  function hideOffer() {
    if ($('updates-offer')) $('updates-offer').hidden = true;
  }

  // A build without update addresses (or key, or updater) is not offline: nothing to
  // connect to or retry, so it says where its updates come from instead: in the
  // desktop's own sentence when it offers no remedy, else in this one.
  const NOT_CONFIGURED = 'This copy of Pellum has no update address, so it doesn’t check for updates itself. Update it the way it was installed: through your system’s package manager, or with a newer build.';
  const notConfigured = (error) =>
    !!error &&
    typeof error === 'object' &&
    /^(no update (endpoint|public key) configured|no updater in this build)$/.test(words(error.detail));
  const notConfiguredText = (error) =>
    PellumErrors.isShaped(error) && error.action === null && words(error.message) ? words(error.message) : NOT_CONFIGURED;

  // Known at load: a build that cannot check says why before anyone presses Check.
  function applyCapabilities(capabilities) {
    if (!capabilities || capabilities.supportsUpdateCheck !== false || state.uncheckable) return;
    state.uncheckable = true;
    state.unconfigured = true;
    setStatus(NOT_CONFIGURED, 'neutral');
    syncButtons();
  }

  async function check() {
    if (state.checking || state.phase || state.uncheckable) return;
    state.checking = true;
    state.failed = false;
    syncButtons();
    setStatus('Checking for updates…', 'progress');
    hideOffer();
    try {
      const result = await invoke('cmd_check_for_updates');
      if (result && words(result.current)) state.current = words(result.current);
      const available = result && result.available && typeof result.available === 'object' ? result.available : null;
      state.offer = available && words(available.version) ? available : null;
      if (state.offer) drawOffer(state.offer);
      else setStatus(`Pellum ${state.current} is up to date.`, 'done');
    } catch (error) {
      state.offer = null;
      state.unconfigured = notConfigured(error);
      if (state.unconfigured) setStatus(notConfiguredText(error), 'neutral');
      else errorInPlace($('updates-status'), error);
    } finally {
      state.checking = false;
      syncButtons();
    }
  }

  function showFailure(error, message) {
    state.phase = null;
    state.failed = true;
    hideProgress();
    if ($('updates-cancel')) $('updates-cancel').hidden = true;
    const line = $('updates-status');
    if (PellumErrors.isShaped(error)) {
      errorInPlace(line, error);
    } else if (line) {
      line.hidden = false;
      line.dataset.tone = 'error';
      const text = words(message);
      const first = document.createElement('span');
      const shown = text ? PellumErrors.text(screenEngineText(text)) : DEFAULT_FAILURE;
      first.textContent = shown;
      // The engine's own words are not ours to translate; our sentences are.
      if (shown === text) first.setAttribute('data-i18n-skip', '');
      const second = document.createElement('span');
      second.textContent = NOT_CHANGED;
      line.replaceChildren(first, ' ', second);
    }
    syncButtons();
  }

  async function install() {
    if (state.phase) return;
    const button = $('updates-install');
    state.failed = false;
    state.phase = 'checking';
    syncButtons();
    setStatus(`Preparing Pellum ${words(state.offer && state.offer.version)}…`, 'progress');
    try {
      await invoke('cmd_install_update');
    } catch (error) {
      showFailure(error, typeof error === 'string' ? error : '');
    }
    if (button) syncButtons();
  }

  async function cancel() {
    const button = $('updates-cancel');
    await runTask(button, () => invoke('cmd_cancel_update_install'));
  }

  function phaseText(phase, version, downloaded, total) {
    switch (phase) {
      case 'checking':
        return `Preparing Pellum ${version}…`;
      case 'downloading': {
        const known = Number.isFinite(total) && total > 0 && Number.isFinite(downloaded);
        return `Downloading Pellum ${version} · ${known ? `${Math.floor((downloaded / total) * 100)}%` : '…'}`;
      }
      case 'verifying':
        // Notarization is Apple's; elsewhere only the signature is checked.
        return pellum.capabilities.platform === 'macos'
          ? `Checking that Pellum ${version} is signed and notarized…`
          : `Checking that Pellum ${version} is signed…`;
      case 'installing':
        return `Installing Pellum ${version}…`;
      case 'ready':
        return `Pellum ${version} is installed. Relaunching…`;
      default:
        return '';
    }
  }

  function onPhase(payload) {
    const p = payload && typeof payload === 'object' ? payload : {};
    hideBanner();
    const phase = words(p.phase);
    const version = words(p.version) || words(state.offer && state.offer.version);
    if (phase === 'available') {
      state.phase = null;
      state.offer = { ...(state.offer || {}), version, downloadBytes: Number.isFinite(p.totalBytes) ? p.totalBytes : state.offer && state.offer.downloadBytes };
      hideProgress();
      if ($('updates-cancel')) $('updates-cancel').hidden = true;
      drawOffer(state.offer);
      syncButtons();
      return;
    }
    if (!RUNNING_PHASES.has(phase)) return;
    state.phase = phase;
    state.failed = false;
    setStatus(phaseText(phase, version, p.downloadedBytes, p.totalBytes), 'progress');
    if (phase === 'downloading') showProgress(p.downloadedBytes, p.totalBytes);
    else hideProgress();
    if ($('updates-cancel')) $('updates-cancel').hidden = !p.canCancel;
    syncButtons();
  }

  function onError(payload) {
    const p = payload && typeof payload === 'object' ? payload : {};
    hideBanner();
    showFailure(p.error, typeof p.message === 'string' ? p.message : PellumErrors.isShaped(p.error) ? '' : words(p.error));
  }

  // --- the banner -------------------------------------------------------------------

  function generalOnScreen() {
    const panel = $('panel-general');
    return pellum.view === 'settings' && !!panel && !panel.hidden;
  }

  function hideBanner() {
    if ($('update-banner')) $('update-banner').hidden = true;
  }

  function onReady(payload) {
    const p = payload && typeof payload === 'object' ? payload : {};
    const version = words(p.version);
    if (!version) return;
    state.offer = { version, downloadBytes: p.downloadBytes, notes: p.notes };
    if (!state.phase) {
      state.failed = false;
      drawOffer(state.offer);
      syncButtons();
    }
    if (generalOnScreen()) return;
    const banner = $('update-banner');
    if (!banner) return;
    $('update-banner-text').textContent = `Pellum ${version} is available.`;
    banner.hidden = false;
  }

  // Settings › General the way every entry point opens it, then the card scrolled in.
  function openUpdates() {
    const emitted = PellumBridge.shell
      ? Promise.resolve()
          .then(() => PellumBridge.shell.emit('orvane://show-settings', { tab: 'tab-general' }))
          .catch((error) => pellumWarn('open updates', error))
      : Promise.resolve();
    const until = Date.now() + SCROLL_WAIT_MS;
    const reveal = () => {
      if (generalOnScreen()) $('updates-card')?.scrollIntoView({ block: 'start' });
      else if (Date.now() < until) setTimeout(reveal, 50);
    };
    emitted.then(reveal);
    return emitted;
  }

  // --- What's new ----------------------------------------------------------------------

  // Answers false when there is nothing to show.
  function openSheet(notes) {
    const releases = PellumReleaseNotes.releasesOf(notes);
    const sheet = $('whats-new');
    if (!releases.length || !sheet) return false;
    const several = releases.length > 1;
    $('whats-new-title').textContent = several ? 'What’s new in Pellum' : `What’s new in Pellum ${words(releases[0].version)}`;
    const subtitle = $('whats-new-subtitle');
    const from = words(notes.previousVersion);
    const to = words(notes.version) || words(releases[0].version);
    subtitle.hidden = !(several && from && to);
    subtitle.textContent = subtitle.hidden ? '' : `You updated from ${from} to ${to}.`;
    $('whats-new-body').replaceChildren(...releases.map((r) => PellumReleaseNotes.releaseBlock(r, { titled: several })));
    hidePill();
    if (!sheet.open) sheet.showModal();
    $('whats-new-continue')?.focus();
    return true;
  }

  function closeSheet() {
    const sheet = $('whats-new');
    if (sheet && sheet.open) sheet.close();
  }

  function hidePill() {
    if ($('whats-new-pill')) $('whats-new-pill').hidden = true;
  }

  function showPill(notes) {
    const pill = $('whats-new-pill');
    if (!pill) return;
    state.startNotes = notes;
    const first = PellumReleaseNotes.releasesOf(notes)[0];
    pill.textContent = `What’s new in Pellum ${words(notes.version) || words(first && first.version)}`;
    pill.hidden = false;
  }

  // At start: once after an update; never in the way of start-up, failures silent.
  async function whatsNewAtStart() {
    try {
      const notes = await invoke('cmd_check_whats_new');
      if (!notes || notes.show !== true || !PellumReleaseNotes.releasesOf(notes).length) return;
      invoke('cmd_dismiss_whats_new').catch((error) => pellumWarn('release notes seen', error));
      let status = pellum.status;
      if (!status) status = await invoke('cmd_capture_status').catch(() => null);
      const busy = !!status && !!(status.recording || status.starting || status.processing);
      if (busy) showPill(notes);
      else openSheet(notes);
    } catch (error) {
      pellumWarn('release notes', error);
    }
  }

  // "What’s New" in Settings (`from` 'settings') and the Help menu.
  async function openWhatsNew(from = 'help') {
    let notes;
    try {
      notes = await invoke('cmd_get_whats_new');
    } catch (error) {
      if (from === 'settings') errorInPlace($('updates-status'), error);
      else failWith('', error);
      return false;
    }
    if (openSheet(notes || {})) return true;
    const none = `There are no release notes for Pellum ${state.current}.`;
    if (from === 'settings') setStatus(none, 'neutral');
    else PellumNotice(none);
    return false;
  }

  function init() {
    readVersion().then((version) => {
      if (version && !state.current) state.current = version;
      if (!state.checking && !state.phase && !state.offer && !state.failed && !state.uncheckable)
        setStatus(`Pellum ${state.current}`);
    });
    syncButtons();
    applyCapabilities(pellum.capabilities);
    pellumBus.on('capabilities', applyCapabilities);
    $('updates-check')?.addEventListener('click', check);
    $('updates-install')?.addEventListener('click', install);
    $('updates-cancel')?.addEventListener('click', cancel);
    $('updates-whats-new')?.addEventListener('click', () => openWhatsNew('settings'));
    $('update-banner-view')?.addEventListener('click', () => {
      hideBanner();
      openUpdates();
    });
    $('update-banner-later')?.addEventListener('click', hideBanner);
    $('whats-new-continue')?.addEventListener('click', closeSheet);
    $('whats-new')?.addEventListener('keydown', (event) => {
      // Escape is spent here: passed on, the window's own Escape would hide the window.
      if (event.key === 'Escape' && !event.isComposing) {
        event.preventDefault();
        closeSheet();
        return;
      }
      if (event.key === 'Enter' && !event.isComposing && event.target.tagName !== 'SUMMARY') {
        event.preventDefault();
        closeSheet();
      }
    });
    $('whats-new-pill')?.addEventListener('click', () => {
      if (state.startNotes) openSheet(state.startNotes);
      hidePill();
    });
    const payload = (event) => (event && typeof event === 'object' && 'payload' in event ? event.payload : event);
    listen('pellum://check-for-updates', () => {
      openUpdates();
      check();
    });
    listen('update-ready', (event) => onReady(payload(event)));
    listen('update://phase', (event) => onPhase(payload(event)));
    listen('update://error', (event) => onError(payload(event)));
    listen('orvane://show-whats-new', () => openWhatsNew('help'));
    whatsNewAtStart();
  }

  pellumRegion('updates', { init });
  provide({ openWhatsNew: openWhatsNew, PellumUpdates: Object.freeze({ check, openWhatsNew, openUpdates }) });
})();
