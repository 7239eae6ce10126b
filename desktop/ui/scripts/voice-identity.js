// Voice identity: Settings › People & Voice (the person's own voice sample, learning
// voices from the call app's speaking indicator, the remembered voices, the forget
// dialog) and the meeting's speakers panel, People block and transcript marking. Wrong
// names are worse than none: a name is only "Confirmed" when the person said so.
// Publishes `PellumVoiceIdentity` (refresh) and `PellumSpeakers` (the meeting parts).
import { invoke, provide, regionCall } from './bridge.js';
import { PellumDuration } from './duration.js';
import { $, pellum, pellumWarn, pellumBus, pellumRegion, PellumNotice, failWith, errorInPlace, runTask } from './pellum.js';

(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const POLL_MS = 200;
  const BARS = 12;

  function el(tag, className, text, skip = false) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    if (skip) node.setAttribute('data-i18n-skip', '');
    return node;
  }
  function button(label, className, onClick) {
    const b = el('button', className || 'btn', label);
    b.type = 'button';
    b.addEventListener('click', onClick);
    return b;
  }

  // round(min(1, level / 50) × 12): speech reads about half scale.
  const litBars = (level) => Math.round(Math.min(1, Math.max(0, Number(level) || 0) / 50) * BARS);

  const clock = (ms) => {
    const s = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
  };

  function shortDate(value) {
    return PellumDuration.date(value, { month: 'short', day: 'numeric', year: 'numeric' });
  }

  // --- settings: your voice ----------------------------------------------------

  let identity = null;
  let readRequest = 0;
  let pollTimer = 0;
  let justSaved = false;

  const cardError = (error) => errorInPlace($('voice-error'), error);
  const clearError = () => {
    const line = $('voice-error');
    line.hidden = true;
    line.replaceChildren();
  };

  function setMeter(level) {
    const lit = litBars(level);
    const bars = $('voice-meter').children;
    for (let i = 0; i < bars.length; i++) bars[i].classList.toggle('is-lit', i < lit);
    $('voice-meter').dataset.lit = String(lit);
  }

  // The speaker model files that are not in their folder: a state of the card, with the
  // file names and the folder they go in, not an error.
  function drawModels() {
    const models = (identity && identity.speakerModels) || {};
    const missing = Array.isArray(models.missing) ? models.missing.map(String) : [];
    $('voice-models').hidden = missing.length === 0;
    $('voice-models-files').replaceChildren(...missing.map((file) => {
      const item = el('li');
      item.append(el('code', '', file));
      return item;
    }));
    $('voice-models-folder').textContent = String(models.folder || '');
    return { missing: missing.length > 0, sampleReady: models.sampleReady !== false };
  }

  function drawYourVoice() {
    const state = identity || {};
    const self = state.self || {};
    const progress = state.enrollment || {};
    const phase = progress.phase || 'idle';
    const busy = phase === 'recording' || phase === 'checking';
    const retry = phase === 'too-quiet' || phase === 'too-noisy';
    const enrolled = self.enrolled === true && !busy && !retry;
    const models = drawModels();
    const waiting = !models.sampleReady && !busy && !enrolled;
    const pill = $('voice-pill');
    const lead = $('voice-lead');
    pill.dataset.tone = enrolled ? 'ready' : busy ? 'progress' : retry || waiting ? 'attention' : 'off';
    pill.textContent = phase === 'recording' ? '● Recording' : phase === 'checking' ? 'Checking…' : retry ? 'Try again' : enrolled ? 'Ready' : waiting ? 'Needs speaker models' : 'Not set up';
    if (waiting) lead.textContent = 'Your voice can be recorded once the speaker models below are in place.';
    else if (phase === 'recording') lead.textContent = 'Recording your sample. Read the text below aloud.';
    else if (phase === 'checking') lead.textContent = 'Checking your sample on this computer…';
    else if (phase === 'too-quiet') lead.textContent = 'Too quiet to use. Move closer to the microphone, then Record again.';
    else if (phase === 'too-noisy') lead.textContent = 'Too much background noise to use. Find a quieter room, then Record again.';
    else if (enrolled) {
      const seconds = Math.round(Number(self.speechSeconds) || 0);
      lead.textContent = `Set up ${shortDate(self.enrolledAt)} · ${seconds} seconds of speech · kept on this computer`;
    } else lead.textContent = 'Record a 20-second sample of your voice so Pellum can tell you apart. The voiceprint stays on this computer; the recording is not kept.';
    $('voice-session').hidden = !busy;
    const target = Number(progress.targetMs) || 20000;
    const elapsed = phase === 'checking' ? target : Math.min(target, Number(progress.elapsedMs) || 0);
    $('voice-passage').hidden = phase !== 'recording';
    $('voice-meter').hidden = phase !== 'recording';
    setMeter(phase === 'recording' ? progress.level : 0);
    $('voice-hint').hidden = phase !== 'recording';
    $('voice-hint').textContent = progress.hint === 'quiet' ? 'A little quiet' : 'Hearing you clearly';
    $('voice-timer').textContent = `${clock(elapsed)} of ${clock(target)}`;
    const bar = $('voice-progress');
    bar.max = 20;
    bar.value = Math.round((elapsed / target) * 20);
    $('voice-stop').hidden = phase !== 'recording';
    $('voice-cancel').hidden = !(busy || retry);
    $('voice-record').hidden = busy;
    $('voice-record').textContent = retry ? 'Record again' : enrolled ? 'Record a new sample' : 'Record a 20-second sample';
    $('voice-record').classList.toggle('btn-primary', !enrolled);
    $('voice-record').disabled = !models.sampleReady;
    $('voice-forget').hidden = !enrolled;
    $('voice-saved').hidden = !(enrolled && justSaved);
    if (phase === 'failed' && progress.error) cardError(progress.error);
    $('voice-learn-group').hidden = busy;
  }

  function drawLearn() {
    const state = identity || {};
    const on = state.autoLearn === true;
    $('voice-auto-learn').checked = on;
    const blind = on && state.accessibility !== true;
    $('voice-access').hidden = !blind;
  }

  function drawRemembered() {
    const list = $('voice-remembered');
    const voices = Array.isArray(identity && identity.remembered) ? identity.remembered : [];
    $('voice-remembered-intro').hidden = voices.length === 0;
    $('voice-remembered-empty').hidden = voices.length > 0;
    list.replaceChildren(
      ...voices.map((voice) => {
        const name = String(voice.name || voice.slug || '');
        const row = el('li', 'settings-row voice-person');
        const text = el('div', 'settings-row-text');
        const title = el('div', 'settings-row-title');
        title.append(el('span', 'voice-person-name', name, true));
        if (voice.learnedFromCalls === true) title.append(el('span', 'voice-badge', 'Learned from calls'));
        const date = shortDate(voice.rememberedAt);
        const line =
          voice.learnedFromCalls === true
            ? `Learned from ${voice.originApp || 'a call'} in ${voice.meetingTitle || 'a meeting'} · ${date}`
            : `Remembered from ${voice.meetingTitle || 'a meeting'} · ${date}`;
        // The whole line is translated by its pattern; the names inside stay as they are.
        text.append(title, el('p', 'settings-row-description', line));
        const forget = button('Forget', 'btn danger', () => forgetPerson(forget, voice.slug, name));
        forget.setAttribute('aria-label', `Forget ${name}’s voice`);
        row.append(text, forget);
        return row;
      }),
    );
  }

  function drawIdentity() {
    drawYourVoice();
    drawLearn();
    drawRemembered();
  }

  function stopPolling() {
    clearTimeout(pollTimer);
    pollTimer = 0;
  }

  function follow(progress) {
    identity = { ...(identity || {}), enrollment: progress || {} };
    const phase = identity.enrollment.phase;
    if (phase === 'recording' || phase === 'checking') {
      drawYourVoice();
      stopPolling();
      pollTimer = setTimeout(poll, POLL_MS);
      return;
    }
    stopPolling();
    if (phase === 'saved') justSaved = true;
    refresh();
  }

  async function poll() {
    pollTimer = 0;
    try {
      follow(await invoke('cmd_voice_enroll_progress'));
    } catch (error) {
      // A failed poll stops until the next refresh.
      cardError(error);
    }
  }

  async function refresh() {
    const request = ++readRequest;
    try {
      const state = await invoke('cmd_voice_identity_state');
      if (request !== readRequest || !state || typeof state !== 'object') return;
      identity = state;
      drawIdentity();
      const phase = state.enrollment && state.enrollment.phase;
      if ((phase === 'recording' || phase === 'checking') && !pollTimer) pollTimer = setTimeout(poll, POLL_MS);
    } catch (error) {
      if (request === readRequest) cardError(error);
    }
  }

  async function startSample(b) {
    clearError();
    justSaved = false;
    b.disabled = true;
    try {
      follow(await invoke('cmd_voice_enroll_start'));
    } catch (error) {
      // A model gone since the card was drawn: the card says which, as its state.
      if (error && error.code === 'voice.models_missing') await refresh();
      else cardError(error);
    } finally {
      b.disabled = !drawModels().sampleReady;
    }
  }

  async function stopSample(b) {
    b.disabled = true;
    try {
      follow(await invoke('cmd_voice_enroll_stop'));
    } catch (error) {
      cardError(error);
    } finally {
      b.disabled = false;
    }
  }

  async function cancelSample(b) {
    stopPolling();
    b.disabled = true;
    try {
      await invoke('cmd_voice_enroll_cancel');
    } catch (error) {
      cardError(error);
    } finally {
      b.disabled = false;
    }
    refresh();
  }

  async function setAutoLearn(input) {
    const wanted = input.checked;
    input.disabled = true;
    try {
      const state = await invoke('cmd_voice_set_auto_learn', { enabled: wanted });
      readRequest++;
      if (state && typeof state === 'object') identity = state;
      drawIdentity();
    } catch (error) {
      input.checked = !wanted;
      cardError(error);
    } finally {
      input.disabled = false;
    }
  }

  async function checkAccess(b) {
    b.disabled = true;
    b.textContent = 'Checking…';
    await refresh();
    b.textContent = 'Check again';
    b.disabled = false;
  }

  async function forgetPerson(b, slug, name) {
    b.disabled = true;
    try {
      const state = await invoke('cmd_voice_forget_person', { slug: String(slug || '') });
      readRequest++;
      if (state && typeof state === 'object') identity = state;
      drawIdentity();
      PellumNotice(`Forgot ${name}’s voice.`);
    } catch (error) {
      b.disabled = false;
      failWith('', error);
    }
  }

  function openForgetDialog() {
    const dialog = $('voice-forget-dialog');
    if (!dialog || dialog.open) return;
    dialog.showModal();
    $('voice-forget-cancel').focus();
  }

  async function confirmForget(b) {
    b.disabled = true;
    try {
      const state = await invoke('cmd_voice_forget_self');
      $('voice-forget-dialog').close();
      readRequest++;
      justSaved = false;
      if (state && typeof state === 'object') identity = state;
      drawIdentity();
      PellumNotice('Forgot your voiceprint.');
    } catch (error) {
      $('voice-forget-dialog').close();
      cardError(error);
    } finally {
      b.disabled = false;
    }
  }

  const panelShown = () => {
    const panel = $('panel-people');
    return Boolean(panel && !panel.hidden && pellum.view === 'settings');
  };

  let started = false;
  function init() {
    if (started) return;
    started = true;
    const panel = $('panel-people');
    if (!panel || !$('voice-pill')) return;
    const meter = $('voice-meter');
    meter.replaceChildren(...Array.from({ length: BARS }, () => el('span', 'voice-bar')));
    $('voice-record').addEventListener('click', (e) => startSample(e.currentTarget));
    $('voice-stop').addEventListener('click', (e) => stopSample(e.currentTarget));
    $('voice-cancel').addEventListener('click', (e) => cancelSample(e.currentTarget));
    $('voice-forget').addEventListener('click', openForgetDialog);
    $('voice-forget-cancel').addEventListener('click', () => $('voice-forget-dialog').close());
    $('voice-forget-confirm').addEventListener('click', (e) => confirmForget(e.currentTarget));
    $('voice-auto-learn').addEventListener('change', (e) => setAutoLearn(e.currentTarget));
    $('voice-access-check').addEventListener('click', (e) => checkAccess(e.currentTarget));
    $('voice-models-check').addEventListener('click', (e) => checkAccess(e.currentTarget));
    let wasShown = false;
    const followPanel = () => {
      const shown = panelShown();
      if (shown && !wasShown) refresh();
      wasShown = shown;
    };
    new MutationObserver(followPanel).observe(panel, { attributes: true, attributeFilter: ['hidden'] });
    pellumBus.on('show', followPanel);
    window.addEventListener('focus', () => {
      if (panelShown()) refresh();
    });
  }

  // --- meetings: the speakers panel ------------------------------------------------

  const UNNAMED = /^(SPEAKER_\d+|UNKNOWN)$/i;
  const isUnnamed = (entry) => !entry.name || !String(entry.name).trim() || UNNAMED.test(String(entry.name).trim());
  const isConfirmed = (entry) => entry.source === 'manual';
  const isMatched = (entry) =>
    entry.source === 'ui-active-speaker' || (entry.source === 'enrollment' && entry.confidence === 'high');
  const firstName = (name) => String(name || '').trim().split(/\s+/)[0] || '';

  function labelNumber(label) {
    const m = /(\d+)$/.exec(String(label || ''));
    return m ? Number(m[1]) + 1 : 1;
  }
  // The name to show: the speaker's name, or "Speaker {n+1}".
  function displayName(entry) {
    return isUnnamed(entry) ? `Speaker ${labelNumber(entry.speaker_label)}` : String(entry.name).trim();
  }

  function evidenceSentence(evidence, name) {
    if (!evidence) return 'The call app showed this person speaking when this voice talked.';
    const app = evidence.app ? String(evidence.app) : 'The call app';
    const first = firstName(name || evidence.name);
    const m = Number(evidence.matchedTurns) || 0;
    const t = Number(evidence.totalTurns) || 0;
    if (t > 0 && m >= t) return `${app} showed ${first} speaking every time this voice talked (${m} of ${t} turns).`;
    return `${app} showed ${first} speaking in ${m} of ${t} turns of this voice.`;
  }

  function badgeOf(entry, evidence) {
    if (entry.source === 'ui-active-speaker' || (isConfirmed(entry) && evidence)) return 'Matched via call UI';
    if (entry.source === 'enrollment') return 'Voice match';
    return '';
  }

  const speakerMap = (detail) => (Array.isArray(detail && detail.speaker_map) ? detail.speaker_map : []);

  // One panel per host; only the newest voice-state read may draw.
  const panels = new WeakMap();

  function renderPanel(host, detail, options = {}) {
    if (!host) return;
    const entries = speakerMap(detail);
    const record = panels.get(host) || { request: 0, voice: null };
    record.detail = detail;
    record.options = options;
    panels.set(host, record);
    drawPanel(host);
    if (entries.length > 0 && detail && detail.path) {
      const request = ++record.request;
      const path = String(detail.path);
      invoke('cmd_meeting_voice_state', { meetingPath: path }).then(
        (voice) => {
          if (request !== record.request || record.detail !== detail) return;
          record.voice = voice && typeof voice === 'object' ? voice : null;
          drawPanel(host);
        },
        (error) => pellumWarn('meeting voice state', error),
      );
    }
  }

  function drawPanel(host) {
    const record = panels.get(host);
    const { detail, options } = record;
    const voice = record.voice;
    const restricted = Boolean(voice && voice.restricted) || detail.sensitivity === 'restricted';
    const voices = Array.isArray(voice && voice.voices) ? voice.voices : [];
    const evidence = Array.isArray(voice && voice.evidence) ? voice.evidence : [];
    const blocked = Boolean(options.blocked);
    const badges = new Set();
    const list = el('ul', 'speakers-list');
    for (const entry of speakerMap(detail)) {
      const label = String(entry.speaker_label || '');
      const proof = evidence.find((e) => e.speakerLabel === label) || null;
      const stored = voices.find((v) => v.speakerLabel === label) || null;
      const name = displayName(entry);
      const item = el('li', 'speaker');
      item.dataset.speaker = label;
      const head = el('div', 'speaker-head');
      head.append(el('span', 'speaker-name', name, !isUnnamed(entry)));
      const badge = badgeOf(entry, proof);
      if (badge) {
        badges.add(badge);
        head.append(el('span', 'voice-badge', badge));
      }
      const body = el('p', 'speaker-line');
      const actions = el('div', 'speaker-actions');
      const rename = () => openRename(item, entry, detail, options);
      if (isConfirmed(entry) && !isUnnamed(entry)) {
        body.textContent = 'You confirmed this name.';
        head.append(el('span', 'voice-pill', 'Confirmed'));
        badges.add('Confirmed');
      } else if (!isUnnamed(entry)) {
        if (isMatched(entry)) {
          body.textContent = entry.source === 'ui-active-speaker' ? evidenceSentence(proof, entry.name) : 'A remembered voice matched.';
          if (entry.source === 'ui-active-speaker') body.setAttribute('data-i18n-skip', '');
          head.append(el('span', 'voice-pill', 'Matched'));
        } else {
          body.textContent = `Pellum thinks this is ${name}. Wrong names are worse than none, so it waits for you.`;
          body.setAttribute('data-i18n-skip', '');
        }
        const yes = button(`It’s ${firstName(name)}`, 'btn', () => confirm(yes, entry, name, detail, options));
        yes.setAttribute('data-i18n-skip', '');
        actions.append(yes, button('Someone else', 'btn', rename));
      } else {
        body.textContent = 'Wrong names are worse than none, so it waits for you.';
        actions.append(button('Name this speaker', 'btn', rename));
      }
      item.append(head, body, actions);
      const under = underLine(entry, stored, restricted, detail);
      if (under) item.append(under);
      if (blocked) for (const b of item.querySelectorAll('button')) b.disabled = true;
      list.append(item);
    }
    const nodes = [list];
    if (badges.size > 0) {
      const legend = el('p', 'speakers-legend');
      legend.append(el('span', 'speakers-legend-title', 'How names were found:'));
      if (badges.has('Voice match')) legend.append(el('span', '', '“Voice match”: a remembered voice.'));
      if (badges.has('Matched via call UI')) legend.append(el('span', '', '“Matched via call UI”: the call app’s speaking indicator.'));
      if (badges.has('Confirmed')) legend.append(el('span', '', '“Confirmed”: you said so.'));
      nodes.push(legend);
    }
    host.replaceChildren(...nodes);
  }

  // The line under a speaker: what this computer keeps of the voice.
  function underLine(entry, stored, restricted, detail) {
    const box = el('div', 'speaker-voice');
    if (stored && stored.learned && !isConfirmed(entry)) {
      box.append(el('span', '', 'Voice learned on this computer from this call.'));
      const forget = button('Forget', 'text-button', () =>
        runTask(forget, async () => {
          await invoke('cmd_voice_forget_person', { slug: String(stored.slug || '') });
          refreshPanelVoices(detail);
        }),
      );
      box.append(forget);
      return box;
    }
    if (!isConfirmed(entry) || isUnnamed(entry)) return null;
    if (stored && stored.remembered) box.append(el('span', '', 'Remembered on this computer'));
    else if (restricted) box.append(el('span', '', 'Voices aren’t remembered from restricted meetings.'));
    else {
      const remember = button('Remember this voice on this computer', 'text-button', () =>
        runTask(remember, async () => {
          await invoke('cmd_voice_remember_speaker', {
            meetingPath: String(detail.path || ''),
            speakerLabel: String(entry.speaker_label || ''),
          });
          refreshPanelVoices(detail);
        }),
      );
      box.append(remember);
    }
    return box;
  }

  function refreshPanelVoices(detail) {
    for (const host of document.querySelectorAll('[data-speakers-panel]')) {
      const record = panels.get(host);
      if (record && record.detail === detail) renderPanel(host, detail, record.options);
    }
  }

  function openRename(item, entry, detail, options) {
    if (item.querySelector('form')) return;
    const form = el('form', 'speaker-rename');
    const input = el('input', 'field');
    input.maxLength = 100;
    input.value = isUnnamed(entry) ? '' : String(entry.name);
    input.setAttribute('aria-label', 'Speaker name');
    const save = el('button', 'btn btn-primary', 'Save');
    save.type = 'submit';
    const cancel = button('Cancel', 'btn', () => form.remove());
    form.append(input, save, cancel);
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const name = input.value.trim();
      if (!name) {
        input.focus();
        return;
      }
      confirm(save, entry, name, detail, options);
    });
    item.append(form);
    input.focus();
  }

  async function confirm(b, entry, name, detail, options) {
    if (options.blocked) return;
    const args = { meetingPath: String(detail.path || ''), speakerLabel: String(entry.speaker_label || ''), name };
    if (typeof options.onConfirm === 'function') {
      await runTask(b, () => options.onConfirm(args));
      return;
    }
    await runTask(b, async () => {
      await invoke('cmd_confirm_speaker', args);
      await regionCall('refreshOpenMeeting');
      PellumNotice(`Renamed to ${name}.`);
    });
  }

  // The People block of the Notes tab: read-only, one row per speaker.
  function renderPeople(host, detail, { onReview } = {}) {
    if (!host) return;
    const entries = speakerMap(detail);
    host.hidden = entries.length === 0;
    const rows = entries.map((entry) => {
      const row = el('li', 'people-row');
      row.append(el('span', 'speaker-name', displayName(entry), !isUnnamed(entry)));
      const badge = badgeOf(entry, null);
      if (badge) row.append(el('span', 'voice-badge', badge));
      const state = isUnnamed(entry)
        ? 'Not named yet'
        : isConfirmed(entry)
          ? 'Confirmed'
          : isMatched(entry)
            ? 'Matched'
            : 'Not confirmed';
      row.append(el('span', 'voice-pill', state));
      return row;
    });
    const list = el('ul', 'people-list');
    list.append(...rows);
    const review = button('Review speakers', 'text-button', () => {
      if (typeof onReview === 'function') onReview();
      else regionCall('toggleNotesTranscript');
    });
    host.replaceChildren(el('h3', 'people-title', 'People'), list, review);
  }

  // A transcript line's bracketed name, " · matched" after a matched, named speaker that
  // the person has not confirmed. Display only.
  function markName(name, detail) {
    const text = String(name || '');
    const entry = speakerMap(detail).find((e) => String(e.name || '').trim() === text.trim() || e.speaker_label === text);
    if (!entry || isUnnamed(entry) || isConfirmed(entry) || !isMatched(entry)) return text;
    return `${text} · matched`;
  }

  provide({ PellumVoiceIdentity: Object.freeze({ refresh, litBars }) });
  provide({ PellumSpeakers: Object.freeze({
    render(host, detail, options) {
      if (host) host.setAttribute('data-speakers-panel', '');
      renderPanel(host, detail, options);
    },
    renderPeople,
    markName,
    evidenceSentence,
    displayName,
  }) });

  // The controller loads after this script: the region registers once it exists. The
  // start-up may already have run its regions by then, so the page's load starts it too
  // (init runs once either way).
  document.addEventListener(
    'DOMContentLoaded',
    () => {
      pellumRegion('voice-identity', { init });
      init();
    },
    { once: true },
  );
})();
