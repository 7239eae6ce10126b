// The design gallery: without a theme only the header and one way into each theme;
// with one, the gallery in that theme, every meter drawn still by the live meter code,
// and not one desktop command asked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { open, useBrowser } from './harness.mjs';

useBrowser();

// No window opens the gallery, so it runs under a label with no grants at all.
const gallery = (query = '') => open('gallery', `design-gallery.html${query}`);

test('without a theme the page shows the header and a way into each theme, no gallery', async () => {
  const { context, page, problems } = await gallery();
  try {
    await page.waitForSelector('html[data-scripts-loaded="true"]');
    assert.equal(await page.locator('#gallery').isVisible(), false);
    assert.equal(await page.locator('#header h1').innerText(), 'Components');
    const frames = await page.locator('.dg-frame').evaluateAll((as) =>
      as.map((a) => [a.querySelector('.dg-frame-title').textContent, a.getAttribute('href')]));
    assert.deepEqual(frames, [
      ['Light', 'design-gallery.html?theme=light'],
      ['Dark', 'design-gallery.html?theme=dark'],
    ]);
    await page.click('#frame-dark');
    await page.waitForSelector('html[data-theme="dark"]');
    assert.equal(await page.locator('#gallery').isVisible(), true);
    assert.deepEqual(await page.evaluate(() => window.__policyViolations), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('each theme draws every section and every meter state, asking the desktop nothing', async () => {
  const paper = { light: 'rgb(255, 250, 241)', dark: 'rgb(29, 28, 26)' };
  for (const theme of ['light', 'dark']) {
    const { context, page, problems } = await gallery(`?theme=${theme}`);
    try {
      await page.waitForSelector('html[data-scripts-loaded="true"]');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      assert.equal(await page.locator('#header').isVisible(), false);
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), paper[theme]);
      const sections = await page.locator('.dg-section h2').allInnerTexts();
      assert.equal(sections.length, 18);
      assert.equal(sections[0], 'Brand');
      assert.equal(sections[1], 'Audio meter · W1 Espejo');
      const meters = await page.locator('[data-wave-still]').evaluateAll((els) =>
        els.map((e) => [e.getAttribute('data-wave-still'), e.getAttribute('data-wave-state'), e.querySelectorAll('.wave-col').length]));
      assert.equal(meters.length, 15);
      for (const [still, drawn, columns] of meters) {
        assert.equal(drawn, still);
        assert.ok([14, 10, 9].includes(columns), `${columns} columns`);
      }
      assert.equal(await page.locator('#error-example .error-details summary').innerText(), 'Show details');
      assert.deepEqual(await page.evaluate(() => window.__pellumShellCalls), []);
      assert.deepEqual(await page.evaluate(() => window.__policyViolations), []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});
