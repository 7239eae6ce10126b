// The terminal window: one pseudo-terminal session of the assistant, shown in the
// embedded terminal emulator. Output arrives as Base64 bytes on this window's own
// `pty:data:{id}` event; input, resizes and the end of the session go back by command.
import { invoke, shell } from './bridge.js';

export const PellumTerminalWindow = (function () {
  const $ = (id) => document.getElementById(id);

  // The fragment names the session; without one the window's label does.
  const sessionId = decodeURIComponent(location.hash.replace(/^#/, '')) || (shell && shell.window && shell.window.label) || '';

  // Base64 text to the bytes it carries ("aGVsbG8=" is the five bytes of "hello").
  function decode(text) {
    const binary = atob(String(text || ''));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  let alive = true;
  let term = null;
  let fit = null;

  function refit() {
    if (!fit) return;
    try {
      fit.fit();
    } catch (e) {
      // A hidden or zero-sized container cannot be measured; the next resize fits.
    }
  }

  function sendSize() {
    if (!alive || !term) return;
    invoke('cmd_pty_resize', { sessionId, cols: term.cols, rows: term.rows }).catch((e) =>
      console.warn('terminal: resize failed', e));
  }

  function ended() {
    if (!alive) return;
    alive = false;
    $('dot').dataset.state = 'exited';
    $('banner').hidden = false;
    refit();
    invoke('cmd_pty_kill', { sessionId }).catch(() => {});
  }

  const closeWindow = () => {
    if (shell && shell.window && typeof shell.window.close === 'function') Promise.resolve(shell.window.close()).catch(() => {});
    else window.close();
  };

  async function readTitle() {
    let title = '';
    try {
      const info = await invoke('cmd_terminal_info', { sessionId });
      // The command answers the title itself.
      title = typeof info === 'string' ? info.trim() : '';
    } catch (e) {
      title = '';
    }
    const el = $('title');
    // A session title is the desktop's text, not ours: never looked up in a catalog.
    if (title) {
      el.setAttribute('data-i18n-skip', '');
      const head = document.querySelector('title');
      if (head) head.setAttribute('data-i18n-skip', '');
    }
    el.textContent = title || 'Pellum Assistant';
    document.title = title || 'Pellum Assistant';
  }

  function createTerminal() {
    const Terminal = window.Terminal;
    if (typeof Terminal !== 'function') {
      console.warn('terminal: the terminal emulator is missing');
      return;
    }
    term = new Terminal({
      theme: window.ORVANE_XTERM_THEME,
      fontFamily: "'Geist Mono', 'SF Mono', Menlo, monospace",
      fontSize: 13,
      lineHeight: 1.2,
      cursorBlink: true,
      cursorStyle: 'bar',
      scrollback: 10000,
    });
    const Fit = window.FitAddon && window.FitAddon.FitAddon;
    if (typeof Fit === 'function') {
      fit = new Fit();
      term.loadAddon(fit);
    }
    term.open($('terminal'));
    refit();
    term.onData((data) => {
      if (!alive) return;
      invoke('cmd_pty_input', { sessionId, data }).catch((e) => console.warn('terminal: input failed', e));
    });
    term.onResize(() => sendSize());
    try {
      const query = window.matchMedia(window.ORVANE_XTERM_THEME_QUERY);
      query.addEventListener('change', (e) => {
        term.options.theme = window.getOrvaneTheme(e.matches);
      });
    } catch (e) {
      // Without appearance changes the theme stays as it started.
    }
    new ResizeObserver(() => {
      refit();
      sendSize();
    }).observe($('terminal'));
    term.focus();
  }

  function start() {
    readTitle();
    createTerminal();
    if (shell) {
      shell.listen(`pty:data:${sessionId}`, (e) => {
        if (!term) return;
        try {
          term.write(decode(e.payload));
        } catch (err) {
          console.warn('terminal: undecodable output', err);
        }
      });
      shell.listen(`pty:exit:${sessionId}`, ended);
    }
    $('end').addEventListener('click', () => invoke('cmd_pty_kill', { sessionId }).catch((e) => console.warn('terminal: end failed', e)));
    $('close').addEventListener('click', closeWindow);
    $('restart').addEventListener('click', closeWindow);
    window.addEventListener('focus', () => term && term.focus());
  }

  start();
  return Object.freeze({ decode, sessionId });
})();
