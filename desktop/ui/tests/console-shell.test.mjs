// The console's frame against the mock with a paused clock: the header, the keyboard
// table and the Escape order, the window events, the start-up order with its delays and
// the set-up entry from the main window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openConsole, withStorage, text, NOW } from './console-support.mjs';
import { calls, assertGranted, missingTranslations } from './live-answers.mjs';
import { spyOn, both, regionCalls, layout, openRecallPane, openDocumentPane } from './console-shell-support.mjs';

useBrowser();

test('the header starts at its defaults, reads Ctrl on Linux and opens the regions it names', async () => {
  const names = ['openSettings', 'openReadinessCenter', 'openJobsCenter', 'openRecoveryCenter', 'toggleRecall'];
  const { context, page, problems } = await openConsole({}, { setup: spyOn(names) });
  try {
    assert.equal(await text(page, '#jobs-count'), '0');
    assert.equal(await text(page, '#recovery-count'), '0');
    assert.equal(await text(page, '#status-pill'), 'idle');
    assert.equal(await page.getAttribute('#settings-button', 'title'), 'Settings (Ctrl+,)');
    for (const id of ['dictation-chip', 'settings-button', 'readiness-chip', 'jobs-chip', 'recovery-chip', 'recall-chip'])
      await page.click(`#${id}`);
    assert.deepEqual(
      (await regionCalls(page)).map((c) => [c.name, c.args]),
      [
        ['openSettings', [{ tab: 'dictation', pane: 'writing' }]],
        ['openSettings', [{}]],
        ['openReadinessCenter', []],
        ['openJobsCenter', []],
        ['openRecoveryCenter', []],
        ['toggleRecall', []],
      ],
    );
    await assertGranted(page, 'main');
    assert.deepEqual(await missingTranslations(page), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the macOS flag gives the ⌘ tooltip and the drag strip; Linux has no strip and reads Ctrl and Alt in choice lists', async () => {
  const mac = async (page) => {
    await page.addInitScript(() => Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' }));
  };
  for (const [setup, title, strip] of [
    [mac, 'Settings (⌘,)', 'block'],
    [async () => {}, 'Settings (Ctrl+,)', 'none'],
  ]) {
    const { context, page } = await openConsole({}, { setup });
    try {
      assert.equal(await page.getAttribute('#settings-button', 'title'), title);
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('drag-strip')).display), strip);
      const choice = await page.evaluate(() => ['Cmd+Shift+L', 'Cmd+Option+L'].map(shortcutChoiceLabel));
      assert.deepEqual(choice, strip === 'none' ? ['Ctrl+Shift+L', 'Ctrl+Alt+L'] : ['Cmd+Shift+L', 'Cmd+Option+L']);
    } finally {
      await context.close();
    }
  }
});

test('capabilities merge field by field over the defaults; a failed read keeps them all', async () => {
  const cases = [
    {
      answer: { value: { platform: 'linux', folderRevealLabel: 'Show in Files', supportsCallDetection: true } },
      want: { platform: 'linux', folderRevealLabel: 'Show in Files', supportsCallDetection: true },
    },
    { answer: { error: 'Command cmd_desktop_capabilities is not bound in this program' }, want: { platform: 'other', folderRevealLabel: 'Show in Folder' } },
  ];
  for (const c of cases) {
    const { context, page, problems } = await openConsole({ cmd_desktop_capabilities: c.answer });
    try {
      const caps = await page.evaluate(() => consoleState.capabilities);
      for (const [k, v] of Object.entries(c.want)) assert.equal(caps[k], v, k);
      assert.equal(caps.supportsDictationHotkey, false);
      assert.deepEqual(problems, [], 'a failed read is a warning, never a page error');
    } finally {
      await context.close();
    }
  }
});

test('the keyboard table: Ctrl+K types into a field and toggles the palette elsewhere; the others route or stay put', async () => {
  const names = ['openSettings', 'toggleRecall', 'openDocumentFile', 'saveDocumentNow', 'recallTerminalFocused'];
  const { context, page } = await openConsole({ cmd_toggle_palette: { value: null } }, { setup: spyOn(names, { recallTerminalFocused: false }) });
  try {
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.id = 'typing';
      document.getElementById('list-header-library').appendChild(input);
    });
    await page.focus('#typing');
    await page.keyboard.press('Control+k');
    await page.keyboard.press('Control+o');
    assert.equal(await page.inputValue('#typing'), '', 'a key with Ctrl types nothing');
    await page.keyboard.type('k');
    assert.equal(await page.inputValue('#typing'), 'k');
    assert.equal((await calls(page, 'cmd_toggle_palette')).length, 0, 'Ctrl+K in a field is the field\'s');
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Control+k');
    assert.equal((await calls(page, 'cmd_toggle_palette')).length, 1);
    await page.keyboard.press('Control+Shift+k');
    assert.equal((await calls(page, 'cmd_toggle_palette')).length, 1, 'not with Shift');
    await page.keyboard.press('Meta+k');
    assert.equal((await calls(page, 'cmd_toggle_palette')).length, 1, 'Command is not Ctrl on Linux');
    await page.keyboard.press('Control+Comma');
    await page.keyboard.press('Control+Shift+R');
    await page.keyboard.press('Control+o');
    await page.keyboard.press('Control+s'); // no document open: nothing
    await openDocumentPane(page);
    await page.keyboard.press('Control+s');
    const routed = (await regionCalls(page)).filter((c) => c.name !== 'recallTerminalFocused').map((c) => c.name);
    assert.deepEqual(routed, ['openSettings', 'toggleRecall', 'openDocumentFile', 'saveDocumentNow']);
  } finally {
    await context.close();
  }
});

