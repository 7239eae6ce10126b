import { test } from 'node:test';
import { useBrowser, deliver } from './harness.mjs';
import { openMain } from './main-support.mjs';
useBrowser();
test('debug', async () => {
  const { context, page, problems } = await openMain({});
  try {
    console.log('nav', await page.evaluate(() => document.getElementById('set-nav-list').childElementCount));
    await page.evaluate(() => openSettings('general'));
    await page.clock.runFor(50);
    console.log('title', await page.locator('#set-title').innerText(), await page.evaluate(() => [pellum.view, document.getElementById('set-nav-list').childElementCount]));
    console.log(problems);
  } finally { await context.close(); }
});
