// Follow up after a meeting: the group under the notes, the "Not verified" marks, and
// its three dialogs, each showing exactly what would leave the computer. An unverified
// action item can never be sent, copied as a list line or added to Reminders.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { setAnswers, calls, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';
import { PATH, openWith, openMeetingPage, copied, toast } from './main-meeting-fixtures.mjs';
import { spyOn, regionCalls } from './main-support.mjs';

useBrowser();

const STATE = {
  email: {
    to: [{ name: 'Ana Souza', email: 'ana@example.com' }],
    subject: 'Weekly standup: follow-up',
    body: 'Hi all,\n\nDecisions\n- Ship on Friday\nAction items\n- Send the deck to Bruno — Ana',
    included_items: 1,
    total_items: 2,
  },
  items: [
    { index: 0, task: 'Send the deck to Bruno', owner: 'Ana', due: 'Friday', stamp: '1:05', verified: true },
    { index: 1, task: 'Book the venue', owner: '', due: '', stamp: '', verified: false },
  ],
  lines: {
    reminders: [
      { index: 0, line: 'Send the deck to Bruno (Ana, due Friday)' },
      { index: 1, line: 'Book the venue' },
    ],
    vorlix: [
      { index: 0, line: 'Send the deck to Bruno · Ana' },
      { index: 1, line: 'Book the venue' },
    ],
    copy_list: [
      { index: 0, line: '- Send the deck to Bruno — Ana · due Friday · 1:05' },
      { index: 1, line: '- Book the venue' },
    ],
  },
  reminders_available: false,
  webhooks: [],
  webhook_blocked: false,
  slack: '*Weekly standup*\nWe ship &amp; celebrate &lt;b&gt;Friday&lt;/b&gt; with *Bruno*.',
};

const withState = (state = STATE, more = {}) =>
  openWith(
    { cmd_post_meeting_state: { value: state }, ...more },
    { setup: spyOn(['openSettings']) },
  );

const dialogOf = (page, id) => page.locator(`dialog#${id}`);
const group = (page) => page.locator('#followup');

