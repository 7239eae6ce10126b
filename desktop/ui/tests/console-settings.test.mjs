// The console's Settings overlay against the mock: it opens on General, the tab row's
// keyboard, the language row, outside text, Advanced, and a failed first read. Its
// toggles and shortcuts: console-settings-toggles.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { withStorage } from './console-support.mjs';
import { setAnswers, calls, assertGranted, SENTINEL, missingTranslations } from './live-answers.mjs';
import { snapshot, settingsOpen, selectedTab, openedPages, visiblePanels } from './console-settings-support.mjs';

useBrowser();

test('Settings opens on General every time, and clears the dictation paste target unless asked to keep it', async () => {
  const { context, page, problems } = await settingsOpen();
  try {
    assert.equal(await selectedTab(page), 'general');
    assert.deepEqual(await visiblePanels(page), ['general']);
    assert.equal((await calls(page, 'cmd_clear_dictation_history_target')).length, 1);
    assert.equal(await page.locator('#settings-identity-emails').inputValue(), 'ana@example.com, ana@work.example');

    await page.click('#settings-tab-advanced');
    assert.deepEqual(await visiblePanels(page), ['advanced']);
    await page.evaluate(() => {
      window.__micStops = 0;
      window.stopDictationMicTest = () => window.__micStops++;
    });
    await page.click('#settings-close');
    assert.equal(await page.locator('#settings-overlay').isVisible(), false);
    assert.equal(await page.evaluate(() => window.__micStops), 1, 'closing stops a running microphone test');

    await page.evaluate(() => openSettings());
    assert.equal(await selectedTab(page), 'general', 'reopening lands on General');

    await page.evaluate(() => {
      window.__panes = [];
      window.showDictationPane = (pane) => window.__panes.push(pane);
      closeSettings();
      return openSettings({ keepDictationTarget: true, tab: 'dictation', pane: 'recent' });
    });
    assert.equal(await selectedTab(page), 'dictation');
    assert.deepEqual(await visiblePanels(page), ['dictation']);
    assert.deepEqual(await page.evaluate(() => window.__panes), ['recent']);
    assert.equal((await calls(page, 'cmd_clear_dictation_history_target')).length, 2, 'the kept target is not cleared');

    // A click on the backdrop closes; a click inside the card does not.
    await page.locator('#settings-card').click({ position: { x: 20, y: 20 } });
    assert.equal(await page.locator('#settings-overlay').isVisible(), true);
    await page.locator('#settings-overlay').click({ position: { x: 5, y: 5 } });
    assert.equal(await page.locator('#settings-overlay').isVisible(), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the tab row: Right and Left wrap around, Home and End go to the ends, each move selects', async () => {
  const { context, page } = await settingsOpen();
  try {
    await page.focus('#settings-tab-general');
    const steps = [
      ['ArrowLeft', 'advanced'],
      ['ArrowRight', 'general'],
      ['ArrowRight', 'capture'],
      ['End', 'advanced'],
      ['ArrowRight', 'general'],
      ['Home', 'general'],
      ['ArrowRight', 'capture'],
      ['ArrowRight', 'dictation'],
    ];
    for (const [key, tab] of steps) {
      await page.keyboard.press(key);
      assert.equal(await selectedTab(page), tab, `${key} selects ${tab}`);
      assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), tab, `${key} focuses ${tab}`);
      assert.deepEqual(await visiblePanels(page), [tab]);
      assert.deepEqual(
        await page.locator('#settings-tabs [tabindex="0"]').evaluateAll((els) => els.map((e) => e.dataset.tab)),
        [tab],
        'only the selected tab is in the tab order',
      );
    }
  } finally {
    await context.close();
  }
});

test('the language row applies the answered locale in place, and a failure changes nothing', async () => {
  const { context, page } = await settingsOpen({ cmd_set_ui_language: { value: 'pt-BR' } });
  try {
    await page.selectOption('#settings-language', 'pt-BR');
    await page.clock.runFor(10);
    assert.deepEqual((await calls(page, 'cmd_set_ui_language')).map((c) => c.args), [{ language: 'pt-BR' }]);
    assert.equal(await page.evaluate(() => OrvaneI18n.getLocale()), 'pt-BR');
    assert.equal(await page.locator('#settings-tab-general').innerText(), 'Geral');
    assert.equal(await page.locator('#settings-language option[value="en"]').innerText(), 'English', 'language names stay in their own language');

    await setAnswers(page, { cmd_set_ui_language: { error: 'Unsupported language: xx' } });
    await page.selectOption('#settings-language', 'zh-CN');
    await page.clock.runFor(10);
    assert.equal(await page.locator('#settings-language').inputValue(), 'auto', 'back to the stored preference');
    assert.equal(await page.evaluate(() => OrvaneI18n.getLocale()), 'pt-BR');
  } finally {
    await context.close();
  }
});

