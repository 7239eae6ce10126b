// Settings in the main window: the section list of the sidebar's settings mode, how
// Settings opens and reloads, and the General and Privacy sections. Notes & AI is drawn
// by settings-ai.js (`PellumSettingsAi`) and notes-settings.js; the other sections by
// their own regions, which hear the reloaded snapshot on the "settings" topic.
import { invoke, listen, provide, regionCall, provided } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { $, pellum, pellumWarn, pellumBus, pellumRegion, PellumNotice, failWith } from './pellum.js';

const SETTINGS_SECTIONS = [
  ['calendars', 'Calendars'],
  ['people', 'People & Voice'],
  ['dictation', 'Dictation'],
  ['capture', 'Capture'],
  ['ai', 'Notes & AI'],
  ['ai-apps', 'Connected AI apps'],
  ['automations', 'Automations'],
  ['spaces', 'Spaces'],
  ['import', 'Import'],
  ['privacy', 'Privacy'],
  ['cloud', 'Cloud'],
  ['general', 'General'],
];
const SETTINGS_THEMES = ['system', 'light', 'dark'];
const SETTINGS_COUNTDOWNS = ['0', '5', '30'];

const settingsState = {
  section: 'calendars',
  loadRequest: 0,
  pillRequest: 0,
  autostartRequest: 0,
  callStatusRequest: 0,
  pill: { pill: true, live: false },
  shortcutAfterLoad: false,
};

// Storage that throws counts as absent.
function settingsStored(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (error) {
    return null;
  }
}
function settingsStore(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    // The choice still applies to this window.
  }
}

// --- the section list ---------------------------------------------------------

function settingsSectionName(name) {
  const plain = String(name || '').replace(/^tab-/, '');
  return SETTINGS_SECTIONS.some(([id]) => id === plain) ? plain : SETTINGS_SECTIONS[0][0];
}

function settingsBuildNav() {
  const list = $('set-nav-list');
  if (!list || list.childElementCount) return;
  for (const [id, label] of SETTINGS_SECTIONS) {
    const item = document.createElement('button');
    item.type = 'button';
    item.className = 'nav-item settings-nav-item';
    item.id = `set-nav-${id}`;
    item.dataset.section = id;
    item.setAttribute('role', 'tab');
    item.setAttribute('aria-controls', `panel-${id}`);
    item.textContent = label;
    item.addEventListener('click', () => selectSettingsSection(id, true));
    list.append(item);
  }
  list.addEventListener('keydown', settingsNavKey);
  $('set-nav-back')?.addEventListener('click', () => regionCall('leaveSettings'));
}

// ↓/↑ wrap around, Home/End go to the ends; each selects.
function settingsNavKey(event) {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  const ids = SETTINGS_SECTIONS.map(([id]) => id);
  const at = ids.indexOf(settingsState.section);
  const next = {
    ArrowDown: (at + 1) % ids.length,
    ArrowUp: (at - 1 + ids.length) % ids.length,
    Home: 0,
    End: ids.length - 1,
  }[event.key];
  if (next === undefined) return;
  event.preventDefault();
  event.stopPropagation();
  selectSettingsSection(ids[next], true);
}

// Marks one section current and shows only its panel. `focus`: move the focus to it
// (it also moves when the list held the focus).
function selectSettingsSection(name, focus = false) {
  const section = settingsSectionName(name);
  const changed = section !== settingsState.section;
  const list = $('set-nav-list');
  const listHadFocus = !!(list && list.contains(document.activeElement));
  settingsState.section = section;
  for (const item of list ? list.children : []) {
    const current = item.dataset.section === section;
    item.tabIndex = current ? 0 : -1;
    item.setAttribute('aria-selected', String(current));
    if (current) item.setAttribute('aria-current', 'page');
    else item.removeAttribute('aria-current');
  }
  for (const [id] of SETTINGS_SECTIONS) {
    const panel = $(`panel-${id}`);
    if (panel) panel.hidden = id !== section;
  }
  const label = SETTINGS_SECTIONS.find(([id]) => id === section)[1];
  const title = $('set-title');
  if (title) title.textContent = label;
  if (changed) window.scrollTo(0, 0);
  if (focus || listHadFocus) $(`set-nav-${section}`)?.focus({ preventScroll: true });
  if (section === 'dictation') regionCall('recheckDictationAccess');
  else regionCall('abandonShortcutRecording');
  if (section === 'spaces') regionCall('renderSpaceList');
  return section;
}

