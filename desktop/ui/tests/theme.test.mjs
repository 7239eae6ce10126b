// Themes and text zoom in chromium: the token sheets' light/dark selection, the
// stored appearance of the dark-first pages, and the text zoom's keys, storage,
// window resizes and its one broadcast to every window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { invoked, open, openInContext, relayEmits, theBrowser, useBrowser } from './harness.mjs';
import { reloadWith } from './live-answers.mjs';

useBrowser();

const withZoom = (value) => async (page) => {
  if (value !== null) await page.addInitScript((v) => localStorage.setItem('orvane.uiZoom', v), value);
  // Counts the page's zoom changes from the first script on.
  await page.addInitScript(() => {
    window.__zoomChanges = [];
    window.addEventListener('uizoomchange', (e) => window.__zoomChanges.push(e.detail.value));
  });
};

// A table's case as a reload finds it: the stored zoom alone, as a new window would.
const zoomStored = (value) => (value === null ? {} : { 'orvane.uiZoom': value });

const basis = (page) =>
  page.evaluate(() => ({
    basis: getComputedStyle(document.documentElement).getPropertyValue('--text-scale-basis').trim(),
    fontSize: getComputedStyle(document.documentElement).fontSize,
    stored: localStorage.getItem('orvane.uiZoom'),
  }));

test('a stored zoom applies only as a number from 16 to 26', async () => {
  const cases = [
    ['15', '16', '16px'],
    ['27', '16', '16px'],
    ['large', '16', '16px'],
    ['', '16', '16px'],
    ['20', '20', '20px'],
    ['26', '26', '26px'],
  ];
  const { context, page, problems } = await open('note', 'index.html', {}, withZoom(null));
  try {
    for (const [stored, want, fontSize] of cases) {
      await reloadWith(page, {}, zoomStored(stored));
      const got = await basis(page);
      assert.equal(got.basis, want, `stored ${JSON.stringify(stored)}`);
      assert.equal(got.fontSize, fontSize, `stored ${JSON.stringify(stored)}`);
      assert.deepEqual(problems, []);
    }
  } finally {
    await context.close();
  }
});

test('the zoom keys step by 2 between 16 and 26, store the value and ignore Alt', async () => {
  const cases = [
    { from: '22', keys: ['Control+Equal', 'Control+Equal', 'Control+Equal'], basis: '26', stored: '26' },
    { from: '20', keys: ['Control+Shift+Equal'], basis: '22', stored: '22' },
    { from: null, keys: ['Control+Minus'], basis: '16', stored: null },
    { from: '24', keys: ['Control+Minus'], basis: '22', stored: '22' },
    { from: '24', keys: ['Control+Digit0'], basis: '16', stored: null },
    { from: '20', keys: ['Control+Alt+Equal', 'Equal'], basis: '20', stored: '20' },
  ];
  const { context, page } = await open('main', 'index.html', {}, withZoom(null));
  try {
    for (const c of cases) {
      await reloadWith(page, {}, zoomStored(c.from));
      for (const k of c.keys) await page.keyboard.press(k);
      const got = await basis(page);
      assert.equal(got.basis, c.basis, JSON.stringify(c));
      assert.equal(got.stored, c.stored, JSON.stringify(c));
    }
  } finally {
    await context.close();
  }
});

test('a floating window asks once at load to be scaled; the main window never asks', async () => {
  const scale = { cmd_scale_window: { value: null } };
  const note = await open('note', 'index.html', scale, withZoom('20'));
  const main = await open('main', 'index.html', scale, withZoom('20'));
  const plain = await open('note', 'index.html', scale, withZoom(null));
  try {
    assert.deepEqual(
      (await invoked(note.page, 'cmd_scale_window')).map((c) => c.args),
      [{ label: 'note', zoom: 20 }],
    );
    await main.page.keyboard.press('Control+Equal');
    assert.equal((await basis(main.page)).basis, '22');
    assert.deepEqual(await invoked(main.page, 'cmd_scale_window'), []);
    assert.deepEqual(await invoked(plain.page, 'cmd_scale_window'), [], 'a 16 px basis needs no resize');
  } finally {
    await Promise.all([note.context.close(), main.context.close(), plain.context.close()]);
  }
});

