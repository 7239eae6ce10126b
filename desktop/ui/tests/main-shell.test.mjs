// The main window's frame: the view routing and its Back names, the sidebar's three
// layouts, the keys and the Escape order, and the click-outside rule of menus. Other
// regions' globals are replaced by recorders (`spyOn`) so the frame is checked whether
// or not those regions are built.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver, serverBase, theBrowser } from './harness.mjs';
import { openMain, withStorage, text, NOW, IDLE_STATUS, spyOn, regionCalls, clearRegionCalls, both, SHELL_CALLS as REGIONS, view, visibleView, press } from './main-support.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';

useBrowser();

test('views: routing, the navigation mark, returnTo and the Back names', async () => {
  // The Library and the spaces are the real ones, so the space below is one they know.
  const { context, page, problems } = await openMain(
    { cmd_spaces_state: { value: { version: 1, spaces: [{ id: 'sp1', name: 'Acme deal' }], assignments: {} } }, cmd_search: { value: [] } },
    { setup: spyOn(REGIONS.filter((n) => !['openSettings', 'openLibrary', 'loadSpaces'].includes(n))) },
  );
  try {
    // Settings from Today: named "Today", the first section selected.
    await clearRegionCalls(page);
    await page.click('#sidebar-settings');
    assert.equal(await view(page), 'settings');
    assert.equal(await page.getAttribute('body', 'data-mode'), 'settings');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('nav-settings').hidden, document.getElementById('nav-app').hidden]), [false, true]);
    assert.equal(await page.getAttribute('#sidebar-settings', 'aria-current'), 'page');
    // The frame's own choice; the settings region then selects the section it was asked for.
    assert.deepEqual((await regionCalls(page, 'selectSettingsSection')).filter((c) => c.by === 'pellum.js').map((c) => c.args), [['calendars', true]]);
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
      shellMarkNavigation();
    });
    assert.equal(await page.getAttribute('#nav-library', 'aria-current'), null);
    await page.evaluate(() => {
      document.getElementById('saved-view').style.minHeight = '3000px';
      window.scrollTo(0, 700);
      show('settings');
    });
    assert.equal(await page.getAttribute('#toolbar-back', 'title'), 'Back to Acme deal (Escape)');
    assert.deepEqual(await page.evaluate(() => pellum.returnTo), { view: 'saved', space: 'sp1', scroll: 700, path: null });
    // The Library comes back short (its list still loading) and grows a moment later.
    await clearRegionCalls(page);
    const searched = (await calls(page, 'cmd_search')).length;
    await page.evaluate(() => {
      document.getElementById('saved-view').style.minHeight = '0px';
      leaveSettings();
      setTimeout(() => (document.getElementById('saved-view').style.minHeight = '3000px'), 300);
    });
    assert.equal(await view(page), 'saved');
    assert.equal(await page.evaluate(() => pellum.space), 'sp1');
    await page.clock.runFor(500);
    assert.equal(await page.evaluate(() => window.scrollY), 700);
    // The Library searches again, once, for the space it shows.
    assert.equal((await calls(page, 'cmd_search')).length - searched, 1);

    // Names of the other places; a space that no longer exists falls back to the Library.
    const names = await page.evaluate(() => {
      const out = {};
      for (const place of [null, { view: 'result' }, { view: 'dictation' }, { view: 'saved' }, { view: 'saved', space: 'gone' }, { view: 'notes' }]) {
        pellum.returnTo = place;
        shellLabelBackControls();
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
    assert.equal(await page.isVisible('#library-header'), true, 'the Library header (Meetings | Dictations) stays for Dictations');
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

// A new viewport reaches the page as a resize event at its next frame, which a busy
// machine may deliver late: wait for the layout rather than for a fixed time.
async function resizeTo(page, width, layout, sidebarWidth) {
  await page.setViewportSize({ width, height: 700 });
  const now = () =>
    page.evaluate(() => [document.body.dataset.sidebar, document.getElementById('sidebar').getBoundingClientRect().width]);
  for (let i = 0; i < 100; i += 1) {
    await page.clock.runFor(10);
    const [l, w] = await now();
    if (l === layout && w === sidebarWidth) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.deepEqual(await now(), [layout, sidebarWidth], `at ${width} px`);
}

test('the sidebar: full, narrower, a rail below 760 px, hidden with the gear and ‹ Back in its place', async () => {
  const { context, page, problems } = await openMain({}, { width: 1200, setup: spyOn(REGIONS.filter((n) => n !== 'openSettings')) });
  try {
    const width = () => page.evaluate(() => document.getElementById('sidebar').getBoundingClientRect().width);
    assert.equal(await width(), 232);
    await resizeTo(page, 900, 'full', 208);
    await resizeTo(page, 700, 'rail', 56);
    assert.equal(await page.isVisible('#nav-today .nav-label'), false);
    assert.equal(await page.isVisible('#nav-today .icon'), true);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('toolbar')).paddingLeft), '88px');

    await resizeTo(page, 1200, 'full', 232);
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
    const walked = [];
    for (const _ of ['nav-today', 'nav-library', 'spaces-add', 'spaces-new', 'sidebar-settings', 'cloud-chip', 'sidebar-hide']) {
      await press(page, 'ArrowDown');
      walked.push(await focused());
    }
    // The last step wraps to the first item.
    assert.deepEqual(walked, ['nav-today', 'nav-library', 'spaces-add', 'spaces-new', 'sidebar-settings', 'cloud-chip', 'sidebar-hide']);
    await press(page, 'ArrowUp');
    assert.equal(await focused(), 'cloud-chip');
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
    await page.evaluate(() => window.__pellumRegions.provide({ isRecordingShortcut: () => true }));
    await press(page, 'Control+n');
    assert.deepEqual(await regionCalls(page, 'newNote'), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Ctrl+K opens the command palette, except where it is typed into a field', async () => {
  const { context, page, problems } = await openMain({ cmd_toggle_palette: { value: null } }, { setup: spyOn(REGIONS) });
  try {
    await page.evaluate(() => show('home', false));
    await press(page, 'Control+k');
    assert.equal((await calls(page, 'cmd_toggle_palette')).length, 1);
    await press(page, 'Control+Shift+K');
    await press(page, 'Control+Alt+k');
    assert.equal((await calls(page, 'cmd_toggle_palette')).length, 1, 'not with Shift or Alt');
    await page.evaluate(() => show('saved', false));
    await page.focus('#lib-search');
    await press(page, 'Control+k');
    assert.equal((await calls(page, 'cmd_toggle_palette')).length, 1, 'Ctrl+K in a field is the field\'s');
    await assertGranted(page, 'main');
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
    // A panel that spends Escape itself keeps the meeting open.
    await page.evaluate(() => {
      window.__panelClosed = 0;
      document.addEventListener('keydown', window.__panel = (e) => {
        if (e.key === 'Escape') {
          window.__panelClosed += 1;
          e.preventDefault();
        }
      });
    });
    await press(page, 'Escape');
    assert.equal(await page.evaluate(() => window.__panelClosed), 1);
    assert.equal(await view(page), 'result');
    await page.evaluate(() => document.removeEventListener('keydown', window.__panel));
    // An open popup list and a shortcut field marked as recording own the key too.
    for (const markup of ['<button id="t-popup" aria-haspopup="listbox" aria-expanded="true">Language</button>', '<button id="t-popup" data-shortcut-recorder="x" class="is-recording">Keys</button>']) {
      await page.evaluate((m) => document.getElementById('result-view').insertAdjacentHTML('beforeend', m), markup);
      await press(page, 'Escape');
      assert.equal(await view(page), 'result', markup);
      await page.evaluate(() => document.getElementById('t-popup').remove());
    }
    // A search field with text keeps the key; an empty one lets the meeting go back.
    await page.fill('#t-search', 'budget');
    await press(page, 'Escape');
    assert.equal(await view(page), 'result');
    await page.fill('#t-search', '');
    await clearRegionCalls(page);
    await press(page, 'Escape');
    assert.deepEqual((await regionCalls(page, 'openLibrary')).map((c) => c.args), [[{ space: null, keep: true }]]);
    await page.evaluate(() => show('saved', false));
    // The New space field closes before anything else.
    await page.evaluate(() => {
      window.__pellumRegions.provide({ closeNewSpaceField: () => true });
      show('home', false);
      show('settings', false);
    });
    await press(page, 'Escape');
    assert.equal(await view(page), 'settings');
    await page.evaluate(() => window.__pellumRegions.provide({ closeNewSpaceField: () => false }));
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
    // A list box that keeps the focus after a choice returns from Settings too, and the
    // key is spent there: left to the menu bar it would hide the whole window.
    await page.evaluate(() => {
      show('settings', false);
      document.getElementById('panel-general').insertAdjacentHTML('beforeend', '<select id="t-theme"><option>Light</option><option>Dark</option></select>');
      addEventListener('keydown', (e) => (window.__escapeLeft = !e.defaultPrevented));
    });
    await page.selectOption('#t-theme', 'Dark');
    await page.focus('#t-theme');
    await press(page, 'Escape');
    assert.equal(await view(page), 'home', 'Escape on a list box returns from Settings');
    assert.equal(await page.evaluate(() => window.__escapeLeft), false, 'the page spent the key');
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
