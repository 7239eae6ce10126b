// The note window: one text area whose trimmed text is appended to the running
// recording. A saved note closes the window; a refusal is shown as the desktop words it
// and the text stays for another try.
import { shell } from './bridge.js';

(function () {
  const isMac = document.documentElement.dataset.platform === 'macos';
  const text = document.getElementById('note-text');
  const save = document.getElementById('save');
  const count = document.getElementById('count');
  const toast = document.getElementById('toast');
  let saving = false;
  let toastTimer = 0;

  const closeWindow = () => {
    if (shell && shell.window && typeof shell.window.close === 'function') {
      Promise.resolve(shell.window.close()).catch(() => window.close());
    } else window.close();
  };
  // The desktop's refusal as it is: a text, or a record's message.
  const errorText = (e) => (typeof e === 'string' ? e : (e && e.message) || String(e));

  function update() {
    const trimmed = text.value.trim();
    count.textContent = `${trimmed.length} chars`;
    save.disabled = saving || !trimmed;
  }

  function showToast(message, tone, ms, then) {
    clearTimeout(toastTimer);
    toast.textContent = message;
    toast.dataset.tone = tone;
    toast.hidden = false;
    toastTimer = setTimeout(() => {
      toast.hidden = true;
      if (then) then();
    }, ms);
  }

  async function submit() {
    const trimmed = text.value.trim();
    if (!trimmed || saving) return;
    saving = true;
    update();
    try {
      if (!shell) throw 'Open Pellum to add a note.';
      await shell.invoke('cmd_add_note', { text: trimmed });
    } catch (e) {
      saving = false;
      update();
      toast.setAttribute('data-i18n-skip', '');
      showToast(errorText(e), 'error', 2000);
      return;
    }
    text.value = '';
    update();
    toast.removeAttribute('data-i18n-skip');
    showToast('Note saved', 'ok', 600, () => setTimeout(closeWindow, 200));
  }

  if (isMac) document.getElementById('hint').textContent = '⌘Return save · Esc close';
  text.addEventListener('input', update);
  save.addEventListener('click', submit);
  document.addEventListener('keydown', (e) => {
    if (e.isComposing) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      closeWindow();
    } else if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
      e.preventDefault();
      submit();
    }
  });
  update();
  text.focus();
})();