test('outside text shows literally, in English and in pt-BR, and every text is translated', async () => {
  for (const locale of ['en', 'pt-BR']) {
    const { context, page, problems } = await settingsOpen(
      {
        cmd_get_ui_language: { value: locale },
        cmd_get_settings: {
          value: snapshot({
            config_path: SENTINEL,
            transcription: { engine: 'parakeet', parakeet_unavailable_reason: SENTINEL },
            call_detection: { auto_record_apps: [] },
            desktop_context: { allowed_apps: [SENTINEL] },
          }),
        },
        cmd_set_setting: { error: SENTINEL },
        cmd_open_file: { value: null },
      },
      { setup: withStorage({ 'orvane.ui.language': locale }) },
    );
    try {
      assert.equal(await page.locator('#settings-config-path').innerText(), SENTINEL);
      assert.equal(await page.locator('#settings-config-path').evaluate((el) => el.children.length), 0);
      await page.click('#settings-tab-ai');
      assert.equal(await page.locator('#settings-desktop-allowed').inputValue(), SENTINEL);
      await page.click('#settings-call-auto-record');
      await page.clock.runFor(10);
      assert.equal(await page.locator('#settings-auto-record-status').innerText(), SENTINEL);
      await page.click('#settings-tab-transcription');
      assert.match(await page.locator('#settings-engine-detail').innerText(), /<img src=x onerror/);
      // Opening config.toml reads the path afresh and hands it over as it is.
      await page.click('#settings-tab-advanced');
      await page.click('#settings-open-config');
      await page.clock.runFor(10);
      assert.deepEqual((await calls(page, 'cmd_open_file')).map((c) => c.args), [{ path: SENTINEL }]);
      assert.equal(await page.evaluate(() => window.__ran), undefined);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#settings-card b, #settings-card img').length), 0);
      if (locale === 'pt-BR') assert.equal(await page.locator('#settings-tab-advanced').innerText(), 'Avançado');
      // The check reads the English page (the other regions' own texts are theirs).
      if (locale === 'en') {
        assert.deepEqual((await missingTranslations(page)).filter((m) => !/: (Pellum|Expand list pane)$/.test(m)), []);
      }
      await assertGranted(page, 'main');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('Advanced opens the centres after closing Settings, and the reference page through the shell', async () => {
  const { context, page } = await settingsOpen({ 'op:opener.open': { value: null } });
  try {
    await page.evaluate(() => {
      window.__opened = [];
      window.openReadinessCenter = () => window.__opened.push(['readiness', isOverlayOpen('settings-overlay')]);
      window.openRecoveryCenter = () => window.__opened.push(['recovery', isOverlayOpen('settings-overlay')]);
    });
    await page.click('#settings-tab-advanced');
    await page.click('#settings-open-readiness');
    await page.evaluate(() => openSettings({ tab: 'advanced' }));
    await page.click('#settings-open-recovery');
    assert.deepEqual(await page.evaluate(() => window.__opened), [['readiness', false], ['recovery', false]]);
    await page.evaluate(() => openSettings({ tab: 'advanced' }));
    await page.click('#settings-view-docs');
    await page.clock.runFor(10);
    assert.deepEqual(await openedPages(page), ['https://pellum.app/docs/configuration/']);
    assert.deepEqual(await calls(page, 'cmd_open_file'), [], 'the file opener takes no web address');
  } finally {
    await context.close();
  }
});

test('a failed first read leaves the controls and still loads the storage line and the vault', async () => {
  const { context, page, problems } = await settingsOpen({ cmd_get_settings: { error: 'Command cmd_get_settings is not bound in this program' } });
  try {
    assert.equal(await page.locator('#settings-overlay').isVisible(), true);
    assert.equal(await page.locator('#settings-config-path').innerText(), '');
    assert.equal((await calls(page, 'cmd_get_storage_stats')).length, 1);
    assert.equal((await calls(page, 'cmd_vault_status')).length, 1);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