test('Ctrl+S and Ctrl+K leave the Recall terminal alone; Ctrl+B waits for overlays unless the collapse button has focus', async () => {
  const names = ['saveDocumentNow', 'recallTerminalFocused'];
  const { context, page } = await openConsole({ cmd_toggle_palette: { value: null } }, { setup: spyOn(names, { recallTerminalFocused: true }) });
  try {
    await openDocumentPane(page);
    await page.keyboard.press('Control+s');
    await page.keyboard.press('Control+k');
    assert.equal((await regionCalls(page, 'saveDocumentNow')).length, 0);
    assert.equal((await calls(page, 'cmd_toggle_palette')).length, 0);

    await openDocumentPane(page, false);
    await openRecallPane(page);
    await page.evaluate(() => openOverlay('jobs-overlay'));
    await page.keyboard.press('Control+b');
    assert.equal((await layout(page)).collapsed, false, 'an overlay is open');
    await page.focus('#collapse-button');
    await page.keyboard.press('Control+b');
    assert.equal((await layout(page)).collapsed, true, 'the button itself has focus');
    await page.evaluate(() => closeOverlay('jobs-overlay'));
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Control+b');
    assert.equal((await layout(page)).collapsed, false);
  } finally {
    await context.close();
  }
});

test('Escape closes the topmost layer in order, then the template picker, then the viewer', async () => {
  const names = ['closeTemplatePicker', 'documentEscape'];
  const { context, page } = await openConsole({}, { setup: spyOn(names, { documentEscape: true }) });
  try {
    const order = ['whats-new-overlay', 'about-overlay', 'settings-overlay', 'readiness-overlay', 'recovery-overlay', 'jobs-overlay', 'detail-overlay'];
    // The regions' own closes, recorded and still run (each may undo more than its layer).
    const closers = ['closeAbout', 'closeSettings', 'closeReadinessCenter', 'closeRecoveryCenter', 'closeJobsCenter', 'closeMeetingDetail'];
    await page.evaluate(
      ([names, ids]) => {
        window.__closed = [];
        names.forEach((name, i) => {
          const own = window[name];
          window[name] = (...args) => {
            window.__closed.push(name);
            return typeof own === 'function' ? own(...args) : closeOverlay(ids[i]);
          };
        });
      },
      [closers, order.slice(1)],
    );
    await page.evaluate((ids) => ids.forEach((id) => openOverlay(id)), [...order].reverse());
    for (let i = 0; i < order.length; i++) {
      await page.keyboard.press('Escape');
      const open = await page.evaluate((ids) => ids.filter((id) => isOverlayOpen(id)), order);
      assert.deepEqual(open, order.slice(i + 1), `after Escape ${i + 1}`);
    }
    assert.deepEqual(await page.evaluate(() => window.__closed), closers);
    await openDocumentPane(page);
    await page.evaluate(() => openOverlay('template-picker-overlay'));
    await page.keyboard.press('Escape');
    assert.deepEqual((await regionCalls(page)).map((c) => c.name), ['closeTemplatePicker']);
    await page.evaluate(() => closeOverlay('template-picker-overlay'));
    await page.keyboard.press('Escape');
    assert.deepEqual((await regionCalls(page)).map((c) => c.name), ['closeTemplatePicker', 'documentEscape']);
    // A key a control already took is not the viewer's.
    await page.evaluate(() =>
      document.addEventListener('keydown', (e) => e.key === 'Escape' && e.preventDefault(), { capture: true, once: true }),
    );
    await page.keyboard.press('Escape');
    assert.equal((await regionCalls(page, 'documentEscape')).length, 1);
  } finally {
    await context.close();
  }
});

