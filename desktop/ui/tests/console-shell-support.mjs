// The console's frame with other regions replaced by recorders (`spyOn`), so a test checks
// where a key or a delay leads whether or not the region is built, and the pane readers.
import assert from 'node:assert/strict';

// Replaces region globals with recorders (name, arguments, time on the page's clock)
// once the scripts have run and before any of the page's timers fire.
export const spyOn = (names, returns = {}) => async (page) => {
  await page.addInitScript(
    ([list, values]) => {
      window.__regionCalls = [];
      document.addEventListener('DOMContentLoaded', () => {
        for (const name of list) {
          window[name] = (...args) => {
            window.__regionCalls.push({ name, args, at: Date.now() });
            return values[name];
          };
        }
      });
    },
    [names, returns],
  );
};
export const both = (...setups) => async (page) => {
  for (const s of setups) await s(page);
};
export const regionCalls = (page, name) =>
  page.evaluate((n) => window.__regionCalls.filter((c) => !n || c.name === n), name);

export const layout = (page) =>
  page.evaluate(() => ({
    collapsed: document.body.classList.contains('sidebar-collapsed'),
    overlay: document.body.classList.contains('doc-overlay'),
    disabled: document.getElementById('collapse-button').disabled,
    title: document.getElementById('collapse-button').title,
  }));
export const openRecallPane = (page, open = true) =>
  page.evaluate((o) => {
    consoleState.recallExpanded = o;
    applyListLayout();
  }, open);
export const openDocumentPane = (page, open = true) =>
  page.evaluate((o) => {
    document.body.classList.toggle('doc-open', o);
    applyListLayout();
  }, open);
// A new window width, once the page has had its resize event (polled: the paused clock
// holds the page's own frame callbacks).
export const resize = async (page, width) => {
  await page.evaluate(() => {
    window.__resized = false;
    window.addEventListener('resize', () => (window.__resized = true), { once: true });
  });
  await page.setViewportSize({ width, height: 800 });
  for (let i = 0; i < 100; i++) {
    if (await page.evaluate((w) => window.innerWidth === w && window.__resized, width)) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail(`the window never became ${width} px wide`);
};