test('the group shows under notes Pellum wrote and marks the items the transcript does not back', async () => {
  const { context, page, problems } = await withState();
  try {
    await openMeetingPage(page);
    await page.waitForFunction(() => document.querySelectorAll('.pm-unverified').length > 0);
    assert.equal(await group(page).isVisible(), true);
    assert.deepEqual(await group(page).locator('.pm-actions button').allInnerTexts(), ['Draft follow-up email', 'Send action items', 'Share summary']);
    const marked = await page.evaluate(() =>
      [...document.querySelectorAll('#meeting-sections li')].map((li) => [li.querySelector('.nd-line').firstChild.textContent.trim(), !!li.querySelector('.pm-unverified')]),
    );
    assert.deepEqual(marked, [
      ['Send the deck to Bruno', false],
      ['Book the venue', true],
    ]);

    // The Transcript tab hides the group; a note of Pellum's notes being written has none.
    await page.locator('#meeting-tab-transcript').click();
    assert.equal(await group(page).isHidden(), true);
    await page.locator('#meeting-tab-notes').click();
    assert.equal(await group(page).isVisible(), true);
    assert.deepEqual(await missingTranslations(page, ['followup', 'meeting-doc']), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Send action items opens on Copy as list without Reminders, and copies only verified lines', async () => {
  const { context, page, problems } = await withState();
  try {
    await openMeetingPage(page);
    await group(page).getByRole('button', { name: 'Send action items' }).click();
    const dialog = dialogOf(page, 'pm-items');
    await dialog.waitFor();
    assert.equal(await dialog.locator('input[value="copy_list"]').isChecked(), true);
    assert.equal(await dialog.locator('input[value="reminders"]').isDisabled(), true);
    const boxes = dialog.locator('.pm-rows input[type="checkbox"]');
    assert.deepEqual([await boxes.nth(0).isChecked(), await boxes.nth(1).isChecked(), await boxes.nth(1).isDisabled()], [true, false, true]);
    assert.match(await dialog.locator('.pm-item-unverified').innerText(), /Not verified in the transcript, so it can’t be sent\./);
    assert.deepEqual(await dialog.locator('.pm-preview .pm-preview-line').allInnerTexts(), ['- Send the deck to Bruno — Ana · due Friday · 1:05']);
    const confirm = dialog.getByRole('button', { name: /as list$/ });
    assert.equal(await confirm.innerText(), 'Copy 1 as list');

    // Even a box forced on does not let the unverified item through.
    await boxes.nth(1).evaluate((b) => {
      b.disabled = false;
      b.checked = true;
      b.dispatchEvent(new Event('change'));
    });
    assert.equal(await confirm.innerText(), 'Copy 1 as list');
    assert.deepEqual(await dialog.locator('.pm-preview .pm-preview-line').allInnerTexts(), ['- Send the deck to Bruno — Ana · due Friday · 1:05']);

    // Vorlix is not set up: its sentence shows and confirm stays off.
    await dialog.locator('input[value="vorlix"]').check();
    assert.equal(
      await dialog.locator('.pm-vorlix').innerText(),
      'Vorlix isn’t set up yet. Connect it in Settings, or choose Reminders or Copy as list.',
    );
    assert.equal(await dialog.getByRole('button', { name: 'Add 1 to Vorlix' }).isDisabled(), true);
    await dialog.locator('input[value="copy_list"]').check();
    assert.deepEqual(await missingTranslations(page, ['pm-items']), []);

    await confirm.click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await copied(page), ['- Send the deck to Bruno — Ana · due Friday · 1:05']);
    assert.equal(await toast(page), 'Copied · Paste with Ctrl+V');

    // With nothing chosen the confirm button has no count and is off.
    await group(page).getByRole('button', { name: 'Send action items' }).click();
    await dialogOf(page, 'pm-items').locator('.pm-rows input').first().uncheck();
    assert.equal(await dialogOf(page, 'pm-items').getByRole('button', { name: 'Copy as list' }).isDisabled(), true);
    await dialogOf(page, 'pm-items').getByRole('button', { name: 'Cancel' }).click();
    await dialogOf(page, 'pm-items').waitFor({ state: 'detached' });

    // "Set up Vorlix" closes the dialog and opens Settings › Automations.
    await group(page).getByRole('button', { name: 'Send action items' }).click();
    await dialogOf(page, 'pm-items').locator('input[value="vorlix"]').check();
    await dialogOf(page, 'pm-items').getByRole('button', { name: 'Set up Vorlix' }).click();
    await dialogOf(page, 'pm-items').waitFor({ state: 'detached' });
    assert.deepEqual((await regionCalls(page, 'openSettings')).map((c) => c.args), [['automations']]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('adding to Reminders sends the verified indices once; a failure offers to try again', async () => {
  const { context, page, problems } = await withState(
    { ...STATE, reminders_available: true },
    { cmd_post_meeting_add_reminders: { error: 'Reminders refused the list.' } },
  );
  try {
    await openMeetingPage(page);
    await group(page).getByRole('button', { name: 'Send action items' }).click();
    const dialog = dialogOf(page, 'pm-items');
    assert.equal(await dialog.locator('input[value="reminders"]').isChecked(), true);
    const confirm = dialog.getByRole('button', { name: 'Add 1 to Reminders' });
    await confirm.evaluate((b) => {
      b.click();
      b.click();
    });
    await dialog.waitFor({ state: 'detached' });
    const sent = () => calls(page, 'cmd_post_meeting_add_reminders').then((c) => c.map((x) => x.args));
    assert.deepEqual(await sent(), [{ meetingPath: PATH, indices: [0] }]);
    assert.match(await toast(page), /^Reminders refused the list\. \| Retry$/);

    await setAnswers(page, { cmd_post_meeting_add_reminders: { value: { count: 1 } } });
    await page.locator('#notice button').click();
    await page.waitForFunction(() => document.getElementById('notice').innerText.startsWith('Added'));
    assert.equal((await sent()).length, 2);
    assert.equal(await toast(page), 'Added 1 action item to Reminders.');
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Share summary: a restricted meeting offers only Copy; otherwise it sends to the chosen webhook', async () => {
  const hooks = [{ id: 'w1', name: 'Team' }, { id: 'w2', name: SENTINEL }];
  const { context, page, problems } = await withState(
    { ...STATE, webhooks: hooks, webhook_blocked: true },
    { cmd_post_meeting_send_summary: { value: null } },
  );
  try {
    await openMeetingPage(page);
    await group(page).getByRole('button', { name: 'Share summary' }).click();
    let dialog = dialogOf(page, 'pm-summary');
    assert.match(await dialog.locator('.pm-blocked').innerText(), /^This meeting is marked restricted or private/);
    assert.deepEqual(await dialog.locator('.pm-buttons button').allInnerTexts(), ['Cancel', 'Copy']);
    assert.match(await dialog.getByRole('button', { name: 'Copy' }).getAttribute('class'), /btn-primary/);
    // The preview: an all-bold line is a heading, bold runs bold, the escapes as characters.
    const preview = await dialog.locator('.pm-slack').evaluate((tile) => ({
      heading: tile.querySelector('.pm-chat-heading').textContent,
      line: tile.querySelector('.pm-chat-line').textContent,
      bold: [...tile.querySelectorAll('.pm-chat-line strong')].map((s) => s.textContent),
      made: tile.querySelectorAll('b, img').length,
    }));
    assert.deepEqual(preview, { heading: 'Weekly standup', line: 'We ship & celebrate <b>Friday</b> with Bruno.', bold: ['Bruno'], made: 0 });
    await dialog.getByRole('button', { name: 'Copy' }).click();
    // Copy leaves the dialog open, so waiting for it to go ran to the wait's 30 s
    // deadline on every run: the copy itself is what to wait for.
    await page.waitForFunction(() => window.__copied.length > 0, null, { timeout: 30000 });
    assert.deepEqual(await copied(page), ['*Weekly standup*\nWe ship & celebrate <b>Friday</b> with *Bruno*.']);
    assert.deepEqual(await calls(page, 'cmd_post_meeting_send_summary'), []);
    if (await dialog.count()) await dialog.getByRole('button', { name: 'Cancel' }).click();

    await setAnswers(page, { cmd_post_meeting_state: { value: { ...STATE, webhooks: hooks, webhook_blocked: false } } });
    await group(page).getByRole('button', { name: 'Share summary' }).click();
    dialog = dialogOf(page, 'pm-summary');
    assert.equal(await dialog.locator('.pm-note').innerText(), 'Sends to the webhook you added in Settings › Automations. Copy works without one.');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await dialog.locator('img, b').count(), 0);
    await dialog.getByRole('button', { name: 'Send to Team' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual((await calls(page, 'cmd_post_meeting_send_summary')).map((c) => c.args), [{ meetingPath: PATH, webhookId: 'w1' }]);
    assert.equal(await toast(page), 'Summary sent to Team.');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the email draft previews the message, opens in the mail app and closes on Escape', async () => {
  const { context, page, problems } = await withState(STATE, { cmd_post_meeting_open_mail: { value: null } });
  try {
    await openMeetingPage(page);
    await group(page).getByRole('button', { name: 'Draft follow-up email' }).click();
    const dialog = dialogOf(page, 'pm-email');
    assert.deepEqual(await dialog.locator('.pm-to').allInnerTexts(), ['Ana Souza · ana@example.com']);
    assert.equal(await dialog.locator('.pm-subject').innerText(), 'Weekly standup: follow-up');
    assert.deepEqual(await dialog.locator('.pm-preview-heading').allInnerTexts(), ['Decisions', 'Action items']);
    assert.equal(
      await dialog.locator('.pm-note').innerText(),
      'Only verified action items are included (1 of 2). People come from the calendar invite.',
    );
    assert.deepEqual(await missingTranslations(page, ['pm-email']), []);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page, 'cmd_post_meeting_open_mail'), []);

    await group(page).getByRole('button', { name: 'Draft follow-up email' }).click();
    await dialog.getByRole('button', { name: 'Open in mail app' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual((await calls(page, 'cmd_post_meeting_open_mail')).map((c) => c.args), [{ meetingPath: PATH }]);
    assert.equal(await toast(page), 'Draft opened in your mail app. Nothing was sent.');

    // A failed read is an error toast with Retry, and no dialog.
    await setAnswers(page, { cmd_post_meeting_state: { error: 'The meeting could not be read.' } });
    await group(page).getByRole('button', { name: 'Draft follow-up email' }).click();
    await page.waitForFunction(() => document.getElementById('notice').dataset.kind === 'error');
    assert.equal(await toast(page), 'The meeting could not be read. | Retry');
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a toast never covers the Follow up buttons, the meeting scrolled to its end', async () => {
  const { context, page, problems } = await openWith({ cmd_post_meeting_state: { value: STATE } }, { width: 1040, height: 640, setup: spyOn(['openSettings']) });
  try {
    await openMeetingPage(page);
    await page.waitForFunction(() => document.querySelectorAll('.pm-actions button').length === 3);
    await page.evaluate(() => {
      for (let el = document.getElementById('followup'); el; el = el.parentElement) el.scrollTop = el.scrollHeight;
      document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight;
      PellumNotice('Pellum couldn’t do that: the summary provider did not answer in time. Try again in a moment.', 'error', () => {});
    });
    const covered = await page.evaluate(() =>
      [...document.querySelectorAll('.pm-actions button')].filter((b) => {
        const r = b.getBoundingClientRect();
        return !b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      }).map((b) => b.textContent),
    );
    assert.deepEqual(covered, []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
