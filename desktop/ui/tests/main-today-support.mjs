// Answers and helpers shared by the Today and calendar tests of the main window.
import { openMain, NOW } from './main-support.mjs';

export { NOW };

export const at = (minutes) => new Date(NOW.getTime() + minutes * 60000).toISOString();

export const googleSource = (extra = {}) => ({
  id: 'google',
  label: 'Google Calendar',
  enabled: true,
  available: true,
  state: 'ok',
  accounts: [{ id: 'a1', email: 'me@acme.com', label: 'me@acme.com', calendars: [{ id: 'c1', title: 'Work', color: '#3366cc', visible: true }] }],
  ...extra,
});

export const snapshot = (events, extra = {}) => ({ sources: [googleSource()], events, last_updated: at(-1), checked_at: at(0), ...extra });

// Opens the main window and lets its start-up reads settle.
export async function openToday(answers = {}, options = {}) {
  const opened = await openMain(answers, options);
  await opened.page.clock.runFor(100);
  return opened;
}

// Readers and stubs the Today files share.
export const cal = (events, extra) => ({ cmd_calendar_snapshot: { value: snapshot(events, extra) } });

export const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent.replace(/\s+/g, ' ').trim(), id);

export const shown = (page, id) => page.evaluate((i) => { const n = document.getElementById(i); return Boolean(n) && !n.hidden && !n.closest('[hidden]'); }, id);

// Stubs for the sections of other regions, recorded in window.__stubs. They replace the
// owners' functions in the page's registry once every module has run (a stub set earlier
// would be overwritten by the owner's own) and before the start-up sequence.
export const stubs = (names) => async (page) => {
  await page.addInitScript((list) => {
    window.__stubs = [];
    document.addEventListener('DOMContentLoaded', () => {
      for (const [name, answer] of Object.entries(list)) {
        window.__pellumRegions.provide({ [name]: (...args) => {
          window.__stubs.push({ name, args: JSON.parse(JSON.stringify(args ?? null)) });
          if (answer === 'reject') return Promise.reject('The recorder is busy.');
          return answer === 'ok' ? undefined : answer;
        } });
      }
    }, { capture: true, once: true });
  }, names);
};

export const stubCalls = (page, name) => page.evaluate((n) => window.__stubs.filter((s) => s.name === n), name);

export const EVENT = { id: 'ev1', calendar_id: 'c1', account: 'me@acme.com', title: 'Planning', start: at(30), end: at(60), attendees: ['ana@acme.com'] };
