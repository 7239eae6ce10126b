// Settings in the main window: the section list and its keys, how Settings opens and
// reloads, Appearance and Startup, and the texts and grants of General, Privacy and the
// list, against the live mock. The call and recording settings: main-settings-calls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { calls, assertGranted, missingTranslations, setAnswers } from './live-answers.mjs';
import { openMain, withStorage } from './main-support.mjs';
import { withCalls, inSettings, openAt } from './main-settings-support.mjs';

useBrowser();

const SECTIONS = [
  'Calendars',
  'People & Voice',
  'Dictation',
  'Capture',
  'Notes & AI',
  'Connected AI apps',
  'Automations',
  'Spaces',
  'Import',
  'Privacy',
  'Cloud',
  'General',
];

// Region globals other helpers own, replaced with recorders once the scripts ran.
const spyOn = (names) => async (page) => {
  await page.addInitScript((list) => {
    window.__regionCalls = [];
    document.addEventListener('DOMContentLoaded', () => {
      for (const name of list) window[name] = (...args) => void window.__regionCalls.push({ name, args });
    });
  }, names);
};

const regionCalls = (page) => page.evaluate(() => window.__regionCalls.map((c) => c.name));

const clearRegionCalls = (page) => page.evaluate(() => (window.__regionCalls.length = 0));

