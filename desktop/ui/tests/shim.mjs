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

// What the program answers each row, as shapes (contracts/answer-shapes/<row>.json, each
// written and held by the program's own test, desktop/app/tests/page_answers_test.cpp):
// the types it sends at each place of an answer and the keys of each object. Also the
// shape of every refusal it answers (refusals.json).
export function loadAnswerShapes(dir = path.join(process.env.PELLUM_UI_DIR, 'contracts', 'answer-shapes')) {
  const shapes = {};
  for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.json')))
    shapes[path.basename(file, '.json')] = JSON.parse(fs.readFileSync(path.join(dir, file), 'utf8'));
  const { refusals, ...rows } = shapes;
  return { rows, refusals };
}
const answerShapes = loadAnswerShapes();

// The text that starts each fault of a fake answer: the harness fails the test on it.
export const ANSWER_FAULT = '[answer contract]';

// The init script for one window: run before any script of the page.
export function shimScript({ label, grants, answers = {} }) {
  return `(${install.toString()})(${JSON.stringify({ label, grant: grants[label] ?? null, answers, shapes: answerShapes, marker: ANSWER_FAULT, watch: Object.keys(answerContracts) })});`;
}

function install({ label, grant, answers, shapes, marker, watch }) {
  const commands = new Set(grant ? grant.commands : []);
  const events = new Set(grant ? grant.events : []);
  const listeners = new Map();
  const calls = [];
  const copy = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));

  // Every answer the page receives, whoever made it (the table, or a test's own wrapper of
  // the transport), is held to what the program sends that row: a key it never sends, a
  // value of a type it never sends there, a row it never answers, is a fault the harness
  // fails the test on. Of a row whose whole answer is kept (contracts/answers), the page
  // may read only keys the program sends: a read of another is such a fault too.
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const typeOf = (v) => (v === null ? 'null' : Array.isArray(v) ? 'array' : typeof v === 'object' ? 'object' : typeof v);
  const node = (shape) => (typeof shape === 'string' ? { types: [shape] } : Array.isArray(shape) ? { types: shape } : shape);
  const said = new Set();
  const fault = (text) => {
    if (said.has(text)) return;
    said.add(text);
    console.error(text);
  };
  // A place the program's answers in its test's states show only as null, an empty list
  // or an empty object says nothing of what it holds otherwise, nor does a row that
  // answers only refusals there ("unreached") or is not asked there ("not asked", nor of
  // its refusals): a fake may hold anything there until a state of that test reaches it. Below the answer's top,
  // null stands for a value the states did not reach; the answer itself is never null
  // where the program does not answer null.
  const held = (value, shape, where, top = false) => {
    const { types, keys, map, items } = node(shape);
    const type = typeOf(value);
    if (type === 'undefined' || (types.length === 1 && types[0] === 'null') || (type === 'null' && !top)) return;
    if (!types.includes(type))
      return fault(`${marker} the test answers ${where} as ${type}, which the program sends only as ${types.join(' or ')}`);
    if (type === 'object') {
      if (!map && (!keys || !Object.keys(keys).length)) return;
      for (const [key, item] of Object.entries(value)) {
        if (map) held(item, map, `${where}.${key}`);
        else if (!(key in keys)) fault(`${marker} the test answers ${where}.${key}, which the program does not send`);
        else held(item, keys[key], `${where}.${key}`);
      }
    } else if (type === 'array' && items) value.forEach((item) => held(item, items, `${where}[]`));
  };
  const unsent = (keys, key) =>
    typeof key === 'string' && !(key in keys) && !(key in Object.prototype) && key !== 'then' && key !== 'toJSON';
  const watched = (value, shape, where) => {
    const { keys, items } = node(shape);
    if (Array.isArray(value) && items) return value.map((item) => watched(item, items, `${where}[]`));
    if (!isObject(value) || !keys || !Object.keys(keys).length) return value;
    const read = (key) => unsent(keys, key) && fault(`${marker} the page reads ${where}.${key}, which the program does not send`);
    for (const key of Object.keys(value)) if (key in keys) value[key] = watched(value[key], keys[key], `${where}.${key}`);
    return new Proxy(value, {
      get: (target, key, receiver) => (read(key), Reflect.get(target, key, receiver)),
      has: (target, key) => (read(key), Reflect.has(target, key)),
      getOwnPropertyDescriptor: (target, key) => (read(key), Reflect.getOwnPropertyDescriptor(target, key)),
    });
  };
  const answered = (name, value) => {
    if (!(name in shapes.rows)) {
      fault(`${marker} the test answers ${name}, which the program's test never asks (desktop/app/tests/page_answers_test.cpp)`);
      return value;
    }
    if (shapes.rows[name] === 'unreached' || shapes.rows[name] === 'not asked') return value;
    held(value, shapes.rows[name], name, true);
    return watch.includes(name) ? watched(value, shapes.rows[name], name) : value;
  };
  const refused = (name, error) => {
    if (shapes.rows[name] !== 'not asked') held(error, shapes.refusals, `${name}'s refusal`);
    throw error;
  };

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
    invoke: (name, args) =>
      Promise.resolve(window.__pellumShellInvoke(name, args)).then(
        (value) => answered(name, value),
        (error) => refused(name, error),
      ),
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
