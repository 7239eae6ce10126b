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