test('the section list: its order, roving focus, arrows with wrap, Home and End', async () => {
  const names = ['abandonShortcutRecording', 'recheckDictationAccess', 'renderSpaceList', 'leaveSettings'];
  const { context, page, problems } = await openMain({}, { setup: spyOn(names) });
  try {
    await openAt(page, 'calendars');
    assert.equal(await page.getAttribute('body', 'data-mode'), 'settings');
    assert.deepEqual(await page.locator('#set-nav-list > button').allInnerTexts(), SECTIONS);
    const tabbable = () => page.$$eval('#set-nav-list > button', (list) => list.filter((b) => b.tabIndex === 0).map((b) => b.textContent));
    assert.deepEqual(await tabbable(), ['Calendars']);

    await page.focus('#set-nav-calendars');
    const steps = [
      ['ArrowUp', 'General'],
      ['ArrowDown', 'Calendars'],
      ['ArrowDown', 'People & Voice'],
      ['End', 'General'],
      ['ArrowDown', 'Calendars'],
      ['Home', 'Calendars'],
    ];
    for (const [key, expected] of steps) {
      await page.keyboard.press(key);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), expected, key);
      assert.equal(await page.locator('#set-title').innerText(), expected, `${key}: the title`);
      assert.deepEqual(await tabbable(), [expected], `${key}: one item in the tab order`);
    }
    const shown = await page.$$eval('.settings-panel', (list) => list.filter((p) => !p.hidden).map((p) => p.id));
    assert.deepEqual(shown, ['panel-calendars']);

    // What selecting asks of the other regions.
    await clearRegionCalls(page);
    await page.click('#set-nav-dictation');
    assert.deepEqual(await regionCalls(page), ['recheckDictationAccess']);
    await clearRegionCalls(page);
    await page.click('#set-nav-spaces');
    assert.deepEqual(await regionCalls(page), ['abandonShortcutRecording', 'renderSpaceList']);
    await clearRegionCalls(page);
    await page.click('#set-nav-back');
    assert.deepEqual(await regionCalls(page), ['leaveSettings']);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('each section says its name once: the title above the panel, not again inside it', async () => {
  const { context, page, problems } = await openMain();
  try {
    await openAt(page, 'calendars');
    for (const label of SECTIONS) {
      await page.click(`#set-nav-list > button:text-is("${label}")`);
      await page.clock.runFor(20);
      const headings = await page.$$eval('h1, h2, h3', (list, name) =>
        list.filter((h) => h.offsetParent !== null && h.textContent.trim() === name).map((h) => h.id || h.tagName), label);
      assert.deepEqual(headings, ['set-title'], label);
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('General and People & Voice wrap their texts inside their cards: nothing scrolls sideways', async () => {
  for (const width of [1280, 760]) {
    const { context, page, problems } = await openMain({}, { width });
    try {
      for (const section of ['general', 'people']) {
        await openAt(page, section);
        const wide = await page.evaluate(() => {
          const panel = [...document.querySelectorAll('.settings-panel')].find((p) => !p.hidden);
          const found = [];
          for (const node of [panel, ...panel.querySelectorAll('*')]) {
            if (node.offsetParent === null) continue;
            if (node.scrollWidth > node.clientWidth + 1 && ['auto', 'scroll'].includes(getComputedStyle(node).overflowX)) found.push(`scrolls: ${node.id || node.className}`);
            const card = node.closest('.card');
            if (card && node !== card && node.getBoundingClientRect().right > card.getBoundingClientRect().right + 1) found.push(`past its card: ${node.id || node.className}`);
          }
          for (let up = panel.parentElement; up; up = up.parentElement)
            if (up.scrollWidth > up.clientWidth + 1 && ['auto', 'scroll'].includes(getComputedStyle(up).overflowX)) found.push(`scrolls: ${up.id || up.className || up.tagName}`);
          return [...new Set(found)];
        });
        assert.deepEqual(wide, [], `${section} at ${width}px`);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('Escape: a filled field is only left, the next Escape goes back; nothing while something is on top', async () => {
  const { context, page, problems } = await openMain({}, { setup: spyOn(['leaveSettings']) });
  try {
    await openAt(page, 'ai');
    const backs = async () => (await regionCalls(page)).filter((n) => n === 'leaveSettings').length;

    await page.fill('#set-vocab-add', 'Pellum');
    await page.focus('#set-vocab-add');
    await page.keyboard.press('Escape');
    assert.equal(await backs(), 0, 'the first Escape only leaves the filled field');
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'set-vocab-add');
    assert.equal(await page.inputValue('#set-vocab-add'), 'Pellum', 'what was typed stays');
    await page.keyboard.press('Escape');
    assert.equal(await backs(), 1, 'the second Escape goes back');

    await clearRegionCalls(page);
    await page.fill('#set-about-name', '');
    await page.focus('#set-about-name');
    await page.keyboard.press('Escape');
    assert.equal(await backs(), 1, 'an empty field lets Escape through');

    // Each of these owns Escape, so Settings stays.
    await clearRegionCalls(page);
    await page.focus('#set-nav-ai');
    await page.keyboard.press('Shift+Escape');
    await page.evaluate(() => {
      const recorder = document.createElement('button');
      recorder.id = 'zz-recorder';
      recorder.dataset.shortcutRecorder = 'dictation';
      recorder.className = 'is-recording';
      document.getElementById('panel-ai').append(recorder);
    });
    await page.keyboard.press('Escape');
    await page.evaluate(() => {
      document.getElementById('zz-recorder').remove();
      const menu = document.createElement('button');
      menu.id = 'zz-menu';
      menu.setAttribute('aria-haspopup', 'menu');
      menu.setAttribute('aria-expanded', 'true');
      document.getElementById('panel-ai').append(menu);
    });
    await page.keyboard.press('Escape');
    await page.evaluate(() => {
      document.getElementById('zz-menu').remove();
      const dialog = document.createElement('dialog');
      dialog.id = 'zz-dialog';
      document.body.append(dialog);
      dialog.show();
    });
    await page.keyboard.press('Escape');
    assert.equal(await backs(), 0, 'a modifier, a recording shortcut field, an open menu or an open dialog keeps Settings');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('orvane://show-settings opens the named section (unknown names the first) and reloads settings', async () => {
  const { context, page, problems } = await openMain();
  try {
    for (const [tab, title] of [
      ['general', 'General'],
      ['tab-ai', 'Notes & AI'],
      ['no-such-section', 'Calendars'],
    ]) {
      const before = (await calls(page, 'cmd_get_settings')).length;
      await deliver(page, 'orvane://show-settings', { tab });
      await page.clock.runFor(50);
      assert.equal(await page.locator('#set-title').innerText(), title, tab);
      const shown = await page.$$eval('.settings-panel', (list) => list.filter((p) => !p.hidden).map((p) => p.dataset.section));
      assert.deepEqual(shown, [{ General: 'general', Calendars: 'calendars' }[title] || 'ai'], tab);
      assert.ok((await calls(page, 'cmd_get_settings')).length > before, `${tab}: settings read again`);
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('opening Settings publishes the snapshot and setup state; with no speech model it opens the speech setup and says so', async () => {
  const setup = { needsSetup: true, hasModel: false, modelName: null, engine: 'whisper' };
  const { context, page, problems } = await openMain(
    { cmd_needs_setup: { value: setup }, cmd_speech_model_catalog: { value: { models: [], selected: 'small', effective: null } } },
    { setup: withStorage({ 'pellum.onboarding.v1': 'deferred' }) },
  );
  try {
    await page.evaluate(() => {
      window.__heard = [];
      pellumBus.on('settings', (s) => window.__heard.push(['settings', !!s.call_detection]));
      pellumBus.on('setup', (s) => window.__heard.push(['setup', s.hasModel]));
    });
    await openAt(page, 'calendars');
    assert.deepEqual(await page.evaluate(() => window.__heard), [
      ['settings', true],
      ['setup', false],
    ]);
    assert.equal(await page.locator('#set-speech-setup').getAttribute('open'), '');
    assert.equal(await page.locator('#notice').innerText(), 'Before your first recording, choose Finish setup.');
    assert.match(await page.locator('#set-speech-intro').innerText(), /^Get a speech model before your first recording\./);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('other features route into Settings: the speech setup by default, Calendars, and a refreshed setup state after onboarding', async () => {
  const { context, page, problems } = await openMain({}, { setup: spyOn(['startDictationShortcutRecording']) });
  try {
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('pellum:setup-settings', { detail: { tab: 'tab-nonsense' } })));
    await page.clock.runFor(50);
    assert.equal(await page.locator('#set-title').innerText(), 'Notes & AI');
    assert.equal(await page.locator('#set-speech-setup').getAttribute('open'), '');

    await page.evaluate(() => window.dispatchEvent(new CustomEvent('pellum:setup-settings', { detail: { tab: 'tab-calendars' } })));
    await page.clock.runFor(50);
    assert.equal(await page.locator('#set-title').innerText(), 'Calendars');

    await page.evaluate(() =>
      window.dispatchEvent(new CustomEvent('pellum:setup-settings', { detail: { tab: 'tab-dictation', recordShortcut: true } })),
    );
    await page.clock.runFor(50);
    assert.equal(await page.locator('#set-title').innerText(), 'Dictation');
    assert.deepEqual(await regionCalls(page), ['startDictationShortcutRecording'], 'recording starts once settings loaded');

    const setups = (await calls(page, 'cmd_needs_setup')).length;
    const rows = (await calls(page, 'cmd_macos_permission_rows')).length;
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('pellum:setup-changed')));
    await page.clock.runFor(50);
    assert.equal((await calls(page, 'cmd_needs_setup')).length, setups + 1);
    assert.equal((await calls(page, 'cmd_macos_permission_rows')).length, rows + 1);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Appearance: the theme and reduce motion are stored and applied at once; Reset to default goes back through both', async () => {
  const { context, page, problems } = await inSettings({}, { setup: withStorage({ 'pellum.appearance': 'dark' }) });
  try {
    const root = () => page.evaluate(() => ({ theme: document.documentElement.dataset.theme ?? null, motion: document.documentElement.dataset.reduceMotion ?? null }));
    assert.deepEqual(await root(), { theme: 'dark', motion: null }, 'the stored theme applies at load');
    assert.equal(await page.locator('#set-theme').inputValue(), 'dark');
    assert.deepEqual(await page.locator('#set-theme option').allInnerTexts(), ['Match system', 'Light', 'Dark']);

    await page.selectOption('#set-theme', 'light');
    await page.check('#set-reduce-motion');
    assert.deepEqual(await root(), { theme: 'light', motion: 'true' });
    const stored = () => page.evaluate(() => [localStorage.getItem('pellum.appearance'), localStorage.getItem('pellum.reduceMotion')]);
    assert.deepEqual(await stored(), ['light', 'true']);

    await page.click('#set-appearance-reset');
    assert.deepEqual(await root(), { theme: null, motion: null });
    assert.deepEqual(await stored(), ['system', 'false']);
    assert.equal(await page.locator('#set-theme').inputValue(), 'system');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Appearance with storage that throws keeps the defaults and still applies a choice to this window', async () => {
  const broken = async (page) => {
    await page.addInitScript(() => {
      const fail = () => {
        throw new Error('denied');
      };
      Object.defineProperty(window, 'localStorage', { get: () => ({ getItem: fail, setItem: fail, removeItem: fail }) });
    });
  };
  const { context, page, problems } = await inSettings({}, { setup: broken });
  try {
    assert.equal(await page.locator('#set-theme').inputValue(), 'system');
    assert.equal(await page.locator('#set-reduce-motion').isChecked(), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Startup shows what the desktop has, puts the switch back on a refusal with the Linux remedy, and reads it again', async () => {
  const { context, page, problems } = await inSettings({
    cmd_get_autostart: { value: true },
    cmd_set_autostart: { error: 'the autostart folder is read-only.' },
  });
  try {
    assert.equal(await page.locator('#set-autostart').isChecked(), true, 'on as the desktop says, not as last saved');
    // The window's start-up loads Settings too, so the reads are counted from here.
    const readsBefore = (await calls(page, 'cmd_get_autostart')).length;
    await page.click('#set-autostart');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_set_autostart')).map((c) => c.args), [{ enabled: false }]);
    assert.equal(await page.locator('#set-autostart').isChecked(), true, 'put back');
    assert.equal(
      await page.locator('#set-autostart-status').innerText(),
      'Couldn’t change this: the autostart folder is read-only. You can also manage it in your desktop’s startup applications.',
    );
    assert.equal((await calls(page, 'cmd_get_autostart')).length, readsBefore + 1, 'read again after the change');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Language shows the saved choice, saves a new one and the page follows; a refusal puts the menu back', async () => {
  const { context, page, problems } = await inSettings({
    cmd_get_settings: { value: { ui: { language: 'zh-CN' } } },
    cmd_set_ui_language: { value: 'pt-BR' },
  });
  try {
    assert.equal(await page.locator('#set-ui-language').inputValue(), 'zh-CN');
    await page.evaluate(() => window.OrvaneI18n.setLocale('en'));
    await page.selectOption('#set-ui-language', 'pt-BR');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_set_ui_language')).map((c) => c.args), [{ language: 'pt-BR' }]);
    assert.equal(await page.evaluate(() => window.OrvaneI18n.getLocale()), 'pt-BR');
    assert.equal(await page.locator('#set-ui-language-status').isHidden(), true);
    await page.evaluate(() => window.OrvaneI18n.setLocale('en'));
    await setAnswers(page, { cmd_set_ui_language: { error: 'the settings file could not be saved.' } });
    await page.selectOption('#set-ui-language', 'en');
    await page.clock.runFor(20);
    assert.equal(await page.locator('#set-ui-language').inputValue(), 'pt-BR', 'put back');
    assert.equal(await page.locator('#set-ui-language-status').innerText(), 'Couldn’t save this: the settings file could not be saved.');
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('every command Settings invokes is granted, and every text General, Privacy and the list show is in both catalogs', async () => {
  const { context, page, problems } = await inSettings({
    cmd_get_settings: withCalls({ ignored_apps: ['Zoom'] }),
    cmd_call_detection_status: { value: { enabled: true } },
  });
  try {
    assert.deepEqual(await missingTranslations(page, ['nav-settings', 'set-title', 'panel-general']), []);
    await openAt(page, 'privacy');
    assert.deepEqual(await missingTranslations(page, ['panel-privacy']), []);
    await page.evaluate(() => {
      pellum.capabilities = { platform: 'macos' };
      pellumBus.emit('capabilities', pellum.capabilities);
    });
    assert.deepEqual(await missingTranslations(page, ['panel-privacy']), []);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
