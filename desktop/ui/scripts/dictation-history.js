// Recovery audio in the review editor: listening to a dictation's saved recording,
// previewing a new transcription of it, accepting that transcript and deleting the audio.
// A preview never pastes and never changes the history by itself. Also the history list's
// delivery labels and its recovery filter.
import { invoke, provide, provided, regionCall } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { $, setDisabled } from './console-core.js';
import { dictationHistory } from './console-dictation.js';

(function () {
  if (!document.getElementById('dict-recovery')) return;

  const RECOVERY_OUTCOMES = new Set(['failed', 'blocked', 'recovered']);
  const outcomeOf = (r) => (r && r.insertion && typeof r.insertion.outcome === 'string' ? r.insertion.outcome : '');
  const hasText = (t) => typeof t === 'string' && t.trim() !== '';

  function needsRecovery(record) {
    return Boolean(record && (record.recoveryAudioPath || RECOVERY_OUTCOMES.has(outcomeOf(record))));
  }

  function deliveryLabel(record) {
    const outcome = outcomeOf(record);
    const verified = Boolean(record && record.insertion && record.insertion.verified);
    if (outcome === 'typed') return verified ? 'Inserted in destination' : 'Insertion unverified';
    if (outcome === 'pasted') return verified ? 'Pasted in destination' : 'Insertion unverified';
    if (outcome === 'copied') return 'Copied only';
    if (outcome === 'recovered') return 'Recovered · not pasted';
    if (outcome === 'failed' || outcome === 'blocked') return 'Needs recovery';
    if (record && record.recoveryAudioPath && !hasText(record.cleanedText)) return 'Audio saved · needs transcription';
    return 'Saved locally';
  }

  const el = {
    box: $('dict-recovery'),
    title: $('dict-recovery-title'),
    listen: $('dict-recovery-listen'),
    preview: $('dict-recovery-preview'),
    audio: $('dict-recovery-audio'),
    candidate: $('dict-recovery-candidate'),
    saved: $('dict-recovery-saved'),
    fresh: $('dict-recovery-new'),
    message: $('dict-recovery-message'),
    accept: $('dict-recovery-accept'),
    keep: $('dict-recovery-keep'),
    confirm: $('dict-recovery-confirm'),
    remove: $('dict-recovery-delete'),
    keepAudio: $('dict-recovery-keep-audio'),
    status: $('dict-recovery-status'),
    reviewText: $('dict-review-text'),
  };

  const state = { record: null, revision: 0, candidate: null, busy: false, loaded: false };

  function say(target, message, { outside = false, error = false } = {}) {
    if (outside) target.setAttribute('data-i18n-skip', '');
    else target.removeAttribute('data-i18n-skip');
    target.textContent = message || '';
    target.hidden = !message;
    target.classList.toggle('error', error);
  }
  const status = (message, opts) => say(el.status, message, opts);
  const failure = (e) => status(PellumErrors.text(e), { error: true });

  function reviewDraft() {
    return Boolean(provided('OrvaneDictation') && provided('OrvaneDictation').hasReviewDraft());
  }

  function paint() {
    const b = state.busy;
    for (const btn of [el.listen, el.preview, el.keep, el.remove, el.keepAudio]) setDisabled(btn, b);
    setDisabled(el.accept, b || !state.candidate || reviewDraft());
  }

  function stopAudio() {
    try {
      el.audio.pause();
    } catch (e) {
      // Nothing was playing.
    }
  }
  function unloadAudio() {
    stopAudio();
    el.audio.removeAttribute('src');
    el.audio.hidden = true;
    el.audio.controls = false;
    state.loaded = false;
  }

  function hidePreview() {
    state.candidate = null;
    el.candidate.hidden = true;
    el.fresh.value = '';
  }

  // A new selection (or none): everything from the last one is dropped.
  function select(record) {
    state.revision++;
    state.record = record && typeof record === 'object' ? record : null;
    state.busy = false;
    hidePreview();
    el.confirm.hidden = true;
    el.reviewText.readOnly = false;
    unloadAudio();
    status('');
    const audio = Boolean(state.record && state.record.recoveryAudioPath);
    el.box.hidden = !audio;
    el.title.textContent = 'Saved recovery audio';
    el.listen.hidden = !audio;
    el.preview.hidden = !audio;
    paint();
  }
  function reset() {
    if (state.record || state.busy) select(null);
  }

  // Whether a result that started at `revision` may still change the screen.
  function current(revision) {
    const reviewOpen = !$('dict-review').hidden;
    const visible = provided('OrvaneDictation') ? provided('OrvaneDictation').isTabVisible() && provided('OrvaneDictation').pane() === 'recent' : true;
    return revision === state.revision && reviewOpen && visible;
  }

  function begin(message) {
    state.busy = true;
    paint();
    status(message);
    return state.revision;
  }
  function finish(revision) {
    if (revision !== state.revision) return false;
    state.busy = false;
    paint();
    return true;
  }

  function listen() {
    if (!state.record || state.busy) return Promise.resolve();
    const record = state.record;
    const revision = begin('Loading saved audio…');
    const loaded = state.loaded
      ? Promise.resolve()
      : invoke('cmd_dictation_audio', { id: record.id }).then((uri) => {
          if (typeof uri !== 'string' || !uri.startsWith('data:audio/wav;base64,')) {
            return Promise.reject('Pellum could not load this recovery recording.');
          }
          if (!current(revision)) return undefined;
          el.audio.src = uri;
          state.loaded = true;
          return undefined;
        });
    return loaded
      .then(() => {
        if (!current(revision)) return undefined;
        if (el.audio.ended) el.audio.currentTime = 0;
        return Promise.resolve(el.audio.play()).then(
          () => current(revision) && status('Playing saved recovery audio.'),
          () => {
            if (!current(revision)) return;
            el.audio.hidden = false;
            el.audio.controls = true;
            status('Audio is ready. Press Play to listen.');
          },
        );
      })
      .catch((e) => current(revision) && failure(e))
      .finally(() => finish(revision));
  }
  el.audio.addEventListener('ended', () => state.loaded && status('Finished playing saved audio.'));
  el.audio.addEventListener('error', () => {
    if (state.loaded) status('Could not play this audio. The recording is still saved for recovery.', { error: true });
  });

  function preview() {
    if (!state.record || state.busy) return Promise.resolve();
    const record = state.record;
    stopAudio();
    hidePreview();
    const revision = begin('Transcribing saved audio on this computer…');
    return invoke('cmd_reprocess_dictation', { id: record.id, previewOnly: true })
      .then((result) => {
        if (!current(revision)) return;
        if (!result || !hasText(result.candidateId) || !hasText(result.text)) {
          status('The recovery preview is unavailable. Your saved transcript was kept.', { error: true });
          return;
        }
        state.candidate = { candidateId: result.candidateId, text: result.text, message: result.message };
        const savedText = hasText(record.cleanedText) ? record.cleanedText : hasText(record.rawText) ? record.rawText : '';
        say(el.saved, savedText || 'No transcript is saved yet.', { outside: Boolean(savedText) });
        el.fresh.value = result.text;
        paintMessage();
        el.candidate.hidden = false;
        status('');
        el.fresh.focus();
      })
      .catch((e) => current(revision) && failure(e))
      .finally(() => finish(revision));
  }

  function paintMessage() {
    if (!state.candidate) return;
    if (reviewDraft()) say(el.message, 'Your review has edits. Restore its saved text before accepting a new transcript.');
    else say(el.message, hasText(state.candidate.message) ? state.candidate.message : '', { outside: true });
  }
  document.addEventListener('orvane:dictation-review-edited', () => {
    paintMessage();
    paint();
  });

  function accept() {
    if (!state.candidate || state.busy || reviewDraft()) return Promise.resolve();
    const record = state.record;
    const { candidateId } = state.candidate;
    el.reviewText.readOnly = true;
    const revision = begin('Saving recovered transcript…');
    return invoke('cmd_accept_dictation_recovery', { candidateId })
      .then(
        (answer) => {
          if (!current(revision)) return undefined;
          hidePreview();
          const message = typeof answer === 'string' ? answer : '';
          return Promise.resolve(regionCall('loadRecentDictations')).then(() => {
            if (!current(revision)) return;
            const fresh = (typeof dictationHistory === 'object' ? dictationHistory.records : []).find((r) => r.id === record.id);
            if (fresh && provided('OrvaneDictation')) {
              provided('OrvaneDictation').refreshReview(fresh.cleanedText || fresh.rawText || '', fresh);
              status(message, { outside: true });
            } else {
              el.reviewText.readOnly = false;
              status('The transcript was saved, but this history entry could not be refreshed. Refresh Recent to review it.');
            }
          });
        },
        (e) => {
          if (!current(revision)) return;
          el.reviewText.readOnly = false;
          failure(e);
        },
      )
      .finally(() => finish(revision));
  }

  function askDelete() {
    stopAudio();
    el.confirm.hidden = false;
    status('');
    el.keepAudio.focus();
  }
  function removeAudio() {
    if (!state.record || state.busy) return Promise.resolve();
    const record = state.record;
    stopAudio();
    const revision = begin('Deleting saved audio…');
    return invoke('cmd_delete_dictation_audio', { id: record.id })
      .then(
        (answer) => {
          if (!current(revision)) return undefined;
          hidePreview();
          el.confirm.hidden = true;
          unloadAudio();
          el.listen.hidden = true;
          el.preview.hidden = true;
          el.title.textContent = 'Recovery audio deleted';
          status(typeof answer === 'string' ? answer : '', { outside: true });
          return regionCall('loadRecentDictations');
        },
        (e) => current(revision) && failure(e),
      )
      .finally(() => finish(revision));
  }

  el.listen.addEventListener('click', listen);
  el.preview.addEventListener('click', preview);
  el.accept.addEventListener('click', accept);
  el.keep.addEventListener('click', () => {
    hidePreview();
    paint();
    status('Saved transcript kept.');
  });
  el.remove.addEventListener('click', removeAudio);
  el.keepAudio.addEventListener('click', () => {
    el.confirm.hidden = true;
    status('Saved audio kept.');
  });

  document.addEventListener('orvane:dictation-review-source', (ev) => {
    const record = ev.detail || null;
    if (record !== state.record) select(record);
  });

  // A history row's Listen, Preview transcription and Delete audio open the record in the
  // review editor first; a refusal there (unsaved changes to another text) stops them.
  function act(action, record) {
    if (!record || !provided('OrvaneDictation')) return Promise.resolve();
    const sameRecord = state.record && state.record.id === record.id;
    if (!sameRecord || $('dict-review').hidden) {
      const opened = provided('OrvaneDictation').edit(record.cleanedText || record.rawText || '', record);
      if (!opened) return Promise.resolve();
    }
    if (!state.record || state.record.id !== record.id) select(record);
    if (action === 'listen') return listen();
    if (action === 'preview') return preview();
    if (action === 'delete') return Promise.resolve(askDelete());
    return Promise.resolve();
  }

  provide({ OrvaneDictationHistory: Object.freeze({ needsRecovery, deliveryLabel, act, reset }) });
})();