// --- opening and loading ----------------------------------------------------------

// Opens Settings at a section (unknown names select the first) and reloads it.
// `openSpeechSetup` opens "Speech model and permissions"; `focusProvider` focuses the
// summary provider menu once it is drawn.
async function openSettings(section = 'calendars', { focusProvider = false, openSpeechSetup = false } = {}) {
  // Entering Settings selects its first section already; a second selection of the
  // same one would repeat the sections' own reactions.
  const entering = pellum.view !== 'settings';
  if (entering) regionCall('show', 'settings', !focusProvider);
  if (!entering || settingsState.section !== settingsSectionName(section)) selectSettingsSection(section, false);
  if (openSpeechSetup) regionCall('PellumSettingsAi.openSpeechSetup', true);
  try {
    await loadSettings({ opening: true });
  } catch (error) {
    failWith('', error);
  }
  if (focusProvider) $('set-provider')?.focus();
}

// Reads the settings snapshot and the setup state together, then the sections in the
// order the reload needs: what depends on the snapshot first, then the slower reads in
// parallel, then (when Settings itself opens) the calendar. Only the newest load draws.
async function loadSettings({ opening = false } = {}) {
  const request = ++settingsState.loadRequest;
  const [settings, setup] = await Promise.all([invoke('cmd_get_settings'), invoke('cmd_needs_setup').catch(() => null)]);
  if (request !== settingsState.loadRequest) return;
  pellum.settings = settings && typeof settings === 'object' ? settings : {};
  if (setup && typeof setup === 'object') pellum.setup = setup;
  pellumBus.emit('settings', pellum.settings);
  if (pellum.setup) pellumBus.emit('setup', pellum.setup);
  settingsRenderPrivacy();
  settingsRenderCalls();
  settingsPaintLanguage();
  const ai = provided('PellumSettingsAi');
  await Promise.resolve(ai?.loadPermissions());
  regionCall('refreshNotesSetupBanner');
  await Promise.allSettled([
    Promise.resolve(provided('PellumNotesSettings')?.load(pellum.settings)),
    Promise.resolve(ai?.loadSpeechModels(pellum.settings, pellum.setup)),
  ]);
  if (request !== settingsState.loadRequest) return;
  await Promise.allSettled([
    Promise.resolve(ai?.loadProvider()),
    Promise.resolve(ai?.loadUsage()),
    Promise.resolve(ai?.loadSpeakers()),
    settingsLoadAutostart(),
    settingsLoadPill(),
    settingsLoadCallStatus(),
  ]);
  if (request !== settingsState.loadRequest) return;
  if (pellum.setup && pellum.setup.hasModel === false && pellum.view === 'settings') {
    ai?.openSpeechSetup(false);
    PellumNotice('Before your first recording, choose Finish setup.');
  }
  if (opening) await Promise.resolve(regionCall('loadCalendar'));
  if (settingsState.shortcutAfterLoad) {
    settingsState.shortcutAfterLoad = false;
    regionCall('startDictationShortcutRecording');
  }
}

// Other features open a section: Notes & AI (with its speech setup), Calendars or
// Dictation, optionally recording the dictation shortcut once settings loaded.
function settingsFromSetupRoute(event) {
  const detail = (event && event.detail) || {};
  const tab = ['tab-ai', 'tab-calendars', 'tab-dictation'].includes(detail.tab) ? detail.tab : 'tab-ai';
  settingsState.shortcutAfterLoad = tab === 'tab-dictation' && !!detail.recordShortcut;
  openSettings(tab, { openSpeechSetup: tab === 'tab-ai' });
}

// After the first-run setup closes the chip must not claim unfinished setup.
async function settingsAfterSetupChanged() {
  try {
    const setup = await invoke('cmd_needs_setup');
    if (setup && typeof setup === 'object') {
      pellum.setup = setup;
      pellumBus.emit('setup', setup);
    }
  } catch (error) {
    pellumWarn('setup state', error);
  }
  await Promise.resolve(provided('PellumSettingsAi')?.loadPermissions());
  regionCall('refreshNotesSetupBanner');
}

// --- Appearance ------------------------------------------------------------------

