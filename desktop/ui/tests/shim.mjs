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
    if (answer === undefined) return Promise.reject(`Command ${name} is not bound in this program`);
    if ('error' in answer) return Promise.reject(copy(answer.error));
    return Promise.resolve(copy(answer.value));
  };
  const deliver = (event, payload) => {
    for (const handler of listeners.get(event) ?? []) handler({ event, payload: copy(payload) });
  };
  // The shell's other operations (application name and version, dialogs, the opener),
  // recorded as { op, args } and answered from `answers['op:<name>']`: the application's
  // name and version have defaults, a dialog or opener without an answer rejects.
  const OPERATION_DEFAULTS = { 'app.name': 'Pellum', 'app.version': '1.0.0', 'app.identifier': 'com.pellum.desktop' };
  const operation = (name, args) => {
    calls.push({ op: name, args: copy(args ?? null) });
    const answer = answers[`op:${name}`];
    if (answer === undefined) {
      if (name in OPERATION_DEFAULTS) return Promise.resolve(OPERATION_DEFAULTS[name]);
      return Promise.reject(`${name} has no answer in this test`);
    }
    if ('error' in answer) return Promise.reject(copy(answer.error));
    return Promise.resolve(copy(answer.value));
  };
  const emitChecked = (event) =>
    events.has(event) ? null : `Event ${event} may not be emitted from this window`;

  const shell = Object.freeze({
    invoke: (name, args) => window.__pellumShellInvoke(name, args),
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
    once(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const wrapped = (e) => {
        listeners.get(event).delete(wrapped);
        handler(e);
      };
      listeners.get(event).add(wrapped);
      return () => listeners.get(event).delete(wrapped);
    },
    operation,
    // The window operations the floating pages use; each is recorded as { op }.
    window: Object.freeze({
      label,
      startDragging: () => (calls.push({ op: 'window.start_dragging' }), Promise.resolve()),
      close: () => (calls.push({ op: 'window.close' }), Promise.resolve()),
    }),
    app: Object.freeze({
      name: () => operation('app.name'),
      version: () => operation('app.version'),
      identifier: () => operation('app.identifier'),
    }),
    dialog: Object.freeze({
      message: (args) => operation('dialog.message', args),
      ask: (args) => operation('dialog.message', args),
      confirm: (args) => operation('dialog.message', args),
      open: (args) => operation('dialog.open', args),
      save: (args) => operation('dialog.save', args),
    }),
    opener: Object.freeze({
      open: (target) => operation('opener.open', { target }),
      openPath: (path) => operation('opener.open_path', { path }),
    }),
  });
  Object.defineProperty(window, 'pellumShell', { value: shell, writable: false, configurable: false });
  Object.defineProperty(window, '__pellumShellCalls', { value: calls });
  // The transport a test may wrap (to hold or change an answer) before the shell uses it.
  window.__pellumShellInvoke = transport;
  Object.defineProperty(window, '__pellumShellDeliver', { value: deliver });
}

// Records the page's policy violations in `window.__policyViolations`.
export const violationRecorder = `(() => {
  const seen = [];
  Object.defineProperty(window, '__policyViolations', { value: seen });
  document.addEventListener('securitypolicyviolation', (e) =>
    seen.push({ directive: e.effectiveDirective, blocked: e.blockedURI, sample: e.sample }));
})();`;
