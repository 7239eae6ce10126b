// The one place a page talks to the desktop program: the shell object the program puts
// on the page before any script runs (`window.pellumShell`), a command call, an event
// subscription and the call of a section another module of the page provides.

export const OUTSIDE_SHELL = 'Open Pellum from the Pellum app.';

// The program's shell, or null in a plain browser.
export const shell = (typeof window !== 'undefined' && window.pellumShell) || null;

// Invokes a desktop command: the command's result, or a rejection with its error value
// (a shell that throws at once rejects the same way).
export function invoke(name, args) {
  if (!shell) return Promise.reject(OUTSIDE_SHELL);
  try {
    return Promise.resolve(shell.invoke(name, args === undefined ? {} : args));
  } catch (error) {
    return Promise.reject(error);
  }
}

// Follows a desktop event; answers the stop function (a no-op without a shell).
export function listen(event, handler) {
  if (!shell) return Promise.resolve(() => {});
  try {
    return Promise.resolve(shell.listen(event, handler));
  } catch (error) {
    return Promise.reject(error);
  }
}

// The sections a page's modules provide to each other by name, for the calls a page may
// make to a section it does not load (the console's dictation view inside the overlay,
// a region left out of a page): such a call is a logged warning, never a broken page.
const provided_ = new Map();

// Provides sections by name ({ name: function } or { Name: { method } }).
export function provide(entries) {
  for (const [name, value] of Object.entries(entries)) provided_.set(name, value);
}

// The provided function "name" or "Object.method" and its owner, else null.
function lookup(name) {
  const [head, member] = String(name).split('.');
  const top = provided_.get(head);
  const owner = member ? top : null;
  const fn = member ? (top ? top[member] : undefined) : top;
  return typeof fn === 'function' ? { fn, owner } : null;
}

// What a module provided under "name" (a section object or a function), else null.
export function provided(name) {
  return provided_.has(name) ? provided_.get(name) : null;
}

// The names provided so far, in the order they came: the page tests reach the sections
// by them.
export function providedNames() {
  return [...provided_.keys()];
}

export function regionHas(name) {
  return lookup(name) !== null;
}

// Calls a section another module provides; a missing one is logged once per page.
const missing = new Set();
export function regionCall(name, ...args) {
  const found = lookup(name);
  if (found) return found.fn.apply(found.owner, args);
  if (!missing.has(name)) {
    missing.add(name);
    console.warn(`[pellum] ${name} is not on this page`);
  }
  return undefined;
}
