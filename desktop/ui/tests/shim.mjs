// A stand-in for the desktop shell's `window.pellumShell` in a plain browser: the
// same members the pages use, on a mock transport. Each test hands it the window's
// label and a table of answers by command name ({ value } or { error }, an error being
// a text or a UserError record). Like the shell, it refuses a command outside the
// window's grants (desktop/window-grants.json) and an event the window may not emit,
// and rejects with the error value. Calls are recorded in `window.__pellumShellCalls`;
// `window.__pellumShellDeliver(event, payload)` delivers an event to the page.
import fs from 'node:fs';

export function loadGrants(file = process.env.PELLUM_WINDOW_GRANTS) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// The init script for one window: run before any script of the page.
export function shimScript({ label, grants, answers = {} }) {
  return `(${install.toString()})(${JSON.stringify({ label, grant: grants[label] ?? null, answers })});`;
}

function install({ label, grant, answers }) {
  const commands = new Set(grant ? grant.commands : []);
  const events = new Set(grant ? grant.events : []);
  const listeners = new Map();
  const calls = [];
  const copy = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));

  const transport = (name, args) => {
    calls.push({ name, args: copy(args ?? {}) });
    if (!commands.has(name)) return Promise.reject(`Command ${name} is not allowed in this window`);
    const answer = answers[name];
    if (answer === undefined) return Promise.reject(`Command ${name} is not available in this build`);
    if ('error' in answer) return Promise.reject(copy(answer.error));
    return Promise.resolve(copy(answer.value));
  };
  const deliver = (event, payload) => {
    for (const handler of listeners.get(event) ?? []) handler({ event, payload: copy(payload) });
  };
  const emitChecked = (event) =>
    events.has(event) ? null : `Event ${event} may not be emitted from this window`;

  const shell = Object.freeze({
    invoke: (name, args) => transport(name, args),
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
    emit(event, payload) {
      const refused = emitChecked(event);
      if (refused) return Promise.reject(refused);
      calls.push({ emit: event, payload: copy(payload) });
      deliver(event, payload);
      return Promise.resolve();
    },
    emitTo(target, event, payload) {
      const refused = emitChecked(event);
      if (refused) return Promise.reject(refused);
      calls.push({ emit: event, target, payload: copy(payload) });
      if (target === label) deliver(event, payload);
      return Promise.resolve();
    },
    // The window operations the floating pages use; each is recorded as { op }.
    window: Object.freeze({
      label,
      startDragging: () => (calls.push({ op: 'window.start_dragging' }), Promise.resolve()),
      close: () => (calls.push({ op: 'window.close' }), Promise.resolve()),
    }),
  });
  Object.defineProperty(window, 'pellumShell', { value: shell, writable: false, configurable: false });
  Object.defineProperty(window, '__pellumShellCalls', { value: calls });
  Object.defineProperty(window, '__pellumShellDeliver', { value: deliver });
}

// Records the page's policy violations in `window.__policyViolations`.
export const violationRecorder = `(() => {
  const seen = [];
  Object.defineProperty(window, '__policyViolations', { value: seen });
  document.addEventListener('securitypolicyviolation', (e) =>
    seen.push({ directive: e.effectiveDirective, blocked: e.blockedURI, sample: e.sample }));
})();`;