// Applies the stored theme and reduce-motion choice to the root element.
function applyAppearance() {
  const root = document.documentElement;
  const theme = settingsStored('pellum.appearance');
  if (theme === 'light' || theme === 'dark') root.dataset.theme = theme;
  else delete root.dataset.theme;
  if (settingsStored('pellum.reduceMotion') === 'true') root.dataset.reduceMotion = 'true';
  else delete root.dataset.reduceMotion;
  const menu = $('set-theme');
  if (menu) menu.value = SETTINGS_THEMES.includes(theme) ? theme : 'system';
  const motion = $('set-reduce-motion');
  if (motion) motion.checked = root.dataset.reduceMotion === 'true';
}

function settingsWireAppearance() {
  $('set-theme')?.addEventListener('change', (event) => {
    settingsStore('pellum.appearance', SETTINGS_THEMES.includes(event.target.value) ? event.target.value : 'system');
    applyAppearance();
  });
  $('set-reduce-motion')?.addEventListener('change', (event) => {
    settingsStore('pellum.reduceMotion', event.target.checked ? 'true' : 'false');
    applyAppearance();
  });
  // Through the controls' own change handling, so both stores follow.
  $('set-appearance-reset')?.addEventListener('click', () => {
    const menu = $('set-theme');
    const motion = $('set-reduce-motion');
    if (menu && menu.value !== 'system') {
      menu.value = 'system';
      menu.dispatchEvent(new Event('change'));
    }
    if (motion && motion.checked) {
      motion.checked = false;
      motion.dispatchEvent(new Event('change'));
    }
  });
}

// --- Language ----------------------------------------------------------------------

const SETTINGS_LANGUAGES = ['auto', 'en', 'zh-CN', 'pt-BR'];

// What the settings file says, as the menu offers it.
function settingsPaintLanguage() {
  const menu = $('set-ui-language');
  if (!menu) return;
  const stored = pellum.settings && pellum.settings.ui && pellum.settings.ui.language;
  menu.value = SETTINGS_LANGUAGES.includes(stored) ? stored : 'auto';
}

// Saved by the program, which answers the language its own texts now use; the pages
// follow at once, and so does the tray.
async function settingsChangeLanguage(event) {
  const menu = event.target;
  const line = $('set-ui-language-status');
  try {
    const locale = await invoke('cmd_set_ui_language', { language: menu.value });
    pellum.settings = { ...pellum.settings, ui: { ...((pellum.settings && pellum.settings.ui) || {}), language: menu.value } };
    if (line) line.hidden = true;
    if (window.OrvaneI18n && typeof locale === 'string') window.OrvaneI18n.setLocale(locale);
  } catch (error) {
    settingsPaintLanguage();
    if (line) {
      line.hidden = false;
      line.dataset.tone = 'error';
      line.textContent = `Couldn’t save this: ${PellumErrors.text(error)}`;
    }
  }
}

// --- Startup -----------------------------------------------------------------------

// Shows what the desktop really has, not what was last saved.
async function settingsLoadAutostart() {
  const request = ++settingsState.autostartRequest;
  const box = $('set-autostart');
  try {
    const answer = await invoke('cmd_get_autostart');
    if (request !== settingsState.autostartRequest || !box) return;
    box.checked = answer === true || answer === 'on' || !!(answer && answer.enabled);
  } catch (error) {
    pellumWarn('startup item', error);
  }
}

async function settingsChangeAutostart(event) {
  const box = event.target;
  const line = $('set-autostart-status');
  box.disabled = true;
  try {
    await invoke('cmd_set_autostart', { enabled: box.checked });
    if (line) line.hidden = true;
  } catch (error) {
    box.checked = !box.checked;
    if (line) {
      line.hidden = false;
      line.dataset.tone = 'error';
      line.textContent = `Couldn’t change this: ${PellumErrors.text(error)} You can also manage it in your desktop’s startup applications.`;
    }
  } finally {
    box.disabled = false;
    await settingsLoadAutostart();
  }
}

// --- Calls -------------------------------------------------------------------------

function settingsCallDetection() {
  const snapshot = (pellum.settings && pellum.settings.call_detection) || {};
  return snapshot && typeof snapshot === 'object' ? snapshot : {};
}

function settingsIgnoredApps() {
  const apps = settingsCallDetection().ignored_apps;
  return Array.isArray(apps) ? apps.filter((app) => typeof app === 'string' && app.trim() !== '') : [];
}

