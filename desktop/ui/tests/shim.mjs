// A stand-in for the desktop shell's `window.pellumShell` in a plain browser: the
// same members the pages use, on a mock transport. Each test hands it the window's
// label and a table of answers by command name ({ value } or { error }, an error being
// a text or a UserError record). Like the shell, it refuses a command outside the
// window's grants (desktop/window-grants.json) and an event the window may not emit,
// and rejects with the error value. Calls are recorded in `window.__pellumShellCalls`;
// `window.__pellumShellDeliver(event, payload)` delivers an event to the page.
import fs from 'node:fs';
import path from 'node:path';

export function loadGrants(file = process.env.PELLUM_WINDOW_GRANTS) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// The program's own answers (contracts/answers/<row>.json, each held equal to what the
// program answers by that row's test), by row.
export function loadAnswerContracts(dir = path.join(process.env.PELLUM_UI_DIR, 'contracts', 'answers')) {
  const contracts = {};
  for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.json')))
    contracts[path.basename(file, '.json')] = JSON.parse(fs.readFileSync(path.join(dir, file), 'utf8'));
  return contracts;
}
const answerContracts = loadAnswerContracts();

// The program's answer of `row` with `patch` laid over it key by key: a test may change
// what the program sends, never add what it does not.
export function programAnswer(row, patch = {}) {
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const merge = (base, over, where) => {
    if (!isObject(base) || !isObject(over) || Object.keys(base).length === 0) return structuredClone(over);
    const out = structuredClone(base);
    for (const [key, value] of Object.entries(over)) {
      if (!(key in base)) throw new Error(`${where}.${key} is not in the program's answer`);
      out[key] = merge(base[key], value, `${where}.${key}`);
    }
    return out;
  };
  if (!(row in answerContracts)) throw new Error(`no answer of ${row} in contracts/answers`);
  return merge(answerContracts[row], patch, row);
}

// The init script for one window: run before any script of the page.
export function shimScript({ label, grants, answers = {} }) {
  return `(${install.toString()})(${JSON.stringify({ label, grant: grants[label] ?? null, answers, contracts: answerContracts })});`;
}

function install({ label, grant, answers, contracts }) {
  const commands = new Set(grant ? grant.commands : []);
  const events = new Set(grant ? grant.events : []);
  const listeners = new Map();
  const calls = [];
  const copy = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));

  // A row with a contract is answered only with keys the program sends, and the page may
  // read only those: either fault is a console error, which the tests count as a problem.
  // An empty object in the contract is a map whose keys are the user's.
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const open = (shape) => isObject(shape) && Object.keys(shape).length === 0;
  const said = new Set();
  const fault = (text) => {
    if (said.has(text)) return;
    said.add(text);
    console.error(text);
  };
  const extraKeys = (value, shape, where) => {
    if (Array.isArray(value) && Array.isArray(shape) && isObject(shape[0]))
      value.forEach((item) => extraKeys(item, shape[0], `${where}[]`));
    if (!isObject(value) || !isObject(shape) || open(shape)) return;
    for (const key of Object.keys(value)) {
      if (!(key in shape)) fault(`the test answers ${where}.${key}, which the program does not send`);
      else extraKeys(value[key], shape[key], `${where}.${key}`);
    }
  };
  const unsent = (shape, key) =>
    typeof key === 'string' && !(key in shape) && !(key in Object.prototype) && key !== 'then' && key !== 'toJSON';
  const watched = (value, shape, where) => {
    if (Array.isArray(value) && Array.isArray(shape) && isObject(shape[0]))
      return value.map((item) => watched(item, shape[0], `${where}[]`));
    if (!isObject(value) || !isObject(shape) || open(shape)) return value;
    const read = (key) => unsent(shape, key) && fault(`the page reads ${where}.${key}, which the program does not send`);
    for (const key of Object.keys(value)) if (key in shape) value[key] = watched(value[key], shape[key], `${where}.${key}`);
    return new Proxy(value, {
      get: (target, key, receiver) => (read(key), Reflect.get(target, key, receiver)),
      has: (target, key) => (read(key), Reflect.has(target, key)),
      getOwnPropertyDescriptor: (target, key) => (read(key), Reflect.getOwnPropertyDescriptor(target, key)),
    });
  };
  const answered = (name, value) => {
    if (!(name in contracts)) return value;
    extraKeys(value, contracts[name], name);
    return watched(value, contracts[name], name);
  };

  const transport = (name, args) => {
    calls.push({ name, args: copy(args ?? {}) });
    if (!commands.has(name)) return Promise.reject(`Command ${name} is not allowed in this window`);
    const answer = answers[name];
    if (answer === undefined) return Promise.reject(`Command ${name} is not bound in this program`);
    if ('error' in answer) return Promise.reject(copy(answer.error));
    return Promise.resolve(answered(name, copy(answer.value)));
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
