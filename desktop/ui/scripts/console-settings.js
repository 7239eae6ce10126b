// The console's Settings overlay: opening and closing, the tab row and its keyboard,
// loading, and the General, Capture, Transcription, call detection, privacy and
// Advanced controls. The configuration file is the source of truth: every control
// paints from the settings snapshot and writes one key at a time; a toggle flips from
// what it shows, paints at once and repaints its old state when the write fails, so a
// first click is never swallowed by a stale display.
import { invoke, provide, provided, regionCall, regionHas } from './bridge.js';
import { PellumDuration } from './duration.js';
import { PellumErrors } from './user-errors.js';
import { OrvaneI18n } from './i18n.js';
import {
  $,
  closeOverlay,
  consoleBus,
  consoleState,
  consoleWarn,
  isOverlayOpen,
  onMac,
  openOverlay,
  readStored,
  setData,
  setDisabled,
  setHidden,
  setText,
  setTitle,
  writeStored,
} from './console-core.js';

// Everything but its entry points stays inside, so the console's other modules can use
// any name; the AI sections reach the shared helpers through the returned object.
export const ConsoleSettings = (() => {
  const SETTINGS_TABS = ['general', 'capture', 'dictation', 'transcription', 'ai', 'advanced'];
  const PARAKEET_GUIDE_URL = 'https://pellum.app/docs/parakeet/';
  const CONFIG_REFERENCE_URL = 'https://pellum.app/docs/configuration/';
  const COUNTDOWN_DEFAULT = 30;

  // Whisper's language codes, in the order the drop-down lists them, with English names.
  const TRANSCRIPTION_LANGUAGES = [
    ['af', 'Afrikaans'], ['am', 'Amharic'], ['ar', 'Arabic'], ['as', 'Assamese'], ['az', 'Azerbaijani'],
    ['ba', 'Bashkir'], ['be', 'Belarusian'], ['bg', 'Bulgarian'], ['bn', 'Bengali'], ['bo', 'Tibetan'],
    ['br', 'Breton'], ['bs', 'Bosnian'], ['ca', 'Catalan'], ['cs', 'Czech'], ['cy', 'Welsh'],
    ['da', 'Danish'], ['de', 'German'], ['el', 'Greek'], ['en', 'English'], ['es', 'Spanish'],
    ['et', 'Estonian'], ['eu', 'Basque'], ['fa', 'Persian'], ['fi', 'Finnish'], ['fo', 'Faroese'],
    ['fr', 'French'], ['gl', 'Galician'], ['gu', 'Gujarati'], ['ha', 'Hausa'], ['haw', 'Hawaiian'],
    ['he', 'Hebrew'], ['hi', 'Hindi'], ['hr', 'Croatian'], ['ht', 'Haitian Creole'], ['hu', 'Hungarian'],
    ['hy', 'Armenian'], ['id', 'Indonesian'], ['is', 'Icelandic'], ['it', 'Italian'], ['ja', 'Japanese'],
    ['jw', 'Javanese'], ['ka', 'Georgian'], ['kk', 'Kazakh'], ['km', 'Khmer'], ['kn', 'Kannada'],
    ['ko', 'Korean'], ['la', 'Latin'], ['lb', 'Luxembourgish'], ['ln', 'Lingala'], ['lo', 'Lao'],
    ['lt', 'Lithuanian'], ['lv', 'Latvian'], ['mg', 'Malagasy'], ['mi', 'Maori'], ['mk', 'Macedonian'],
    ['ml', 'Malayalam'], ['mn', 'Mongolian'], ['mr', 'Marathi'], ['ms', 'Malay'], ['mt', 'Maltese'],
    ['my', 'Myanmar'], ['ne', 'Nepali'], ['nl', 'Dutch'], ['nn', 'Norwegian Nynorsk'], ['no', 'Norwegian'],
    ['oc', 'Occitan'], ['pa', 'Punjabi'], ['pl', 'Polish'], ['ps', 'Pashto'], ['pt', 'Portuguese'],
    ['ro', 'Romanian'], ['ru', 'Russian'], ['sa', 'Sanskrit'], ['sd', 'Sindhi'], ['si', 'Sinhala'],
    ['sk', 'Slovak'], ['sl', 'Slovenian'], ['sn', 'Shona'], ['so', 'Somali'], ['sq', 'Albanian'],
    ['sr', 'Serbian'], ['su', 'Sundanese'], ['sv', 'Swedish'], ['sw', 'Swahili'], ['ta', 'Tamil'],
    ['te', 'Telugu'], ['tg', 'Tajik'], ['th', 'Thai'], ['tk', 'Turkmen'], ['tl', 'Tagalog'],
    ['tr', 'Turkish'], ['tt', 'Tatar'], ['uk', 'Ukrainian'], ['ur', 'Urdu'], ['uz', 'Uzbek'],
    ['vi', 'Vietnamese'], ['yi', 'Yiddish'], ['yo', 'Yoruba'], ['zh', 'Chinese'], ['yue', 'Cantonese'],
  ];

  const BACKEND_NAMES = { 'apple-speech': 'Apple Speech', parakeet: 'Parakeet', whisper: 'Whisper', inherit: 'your main transcription engine' };
  const TEAMS_APP_NAMES = ['msteams', 'microsoft teams', 'microsoft teams (work or school)'];

  // Only the newest load may paint: a slow answer from an earlier open loses.
  let settingsGeneration = 0;
  let parakeetWarmedFor = -1;
  const settingsSection = (name) => (consoleState.settings && consoleState.settings[name]) || {};

  // ---------------------------------------------------------------- small helpers

  // The AI sections are this overlay's other module, loaded after this one (it reads
  // this one's helpers), so they are reached through the registry.
  function settingsAi(name, ...args) {
    const ai = provided('ConsoleSettingsAi');
    return ai ? ai[name](...args) : undefined;
  }


  function writeSetting(section, key, value) {
    return invoke('cmd_set_setting', { section, key, value: String(value) });
  }

  function isToggleOn(button) {
    return button.getAttribute('aria-pressed') === 'true';
  }

  function paintToggle(button, on) {
    if (!button) return;
    const value = on ? 'true' : 'false';
    if (button.getAttribute('aria-pressed') !== value) button.setAttribute('aria-pressed', value);
    setText(button, on ? 'On' : 'Off');
  }

  // A toggle flips from what it shows and paints at once; `write(next)` answers a promise
  // and a rejection repaints the old state. `paint(answer, next)` may repaint from the
  // write's answer.
  function bindToggle(button, write, paint) {
    if (!button) return;
    button.addEventListener('click', () => {
      if (button.disabled) return;
      const next = !isToggleOn(button);
      paintToggle(button, next);
      Promise.resolve()
        .then(() => write(next))
        .then(
          (answer) => paint && paint(answer, next),
          (error) => {
            paintToggle(button, !next);
            consoleWarn(`could not change ${button.id}`, error);
          },
        );
    });
  }

  // A status line that may carry outside text: the frame is ours, the outside part is
  // shown literally and never translated.
  function paintStatus(el, text, tone) {
    if (!el) return;
    setText(el, text);
    setData(el, 'tone', tone || null);
  }
  function paintOutsideText(el, text, tone) {
    if (!el) return;
    const span = document.createElement('span');
    span.setAttribute('data-i18n-skip', '');
    span.textContent = text;
    el.replaceChildren(span);
    setData(el, 'tone', tone || null);
  }
  function paintOutsideStatus(el, error, tone) {
    paintOutsideText(el, PellumErrors.text(error), tone || 'error');
  }

  function setSelectValue(select, value) {
    if (select && select.value !== value) select.value = value;
  }

  function setOptionText(option, text) {
    if (option) setText(option, text);
  }

  function joinList(value) {
    if (Array.isArray(value)) return value.join(', ');
    return typeof value === 'string' ? value : '';
  }

  // Text fields write what was typed; a failure is logged and the typed text stays.
  function bindTextSetting(input, section, key, after) {
    if (!input) return;
    input.addEventListener('change', () => {
      writeSetting(section, key, input.value).then(
        () => after && after(),
        (error) => consoleWarn(`could not save ${section}.${key}`, error),
      );
    });
  }

  // On Linux the shortcut choices read Ctrl and Alt.
  function platformShortcutLabel(label) {
    return onMac ? label : label.replace(/\bCmd\b/g, 'Ctrl').replace(/\bOption\b/g, 'Alt');
  }

  function shortcutLabelOf(select) {
    const option = select && select.selectedOptions[0];
    return option ? option.dataset.label || option.textContent : '';
  }

  // ---------------------------------------------------------------- opening and tabs

  function openSettings(options = {}) {
    const { keepDictationTarget = false, tab = 'general', pane } = options || {};
    if (!keepDictationTarget) {
      invoke('cmd_clear_dictation_history_target').catch(() => {});
    }
    openOverlay('settings-overlay');
    selectSettingsTab(SETTINGS_TABS.includes(tab) ? tab : 'general');
    if (tab === 'dictation' && pane) regionCall('showDictationPane', pane);
    return loadSettings();
  }

  function closeSettings() {
    if (!isOverlayOpen('settings-overlay')) return;
    closeOverlay('settings-overlay');
    regionCall('stopDictationMicTest');
  }

  function selectSettingsTab(name) {
    if (!SETTINGS_TABS.includes(name)) return;
    for (const tab of document.querySelectorAll('#settings-tabs [role="tab"]')) {
      const selected = tab.dataset.tab === name;
      if (tab.getAttribute('aria-selected') !== String(selected)) tab.setAttribute('aria-selected', String(selected));
      const index = selected ? '0' : '-1';
      if (tab.getAttribute('tabindex') !== index) tab.setAttribute('tabindex', index);
    }
    for (const panel of document.querySelectorAll('#settings-card .settings-panel')) {
      setHidden(panel, panel.dataset.tab !== name);
    }
  }

  // Right and Left wrap around, Home and End go to the ends; each move focuses and selects.
  function onSettingsTabKey(event) {
    const tabs = [...document.querySelectorAll('#settings-tabs [role="tab"]')];
    const at = tabs.indexOf(document.activeElement);
    if (at < 0) return;
    let next = -1;
    if (event.key === 'ArrowRight') next = (at + 1) % tabs.length;
    else if (event.key === 'ArrowLeft') next = (at - 1 + tabs.length) % tabs.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = tabs.length - 1;
    if (next < 0) return;
    event.preventDefault();
    tabs[next].focus();
    selectSettingsTab(tabs[next].dataset.tab);
  }

  // ---------------------------------------------------------------- loading

  async function loadSettings() {
    const generation = ++settingsGeneration;
    try {
      const [snapshot, coach] = await Promise.all([
        invoke('cmd_get_settings'),
        invoke('cmd_get_coach_settings').catch((error) => {
          consoleWarn('could not read the Coach settings', error);
          return null;
        }),
      ]);
      if (generation === settingsGeneration) {
        consoleState.settings = snapshot || {};
        consoleBus.emit('settings', consoleState.settings);
        if (coach) settingsAi('paintCoachSettings', coach);
        paintConfigPath();
        paintSettingsControls(generation);
        loadAutostart(generation);
        loadShortcutChoices();
      }
    } catch (error) {
      consoleWarn('could not read the settings', error);
    }
    // Always, even after a failure.
    regionCall('loadDictationPane');
    regionCall('loadRecentDictations');
    loadStorageLine();
    settingsAi('loadVaultStatus');
  }

  // Re-reads the snapshot without the rest of a load (after a write whose status lines
  // depend on what the program computed).
  async function rereadSettings() {
    const snapshot = await invoke('cmd_get_settings');
    consoleState.settings = snapshot || {};
    consoleBus.emit('settings', consoleState.settings);
    return consoleState.settings;
  }

  function paintConfigPath() {
    setText($('settings-config-path'), consoleState.settings.config_path || '');
  }

  function paintSettingsControls(generation) {
    paintGeneral();
    paintCapture();
    paintTranscription(generation);
    paintCallDetection();
    paintPrivacy();
    settingsAi('paintAiSections', consoleState.settings);
  }

  // ---------------------------------------------------------------- General

  function paintGeneral() {
    const identity = settingsSection('identity');
    const notifications = settingsSection('notifications');
    const ui = settingsSection('ui');
    paintTextField($('settings-identity-name'), identity.name || '');
    paintTextField($('settings-identity-emails'), joinList(identity.emails));
    paintTextField($('settings-identity-aliases'), joinList(identity.aliases));
    setSelectValue($('settings-language'), ['auto', 'en', 'zh-CN', 'pt-BR'].includes(ui.language) ? ui.language : 'auto');
    paintToggle($('settings-completion-alerts'), notifications.completion_enabled !== false);
    paintToggle($('settings-critical-coach'), notifications.copilot_critical_enabled === true);
    paintToggle($('settings-cues'), cuesOn());
    const slot = $('settings-quick-thought-slot');
    if (slot) regionCall('renderShortcutSlot', slot, 'quick_thought');
  }

  // A field the user is typing in keeps its text.
  function paintTextField(input, value) {
    if (input && document.activeElement !== input && input.value !== value) input.value = value;
  }

  function cuesOn() {
    if (regionHas('cuesEnabled')) return Boolean(regionCall('cuesEnabled'));
    return readStored('orvane.playCaptureCues') !== 'false';
  }

  function setCues(on) {
    if (regionHas('setCuesEnabled')) regionCall('setCuesEnabled', on);
    else writeStored('orvane.playCaptureCues', on ? 'true' : 'false');
    consoleBus.emit('cues', on);
  }

  async function loadAutostart(generation) {
    try {
      const on = await invoke('cmd_get_autostart');
      if (generation === settingsGeneration) paintToggle($('settings-autostart'), Boolean(on));
    } catch (error) {
      consoleWarn('could not read the login item', error);
    }
  }

  function changeLanguage() {
    const select = $('settings-language');
    invoke('cmd_set_ui_language', { language: select.value }).then(
      (locale) => {
        if (OrvaneI18n && typeof locale === 'string') OrvaneI18n.setLocale(locale);
      },
      (error) => {
        consoleWarn('could not change the language', error);
        const ui = settingsSection('ui');
        setSelectValue(select, ['auto', 'en', 'zh-CN', 'pt-BR'].includes(ui.language) ? ui.language : 'auto');
      },
    );
  }

  // ---------------------------------------------------------------- Capture

  function paintCapture() {
    const live = settingsSection('live_transcript');
    const transcription = settingsSection('transcription');
    const backend = live.backend || 'inherit';
    const select = $('settings-live-backend');
    paintParakeetOption(select.querySelector('option[value="parakeet"]'), backend === 'parakeet');
    const apple = select.querySelector('option[value="apple-speech"]');
    const appleSelectable = onMac && Boolean(transcription.apple_speech_status && transcription.apple_speech_status.selectable);
    setOptionText(
      apple,
      appleSelectable
        ? 'Apple Speech — experimental standalone live transcript'
        : backend === 'apple-speech'
          ? 'Apple Speech — unavailable, using Whisper'
          : 'Apple Speech — unavailable',
    );
    setDisabled(apple, !appleSelectable && backend !== 'apple-speech');
    setSelectValue(select, backend);
    setText($('settings-live-backend-detail'), liveBackendDescription(live, transcription));
  }

  function paintParakeetOption(option, selected) {
    const selectable = Boolean(settingsSection('transcription').parakeet_selectable);
    setOptionText(
      option,
      selectable ? 'Parakeet — local backend' : selected ? 'Parakeet — unavailable, using Whisper' : 'Parakeet — unavailable',
    );
    // A retained preference stays selected (and shown) even when it cannot run.
    setDisabled(option, !selectable && !selected);
  }

  function backendName(value) {
    return BACKEND_NAMES[value] || value || 'Whisper';
  }

  function liveBackendDescription(live, transcription) {
    const backend = live.backend || 'inherit';
    const resolvedValue = live.resolved_backend || 'whisper';
    const resolved = backendName(resolvedValue);
    const order = Array.isArray(live.fallback_order) && live.fallback_order.length
      ? live.fallback_order.map(backendName).join(' -> ')
      : live.resolved_backend
        ? resolved
        : 'Whisper';
    const batch = backendName(transcription.resolved_engine || 'whisper');
    if (backend === 'inherit') {
      return `Standalone live transcript currently inherits ${resolved} from the main transcription engine. Fallback order: ${order}. Recording-sidecar live and batch transcription stay on ${batch}.`;
    }
    if (backend === 'apple-speech') {
      return `The retained Apple Speech preference cannot receive secure private audio yet, so standalone live transcript resolves to ${resolved}. Fallback order: ${order}. Recording-sidecar live and batch transcription remain on ${batch}.`;
    }
    if (backend === 'parakeet' && resolvedValue !== 'parakeet') {
      return `The retained Parakeet preference is unavailable, so standalone live transcript resolves to ${resolved}. Fallback order: ${order}. Recording-sidecar live and batch transcription remain on ${batch}.`;
    }
    if (backend === 'parakeet') {
      return `Standalone live transcript uses Parakeet. Fallback order: ${order}. Recording-sidecar live and batch transcription remain on ${batch}.`;
    }
    return `Standalone live transcript will use Whisper. Fallback order: ${order}. Recording-sidecar live and batch transcription remain on ${batch}.`;
  }

  async function loadShortcutChoices() {
    try {
      const live = await invoke('cmd_live_shortcut_settings');
      if (live) {
        if (live.shortcut) setSelectValue($('settings-live-shortcut'), live.shortcut);
        paintToggle($('settings-live-shortcut-toggle'), Boolean(live.enabled));
      }
    } catch (error) {
      // The live shortcut keeps its shown state.
    }
    try {
      const palette = await invoke('cmd_palette_settings');
      if (palette) {
        if (palette.shortcut) setSelectValue($('settings-palette-shortcut'), palette.shortcut);
        paintToggle($('settings-palette-toggle'), Boolean(palette.enabled));
        paintPaletteStatus(Boolean(palette.enabled));
      }
    } catch (error) {
      consoleWarn('could not read the palette shortcut', error);
    }
  }

  function paintPaletteStatus(enabled) {
    const label = shortcutLabelOf($('settings-palette-shortcut'));
    paintStatus(
      $('settings-palette-status'),
      enabled ? `Active - ${label}. Open the Pellum command palette from any app.` : 'Open the Pellum command palette from any app.',
    );
  }

  function setLiveShortcut(enabled) {
    return invoke('cmd_set_live_shortcut', { enabled, shortcut: $('settings-live-shortcut').value });
  }

  function setPaletteShortcut(enabled) {
    return invoke('cmd_set_palette_shortcut', { enabled, shortcut: $('settings-palette-shortcut').value }).catch(
      (error) => {
        paintOutsideStatus($('settings-palette-status'), error);
        throw error;
      },
    );
  }

  // ---------------------------------------------------------------- Transcription

  function paintTranscription(generation) {
    const t = settingsSection('transcription');
    const live = settingsSection('live_transcript');
    const engine = t.engine || 'auto';
    const select = $('settings-engine');
    setOptionText(
      select.querySelector('option[value="auto"]'),
      t.auto_engine_reason === 'sherpa: model present' ? 'Auto (Parakeet)' : 'Auto (Whisper)',
    );
    paintParakeetOption(select.querySelector('option[value="parakeet"]'), engine === 'parakeet');
    const apple = select.querySelector('option[value="apple-speech"]');
    setOptionText(apple, engine === 'apple-speech' ? 'Apple Speech — unavailable, using Whisper' : 'Apple Speech — unavailable');
    // Apple Speech is never chosen here; a retained preference still shows as selected.
    setDisabled(apple, engine !== 'apple-speech');
    setSelectValue(select, engine);
    setText($('settings-engine-detail'), engineDetail(t, engine));

    const batchWhisper = (t.resolved_engine || 'whisper') === 'whisper';
    setHidden($('settings-whisper-model-row'), !batchWhisper);
    setSelectValue($('settings-whisper-model'), t.model || 'small');
    paintWhisperStatus();

    const order = Array.isArray(live.fallback_order) ? live.fallback_order : [];
    const usesParakeet = engine === 'parakeet' || live.backend === 'parakeet' || order.includes('parakeet');
    setHidden($('settings-parakeet-row'), !usesParakeet);
    setSelectValue($('settings-parakeet-model'), t.parakeet_model || 'tdt-ctc-110m');
    paintParakeetStatus(t);
    if (t.parakeet_selectable && (t.resolved_engine === 'parakeet' || live.resolved_backend === 'parakeet')) {
      warmParakeet(generation);
    }

    setSelectValue($('settings-transcription-language'), typeof t.language === 'string' ? t.language : '');
    paintToggle($('settings-diarization'), settingsSection('diarization').engine !== 'none');
  }

  function engineDetail(t, engine) {
    if (engine === 'parakeet' && !t.parakeet_selectable) {
      return `Parakeet is ${t.parakeet_unavailable_reason || 'unavailable'}; this retained preference resolves to Whisper for batch, recording, and recording-sidecar transcription.`;
    }
    if (engine === 'apple-speech') {
      return 'Apple Speech cannot accept sealed audio yet; this retained preference resolves to Whisper for batch, recording, and recording-sidecar transcription.';
    }
    return 'The main engine controls batch, recording, and recording-sidecar transcription. Standalone live transcript has its own backend setting above.';
  }

  function paintWhisperStatus() {
    const t = settingsSection('transcription');
    const model = $('settings-whisper-model').value;
    const downloaded = Array.isArray(t.downloaded_models) ? t.downloaded_models : [];
    const status = $('settings-whisper-status');
    const button = $('settings-whisper-download');
    if (button.dataset.busy === 'true') return;
    if (downloaded.includes(model)) paintStatus(status, `Downloaded: ${downloaded.join(', ')}`);
    else if (downloaded.length) paintStatus(status, `Downloaded: ${downloaded.join(', ')}  •  "${model}" not yet downloaded`);
    else paintStatus(status, 'No models downloaded yet.');
    setHidden(button, downloaded.includes(model));
  }

  async function downloadWhisperModel() {
    const button = $('settings-whisper-download');
    const status = $('settings-whisper-status');
    if (button.dataset.busy === 'true') return;
    const model = $('settings-whisper-model').value;
    button.dataset.busy = 'true';
    setText(button, 'Downloading...');
    setDisabled(button, true);
    paintStatus(status, `Downloading ${model}... this may take a minute.`);
    try {
      const answer = await invoke('cmd_download_model', { model });
      // The program's own sentence, shown as it is.
      if (typeof answer === 'string' && answer) paintOutsideText(status, answer, 'ok');
      else paintStatus(status, `Downloaded: ${model}`, 'ok');
      setHidden(button, true);
    } catch (error) {
      paintStatus(status, `Download failed: ${PellumErrors.text(error)}`, 'error');
    } finally {
      delete button.dataset.busy;
      setText(button, 'Download');
      setDisabled(button, false);
    }
  }

  function localDateTime(value) {
    const date = new Date(typeof value === 'number' && value < 1e12 ? value * 1000 : value);
    return PellumDuration.date(date, { year: 'numeric', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
  }

  function paintParakeetStatus(t) {
    const status = t.parakeet_status;
    const summary = $('settings-parakeet-summary');
    const detail = $('settings-parakeet-detail');
    const guide = $('settings-parakeet-guide');
    let ready = false;
    if (!t.parakeet_selectable) {
      paintStatus(summary, 'Parakeet is unavailable; Whisper remains active.');
      setText(
        detail,
        t.parakeet_unavailable_reason
          ? `Parakeet is ${t.parakeet_unavailable_reason}. Existing Parakeet preferences are retained but resolve to Whisper.`
          : 'The current Parakeet process cannot receive secure private audio. Existing preferences are retained but resolve to Whisper.',
      );
    } else if (!status) {
      paintStatus(summary, 'Parakeet status unavailable.');
      setText(detail, 'Pellum could not determine whether the selected Parakeet backend is usable yet.');
    } else if (status.ready) {
      ready = true;
      paintStatus(summary, `${status.model || t.parakeet_model || 'Parakeet'} is ready for local transcription.`, 'ok');
      let line = `Backend: Parakeet. Binary: ${status.binary || ''}.`;
      if (status.tokenizerLabel) line += ` Tokenizer: ${status.tokenizerLabel}.`;
      if (status.sidecar) line += ` Sidecar: ${status.sidecar}.`;
      const installed = status.metadata && status.metadata.installedAt ? localDateTime(status.metadata.installedAt) : '';
      if (installed) line += ` Installed ${installed}.`;
      setText(detail, line);
    } else {
      paintStatus(summary, 'Parakeet backend needs setup.');
      const issues = Array.isArray(status.issues) ? status.issues.filter(Boolean) : [];
      setText(
        detail,
        issues.length
          ? issues.join(' • ')
          : `Run ${status.setupCommand || 'pellum setup --parakeet'} after installing the local Parakeet backend assets.`,
      );
    }
    setText(guide, t.parakeet_selectable && ready ? 'View Guide' : 'Technical Details');
    guide.dataset.url = (status && status.guideUrl) || PARAKEET_GUIDE_URL;
  }

  function warmParakeet(generation) {
    if (parakeetWarmedFor === generation) return;
    parakeetWarmedFor = generation;
    invoke('cmd_warm_parakeet').then(
      (answer) => console.info('[console] Parakeet warm-up:', answer),
      (error) => consoleWarn('Parakeet warm-up failed', error),
    );
  }

  // A change that moves the resolved engine re-reads the setup state and reloads.
  function writeEngineSetting(section, key, value) {
    return writeSetting(section, key, value).then(
      () => {
        regionCall('refreshSetupState');
        return loadSettings();
      },
      (error) => {
        consoleWarn(`could not save ${section}.${key}`, error);
        return loadSettings();
      },
    );
  }

  function buildLanguageOptions() {
    const select = $('settings-transcription-language');
    if (!select || select.options.length > 1) return;
    for (const [code, name] of TRANSCRIPTION_LANGUAGES) {
      const option = document.createElement('option');
      option.value = code;
      option.textContent = name;
      select.append(option);
    }
  }

  // ---------------------------------------------------------------- call detection

  function autoRecordApps() {
    const apps = settingsSection('call_detection').auto_record_apps;
    return Array.isArray(apps) ? apps.map((a) => String(a).toLowerCase()) : [];
  }

  function paintCallDetection() {
    const c = settingsSection('call_detection');
    paintToggle($('settings-call-enabled'), Boolean(c.enabled));
    paintTextField($('settings-call-poll'), String(c.poll_interval_secs ?? 1));
    paintTextField($('settings-call-cooldown'), String(c.cooldown_minutes ?? 5));
    paintToggle($('settings-call-meet'), Boolean(c.google_meet_enabled));
    paintToggle($('settings-call-teams-web'), Boolean(c.teams_web_enabled));
    paintToggle($('settings-call-auto-record'), Boolean(c.auto_record));
    const apps = autoRecordApps();
    $('settings-auto-app-teams').checked = apps.some((a) => TEAMS_APP_NAMES.includes(a));
    $('settings-auto-app-zoom').checked = apps.includes('zoom.us');
    paintAutoRecordStatus();
    paintToggle($('settings-call-stop-ends'), Boolean(c.stop_when_call_ends));
    paintTextField($('settings-call-countdown'), String(storedCountdown()));
  }

  function paintAutoRecordStatus() {
    const status = $('settings-auto-record-status');
    const anyApp = $('settings-auto-app-teams').checked || $('settings-auto-app-zoom').checked;
    if (!settingsSection('call_detection').enabled) paintStatus(status, 'Enable call detection to use automatic recording.');
    else if (anyApp) paintStatus(status, 'Automatic starts are visible in the recording bar and activity log.');
    else paintStatus(status, 'No apps selected. Automatic recording will stay off for all apps.');
  }

  // 0 is a stored choice of its own: the recording stops as soon as the call ends.
  function storedCountdown() {
    const value = settingsSection('call_detection').call_end_stop_countdown_secs;
    return Number.isInteger(value) && value >= 0 ? value : COUNTDOWN_DEFAULT;
  }

  // Reads the stored value first and writes its opposite (these follow the file, not the
  // display, as another window may have changed them).
  function flipStoredCallSetting(button, key, after) {
    button.addEventListener('click', async () => {
      const shown = isToggleOn(button);
      try {
        const snapshot = await rereadSettings();
        const stored = Boolean((snapshot.call_detection || {})[key]);
        await writeSetting('call_detection', key, String(!stored));
        paintToggle(button, !stored);
        if (consoleState.settings.call_detection) consoleState.settings.call_detection[key] = !stored;
        if (after) await after();
      } catch (error) {
        paintToggle(button, shown);
        consoleWarn(`could not change call_detection.${key}`, error);
        if (key === 'auto_record') paintOutsideStatus($('settings-auto-record-status'), error);
      }
    });
  }

  function writeAutoRecordApps() {
    const apps = [];
    if ($('settings-auto-app-teams').checked) apps.push('MSTeams');
    if ($('settings-auto-app-zoom').checked) apps.push('zoom.us');
    paintAutoRecordStatus();
    writeSetting('call_detection', 'auto_record_apps', JSON.stringify(apps)).then(
      () => loadSettings(),
      (error) => {
        consoleWarn('could not save the automatic apps', error);
        paintOutsideStatus($('settings-auto-record-status'), error);
      },
    );
  }

  function bindNumberSetting(input, key, minimum) {
    input.addEventListener('change', () => {
      const value = Number(input.value);
      if (!Number.isInteger(value) || value < minimum) {
        consoleWarn(`call_detection.${key}`, `${input.value} is not allowed`);
        return;
      }
      writeSetting('call_detection', key, String(value)).catch((error) => consoleWarn(`could not save call_detection.${key}`, error));
    });
  }

  // A countdown the program refuses (or one that is no whole number of seconds) goes back
  // to the stored value; one it takes shows as the program stored it (it keeps 0, 5 or
  // 30 seconds, the nearest to what was typed).
  function changeCountdown() {
    const input = $('settings-call-countdown');
    const value = Number(input.value);
    const snapBack = (error) => {
      if (error) consoleWarn('could not save the auto-stop countdown', error);
      input.value = String(storedCountdown());
    };
    if (input.value.trim() === '' || !Number.isInteger(value) || value < 0) {
      snapBack();
      return;
    }
    writeSetting('call_detection', 'call_end_stop_countdown_secs', String(value))
      .then(() => rereadSettings(), (error) => {
        snapBack(error);
        return null;
      })
      .then((snapshot) => {
        if (snapshot) input.value = String(storedCountdown());
      }, (error) => consoleWarn('could not read the auto-stop countdown back', error));
  }

  // ---------------------------------------------------------------- privacy

  // On Linux the windows cannot be hidden from screen capture unless the capabilities say so.
  function screenShareHidingSupported() {
    const caps = consoleState.capabilities || {};
    if (typeof caps.supportsScreenShareHiding === 'boolean') return caps.supportsScreenShareHiding;
    return caps.platform !== 'linux';
  }

  function paintPrivacy() {
    const privacy = settingsSection('privacy');
    const consent = settingsSection('consent');
    const supported = screenShareHidingSupported();
    const shareToggle = $('settings-screen-share');
    paintToggle(shareToggle, supported && Boolean(privacy.hide_from_screen_share));
    setDisabled(shareToggle, !supported);
    setTitle(shareToggle, supported ? '' : 'Not available on Linux');
    setHidden($('settings-screen-share-note'), supported);
    setSelectValue($('settings-consent-mode'), ['off', 'remind', 'require'].includes(consent.mode) ? consent.mode : 'remind');
    paintTextField($('settings-consent-script'), consent.disclosure_script || '');
    setSelectValue($('settings-consent-basis'), consent.default_basis || '');
    paintDesktopContext();
    const screen = settingsSection('screen_context');
    paintToggle($('settings-screen-context'), Boolean(screen.enabled));
    setHidden($('settings-screen-interval-row'), !screen.enabled);
    setSelectValue($('settings-screen-interval'), String([15, 30, 60].includes(screen.interval_secs) ? screen.interval_secs : 30));
  }

  function paintDesktopContext() {
    const d = settingsSection('desktop_context');
    paintToggle($('settings-desktop-enabled'), Boolean(d.enabled));
    paintToggle($('settings-desktop-titles'), d.capture_window_titles !== false);
    paintToggle($('settings-desktop-browser'), Boolean(d.capture_browser_context));
    paintTextField($('settings-desktop-allowed'), joinList(d.allowed_apps));
    paintTextField($('settings-desktop-denied'), joinList(d.denied_apps));
    paintStatus($('settings-desktop-status'), desktopContextStatus(d.state, Boolean(d.limited), Boolean(d.filtered)));
  }

  const DESKTOP_CONTEXT_TEXTS = {
    unsupported: [
      'Enabled in config, but unavailable on this platform right now.',
      'Enabled in config, but unavailable on this platform right now.',
      'Enabled in config, but unavailable on this platform right now. Saved app filters will apply once desktop-context capture is supported.',
      'Enabled in config, but unavailable on this platform right now. Saved app filters will apply once desktop-context capture is supported.',
    ],
    recording: [
      'Active during a recording or live session.',
      'Active during a recording or live session. Limited because Accessibility-backed window titles are unavailable right now.',
      'Active during a recording or live session. App filters are narrowing what is collected.',
      'Active during a recording or live session. Limited by Accessibility availability and narrowed by app filters.',
    ],
    idle: [
      'Enabled. Desktop context will attach to the next recording or live session.',
      'Enabled, but limited. Accessibility-backed window titles are unavailable right now.',
      'Enabled and filtered. App rules will narrow what gets collected.',
      'Enabled. Currently limited by Accessibility availability and narrowed by app filters.',
    ],
    other: [
      'Off. App/window context stays disabled until you turn it on.',
      'Limited. Accessibility-backed window titles are unavailable right now.',
      'Filtered. Capture is on, but app rules are narrowing what is collected.',
      'Limited by Accessibility availability and narrowed by app filters.',
    ],
  };

  // Columns: plain, limited, filtered, limited and filtered.
  function desktopContextStatus(state, limited, filtered) {
    const row = DESKTOP_CONTEXT_TEXTS[Object.hasOwn(DESKTOP_CONTEXT_TEXTS, state) ? state : 'other'];
    return row[(limited ? 1 : 0) + (filtered ? 2 : 0)];
  }

  // Desktop-context writes are followed by a fresh snapshot: the status is the program's.
  function afterDesktopContextWrite() {
    return rereadSettings().then(paintDesktopContext, (error) => consoleWarn('could not re-read the settings', error));
  }

  // ---------------------------------------------------------------- Advanced

  function formatStorageSize(bytes) {
    const b = Number(bytes) || 0;
    if (b > 1073741824) return `${(b / 1073741824).toFixed(1)} GB`;
    if (b > 1048576) return `${Math.round(b / 1048576)} MB`;
    return `${Math.round(b / 1024)} KB`;
  }

  function storageLine(stats) {
    const part = (name) => (stats && stats[name]) || {};
    return (
      `Meetings: ${formatStorageSize(part('meetings').bytes)} (${part('meetings').count || 0} files)  •  ` +
      `Memos: ${formatStorageSize(part('memos').bytes)} (${part('memos').count || 0})  •  ` +
      `Models: ${formatStorageSize(part('models').bytes)}  •  ` +
      `Screenshots: ${formatStorageSize(part('screens').bytes)}  •  ` +
      `Total: ${formatStorageSize(stats && stats.total_bytes)}`
    );
  }

  async function loadStorageLine() {
    const el = $('settings-storage');
    try {
      paintStatus(el, storageLine(await invoke('cmd_get_storage_stats')));
    } catch (error) {
      consoleWarn('could not read the storage figures', error);
      paintStatus(el, 'Could not load.');
    }
  }

  // Guides and reference pages open by the console's one link rule (web pages through
  // the shell's opener: the desktop's file opener takes files of the meetings folder only).
  function openExternal(url) {
    return Promise.resolve()
      .then(() => regionCall('openRenderedLink', url))
      .catch((error) => consoleWarn(`could not open ${url}`, error));
  }

  async function openConfigFile() {
    try {
      const snapshot = await rereadSettings();
      paintConfigPath();
      if (snapshot.config_path) await invoke('cmd_open_file', { path: snapshot.config_path });
    } catch (error) {
      consoleWarn('could not open the configuration file', error);
    }
  }

  // ---------------------------------------------------------------- wiring

  function wireSettings() {
    buildLanguageOptions();
    for (const select of document.querySelectorAll('#settings-card select.shortcut-choices')) {
      for (const option of select.options) {
        option.dataset.label = platformShortcutLabel(option.textContent);
        option.textContent = option.dataset.label;
      }
    }
    selectSettingsTab('general');

    const overlay = $('settings-overlay');
    overlay.addEventListener('click', (event) => {
      if (event.target === overlay) closeSettings();
    });
    $('settings-close').addEventListener('click', closeSettings);
    const tabs = $('settings-tabs');
    tabs.addEventListener('click', (event) => {
      const tab = event.target.closest('[role="tab"]');
      if (tab) selectSettingsTab(tab.dataset.tab);
    });
    tabs.addEventListener('keydown', onSettingsTabKey);

    // General
    bindTextSetting($('settings-identity-name'), 'identity', 'name');
    bindTextSetting($('settings-identity-emails'), 'identity', 'emails');
    bindTextSetting($('settings-identity-aliases'), 'identity', 'aliases');
    $('settings-language').addEventListener('change', changeLanguage);
    bindToggle($('settings-completion-alerts'), (on) =>
      invoke('cmd_set_completion_notifications', { enabled: on }).then(() => {
        writeStored('orvane.notifyOnCompletion', on ? 'true' : 'false');
        if (consoleState.settings && consoleState.settings.notifications) consoleState.settings.notifications.completion_enabled = on;
        consoleBus.emit('completion-alerts', on);
      }),
    );
    bindToggle($('settings-critical-coach'), (on) => invoke('cmd_set_copilot_critical_notifications', { enabled: on }));
    bindToggle($('settings-cues'), (on) => setCues(on));
    consoleBus.on('cues', (on) => paintToggle($('settings-cues'), Boolean(on)));
    $('settings-autostart').addEventListener('click', async () => {
      const button = $('settings-autostart');
      const shown = isToggleOn(button);
      paintToggle(button, !shown);
      try {
        const current = Boolean(await invoke('cmd_get_autostart'));
        await invoke('cmd_set_autostart', { enabled: !current });
        paintToggle(button, !current);
      } catch (error) {
        paintToggle(button, shown);
        consoleWarn('could not change the login item', error);
      }
    });

    // Capture
    $('settings-live-backend').addEventListener('change', (event) =>
      writeEngineSetting('live_transcript', 'backend', event.target.value),
    );
    bindToggle($('settings-live-shortcut-toggle'), (on) => setLiveShortcut(on), (answer) => {
      if (answer && typeof answer.enabled === 'boolean') paintToggle($('settings-live-shortcut-toggle'), answer.enabled);
    });
    $('settings-live-shortcut').addEventListener('change', () => {
      if (!isToggleOn($('settings-live-shortcut-toggle'))) return;
      setLiveShortcut(true).catch((error) => consoleWarn('could not register the live shortcut', error));
    });
    bindToggle($('settings-palette-toggle'), (on) => setPaletteShortcut(on), (answer, on) => {
      const enabled = answer && typeof answer.enabled === 'boolean' ? answer.enabled : on;
      paintToggle($('settings-palette-toggle'), enabled);
      paintPaletteStatus(enabled);
    });
    $('settings-palette-shortcut').addEventListener('change', () => {
      if (!isToggleOn($('settings-palette-toggle'))) {
        paintStatus(
          $('settings-palette-status'),
          `${shortcutLabelOf($('settings-palette-shortcut'))} selected. Toggle the palette shortcut on when you're ready to use it.`,
        );
        return;
      }
      setPaletteShortcut(true).then(
        () => paintPaletteStatus(true),
        (error) => consoleWarn('could not register the palette shortcut', error),
      );
    });

    // Transcription
    $('settings-engine').addEventListener('change', (event) => writeEngineSetting('transcription', 'engine', event.target.value));
    $('settings-whisper-model').addEventListener('change', (event) => {
      paintWhisperStatus();
      writeSetting('transcription', 'model', event.target.value)
        .catch((error) => consoleWarn('could not save the Whisper model', error))
        .then(() => rereadSettings())
        .then(paintWhisperStatus, (error) => consoleWarn('could not re-read the settings', error));
    });
    $('settings-whisper-download').addEventListener('click', downloadWhisperModel);
    $('settings-parakeet-model').addEventListener('change', (event) =>
      writeEngineSetting('transcription', 'parakeet_model', event.target.value),
    );
    $('settings-parakeet-guide').addEventListener('click', (event) =>
      openExternal(event.currentTarget.dataset.url || PARAKEET_GUIDE_URL),
    );
    $('settings-transcription-language').addEventListener('change', (event) =>
      writeSetting('transcription', 'language', event.target.value).catch((error) =>
        consoleWarn('could not save the transcription language', error),
      ),
    );
    bindToggle($('settings-diarization'), (on) => writeSetting('diarization', 'engine', on ? 'pyannote-rs' : 'none'));

    // Call detection
    bindToggle($('settings-call-enabled'), (on) =>
      writeSetting('call_detection', 'enabled', String(on)).then(() => {
        if (consoleState.settings.call_detection) consoleState.settings.call_detection.enabled = on;
        paintAutoRecordStatus();
      }),
    );
    bindNumberSetting($('settings-call-poll'), 'poll_interval_secs', 1);
    bindNumberSetting($('settings-call-cooldown'), 'cooldown_minutes', 0);
    bindToggle($('settings-call-meet'), (on) => writeSetting('call_detection', 'google_meet_enabled', String(on)));
    flipStoredCallSetting($('settings-call-teams-web'), 'teams_web_enabled');
    flipStoredCallSetting($('settings-call-auto-record'), 'auto_record', () => loadSettings());
    flipStoredCallSetting($('settings-call-stop-ends'), 'stop_when_call_ends');
    $('settings-auto-app-teams').addEventListener('change', writeAutoRecordApps);
    $('settings-auto-app-zoom').addEventListener('change', writeAutoRecordApps);
    $('settings-call-countdown').addEventListener('change', changeCountdown);

    // Privacy
    bindToggle($('settings-screen-share'), (on) => invoke('cmd_set_screen_share_hidden', { hidden: on }));
    $('settings-consent-mode').addEventListener('change', (event) =>
      writeSetting('consent', 'mode', event.target.value).catch((error) => consoleWarn('could not save consent.mode', error)),
    );
    bindTextSetting($('settings-consent-script'), 'consent', 'disclosure_script');
    $('settings-consent-basis').addEventListener('change', (event) =>
      writeSetting('consent', 'default_basis', event.target.value).catch((error) =>
        consoleWarn('could not save consent.default_basis', error),
      ),
    );
    const desktopToggle = (id, key) =>
      bindToggle($(id), (on) => writeSetting('desktop_context', key, String(on)), afterDesktopContextWrite);
    desktopToggle('settings-desktop-enabled', 'enabled');
    desktopToggle('settings-desktop-titles', 'capture_window_titles');
    desktopToggle('settings-desktop-browser', 'capture_browser_context');
    bindTextSetting($('settings-desktop-allowed'), 'desktop_context', 'allowed_apps', afterDesktopContextWrite);
    bindTextSetting($('settings-desktop-denied'), 'desktop_context', 'denied_apps', afterDesktopContextWrite);
    bindToggle(
      $('settings-screen-context'),
      (on) => writeSetting('screen_context', 'enabled', String(on)),
      (answer, on) => setHidden($('settings-screen-interval-row'), !on),
    );
    $('settings-screen-interval').addEventListener('change', (event) =>
      writeSetting('screen_context', 'interval_secs', event.target.value).catch((error) =>
        consoleWarn('could not save the screenshot interval', error),
      ),
    );

    // Advanced
    $('settings-open-readiness').addEventListener('click', () => {
      closeSettings();
      regionCall('openReadinessCenter');
    });
    $('settings-open-recovery').addEventListener('click', () => {
      closeSettings();
      regionCall('openRecoveryCenter');
    });
    $('settings-open-config').addEventListener('click', openConfigFile);
    $('settings-view-docs').addEventListener('click', () => openExternal(CONFIG_REFERENCE_URL));

  }

  wireSettings();
  return Object.freeze({
    openSettings,
    closeSettings,
    loadSettings,
    selectSettingsTab,
    rereadSettings,
    settingsSection,
    writeSetting,
    isToggleOn,
    paintToggle,
    bindToggle,
    paintStatus,
    paintOutsideText,
    paintOutsideStatus,
    setSelectValue,
    paintTextField,
    screenShareHidingSupported,
    formatStorageSize,
    desktopContextStatus,
  });
})();

provide({
  ConsoleSettings,
  openSettings: (options) => ConsoleSettings.openSettings(options),
  closeSettings: () => ConsoleSettings.closeSettings(),
  loadSettings: () => ConsoleSettings.loadSettings(),
  selectSettingsTab: (name) => ConsoleSettings.selectSettingsTab(name),
});