function settingsCallsFailed(error) {
  const line = $('set-calls-status');
  if (!line) return;
  line.hidden = false;
  line.dataset.tone = 'error';
  line.textContent = `Couldn’t save this: ${PellumErrors.text(error)}`;
}

function settingsSave(section, key, value) {
  return invoke('cmd_set_setting', { section, key, value: String(value) });
}

// The switches and lists that come from the snapshot: offer-any-app, ignored apps and
// the call-end choice.
function settingsRenderCalls() {
  const calls = settingsCallDetection();
  const any = $('set-call-any-app');
  if (any) any.checked = calls.offer_for_any_app !== false;
  settingsRenderIgnored();
  const menu = $('set-call-end');
  if (menu) menu.value = settingsCallEndChoice(calls);
}

// A saved countdown that is not one of the choices shows as "Right away".
function settingsCallEndChoice(calls) {
  if (calls.stop_when_call_ends === false) return 'off';
  const secs = String(calls.call_end_stop_countdown_secs ?? '0');
  return SETTINGS_COUNTDOWNS.includes(secs) ? secs : '0';
}

function settingsRenderIgnored() {
  const list = $('set-ignored-list');
  const line = $('set-ignored-line');
  if (!list || !line) return;
  const apps = settingsIgnoredApps();
  line.textContent = apps.length
    ? 'Pellum won’t offer to record when these use the microphone.'
    : 'None yet. Choose “Never ask for…” on a call notice to add one.';
  list.replaceChildren(
    ...apps.map((app) => {
      const row = document.createElement('li');
      row.className = 'settings-ignored-row';
      const name = document.createElement('span');
      name.dataset.i18nSkip = '';
      name.textContent = app;
      const again = document.createElement('button');
      again.type = 'button';
      again.className = 'text-button';
      again.textContent = 'Ask again';
      again.setAttribute('aria-label', `Ask again about ${app}`);
      again.addEventListener('click', () => settingsAskAgain(app, again));
      row.append(name, again);
      return row;
    }),
  );
}

async function settingsAskAgain(app, button) {
  const rest = settingsIgnoredApps().filter((name) => name !== app);
  button.disabled = true;
  button.textContent = 'Saving…';
  try {
    await settingsSave('call_detection', 'ignored_apps', JSON.stringify(rest));
    pellum.settings = { ...pellum.settings, call_detection: { ...settingsCallDetection(), ignored_apps: rest } };
    settingsRenderIgnored();
  } catch (error) {
    settingsCallsFailed(error);
    button.disabled = false;
    button.textContent = 'Ask again';
  }
}

// The notice may have added an app: read the list again.
async function settingsReloadIgnored() {
  try {
    const settings = await invoke('cmd_get_settings');
    if (!settings || typeof settings !== 'object') return;
    pellum.settings = { ...pellum.settings, call_detection: settings.call_detection || {} };
    settingsRenderIgnored();
  } catch (error) {
    pellumWarn('ignored apps', error);
  }
}

async function settingsLoadCallStatus() {
  const request = ++settingsState.callStatusRequest;
  const line = $('set-call-detection-line');
  const box = $('set-call-detection');
  try {
    const status = (await invoke('cmd_call_detection_status')) || {};
    if (request !== settingsState.callStatusRequest) return;
    const on = status.enabled !== false;
    if (box) box.checked = on;
    // Where meetings in a browser tab are never noticed, the status says why.
    const webOff = status.webMeetings === false;
    if (line) {
      line.textContent = !on
        ? 'Off. Pellum won’t offer to record calls. A call you record still stops when it ends.'
        : webOff
          ? 'On. Pellum offers to record when you join a call in an app.'
          : 'On. Pellum offers to record when you open a meeting in your browser or join a call.';
    }
    const tabs = $('set-meeting-tabs');
    const browser = on && typeof status.automationBlocked === 'string' ? status.automationBlocked.trim() : '';
    const note = on && webOff && typeof status.webMeetingsNote === 'string' ? status.webMeetingsNote.trim() : '';
    if (tabs) {
      tabs.hidden = !browser && !note;
      const text = $('set-meeting-tabs-line');
      if (text && browser) text.textContent = `Pellum can’t read the active tab in ${browser}, so it offers only once you join.`;
      else if (text && note) text.textContent = note;
    }
  } catch (error) {
    pellumWarn('call detection', error);
  }
}

