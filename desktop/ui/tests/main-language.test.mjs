// The texts Settings builds as the program answers, each in both catalogs: the call
// detection line in every state the program reports, and the cloud's sign-in as it
// waits for the browser and for the code. A text the catalogs lack stays English
// whatever language the user chose.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { missingTranslations } from './live-answers.mjs';
import { openMain } from './main-support.mjs';
import { inSettings, withCalls } from './main-settings-support.mjs';

useBrowser();

test('the call detection line, on, off, for apps only and with a browser it cannot read, is in both catalogs', async () => {
  const states = [
    { enabled: false },
    { enabled: true, automationBlocked: null },
    { enabled: true, webMeetings: false, webMeetingsNote: '' },
    { enabled: true, automationBlocked: 'Firefox' },
  ];
  for (const status of states) {
    const { context, page } = await inSettings({
      cmd_get_settings: withCalls({ offer_for_any_app: false, ignored_apps: [] }),
      cmd_call_detection_status: { value: status },
    });
    try {
      assert.notEqual(await page.locator('#set-call-detection-line').innerText(), 'Checking…', JSON.stringify(status));
      assert.deepEqual(await missingTranslations(page, ['set-call-detection-line', 'set-meeting-tabs']), [], JSON.stringify(status));
    } finally {
      await context.close();
    }
  }
});

test('the cloud sign-in, waiting for the browser and for the code, is in both catalogs', async () => {
  const signedOut = { available: true, phase: 'signed_out', enabled: false, indicator: { kind: 'signed_out' }, ai_notes: { on: false } };
  for (const status of [
    { ...signedOut },
    { ...signedOut, phase: 'signing_in' },
    { ...signedOut, phase: 'email_sent', pending_email: 'ana@example.com' },
  ]) {
    const { context, page } = await openMain({
      cmd_cloud_status: { value: status },
      cmd_share_list: { value: { available: true, signed_in: false, shares: [] } },
    });
    try {
      await page.evaluate(() => {
        show('settings', false);
        for (const p of document.querySelectorAll('.settings-panel')) p.hidden = p.dataset.section !== 'cloud';
      });
      await page.clock.runFor(50);
      const panel = await page.locator('.settings-panel[data-section="cloud"]').getAttribute('id');
      assert.deepEqual(await missingTranslations(page, [panel]), [], status.phase);
    } finally {
      await context.close();
    }
  }
});

// A settings file that does not read is named with its reason where a save was refused.
test('the reason a settings file does not read is in both catalogs', async () => {
  const { openToday, snapshot } = await import('./main-today-support.mjs');
  for (const message of [
    'Pellum config exists but is malformed at line 2, column 4.',
    'Pellum config exists but is malformed.',
    'Pellum config could not be read safely (permission denied).',
  ]) {
    const problem = { message, preserved_copy: null };
    const { page, context } = await openToday({
      cmd_calendar_snapshot: { value: snapshot([], { reminder_enabled: false, config_problem: problem }) },
      cmd_set_calendar_preferences: { error: message },
    });
    try {
      await page.evaluate(() => {
        show('settings');
        document.getElementById('panel-calendars').hidden = false;
      });
      await page.clock.runFor(10);
      await page.click('#cal-reminder-switch');
      await page.clock.runFor(10);
      assert.match(await page.locator('#cal-reminder-status').innerText(), /^Could not save this setting/, message);
      assert.deepEqual(await missingTranslations(page, ['cal-reminder-status']), [], message);
    } finally {
      await context.close();
    }
  }
});
