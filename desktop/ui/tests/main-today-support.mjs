// Answers and helpers shared by the Today and calendar tests of the main window.
import { openMain, NOW } from './main-support.mjs';

export { NOW };

// The frame's start-up runs as soon as the document is no longer loading; deferred
// scripts run while it reads "interactive", so a start-up that ran inside pellum.js
// would miss every region loaded after it. The page is held at "loading" until
// DOMContentLoaded so the regions register first, as they do once the frame waits.
export async function holdStartUntilLoaded(page) {
  await page.addInitScript(() => {
    let loaded = false;
    document.addEventListener('DOMContentLoaded', () => { loaded = true; }, { capture: true, once: true });
    const real = Object.getOwnPropertyDescriptor(Document.prototype, 'readyState');
    Object.defineProperty(document, 'readyState', {
      configurable: true,
      get() {
        const state = real.get.call(document);
        return state === 'interactive' && !loaded ? 'loading' : state;
      },
    });
  });
}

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

// Opens the main window with the page held until every region registered.
export async function openToday(answers = {}, options = {}) {
  const setup = options.setup || (async () => {});
  const opened = await openMain(answers, {
    ...options,
    setup: async (page) => {
      await holdStartUntilLoaded(page);
      await setup(page);
    },
  });
  await opened.page.clock.runFor(100);
  return opened;
}