test('window events: About and Settings close what they replace, the menu’s What’s New is the main window’s; a permission loss forces the nudge', async () => {
  const names = ['openAbout', 'openWhatsNewOnDemand', 'openSettings', 'loadReadinessItems', 'refreshDictationNudge'];
  const { context, page, problems } = await openConsole({}, { setup: spyOn(names) });
  try {
    const emit = (event, payload) => page.evaluate(([e, p]) => window.__pellumShellDeliver(e, p), [event, payload]);
    const openNow = () => page.evaluate(() => ['about-overlay', 'settings-overlay'].filter((id) => isOverlayOpen(id)));
    await page.evaluate(() => window.__regionCalls.splice(0));
    await page.evaluate(() => openOverlay('settings-overlay'));
    await emit('orvane://show-about', null);
    assert.deepEqual(await openNow(), []);
    // The menu's What's New shows the main window and its sheet: the console opens no
    // second one, nor closes what it shows.
    await page.evaluate(() => openOverlay('about-overlay'));
    await emit('orvane://show-whats-new', null);
    await page.clock.runFor(10);
    assert.deepEqual(await openNow(), ['about-overlay']);
    assert.equal(await page.evaluate(() => isOverlayOpen('whats-new-overlay')), false);
    await emit('orvane://show-settings', null);
    assert.deepEqual(await openNow(), []);
    await emit('permissions:changed', { reason: 'permission_loss' });
    await emit('permissions:changed', { reason: 'granted' });
    assert.deepEqual(
      (await regionCalls(page)).map((c) => [c.name, ...c.args]),
      [
        ['openAbout'],
        ['openSettings', {}],
        ['loadReadinessItems'],
        ['refreshDictationNudge', { allow: true, force: true }],
        ['loadReadinessItems'],
        ['refreshDictationNudge', { allow: true, force: false }],
      ],
    );
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('start-up: the migration before the settings read, then the delayed reads at 1.2 s, 2 s and every minute', async () => {
  const names = ['loadReadinessItems', 'loadRecoveryItems', 'loadUpcomingMeeting', 'checkCoachIntroduction'];
  const { context, page, problems } = await openConsole(
    { cmd_set_completion_notifications: { value: null }, cmd_get_settings: { value: { notifications: { completion_enabled: false, copilot_critical_enabled: true } } } },
    { setup: both(withStorage({ 'orvane.notifyOnCompletion': 'false' }), spyOn(names)) },
  );
  try {
    const asked = (await calls(page)).map((c) => c.name);
    assert.ok(asked.indexOf('cmd_set_completion_notifications') < asked.indexOf('cmd_get_settings'), asked.join(' '));
    for (const name of ['cmd_copilot_surface_status', 'cmd_desktop_capabilities', 'cmd_list_agents', 'cmd_get_recall_workspace_state'])
      assert.ok(asked.includes(name), name);
    assert.deepEqual(await page.evaluate(() => [consoleState.completionAlerts, consoleState.criticalCoach]), [false, true]);
    await page.clock.runFor(2100);
    await page.clock.runFor(60000);
    // The page started with its clock standing at NOW.
    const when = (await regionCalls(page)).map((c) => [c.name, c.at - NOW.getTime()]);
    const first = (n) => when.filter(([name]) => name === n).map(([, t]) => t);
    assert.deepEqual(first('checkCoachIntroduction'), [1200]);
    assert.deepEqual(first('loadReadinessItems'), [2000]);
    assert.deepEqual(first('loadRecoveryItems'), [2000]);
    assert.deepEqual(first('loadUpcomingMeeting'), [2000, 62000]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('opened for the main window\'s set-up: Settings at once and a way back that keeps its text in every language', async () => {
  const settingsSpy = async (page) => {
    await page.addInitScript(() => {
      window.__opened = [];
      // Replaced by the Settings region where it is built; both open the overlay.
      window.openSettings = (o) => {
        window.__opened.push(o);
        document.getElementById('settings-overlay').classList.add('active');
      };
    });
  };
  const { context, page } = await openConsole({}, {
    setup: async (p) => {
      await settingsSpy(p);
      await withStorage({ 'orvane.ui.language': 'pt-BR' })(p);
    },
  });
  try {
    await page.goto(page.url().replace(/index\.html.*$/, 'index.html?pellumSetup=1'));
    await page.waitForSelector('html[data-scripts-loaded="true"]');
    await page.clock.runFor(50);
    assert.equal(await page.evaluate(() => isOverlayOpen('settings-overlay')), true);
    const back = page.locator('#setup-return');
    assert.equal(await back.innerText(), '← Volver a Pellum');
    const box = await back.boundingBox();
    const viewport = page.viewportSize();
    assert.equal(Math.round(viewport.height - (box.y + box.height)), 14);
    assert.ok(Math.abs(box.x + box.width / 2 - viewport.width / 2) <= 1, 'centred');
    await back.click();
    await page.waitForURL(/pellum\.html$/);
  } finally {
    await context.close();
  }
});

test('in Portuguese the header and the list header read translated, also as the collapse rule repaints them', async () => {
  const { context, page } = await openConsole({ cmd_get_ui_language: { value: 'pt-BR' } }, { setup: withStorage({ 'orvane.ui.language': 'pt-BR' }) });
  try {
    assert.equal(await page.evaluate(() => window.OrvaneI18n.getLocale()), 'pt-BR');
    assert.equal(await text(page, '#readiness-chip'), 'Prontidão');
    assert.equal(await page.getAttribute('#collapse-button', 'title'), 'Abra outro painel para recolher a lista');
    await openRecallPane(page);
    assert.equal(await page.getAttribute('#collapse-button', 'title'), 'Recolher o painel da lista');
    assert.equal(await page.getAttribute('#settings-button', 'title'), 'Ajustes (Ctrl+,)');
  } finally {
    await context.close();
  }
});
