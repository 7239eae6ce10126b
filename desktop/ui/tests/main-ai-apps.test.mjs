// Settings › Connected AI apps in the main window: the rows by connection (an unreadable
// settings file offers nothing; without the connector Connect is disabled but Disconnect
// still works), connecting only through the confirmation (Escape changes nothing), the
// shared meetings with their stops, a failed check, and translations.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openMain } from './main-support.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';

useBrowser();

const app = (id, connection, over = {}) => ({
  id,
  name: id[0].toUpperCase() + id.slice(1),
  connection,
  writable: true,
  config_path: `/home/ana/.${id}/settings.json`,
  last_used: null,
  restart_hint: `Restart ${id} to use it.`,
  ...over,
});
const apps = (list, over = {}) => ({ apps: list, other_clients: [], json_snippet: '', server_ready: true, server_path_unstable: false, ...over });
const PREVIEW = { creates_file: false, config_path: '/home/ana/.claude/settings.json', other_servers_kept: 2, entry: '"pellum": {"command": "/usr/bin/pellum-mcp"}' };

async function openAiApps(answers) {
  const opened = await openMain({ cmd_pellum_mcp_shared: { value: [] }, ...answers });
  opened.page.setDefaultTimeout(5000);
  await opened.page.evaluate(() => {
    show('settings', false);
    for (const p of document.querySelectorAll('.settings-panel')) p.hidden = p.dataset.section !== 'ai-apps';
  });
  await opened.page.waitForSelector('#ai-apps-card', { state: 'attached' });
  return opened;
}

const row = (page, id) => page.locator(`[data-app="${id}"]`);
const buttons = (page, id) => row(page, id).locator('button').allInnerTexts();

