// The "AI & Privacy" tab's sections that connect the user's AI tools: the Coach with its
// first-run introduction, automatic summaries and their providers, the post-record
// hook, the vault and the agent of the Recall panel. Writes go through single-key
// settings writes unless a dedicated command exists; provider keys are sent once and
// never shown or kept by the page.
import { invoke, listen, provide, regionCall, shell } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import {
  $,
  anyOverlayOpen,
  closeOverlay,
  consoleBus,
  consoleState,
  consoleUsed,
  consoleWarn,
  givesWay,
  isOverlayOpen,
  openOverlay,
  setClass,
  setData,
  setDisabled,
  setHidden,
  setText,
} from './console-core.js';
import { ConsoleSettings } from './console-settings.js';

const ConsoleSettingsAi = (() => {
  const {
    settingsSection,
    rereadSettings,
    writeSetting,
    isToggleOn,
    paintToggle,
    bindToggle,
    paintStatus,
    paintOutsideStatus,
    setSelectValue,
    paintTextField,
    screenShareHidingSupported,
  } = ConsoleSettings;

  const LOCAL_SERVER_URL = 'http://localhost:11434';
  const OLLAMA_DOWNLOAD_URL = 'https://ollama.com/download/linux';
  const DEFAULT_LOCAL_MODEL = 'llama3.2';
  const COACH_SAVED_MS = 1800;
  const COACH_INTRO_RETRY_MS = 2500;
  const COACH_INTRO_RETRIES = 3;

  const OPENAI_COMPATIBLE_PRESETS = {
    local: { url: `${LOCAL_SERVER_URL}/v1`, model: DEFAULT_LOCAL_MODEL, env: '' },
    openrouter: { url: 'https://openrouter.ai/api/v1', model: 'openai/gpt-4o-mini', env: '' },
    vercel: { url: 'https://ai-gateway.vercel.sh/v1', model: 'openai/gpt-4o-mini', env: '' },
    cloudflare: {
      url: 'https://gateway.ai.cloudflare.com/v1/<account_id>/<gateway_id>/compat',
      model: 'openai/gpt-4o-mini',
      env: '',
    },
  };
  const CLOUDFLARE_HOST = 'gateway.ai.cloudflare.com';
  const LOCAL_HOSTS = ['localhost', '127.0.0.1', '0.0.0.0', '::1', '[::1]'];

  const BYPASS_FLAGS = { claude: '--dangerously-skip-permissions', codex: '--dangerously-bypass-approvals-and-sandbox' };
  const ALL_BYPASS_FLAGS = Object.values(BYPASS_FLAGS);
  const AGENT_FLAG_PLACEHOLDERS = {
    claude: 'e.g. --model sonnet',
    codex: 'e.g. --model gpt-5-codex',
    opencode: 'e.g. --model openai/gpt-5.5',
    pi: 'optional; leave blank to use Pi /model',
    gemini: 'e.g. --model gemini-2.5-pro',
  };
  const AGENT_FLAG_HELP = {
    opencode: 'OpenCode works best with provider/model flags like --model openai/gpt-5.5.',
    pi: 'Pi uses its own /login and /model settings. If GitHub Copilot reports that personal access tokens are unsupported, refresh Pi auth with /login instead of adding a PAT here.',
    codex: 'Codex uses --dangerously-bypass-approvals-and-sandbox for full auto-approval.',
    claude: 'Claude supports --dangerously-skip-permissions and model selection flags.',
  };

  let coachView = null;
  let coachSavedTimer = null;
  let coachSetupRunning = false;
  let coachIntroSeenHere = false;
  let coachIntroChecking = false; // a check of the introduction is reading or waiting
  let installedAgents = null;

  // ---------------------------------------------------------------- placing the sections

  function placeAiSections() {
    const sections = $('settings-ai-sections');
    const panel = $('settings-panel-ai');
    if (sections && panel && sections.parentElement !== panel) panel.append(sections);
  }

  function outsideSpan(text) {
    const span = document.createElement('span');
    span.setAttribute('data-i18n-skip', '');
    span.textContent = text;
    return span;
  }

  function paintAll(selector, fn) {
    for (const el of document.querySelectorAll(selector)) fn(el);
  }

  // ---------------------------------------------------------------- Coach

  function coachSetupText(view) {
    const message = view && view.guidedSetup && typeof view.guidedSetup.message === 'string' ? view.guidedSetup.message : '';
    return message || 'Coach needs a small on-device AI model to run privately on your computer.';
  }

  function paintCoachSettings(view) {
    if (!view || typeof view !== 'object') return;
    coachView = view;
    paintToggle($('coach-enabled'), Boolean(view.enabled));
    paintToggle($('coach-critical-only'), view.criticalNotificationsOnly !== false);
    paintTextField($('coach-goal'), typeof view.meetingGoal === 'string' ? view.meetingGoal : '');
    setSelectValue(
      $('coach-arming'),
      ['automatic', 'ask-each-meeting', 'off'].includes(view.armingBehavior) ? view.armingBehavior : 'ask-each-meeting',
    );
    const cloud = Boolean(view.cloudConfigured);
    setHidden($('coach-model-cloud-row'), !cloud);
    const useCloud = cloud && view.modelChoice === 'cloud';
    $('coach-model-cloud').checked = useCloud;
    $('coach-model-device').checked = !useCloud;
    paintCoachSetupCards();
    paintAll('.coach-use-cloud', (b) => setHidden(b, !cloud));
    const note = $('coach-cloud-note');
    setHidden(note, !view.cloudNote);
    if (view.cloudNote && note.textContent !== view.cloudNote) note.replaceChildren(outsideSpan(view.cloudNote));
    setText(
      $('coach-advanced'),
      `Provider: ${view.advancedProvider || 'unknown'} • Model: ${view.advancedModel || 'unknown'}`,
    );
  }

  function paintCoachSetupCards() {
    const view = coachView || {};
    const ready = Boolean(view.localModelReady);
    setHidden($('coach-setup-card'), ready || !$('coach-model-device').checked);
    setHidden($('coach-intro-setup'), ready);
    const text = coachSetupText(view);
    paintAll('.coach-setup-text', (el) => {
      if (el.textContent !== text) el.replaceChildren(view.guidedSetup && view.guidedSetup.message ? outsideSpan(text) : text);
    });
  }

  function coachPayload() {
    return {
      enabled: isToggleOn($('coach-enabled')),
      meetingGoal: $('coach-goal').value,
      modelChoice: $('coach-model-cloud').checked ? 'cloud' : 'on-device',
      armingBehavior: $('coach-arming').value,
      criticalNotificationsOnly: isToggleOn($('coach-critical-only')),
    };
  }

  function paintCoachSaveStatus(text, tone) {
    clearTimeout(coachSavedTimer);
    paintStatus($('coach-save-status'), text, tone);
  }

  async function saveCoachSettings({ turnedOn = false } = {}) {
    const status = $('coach-save-status');
    paintCoachSaveStatus('Saving…');
    try {
      const view = await invoke('cmd_set_coach_settings', { settings: coachPayload() });
      paintCoachSettings(view);
      paintCoachSaveStatus('Saved', 'ok');
      coachSavedTimer = setTimeout(() => paintStatus(status, ''), COACH_SAVED_MS);
      if (turnedOn && view && view.onboardingSeen === false && !coachIntroSeenHere) openCoachIntroduction();
    } catch (error) {
      clearTimeout(coachSavedTimer);
      const span = outsideSpan(PellumErrors.text(error) || 'Pellum could not save your Coach settings.');
      status.replaceChildren(span);
      setData(status, 'tone', 'error');
      try {
        paintCoachSettings(await invoke('cmd_get_coach_settings'));
      } catch (readError) {
        // The user's inputs stay as they are.
      }
    }
  }

  async function setUpCoachModel() {
    if (coachSetupRunning) return;
    coachSetupRunning = true;
    paintAll('.coach-setup-run', (b) => {
      setText(b, 'Setting up…');
      setDisabled(b, true);
    });
    paintAll('.coach-setup-status', (el) => paintStatus(el, 'Preparing private, on-device coaching…'));
    try {
      const view = await invoke('cmd_setup_coach_model');
      paintCoachSettings(view);
      paintAll('.coach-setup-status', (el) => paintStatus(el, 'Coach is ready on this computer.', 'ok'));
      paintCoachSaveStatus('On-device model ready', 'ok');
    } catch (error) {
      const text = PellumErrors.text(error) || 'Coach setup could not finish. Try again.';
      paintAll('.coach-setup-status', (el) => {
        el.replaceChildren(outsideSpan(text));
        setData(el, 'tone', 'error');
      });
    } finally {
      coachSetupRunning = false;
      paintAll('.coach-setup-run', (b) => {
        setText(b, 'Set up on-device');
        setDisabled(b, false);
      });
    }
  }

  function onCoachSetupProgress(event) {
    const payload = (event && event.payload) || {};
    if (typeof payload.message !== 'string' || !payload.message) return;
    paintAll('.coach-setup-status', (el) => paintStatus(el, payload.message));
  }

  function useCloudCoach() {
    if (!coachView || !coachView.cloudConfigured) return;
    $('coach-model-cloud').checked = true;
    paintCoachSetupCards();
    saveCoachSettings();
  }

  function openCoachDownloadPage(event) {
    const card = event.currentTarget.closest('.settings-card');
    Promise.resolve()
      .then(() => regionCall('openRenderedLink', OLLAMA_DOWNLOAD_URL))
      .catch(() => {
        const status = card && card.querySelector('.coach-setup-status');
        paintStatus(status, 'Pellum could not open the download page. Try again.', 'error');
      });
  }

  // ---------------------------------------------------------------- Coach introduction

  function openCoachIntroduction() {
    paintCoachSetupCards();
    // Linux cannot keep a window out of a shared screen: the page says so instead.
    if (!screenShareHidingSupported()) {
      setText(
        $('coach-intro-private'),
        'Coach shows its guidance only on your screen. On Linux, Pellum cannot hide its windows from screen sharing, so share a single window instead of your whole screen.',
      );
    }
    openOverlay('coach-intro-overlay');
    $('coach-intro-later').focus();
  }

  function closeCoachIntroduction() {
    if (!isOverlayOpen('coach-intro-overlay')) return;
    closeOverlay('coach-intro-overlay');
    coachIntroSeenHere = true;
    if (coachView) coachView.onboardingSeen = true;
    invoke('cmd_mark_coach_onboarding_seen').catch((error) => consoleWarn('could not remember the Coach introduction', error));
  }

  function openCoachSettingsFromIntroduction() {
    closeCoachIntroduction();
    const loading = ConsoleSettings.openSettings({ tab: 'ai' });
    const toggle = $('coach-enabled');
    toggle.focus();
    toggle.scrollIntoView({ block: 'center' });
    return loading;
  }

  // Shown once, after start-up, when the user has not seen it, has not yet used this
  // console and nothing else is open; an open overlay postpones it a few times. A check
  // asked for while one is under way joins it, so two callers never add up to more retries.
  function checkCoachIntroduction() {
    if (coachIntroChecking) return Promise.resolve();
    coachIntroChecking = true;
    return tryCoachIntroduction(COACH_INTRO_RETRIES).then((waiting) => {
      coachIntroChecking = waiting;
    });
  }

  // Answers true while a retry is pending.
  async function tryCoachIntroduction(retriesLeft) {
    if (coachIntroSeenHere) return false;
    if (!coachView) {
      try {
        paintCoachSettings(await invoke('cmd_get_coach_settings'));
      } catch (error) {
        consoleWarn('could not read the Coach settings', error);
        return false;
      }
    }
    if (!coachView || coachView.onboardingSeen !== false || coachIntroSeenHere || consoleUsed()) return false;
    if (isOverlayOpen('coach-intro-overlay')) return false;
    if (!anyOverlayOpen()) {
      openCoachIntroduction();
      givesWay('coach-intro-overlay', closeCoachIntroduction);
      return false;
    }
    if (retriesLeft <= 0) return false;
    setTimeout(() => {
      tryCoachIntroduction(retriesLeft - 1).then((waiting) => {
        coachIntroChecking = waiting;
      });
    }, COACH_INTRO_RETRY_MS);
    return true;
  }

  // ---------------------------------------------------------------- summaries

  function summaryEngine(s) {
    const engine = s.engine === 'openai_compatible' ? 'openai-compatible' : s.engine;
    return ['none', 'auto', 'agent', 'ollama', 'openai-compatible', 'claude', 'openai'].includes(engine) ? engine : 'none';
  }

  function urlHost(url) {
    try {
      return new URL(url).hostname || url;
    } catch (e) {
      return url;
    }
  }

  function inferPreset(url) {
    for (const name of ['local', 'openrouter', 'vercel']) if (url === OPENAI_COMPATIBLE_PRESETS[name].url) return name;
    if (url.includes(CLOUDFLARE_HOST)) return 'cloudflare';
    return 'custom';
  }

  function endpointIsLocal(s) {
    if (typeof s.openai_compatible_endpoint_is_local === 'boolean') return s.openai_compatible_endpoint_is_local;
    return LOCAL_HOSTS.includes(urlHost(s.openai_compatible_base_url || ''));
  }

  // What the OpenAI-compatible rows say, from one snapshot (first match wins).
  function openAiCompatibleState(s) {
    const url = (s.openai_compatible_base_url || '').trim();
    const model = (s.openai_compatible_model || '').trim();
    const env = (s.openai_compatible_api_key_env || '').trim();
    const keyOffered = Boolean(env) || !endpointIsLocal(s);
    const keychainKey = Boolean(s.openai_compatible_keychain_key_set);
    const keyAvailable = Boolean(s.openai_compatible_key_set) || keychainKey;
    // The program names the store; without a name it is the desktop's login keyring.
    const storage = s.openai_compatible_key_storage_label || 'the login keyring';
    const host = urlHost(url);
    let connection;
    if (!url) connection = 'Paste a connection URL before automatic summaries can use this backend.';
    else if (/[<>]/.test(url)) connection = 'Replace the placeholder account/gateway values in the URL.';
    else if (!model) connection = 'Enter the model name your server or gateway expects.';
    else if (!env && !keyOffered) connection = 'Local mode: no Authorization header will be sent.';
    else if (!env && keychainKey)
      connection = `Ready. Pellum will send summaries to ${host} using ${model} with a key saved in ${storage}.`;
    else if (!env) connection = 'No key configured. Save one if this endpoint requires auth, or leave it blank for local/private servers.';
    else if (!keyAvailable) connection = s.openai_compatible_key_status_message || 'Paste an API key to unlock this cloud gateway.';
    else if (keychainKey)
      connection = `Ready. Pellum will send summaries to ${host} using ${model} with a key saved in ${storage}.`;
    else connection = `Ready. Pellum will send summaries to ${host} using ${model}.`;
    let key;
    if (!keyOffered) key = 'No key needed for local servers.';
    else if (keychainKey) key = `Saved in ${storage}.`;
    else if (!env) key = 'Optional for custom endpoints. Save a key if this gateway requires one.';
    else if (s.openai_compatible_keychain_supported === false)
      key = 'Keyring storage is unavailable here. Use the env var fallback below.';
    else key = s.openai_compatible_key_status_message || 'Paste a key once. Pellum stores it securely.';
    return {
      url,
      model,
      env,
      keyOffered,
      keychainKey,
      keychainSupported: s.openai_compatible_keychain_supported !== false,
      connection,
      key,
    };
  }

  function summaryStatusLine(s, engine) {
    switch (engine) {
      case 'auto':
        return 'Advanced: Pellum will auto-detect an installed agent CLI for pipeline summaries.';
      case 'agent':
        return `Using: ${s.agent_command || 'claude'} — no API key needed, uses your existing subscription`;
      case 'ollama':
        return s.ollama_reachable
          ? `Ollama reachable (${s.ollama_model || DEFAULT_LOCAL_MODEL})`
          : `Ollama not reachable at ${s.ollama_url || LOCAL_SERVER_URL}`;
      case 'openai-compatible':
        return openAiCompatibleState(s).connection;
      case 'claude':
        return s.anthropic_key_set ? 'API key set' : 'ANTHROPIC_API_KEY not found in environment';
      case 'openai':
        return s.openai_key_set ? 'API key set' : 'OPENAI_API_KEY not found in environment';
      default:
        return '';
    }
  }

  function paintSummaries() {
    const s = settingsSection('summarization');
    const engine = summaryEngine(s);
    setSelectValue($('summary-engine'), engine);
    paintAll('#settings-summaries .summary-rows', (rows) => setHidden(rows, rows.dataset.engine !== engine));
    paintStatus($('summary-status'), summaryStatusLine(s, engine));
    paintAgentCommand(s);
    paintTextField($('summary-ollama-url'), s.ollama_url || '');
    paintTextField($('summary-ollama-model'), s.ollama_model || '');
    paintOpenAiCompatible(s);
  }

  function agentNames() {
    return (installedAgents || []).map((a) => (a && typeof a.name === 'string' ? a.name : '')).filter(Boolean);
  }

  function fillSelect(select, entries, value) {
    const wanted = entries.map(([v, label]) => `${v}\u0000${label}`).join('\u0001');
    if (select.dataset.filled !== wanted) {
      select.replaceChildren(
        ...entries.map(([v, label]) => {
          const option = document.createElement('option');
          option.value = v;
          option.textContent = label;
          return option;
        }),
      );
      select.dataset.filled = wanted;
    }
    setSelectValue(select, value);
  }

  function paintAgentCommand(s) {
    const command = s.agent_command || 'claude';
    const names = agentNames();
    const entries = names.map((n) => [n, n]);
    if (!names.includes(command)) entries.push([command, `${command} (custom)`]);
    fillSelect($('summary-agent-command'), entries, command);
    paintStatus($('summary-agent-status'), names.includes(command) ? 'Installed' : 'Custom command');
  }

  function paintOpenAiCompatible(s) {
    const state = openAiCompatibleState(s);
    setSelectValue($('summary-oc-preset'), inferPreset(state.url));
    paintTextField($('summary-oc-url'), state.url);
    paintTextField($('summary-oc-model'), state.model);
    paintTextField($('summary-oc-env'), state.env);
    paintStatus($('summary-oc-status'), state.connection);
    if ($('summary-oc-key-status').dataset.busy !== 'true') paintStatus($('summary-oc-key-status'), state.key);
    setDisabled($('summary-oc-key'), !state.keyOffered);
    setDisabled($('summary-oc-save'), !state.keyOffered || !state.keychainSupported);
    setDisabled($('summary-oc-forget'), !state.keychainKey);
  }

  async function rereadAndPaintSummaries() {
    try {
      await rereadSettings();
    } catch (error) {
      consoleWarn('could not re-read the settings', error);
    }
    paintSummaries();
  }

  async function loadInstalledAgents() {
    try {
      const list = await invoke('cmd_list_agents');
      installedAgents = Array.isArray(list) ? list : [];
    } catch (error) {
      consoleWarn('could not list the agents', error);
      installedAgents = installedAgents || [];
    }
    return installedAgents;
  }

  function writeSummarySetting(key, value) {
    return writeSetting('summarization', key, value);
  }

  async function writeTrimmedWithDefault(input, key, fallback, statusEl) {
    const value = input.value.trim() || fallback;
    input.value = value;
    try {
      await writeSummarySetting(key, value);
    } catch (error) {
      if (statusEl) paintOutsideStatus(statusEl, error);
      else consoleWarn(`could not save summarization.${key}`, error);
      return false;
    }
    return true;
  }

  async function changeOllamaField(input, key, fallback) {
    const status = $('summary-ollama-status');
    if (!(await writeTrimmedWithDefault(input, key, fallback, status))) return;
    await rereadAndPaintSummaries();
    paintStatus(
      status,
      settingsSection('summarization').ollama_reachable ? 'Reachable' : 'Not reachable — is Ollama running?',
      settingsSection('summarization').ollama_reachable ? 'ok' : 'warn',
    );
  }

  async function choosePreset() {
    const preset = OPENAI_COMPATIBLE_PRESETS[$('summary-oc-preset').value];
    if (!preset) return;
    try {
      await writeSummarySetting('openai_compatible_base_url', preset.url);
      await writeSummarySetting('openai_compatible_model', preset.model);
      await writeSummarySetting('openai_compatible_api_key_env', preset.env);
    } catch (error) {
      paintOutsideStatus($('summary-oc-status'), error);
      return;
    }
    $('summary-oc-url').value = preset.url;
    $('summary-oc-model').value = preset.model;
    $('summary-oc-env').value = preset.env;
    await rereadAndPaintSummaries();
  }

  async function saveOpenAiCompatibleKey() {
    const input = $('summary-oc-key');
    const status = $('summary-oc-key-status');
    const key = input.value.trim();
    if (!key) {
      paintStatus(status, 'Paste an API key first.', 'warn');
      input.focus();
      return;
    }
    status.dataset.busy = 'true';
    paintStatus(status, 'Saving securely...');
    setDisabled($('summary-oc-save'), true);
    try {
      await invoke('cmd_set_openai_compatible_api_key', { apiKey: key });
      input.value = '';
      delete status.dataset.busy;
      await rereadAndPaintSummaries();
    } catch (error) {
      delete status.dataset.busy;
      paintOutsideStatus(status, error);
      setDisabled($('summary-oc-save'), false);
    }
  }

  async function forgetOpenAiCompatibleKey() {
    const status = $('summary-oc-key-status');
    status.dataset.busy = 'true';
    paintStatus(status, 'Forgetting saved key...');
    try {
      await invoke('cmd_clear_openai_compatible_api_key');
      $('summary-oc-key').value = '';
      delete status.dataset.busy;
      await rereadAndPaintSummaries();
    } catch (error) {
      delete status.dataset.busy;
      paintOutsideStatus(status, error);
    }
  }

  // ---------------------------------------------------------------- hook

  function paintHook() {
    const hook = settingsSection('hooks').post_record || '';
    paintTextField($('hook-post-record'), hook);
    if (hook) paintStatus($('hook-status'), 'Active. Transcript path is appended on every recording.', 'ok');
  }

  function changeHook() {
    const value = $('hook-post-record').value;
    writeSetting('hooks', 'post_record', value).then(
      () => paintStatus($('hook-status'), value.trim() ? 'Active. Transcript path is appended on every recording.' : 'Disabled.', value.trim() ? 'ok' : null),
      (error) => paintOutsideStatus($('hook-status'), error),
    );
  }

  // ---------------------------------------------------------------- vault

  async function loadVaultStatus() {
    let vault;
    try {
      vault = await invoke('cmd_vault_status');
    } catch (error) {
      consoleWarn('could not read the vault status', error);
      return;
    }
    paintVault(vault || {});
  }

  function paintVault(vault) {
    const status = $('vault-status');
    const button = $('vault-setup');
    const row = $('vault-unlink-row');
    if (vault.enabled && vault.status === 'healthy') {
      status.replaceChildren(outsideSpan(vault.detail || ''));
      setData(status, 'tone', 'ok');
      setText(button, 'Reconfigure');
      setClass(button, 'settings-button secondary');
      setText($('vault-path'), `${vault.strategy || ''}: ${vault.path || ''}`);
      setHidden(row, false);
    } else if (vault.enabled) {
      status.replaceChildren(outsideSpan(vault.detail || ''));
      setData(status, 'tone', 'warn');
      setText(button, 'Fix');
      setClass(button, 'settings-button');
      setText($('vault-path'), vault.path || '');
      setHidden(row, false);
    } else {
      paintStatus(status, 'Not configured. Meetings stay in your meetings folder — connect a vault to see them in Obsidian.');
      setText(button, 'Set Up Vault');
      setClass(button, 'settings-button');
      setHidden(row, true);
    }
  }

  async function setUpVault() {
    const button = $('vault-setup');
    const status = $('vault-status');
    let folder;
    try {
      folder = await shell.dialog.open({ directory: true, multiple: false, title: 'Select your vault folder' });
    } catch (error) {
      consoleWarn('the folder picker failed', error);
      return;
    }
    if (Array.isArray(folder)) folder = folder[0];
    if (typeof folder !== 'string' || !folder) return;
    const label = button.textContent;
    setText(button, 'Configuring...');
    setDisabled(button, true);
    try {
      const answer = await invoke('cmd_vault_setup', { path: folder });
      status.replaceChildren(outsideSpan((answer && answer.detail) || ''));
      setData(status, 'tone', 'ok');
      setText(button, label);
      await loadVaultStatus();
    } catch (error) {
      setText(button, label);
      status.replaceChildren(document.createTextNode('Error: '), outsideSpan(PellumErrors.text(error)));
      setData(status, 'tone', 'error');
    } finally {
      setDisabled(button, false);
    }
  }

  function unlinkVault() {
    invoke('cmd_vault_unlink').then(loadVaultStatus, (error) => {
      consoleWarn('could not unlink the vault', error);
      loadVaultStatus();
    });
  }

  // ---------------------------------------------------------------- Recall agent

  function selectedAgent() {
    return $('agent-select').value || settingsSection('assistant').agent || 'claude';
  }

  // The stored arguments as the switch (the agent's own bypass flag) and the rest.
  function splitAgentArgs(agent, args) {
    const list = Array.isArray(args) ? args.map(String) : typeof args === 'string' ? args.split(/\s+/).filter(Boolean) : [];
    const own = BYPASS_FLAGS[agent];
    return {
      bypass: Boolean(own) && list.includes(own),
      extras: list.filter((a) => !ALL_BYPASS_FLAGS.includes(a)),
    };
  }

  // The arguments to write: bypass flags of other agents dropped, the agent's own flag
  // first when the switch is on.
  function composeAgentArgs(agent, field, switchOn) {
    const tokens = field.split(/\s+/).filter(Boolean);
    const own = BYPASS_FLAGS[agent];
    const foreign = tokens.some((t) => ALL_BYPASS_FLAGS.includes(t) && t !== own);
    const bypass = Boolean(own) && (switchOn || tokens.includes(own));
    const extras = tokens.filter((t) => !ALL_BYPASS_FLAGS.includes(t));
    return {
      args: bypass ? [own, ...extras] : extras,
      bypass,
      extras,
      removed: foreign || (switchOn && !own),
    };
  }

  function paintAgentFlags(agent, bypass, extras) {
    const own = BYPASS_FLAGS[agent];
    setHidden($('agent-bypass-row'), !own);
    paintToggle($('agent-bypass'), Boolean(own) && bypass);
    setText(
      $('agent-bypass-hint'),
      !own
        ? ''
        : bypass
          ? 'The agent will run without asking for approval. Takes effect next session.'
          : 'The agent will ask before running tools like file edits and shell commands.',
    );
    const field = $('agent-flags');
    const text = extras.join(' ');
    if (document.activeElement !== field && field.value !== text) field.value = text;
    field.setAttribute('placeholder', AGENT_FLAG_PLACEHOLDERS[agent] || 'e.g. --model <provider/model>');
    setText($('agent-flag-count'), `${extras.length} flag(s)`);
    setText($('agent-flags-help'), AGENT_FLAG_HELP[agent] || 'Use CLI flags supported by the selected agent.');
  }

  function paintRecallAgent() {
    const assistant = settingsSection('assistant');
    const agent = assistant.agent || 'claude';
    const names = agentNames();
    const entries = names.map((n) => [n, n]);
    if (!names.includes(agent)) entries.push([agent, agent]);
    fillSelect($('agent-select'), entries, agent);
    setText($('agent-count'), `${names.length} agent(s) installed`);
    const { bypass, extras } = splitAgentArgs(agent, assistant.agent_args);
    setHidden($('agent-flags-removed'), true);
    paintAgentFlags(agent, bypass, extras);
  }

  async function saveAgentFlags() {
    const agent = selectedAgent();
    const composed = composeAgentArgs(agent, $('agent-flags').value, isToggleOn($('agent-bypass')));
    $('agent-flags').value = composed.extras.join(' ');
    paintAgentFlags(agent, composed.bypass, composed.extras);
    setHidden($('agent-flags-removed'), !composed.removed);
    try {
      await writeSetting('assistant', 'agent_args', composed.args.join(' '));
      if (consoleState.settings && consoleState.settings.assistant) consoleState.settings.assistant.agent_args = composed.args;
    } catch (error) {
      consoleWarn('could not save the agent flags', error);
    }
  }

  async function changeAgent() {
    const agent = selectedAgent();
    try {
      await writeSetting('assistant', 'agent', agent);
      if (consoleState.settings && consoleState.settings.assistant) consoleState.settings.assistant.agent = agent;
    } catch (error) {
      consoleWarn('could not save the Recall agent', error);
    }
    await saveAgentFlags();
    await loadRecallReadiness();
    // The Recall panel re-applies its mode rule for the new agent.
    consoleBus.emit('recall-agent', agent);
  }

  async function loadRecallReadiness() {
    try {
      const readiness = await invoke('cmd_recall_chat_readiness');
      setHidden($('agent-terminal-row'), !(readiness && readiness.nativeAvailable));
    } catch (error) {
      setHidden($('agent-terminal-row'), true);
    }
  }

  // ---------------------------------------------------------------- painting and wiring

  async function paintAiSections() {
    paintHook();
    paintSummaries();
    paintRecallAgent();
    await loadInstalledAgents();
    paintSummaries();
    paintRecallAgent();
    loadRecallReadiness();
  }

  function wireAiSections() {
    placeAiSections();

    // Coach
    $('coach-how-it-works').addEventListener('click', openCoachIntroduction);
    bindToggle($('coach-enabled'), (on) => saveCoachSettings({ turnedOn: on }));
    bindToggle($('coach-critical-only'), () => saveCoachSettings());
    $('coach-goal').addEventListener('change', () => saveCoachSettings());
    $('coach-arming').addEventListener('change', () => saveCoachSettings());
    for (const radio of document.querySelectorAll('input[name="coach-model"]')) {
      radio.addEventListener('change', () => {
        paintCoachSetupCards();
        saveCoachSettings();
      });
    }
    paintAll('.coach-setup-run', (b) => b.addEventListener('click', setUpCoachModel));
    paintAll('.coach-use-cloud', (b) => b.addEventListener('click', useCloudCoach));
    paintAll('.coach-download', (b) => b.addEventListener('click', openCoachDownloadPage));
    listen('coach:setup-progress', onCoachSetupProgress).catch((error) => consoleWarn('could not follow the Coach set-up', error));

    // Coach introduction: it handles its own Escape before the page's layer rules.
    const intro = $('coach-intro-overlay');
    intro.addEventListener('click', (event) => {
      if (event.target === intro) closeCoachIntroduction();
    });
    $('coach-intro-later').addEventListener('click', closeCoachIntroduction);
    $('coach-intro-settings').addEventListener('click', openCoachSettingsFromIntroduction);
    document.addEventListener(
      'keydown',
      (event) => {
        if (event.key !== 'Escape' || !isOverlayOpen('coach-intro-overlay')) return;
        event.preventDefault();
        event.stopImmediatePropagation();
        closeCoachIntroduction();
      },
      true,
    );

    // Summaries
    $('summary-engine').addEventListener('change', async (event) => {
      const engine = event.target.value;
      paintAll('#settings-summaries .summary-rows', (rows) => setHidden(rows, rows.dataset.engine !== engine));
      try {
        await writeSummarySetting('engine', engine);
      } catch (error) {
        paintOutsideStatus($('summary-status'), error);
        return;
      }
      await rereadAndPaintSummaries();
    });
    $('summary-agent-command').addEventListener('change', async (event) => {
      try {
        await writeSummarySetting('agent_command', event.target.value);
      } catch (error) {
        paintOutsideStatus($('summary-agent-status'), error);
        return;
      }
      await loadInstalledAgents();
      const installed = agentNames().includes(event.target.value);
      await rereadAndPaintSummaries();
      paintStatus($('summary-agent-status'), installed ? 'Installed' : 'Not found on this machine');
    });
    $('summary-ollama-url').addEventListener('change', (e) => changeOllamaField(e.target, 'ollama_url', LOCAL_SERVER_URL));
    $('summary-ollama-model').addEventListener('change', (e) => changeOllamaField(e.target, 'ollama_model', DEFAULT_LOCAL_MODEL));
    $('summary-oc-preset').addEventListener('change', choosePreset);
    const ocField = (id, key, fallback) =>
      $(id).addEventListener('change', async (e) => {
        if (await writeTrimmedWithDefault(e.target, key, fallback, $('summary-oc-status'))) await rereadAndPaintSummaries();
      });
    ocField('summary-oc-url', 'openai_compatible_base_url', OPENAI_COMPATIBLE_PRESETS.local.url);
    ocField('summary-oc-model', 'openai_compatible_model', DEFAULT_LOCAL_MODEL);
    ocField('summary-oc-env', 'openai_compatible_api_key_env', '');
    $('summary-oc-save').addEventListener('click', saveOpenAiCompatibleKey);
    $('summary-oc-forget').addEventListener('click', forgetOpenAiCompatibleKey);

    // Hook and vault
    $('hook-post-record').addEventListener('change', changeHook);
    $('vault-setup').addEventListener('click', setUpVault);
    $('vault-unlink').addEventListener('click', unlinkVault);

    // Recall agent
    $('agent-select').addEventListener('change', changeAgent);
    $('agent-bypass').addEventListener('click', () => {
      paintToggle($('agent-bypass'), !isToggleOn($('agent-bypass')));
      saveAgentFlags();
    });
    $('agent-flags').addEventListener('change', saveAgentFlags);
    $('agent-use-terminal').addEventListener('click', () => consoleBus.emit('recall-mode-request', 'terminal'));
    // "Use Terminal instead" only while private Chat is available, as Recall last read it.
    consoleBus.on('recall-mode', (state) => setHidden($('agent-terminal-row'), !(state && state.chatAvailable)));
  }

  wireAiSections();
  return Object.freeze({ paintCoachSettings, paintAiSections, loadVaultStatus, checkCoachIntroduction, openCoachIntroduction });
})();

function checkCoachIntroduction() {
  return ConsoleSettingsAi.checkCoachIntroduction();
}
function openCoachIntroduction() {
  return ConsoleSettingsAi.openCoachIntroduction();
}

provide({ ConsoleSettingsAi, checkCoachIntroduction, openCoachIntroduction });
