// The main window's start-up: the order of the sequence, the first failing load, the
// status poll's failure, reload recovery, the labs words and reduce motion, and the
// refusal outside the application shell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver, serverBase, theBrowser } from './harness.mjs';
import { openMain, withStorage, text, NOW, IDLE_STATUS, spyOn, regionCalls, clearRegionCalls, both, SHELL_CALLS as REGIONS, view, visibleView, press } from './main-support.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';

useBrowser();

test('start-up runs in order, invokes only granted commands and leaves the page translated and clean', async () => {
  const { context, page, problems } = await openMain({}, { setup: spyOn(REGIONS) });
  try {
    // The shell's own calls: region scripts starting up call their own functions too.
    const order = (await regionCalls(page)).filter((c) => c.by === 'pellum.js').map((c) => c.name).filter((n) => !['todayAddNoteText', 'abandonShortcutRecording', 'closeMeetingTransients', 'leaveNoteCanvas', 'syncCaptureWayBack', 'renderSpaceList', 'showPendingDeletionToast'].includes(n));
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
  // With every region live, each start-up read reaches the desktop once.
  const live = await openMain();
  try {
    await live.page.clock.runFor(100);
    const reads = ['cmd_spaces_state', 'cmd_calendar_snapshot', 'cmd_list_meetings', 'cmd_get_settings', 'cmd_org_logos_state', 'cmd_take_webview_recovery'];
    const counts = Object.fromEntries(reads.map((n) => [n, 0]));
    for (const c of await calls(live.page)) if (c.name in counts) counts[c.name] += 1;
    assert.deepEqual(counts, Object.fromEntries(reads.map((n) => [n, 1])));
    assert.deepEqual(live.problems, []);
  } finally {
    await live.context.close();
  }
});

test('the first failing start-up load is toasted; the others still finish', async () => {
  const setup = async (page) => {
    await page.addInitScript(() => {
      window.__loaded = [];
      document.addEventListener(
        'DOMContentLoaded',
        () => {
          window.__pellumRegions.provide({
            loadCalendar: () => Promise.reject('Calendar is not reachable right now.'),
            loadRecentMeetings: () => new Promise((r) => setTimeout(() => r(window.__loaded.push('meetings')), 20)),
            loadSettings: () => Promise.reject('Settings could not load.'),
            loadOrgLogoSetting: () => window.__loaded.push('logo'),
          });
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
          window.__pellumRegions.provide({ pollStatus: () => Promise.reject('engine panicked at /home/ann/src/capture.rs:12') });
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
          window.__pellumRegions.provide({
            pollStatus: () => {
              window.__order.push(`poll after ${reads()}`);
              pellum.status = s;
            },
            PellumOnboarding: { start: (o) => window.__order.push(`onboarding ${JSON.stringify(o)} after ${reads()}`) },
          });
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
    // The page's own bridge, the one its regions import.
    const refusal = await page.evaluate(() => import('/scripts/bridge.js').then((b) => b.invoke('cmd_capture_status')).then(() => 'answered', (e) => e));
    assert.equal(refusal, 'Open Pellum from the Pellum app.');
    assert.deepEqual(
      await page.evaluate(() => import('/scripts/bridge.js').then((b) => ['pt-BR', 'zh-CN'].map((t) => b.OUTSIDE_SHELL in window.__ORVANE_I18N[t].strings))),
      [true, true],
    );
  } finally {
    await context.close();
  }
});

test('the mascot cue plays once for a window in view, never with reduced motion, and stops on blur', async () => {
  for (const [stored, plays] of [
    [{}, true],
    [{ 'pellum.reduceMotion': 'true' }, false],
  ]) {
    const setup = both(spyOn(REGIONS), withStorage(stored), (page) =>
      page.addInitScript(() => {
        window.__cues = [];
        const animate = Element.prototype.animate;
        Element.prototype.animate = function (frames, options) {
          const running = animate.call(this, frames, options);
          window.__cues.push({ id: this.id, frames, duration: options.duration, easing: options.easing, running });
          return running;
        };
      }),
    );
    const { context, page, problems } = await openMain({}, { setup });
    try {
      const cues = await page.evaluate(() => window.__cues.map(({ id, frames, duration, easing }) => ({ id, frames, duration, easing })));
      if (plays) {
        assert.deepEqual(cues, [{ id: 'brand-mascot', frames: [{ opacity: 0.6 }, { opacity: 1 }], duration: 450, easing: 'ease-out' }]);
        await page.evaluate(() => window.dispatchEvent(new Event('blur')));
        assert.equal(await page.evaluate(() => window.__cues[0].running.playState), 'idle', 'cancelled on blur');
      } else assert.deepEqual(cues, []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('when the window gains focus: the calendar reloads; in Settings the permissions and, on Dictation, its access', async () => {
  const names = [...REGIONS, 'recheckRecordingPermissions', 'recheckDictationAccess'];
  const { context, page, problems } = await openMain({}, { setup: spyOn(names) });
  try {
    const focusNames = async () => {
      await clearRegionCalls(page);
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      return (await regionCalls(page)).map((c) => c.name).filter((n) => ['loadCalendar', 'recheckRecordingPermissions', 'recheckDictationAccess'].includes(n));
    };
    assert.deepEqual(await focusNames(), ['loadCalendar']);
    await page.evaluate(() => show('settings', false));
    assert.deepEqual(await focusNames(), ['loadCalendar', 'recheckRecordingPermissions']);
    await page.evaluate(() => (document.getElementById('panel-dictation').hidden = false));
    assert.deepEqual(await focusNames(), ['loadCalendar', 'recheckRecordingPermissions', 'recheckDictationAccess']);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
  // A calendar that cannot be read on focus or on Today's return says so in its card;
  // nothing escapes as an unhandled rejection.
  const failing = await openMain({ cmd_calendar_snapshot: { error: 'Calendar is not reachable right now.' } });
  try {
    await failing.page.evaluate(() => show('settings', false));
    await failing.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await failing.page.evaluate(() => show('home', false));
    await failing.page.clock.runFor(100);
    assert.ok((await calls(failing.page, 'cmd_calendar_snapshot')).length >= 3);
    assert.deepEqual(failing.problems, []);
  } finally {
    await failing.context.close();
  }
});
