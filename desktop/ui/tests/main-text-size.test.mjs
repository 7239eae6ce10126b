// The largest text size in the main window: two initials stay inside their circle, in a
// meeting's people line, the library's rows and the cloud's account chip.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openMain, withStorage } from './main-support.mjs';

useBrowser();

test('initials fit their circles at the largest text size', async () => {
  const { context, page } = await openMain({}, { setup: withStorage({ 'orvane.uiZoom': '26' }) });
  try {
    const overflow = await page.evaluate(() => {
      const box = document.createElement('section');
      box.innerHTML =
        '<div class="people-line"><span class="people-avatar" data-colour="0">MW</span></div>' +
        '<span class="row-avatar"><span class="row-face">MW</span></span>' +
        '<span class="cloud-avatar">W</span>';
      document.body.prepend(box);
      return [...box.querySelectorAll('.people-avatar, .row-face, .cloud-avatar')].flatMap((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const text = range.getBoundingClientRect();
        const circle = el.getBoundingClientRect();
        const fits = text.left >= circle.left && text.right <= circle.right && text.top >= circle.top && text.bottom <= circle.bottom;
        return fits ? [] : [`${el.className}: text ${text.width.toFixed(1)}×${text.height.toFixed(1)} in ${circle.width.toFixed(1)}×${circle.height.toFixed(1)}`];
      });
    });
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize), '26px');
    assert.deepEqual(overflow, []);
  } finally {
    await context.close();
  }
});