test('the main window\'s text follows the zoom: its Library heading and rows grow with the basis', async () => {
  const { context, page } = await open('main', 'pellum.html', {}, withZoom(null));
  try {
    const sizes = () =>
      page.evaluate(() => {
        const px = (selector) => parseFloat(getComputedStyle(document.querySelector(selector)).fontSize);
        return { heading: px('#lib-title'), body: px('body'), nav: px('#nav-library') };
      });
    const before = await sizes();
    assert.deepEqual(before, { heading: 30, body: 15, nav: 13 });
    await page.keyboard.press('Control+Equal');
    await page.keyboard.press('Control+Equal');
    await page.keyboard.press('Control+Equal');
    assert.equal((await basis(page)).basis, '22');
    const after = await sizes();
    for (const key of Object.keys(before)) assert.equal(after[key], (before[key] * 22) / 16, key);
  } finally {
    await context.close();
  }
});

test('one zoom reaches every open window once, the sender included, and a refused resize is ignored', async () => {
  const context = await theBrowser().newContext();
  try {
    const answers = { cmd_scale_window: { error: 'Command cmd_scale_window is not bound in this program' } };
    const windows = [];
    for (const label of ['main', 'note', 'palette']) {
      windows.push(await openInContext(context, label, 'index.html', answers, withZoom(null)));
    }
    const pages = windows.map((w) => w.page);
    await pages[0].keyboard.press('Control+Equal');
    const sent = await relayEmits(pages[0], pages);
    assert.deepEqual(sent.map((c) => [c.emit, c.payload]), [['uizoom:changed', { value: 18 }]]);
    for (const page of pages) {
      assert.deepEqual(await page.evaluate(() => window.__zoomChanges), [18]);
      assert.equal((await basis(page)).basis, '18');
    }
    assert.equal((await invoked(pages[0], 'cmd_scale_window')).length, 0);
    for (const page of pages.slice(1)) {
      assert.deepEqual(
        (await invoked(page, 'cmd_scale_window')).map((c) => c.args.zoom),
        [18],
      );
    }
    for (const w of windows) assert.deepEqual(w.problems, []);
  } finally {
    await context.close();
  }
});

test('the token sheets follow the system unless the root names a theme', async () => {
  const cases = [
    // sheet, system, data-theme, token, value
    ['styles/tokens.css', 'light', null, '--paper', '#fffaf1'],
    ['styles/tokens.css', 'dark', null, '--paper', '#1d1c1a'],
    ['styles/tokens.css', 'dark', 'light', '--paper', '#fffaf1'],
    ['styles/tokens.css', 'light', 'dark', '--blue-text', '#93b2ff'],
    ['styles/tokens.css', 'dark', null, '--apricot', '#ef985a'],
    ['styles/theme-tokens.css', 'dark', null, '--bg', '#0d0d0b'],
    ['styles/theme-tokens.css', 'light', null, '--bg', '#ededee'],
    ['styles/theme-tokens.css', 'light', 'dark', '--accent', '#30d158'],
    ['styles/theme-tokens.css', 'dark', 'light', '--accent', '#c96b4e'],
    ['styles/theme-tokens.css', 'light', null, '--radius', '8px'],
  ];
  const { context, page } = await open('main', 'index.html');
  try {
    for (const [sheet, system, theme, token, value] of cases) {
      await page.emulateMedia({ colorScheme: system });
      const got = await page.evaluate(
        async ([sheet, theme, token]) => {
          document.querySelectorAll('link[data-under-test]').forEach((l) => l.remove());
          document.querySelectorAll('link[rel=stylesheet]').forEach((l) => (l.disabled = true));
          const link = document.createElement('link');
          link.rel = 'stylesheet';
          link.href = sheet;
          link.dataset.underTest = '';
          await new Promise((resolve, reject) => {
            link.onload = resolve;
            link.onerror = reject;
            document.head.append(link);
          });
          if (theme) document.documentElement.setAttribute('data-theme', theme);
          else document.documentElement.removeAttribute('data-theme');
          return getComputedStyle(document.documentElement).getPropertyValue(token).trim();
        },
        [sheet, theme, token],
      );
      assert.equal(got, value, `${sheet} system ${system} theme ${theme} ${token}`);
    }
  } finally {
    await context.close();
  }
});

