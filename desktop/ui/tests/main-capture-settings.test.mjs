// Settings › Capture in the main window: setting up the phone inbox, the state pill and
// what each state offers, the iCloud Drive folder missing (the state of a computer
// without iCloud Drive), the last arrival's wording, the shortcut's QR code drawn once
// per link from the shipped generator as a data image, Copy link, and a failed switch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';
import { openMain, NOW } from './main-support.mjs';

useBrowser();

const LINK = 'https://www.icloud.com/shortcuts/0a1b2c3'; // 40 bytes: version 3 (29 modules) at level M
const state = (name, extra = {}) => ({
  value: {
    state: name,
    folder_name: 'Pellum Inbox',
    folder_label: 'iCloud Drive › Pellum Inbox',
    quick_note_below_secs: 120,
    watcher_running: name === 'watching',
    last: null,
    shortcut_url: LINK,
    shortcut_published: true,
    ...extra,
  },
});

async function capturePage(answers = {}) {
  const opened = await openMain({ cmd_mobile_capture_state: state('off'), ...answers });
  await opened.page.evaluate(() => {
    // Counts the generator's symbols, so a redraw shows.
    const make = window.qrcode;
    window.__qrMade = 0;
    window.qrcode = (...args) => {
      window.__qrMade++;
      return make(...args);
    };
    window.show('settings', false);
    for (const panel of document.querySelectorAll('.settings-panel')) panel.hidden = panel.id !== 'panel-capture';
  });
  await opened.page.clock.runFor(20);
  return opened;
}
const visible = (page, id) => page.locator(`#${id}`).isVisible();
const text = (page, id) => page.locator(`#${id}`).innerText();

test('set up from off, then watching shows the last arrival and the shortcut QR code, drawn once per link', async () => {
  const at = new Date(NOW.getTime() - 20 * 60000).toISOString();
  const { context, page, problems } = await capturePage({
    cmd_mobile_capture_setup: state('watching', { last: { title: 'Standup notes', at, origin: 'iPhone' } }),
  });
  try {
    assert.equal(await text(page, 'cap-pill'), 'Off');
    assert.equal(await text(page, 'cap-folder-title'), 'Pellum Inbox in iCloud Drive');
    assert.equal(await visible(page, 'cap-shortcut-group'), false);
    await page.click('#cap-setup');
    await page.clock.runFor(10);
    assert.equal(await text(page, 'cap-pill'), 'Watching');
    assert.equal(await visible(page, 'cap-setup'), false);
    assert.equal(await page.locator('#cap-switch').isChecked(), true);
    assert.equal(await text(page, 'cap-folder-text'), 'iCloud Drive › Pellum Inbox');
    const time = await page.evaluate((t) => new Date(t).toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit', hourCycle: 'h23' }), at);
    assert.equal(await text(page, 'cap-last'), `Last recording: Standup notes · today, ${time} · iPhone`);

    const src = await page.locator('#cap-qr').getAttribute('src');
    assert.ok(src.startsWith('data:image/svg+xml;base64,'), src.slice(0, 40));
    const svg = Buffer.from(src.split(',')[1], 'base64').toString();
    assert.ok(svg.includes('viewBox="0 0 33 33"'), 'a 29-module symbol with a 2-module quiet zone');
    assert.ok(svg.includes('shape-rendering="crispEdges"'));
    assert.ok(svg.includes('<rect x="2" y="2" width="7" height="1"/>'), 'the finder pattern’s top row is one run');
    assert.equal(await page.evaluate(() => window.__qrMade), 1);

    await setAnswers(page, { cmd_mobile_capture_state: state('watching') });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_mobile_capture_state')).length, 2, 'read again on return to the window');
    assert.equal(await page.evaluate(() => window.__qrMade), 1, 'the same link is not drawn again');
    assert.equal(await visible(page, 'cap-last'), false);

    await setAnswers(page, { cmd_mobile_capture_state: state('paused', { shortcut_url: `${LINK}99` }) });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => window.__qrMade), 2, 'a new link is drawn');
    assert.equal(await text(page, 'cap-pill'), 'Paused');
    assert.equal(await visible(page, 'cap-paused'), true);
    assert.equal(await page.locator('#cap-switch').isChecked(), false);
    assert.deepEqual(await missingTranslations(page, ['panel-capture']), []);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('without the iCloud Drive folder only that problem shows, and Check again reads the state', async () => {
  const { context, page, problems } = await capturePage({
    cmd_mobile_capture_state: state('icloud_unavailable'),
    cmd_mobile_capture_check: state('icloud_unavailable'),
  });
  try {
    assert.equal(await text(page, 'cap-pill'), 'iCloud Drive not available');
    assert.equal(await visible(page, 'cap-missing'), true);
    for (const id of ['cap-setup', 'cap-live', 'cap-shortcut-group']) assert.equal(await visible(page, id), false, id);
    assert.match(await text(page, 'cap-missing-text'), /^iCloud Drive isn’t available on Linux, so recordings from your iPhone or Apple Watch can’t arrive here\./);
    await page.click('#cap-missing-check');
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'cmd_mobile_capture_check')).length, 1);
    assert.deepEqual(await missingTranslations(page, ['panel-capture']), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a failed switch flips back, a failed copy says so, and outside names stay text', async () => {
  const { context, page, problems } = await capturePage({
    cmd_mobile_capture_state: state('watching', { folder_name: SENTINEL, last: { title: SENTINEL, at: '2026-02-27T08:05:00Z', origin: 'Watch' } }),
    cmd_mobile_capture_set_enabled: { error: { code: 'config.save_failed', message: 'Failed to save config: read-only' } },
  });
  try {
    assert.equal(await text(page, 'cap-folder-title'), SENTINEL);
    assert.match(await text(page, 'cap-last'), / · February 27, \d+:05 · Watch$/);
    assert.equal(await page.locator('#panel-capture img:not(#cap-qr), #panel-capture b').count(), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    await page.click('#cap-switch');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#cap-switch').isChecked(), true, 'flipped back');
    assert.match(await text(page, 'cap-status'), /Failed to save config: read-only/);

    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
    });
    await page.click('#cap-copy');
    await page.clock.runFor(10);
    assert.equal(await text(page, 'cap-status'), 'Pellum could not copy. Try again.');
    await page.evaluate(() => {
      navigator.clipboard.writeText = (t) => ((window.__copied = t), Promise.resolve());
    });
    await page.click('#cap-copy');
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => window.__copied), LINK);
    assert.equal(await text(page, 'cap-copy'), 'Copied ✓');
    await page.clock.runFor(1800);
    assert.equal(await text(page, 'cap-copy'), 'Copy link');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
