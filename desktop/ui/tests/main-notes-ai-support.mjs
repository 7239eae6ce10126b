// Settings › Notes & AI against the live mock, shared by its files: the answers the
// section opens with, the provider and permission records, and the section opened with
// its speech setup unfolded.
import { openMain } from './main-support.mjs';

export const row = (kind, usable, extra = {}) => ({
  kind,
  status: usable ? 'granted' : 'not_determined',
  runtimeUsable: usable,
  restartRecommended: false,
  settingsUrl: null,
  ...extra,
});

export const READY_ROWS = [row('microphone', true), row('screenRecording', true)];
export const providerState = (over = {}) => ({
  provider: 'none',
  model: '',
  keySet: {},
  keyError: {},
  keyErrorCode: {},
  ...over,
});

export const MODELS = {
  models: [
    { id: 'gpt-b', name: 'Beta', recommended: false },
    { id: 'gpt-a', name: 'Alpha', recommended: true },
    { id: 'gpt-c', name: 'Charlie', recommended: false },
  ],
};

export const CATALOG = {
  models: [
    { id: 'small', label: 'Small · ~22x real time · 466 MB', installed: true, verifiedDownload: true },
    { id: 'base', label: 'Base · smaller · 142 MB', installed: false },
    { id: 'tiny', label: 'Tiny · smallest · 75 MB', installed: true },
  ],
  selected: 'small',
  effective: 'small',
  fallbackReason: null,
};

const AI = {
  cmd_summary_provider_state: { value: providerState() },
  cmd_macos_permission_rows: { value: READY_ROWS },
  cmd_speech_model_catalog: { value: CATALOG },
  cmd_speaker_setup: { value: { status: 'ready', detail: '', identityNotice: '' } },
  cmd_get_about_you: { value: { name: '', role: '', company: '', company_description: '' } },
  cmd_vocabulary_list: { value: [] },
  cmd_list_languages: {
    value: [
      { code: 'pt', name: 'Portuguese', native: 'Português' },
      { code: 'de', name: 'German', native: 'Deutsch' },
      { code: 'en', name: 'English', native: 'English' },
    ],
  },
  cmd_set_setting: { value: 'Set dictation.model = base' },
  cmd_get_note_settings: { value: { newNoteRecords: false } },
  cmd_voice_secret_status: {
    value: { supported: true, keySet: false, storedKeySet: false, storageLabel: 'system keyring', envVar: 'GEMINI_API_KEY', message: '' },
  },
  cmd_voice_status: { value: { available: false, active: false } },
};

export async function notesAi(answers = {}, options = {}) {
  const opened = await openMain({ ...AI, ...answers }, options);
  await opened.page.evaluate(() => openSettings('ai'));
  await opened.page.clock.runFor(50);
  await opened.page.evaluate(() => (document.getElementById('set-speech-setup').open = true));
  return opened;
}

export const line = (page, id) => page.locator(id).innerText();
export const chooseProvider = async (page, provider) => {
  await page.selectOption('#set-provider', provider);
  await page.clock.runFor(20);
};
