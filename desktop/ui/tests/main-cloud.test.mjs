// The main window's cloud account: the sidebar chip and its popover, a sign-in finished
// elsewhere, the e-mailed link with its resend wait, the sync card's line, the automatic
// AI notes offer and its consent, the Notes & AI card, the marks on meeting rows (none
// while sync is off), the shared links list, deleting cloud data, and translations.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, deliver } from './harness.mjs';
import { openMain, NOW, clickInView } from './main-support.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';

useBrowser();

const minutesAgo = (m) => new Date(NOW.getTime() - m * 60000).toISOString();
const signedOut = { available: true, phase: 'signed_out', enabled: false, indicator: { kind: 'signed_out' }, ai_notes: { on: false } };
const signedIn = (over = {}) => ({
  available: true,
  phase: 'signed_in',
  email: 'ana@example.com',
  method: 'google',
  enabled: true,
  standalone_notes: true,
  syncing: false,
  last_synced_at: minutesAgo(5),
  in_cloud: 12,
  pending: 0,
  rejected: 0,
  indicator: { kind: 'up_to_date', at: minutesAgo(5) },
  ai_notes: { on: false, own_key: false, needs_consent: true, consent_version: 2, offer: false, usage: { written_this_month: 0, last: null } },
  ...over,
});
const cloud = (status, more = {}) => ({
  cmd_cloud_status: { value: status },
  cmd_share_list: { value: { available: true, signed_in: true, shares: [] } },
  ...more,
});

async function openCloud(page) {
  await page.evaluate(() => {
    show('settings', false);
    for (const p of document.querySelectorAll('.settings-panel')) p.hidden = p.dataset.section !== 'cloud';
  });
  await page.clock.runFor(20);
}

async function stubOpenSettings(page) {
  await page.evaluate(() => {
    window.__opened = [];
    window.openSettings = (section) => window.__opened.push(section);
  });
}

