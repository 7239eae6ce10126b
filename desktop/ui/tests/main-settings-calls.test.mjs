// Settings in the main window against the live mock: calls (the detection line, browser
// tabs, ignored apps), when the call ends, while recording, and screen sharing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { calls, setAnswers, missingTranslations, SENTINEL } from './live-answers.mjs';
import { withCalls, inSettings, openAt } from './main-settings-support.mjs';

useBrowser();

const settings = (page, section, key) =>
  calls(page, 'cmd_set_setting').then((list) =>
    list.filter((c) => c.args.section === section && (!key || c.args.key === key)).map((c) => [c.args.key, c.args.value]),
  );

test('Calls: the detection line, saving and re-reading it, and a failed offer-any-app save flipping back', async () => {
  const { context, page, problems } = await inSettings({
    cmd_get_settings: withCalls({ offer_for_any_app: false, ignored_apps: [] }),
    cmd_call_detection_status: { value: { enabled: true, automationBlocked: null } },
    cmd_set_setting: { value: 'Set dictation.model = base' },
  });
  try {
    assert.equal(
      await page.locator('#set-call-detection-line').innerText(),
      'On. Pellum offers to record when you open a meeting in your browser or join a call.',
    );
    assert.equal(await page.locator('#set-meeting-tabs').isVisible(), false);
    assert.equal(await page.locator('#set-call-any-app').isChecked(), false, 'saved off');

    await setAnswers(page, { cmd_call_detection_status: { value: { enabled: false } } });
    await page.click('#set-call-detection');
    await page.clock.runFor(20);
    assert.deepEqual(await settings(page, 'call_detection', 'enabled'), [['enabled', 'false']]);
    assert.equal(
      await page.locator('#set-call-detection-line').innerText(),
      'Off. Pellum won’t offer to record calls. A call you record still stops when it ends.',
    );

    await setAnswers(page, { cmd_set_setting: { error: 'disk full' } });
    await page.click('#set-call-any-app');
    await page.clock.runFor(20);
    assert.equal(await page.locator('#set-call-any-app').isChecked(), false, 'flipped back');
    assert.equal(await page.locator('#set-calls-status').innerText(), 'Couldn’t save this: disk full');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// A click on the row around a switch (its line, its padding) changes nothing; the switch
// and its title flip it.
test('only the switch and its title flip a settings row', async () => {
  const { context, page, problems } = await inSettings({
    cmd_get_settings: withCalls({ offer_for_any_app: false, ignored_apps: [] }),
    cmd_call_detection_status: { value: { enabled: true, automationBlocked: null } },
    cmd_set_setting: { value: 'Set dictation.model = base' },
  });
  try {
    const row = page.locator('label.settings-row', { has: page.locator('#set-call-detection') });
    const cases = [
      { where: 'the detection line', click: () => page.click('#set-call-detection-line'), flips: false },
      { where: 'the row’s edge', click: () => row.click({ position: { x: 3, y: 3 } }), flips: false },
      { where: 'the title', click: () => row.locator('.settings-row-title').click(), flips: true },
      { where: 'the switch', click: () => page.click('#set-call-detection'), flips: true },
    ];
    let on = await page.locator('#set-call-detection').isChecked();
    assert.equal(on, true);
    for (const c of cases) {
      const before = (await settings(page, 'call_detection', 'enabled')).length;
      // The page reads the detection's state again after a change.
      if (c.flips) await setAnswers(page, { cmd_call_detection_status: { value: { enabled: !on, automationBlocked: null } } });
      await c.click();
      await page.clock.runFor(20);
      if (c.flips) on = !on;
      assert.equal(await page.locator('#set-call-detection').isChecked(), on, c.where);
      assert.equal((await settings(page, 'call_detection', 'enabled')).length, before + (c.flips ? 1 : 0), c.where);
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('where browser tabs are never read, the detection line says apps and the Meeting tabs row says why', async () => {
  const note = 'Meet and Teams in a browser tab are not noticed on this platform: a tab’s address cannot be read.';
  const { context, page, problems } = await inSettings({
    cmd_call_detection_status: { value: { enabled: true, automationBlocked: null, webMeetings: false, webMeetingsNote: note } },
  });
  try {
    assert.equal(await page.locator('#set-call-detection-line').innerText(), 'On. Pellum offers to record when you join a call in an app.');
    assert.equal(await page.locator('#set-meeting-tabs').isVisible(), true);
    assert.equal(await page.locator('#set-meeting-tabs-line').innerText(), note);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a browser whose tabs cannot be read is named on the Meeting tabs row, as text', async () => {
  const { context, page, problems } = await inSettings({
    cmd_call_detection_status: { value: { enabled: true, automationBlocked: SENTINEL } },
  });
  try {
    assert.equal(await page.locator('#set-meeting-tabs').isVisible(), true);
    assert.match(await page.locator('#set-meeting-tabs-line').innerText(), /^Pellum can’t read the active tab in <img/);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#panel-general img, #panel-general b').count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('ignored apps: one row each with Ask again, saving the list without that app, and read again on call:cleared', async () => {
  const { context, page, problems } = await inSettings({
    cmd_get_settings: withCalls({ ignored_apps: ['Zoom', '', SENTINEL, 'Slack'] }),
    cmd_set_setting: { value: 'Set dictation.model = base' },
  });
  try {
    assert.equal(await page.locator('#set-ignored-line').innerText(), 'Pellum won’t offer to record when these use the microphone.');
    assert.deepEqual(await page.locator('#set-ignored-list li span').allInnerTexts(), ['Zoom', SENTINEL, 'Slack'], 'empty names left out, names as text');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.getByRole('button', { name: 'Ask again about Zoom' }).count(), 1);

    await page.getByRole('button', { name: 'Ask again about Zoom' }).click();
    await page.clock.runFor(20);
    assert.deepEqual(await settings(page, 'call_detection', 'ignored_apps'), [['ignored_apps', JSON.stringify([SENTINEL, 'Slack'])]]);
    assert.deepEqual(await page.locator('#set-ignored-list li span').allInnerTexts(), [SENTINEL, 'Slack']);

    // The call notice added one meanwhile.
    await setAnswers(page, { cmd_get_settings: withCalls({ ignored_apps: ['Teams'] }) });
    await deliver(page, 'call:cleared', null);
    await page.clock.runFor(20);
    assert.deepEqual(await page.locator('#set-ignored-list li span').allInnerTexts(), ['Teams']);

    await setAnswers(page, { cmd_get_settings: withCalls({ ignored_apps: [] }) });
    await deliver(page, 'call:cleared', null);
    await page.clock.runFor(20);
    assert.equal(await page.locator('#set-ignored-line').innerText(), 'None yet. Choose “Never ask for…” on a call notice to add one.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('When the call ends: each saved state shows a choice of the menu, never a raw 15 s', async () => {
  const cases = [
    [{ stop_when_call_ends: false, call_end_stop_countdown_secs: 5 }, 'off'],
    [{ stop_when_call_ends: true, call_end_stop_countdown_secs: 0 }, '0'],
    [{ stop_when_call_ends: true, call_end_stop_countdown_secs: 5 }, '5'],
    [{ stop_when_call_ends: true, call_end_stop_countdown_secs: 30 }, '30'],
    [{ stop_when_call_ends: true, call_end_stop_countdown_secs: 15 }, '0'],
    [{}, '0'],
  ];
  const { context, page, problems } = await inSettings();
  try {
    for (const [saved, shown] of cases) {
      await setAnswers(page, { cmd_get_settings: withCalls(saved) });
      await openAt(page, 'general');
      assert.equal(await page.locator('#set-call-end').inputValue(), shown, JSON.stringify(saved));
    }
    assert.deepEqual(
      await page.locator('#set-call-end option').allInnerTexts(),
      ['Right away', 'After 5 s', 'After 30 s', 'Keep recording'],
    );
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a countdown saves the countdown and then the stop; Keep recording writes only the stop', async () => {
  const { context, page, problems } = await inSettings({
    cmd_get_settings: withCalls({ stop_when_call_ends: true, call_end_stop_countdown_secs: 5 }),
    cmd_set_setting: { value: 'Set dictation.model = base' },
  });
  try {
    await page.selectOption('#set-call-end', '30');
    await page.clock.runFor(20);
    assert.deepEqual(await settings(page, 'call_detection'), [
      ['call_end_stop_countdown_secs', '30'],
      ['stop_when_call_ends', 'true'],
    ]);
    await page.selectOption('#set-call-end', 'off');
    await page.clock.runFor(20);
    assert.deepEqual((await settings(page, 'call_detection')).slice(2), [['stop_when_call_ends', 'false']]);

    await setAnswers(page, { cmd_set_setting: { error: 'disk full' } });
    await page.selectOption('#set-call-end', '0');
    await page.clock.runFor(20);
    assert.equal(await page.locator('#set-recording-status').innerText(), 'Couldn’t save this: disk full');
    assert.equal(await page.locator('#set-call-end').inputValue(), '5', 'reloaded: the saved state again');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the pill and live transcript switches are saved together; a failure says so and reloads both', async () => {
  const { context, page, problems } = await inSettings({
    cmd_get_recording_pill_settings: { value: { pill: true, live: false } },
    cmd_set_recording_pill_settings: { value: null },
  });
  try {
    assert.equal(await page.locator('#set-pill').isChecked(), true);
    assert.equal(await page.locator('#set-live').isChecked(), false);
    await page.click('#set-live');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_set_recording_pill_settings')).map((c) => c.args), [{ settings: { pill: true, live: true } }]);

    await setAnswers(page, { cmd_set_recording_pill_settings: { error: 'busy' } });
    await page.click('#set-pill');
    await page.clock.runFor(20);
    assert.equal(await page.locator('#set-recording-status').innerText(), 'Couldn’t save this: busy');
    assert.deepEqual([await page.locator('#set-pill').isChecked(), await page.locator('#set-live').isChecked()], [true, false]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a refused live transcript switch shows what the file holds, and the refusal goes once the file is mended', async () => {
  const malformed = 'Pellum config exists but is malformed at line 2, column 4.';
  const { context, page, problems } = await inSettings({
    cmd_get_recording_pill_settings: { value: { pill: true, live: false } },
    cmd_set_recording_pill_settings: { value: null },
  });
  try {
    // The file breaks: its reader and its writer refuse, and the defaults are not shown.
    await setAnswers(page, { cmd_get_recording_pill_settings: { error: malformed }, cmd_set_recording_pill_settings: { error: malformed } });
    await page.click('#set-live');
    await page.clock.runFor(20);
    assert.equal(await page.locator('#set-recording-status').innerText(), `Couldn’t save this: ${malformed}`);
    assert.equal(await page.locator('#set-live').isChecked(), false, 'back to what the file held');
    // A look back at the window while the file is still broken keeps the refusal.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.clock.runFor(20);
    assert.equal(await page.locator('#set-recording-status').isVisible(), true);

    await setAnswers(page, { cmd_get_recording_pill_settings: { value: { pill: false, live: true } } });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.clock.runFor(20);
    assert.equal(await page.locator('#set-recording-status').isVisible(), false, 'no stale refusal');
    assert.deepEqual([await page.locator('#set-pill').isChecked(), await page.locator('#set-live').isChecked()], [false, true]);
  } finally {
    await context.close();
  }
  assert.deepEqual(problems.filter((p) => !p.includes('recording pill settings')), []);
});

test('screen sharing: disabled with its sentence where windows cannot be hidden, and still showing the saved state', async () => {
  // [capabilities, windows can be hidden, the saved choice]
  const cases = [
    [{ platform: 'linux', folderRevealLabel: 'Show in Folder' }, false, true],
    [{ platform: 'linux', folderRevealLabel: 'Show in Folder' }, false, false],
    [{ platform: 'macos', folderRevealLabel: 'Show in Finder' }, true, true],
    [{ platform: 'macos', folderRevealLabel: 'Show in Finder' }, true, false],
  ];
  for (const [capabilities, can, saved] of cases) {
    const { context, page, problems } = await inSettings({
      cmd_desktop_capabilities: { value: capabilities },
      cmd_get_settings: withCalls({}, { hide_from_screen_share: saved }),
    });
    try {
      await openAt(page, 'privacy');
      const label = `${JSON.stringify(capabilities)} saved ${saved}`;
      assert.equal(await page.locator('#set-hide-share').isDisabled(), !can, label);
      assert.equal(await page.locator('#set-hide-share').isChecked(), saved, `${label}: the saved state`);
      // The title says what the switch does when on, and whether it can here.
      assert.equal(
        await page.locator('#set-hide-share-title').innerText(),
        can ? 'Hide Pellum when sharing your screen' : 'Hide Pellum when sharing your screen (not available on this system)',
        label,
      );
      assert.deepEqual(await missingTranslations(page, ['set-hide-share-row']), [], label);
      assert.equal(await page.locator('#set-hide-share-unavailable').isVisible(), !can, label);
      assert.equal(await page.locator('#set-hide-share-promise').isVisible(), can, `${label}: no promise Linux cannot keep`);
      if (!can) {
        assert.equal(
          await page.locator('#set-hide-share-unavailable').innerText(),
          'Pellum’s windows stay visible to people watching your screen share on this system.',
        );
        await page.locator('#set-hide-share-row').click({ force: true });
        assert.deepEqual(await calls(page, 'cmd_set_screen_share_hidden'), [], `${label}: nothing to change`);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('the screen-sharing switch saves where it can, and a failure flips it back with an error toast', async () => {
  const { context, page, problems } = await inSettings({
    cmd_desktop_capabilities: { value: { platform: 'macos', folderRevealLabel: 'Show in Finder' } },
    cmd_set_screen_share_hidden: { value: null },
  });
  try {
    await openAt(page, 'privacy');
    await page.click('#set-hide-share');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_set_screen_share_hidden')).map((c) => c.args), [{ hidden: true }]);
    await setAnswers(page, { cmd_set_screen_share_hidden: { error: 'the compositor refused.' } });
    await page.click('#set-hide-share');
    await page.clock.runFor(20);
    assert.equal(await page.locator('#set-hide-share').isChecked(), true, 'flipped back');
    assert.equal(await page.getAttribute('#notice', 'data-kind'), 'error');
    assert.match(await page.locator('#notice').innerText(), /^Couldn’t save this: the compositor refused\./);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