function settingsWireCalls() {
  $('set-call-detection')?.addEventListener('change', async (event) => {
    const box = event.target;
    box.disabled = true;
    try {
      await settingsSave('call_detection', 'enabled', box.checked);
    } catch (error) {
      box.checked = !box.checked;
      settingsCallsFailed(error);
    } finally {
      box.disabled = false;
      await settingsLoadCallStatus();
    }
  });
  $('set-call-any-app')?.addEventListener('change', async (event) => {
    const box = event.target;
    try {
      await settingsSave('call_detection', 'offer_for_any_app', box.checked);
      pellum.settings = { ...pellum.settings, call_detection: { ...settingsCallDetection(), offer_for_any_app: box.checked } };
    } catch (error) {
      box.checked = !box.checked;
      settingsCallsFailed(error);
    }
  });
}

// --- While recording -----------------------------------------------------------------

// The switches show what the file holds: a file that cannot be read keeps what was read
// last. A read that succeeds ends a refusal shown earlier (the file was mended), unless
// it is the re-read that follows that very refusal.
async function settingsLoadPill({ afterRefusal = false } = {}) {
  const request = ++settingsState.pillRequest;
  try {
    const answer = (await invoke('cmd_get_recording_pill_settings')) || {};
    if (request !== settingsState.pillRequest) return;
    settingsState.pill = { pill: answer.pill !== false, live: answer.live === true };
    if (!afterRefusal) settingsClearRecordingRefusal();
  } catch (error) {
    pellumWarn('recording pill settings', error);
  }
  const pill = $('set-pill');
  const live = $('set-live');
  if (pill) pill.checked = settingsState.pill.pill;
  if (live) live.checked = settingsState.pill.live;
}

function settingsClearRecordingRefusal() {
  const line = $('set-recording-status');
  if (line && line.dataset.tone === 'error') line.hidden = true;
}

function settingsRecordingFailed(error) {
  const line = $('set-recording-status');
  if (!line) return;
  line.hidden = false;
  line.dataset.tone = 'error';
  line.textContent = `Couldn’t save this: ${PellumErrors.text(error)}`;
}

// Both switches are saved together on any change.
async function settingsSavePill() {
  const settings = { pill: !!$('set-pill')?.checked, live: !!$('set-live')?.checked };
  try {
    await invoke('cmd_set_recording_pill_settings', { settings });
    settingsState.pill = settings;
    const line = $('set-recording-status');
    if (line) line.hidden = true;
  } catch (error) {
    settingsRecordingFailed(error);
    await settingsLoadPill({ afterRefusal: true });
  }
}

// A countdown saves the countdown and then "stop when the call ends"; "Keep recording"
// only turns the stop off, leaving the countdown as it was.
async function settingsSaveCallEnd(event) {
  const choice = event.target.value;
  try {
    if (choice === 'off') {
      await settingsSave('call_detection', 'stop_when_call_ends', false);
      pellum.settings = { ...pellum.settings, call_detection: { ...settingsCallDetection(), stop_when_call_ends: false } };
    } else {
      await settingsSave('call_detection', 'call_end_stop_countdown_secs', choice);
      await settingsSave('call_detection', 'stop_when_call_ends', true);
      pellum.settings = {
        ...pellum.settings,
        call_detection: { ...settingsCallDetection(), call_end_stop_countdown_secs: Number(choice), stop_when_call_ends: true },
      };
    }
    const line = $('set-recording-status');
    if (line) line.hidden = true;
  } catch (error) {
    settingsRecordingFailed(error);
    await settingsReloadSnapshot();
  }
}

async function settingsReloadSnapshot() {
  try {
    const settings = await invoke('cmd_get_settings');
    if (settings && typeof settings === 'object') pellum.settings = settings;
  } catch (error) {
    pellumWarn('settings', error);
  }
  settingsRenderCalls();
  settingsRenderPrivacy();
}

function settingsWireRecording() {
  $('set-pill')?.addEventListener('change', settingsSavePill);
  $('set-live')?.addEventListener('change', settingsSavePill);
  $('set-call-end')?.addEventListener('change', settingsSaveCallEnd);
}

// --- Privacy -------------------------------------------------------------------------

// Windows can be kept out of screen sharing only on macOS: the desktop's capabilities
// name its platform and nothing more of it.
function settingsCanHideWindows() {
  const caps = pellum.capabilities || {};
  return caps.platform === 'macos';
}

