// Settings › Notes & AI › Voice assistant: the key of the voice assistant's provider.
// The card says where the key comes from (the keyring, or a variable the program was
// started with) and under which variable name, saves a pasted key and removes a saved
// one. Like the summary key, a key is never shown back, kept in the field, or echoed
// from an error. It reads its state each time the section shows.
import { invoke } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { $, pellumBus, pellumWarn, PellumNotice, runTask } from './pellum.js';

const SAVE_FAILED = 'Could not save the key. Try again.';

let request = 0;

function setLine(id, text, tone = '') {
  const line = $(id);
  if (!line) return;
  line.textContent = text || '';
  line.hidden = !text;
  if (tone) line.dataset.tone = tone;
  else delete line.dataset.tone;
}

// Where the key comes from, from the status record alone.
function sourceText(status) {
  if (status.storedKeySet) return 'Saved in your keyring.';
  if (status.keySet) return 'Taken from the variable Pellum was started with; nothing is saved.';
  return 'No key yet. Paste one and Pellum keeps it in your keyring.';
}

function draw(status) {
  const card = $('set-voice-key');
  if (!card) return;
  const known = status && typeof status === 'object';
  const supported = known && status.supported !== false;
  const refused = $('set-voice-key-refused');
  if (refused) {
    refused.textContent = known && !supported ? String(status.message || '') : '';
    refused.hidden = supported || !known;
  }
  const variable = $('set-voice-key-var');
  if (variable) variable.textContent = supported && typeof status.envVar === 'string' ? status.envVar : '';
  const variableRow = $('set-voice-key-var-row');
  if (variableRow) variableRow.hidden = !supported || !status.envVar;
  setLine('set-voice-key-source', supported ? sourceText(status) : '');
  const form = $('set-voice-key-form');
  if (form) form.hidden = !supported;
  const remove = $('set-voice-key-remove');
  if (remove) remove.hidden = !(supported && status.storedKeySet);
}

function drawAvailability(voice) {
  const unavailable = voice && typeof voice === 'object' && voice.available === false;
  setLine(
    'set-voice-key-availability',
    unavailable ? 'This build of Pellum has no voice assistant, so a saved key waits in your keyring unused.' : '',
  );
}

async function load() {
  const mine = ++request;
  const [status, voice] = await Promise.allSettled([invoke('cmd_voice_secret_status'), invoke('cmd_voice_status')]);
  if (mine !== request) return;
  if (status.status === 'fulfilled') draw(status.value);
  else pellumWarn('voice key status', status.reason);
  drawAvailability(voice.status === 'fulfilled' ? voice.value : null);
}

// An error is shown only when it cannot carry what was typed.
function failure(error, key) {
  const said = typeof error === 'string' ? error : JSON.stringify(error ?? '');
  return said.includes(key) ? SAVE_FAILED : PellumErrors.text(error);
}

async function save(event) {
  event.preventDefault();
  const input = $('set-voice-key-input');
  if (!input) return;
  const key = input.value.trim();
  // The field never keeps what was typed, whatever happens next.
  input.value = '';
  if (!key) {
    setLine('set-voice-key-status', 'Paste an API key first.', 'error');
    return;
  }
  await runTask($('set-voice-key-save'), async () => {
    try {
      const status = await invoke('cmd_set_voice_api_key', { apiKey: key });
      request++;
      draw(status);
      setLine('set-voice-key-status', '');
      PellumNotice('Voice assistant key saved.');
    } catch (error) {
      setLine('set-voice-key-status', failure(error, key), 'error');
    }
  });
}

async function removeKey() {
  await runTask($('set-voice-key-remove'), async () => {
    try {
      const status = await invoke('cmd_clear_voice_api_key');
      request++;
      draw(status);
      setLine('set-voice-key-status', '');
      PellumNotice('Voice assistant key removed.');
    } catch (error) {
      setLine('set-voice-key-status', PellumErrors.text(error), 'error');
    }
  });
}

function init() {
  const panel = $('panel-ai');
  if (!panel || !$('set-voice-key')) return;
  $('set-voice-key-form')?.addEventListener('submit', save);
  $('set-voice-key-remove')?.addEventListener('click', removeKey);
  // Read again whenever the section comes into view, and when Settings reloads while
  // it shows.
  new MutationObserver(() => {
    if (!panel.hidden) load();
  }).observe(panel, { attributes: true, attributeFilter: ['hidden'] });
  pellumBus.on('settings', () => {
    if (!panel.hidden) load();
  });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
else init();
