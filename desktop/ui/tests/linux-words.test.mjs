// No page a Linux user reads names a Mac's keys, folders or automation: the main window
// with every settings panel (hidden ones included, as the user reaches each), the capture
// panel without an iCloud Drive folder, and the console with its About card as this
// program's capabilities answer it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openMain } from './main-support.mjs';
import { openConsole } from './console-support.mjs';

useBrowser();

// Words that only hold on a Mac.
const MAC_WORDS = [
  'Cmd/Ctrl',
  'Mobile Documents',
  'CloudDocs',
  'on this Mac',
  'macOS-only',
  'macOS automation',
  'Caps Lock or fn',
  'fn or Caps Lock',
];

// Every text of the page and the attributes a reader hears, with the Mac words found.
const macWordsIn = (page) =>
  page.evaluate((words) => {
    const texts = [document.documentElement.textContent];
    for (const el of document.querySelectorAll('[title], [aria-label], [placeholder]'))
      for (const name of ['title', 'aria-label', 'placeholder']) if (el.hasAttribute(name)) texts.push(el.getAttribute(name));
    const all = texts.join('\n');
    return words.filter((w) => all.includes(w)).map((w) => {
      const at = all.indexOf(w);
      return `${w}: …${all.slice(Math.max(0, at - 60), at + 60).replace(/\s+/g, ' ')}…`;
    });
  }, MAC_WORDS);

test('the main window names no Mac words, with the capture panel missing its iCloud Drive folder', async () => {
  const { context, page } = await openMain({
    cmd_mobile_capture_state: {
      value: { state: 'icloud_unavailable', folder_name: '', folder_label: '', last: null, shortcut_url: '' },
    },
  });
  try {
    await page.evaluate(() => window.show('settings', false));
    for (const panel of await page.locator('.settings-panel').evaluateAll((els) => els.map((e) => e.id))) {
      await page.evaluate((id) => {
        for (const p of document.querySelectorAll('.settings-panel')) p.hidden = p.id !== id;
      }, panel);
      await page.clock.runFor(50);
    }
    assert.equal(await page.locator('#cap-missing').evaluate((e) => e.hidden), false, 'the missing folder is said');
    assert.deepEqual(await macWordsIn(page), []);
  } finally {
    await context.close();
  }
});

test('the console and its About card name no Mac words, tray copy and paste offered or not', async () => {
  for (const copies of [true, false]) {
    const { context, page } = await openConsole({
      cmd_desktop_capabilities: { value: { platform: 'linux', folderRevealLabel: 'Show in Folder', supportsTrayArtifactCopy: copies } },
    });
    try {
      await page.evaluate(() => openAbout());
      await page.clock.runFor(50);
      assert.notEqual(await page.locator('#about-tray').innerText(), '', `copies ${copies}`);
      assert.deepEqual(await macWordsIn(page), [], `copies ${copies}`);
    } finally {
      await context.close();
    }
  }
});
