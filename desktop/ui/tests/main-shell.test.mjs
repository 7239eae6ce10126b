// The main window's frame: the view routing and its Back names, the sidebar's three
// layouts, the keys and the Escape order, the click-outside rule of menus, the toast and
// its error actions, the engine text screen, reload recovery and the start-up order.
// Other regions' globals are replaced by recorders (`spyOn`) so the frame is checked
// whether or not those regions are built.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver, serverBase, theBrowser } from './harness.mjs';
import { openMain, withStorage, text, NOW, IDLE_STATUS } from './main-support.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';

useBrowser();

// Replaces region globals with recorders (name, arguments) once the scripts have run and
// before the start-up sequence; `returns` gives a name's answer.
const spyOn = (names, returns = {}) => async (page) => {
  await page.addInitScript(
    ([list, values]) => {
      window.__regionCalls = [];
      document.addEventListener(
        'DOMContentLoaded',
        () => {
          for (const name of list) {
            window[name] = (...args) => {
              window.__regionCalls.push({ name, args: JSON.parse(JSON.stringify(args ?? null)) });
              return values[name];
            };
          }
        },
        { capture: true, once: true },
      );
    },
    [names, returns],
  );
};
const both = (...steps) => async (page) => {
  for (const step of steps) await step(page);
};
const regionCalls = (page, name) =>
  page.evaluate((n) => window.__regionCalls.filter((c) => !n || c.name === n), name);
const clearRegionCalls = (page) => page.evaluate(() => (window.__regionCalls.length = 0));

const REGIONS = [
  'loadSpaces',
  'applyAppearance',
  'pollStatus',
  'refreshNotesSetupBanner',
  'loadCalendar',
  'loadRecentMeetings',
  'loadSettings',
  'loadOrgLogoSetting',
  'openLibrary',
  'focusLibrarySearch',
  'focusTranscriptSearch',
  'focusDictationSearch',
  'toggleNotesTranscript',
  'newNote',
  'openSettings',
  'openMeeting',
  'loadDictations',
  'reloadLibrary',
  'todayRestoreAddNote',
  'todayAddNoteText',
  'leaveNoteCanvas',
  'closeMeetingTransients',
  'selectSettingsSection',
  'renderSpaceList',
  'showPendingDeletionToast',
  'syncCaptureWayBack',
  'abandonShortcutRecording',
  'isRecordingShortcut',
  'closeNewSpaceField',
];

const view = (page) => page.evaluate(() => pellum.view);
const visibleView = (page) => page.evaluate(() => [...document.querySelectorAll('main > .view')].filter((v) => !v.hidden).map((v) => v.id));
const press = async (page, key) => {
  await page.keyboard.press(key);
  await page.clock.runFor(10);
};