test('the stored appearance of the dark-first pages applies at load and follows other windows', async () => {
  const context = await theBrowser().newContext();
  try {
    const theme = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
    const first = await openInContext(context, 'main', 'index.html', {}, (p) =>
      p.addInitScript(() => localStorage.getItem('orvane-theme') ?? localStorage.setItem('orvane-theme', 'light')),
    );
    const second = await openInContext(context, 'note', 'index.html');
    assert.equal(await theme(first.page), 'light');
    assert.equal(await theme(second.page), 'light');

    await first.page.evaluate(() => window.ORVANE_THEME.setPreference('dark'));
    assert.equal(await theme(first.page), 'dark');
    await second.page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark', null, {
      timeout: 30000,
    });

    // Anything but light or dark clears the choice.
    await first.page.evaluate(() => window.ORVANE_THEME.setPreference('sepia'));
    assert.equal(await theme(first.page), null);
    assert.equal(await first.page.evaluate(() => localStorage.getItem('orvane-theme')), null);
    assert.deepEqual(
      await first.page.evaluate(() => ['light', 'dark', 'Dark', '', null].map(window.ORVANE_THEME.normalizePreference)),
      ['light', 'dark', null, null, null],
    );
  } finally {
    await context.close();
  }
});

test("the floating windows take the main window's appearance and reduced motion, at load and when it changes", async () => {
  const context = await theBrowser().newContext({ colorScheme: 'dark' });
  try {
    const root = (page) =>
      page.evaluate(() => ({
        theme: document.documentElement.getAttribute('data-theme'),
        motion: document.documentElement.getAttribute('data-reduce-motion'),
        paper: getComputedStyle(document.documentElement).getPropertyValue('--paper').trim(),
      }));
    const main = await openInContext(context, 'main', 'index.html');
    const pill = await openInContext(context, 'recording-pill', 'recording-pill.html');
    // Nothing stored: the system's dark values.
    assert.deepEqual(await root(pill.page), { theme: null, motion: null, paper: '#1d1c1a' });

    // The main window chooses light and reduced motion: the open pill follows at once.
    await main.page.evaluate(() => {
      localStorage.setItem('pellum.appearance', 'light');
      localStorage.setItem('pellum.reduceMotion', 'true');
    });
    await pill.page.waitForFunction(() => document.documentElement.getAttribute('data-reduce-motion') === 'true', null, {
      timeout: 30000,
    });
    assert.deepEqual(await root(pill.page), { theme: 'light', motion: 'true', paper: '#fffaf1' });

    // A value that is neither light nor dark, and cleared storage, follow the system again.
    await main.page.evaluate(() => localStorage.setItem('pellum.appearance', 'sepia'));
    await pill.page.waitForFunction(() => !document.documentElement.hasAttribute('data-theme'), null, { timeout: 30000 });
    await main.page.evaluate(() => localStorage.clear());
    await pill.page.waitForFunction(() => !document.documentElement.hasAttribute('data-reduce-motion'), null, {
      timeout: 30000,
    });

    // A window opened with the setting stored has it from the first script on.
    const prompt = await openInContext(context, 'call-prompt', 'call-prompt.html', {}, (p) =>
      p.addInitScript(() => {
        localStorage.setItem('pellum.appearance', 'dark');
        window.__themeAtFirstScript = null;
        document.addEventListener('DOMContentLoaded', () => {
          window.__themeAtFirstScript = document.documentElement.getAttribute('data-theme');
        });
      }),
    );
    assert.equal(await prompt.page.evaluate(() => window.__themeAtFirstScript), 'dark');
  } finally {
    await context.close();
  }
});