test('each connection gets its pill, detail and action; an unreadable file offers none; other clients and JSON settings', async () => {
  const { context, page, problems } = await openAiApps({
    cmd_pellum_ai_apps: {
      value: apps(
        [
          app('claude', 'connected'),
          app('cursor', 'not_connected'),
          app('codex', 'outdated'),
          app('zed', 'unreadable'),
          app('gemini', 'not_connected', { writable: false, connect_command: 'gemini mcp add pellum', disconnect_command: 'gemini mcp remove pellum' }),
        ],
        { other_clients: [{ name: SENTINEL, last_seen: null }], json_snippet: '{"pellum":{}}' },
      ),
    },
  });
  try {
    const pills = await page.$$eval('.ai-app-row .pill', (l) => l.map((p) => p.textContent));
    assert.deepEqual(pills, ['Connected', 'Not connected', 'Needs update', 'Can’t read settings', 'Not connected', 'Used Pellum']);
    assert.deepEqual(await buttons(page, 'claude'), ['Disconnect']);
    assert.deepEqual(await buttons(page, 'cursor'), ['Connect…']);
    assert.deepEqual(await buttons(page, 'codex'), ['Update…']);
    assert.deepEqual(await buttons(page, 'zed'), [], 'an unreadable settings file offers no action');
    assert.deepEqual(await buttons(page, 'gemini'), ['Copy command']);
    assert.match(await row(page, 'claude').innerText(), /Connected\. Not used yet\./);
    assert.match(await row(page, 'zed').innerText(), /Its settings file could not be read, so Pellum will not change it\./);
    assert.match(await row(page, 'gemini').innerText(), /gemini mcp add pellum\s+Paste it in Terminal\. Restart gemini to use it\./);
    assert.match(await page.innerText('#ai-apps-card'), /Remove it in that app’s settings\.[^]*Other apps/);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#ai-apps img, #ai-apps b').count(), 0);
    assert.deepEqual(await missingTranslations(page, ['ai-apps']), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('connecting asks first: Escape changes nothing, the confirm button connects with confirmed true', async () => {
  const { context, page, problems } = await openAiApps({
    cmd_pellum_ai_apps: { value: apps([app('claude', 'not_connected')]) },
    cmd_pellum_ai_app_preview: { value: PREVIEW },
    cmd_pellum_ai_app_connect: { value: { restart_hint: 'Restart Claude to use it.' } },
  });
  try {
    await page.click('[data-app="claude"] button');
    await page.waitForFunction(() => document.querySelector('#ai-apps-dialog')?.open);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ai-apps-dialog-cancel', 'Cancel has the focus');
    const dialog = await page.innerText('#ai-apps-dialog');
    assert.match(dialog, /^Connect Claude\?/);
    assert.match(dialog, /Pellum will add this entry to \/home\/ana\/\.claude\/settings\.json\. Your other 2 connections stay as they are, and a backup is saved next to the file\./);
    assert.match(dialog, /"pellum": \{"command": "\/usr\/bin\/pellum-mcp"\}/, 'the exact entry is shown');
    await page.keyboard.press('Escape');
    await page.waitForSelector('text=Nothing changed in Claude.');
    assert.equal((await calls(page, 'cmd_pellum_ai_app_connect')).length, 0);
    assert.equal(await page.evaluate(() => document.body.dataset.mode), 'settings');

    await page.click('[data-app="claude"] button');
    await page.waitForFunction(() => document.querySelector('#ai-apps-dialog')?.open);
    await page.click('#ai-apps-dialog-confirm');
    await page.waitForSelector('text=Claude is connected. Restart Claude to use it.');
    assert.deepEqual((await calls(page, 'cmd_pellum_ai_app_connect')).map((c) => c.args), [{ app: 'claude', confirmed: true }]);
    assert.ok((await calls(page, 'cmd_pellum_ai_apps')).length >= 3, 'refreshed after each change');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('without the connector Connect is disabled, yet a connected app can still be disconnected', async () => {
  const { context, page, problems } = await openAiApps({
    cmd_pellum_ai_apps: { value: apps([app('claude', 'connected'), app('cursor', 'not_connected')], { server_ready: false }) },
    cmd_pellum_ai_app_disconnect: { value: { restart_hint: '' } },
  });
  try {
    assert.match(await page.innerText('#ai-apps-card'), /This copy of Pellum does not include its AI connector\./);
    assert.equal(await page.isDisabled('[data-app="cursor"] button'), true);
    await page.click('[data-app="claude"] button');
    await page.waitForFunction(() => document.querySelector('#ai-apps-dialog')?.open);
    assert.match(await page.innerText('#ai-apps-dialog'), /Pellum will remove its entry from \/home\/ana\/\.claude\/settings\.json and keep a backup next to the file\. Nothing else in Claude changes\./);
    await page.click('#ai-apps-dialog-confirm');
    await page.waitForSelector('text=Claude is disconnected.');
    assert.deepEqual((await calls(page, 'cmd_pellum_ai_app_disconnect'))[0].args, { app: 'claude', confirmed: true });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('shared meetings: a count of 100, stop one, and stop all only after its confirmation', async () => {
  const shared = [
    { meeting_id: 'm1', path: '/m/1.md', title: SENTINEL, date: '2026-03-01T09:00:00Z', available: true },
    { meeting_id: 'm2', path: '/m/2.md', title: '', date: null, available: false },
    { meeting_id: 'm3', path: '/m/archive/3.md', title: 'Old plan', date: null, available: false, archived: true },
  ];
  const { context, page, problems } = await openAiApps({
    cmd_pellum_ai_apps: { value: apps([]) },
    cmd_pellum_mcp_shared: { value: shared },
    cmd_pellum_set_mcp_meeting: { value: [] },
    cmd_pellum_mcp_stop_sharing_all: { value: [] },
  });
  try {
    assert.match(await page.innerText('#ai-apps'), /Shared with AI apps · 3 of 100/);
    assert.match(await page.innerText('#ai-apps-shared'), /Untitled meeting\s*Moved or deleted/);
    assert.match(await page.innerText('#ai-apps-shared'), /Old plan\s*Moved into the archive, so no longer shared/);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    await page.click('[data-path="/m/1.md"] button');
    await page.waitForSelector(`text=“${SENTINEL}” is no longer shared.`);
    assert.deepEqual((await calls(page, 'cmd_pellum_set_mcp_meeting'))[0].args, { path: '/m/1.md', selected: false });

    await page.click('#ai-apps-stop-all');
    await page.waitForFunction(() => document.querySelector('#ai-apps-dialog')?.open);
    assert.match(await page.innerText('#ai-apps-dialog'), /^Stop sharing all 3 meetings\?/);
    await page.click('#ai-apps-dialog-cancel');
    await page.waitForSelector('#ai-apps-status >> text=Nothing changed.');
    assert.equal((await calls(page, 'cmd_pellum_mcp_stop_sharing_all')).length, 0);
    await setAnswers(page, { cmd_pellum_mcp_shared: { value: [] } });
    await page.click('#ai-apps-stop-all');
    await page.waitForFunction(() => document.querySelector('#ai-apps-dialog')?.open);
    await page.click('#ai-apps-dialog-confirm');
    await page.waitForSelector('text=No meetings are shared now.');
    assert.match(await page.innerText('#ai-apps-shared'), /No meetings are shared\. AI apps can’t read anything\./);
    assert.deepEqual(await missingTranslations(page, ['ai-apps']), []);
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a failed check says so in the card', async () => {
  const { context, page, problems } = await openAiApps({ cmd_pellum_ai_apps: { error: 'The connector list is unreadable.' } });
  try {
    assert.match(await page.innerText('#ai-apps-card'), /Pellum could not check connected AI apps: The connector list is unreadable\./);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
