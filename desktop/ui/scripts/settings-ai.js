// Settings › Notes & AI, the parts the controller draws: the summary provider with its
// key and model, the speech model, the recording permissions, speaker separation and
// the usage report. The languages, words and About you are notes-settings.js's.
// A provider key is never shown back, kept in a field, or echoed from an error.
import { invoke, provide, regionCall, regionHas } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { readCheck } from './checks.js';
import { pellum, pellumBus, pellumWarn, screenEngineText, PellumNotice, errorInPlace, runTask } from './pellum.js';

(function () {
  'use strict';

  var byId = function (id) {
    return document.getElementById(id);
  };

  var PROVIDERS = [
    ['none', 'Off'],
    ['openrouter', 'OpenRouter'],
    ['openai', 'OpenAI'],
    ['anthropic', 'Anthropic'],
    ['ollama', 'Ollama'],
  ];
  var CLOUD = ['openai', 'openrouter', 'anthropic'];
  var LOGOS = {
    openrouter: 'assets/providers/openrouter.svg',
    openai: 'assets/providers/openai.svg',
    anthropic: 'assets/providers/anthropic.svg',
    ollama: 'assets/providers/ollama.svg',
  };
  var FALLBACK_MODELS = [
    { id: 'large-v3-turbo', label: 'Large v3 Turbo · most accurate · ~12x real time · 574 MB' },
    { id: 'small', label: 'Small · ~22x real time · 466 MB' },
    { id: 'base', label: 'Base · smaller · 142 MB' },
    { id: 'tiny', label: 'Tiny · smallest · 75 MB' },
  ];
  var KEY_ERRORS = {
    'summary.key_denied': 'Pellum wasn’t allowed to read this key from your keyring. Unlock your keyring when asked, then retry.',
    'summary.key_unavailable': 'Your keyring is unavailable right now. Retry, or paste your API key again.',
    'summary.key_corrupt': 'Pellum couldn’t read the saved key’s data. Replace it by pasting your API key again.',
    'summary.key_missing': 'Connect your API key to load available models.',
  };
  var CONNECT_SENTENCES = ['That key didn’t work', 'Paste an API key', 'Pellum couldn’t', 'Could not save the provider API key'];
  var KNOWN_SENTENCES = [
    'Pellum couldn’t',
    'Reconnect this provider',
    'Choose a',
    'Could not read',
    'Could not save the provider',
    'Provider catalog',
  ];

  var state = {
    provider: null, // the last provider state
    choice: 'none', // the provider the menu shows
    models: null, // the loaded catalogue of `choice`, or null
    drawRequest: 0,
    replacing: false,
    verifiedNow: {}, // provider → whether the connect of this page life verified the key
    speech: { catalog: null, saved: 'small', downloading: false, request: 0 },
    permissions: { rows: null, request: 0 },
    speaker: { setup: null, models: null, downloading: false, request: 0 },
    usageRequest: 0,
  };

  function nameOf(provider) {
    var found = PROVIDERS.find(function (p) {
      return p[0] === provider;
    });
    return found ? found[1] : String(provider || '');
  }

  function sentenceOf(error) {
    if (error && typeof error === 'object' && typeof error.message === 'string') return error.message;
    return typeof error === 'string' ? error : '';
  }

  function startsWithAny(text, starts) {
    return starts.some(function (s) {
      return text.indexOf(s) === 0;
    });
  }

  // Only the command's own sentences, and never one that repeats what was typed.
  function safeSentence(error, starts, fallback, typed) {
    var text = sentenceOf(error).trim();
    if (!text || !startsWithAny(text, starts)) return fallback;
    if (typed && text.indexOf(typed) !== -1) return fallback;
    return PellumErrors.text(text);
  }

  function setLine(id, text, tone) {
    var line = byId(id);
    if (!line) return;
    line.textContent = text || '';
    line.hidden = !text;
    if (tone) line.dataset.tone = tone;
    else delete line.dataset.tone;
  }

  function option(value, label) {
    var item = document.createElement('option');
    item.value = value;
    item.textContent = label;
    return item;
  }

  function clock() {
    var now = new Date();
    return String(now.getHours()).padStart(2, '0') + ':' + String(now.getMinutes()).padStart(2, '0');
  }

  // --- the summary provider ------------------------------------------------------

  function saved() {
    var s = state.provider || {};
    return { provider: typeof s.provider === 'string' && s.provider ? s.provider : 'none', model: s.model || '' };
  }

  function keySet(provider) {
    var s = state.provider || {};
    return !!(s.keySet && s.keySet[provider]);
  }

  function keyError(provider) {
    var s = state.provider || {};
    return s.keyError && s.keyError[provider] ? (s.keyErrorCode && s.keyErrorCode[provider]) || 'summary.key_error' : '';
  }

  function loadProvider() {
    return invoke('cmd_summary_provider_state').then(
      function (answer) {
        adoptProvider(answer);
      },
      function (error) {
        pellumWarn('summary provider', error);
      },
    );
  }

  function adoptProvider(answer) {
    if (!answer || typeof answer !== 'object') return;
    state.provider = answer;
    state.choice = saved().provider;
    state.replacing = false;
    drawProviderMenu();
    drawProvider();
  }

  function drawProviderMenu() {
    var menu = byId('set-provider');
    if (!menu) return;
    var current = saved().provider;
    var items = PROVIDERS.map(function (p) {
      return option(p[0], p[1]);
    });
    var known = PROVIDERS.some(function (p) {
      return p[0] === current;
    });
    if (!known) items.push(option(current, 'Custom · set in config file'));
    menu.replaceChildren.apply(menu, items);
    menu.value = state.choice;
  }

  function drawSavedLine() {
    var s = saved();
    var text;
    if (s.provider === 'none') {
      var hosted = regionHas('PellumAiNotes.enabled') && regionCall('PellumAiNotes.enabled');
      text = hosted
        ? 'Pellum AI notes write your meeting notes; turn them off in the card above. A provider key you add here is used instead.'
        : 'Automatic summaries are off.';
    } else {
      var known = PROVIDERS.some(function (p) {
        return p[0] === s.provider;
      });
      var label = known ? nameOf(s.provider) : 'Custom · set in config file';
      text = 'Saved: ' + label + ' · ' + (s.model || 'no model selected');
    }
    setLine('set-provider-saved', text);
    var logo = byId('set-provider-logo');
    if (logo) {
      var src = LOGOS[state.choice];
      logo.hidden = !src;
      if (src) logo.src = src;
      else logo.removeAttribute('src');
    }
  }

  // Redraws the fields of the chosen provider; a newer draw makes older answers void.
  function drawProvider() {
    var request = ++state.drawRequest;
    var choice = state.choice;
    state.models = null;
    drawSavedLine();
    drawKey(choice);
    drawServer(choice);
    var modelRow = byId('set-model-row');
    if (modelRow) modelRow.hidden = choice === 'none';
    drawSave();
    if (choice === 'none') {
      setLine('set-model-status', '');
      return Promise.resolve();
    }
    var menu = byId('set-model');
    if (CLOUD.indexOf(choice) !== -1 && !keySet(choice)) {
      // Asking would fail with a misleading network error.
      if (menu) {
        menu.replaceChildren(option('', 'Connect a key first'));
        menu.disabled = true;
      }
      setLine(
        'set-model-status',
        keyError(choice)
          ? 'Retry the keyring read, or paste your key again, to load models.'
          : 'Connect a key first to see available models.',
      );
      return Promise.resolve();
    }
    if (menu) {
      menu.replaceChildren(option('', 'Loading available models…'));
      menu.disabled = true;
    }
    setLine('set-model-status', '');
    return invoke('cmd_summary_models', { provider: choice }).then(
      function (answer) {
        if (request !== state.drawRequest) return;
        var models = (answer && Array.isArray(answer.models) ? answer.models : []).filter(function (m) {
          return m && typeof m.id === 'string' && m.id;
        });
        state.models = models;
        drawModels(choice, models);
      },
      function (error) {
        if (request !== state.drawRequest) return;
        if (menu) {
          menu.replaceChildren(option('', 'Models unavailable'));
          menu.disabled = true;
        }
        setLine(
          'set-model-status',
          safeSentence(error, KNOWN_SENTENCES, 'Could not load models. Check your connection and saved API key, then refresh.'),
          'error',
        );
        drawSave();
      },
    );
  }

  function drawModels(choice, models) {
    var menu = byId('set-model');
    if (!menu) return;
    var sorted = models.slice().sort(function (a, b) {
      if (!!a.recommended !== !!b.recommended) return a.recommended ? -1 : 1;
      return String(a.name || a.id).localeCompare(String(b.name || b.id));
    });
    var items = [option('', models.length ? 'Choose a model' : 'No models available')];
    var groups = [
      ['Recommended', sorted.filter((m) => m.recommended)],
      ['All models', sorted.filter((m) => !m.recommended)],
    ];
    groups.forEach(function (g) {
      if (!g[1].length) return;
      var group = document.createElement('optgroup');
      group.label = g[0];
      g[1].forEach(function (m) {
        var item = option(m.id, m.name || m.id);
        item.dataset.i18nSkip = '';
        group.append(item);
      });
      items.push(group);
    });
    menu.replaceChildren.apply(menu, items);
    menu.disabled = !models.length;
    var s = saved();
    menu.value = choice === s.provider && models.some((m) => m.id === s.model) ? s.model : '';
    var status;
    if (models.length) status = 'Models supplied by your provider. Choose one, then save.';
    else if (choice === 'ollama') status = 'No installed models found. Install a model in Ollama, then refresh.';
    else status = 'No models returned. Check your provider connection, then refresh.';
    setLine('set-model-status', status);
    drawSave();
  }

  // A local model server's address: where Pellum asks for its models and summaries.
  var DEFAULT_SERVER = 'http://localhost:11434';

  function drawServer(choice) {
    var row = byId('set-server-row');
    if (!row) return;
    row.hidden = choice !== 'ollama';
    var input = byId('set-server');
    var summarization = (state.settings && state.settings.summarization) || {};
    if (input && document.activeElement !== input)
      input.value = typeof summarization.ollama_url === 'string' && summarization.ollama_url ? summarization.ollama_url : DEFAULT_SERVER;
  }

  function saveServer() {
    var input = byId('set-server');
    if (!input) return Promise.resolve();
    var address = input.value.trim();
    if (!/^https?:\/\/[^\s/]+/.test(address)) {
      setLine('set-server-line', 'Enter an address such as http://localhost:11434.', 'error');
      return Promise.resolve();
    }
    return invoke('cmd_set_setting', { section: 'summarization', key: 'ollama_url', value: address }).then(
      function () {
        var settings = state.settings || {};
        state.settings = Object.assign({}, settings, { summarization: Object.assign({}, settings.summarization, { ollama_url: address }) });
        setLine('set-server-line', 'Saved. Pellum asks this server for its models.', 'done');
        return drawProvider();
      },
      function (error) {
        setLine('set-server-line', 'Couldn’t save the address: ' + PellumErrors.text(error), 'error');
      },
    );
  }

  function drawKey(choice) {
    var box = byId('set-provider-key');
    if (!box) return;
    box.replaceChildren();
    box.hidden = CLOUD.indexOf(choice) === -1;
    if (box.hidden) return;
    var hint = document.createElement('p');
    hint.className = 'settings-hint';
    hint.textContent = 'Your transcript and notes go to this provider for summaries. Audio stays on your computer.';
    box.append(hint);
    var name = nameOf(choice);
    var code = keyError(choice);
    if (code) {
      var row = document.createElement('div');
      row.className = 'settings-key-state';
      var text = document.createElement('p');
      text.id = 'set-key-error';
      text.textContent = KEY_ERRORS[code] || 'Pellum couldn’t read this key from your keyring. Retry, or paste your API key again.';
      var retry = document.createElement('button');
      retry.type = 'button';
      retry.className = 'btn';
      retry.id = 'set-key-retry';
      retry.textContent = 'Retry';
      retry.addEventListener('click', function () {
        runTask(retry, function () {
          return invoke('cmd_summary_retry_key', { provider: choice }).then(adoptProvider);
        });
      });
      row.append(text, retry);
      box.append(row);
      box.append(keyEntry(choice, false));
      return;
    }
    if (keySet(choice) && !state.replacing) {
      var connected = document.createElement('div');
      connected.className = 'settings-key-state';
      var title = document.createElement('strong');
      title.textContent = 'Connected';
      var line = document.createElement('p');
      line.id = 'set-key-line';
      var verified = state.verifiedNow[choice];
      line.textContent =
        verified === true
          ? name + ' key verified and saved in your keyring'
          : verified === false
            ? name + ' key saved · couldn’t verify it right now'
            : name + ' key saved in your keyring';
      var replace = document.createElement('button');
      replace.type = 'button';
      replace.className = 'btn';
      replace.id = 'set-key-replace';
      replace.textContent = 'Replace key';
      replace.addEventListener('click', function () {
        state.replacing = true;
        drawKey(choice);
        var input = byId('set-key-input');
        if (input) input.focus();
      });
      var remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'btn danger';
      remove.id = 'set-key-remove';
      remove.textContent = 'Remove key';
      remove.addEventListener('click', function () {
        runTask(remove, function () {
          return removeKey(choice);
        });
      });
      connected.append(title, line, replace, remove);
      box.append(connected);
      return;
    }
    box.append(keyEntry(choice, state.replacing));
  }

  function keyEntry(choice, cancellable) {
    var form = document.createElement('form');
    form.className = 'settings-key-entry';
    var label = document.createElement('label');
    label.htmlFor = 'set-key-input';
    label.textContent = 'API key';
    var input = document.createElement('input');
    input.type = 'password';
    input.id = 'set-key-input';
    input.autocomplete = 'off';
    input.spellcheck = false;
    var connect = document.createElement('button');
    connect.type = 'submit';
    connect.className = 'btn';
    connect.id = 'set-key-connect';
    connect.textContent = 'Connect';
    form.append(label, input, connect);
    if (cancellable) {
      var cancel = document.createElement('button');
      cancel.type = 'button';
      cancel.className = 'quiet-button';
      cancel.textContent = 'Cancel';
      cancel.addEventListener('click', function () {
        state.replacing = false;
        drawKey(choice);
      });
      form.append(cancel);
    }
    var status = document.createElement('p');
    status.className = 'status-line';
    status.id = 'set-key-status';
    status.setAttribute('role', 'status');
    status.hidden = true;
    form.append(status);
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      connectKey(choice, input, connect);
    });
    return form;
  }

  function connectKey(choice, input, button) {
    var key = input.value.trim();
    // The field never keeps what was typed, whatever happens next.
    input.value = '';
    if (!key) {
      setLine('set-key-status', 'Enter an API key to connect.', 'error');
      return Promise.resolve();
    }
    button.disabled = true;
    return invoke('cmd_summary_connect', { provider: choice, apiKey: key }).then(
      function (answer) {
        if (answer && typeof answer === 'object' && answer.keySet) state.provider = answer;
        else state.provider = Object.assign({}, state.provider, { keySet: Object.assign({}, (state.provider || {}).keySet, { [choice]: true }) });
        state.verifiedNow[choice] = answer && typeof answer.verified === 'boolean' ? answer.verified : undefined;
        state.replacing = false;
        PellumNotice(nameOf(choice) + ' connected.');
        return drawProvider().then(function () {
          if (state.models && state.models.length) setLine('set-model-status', 'Connected. Choose a model, then save.');
          var menu = byId('set-model');
          if (menu) menu.focus();
        });
      },
      function (error) {
        button.disabled = false;
        setLine(
          'set-key-status',
          safeSentence(error, CONNECT_SENTENCES, 'Could not connect. Check your API key and try again.', key),
          'error',
        );
      },
    );
  }

  function removeKey(choice) {
    return invoke('cmd_summary_disconnect', { provider: choice }).then(function (answer) {
      var wasSaved = saved().provider === choice;
      PellumNotice(
        nameOf(choice) + ' key removed.' + (wasSaved ? ' Notes won’t be summarized until you add a key or choose another provider.' : ''),
      );
      if (answer && typeof answer === 'object' && answer.keySet) adoptProvider(answer);
      else return loadProvider();
    });
  }

  // "Saved ✓" exactly when the menus match what is saved.
  function drawSave() {
    var button = byId('set-summary-save');
    var done = byId('set-summary-saved');
    if (!button || !done) return;
    var s = saved();
    var model = state.choice === 'none' ? '' : (byId('set-model') || {}).value || '';
    var same = state.choice === s.provider && (state.choice === 'none' || model === s.model);
    var inCatalogue =
      state.choice === 'none' ||
      (Array.isArray(state.models) &&
        state.models.some(function (m) {
          return m.id === model;
        }));
    done.hidden = !same;
    button.hidden = same;
    button.disabled = same || !inCatalogue;
  }

  function saveSummary() {
    var button = byId('set-summary-save');
    var provider = state.choice;
    var model = provider === 'none' ? '' : byId('set-model').value;
    return runTask(
      button,
      function () {
        return invoke('cmd_summary_select', { provider: provider, model: model }).then(
          function () {
            PellumNotice('Saved. Applies to your next meetings.');
            regionCall('refreshNotesSetupBanner');
            if (provider !== 'none') regionCall('writePendingNotes');
            return loadProvider();
          },
          function (error) {
            PellumNotice(
              safeSentence(error, KNOWN_SENTENCES, 'Could not save the selected model. Refresh models and try again.'),
              'error',
            );
          },
        );
      },
      { derived: drawSave },
    );
  }

  // --- the speech model ------------------------------------------------------------

  function openSpeechSetup(scroll) {
    var box = byId('set-speech-setup');
    if (!box) return;
    box.open = true;
    if (scroll) box.scrollIntoView({ block: 'start' });
  }

  function speechModels() {
    var catalog = state.speech.catalog;
    var models = catalog && Array.isArray(catalog.models) && catalog.models.length ? catalog.models : FALLBACK_MODELS;
    models = models.filter(function (m) {
      return m && typeof m.id === 'string';
    });
    var savedId = state.speech.saved;
    if (
      savedId &&
      !models.some(function (m) {
        return m.id === savedId;
      })
    )
      models = models.concat([{ id: savedId, label: savedId + ' · current' }]);
    return models;
  }

  function modelName(model) {
    return String((model && (model.label || model.id)) || '').split(' · ')[0];
  }

  function modelSize(model) {
    var found = /(\d+(?:\.\d+)?\s?[KMG]B)\b/.exec(String((model && model.label) || ''));
    return found ? found[1] : '';
  }

  function loadSpeechModels(settings, setup) {
    state.settings = settings || null;
    drawServer(state.choice);
    var request = ++state.speech.request;
    var transcription = (settings && settings.transcription) || {};
    drawSetupIntro(setup);
    return invoke('cmd_speech_model_catalog').then(
      function (catalog) {
        if (request !== state.speech.request) return;
        state.speech.catalog = catalog && typeof catalog === 'object' ? catalog : null;
        state.speech.saved = transcription.model || (state.speech.catalog && state.speech.catalog.selected) || 'small';
        drawSpeech(true);
      },
      function (error) {
        if (request !== state.speech.request) return;
        pellumWarn('speech models', error);
        state.speech.catalog = null;
        state.speech.saved = transcription.model || 'small';
        drawSpeech(true);
      },
    );
  }

  function drawSetupIntro(setup) {
    var ready = !!(setup && setup.hasModel);
    setLine(
      'set-speech-intro',
      ready
        ? 'Your local model is ready. Review audio access below before recording.'
        : 'Get a speech model before your first recording. Choose Finish setup on Today for audio access.',
    );
    var name = setup && (setup.modelName || setup.engine);
    setLine('set-summary-intro', ready ? 'Local transcription · ' + (name || 'model ready') : 'Download a local model before recording.');
  }

  function drawSpeech(reset) {
    var menu = byId('set-speech-model');
    if (!menu) return;
    var models = speechModels();
    var keep = reset ? state.speech.saved : menu.value || state.speech.saved;
    menu.replaceChildren.apply(
      menu,
      models.map(function (m) {
        return option(m.id, m.label || m.id);
      }),
    );
    menu.value = keep;
    if (menu.value !== keep && models.length) menu.value = models[0].id;
    drawSpeechButton();
    var catalog = state.speech.catalog || {};
    var wanted = catalog.selected || state.speech.saved;
    var used = catalog.effective;
    var find = function (id) {
      return models.find(function (m) {
        return m.id === id;
      });
    };
    setLine(
      'set-speech-mismatch',
      used && wanted && used !== wanted
        ? 'Recordings use ' + modelName(find(used) || { id: used }) + ' until ' + modelName(find(wanted) || { id: wanted }) + ' is downloaded. Choose Download to get it.'
        : '',
    );
  }

  function selectedSpeechModel() {
    var menu = byId('set-speech-model');
    var id = menu ? menu.value : '';
    return (
      speechModels().find(function (m) {
        return m.id === id;
      }) || { id: id, label: id }
    );
  }

  function drawSpeechButton() {
    var button = byId('set-speech-button');
    if (!button) return;
    var model = selectedSpeechModel();
    var catalog = state.speech.catalog || {};
    var inUse = model.id === (catalog.selected || state.speech.saved) && model.installed === true && catalog.effective === model.id;
    var size = modelSize(model);
    if (inUse) button.textContent = 'In use ✓';
    else if (model.installed !== true && size) button.textContent = 'Download · ' + size;
    else button.textContent = 'Use this model';
    button.disabled = inUse || state.speech.downloading;
    button.dataset.state = inUse ? 'in-use' : '';
  }

  function useSpeechModel() {
    var button = byId('set-speech-button');
    var model = selectedSpeechModel();
    var name = modelName(model);
    var size = modelSize(model);
    if (!model.id || state.speech.downloading) return Promise.resolve();
    state.speech.downloading = true;
    state.speech.downloadingId = model.id;
    button.disabled = true;
    setLine(
      'set-speech-status',
      model.installed === true || !size ? 'Checking the model…' : 'Downloading ' + name + ' · ' + size + '… You can keep using Pellum.',
      'progress',
    );
    return invoke('cmd_download_model', { model: model.id })
      .then(function () {
        return invoke('cmd_set_setting', { section: 'transcription', key: 'model', value: model.id });
      })
      .then(function () {
        return invoke('cmd_speech_model_catalog').catch(function () {
          return null;
        });
      })
      .then(
        function (catalog) {
          var entry =
            catalog && Array.isArray(catalog.models)
              ? catalog.models.find(function (m) {
                  return m && m.id === model.id;
                })
              : null;
          state.speech.downloading = false;
          setLine(
            'set-speech-status',
            entry && entry.verifiedDownload ? name + ' downloaded and checked. Your next recordings use it.' : 'Model downloaded and selected.',
            'done',
          );
          return Promise.resolve(regionCall('loadSettings')).catch(function (error) {
            pellumWarn('settings', error);
          });
        },
        function (error) {
          state.speech.downloading = false;
          setLine('set-speech-status', 'Couldn’t download the model: ' + PellumErrors.text(screenEngineText(sentenceOf(error) || error)), 'error');
          drawSpeechButton();
        },
      );
  }

  function onModelDownload(payload) {
    if (!state.speech.downloading) return;
    if (payload.model && state.speech.downloadingId && payload.model !== state.speech.downloadingId) return;
    var status = payload.status;
    if (status === 'complete') setLine('set-speech-status', 'Download complete.', 'progress');
    else if (status === 'failed')
      setLine('set-speech-status', payload.message ? PellumErrors.text(screenEngineText(payload.message)) : 'Could not download the model.', 'error');
    else {
      var pct = payload.percent;
      setLine(
        'set-speech-status',
        typeof pct === 'number' && Number.isFinite(pct) ? 'Downloading model · ' + Math.min(100, Math.round(pct)) + '%' : 'Downloading model…',
        'progress',
      );
    }
  }

  // --- permissions ----------------------------------------------------------------

  function rowsOf(answer) {
    var value = answer;
    if (typeof value === 'string') {
      try {
        value = JSON.parse(value);
      } catch (error) {
        return null;
      }
    }
    if (value && !Array.isArray(value) && Array.isArray(value.rows)) value = value.rows;
    return Array.isArray(value) ? value.filter((row) => row && typeof row.kind === 'string') : null;
  }

  function usable(row) {
    return !!row && (row.status === 'granted' || row.status === 'not_needed') && row.runtimeUsable === true;
  }

  // A read while another check runs waits for it (readCheck), saying it is checking; the
  // line under the rows then says what this read found, so it never disagrees with them.
  function loadPermissions() {
    var request = ++state.permissions.request;
    if (checkedLineShown()) setLine('set-permissions-checked', 'Checking…', 'progress');
    return readCheck('cmd_macos_permission_rows').then(
      function (answer) {
        if (request !== state.permissions.request) return 'stale';
        var rows = rowsOf(answer);
        if (!rows) {
          drawPermissionsFailed('Could not read the permission rows.');
          return drawChecked('unreadable');
        }
        state.permissions.rows = rows;
        drawPermissions();
        // Today's "Finish setup" also stands while either access is not usable.
        pellum.recordingAccess = { microphone: usable(permissionRow('microphone')), callAudio: usable(permissionRow('screenRecording')) };
        pellumBus.emit('recording-access', pellum.recordingAccess);
        return drawChecked(permissionsReady() ? 'ready' : 'attention');
      },
      function (error) {
        if (request !== state.permissions.request) return 'stale';
        drawPermissionsFailed(error);
        return drawChecked('failed');
      },
    );
  }

  function permissionRow(kind) {
    return (state.permissions.rows || []).find(function (r) {
      return r.kind === kind;
    });
  }

  function permissionsReady() {
    return usable(permissionRow('microphone')) && usable(permissionRow('screenRecording'));
  }

  function drawPermissionsFailed(error) {
    var line = byId('set-permissions-error');
    if (!line) return;
    errorInPlace(line, error, 'Could not check permissions');
    var retry = document.createElement('button');
    retry.type = 'button';
    retry.className = 'text-button';
    retry.textContent = 'Retry';
    retry.addEventListener('click', function () {
      loadPermissions();
    });
    line.append(retry);
  }

  var PERMISSION_ROWS = [
    ['microphone', 'Microphone', 'Your voice.'],
    ['screenRecording', 'Call audio', 'Other people on a call.'],
  ];

  function drawPermissions() {
    var list = byId('set-permissions');
    if (!list) return;
    var errorLine = byId('set-permissions-error');
    if (errorLine) {
      errorLine.hidden = true;
      errorLine.replaceChildren();
    }
    var rows = state.permissions.rows || [];
    list.replaceChildren.apply(
      list,
      PERMISSION_ROWS.map(function (shape) {
        var row = rows.find(function (r) {
          return r.kind === shape[0];
        });
        var item = document.createElement('li');
        item.className = 'settings-row settings-permission';
        item.dataset.kind = shape[0];
        var text = document.createElement('span');
        text.className = 'settings-row-text';
        var title = document.createElement('span');
        title.className = 'settings-row-title';
        title.textContent = shape[1];
        var desc = document.createElement('span');
        desc.className = 'settings-row-desc';
        desc.textContent = shape[2];
        text.append(title, desc);
        var pill = document.createElement('span');
        pill.className = 'settings-pill';
        var ok = usable(row);
        pill.dataset.tone = ok ? 'done' : 'attention';
        if (ok) pill.textContent = 'Ready';
        else if (row && row.restartRecommended) pill.textContent = 'Restart Pellum';
        else if (shape[0] === 'microphone' && row && row.status === 'denied') pill.textContent = 'Off';
        else pill.textContent = 'Not enabled';
        item.append(text, pill);
        if (!ok) {
          var help = document.createElement('span');
          help.className = 'settings-row-desc settings-permission-help';
          help.textContent =
            'Pellum asks for this access the first time you record. If it stays off after an update, check your desktop’s sound and privacy settings, then reopen Pellum.';
          text.append(help);
          // Only a row the desktop gave a settings link for can open it.
          if (row && typeof row.settingsUrl === 'string' && row.settingsUrl !== '') {
            var open = document.createElement('button');
            open.type = 'button';
            open.className = 'text-button';
            open.textContent = 'Open settings';
            var url = row.settingsUrl;
            open.addEventListener('click', function () {
              runTask(open, function () {
                return invoke('cmd_open_system_settings', { url: url });
              }, { leadIn: 'Couldn’t open settings' });
            });
            item.append(open);
          }
        }
        return item;
      }),
    );
  }

  function checkedLineShown() {
    var line = byId('set-permissions-checked');
    return !!line && !line.hidden;
  }

  // What a read found, on the line "Check access again" shows (once shown, every read
  // that draws the rows writes it).
  function drawChecked(outcome) {
    if (!checkedLineShown()) return outcome;
    var text =
      outcome === 'ready'
        ? 'Checked at ' + clock() + ' · all ready'
        : outcome === 'attention'
          ? 'Checked at ' + clock() + ' · something needs attention'
          : outcome === 'unreadable'
            ? 'Checked at ' + clock() + ' · couldn’t read the status'
            : 'Couldn’t check. Try again.';
    setLine('set-permissions-checked', text, outcome === 'ready' ? 'done' : outcome === 'attention' ? 'attention' : 'error');
    return outcome;
  }

  function checkAccessAgain() {
    setLine('set-permissions-checked', 'Checking…', 'progress');
    return loadPermissions();
  }

  // --- speaker separation ---------------------------------------------------------

  var SPEAKER = {
    ready: ['Ready', 'Speaker model ready. Voices are separated when a recording is processed.'],
    disabled: ['Off', 'Speaker separation is off.'],
    'models-missing': ['Needs download', 'Speaker models need setup. Download them once to tell voices apart.'],
    unsupported: ['Not available', 'Speaker separation is unavailable on this computer.'],
    'build-unavailable': ['Not available', 'Speaker separation isn’t included in this version.'],
  };
  var SPEAKER_OTHER = ['Not verified', 'Speaker setup could not be verified.'];
  // Missing files this build has no pinned address for can only be put in place by hand.
  var SPEAKER_BY_HAND = [
    'Needs model files',
    'Pellum can’t download speaker models in this version. Put the files below in the models folder, then choose Check again.',
  ];

  // Missing models: which files, where they go and whether this build can download them
  // come from the voice state, the answer People & Voice draws the same files from.
  function speakerModels() {
    return invoke('cmd_voice_identity_state').then(
      function (identity) {
        var models = identity && identity.speakerModels;
        return models && typeof models === 'object' ? models : {};
      },
      function () {
        return {};
      },
    );
  }

  function loadSpeakers() {
    var request = ++state.speaker.request;
    return invoke('cmd_speaker_setup').then(
      function (setup) {
        if (request !== state.speaker.request) return null;
        var answer = setup && typeof setup === 'object' ? setup : {};
        var models = answer.status === 'models-missing' ? speakerModels() : Promise.resolve(null);
        return models.then(function (found) {
          if (request !== state.speaker.request) return null;
          state.speaker.setup = answer;
          state.speaker.models = found;
          drawSpeakers();
          return answer;
        });
      },
      function () {
        if (request !== state.speaker.request) return null;
        state.speaker.setup = null;
        state.speaker.models = null;
        setLine('set-speaker-line', 'Could not check speaker setup. Choose Check again to try again.', 'error');
        setLine('set-speaker-pill', '');
        drawSpeakerFiles();
        return null;
      },
    );
  }

  function speakersByHand() {
    var setup = state.speaker.setup || {};
    return setup.status === 'models-missing' && !(state.speaker.models && state.speaker.models.downloadable === true);
  }

  function speakerEntry(setup) {
    if (setup && setup.status === 'models-missing' && speakersByHand()) return SPEAKER_BY_HAND;
    return (setup && SPEAKER[setup.status]) || SPEAKER_OTHER;
  }

  // The files to put in place and their folder, as People & Voice lists them.
  function drawSpeakerFiles() {
    var box = byId('set-speaker-models');
    if (!box) return;
    var models = state.speaker.models || {};
    var files = Array.isArray(models.missing) ? models.missing.map(String) : [];
    var folder = typeof models.folder === 'string' ? models.folder : '';
    box.hidden = !speakersByHand() || (!files.length && !folder);
    byId('set-speaker-models-files').replaceChildren.apply(
      byId('set-speaker-models-files'),
      files.map(function (file) {
        var item = document.createElement('li');
        var code = document.createElement('code');
        code.textContent = file;
        item.append(code);
        return item;
      }),
    );
    byId('set-speaker-models-folder').textContent = folder;
    byId('set-speaker-models-where').hidden = !folder;
  }

  function drawSpeakers() {
    var setup = state.speaker.setup || {};
    var entry = speakerEntry(setup);
    setLine('set-speaker-pill', entry[0]);
    var pill = byId('set-speaker-pill');
    if (pill) pill.dataset.tone = setup.status === 'ready' ? 'done' : 'attention';
    setLine('set-speaker-line', entry[1]);
    var detail = byId('set-speaker-detail');
    if (detail) detail.textContent = typeof setup.detail === 'string' ? setup.detail : '';
    var notice = byId('set-speaker-notice');
    if (notice)
      notice.textContent =
        typeof setup.identityNotice === 'string' && setup.identityNotice
          ? setup.identityNotice
          : 'Speaker labels can be renamed in a saved transcript. A ready model does not mean voices are identified.';
    var download = byId('set-speaker-download');
    if (download) {
      download.hidden = !((setup.status === 'models-missing' && !speakersByHand()) || state.speaker.downloading);
      download.disabled = state.speaker.downloading;
    }
    drawSpeakerFiles();
  }

  function downloadSpeakers() {
    var button = byId('set-speaker-download');
    state.speaker.downloading = true;
    drawSpeakers();
    setLine('set-speaker-status', 'Downloading speaker models…', 'progress');
    return invoke('cmd_download_speaker_models').then(
      function () {
        return loadSpeakers().then(function (setup) {
          state.speaker.downloading = false;
          drawSpeakers();
          if (!setup) setLine('set-speaker-status', 'Could not verify the model files. Choose Check setup to try again.', 'error');
          else if (setup.status === 'ready') setLine('set-speaker-status', 'Speaker model files installed and checked.', 'done');
          else setLine('set-speaker-status', 'Setup still needs attention. Check the status above.', 'attention');
        });
      },
      function (error) {
        state.speaker.downloading = false;
        drawSpeakers();
        setLine('set-speaker-status', 'Could not download speaker models: ' + PellumErrors.text(screenEngineText(sentenceOf(error) || error)), 'error');
      },
    ).finally(function () {
      if (button) button.disabled = false;
      drawSpeakers();
    });
  }

  function onSpeakerDownload(payload) {
    var status = payload.status;
    if (status === 'complete') setLine('set-speaker-status', 'Checking the downloaded model files…', 'progress');
    else if (status === 'failed') setLine('set-speaker-status', 'Could not download speaker models. Try again.', 'error');
    else {
      var pct = payload.percent;
      var bytes = payload.downloadedBytes;
      var text = 'Downloading speaker models';
      if (typeof pct === 'number' && Number.isFinite(pct)) text += ' · ' + Math.min(100, Math.round(pct)) + '%';
      else if (typeof bytes === 'number' && Number.isFinite(bytes)) text += ' · ' + (bytes / 1e6).toFixed(1) + ' MB downloaded';
      else text += '…';
      setLine('set-speaker-status', text, 'progress');
    }
  }

  function checkSpeakersAgain() {
    return loadSpeakers().then(function (setup) {
      var pill = setup ? speakerEntry(setup)[0] : 'not verified';
      setLine('set-speaker-status', 'Checked at ' + clock() + ' · ' + pill);
    });
  }

  // --- usage --------------------------------------------------------------------

  function labsHave(word) {
    var words = document.documentElement.dataset.labs;
    if (typeof words !== 'string') {
      try {
        words = window.localStorage.getItem('pellum.labs') || '';
      } catch (error) {
        words = '';
      }
    }
    return words.split(/[\s,]+/).indexOf(word) !== -1;
  }

  function cost(value) {
    return '$' + Number(value).toFixed(4);
  }

  function loadUsage() {
    if (!labsHave('usage')) return Promise.resolve();
    var request = ++state.usageRequest;
    return invoke('cmd_summary_usage').then(
      function (report) {
        if (request !== state.usageRequest) return;
        drawUsage(report || {});
      },
      function (error) {
        if (request !== state.usageRequest) return;
        var groups = byId('set-usage-groups');
        if (groups) groups.replaceChildren();
        setLine('set-usage-local', '');
        setLine('set-usage-notice', '');
        setLine('set-usage-total', safeSentence(error, KNOWN_SENTENCES, 'Usage unavailable. Try refreshing.'), 'error');
      },
    );
  }

  function drawUsage(report) {
    var n = Number(report.requests) || 0;
    var local = Number(report.local_requests) || 0;
    var unknown = Number(report.unknown_cost_requests) || 0;
    var tail;
    if (n === 0) tail = 'No activity yet';
    else if (local === n) tail = 'No API cost';
    else if (typeof report.reported_cost_usd !== 'number') tail = 'Cost unavailable';
    else tail = cost(report.reported_cost_usd) + ' reported cost';
    setLine('set-usage-total', n + ' requests · ' + tail);
    setLine('set-usage-local', local + ' local requests · no API cost. ' + unknown + ' requests with unknown cost.');
    setLine('set-usage-notice', typeof report.tracking_notice === 'string' ? report.tracking_notice : '');
    var list = byId('set-usage-groups');
    if (!list) return;
    var groups = Array.isArray(report.groups) ? report.groups : [];
    list.replaceChildren.apply(
      list,
      groups.map(function (g) {
        var item = document.createElement('li');
        var head = document.createElement('span');
        head.textContent = g.operation === 'dictation_polish' || g.operation === 'dictation' ? 'Dictation polishing' : 'Meeting summary';
        var what = document.createElement('span');
        what.dataset.i18nSkip = '';
        what.textContent = ' · ' + (g.provider || '') + ' · ' + (g.model || '') + ' — ' + (Number(g.requests) || 0) + ' requests';
        item.append(head, what);
        if (typeof g.input_tokens === 'number' && typeof g.output_tokens === 'number') {
          var tokens = document.createElement('span');
          tokens.className = 'settings-row-desc';
          tokens.textContent = g.input_tokens + ' input tokens · ' + g.output_tokens + ' output tokens';
          item.append(tokens);
        }
        var price = document.createElement('span');
        price.className = 'settings-row-desc';
        var requests = Number(g.requests) || 0;
        price.textContent =
          typeof g.reported_cost_usd === 'number'
            ? cost(g.reported_cost_usd) + ' reported'
            : requests > 0 && (Number(g.local_requests) || 0) === requests
              ? 'No API cost'
              : 'Cost unknown';
        item.append(price);
        return item;
      }),
    );
  }

  // --- wiring ----------------------------------------------------------------------

  function init() {
    var provider = byId('set-provider');
    if (provider)
      provider.addEventListener('change', function () {
        state.choice = provider.value;
        state.replacing = false;
        drawProvider();
      });
    var model = byId('set-model');
    if (model) model.addEventListener('change', drawSave);
    var refresh = byId('set-provider-refresh');
    if (refresh)
      refresh.addEventListener('click', function () {
        drawProvider();
      });
    var save = byId('set-summary-save');
    if (save) save.addEventListener('click', saveSummary);
    var server = byId('set-server-save');
    if (server) server.addEventListener('click', saveServer);
    var speech = byId('set-speech-model');
    if (speech) speech.addEventListener('change', drawSpeechButton);
    var speechButton = byId('set-speech-button');
    if (speechButton) speechButton.addEventListener('click', useSpeechModel);
    var check = byId('set-permissions-check');
    if (check) check.addEventListener('click', checkAccessAgain);
    var speaker = byId('set-speaker-download');
    if (speaker) speaker.addEventListener('click', downloadSpeakers);
    var speakerCheck = byId('set-speaker-check');
    if (speakerCheck) speakerCheck.addEventListener('click', checkSpeakersAgain);
    var usage = byId('set-usage-refresh');
    if (usage) usage.addEventListener('click', loadUsage);
    drawProviderMenu();
    drawSpeech(true);
  }

  provide({ PellumSettingsAi: Object.freeze({
    init: init,
    loadProvider: loadProvider,
    loadSpeechModels: loadSpeechModels,
    loadPermissions: loadPermissions,
    permissionsReady: permissionsReady,
    loadSpeakers: loadSpeakers,
    loadUsage: loadUsage,
    openSpeechSetup: openSpeechSetup,
    onModelDownload: onModelDownload,
    onSpeakerDownload: onSpeakerDownload,
  }) });
  // The window's focus rechecks the recording permissions while Settings shows.
  provide({ recheckRecordingPermissions: loadPermissions });
})();