test('start-up runs in order, invokes only granted commands and leaves the page translated and clean', async () => {
  const { context, page, problems } = await openMain({}, { setup: spyOn(REGIONS) });
  try {
    const order = (await regionCalls(page)).map((c) => c.name).filter((n) => !['todayAddNoteText', 'abandonShortcutRecording', 'closeMeetingTransients', 'leaveNoteCanvas', 'syncCaptureWayBack', 'renderSpaceList', 'showPendingDeletionToast'].includes(n));
    assert.deepEqual(order, [
      'loadSpaces',
      'refreshNotesSetupBanner', // Today is shown
      'applyAppearance',
      'pollStatus',
      'refreshNotesSetupBanner',
      'loadCalendar',
      'loadRecentMeetings',
      'loadSettings',
      'loadOrgLogoSetting',
    ]);
    assert.deepEqual(await visibleView(page), ['home-view']);
    assert.equal(await page.getAttribute('body', 'data-mode'), 'app');
    assert.equal(await page.getAttribute('body', 'data-sidebar'), 'full');
    assert.equal(await page.getAttribute('#nav-today', 'aria-current'), 'page');
    // The status poll runs every 1500 ms, one at a time.
    await clearRegionCalls(page);
    await page.clock.runFor(4600);
    assert.equal((await regionCalls(page, 'pollStatus')).length, 3);
    assert.ok((await calls(page, 'cmd_take_webview_recovery')).length === 1);
    await assertGranted(page, 'main');
    assert.deepEqual(await missingTranslations(page, ['sidebar', 'toolbar', 'notice']), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the first failing start-up load is toasted; the others still finish', async () => {
  const setup = async (page) => {
    await page.addInitScript(() => {
      window.__loaded = [];
      document.addEventListener(
        'DOMContentLoaded',
        () => {
          window.loadCalendar = () => Promise.reject('Calendar is not reachable right now.');
          window.loadRecentMeetings = () => new Promise((r) => setTimeout(() => r(window.__loaded.push('meetings')), 20));
          window.loadSettings = () => Promise.reject('Settings could not load.');
          window.loadOrgLogoSetting = () => window.__loaded.push('logo');
        },
        { capture: true, once: true },
      );
    });
  };
  const { context, page, problems } = await openMain({}, { setup });
  try {
    await page.clock.runFor(100);
    assert.equal(await text(page, '#notice'), 'Calendar is not reachable right now.');
    assert.equal(await page.getAttribute('#notice', 'data-kind'), 'error');
    assert.deepEqual((await page.evaluate(() => window.__loaded)).sort(), ['logo', 'meetings']);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a failed status poll says so with its lead-in, the raw text filtered', async () => {
  const setup = async (page) => {
    await page.addInitScript(() => {
      document.addEventListener(
        'DOMContentLoaded',
        () => {
          window.pollStatus = () => Promise.reject('engine panicked at /home/ann/src/capture.rs:12');
        },
        { capture: true, once: true },
      );
    });
  };
  const { context, page, problems } = await openMain({}, { setup });
  try {
    assert.equal(await text(page, '#notice'), 'Could not check recording status: Something went wrong. Pellum saved the details.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('views: routing, the navigation mark, returnTo and the Back names', async () => {
  const { context, page, problems } = await openMain({}, { setup: spyOn(REGIONS.filter((n) => !['openSettings', 'openLibrary'].includes(n))) });
  try {
    await page.evaluate(() => pellumBus.emit('spaces', { spaces: [{ id: 'sp1', name: 'Acme deal' }] }));
    // Settings from Today: named "Today", the first section selected.
    await clearRegionCalls(page);
    await page.click('#sidebar-settings');
    assert.equal(await view(page), 'settings');
    assert.equal(await page.getAttribute('body', 'data-mode'), 'settings');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('nav-settings').hidden, document.getElementById('nav-app').hidden]), [false, true]);
    assert.equal(await page.getAttribute('#sidebar-settings', 'aria-current'), 'page');
    assert.deepEqual((await regionCalls(page, 'selectSettingsSection')).map((c) => c.args), [['calendars', true]]);
    assert.equal(await page.getAttribute('#toolbar-back', 'aria-label'), 'Back to Today (Escape)');
    // Leaving goes back and asks Today for a quick calendar check.
    await clearRegionCalls(page);
    await page.evaluate(() => leaveSettings());
    assert.equal(await view(page), 'home');
    assert.deepEqual((await regionCalls(page, 'loadCalendar')).map((c) => c.args), [[{ quick: true }]]);

    // The Library narrowed to a space: Library is not current; Settings names the space
    // and returns to it with its scroll offset.
    await page.evaluate(() => {
      show('saved');
      pellum.space = 'sp1';
      markNavigation();
    });
    assert.equal(await page.getAttribute('#nav-library', 'aria-current'), null);
    await page.evaluate(() => {
      document.getElementById('saved-view').style.minHeight = '3000px';
      window.scrollTo(0, 700);
      show('settings');
    });
    assert.equal(await page.getAttribute('#toolbar-back', 'title'), 'Back to Acme deal (Escape)');
    assert.deepEqual(await page.evaluate(() => pellum.returnTo), { view: 'saved', space: 'sp1', scroll: 700, path: null });
    await clearRegionCalls(page);
    await page.evaluate(() => leaveSettings());
    assert.equal(await view(page), 'saved');
    assert.equal(await page.evaluate(() => pellum.space), 'sp1');
    assert.equal(await page.evaluate(() => window.scrollY), 700);
    assert.equal((await regionCalls(page, 'reloadLibrary')).length, 1);

    // Names of the other places; a space that no longer exists falls back to the Library.
    const names = await page.evaluate(() => {
      const out = {};
      for (const place of [null, { view: 'result' }, { view: 'dictation' }, { view: 'saved' }, { view: 'saved', space: 'gone' }, { view: 'notes' }]) {
        pellum.returnTo = place;
        labelBackControls();
        out[JSON.stringify(place)] = document.getElementById('toolbar-back').getAttribute('aria-label');
      }
      return out;
    });
    assert.deepEqual(Object.values(names), [
      'Back to Today (Escape)',
      'Back to Meeting (Escape)',
      'Back to Library (Escape)',
      'Back to Library (Escape)',
      'Back to Library (Escape)',
      'Back to Today (Escape)',
    ]);

    // Leaving the meeting view closes its transients and the note canvas; the space filter
    // goes with any view but the Library and the meeting.
    await page.evaluate(() => show('result'));
    await clearRegionCalls(page);
    await page.evaluate(() => show('dictation'));
    const closed = (await regionCalls(page)).map((c) => c.name);
    assert.ok(closed.includes('closeMeetingTransients') && closed.includes('leaveNoteCanvas'));
    assert.equal(await page.evaluate(() => pellum.space), null);
    assert.equal(await page.isVisible('#library-header'), false, 'the header is empty but not hidden only for the Library views');
    assert.equal(await page.evaluate(() => document.getElementById('library-header').hidden), false);
    assert.equal(await page.getAttribute('#nav-library', 'aria-current'), 'page');

    // Settings opened from a meeting returns to that meeting.
    await page.evaluate(() => {
      pellum.detail = { path: '/notes/standup.md' };
      pellum.origin = { view: 'saved', space: null };
      show('result');
      show('settings');
    });
    assert.equal(await page.getAttribute('#toolbar-back', 'aria-label'), 'Back to Meeting (Escape)');
    await clearRegionCalls(page);
    await page.evaluate(() => leaveSettings());
    assert.deepEqual((await regionCalls(page, 'openMeeting')).map((c) => c.args[0]), ['/notes/standup.md']);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the sidebar: full, narrower, a rail below 760 px, hidden with the gear and ‹ Back in its place', async () => {
  const { context, page, problems } = await openMain({}, { width: 1200, setup: spyOn(REGIONS.filter((n) => n !== 'openSettings')) });
  try {
    const width = () => page.evaluate(() => document.getElementById('sidebar').getBoundingClientRect().width);
    assert.equal(await width(), 232);
    await page.setViewportSize({ width: 900, height: 700 });
    await page.clock.runFor(10);
    assert.equal(await page.getAttribute('body', 'data-sidebar'), 'full');
    assert.equal(await width(), 208);
    await page.setViewportSize({ width: 700, height: 700 });
    await page.clock.runFor(10);
    assert.equal(await page.getAttribute('body', 'data-sidebar'), 'rail');
    assert.equal(await width(), 56);
    assert.equal(await page.isVisible('#nav-today .nav-label'), false);
    assert.equal(await page.isVisible('#nav-today .icon'), true);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('toolbar')).paddingLeft), '88px');

    await page.setViewportSize({ width: 1200, height: 700 });
    await page.focus('#nav-today');
    await press(page, 'Control+Backslash');
    assert.equal(await page.getAttribute('body', 'data-sidebar'), 'hidden');
    assert.equal(await page.evaluate(() => localStorage.getItem('pellum.sidebar')), 'closed');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'sidebar-show');
    assert.equal(await page.isVisible('#toolbar-settings'), true);
    assert.equal(await page.isVisible('#toolbar-back'), false);
    assert.equal(await page.evaluate(() => document.body.getBoundingClientRect().left + parseFloat(getComputedStyle(document.body).paddingLeft)), 0);
    // In Settings the gear gives way to ‹ Back, which leaves Settings.
    await page.click('#toolbar-settings');
    assert.equal(await view(page), 'settings');
    assert.equal(await page.isVisible('#toolbar-settings'), false);
    assert.equal(await page.isVisible('#toolbar-back'), true);
    assert.equal(await text(page, '#toolbar-back'), '‹ Back');
    await page.click('#toolbar-back');
    assert.equal(await view(page), 'home');
    // Showing it again moves focus to the current item and is remembered.
    await page.click('#sidebar-show');
    assert.equal(await page.getAttribute('body', 'data-sidebar'), 'full');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'nav-today');
    assert.equal(await page.evaluate(() => localStorage.getItem('pellum.sidebar')), 'open');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a sidebar stored closed starts hidden; storage that throws counts as absent', async () => {
  for (const [setup, expected] of [
    [withStorage({ 'pellum.sidebar': 'closed' }), 'hidden'],
    [
      async (page) =>
        page.addInitScript(() => {
          Storage.prototype.getItem = () => {
            throw new Error('denied');
          };
          Storage.prototype.setItem = () => {
            throw new Error('quota');
          };
        }),
      'full',
    ],
  ]) {
    const { context, page, problems } = await openMain({}, { setup: both(spyOn(REGIONS), setup) });
    try {
      assert.equal(await page.getAttribute('body', 'data-sidebar'), expected);
      await press(page, 'Control+Backslash');
      assert.equal(await page.getAttribute('body', 'data-sidebar'), expected === 'hidden' ? 'full' : expected === 'full' ? 'full' : 'hidden');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('↑ and ↓ move among the visible sidebar items with wrap-around', async () => {
  const { context, page, problems } = await openMain({}, { setup: spyOn(REGIONS) });
  try {
    await page.focus('#nav-new-note');
    const focused = () => page.evaluate(() => document.activeElement.id);
    await press(page, 'ArrowDown');
    assert.equal(await focused(), 'nav-today');
    await press(page, 'ArrowDown');
    assert.equal(await focused(), 'nav-library');
    await press(page, 'ArrowDown');
    assert.equal(await focused(), 'sidebar-settings');
    await press(page, 'ArrowDown');
    assert.equal(await focused(), 'sidebar-hide', 'wraps to the first item');
    await press(page, 'ArrowUp');
    assert.equal(await focused(), 'sidebar-settings');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the Ctrl shortcuts route to the regions; none while a shortcut is being recorded', async () => {
  const { context, page, problems } = await openMain({}, { setup: spyOn(REGIONS) });
  try {
    const cases = [
      ['home', 'Control+Comma', 'openSettings', []],
      ['home', 'Control+2', 'openLibrary', [{}]],
      ['home', 'Control+n', 'newNote', []],
      ['home', 'Control+f', 'focusLibrarySearch', []],
      ['result', 'Control+f', 'focusTranscriptSearch', []],
      ['dictation', 'Control+f', 'focusDictationSearch', []],
      ['result', 'Control+Shift+T', 'toggleNotesTranscript', []],
    ];
    for (const [where, key, name, args] of cases) {
      await page.evaluate((v) => show(v, false), where);
      await clearRegionCalls(page);
      await press(page, key);
      const got = await regionCalls(page, name);
      assert.deepEqual(got.map((c) => c.args), [args], `${key} on ${where}`);
    }
    // Ctrl+F on Today switches to the Library before focusing its search.
    await page.evaluate(() => show('home', false));
    await clearRegionCalls(page);
    await press(page, 'Control+f');
    assert.deepEqual((await regionCalls(page)).filter((c) => c.name === 'openLibrary' || c.name === 'focusLibrarySearch').map((c) => c.name), ['openLibrary', 'focusLibrarySearch']);
    // Ctrl+1 shows Today; Ctrl+Shift+T outside a meeting and Alt combinations do nothing.
    await page.evaluate(() => show('saved', false));
    await press(page, 'Control+1');
    assert.equal(await view(page), 'home');
    await clearRegionCalls(page);
    await press(page, 'Control+Shift+T');
    await press(page, 'Control+Alt+n');
    await press(page, 'Control+Shift+N');
    assert.deepEqual((await regionCalls(page)).filter((c) => ['toggleNotesTranscript', 'newNote'].includes(c.name)), []);
    await page.evaluate(() => (window.isRecordingShortcut = () => true));
    await press(page, 'Control+n');
    assert.deepEqual(await regionCalls(page, 'newNote'), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Ctrl+F on Today reaches the Library search even without the library region', async () => {
  const { context, page, problems } = await openMain({}, { setup: spyOn(REGIONS.filter((n) => n !== 'openLibrary')) });
  try {
    await press(page, 'Control+f');
    assert.equal(await view(page), 'saved');
    assert.equal((await regionCalls(page, 'focusLibrarySearch')).length, 1);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Escape: menus first, then the New space field, a filled field keeps it, Settings and the meeting go back', async () => {
  const { context, page, problems } = await openMain({}, { setup: spyOn(REGIONS, { closeNewSpaceField: false }) });
  try {
    await page.evaluate(() => {
      const host = document.getElementById('result-view');
      host.insertAdjacentHTML(
        'beforeend',
        '<details class="menu" id="t-menu"><summary id="t-summary">More</summary><div class="menu-panel"><button type="button" id="t-item">Rename</button></div></details>' +
          '<input type="search" id="t-search">',
      );
      pellum.origin = { view: 'saved', space: null };
      show('result', false);
    });
    // An open menu closes and gives the focus back to its summary; the meeting stays.
    await page.click('#t-summary');
    await page.focus('#t-item');
    await press(page, 'Escape');
    assert.equal(await page.evaluate(() => document.getElementById('t-menu').open), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 't-summary');
    assert.equal(await view(page), 'result');
    // A search field with text keeps the key; an empty one lets the meeting go back.
    await page.fill('#t-search', 'budget');
    await press(page, 'Escape');
    assert.equal(await view(page), 'result');
    await page.fill('#t-search', '');
    await clearRegionCalls(page);
    await press(page, 'Escape');
    assert.deepEqual((await regionCalls(page, 'openLibrary')).map((c) => c.args), [[{ space: null }]]);
    await page.evaluate(() => show('saved', false));
    // The New space field closes before anything else.
    await page.evaluate(() => {
      window.closeNewSpaceField = () => true;
      show('home', false);
      show('settings', false);
    });
    await press(page, 'Escape');
    assert.equal(await view(page), 'settings');
    await page.evaluate(() => (window.closeNewSpaceField = () => false));
    // In Settings a filled field only loses the focus at first; an open dialog keeps the key.
    await page.evaluate(() => {
      document.getElementById('panel-general').hidden = false;
      document.getElementById('panel-general').insertAdjacentHTML('beforeend', '<input id="t-name" value="Ann"><dialog id="t-dialog">x</dialog>');
    });
    await page.focus('#t-name');
    await press(page, 'Escape');
    assert.equal(await view(page), 'settings');
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 't-name');
    await page.evaluate(() => document.getElementById('t-dialog').show());
    await press(page, 'Escape');
    assert.equal(await view(page), 'settings');
    await page.evaluate(() => document.getElementById('t-dialog').close());
    await press(page, 'Escape');
    assert.equal(await view(page), 'home');
    // Escape on Today does nothing, and never reaches the recording.
    await press(page, 'Escape');
    assert.equal(await view(page), 'home');
    assert.deepEqual(await calls(page, 'cmd_stop_recording'), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a click outside an open menu closes it; a click on an item re-rendered away still counts as inside', async () => {
  const { context, page, problems } = await openMain({}, { setup: spyOn(REGIONS) });
  try {
    await page.evaluate(() => {
      document.getElementById('home-view').insertAdjacentHTML(
        'beforeend',
        '<details class="menu" id="m1" open><summary>One</summary><div class="menu-panel" id="m1-panel"><button type="button" id="m1-item">Pick</button></div></details>' +
          '<details class="menu" id="m2" open><summary>Two</summary><div class="menu-panel"><button type="button">Other</button></div></details>' +
          '<p id="outside">elsewhere</p>',
      );
      // The item redraws its own panel while handling the click.
      document.getElementById('m1-item').addEventListener('click', () => {
        const panel = document.getElementById('m1-panel');
        const fresh = document.createElement('button');
        fresh.type = 'button';
        fresh.textContent = 'Picked';
        panel.replaceChildren(fresh);
      });
    });
    await page.evaluate(() => document.getElementById('m1-item').click());
    assert.deepEqual(await page.evaluate(() => [m1.open, m2.open]), [true, false]);
    await page.click('#outside');
    assert.deepEqual(await page.evaluate(() => [m1.open, m2.open]), [false, false]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the toast: confirmations hide after 4.5 s, errors stay, an empty message hides it, outside text stays text', async () => {
  const { context, page, problems } = await openMain({}, { setup: spyOn(REGIONS) });
  try {
    await page.evaluate(() => PellumNotice('Saved to the Library.'));
    assert.equal(await page.getAttribute('#notice', 'role'), 'status');
    await page.clock.runFor(4400);
    assert.equal(await page.isVisible('#notice'), true);
    await page.clock.runFor(200);
    assert.equal(await page.isVisible('#notice'), false);

    await page.evaluate(() => PellumNotice('Could not save the note.', 'error'));
    assert.equal(await page.getAttribute('#notice', 'role'), 'alert');
    await page.clock.runFor(20000);
    assert.equal(await text(page, '#notice'), 'Could not save the note.');
    // A new confirmation replaces it and times out on its own clock.
    await page.evaluate(() => PellumNotice('Copied.'));
    assert.equal(await page.getAttribute('#notice', 'data-kind'), 'info');
    await page.evaluate(() => PellumNotice(''));
    assert.equal(await page.isVisible('#notice'), false);

    // A shaped error counts as an error whatever the kind; it gets its details fold.
    await page.evaluate(() => PellumNotice({ code: 'note.locked', message: 'The note is open elsewhere.', id: 'e1' }));
    assert.equal(await page.getAttribute('#notice', 'data-kind'), 'error');
    assert.equal(await page.locator('#notice summary').innerText(), 'Show details');
    // Lead-ins: free text after the lead-in, a shaped error as it is.
    await page.evaluate(() => failWith('Could not stop the recording', 'The device went away.'));
    assert.equal(await text(page, '#notice'), 'Could not stop the recording: The device went away.');

    await page.evaluate((s) => PellumNotice(s), SENTINEL);
    await page.evaluate((s) => failWith('Could not stop the recording', s), SENTINEL);
    await page.evaluate((s) => PellumNotice({ code: 'x', message: s, detail: s }), SENTINEL);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#notice img, #notice b').count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('error actions: each button does what its action says', async () => {
  const answers = {
    cmd_google_calendar_retry_credentials: { value: null },
    cmd_summary_provider_state: { value: { provider: 'anthropic' } },
    cmd_summary_retry_key: { value: null },
    cmd_open_system_settings: { value: null },
  };
  const { context, page, problems } = await openMain(answers, { setup: spyOn(REGIONS) });
  try {
    const pressAction = async (error, withRetry = false) => {
      await clearRegionCalls(page);
      await page.evaluate(
        ([e, r]) => {
          window.__retried = 0;
          PellumNotice(e, 'error', r ? () => (window.__retried += 1) : null);
        },
        [error, withRetry],
      );
      const buttons = await page.locator('#notice button[data-error-action]').allInnerTexts();
      await page.click(`#notice button[data-error-action="${error.action}"]`);
      await page.clock.runFor(10);
      return buttons;
    };
    const shaped = (action, extra = {}) => ({ code: 'x.y', message: 'Something needs you.', action, ...extra });

    assert.deepEqual(await pressAction(shaped('open_summary_settings')), ['Open summary settings']);
    assert.deepEqual((await regionCalls(page, 'openSettings')).map((c) => c.args), [['ai']]);
    await pressAction(shaped('choose_notes_provider'));
    assert.deepEqual((await regionCalls(page, 'openSettings')).map((c) => c.args), [['ai', { focusProvider: true }]]);
    await pressAction(shaped('open_recording_setup'));
    assert.deepEqual((await regionCalls(page, 'openSettings')).map((c) => c.args), [['ai', { openSpeechSetup: true }]]);
    await pressAction(shaped('open_calendar_settings'));
    assert.deepEqual((await regionCalls(page, 'openSettings')).map((c) => c.args), [['calendars']]);
    await pressAction(shaped('open_cloud_settings'));
    assert.deepEqual((await regionCalls(page, 'openSettings')).map((c) => c.args), [['cloud']]);
    await pressAction(shaped('open_system_settings'));
    assert.match((await calls(page, 'cmd_open_system_settings'))[0].args.url, /Privacy_Automation/);
    assert.equal(await page.isVisible('#notice'), false, 'pressing an action hides the toast');

    // Calendar keychain access: the credentials retry, then the caller's retry (or a reload).
    await pressAction(shaped('allow_keychain', { area: 'calendar' }));
    assert.equal((await calls(page, 'cmd_google_calendar_retry_credentials')).length, 1);
    assert.equal((await regionCalls(page, 'loadCalendar')).length, 1);
    const both = await pressAction(shaped('allow_keychain', { area: 'calendar' }), true);
    assert.deepEqual(both, ['Allow access', 'Retry']);
    assert.equal(await page.evaluate(() => window.__retried), 1);
    // Any other keychain error: the key of a provider that has one, then the retry.
    await pressAction(shaped('allow_keychain'), true);
    assert.deepEqual((await calls(page, 'cmd_summary_retry_key')).map((c) => c.args), [{ provider: 'anthropic' }]);
    assert.equal(await page.evaluate(() => window.__retried), 1);
    await setAnswers(page, { cmd_summary_provider_state: { value: { provider: 'ollama' } } });
    await pressAction(shaped('allow_keychain'), true);
    assert.equal((await calls(page, 'cmd_summary_retry_key')).length, 1, 'no key for a local provider');

    // `retry` is offered only with a retry; an unknown action gets no button.
    await page.evaluate(() => PellumNotice({ code: 'a', message: 'Try later.', action: 'retry' }, 'error'));
    assert.equal(await page.locator('#notice button[data-error-action]').count(), 0);
    await page.evaluate(() => PellumNotice({ code: 'a', message: 'Odd.', action: 'launch_rockets' }, 'error'));
    assert.equal(await page.locator('#notice button[data-error-action]').count(), 0);
    // A failing action is itself shown as an error.
    await setAnswers(page, { cmd_google_calendar_retry_credentials: { error: 'The keyring is locked.' } });
    await pressAction(shaped('allow_keychain', { area: 'calendar' }));
    assert.equal(await text(page, '#notice'), 'The keyring is locked.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('runTask: disabled while it runs, a failure toasts with a retry that runs it again', async () => {
  const { context, page, problems } = await openMain({}, { setup: spyOn(REGIONS) });
  try {
    await page.evaluate(() => {
      document.getElementById('home-view').insertAdjacentHTML('beforeend', '<button type="button" id="t-run">Run</button>');
      window.__runs = 0;
      window.__task = () => {
        window.__runs += 1;
        return window.__runs === 1 ? Promise.reject('The summary provider refused the key.') : Promise.resolve('ok');
      };
      runTask(document.getElementById('t-run'), window.__task, { leadIn: 'Could not write notes' });
      window.__disabledWhile = document.getElementById('t-run').disabled;
    });
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => window.__disabledWhile), true);
    assert.equal(await page.isEnabled('#t-run'), true);
    assert.equal(await page.locator('#notice span').first().textContent(), 'Could not write notes: The summary provider refused the key.');
    await page.click('#notice button[data-error-action="retry"]');
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => window.__runs), 2);
    // A disabled button does nothing; a derived button is recomputed instead of enabled.
    await page.evaluate(() => {
      const b = document.getElementById('t-run');
      b.disabled = true;
      runTask(b, window.__task);
    });
    assert.equal(await page.evaluate(() => window.__runs), 2);
    await page.evaluate(() => {
      const b = document.getElementById('t-run');
      b.disabled = false;
      runTask(b, () => Promise.resolve(), { derived: () => (b.disabled = true) });
    });
    await page.clock.runFor(10);
    assert.equal(await page.isEnabled('#t-run'), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the engine text screen turns command-line steps into what to do in the app', async () => {
  const { context, page, problems } = await openMain({}, { setup: spyOn(REGIONS) });
  try {
    const cases = [
      ['Diarization model missing. Run `pellum setup --speakers` first.', 'Speaker models aren’t installed, so speakers won’t be labeled. You can download them in Settings.', false],
      ['The whisper model is truncated. Fix: pellum setup --model small', 'The speech model file is incomplete, usually from an interrupted download. Download it again in Settings, then retry.', true],
      ['Speech model not found. Run pellum setup to download it.', 'A speech component isn’t installed yet. Download it in Settings, then retry.', true],
      ['No recording or sensitive meeting in progress. Start one with pellum record.', 'Start a recording to add notes.', false],
      ['Could not reach the queue. Run pellum process to retry.', 'Could not reach the queue.', false],
      ['The microphone is busy.', 'The microphone is busy.', false],
    ];
    for (const [input, shown, modelFix] of cases) {
      const got = await page.evaluate((t) => [screenEngineText(t), engineTextNeedsModelFix(t)], input);
      assert.deepEqual(got, [shown, modelFix], input);
    }
    const shaped = { code: 'a', message: 'Run pellum setup' };
    assert.deepEqual(await page.evaluate((e) => screenEngineText(e), shaped), shaped);
    // Error toasts pass through the screen.
    await page.evaluate(() => failWith('', 'Diarization model missing. Run `pellum setup --speakers` first.'));
    assert.equal(await text(page, '#notice'), 'Speaker models aren’t installed, so speakers won’t be labeled. You can download them in Settings.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

const record = (age, extra = {}) => ({ view: 'dictation', path: null, note: 'Ask about the budget', savedAt: NOW.getTime() - age, ...extra });

test('reload recovery: only a recovery load younger than six hours puts the place back', async () => {
  const cases = [
    ['recovered, fresh', true, record(60 * 1000), { view: 'dictation', restored: ['Ask about the budget'], dictations: 1 }],
    ['recovered, older than 6 h', true, record(6 * 3600 * 1000 + 1000), { view: 'home', restored: [], dictations: 0 }],
    ['not a recovery load', false, record(60 * 1000), { view: 'home', restored: [], dictations: 0 }],
    ['a meeting, reopened without focus', true, record(1000, { view: 'result', path: '/n/a.md', note: '' }), { view: 'home', restored: [], dictations: 0, opened: [['/n/a.md', { focus: false }]] }],
  ];
  for (const [name, answer, stored, want] of cases) {
    const { context, page, problems } = await openMain(
      { cmd_take_webview_recovery: { value: answer } },
      { setup: both(spyOn(REGIONS), withStorage({ 'pellum.restore.v1': JSON.stringify(stored) }, 'sessionStorage')) },
    );
    try {
      assert.equal(await view(page), want.view, name);
      assert.deepEqual((await regionCalls(page, 'todayRestoreAddNote')).map((c) => c.args[0]), want.restored, name);
      assert.equal((await regionCalls(page, 'loadDictations')).length, want.dictations, name);
      if (want.opened) assert.deepEqual((await regionCalls(page, 'openMeeting')).map((c) => c.args), want.opened, name);
      // The restored view never takes the focus.
      assert.notEqual(await page.evaluate(() => document.activeElement.id), 'main', name);
      // The record is rewritten for the view now shown.
      assert.equal(JSON.parse(await page.evaluate(() => sessionStorage.getItem('pellum.restore.v1'))).view, want.view === 'home' && want.opened ? 'home' : want.view, name);
      assert.deepEqual(problems, [], name);
    } finally {
      await context.close();
    }
  }
});

test('reload recovery comes after the first status poll and before onboarding, which waits while recording', async () => {
  // Each step notes how many recovery reads had been made when it ran.
  const setup = (status) => async (page) => {
    await page.addInitScript((s) => {
      window.__order = [];
      const reads = () => window.__pellumShellCalls.filter((c) => c.name === 'cmd_take_webview_recovery').length;
      document.addEventListener(
        'DOMContentLoaded',
        () => {
          window.pollStatus = () => {
            window.__order.push(`poll after ${reads()}`);
            pellum.status = s;
          };
          window.PellumOnboarding = { start: (o) => window.__order.push(`onboarding ${JSON.stringify(o)} after ${reads()}`) };
        },
        { capture: true, once: true },
      );
    }, status);
  };
  for (const [status, expected] of [
    [IDLE_STATUS, ['poll after 0', 'onboarding {"auto":true} after 1']],
    [{ ...IDLE_STATUS, recording: true, lifecycle: 'recording' }, ['poll after 0']],
  ]) {
    const { context, page, problems } = await openMain({}, { setup: setup(status) });
    try {
      assert.deepEqual((await page.evaluate(() => window.__order)).slice(0, expected.length + 1).filter((s) => !s.startsWith('poll') || s === 'poll after 0'), expected);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('the reload record follows view changes; labs words and reduce motion mark the root', async () => {
  const { context, page, problems } = await openMain(
    {},
    { setup: both(spyOn(REGIONS, { todayAddNoteText: 'Draft line' }), withStorage({ 'pellum.labs': 'usage, beta', 'pellum.reduceMotion': 'true' })) },
  );
  try {
    await page.evaluate(() => show('saved'));
    const stored = JSON.parse(await page.evaluate(() => sessionStorage.getItem('pellum.restore.v1')));
    assert.deepEqual({ ...stored, savedAt: typeof stored.savedAt }, { view: 'saved', path: null, note: 'Draft line', savedAt: 'number' });
    assert.equal(await page.getAttribute('html', 'data-labs'), 'usage beta');
    assert.equal(await page.getAttribute('html', 'data-reduce-motion'), 'true');
    await page.evaluate(() =>
      document.getElementById('home-view').insertAdjacentHTML('beforeend', '<p id="f-usage" data-feature="usage">Usage in Pellum</p><p id="f-other" data-feature="recall">Recall</p>'),
    );
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => show('home', false)), undefined);
    assert.equal(await page.isVisible('#f-usage'), true);
    assert.equal(await page.isVisible('#f-other'), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('outside the application shell every command says to open Pellum from the app', async () => {
  // The page as a plain browser opens it: no shell, so no shim.
  const context = await theBrowser().newContext();
  try {
    const page = await context.newPage();
    await page.goto(new URL('pellum.html', serverBase()).href, { waitUntil: 'load' });
    await page.waitForSelector('html[data-scripts-loaded="true"]');
    const refusal = await page.evaluate(() => invoke('cmd_capture_status').then(() => 'answered', (e) => e));
    assert.equal(refusal, 'Open Pellum from the Pellum app.');
    assert.deepEqual(await page.evaluate(() => ['pt-BR', 'zh-CN'].map((t) => OUTSIDE_SHELL in window.__ORVANE_I18N[t].strings)), [true, true]);
  } finally {
    await context.close();
  }
});