test('the chip: signed out it opens Settings › Cloud; signed in it shows the account and a popover that Escape closes', async () => {
  const { context, page, problems } = await openMain(cloud(signedOut));
  try {
    page.setDefaultTimeout(5000);
    await stubOpenSettings(page);
    assert.equal((await page.innerText('#cloud-chip')).trim(), 'Sign in to read your notes on the web');
    await clickInView(page, '#cloud-chip');
    assert.deepEqual(await page.evaluate(() => window.__opened), ['cloud']);
    assert.equal(await page.isVisible('#cloud-popover'), false);

    await setAnswers(page, cloud(signedIn({ enabled: false, indicator: { kind: 'sync_off' } })));
    await deliver(page, 'cloud://changed', {});
    await page.waitForFunction(() => document.querySelector('#cloud-chip-email').textContent === 'ana@example.com');
    assert.equal(await page.innerText('#cloud-chip-avatar'), 'A');
    assert.equal(await page.innerText('#cloud-chip-line'), 'Signed in · Sync off');
    await clickInView(page, '#cloud-chip');
    assert.equal(await page.isVisible('#cloud-popover'), true);
    const visible = await page.$$eval('#cloud-popover button', (l) => l.filter((b) => !b.hidden).map((b) => b.textContent));
    assert.deepEqual(visible, ['Turn on sync', 'Open on the web', 'Cloud settings', 'Sign out'], 'Try again only on error or offline');
    assert.equal(await page.innerText('#cloud-pop-method'), 'Google account');
    assert.deepEqual(await missingTranslations(page, ['cloud-chip-host']), []);

    await setAnswers(page, { cmd_cloud_set_enabled: { error: { code: 'cloud.sync_failed', message: 'Pellum couldn’t reach Pellum Cloud.' } } });
    await clickInView(page, '#cloud-pop-sync');
    await page.waitForSelector('#cloud-pop-error:not([hidden])');
    assert.match(await page.innerText('#cloud-pop-error'), /Pellum couldn’t reach Pellum Cloud\./, 'a failed action writes into the popover');
    assert.equal((await calls(page, 'cmd_cloud_set_enabled'))[0].args.enabled, true);

    await page.focus('#cloud-pop-web');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#cloud-popover'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'cloud-chip');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a sign-in finished from the e-mailed link updates the chip and the Cloud section without a click', async () => {
  const emailSent = { ...signedOut, phase: 'email_sent', pending_email: 'ana@example.com' };
  const { context, page, problems } = await openMain(cloud(emailSent));
  try {
    page.setDefaultTimeout(5000);
    await openCloud(page);
    await page.waitForSelector('#cloud-code');
    assert.match(await page.innerText('#cloud-settings'), /We sent a sign-in link to ana@example\.com\. Open it on this computer, or type the code from the email\./);
    await setAnswers(page, cloud(signedIn()));
    await deliver(page, 'cloud://changed', {});
    await page.waitForSelector('#cloud-account');
    assert.equal(await page.innerText('#cloud-chip-email'), 'ana@example.com');
    assert.match(await page.innerText('#cloud-account'), /Google account · Up to date · 5 min ago/);
    assert.equal(await page.innerText('#cloud-sync-line'), 'Last synced 5 min ago. 12 notes in Pellum Cloud.');
    assert.ok((await calls(page, 'cmd_share_list')).length >= 1, 'the links list is read once signed in');
    assert.deepEqual(await missingTranslations(page, ['cloud-settings']), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('"Resend email" stays disabled for 30 s after each send, and the code field takes the focus', async () => {
  const sent = { ...signedOut, phase: 'email_sent', pending_email: 'ana@example.com' };
  const { context, page, problems } = await openMain(cloud(signedOut, { cmd_cloud_send_email: { value: sent } }));
  try {
    page.setDefaultTimeout(5000);
    await openCloud(page);
    await clickInView(page, '#cloud-send');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'cloud-email', 'an empty field keeps the focus');
    assert.equal((await calls(page, 'cmd_cloud_send_email')).length, 0);
    await page.fill('#cloud-email', 'ana@example.com');
    await setAnswers(page, { cmd_cloud_status: { value: { ...signedOut, phase: 'email_sent', pending_email: 'ana@example.com' } } });
    await clickInView(page, '#cloud-send');
    await page.waitForSelector('#cloud-resend');
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'cloud-code');
    assert.equal(await page.isDisabled('#cloud-resend'), true);
    await page.clock.runFor(1000);
    assert.equal(await page.innerText('#cloud-resend'), 'Resend in 29 s');
    await page.clock.runFor(28000);
    assert.equal(await page.isDisabled('#cloud-resend'), true, 'still waiting at 29 s');
    await page.clock.runFor(1100);
    assert.equal(await page.isDisabled('#cloud-resend'), false);
    assert.equal(await page.innerText('#cloud-resend'), 'Resend email');
    await clickInView(page, '#cloud-resend');
    await page.waitForSelector('text=Sent again. Use the newest email.');
    assert.equal(await page.isDisabled('#cloud-resend'), true, 'the wait starts again from the new send');
    assert.deepEqual((await calls(page, 'cmd_cloud_send_email')).map((c) => c.args), [{ email: 'ana@example.com' }, { email: 'ana@example.com' }]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a keyring error is shown once, its Allow access apart from the text and not beside a second Retry', async () => {
  const keyring = { code: 'cloud.keyring_locked', message: 'Your desktop’s keyring is locked, so Pellum can’t read your cloud sign-in.', action: 'allow_keychain', id: 'e1' };
  for (const status of [{ ...signedOut, error: keyring }, signedIn({ error: keyring })]) {
    const { context, page, problems } = await openMain(cloud(status));
    try {
      await openCloud(page);
      // Allow access reads again; the keyring is still locked.
      await setAnswers(page, { cmd_cloud_status: { error: keyring } });
      await page.click('#cloud-settings .cloud-error button:text-is("Allow access")');
      await page.clock.runFor(20);
      const lines = await page.$$eval('#cloud-settings .cloud-error', (list) => list.map((l) => l.firstChild.textContent + '|' + [...l.childNodes].slice(1).map((n) => n.textContent).join('')));
      assert.equal(lines.length, 1, `${status.phase}: ${lines}`);
      const actions = await page.$$eval('#cloud-settings .cloud-error > button', (list) => list.map((b) => b.textContent));
      assert.deepEqual(actions, ['Allow access'], status.phase);
      assert.match(await page.locator('#cloud-settings .cloud-error').innerText(), /can’t read your cloud sign-in\. Allow access/, status.phase);
      assert.deepEqual(problems.filter((p) => !p.includes('keyring')), []);
    } finally {
      await context.close();
    }
  }
});

test('the sync line says what applies, with singular forms', async () => {
  const cases = [
    [{ syncing: true }, 'Syncing…'],
    [{ in_cloud: 1, pending: 1, rejected: 1 }, 'Last synced 5 min ago. 1 note in Pellum Cloud. 1 change waiting to sync. 1 note couldn’t be synced.'],
    [{ last_synced_at: null, in_cloud: 0 }, 'Getting ready to sync…'],
    [{ enabled: false, indicator: { kind: 'sync_off' } }, 'Sync is off. Nothing new leaves this computer.'],
  ];
  const { context, page, problems } = await openMain(cloud(signedIn()));
  try {
    page.setDefaultTimeout(5000);
    await openCloud(page);
    for (const [over, line] of cases) {
      await setAnswers(page, { cmd_cloud_status: { value: signedIn(over) } });
      await deliver(page, 'cloud://changed', {});
      await page.waitForFunction((l) => document.querySelector('#cloud-sync-line')?.textContent === l, line);
      assert.equal(await page.isVisible('#cloud-sync-now'), !over.syncing && over.enabled !== false, `Sync now for ${line}`);
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the automatic AI notes offer opens once; Escape declines it for good', async () => {
  const offered = signedIn({ ai_notes: { ...signedIn().ai_notes, offer: true } });
  const { context, page, problems } = await openMain(cloud(offered, { cmd_cloud_ai_notes_offered: { value: { enabled: true, available: true } } }));
  try {
    page.setDefaultTimeout(5000);
    assert.equal(await page.evaluate(() => document.querySelector('#ai-consent').open), false, 'not outside Settings › Cloud');
    await openCloud(page);
    await page.waitForFunction(() => document.querySelector('#ai-consent').open);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ai-consent-keep');
    assert.deepEqual(await missingTranslations(page, ['ai-consent']), []);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('#ai-consent').open);
    await page.clock.runFor(20);
    assert.equal((await calls(page, 'cmd_cloud_ai_notes_offered')).length, 1);
    assert.equal((await calls(page, 'cmd_cloud_set_ai_notes')).length, 0);
    assert.equal(await page.evaluate(() => document.body.dataset.mode), 'settings', 'Escape closed only the dialog');
    await deliver(page, 'cloud://changed', {});
    await page.clock.runFor(20);
    assert.equal(await page.evaluate(() => document.querySelector('#ai-consent').open), false, 'never shown again');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the Notes & AI card asks consent before turning on; declining unchecks it, accepting sends the consent version', async () => {
  const on = signedIn({ ai_notes: { ...signedIn().ai_notes, on: true, needs_consent: false, usage: { written_this_month: 3, last: { wrote: false, code: 'cloud.notes_timeout', at: minutesAgo(2) } } } });
  const { context, page, problems } = await openMain(cloud(signedIn(), { cmd_cloud_set_ai_notes: { value: { enabled: true, available: true } } }));
  try {
    page.setDefaultTimeout(5000);
    await page.evaluate(() => {
      const host = document.createElement('div');
      host.id = 'test-ai-card';
      document.querySelector('#panel-ai').append(host);
      PellumAiNotes.mount(host);
      window.__aiEvents = [];
      document.addEventListener('pellum:ai-notes', (e) => window.__aiEvents.push(e.detail.on));
    });
    assert.equal(await page.innerText('#test-ai-card .ai-notes-line'), 'Off. Pellum writes notes only with a provider you add yourself.');
    await page.evaluate(() => document.querySelector('#ai-notes-switch').click());
    await page.waitForFunction(() => document.querySelector('#ai-consent').open);
    assert.equal(await page.innerText('#ai-consent-title'), 'Turn on Pellum AI notes?');
    await clickInView(page, '#ai-consent-keep');
    assert.equal(await page.isChecked('#ai-notes-switch'), false);
    assert.equal(await page.innerText('#test-ai-card .ai-notes-note'), 'Nothing changed. Notes stay on this computer.');
    assert.equal((await calls(page, 'cmd_cloud_set_ai_notes')).length, 0);

    await page.evaluate(() => document.querySelector('#ai-notes-switch').click());
    await page.waitForFunction(() => document.querySelector('#ai-consent').open);
    await setAnswers(page, { cmd_cloud_status: { value: on } });
    await clickInView(page, '#ai-consent-on');
    await page.waitForFunction(() => window.__aiEvents.length === 1);
    assert.deepEqual((await calls(page, 'cmd_cloud_set_ai_notes'))[0].args, { enabled: true, consent: 2 });
    assert.deepEqual(await page.evaluate(() => [window.__aiEvents, PellumAiNotes.enabled()]), [[true], true]);
    assert.equal(
      await page.innerText('#test-ai-card .ai-notes-line'),
      'Pellum AI notes couldn’t write your last meeting’s notes 2 min ago. Its transcript is saved. Pellum AI wrote notes for 3 meetings this month.',
    );
    await page.evaluate(() => document.querySelector('#ai-notes-whats-sent').click());
    assert.equal(await page.innerText('#ai-consent-title'), 'What Pellum AI notes send');
    assert.deepEqual(await page.$$eval('#ai-consent .ai-consent-actions button', (l) => l.filter((b) => !b.hidden).map((b) => b.textContent)), ['Close']);
    assert.deepEqual(await missingTranslations(page, ['test-ai-card', 'ai-consent']), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('meeting marks: none and no question while sync is off; one question for every listed row while on', async () => {
  const rows = (page) =>
    page.evaluate((s) => {
      const list = document.querySelector('#saved-view');
      list.replaceChildren();
      for (const p of ['/m/a.md', '/m/b.md', '/m/c.md', '/m/a.md']) {
        const row = document.createElement('div');
        row.dataset.path = p;
        const title = document.createElement('span');
        title.className = 'meeting-row-title';
        title.setAttribute('data-i18n-skip', '');
        title.textContent = s;
        row.append(title);
        list.append(row);
      }
      document.dispatchEvent(new CustomEvent('pellum:meetings-rendered', { bubbles: true }));
    }, SENTINEL);
  const { context, page, problems } = await openMain(
    cloud(signedIn({ enabled: false, indicator: { kind: 'sync_off' } }), {
      cmd_cloud_meeting_states: { value: { '/m/a.md': { state: 'synced', web_url: 'https://notes.pellum.app/m/a' }, '/m/b.md': { state: 'private', web_url: null }, '/m/c.md': { state: 'weird' } } },
    }),
  );
  try {
    page.setDefaultTimeout(5000);
    await rows(page);
    await page.clock.runFor(20);
    assert.equal((await calls(page, 'cmd_cloud_meeting_states')).length, 0);
    assert.equal(await page.locator('.cloud-mark').count(), 0);

    await setAnswers(page, { cmd_cloud_status: { value: signedIn() } });
    await deliver(page, 'cloud://changed', {});
    await page.waitForSelector('.cloud-mark', { state: 'attached' });
    await rows(page);
    await page.clock.runFor(20);
    const asked = await calls(page, 'cmd_cloud_meeting_states');
    assert.deepEqual(asked.at(-1).args, { paths: ['/m/a.md', '/m/b.md', '/m/c.md'] });
    const marks = await page.$$eval('#saved-view [data-path]', (l) => l.map((r) => r.querySelector('.cloud-mark')?.getAttribute('aria-label') ?? null));
    assert.deepEqual(marks, ['In Pellum Cloud', 'Private: never leaves this computer', null, 'In Pellum Cloud']);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(await missingTranslations(page, ['saved-view']), []);

    await setAnswers(page, { cmd_cloud_status: { value: signedIn({ enabled: false, indicator: { kind: 'sync_off' } }) } });
    await deliver(page, 'cloud://changed', {});
    await page.waitForFunction(() => !document.querySelector('.cloud-mark'));
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// A link's parts as the program sends them: each part's key, true where it is there.
const parts = (list) =>
  Object.fromEntries(['summary', 'decisions', 'action_items', 'notes', 'participants', 'transcript'].map((k) => [k, list.includes(k)]));

test('shared links: the sensitive ones say so, a stop is asked in its row, an unsafe link is never copied', async () => {
  const shares = [
    { id: 's1', title: SENTINEL, url: 'https://notes.pellum.app/s/1', include: parts(['summary', 'transcript']), expires_at: '2026-04-01T10:00:00Z' },
    { id: 's2', title: '', url: 'http://evil.example/s/2', include: parts(['summary']), expires_at: null },
  ];
  const { context, page, problems } = await openMain(
    cloud(signedIn(), {
      cmd_share_list: { value: { available: true, signed_in: true, shares } },
      cmd_share_stop_link: { value: { available: true, signed_in: true, shares: [shares[1]] } },
    }),
  );
  try {
    page.setDefaultTimeout(5000);
    await openCloud(page);
    await page.waitForSelector('.share-link-item');
    const lines = await page.$$eval('.share-link-item', (l) => l.map((r) => r.innerText.split('\n').slice(0, 2)));
    assert.deepEqual(lines, [
      [SENTINEL, 'Includes transcript · Expires Apr 1'],
      ['Untitled meeting', 'Never expires'],
    ]);
    assert.equal(await page.isDisabled('[data-share-id="s2"] button:text("Copy link")'), true);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#cloud-links img, #cloud-links b').count(), 0);
    await clickInView(page, '[data-share-id="s1"] button:text("Stop sharing")');
    assert.match(await page.innerText('[data-share-id="s1"]'), /Stop sharing\? The link stops working right away\./);
    await clickInView(page, '[data-share-id="s1"] button.danger:text("Stop sharing")');
    await page.waitForSelector('text=Sharing stopped.');
    assert.deepEqual((await calls(page, 'cmd_share_stop_link'))[0].args, { shareId: 's1' });
    assert.equal(await page.locator('.share-link-item').count(), 1);
    await clickInView(page, '#share-links-stop-all');
    assert.match(await page.innerText('#cloud-links'), /Stop all 1 links\?/);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('deleting cloud data asks once with the count and reports what was deleted', async () => {
  const { context, page, problems } = await openMain(cloud(signedIn(), { cmd_cloud_delete_data: { value: 12 } }));
  try {
    page.setDefaultTimeout(5000);
    await openCloud(page);
    await clickInView(page, '#cloud-delete-data');
    assert.match(await page.innerText('#cloud-data'), /^Delete 12 notes from Pellum Cloud\?/);
    assert.equal(await page.locator('#cloud-delete-account').count(), 0, 'one confirmation at a time');
    await clickInView(page, '#cloud-data-confirm');
    await page.waitForSelector('text=Deleted 12 notes from Pellum Cloud. Sync is off; your notes and meetings on this computer are untouched.');
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