const HIDE_SHARE_TITLE = 'Hide Pellum when sharing your screen';

function settingsRenderPrivacy() {
  const box = $('set-hide-share');
  if (!box) return;
  const privacy = (pellum.settings && pellum.settings.privacy) || {};
  box.checked = privacy.hide_from_screen_share === true;
  const can = settingsCanHideWindows();
  // Where windows cannot be hidden only the sentences true here show: the title still
  // says what the switch does when on, and the switch keeps the saved choice.
  box.disabled = !can;
  const title = $('set-hide-share-title');
  if (title) title.textContent = can ? HIDE_SHARE_TITLE : `${HIDE_SHARE_TITLE} (not available on this system)`;
  const note = $('set-hide-share-unavailable');
  if (note) note.hidden = can;
  const promise = $('set-hide-share-promise');
  if (promise) promise.hidden = !can;
  $('set-hide-share-row')?.toggleAttribute('data-unavailable', !can);
}

async function settingsChangeScreenShare(event) {
  const box = event.target;
  if (!settingsCanHideWindows()) return;
  try {
    await invoke('cmd_set_screen_share_hidden', { hidden: box.checked });
    const privacy = { ...((pellum.settings && pellum.settings.privacy) || {}), hide_from_screen_share: box.checked };
    pellum.settings = { ...pellum.settings, privacy };
  } catch (error) {
    box.checked = !box.checked;
    failWith('Couldn’t save this', error);
  }
}

// A settings row is a <label> around its switch, so a click anywhere on the row would
// flip it: the click that only meant to bring the window forward turned call detection
// off. Only the switch and the row's title flip it; the rest of the row is inert.
function settingsRowClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  const row = target && target.closest('label.settings-row');
  if (!row || !row.querySelector('input[type="checkbox"]')) return;
  if (target.closest('input, select, button, a, .switch')) return;
  const title =
    row.querySelector('.settings-row-title, .meeting-mcp-title') || row.querySelector('.settings-row-text > span:first-child');
  if (title && title.contains(target)) return;
  event.preventDefault();
}

// --- start ------------------------------------------------------------------------------

let settingsStarted = false;
function settingsInit() {
  if (settingsStarted) return;
  settingsStarted = true;
  {
    // The window selects the first section on entering Settings and applies the
    // appearance at start-up itself.
    settingsBuildNav();
    settingsWireAppearance();
    document.addEventListener('click', settingsRowClick, true);
    $('set-autostart')?.addEventListener('change', settingsChangeAutostart);
    $('set-ui-language')?.addEventListener('change', settingsChangeLanguage);
    settingsWireCalls();
    settingsWireRecording();
    $('set-hide-share')?.addEventListener('change', settingsChangeScreenShare);
    // Escape in Settings (a filled field first, then back) is the window's key handling.
    settingsRenderPrivacy();
    provided('PellumSettingsAi')?.init();
    provided('PellumNotesSettings')?.init();
    pellumBus.on('capabilities', settingsRenderPrivacy);
    pellumBus.on('show', (view, previous) => {
      const nav = $('nav-settings');
      if (nav) nav.hidden = view !== 'settings';
      const app = $('nav-app');
      if (app) app.hidden = view === 'settings';
    });
    window.addEventListener('pellum:setup-settings', settingsFromSetupRoute);
    window.addEventListener('pellum:setup-changed', settingsAfterSetupChanged);
    // The window's controller rechecks the recording permissions on focus in Settings.
    window.addEventListener('focus', () => {
      if (pellum.view !== 'settings') return;
      settingsLoadCallStatus();
      // The settings file may have been mended meanwhile.
      settingsLoadPill();
    });
    listen('orvane://show-settings', (event) => {
      const payload = (event && event.payload) || event || {};
      openSettings(typeof payload.tab === 'string' ? payload.tab : 'calendars');
    });
    listen('call:cleared', settingsReloadIgnored);
    listen('download-model', (event) => provided('PellumSettingsAi')?.onModelDownload((event && event.payload) || {}));
    listen('speaker-model-download', (event) => provided('PellumSettingsAi')?.onSpeakerDownload((event && event.payload) || {}));
  }
}

pellumRegion('settings', { init: settingsInit });
// A start-up that ran before this script registered still gets the region started.
document.addEventListener('DOMContentLoaded', settingsInit, { once: true });

provide({ selectSettingsSection, openSettings, loadSettings, applyAppearance });
