// The first-run setup dialog of the main window: Welcome, Audio, Transcription and
// Extras. Reading status never asks for access or starts a capture; every request is a
// click. A checkpoint in local storage lets setup resume after a restart.
import { invoke, listen, provide } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { readCheck } from './checks.js';
import { pellum, pellumBus, screenEngineText, errorInPlace } from './pellum.js';

(function () {
  'use strict';

  var byId = function (id) {
    return document.getElementById(id);
  };

  var SEEN_KEY = 'pellum.onboarding.v1';
  var CHECKPOINT_KEY = 'pellum.onboarding.checkpoint.v1';
  var STEPS = ['welcome', 'audio', 'transcription', 'extras'];
  var MODELS = [
    ['small', 'Small · ~22x real time · 466 MB'],
    ['base', 'Base · smaller · 142 MB'],
    ['tiny', 'Tiny · smallest · 75 MB'],
  ];
  var SHORTCUTS = {
    caps: { shortcut: 'CapsLock', keycode: 57 },
    combo: { shortcut: 'CmdOrCtrl+Shift+Space', keycode: -1 },
  };

  var s = {
    built: false,
    step: 'welcome',
    rows: null, // permission rows by kind, or null when the read failed
    setup: null,
    configuredModel: '',
    dictationModel: null,
    shortcut: null,
    readRequest: 0,
    changed: 0, // bumped by a request or download: an older read must not overwrite it
    asking: '',
    asked: {},
    downloading: false,
    chosenModel: '',
    feedback: {},
  };

  // --- storage (throwing storage counts as absent) -----------------------------------

  function stored(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (error) {
      return null;
    }
  }
  function store(key, value) {
    try {
      if (value === null) window.localStorage.removeItem(key);
      else window.localStorage.setItem(key, value);
    } catch (error) {
      // The dialog still closes; it may offer itself again next time.
    }
  }
  function checkpoint() {
    try {
      var value = JSON.parse(stored(CHECKPOINT_KEY) || '{}');
      return value && typeof value === 'object' ? value : {};
    } catch (error) {
      return {};
    }
  }
  function saveCheckpoint(changes) {
    store(CHECKPOINT_KEY, JSON.stringify(Object.assign(checkpoint(), changes)));
  }

  // --- reading -----------------------------------------------------------------------

  function parseRows(answer) {
    var value = answer;
    if (typeof value === 'string') {
      try {
        value = JSON.parse(value);
      } catch (error) {
        return null;
      }
    }
    if (value && !Array.isArray(value) && Array.isArray(value.rows)) value = value.rows;
    if (!Array.isArray(value)) return null;
    var rows = {};
    value.forEach(function (row) {
      if (row && typeof row.kind === 'string') rows[row.kind] = row;
    });
    return rows;
  }

  function usable(row) {
    return !!row && (row.status === 'granted' || row.status === 'not_needed') && row.runtimeUsable === true;
  }
  function awaitingRestart(row) {
    return !!row && !usable(row) && (row.restartRecommended === true || row.status === 'stale_or_restart_needed');
  }
  function blocked(row) {
    return !!row && (row.status === 'unsupported' || row.status === 'restricted' || row.status === 'unavailable');
  }

  function settle(promise) {
    return Promise.resolve(promise).then(
      function (value) {
        return { ok: true, value: value };
      },
      function (error) {
        return { ok: false, error: error };
      },
    );
  }

  // Reads everything together; only the newest read applies, and a read never
  // overwrites what a request or download changed while it ran.
  function read() {
    var request = ++s.readRequest;
    var changedAt = s.changed;
    var check = byId('onb-check');
    if (check) {
      check.textContent = 'Checking…';
      check.disabled = true;
    }
    return Promise.all([
      settle(readCheck('cmd_macos_permission_rows')),
      settle(invoke('cmd_needs_setup')),
      settle(invoke('cmd_get_settings')),
      settle(invoke('cmd_shortcut_status', { slot: 'dictation' })),
      settle(invoke('cmd_dictation_preferences')),
    ]).then(function (answers) {
      if (request !== s.readRequest) return;
      if (check) {
        check.textContent = 'Check again';
        check.disabled = false;
      }
      if (s.changed === changedAt) {
        s.rows = answers[0].ok ? parseRows(answers[0].value) : null;
        s.setup = answers[1].ok && answers[1].value && typeof answers[1].value === 'object' ? answers[1].value : null;
        s.setupFailed = !answers[1].ok;
      }
      if (answers[2].ok && answers[2].value) {
        var transcription = answers[2].value.transcription || {};
        s.configuredModel = typeof transcription.model === 'string' ? transcription.model : '';
        s.modelFolder = typeof transcription.model_path === 'string' ? transcription.model_path : '';
      }
      s.shortcut = answers[3].ok && answers[3].value && typeof answers[3].value === 'object' ? answers[3].value : null;
      preselectShortcut();
      var prefs = answers[4].ok && answers[4].value ? answers[4].value : null;
      s.dictationModel = prefs && prefs.model && typeof prefs.model === 'object' ? prefs.model : null;
      if (s.rows && usable(s.rows.screenRecording) && checkpoint().pendingRestart) saveCheckpoint({ pendingRestart: false });
      // A step found ready no longer shows the failure that came before the check; the
      // note about an unfinished model setup stays while that setup is unfinished.
      var found = { audio: audioReady(), transcription: modelReady() };
      STEPS.forEach(function (step) {
        var fb = s.feedback[step];
        if (fb && (fb.tone === 'error' || fb.tone === 'attention') && found[step]) delete s.feedback[step];
      });
      draw();
    });
  }

  // --- state ------------------------------------------------------------------------

  function audioReady() {
    return !!s.rows && usable(s.rows.microphone) && usable(s.rows.screenRecording);
  }
  function modelReady() {
    return !!(s.setup && s.setup.hasModel);
  }
  function ready() {
    return audioReady() && modelReady() && !s.downloading && !checkpoint().modelPending;
  }
  function stepDone(step) {
    if (step === 'welcome') return STEPS.indexOf(s.step) > 0;
    if (step === 'audio') return audioReady();
    if (step === 'transcription') return modelReady() && !checkpoint().modelPending;
    return false;
  }

  function firstIncomplete() {
    var cp = checkpoint();
    if (cp.pendingRestart) return 'audio';
    if (cp.modelPending) return 'transcription';
    if (!audioReady()) return 'audio';
    if (!modelReady()) return 'transcription';
    return 'extras';
  }

  function leftInProgress() {
    var cp = checkpoint();
    return stored(SEEN_KEY) === 'in-progress' || !!cp.permissionKind || !!cp.modelPending || !!cp.pendingRestart;
  }

  // --- drawing ----------------------------------------------------------------------

  function text(id, value, tone) {
    var node = byId(id);
    if (!node) return;
    node.textContent = value || '';
    node.hidden = !value;
    if (tone) node.dataset.tone = tone;
    else delete node.dataset.tone;
  }

  function feedback(value, tone) {
    s.feedback[s.step] = { value: value, tone: tone };
    text('onb-feedback', value, tone);
  }

  function draw() {
    if (!s.built) return;
    STEPS.forEach(function (step) {
      var panel = byId('onb-step-' + step);
      if (panel) panel.hidden = step !== s.step;
      var button = byId('onb-go-' + step);
      if (button) {
        if (step === s.step) button.setAttribute('aria-current', 'step');
        else button.removeAttribute('aria-current');
        button.dataset.done = String(stepDone(step));
      }
    });
    var fb = s.feedback[s.step];
    text('onb-feedback', fb ? fb.value : '', fb ? fb.tone : '');
    drawAudio();
    drawTranscription();
    drawExtras();
    drawFooter();
  }

  function accessStatus(kind, row) {
    if (!s.rows) return 'Could not check access. Choose Check again to retry.';
    if (!row) return 'Could not check access. Choose Check again to retry.';
    if (usable(row)) return 'Ready';
    if (awaitingRestart(row)) return 'Restart Pellum to use this access.';
    if (blocked(row)) return 'Access is unavailable on this computer.';
    if (kind === 'microphone' && row.status === 'denied') return 'Access is off. Allow Pellum to use the microphone in your desktop’s sound settings.';
    return 'Not enabled';
  }

  function drawAccessRow(kind, prefix, allowLabel) {
    var row = s.rows ? s.rows[kind] : null;
    var status = accessStatus(kind, row);
    text(prefix + '-status', status, status === 'Ready' ? 'done' : 'attention');
    text(
      prefix + '-hint',
      status === 'Not enabled' && s.asked[kind] ? 'Already allowed? After an update, quit and reopen Pellum.' : '',
    );
    var allow = byId(prefix + '-allow');
    if (allow) {
      allow.hidden = !s.rows || !row || usable(row) || awaitingRestart(row) || blocked(row);
      allow.textContent = s.asking === kind ? 'Waiting for your system…' : allowLabel;
      allow.disabled = !!s.asking;
    }
  }

  // The desktop's settings link of a row, when it gave one.
  function settingsLink(row) {
    return row && typeof row.settingsUrl === 'string' && row.settingsUrl !== '' ? row.settingsUrl : '';
  }

  function drawOpenSettings(id, kind) {
    var button = byId(id);
    if (!button) return;
    var row = s.rows ? s.rows[kind] : null;
    button.hidden = !settingsLink(row) || usable(row);
  }

  function openSettingsLink(kind) {
    var url = settingsLink(s.rows ? s.rows[kind] : null);
    if (!url) return Promise.resolve();
    return invoke('cmd_open_file', { path: url }).then(null, function (error) {
      errorInPlace(byId('onb-feedback'), error);
    });
  }

  function drawAudio() {
    drawOpenSettings('onb-mic-open', 'microphone');
    drawOpenSettings('onb-call-open', 'screenRecording');
    drawAccessRow('microphone', 'onb-mic', 'Allow microphone');
    drawAccessRow('screenRecording', 'onb-call', 'Allow call audio');
    text(
      'onb-restart-note',
      checkpoint().pendingRestart && !(s.rows && usable(s.rows.screenRecording))
        ? 'If Pellum asks you to, quit and reopen it. Your setup will resume here.'
        : '',
    );
  }

  function drawTranscription() {
    var menu = byId('onb-model');
    if (menu && !s.chosenModel) {
      var preferred = checkpoint().selectedModel || s.configuredModel;
      if (MODELS.some((m) => m[0] === preferred)) menu.value = preferred;
    }
    var pending = !!checkpoint().modelPending;
    var button = byId('onb-download');
    if (button) {
      button.textContent = s.downloading ? 'Please wait…' : pending ? 'Retry download and use model' : 'Download and use model';
      button.disabled = s.downloading;
    }
    var status;
    if (s.setupFailed) status = 'Could not check your speech model. Choose Check again to retry.';
    else if (modelReady()) status = 'Current model: ' + (s.setup.modelName || s.configuredModel || 'small') + ' · ready';
    else status = 'Download a local speech model to continue.';
    text('onb-model-status', status, modelReady() ? 'done' : 'attention');
    text('onb-model-pending', pending && !s.downloading ? 'Your previous model setup did not finish. Retry the selected model.' : '', 'attention');
    // A model file got another way (another computer, a slow link) can be put in place by hand.
    var manual = !modelReady() && !s.downloading && s.modelFolder && menu && menu.value;
    text('onb-model-manual', manual ? 'Already have the model file? Put it in ' + s.modelFolder + ' as ggml-' + menu.value + '.bin, then choose Check again.' : '');
  }

  // The menu starts at the shortcut the desktop has, until the person picks one.
  function preselectShortcut() {
    var menu = byId('onb-shortcut');
    var current = s.shortcut;
    if (!menu || s.chosenShortcut || !current || typeof current.shortcut !== 'string' || !current.shortcut) return;
    if (current.keycode === SHORTCUTS.caps.keycode || current.shortcut === SHORTCUTS.caps.shortcut) menu.value = 'caps';
    else if (current.shortcut === SHORTCUTS.combo.shortcut) menu.value = 'combo';
    else if (current.keycode !== 63) menu.value = 'custom';
  }

  function shortcutChoice() {
    var menu = byId('onb-shortcut');
    return menu ? menu.value : 'combo';
  }

  function dictationAccessesMissing() {
    var missing = [];
    var rows = s.rows || {};
    if (!usable(rows.accessibility)) missing.push('Accessibility');
    if (shortcutChoice() === 'caps' && !usable(rows.inputMonitoring)) missing.push('Input Monitoring');
    return missing;
  }

  function dictationModelReady() {
    return !!(s.dictationModel && s.dictationModel.ready);
  }

  function drawExtras() {
    var model = s.dictationModel;
    text('onb-dictation-model', model && model.name ? 'Dictation model: ' + model.name + (model.ready ? ' · ready' : ' · not ready') : '');
    var use = byId('onb-dictation-use');
    var recordingModel = (s.setup && s.setup.modelName) || s.configuredModel;
    if (use) use.disabled = !(modelReady() && MODELS.some((m) => m[0] === recordingModel));
    var choice = shortcutChoice();
    var rows = s.rows || {};
    text('onb-ax-status', accessStatus('accessibility', rows.accessibility), usable(rows.accessibility) ? 'done' : 'attention');
    var im = byId('onb-im-row');
    if (im) im.hidden = choice !== 'caps';
    text('onb-im-status', accessStatus('inputMonitoring', rows.inputMonitoring), usable(rows.inputMonitoring) ? 'done' : 'attention');
    drawOpenSettings('onb-ax-open', 'accessibility');
    drawOpenSettings('onb-im-open', 'inputMonitoring');
    var custom = choice === 'custom';
    var record = byId('onb-record-custom');
    if (record) record.hidden = !custom;
    var enable = byId('onb-enable-shortcut');
    if (enable) {
      enable.hidden = custom;
      if (!enable.dataset.busy) enable.textContent = s.shortcut && s.shortcut.enabled ? 'Save dictation shortcut' : 'Enable dictation shortcut';
    }
    var line;
    var missing = dictationAccessesMissing();
    if (custom)
      line = 'Press a function key on its own, or Ctrl, Alt or Super with another key. Pellum opens Dictation settings to record it.';
    else if (missing.length)
      line =
        'Before enabling dictation, allow ' +
        missing.join(' and ') +
        ' access. Return to Pellum and choose Check again. If Pellum asks for a restart, quit and reopen it first.';
    else if (!dictationModelReady()) line = 'Select a ready dictation model before enabling your shortcut.';
    else line = 'Dictation permissions and model are ready. You can enable your shortcut.';
    text('onb-dictation-readiness', line);
  }

  function drawFooter() {
    var isReady = ready();
    var last = s.step === 'extras';
    var next = byId('onb-next');
    if (next) {
      next.hidden = last;
      next.textContent = s.step === 'welcome' ? 'Get started' : 'Continue';
      next.classList.toggle('btn-primary', !isReady);
    }
    var done = byId('onb-done');
    if (done) {
      done.hidden = !(isReady || last);
      done.disabled = !isReady;
      done.classList.toggle('btn-primary', isReady);
    }
    var overall;
    if (s.downloading) overall = 'Downloading and selecting your speech model…';
    else if (isReady) overall = 'Permissions and speech model ready.';
    else if (checkpoint().modelPending) overall = 'Finish your selected speech model setup before recording calls.';
    else overall = 'Allow audio access and get a speech model to start recording.';
    text('onb-overall', overall, isReady ? 'done' : s.downloading ? 'progress' : '');
  }

  function go(step) {
    if (STEPS.indexOf(step) === -1) return;
    s.step = step;
    draw();
  }

  // --- actions --------------------------------------------------------------------

  function markInProgress() {
    store(SEEN_KEY, 'in-progress');
  }

  function ask(kind) {
    if (s.asking) return Promise.resolve();
    markInProgress();
    saveCheckpoint(kind === 'screenRecording' ? { permissionKind: kind, pendingRestart: true } : { permissionKind: kind });
    s.asking = kind;
    s.asked[kind] = true;
    s.changed++;
    draw();
    return invoke('cmd_pellum_request_permission', { kind: kind }).then(
      function (answer) {
        s.asking = '';
        var rows = parseRows(answer);
        if (!rows || !rows[kind]) {
          draw();
          feedback('Could not verify access. Choose Check again to retry.', 'error');
          return;
        }
        s.rows = Object.assign({}, s.rows || {}, rows);
        s.changed++;
        if (kind === 'screenRecording' && usable(rows[kind])) saveCheckpoint({ pendingRestart: false });
        draw();
        var row = rows[kind];
        if (usable(row)) feedback('Access is available.', 'done');
        else if (awaitingRestart(row)) feedback('Quit and reopen Pellum if your system asks you to.', 'attention');
        else feedback('Access is not enabled yet. Review the status above.', 'attention');
      },
      function (error) {
        s.asking = '';
        draw();
        errorInPlace(byId('onb-feedback'), error);
      },
    );
  }

  function downloadModel() {
    if (s.downloading) return Promise.resolve();
    var menu = byId('onb-model');
    var model = menu ? menu.value : 'small';
    markInProgress();
    saveCheckpoint({ selectedModel: model, modelPending: true });
    s.downloading = true;
    s.downloadModel = model;
    s.changed++;
    draw();
    feedback('Downloading the local speech model…', 'progress');
    var found = false;
    return invoke('cmd_download_model', { model: model })
      .then(function (answer) {
        // The host answers "Model '…' already downloaded" when it only found the file.
        found = typeof answer === 'string' && answer.indexOf('already downloaded') !== -1;
        feedback(found ? 'Selecting the model already on this computer…' : 'Selecting the downloaded model…', 'progress');
        return invoke('cmd_set_setting', { section: 'transcription', key: 'model', value: model });
      })
      .then(function () {
        feedback('Checking your selected model…', 'progress');
        s.downloading = false;
        return read();
      })
      .then(
        function () {
          if (modelReady()) {
            saveCheckpoint({ modelPending: false });
            feedback(found ? 'Speech model found on this computer, selected and checked.' : 'Speech model downloaded, selected and checked.', 'done');
          } else {
            feedback('The selected model could not be verified. Choose Check again or retry the model setup.', 'error');
          }
          draw();
        },
        function (error) {
          s.downloading = false;
          draw();
          feedback('Could not finish model setup: ' + PellumErrors.text(screenEngineText(reasonOf(error))), 'error');
        },
      );
  }

  // "Check again" also takes a model file put in place by hand as the transcription step
  // says (in the models folder, named for the model chosen there): found there while the
  // configured model (as the settings read gave it) is not ready, it becomes the selected
  // one, as a download would.
  function checkAgain() {
    var menu = byId('onb-model');
    var chosen = menu ? menu.value : '';
    if (s.downloading || modelReady() || !chosen || !s.configuredModel || chosen === s.configuredModel) return read();
    // A catalog that cannot be read finds nothing more than the check itself.
    return invoke('cmd_speech_model_catalog').then(
      function (catalog) {
        var models = catalog && Array.isArray(catalog.models) ? catalog.models : [];
        var placed = models.some(function (m) {
          return m && m.id === chosen && m.installed === true;
        });
        if (!placed) return read();
        return invoke('cmd_set_setting', { section: 'transcription', key: 'model', value: chosen }).then(
          function () {
            return read().then(function () {
              if (!modelReady()) return;
              saveCheckpoint({ selectedModel: chosen, modelPending: false });
              feedback('Speech model found on this computer, selected and checked.', 'done');
            });
          },
          function (error) {
            return read().then(function () {
              feedback('Could not finish model setup: ' + PellumErrors.text(screenEngineText(reasonOf(error))), 'error');
            });
          },
        );
      },
      function () {
        return read();
      },
    );
  }

  function reasonOf(error) {
    if (error && typeof error === 'object' && typeof error.message === 'string') return error.message;
    return error;
  }

  function onDownload(event) {
    var payload = (event && event.payload) || {};
    if (!s.downloading || (payload.model && payload.model !== s.downloadModel) || s.step !== 'transcription') return;
    if (payload.status === 'complete') feedback('Download received. Selecting and checking the model…', 'progress');
    else if (payload.status === 'failed')
      feedback('Could not download the model: ' + PellumErrors.text(screenEngineText(payload.message || 'The download did not finish.')), 'error');
    else {
      var pct = payload.percent;
      feedback(
        typeof pct === 'number' && Number.isFinite(pct)
          ? 'Downloading the local speech model · ' + Math.min(100, Math.round(pct)) + '%'
          : 'Downloading the local speech model…',
        'progress',
      );
    }
  }

  function useForDictation() {
    var model = (s.setup && s.setup.modelName) || s.configuredModel;
    return invoke('cmd_set_setting', { section: 'dictation', key: 'model', value: model })
      .then(function () {
        return invoke('cmd_set_setting', { section: 'dictation', key: 'backend', value: 'whisper' });
      })
      .then(function () {
        return invoke('cmd_dictation_preferences');
      })
      .then(
        function (prefs) {
          s.dictationModel = prefs && prefs.model && typeof prefs.model === 'object' ? prefs.model : null;
          draw();
          feedback(
            dictationModelReady() && s.dictationModel.name === model
              ? 'Dictation model selected and checked.'
              : 'Could not confirm the selected dictation model is ready. Check Dictation settings.',
            dictationModelReady() ? 'done' : 'attention',
          );
        },
        function (error) {
          errorInPlace(byId('onb-feedback'), error);
        },
      );
  }

  function enableShortcut() {
    var button = byId('onb-enable-shortcut');
    var choice = SHORTCUTS[shortcutChoice()];
    if (!choice || button.disabled) return Promise.resolve();
    button.disabled = true;
    button.dataset.busy = '1';
    button.textContent = 'Saving…';
    var finish = function () {
      delete button.dataset.busy;
      button.disabled = false;
      draw();
    };
    return read()
      .then(function () {
        if (dictationAccessesMissing().length || !dictationModelReady()) {
          finish();
          feedback('Dictation is not ready. Review its permissions and model, then check again.', 'attention');
          return;
        }
        return invoke('cmd_set_shortcut', { slot: 'dictation', enabled: true, shortcut: choice.shortcut, keycode: choice.keycode })
          .then(function () {
            return invoke('cmd_shortcut_status', { slot: 'dictation' });
          })
          .then(function (status) {
            s.shortcut = status && typeof status === 'object' ? status : null;
            finish();
            feedback(
              s.shortcut && s.shortcut.enabled === true && s.shortcut.shortcut === choice.shortcut
                ? 'Shortcut saved. To try it, focus a text field in another app and use your shortcut.'
                : 'Could not confirm the selected shortcut is enabled. Choose Check again or retry.',
              s.shortcut && s.shortcut.enabled ? 'done' : 'attention',
            );
          });
      })
      .catch(function (error) {
        finish();
        errorInPlace(byId('onb-feedback'), error);
      });
  }

  // --- opening and closing ------------------------------------------------------------

  function dialog() {
    return byId('onb-dialog');
  }

  function isOpen() {
    var d = dialog();
    return !!(d && d.open);
  }

  function open() {
    var d = dialog();
    if (!d || !build()) return;
    var resuming = leftInProgress();
    if (resuming) markInProgress();
    s.step = 'welcome';
    s.feedback = {};
    if (!d.open) {
      if (typeof d.showModal === 'function') d.showModal();
      else d.setAttribute('open', '');
    }
    draw();
    var later = byId('onb-later');
    if (later) later.focus();
    return read().then(function () {
      if (resuming && isOpen()) go(firstIncomplete());
    });
  }

  // `how`: "deferred" or "seen".
  function close(how) {
    var d = dialog();
    if (!d || !d.open) return;
    if (how === 'seen') {
      store(SEEN_KEY, 'seen');
      store(CHECKPOINT_KEY, null);
    } else {
      store(SEEN_KEY, 'deferred');
    }
    if (typeof d.close === 'function') d.close();
    else d.removeAttribute('open');
    window.dispatchEvent(new CustomEvent('pellum:setup-changed', { detail: { state: how } }));
  }

  function routeToSettings(detail) {
    close('deferred');
    window.dispatchEvent(new CustomEvent('pellum:setup-settings', { detail: detail }));
  }

  function recordingNow() {
    var status = (typeof pellum !== 'undefined' && pellum.status) || {};
    return !!(status.recording || status.starting || status.stopping);
  }

  // Opens by itself only for someone who has neither finished nor put it off, when no
  // other dialog is up and nothing records. Settles once it has decided, not once the
  // opened dialog has read its rows: the page's start waits for that decision.
  function start(options) {
    build();
    var auto = !!(options && (options.auto || options.canAutoOpen));
    var state = stored(SEEN_KEY);
    if (!auto || state === 'seen' || state === 'deferred') return;
    if (recordingNow() || document.querySelector('dialog[open]')) return;
    // A desktop that reports nothing left to set up is not interrupted.
    return invoke('cmd_needs_setup').then(
      function (setup) {
        if (!leftInProgress() && setup && setup.needsSetup === false && setup.hasModel === true) return;
        if (recordingNow() || document.querySelector('dialog[open]')) return;
        if (typeof pellum !== 'undefined' && pellum.view !== 'home' && pellum.view !== 'saved') return;
        open();
      },
      function () {
        if (!recordingNow() && !document.querySelector('dialog[open]')) open();
      },
    );
  }

  function suspend() {
    if (isOpen()) close('deferred');
  }

  function build() {
    if (s.built) return true;
    var d = dialog();
    if (!d) return false;
    s.built = true;
    var menu = byId('onb-model');
    if (menu && !menu.childElementCount)
      MODELS.forEach(function (m) {
        var item = document.createElement('option');
        item.value = m[0];
        item.textContent = m[1];
        menu.append(item);
      });
    if (menu)
      menu.addEventListener('change', function () {
        s.chosenModel = menu.value;
        drawTranscription();
      });
    STEPS.forEach(function (step) {
      var button = byId('onb-go-' + step);
      if (button)
        button.addEventListener('click', function () {
          go(step);
        });
    });
    var on = function (id, handler) {
      var node = byId(id);
      if (node) node.addEventListener('click', handler);
    };
    on('onb-mic-allow', function () {
      ask('microphone');
    });
    on('onb-call-allow', function () {
      ask('screenRecording');
    });
    [
      ['onb-mic-open', 'microphone'],
      ['onb-call-open', 'screenRecording'],
      ['onb-ax-open', 'accessibility'],
      ['onb-im-open', 'inputMonitoring'],
    ].forEach(function (pair) {
      on(pair[0], function () {
        openSettingsLink(pair[1]);
      });
    });
    on('onb-download', downloadModel);
    on('onb-dictation-use', useForDictation);
    on('onb-enable-shortcut', enableShortcut);
    on('onb-calendars', function () {
      routeToSettings({ tab: 'tab-calendars' });
    });
    on('onb-record-custom', function () {
      routeToSettings({ tab: 'tab-dictation', recordShortcut: true });
    });
    on('onb-check', checkAgain);
    on('onb-later', function () {
      close('deferred');
    });
    on('onb-next', function () {
      go(STEPS[Math.min(STEPS.indexOf(s.step) + 1, STEPS.length - 1)]);
    });
    on('onb-done', function () {
      if (ready()) close('seen');
    });
    var shortcut = byId('onb-shortcut');
    if (shortcut)
      shortcut.addEventListener('change', function () {
        s.chosenShortcut = true;
        draw();
      });
    // Escape closes as put off; the dialog's own cancel would skip the bookkeeping.
    d.addEventListener('cancel', function (event) {
      event.preventDefault();
      close('deferred');
    });
    window.addEventListener('focus', function () {
      if (isOpen() && !s.asking && !s.downloading) read();
    });
    listen('download-model', onDownload);
    pellumBus.on('status', function (status) {
      if (status && (status.recording || status.starting)) suspend();
    });
    return true;
  }

  provide({ PellumOnboarding: Object.freeze({
    start: start,
    init: start,
    open: open,
    suspend: suspend,
    isOpen: isOpen,
  }) });
})();
