// The main window's sharing by link: the shared page's renderer (outside text stays
// text, only inline pictures become images, the text blocks and dates), the Share panel
// of the open meeting (the parts chosen, a meeting with nothing to share, creating with
// the copy started at the click, a lost answer that never creates a second link, links
// that are not safe to show, the choice kept across closing, the preview dialog, stopping)
// and its translations.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openMain } from './main-support.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';

useBrowser();

const PATH = '/home/ana/Pellum/2026-03-02 weekly.md';
const HAS = ['summary', 'decisions', 'action_items', 'notes', 'participants', 'transcript'];
// The parts as the program sends them: each part's key, true where it is there.
const parts = (list) => Object.fromEntries(HAS.map((k) => [k, list.includes(k)]));
const draftState = ({ has = HAS, include = ['summary', 'decisions', 'action_items'], ...over } = {}) => ({
  available: true,
  signed_in: true,
  eligibility: 'shareable',
  has: parts(has),
  include: parts(include),
  suggested_name: 'Ana',
  share: null,
  ...over,
});
// A link as the program sends it, its parts a record of each part as the state's are.
const activeShare = ({ include = ['summary'], ...over } = {}) => ({
  id: 's1',
  status: 'active',
  url: 'https://notes.pellum.app/s/abc',
  expires_at: '2026-04-01T10:00:00Z',
  created_at: '2026-03-02T09:00:00Z',
  owner_name: 'Ana',
  include: parts(include),
  outdated: false,
  ...over,
});

async function withPanel(answers = {}, options = {}) {
  const opened = await openMain({ cmd_share_state: { value: draftState() }, ...answers }, options);
  opened.page.setDefaultTimeout(5000);
  // The Share menu stands in the open meeting's toolbar.
  await opened.page.evaluate((p) => {
    show('result', false);
    document.getElementById('meeting-doc').hidden = false;
    PellumSharing.open({ path: p });
  }, PATH);
  return opened;
}

async function openMenu(page) {
  await page.click('#share-button');
  await page.waitForFunction(() => document.querySelector('#share-panel')?.getAttribute('aria-busy') === 'false');
}

const panelText = (page) => page.locator('#share-panel').innerText();

test('the renderer keeps every field of the owner as text and lets only inline pictures be images', async () => {
  const { context, page, problems } = await openMain();
  try {
    const out = await page.evaluate((s) => {
      const share = {
        title: s,
        shared_by: s,
        shared_at: '2026-03-02T10:00:00Z',
        updated_at: '2026-03-02T10:00:00Z',
        expires_at: s,
        logo: 'javascript:alert(1)',
        content: {
          title: s,
          started_at: '2026-03-02T09:00:00Z',
          duration: 1800,
          summary: s,
          decisions: [s],
          action_items: [{ text: s, owner: s, due: s, done: false }],
          notes: `- ${s}\n# ${s}`,
          participants: [s, { name: s }],
          transcript: [{ speaker: s, text: s }],
        },
      };
      const page = PellumShareRender.view(share);
      const box = document.createElement('div');
      box.innerHTML = page.article; // the test's own look at the markup, on a detached node
      return {
        page,
        images: box.querySelectorAll('img').length,
        bold: box.querySelectorAll('b, script').length,
        sentinels: box.textContent.split('<img src=x').length - 1,
      };
    }, SENTINEL);
    assert.equal(out.images, 0, 'no owner text became an image');
    assert.equal(out.bold, 0, 'no owner text became markup');
    assert.ok(out.sentinels >= 10, `every field shows the text as written (${out.sentinels})`);
    assert.equal(out.page.title, SENTINEL, 'the title is plain text for the page head');
    assert.equal(await page.evaluate(() => window.__ran), undefined);

    const logos = await page.evaluate(() =>
      ['data:image/png;base64,iVBORw0KGgo=', 'https://tracker.example/logo.png', 'data:text/html,<b>x</b>', '"><b>x</b>'].map(
        (logo) => /<img /.test(PellumShareRender.view({ logo, content: { summary: 'S' } }).article),
      ),
    );
    assert.deepEqual(logos, [true, false, false, false], 'only a data:image logo reaches an <img>');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the renderer’s text blocks, dates, counts and footer', async () => {
  const { context, page } = await openMain();
  try {
    const cases = await page.evaluate(() => {
      const view = (share) => PellumShareRender.view(share);
      const article = (text) => view({ content: { notes: text } }).article.replace(/^.*?<h2>Notes<\/h2>/, '').replace(/<\/section>.*$/, '');
      return {
        lists: article('- one\n* two\n• three'),
        done: article('- [x] shipped\n- [ ] pending'),
        heading: article('## Plan ##\nline a\nline b\n\n**loud** words'),
        localDay: view({ content: { started_at: '2026-03-02T23:30:00-08:00', summary: 'x' } }).article.match(/share-meta" dir="auto">([^<]*)/)[1],
        badMonth: view({ shared_at: '2026-13-02T10:00:00Z', content: { summary: 'x' } }).by,
        description: view({
          shared_by: 'Ana',
          shared_at: '2026-03-02T10:00:00Z',
          content: { summary: 'S', decisions: ['a', 'b'], action_items: [{ text: 'x' }], participants: Array.from({ length: 1200 }, (_, i) => `p${i}`), transcript: 'hello' },
        }).description,
        footer: view({ shared_at: '2026-03-02T10:00:00Z', updated_at: '2026-03-05T10:00:00Z', expires_at: '2027-01-01T00:00:00Z', content: {} }).footer,
        sameDay: view({ shared_at: '2026-03-02T10:00:00Z', updated_at: '2026-03-02T18:00:00Z', content: {} }).footer,
        untitled: view({ content: {} }).title,
        action: view({ content: { action_items: [{ text: 'Send deck', owner: 'Bo', due: '2026-03-09', done: true }] } }).article,
        words: view({ content: { transcript: 'one two three' } }).article,
      };
    });
    assert.equal(cases.lists, '<ul><li dir="auto">one</li><li dir="auto">two</li><li dir="auto">three</li></ul>');
    assert.match(cases.done, /data-done="true"[^]*shipped[^]*data-done="false"[^]*pending/);
    assert.equal(cases.heading, '<h4 dir="auto">Plan</h4><p dir="auto">line a<br>line b</p><p dir="auto">loud words</p>');
    assert.match(cases.localDay, /^Mon, Mar 2, 2026/, 'a stamp with its own offset keeps the meeting’s day');
    assert.equal(cases.badMonth, 'Shared from Pellum', 'a month out of range is no date');
    assert.equal(cases.description, 'Shared by Ana · Mar 2 · Summary, 2 decisions, 1 action item, 1,200 attendees, Transcript');
    assert.equal(cases.footer, 'Read-only copy · Shared Mar 2, 2026; updated Mar 5, 2026 · Available until Jan 1, 2027');
    assert.equal(cases.sameDay, 'Read-only copy · Shared Mar 2, 2026');
    assert.equal(cases.untitled, 'Meeting notes');
    assert.match(cases.action, /Done: <\/span><span dir="auto">Send deck<\/span> <span class="share-owner" dir="auto">Bo · Due Mar 9, 2026<\/span>/);
    assert.match(cases.words, /3 words/);
  } finally {
    await context.close();
  }
});

test('the parts: missing ones are off and say why, and unchecking every part disables Create and Preview', async () => {
  const { context, page, problems } = await withPanel({
    cmd_share_state: { value: draftState({ has: ['summary', 'participants'], include: ['summary', 'participants'] }) },
  });
  try {
    await openMenu(page);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.part), 'summary', 'the first enabled control takes the focus');
    const boxes = await page.$$eval('#share-panel input[data-part]', (list) => list.map((b) => [b.dataset.part, b.checked, b.disabled]));
    assert.deepEqual(boxes, [
      ['summary', true, false],
      ['decisions', false, true],
      ['action_items', false, true],
      ['notes', false, true],
      ['participants', true, false],
      ['transcript', false, true],
    ]);
    assert.match(await panelText(page), /You didn’t write any\.[^]*Names of the people in this meeting\.[^]*There’s no transcript\./);
    for (const part of ['summary', 'participants']) await page.uncheck(`#share-panel input[data-part="${part}"]`);
    assert.equal(await page.isDisabled('#share-create'), true);
    assert.equal(await page.isDisabled('#share-preview-button'), true);
    assert.equal(await page.isVisible('text=Choose at least one part to share.'), true);
    await page.check('#share-panel input[data-part="participants"]');
    assert.equal(await page.isDisabled('#share-create'), false, 'one part is enough to enable them again');
    assert.deepEqual(await missingTranslations(page, ['share-host']), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('states that cannot share show only their reason', async () => {
  const cases = [
    { state: draftState({ has: ['participants'], include: ['participants'] }), says: 'There’s nothing to share yet. Once Pellum has written notes or has a transcript, you can share them here.' },
    { state: draftState({ eligibility: 'private' }), says: 'Private meetings never leave this computer, so they can’t be shared.' },
    { state: draftState({ eligibility: 'private', share: activeShare({ status: 'stopped', stop_reason: 'private' }) }), says: 'Sharing stopped because this meeting is now private.' },
    { state: draftState({ available: false }), says: 'Pellum Cloud isn’t available in this version yet, so notes can’t be shared.' },
  ];
  for (const c of cases) {
    const { context, page, problems } = await withPanel({ cmd_share_state: { value: c.state } });
    try {
      await openMenu(page);
      assert.equal((await panelText(page)).trim(), c.says);
      assert.equal(await page.locator('#share-panel button, #share-panel input').count(), 0, 'no stray control');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('Create sends the choice, copies the link it answers, and says so when the copy fails', async () => {
  for (const allowCopy of [true, false]) {
    const { context, page, problems } = await withPanel({ cmd_share_create: { value: draftState({ share: activeShare() }) } });
    try {
      if (allowCopy) await context.grantPermissions(['clipboard-read', 'clipboard-write']);
      else await page.evaluate(() => Object.defineProperty(navigator, 'clipboard', { value: { write: () => Promise.reject(new Error('no')), writeText: () => Promise.reject(new Error('no')) } }));
      await openMenu(page);
      await page.selectOption('#share-expiry', 'never');
      await page.fill('#share-name', '  Ana B  ');
      await page.click('#share-create');
      await page.waitForSelector('#share-link');
      const [create] = await calls(page, 'cmd_share_create');
      assert.deepEqual(create.args, { meetingPath: PATH, include: ['summary', 'decisions', 'action_items'], ownerName: 'Ana B', expiresDays: null });
      if (allowCopy) {
        await page.waitForFunction(() => document.querySelector('#share-copy')?.textContent === 'Copied ✓');
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'https://notes.pellum.app/s/abc');
      } else {
        await page.waitForSelector('text=Link ready. Use Copy link to copy it.');
        assert.equal(await page.inputValue('#share-link'), 'https://notes.pellum.app/s/abc', 'a failed copy never hides the link');
      }
      assert.equal((await page.innerText('#share-button')).trim(), 'Shared');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('a lost create answer asks the state first and never creates a second link', async () => {
  const { context, page, problems } = await withPanel({ cmd_share_create: { error: 'connection reset' } });
  try {
    await openMenu(page);
    await setAnswers(page, { cmd_share_state: { value: draftState({ share: activeShare() }) } });
    await page.click('#share-create');
    await page.waitForSelector('#share-link');
    assert.equal((await calls(page, 'cmd_share_create')).length, 1);
    assert.equal((await calls(page, 'cmd_share_state')).length, 2, 'the state was asked again');

    // Not found then: the first error shows with Retry, still one create.
    await setAnswers(page, { cmd_share_state: { value: draftState() } });
    await page.click('#share-stop');
    await setAnswers(page, { cmd_share_stop: { value: draftState() } });
    await page.click('#share-stop-confirm');
    await page.waitForSelector('#share-create');
    await page.click('#share-create');
    await page.waitForSelector('#share-panel .share-error');
    assert.equal((await calls(page, 'cmd_share_create')).length, 2);
    assert.equal(await page.locator('#share-panel .share-error button', { hasText: 'Retry' }).count(), 1);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a link at a loopback service is shown and copied as one at https is', async () => {
  for (const url of ['http://127.0.0.1:8787/s/abc', 'http://localhost:8787/s/abc', 'https://notes.pellum.app/s/abc']) {
    const { context, page, problems } = await withPanel({ cmd_share_state: { value: draftState({ share: activeShare({ url }) }) } });
    try {
      await openMenu(page);
      assert.equal(await page.inputValue('#share-link'), url, url);
      assert.equal(await page.locator('#share-copy').count(), 1, url);
      assert.doesNotMatch(await panelText(page), /made on another computer/, url);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('a link that is not https or carries credentials is never shown or copied', async () => {
  for (const url of ['http://notes.pellum.app/s/abc', 'https://ana:secret@notes.pellum.app/s/abc', 'http://127.0.0.1/s/abc',
                     'http://ana:secret@127.0.0.1:8787/s/abc', 'http://10.0.0.2:8787/s/abc', 'javascript:alert(1)', null]) {
    const { context, page, problems } = await withPanel({ cmd_share_state: { value: draftState({ share: activeShare({ url }) }) } });
    try {
      await openMenu(page);
      assert.equal(await page.locator('#share-link, #share-copy').count(), 0, String(url));
      assert.match(await panelText(page), /This link was made on another computer\./);
      assert.doesNotMatch(await page.content(), /secret@|http:\/\/notes|http:\/\/10\.0|http:\/\/127\.0\.0\.1\/s/);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('closing and reopening the panel keeps the parts, expiry and name; Escape closes it to the button', async () => {
  const { context, page, problems } = await withPanel();
  try {
    await openMenu(page);
    await page.uncheck('#share-panel input[data-part="decisions"]');
    await page.check('#share-panel input[data-part="transcript"]');
    await page.selectOption('#share-expiry', '90');
    await page.fill('#share-name', 'Bo');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.querySelector('#share-menu').open), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'share-button');
    await openMenu(page);
    const checked = await page.$$eval('#share-panel input[data-part]:checked', (l) => l.map((b) => b.dataset.part));
    assert.deepEqual(checked, ['summary', 'action_items', 'transcript']);
    assert.equal(await page.inputValue('#share-expiry'), '90');
    assert.equal(await page.inputValue('#share-name'), 'Bo');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the preview shows the typed name exactly, drawn inert, and its keys never close the menu', async () => {
  const { context, page, problems } = await withPanel({
    cmd_share_preview: { value: { title: 'Weekly', summary: SENTINEL, started_at: '2026-03-02T09:00:00Z' } },
  });
  try {
    await openMenu(page);
    await page.fill('#share-name', SENTINEL);
    await page.click('#share-preview-button');
    await page.waitForFunction(() => !document.querySelector('#share-preview-primary').disabled);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'share-preview-primary', 'the primary takes the focus once drawn');
    const byline = await page.innerText('#share-preview .share-byline');
    assert.equal(byline, `Shared by ${SENTINEL} · Mar 2, 2026`);
    assert.equal(await page.locator('#share-preview img, #share-preview b, #share-preview script').count(), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(await calls(page, 'cmd_share_preview').then((c) => c.map((x) => x.args)), [
      { meetingPath: PATH, include: ['summary', 'decisions', 'action_items'] },
    ]);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.querySelector('#share-preview').open), false);
    assert.equal(await page.evaluate(() => document.querySelector('#share-menu').open), true, 'the menu behind stays open');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'share-preview-button');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('an active link: outdated notice, Update when the parts differ, and Stop asked in place', async () => {
  const { context, page, problems } = await withPanel({
    cmd_share_state: { value: draftState({ share: activeShare({ outdated: false }) }) },
    cmd_share_update: { value: draftState({ share: activeShare({ include: ['summary', 'notes'] }) }) },
    cmd_share_stop: { value: draftState({ share: activeShare({ status: 'stopped' }) }) },
  });
  try {
    await openMenu(page);
    assert.equal(await page.isVisible('#share-update'), false, 'nothing to update yet');
    assert.match(await panelText(page), /Link is on[^]*Expires Apr 1/);
    await page.check('#share-panel input[data-part="notes"]');
    assert.equal(await page.isVisible('#share-update'), true);
    assert.equal(await page.isVisible('text=People with the link keep seeing the current copy until you update it.'), true);
    await page.click('#share-update');
    await page.waitForSelector('text=Shared copy updated');
    assert.deepEqual((await calls(page, 'cmd_share_update'))[0].args, { meetingPath: PATH, include: ['summary', 'notes'], ownerName: 'Ana' });

    await page.click('#share-stop');
    assert.match(await panelText(page), /Stop sharing these notes\?/);
    assert.equal(await page.locator('#share-panel input[data-part]').count(), 0, 'the confirmation shows no parts');
    await page.click('#share-stop-confirm');
    await page.waitForSelector('text=Sharing stopped.');
    assert.equal((await page.innerText('#share-button')).trim(), 'Share');
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('an answer for a meeting closed meanwhile is dropped', async () => {
  const { context, page, problems } = await withPanel();
  try {
    await page.evaluate(() => {
      // Holds the first state read until the test lets it go.
      const real = window.__pellumShellInvoke;
      window.__hold = [];
      window.__pellumShellInvoke = (name, args) =>
        name === 'cmd_share_state' && window.__hold.length === 0
          ? new Promise((resolve) => window.__hold.push(() => resolve(real(name, args))))
          : real(name, args);
    });
    await page.click('#share-button');
    // The menu's toggle reads the state a task later: wait until that read is held.
    await page.waitForFunction(() => window.__hold.length === 1);
    await page.evaluate(() => PellumSharing.open({ path: '/home/ana/Pellum/other.md' }));
    await page.evaluate(() => window.__hold[0]());
    await page.clock.runFor(10);
    assert.equal((await panelText(page)).trim(), '', 'the old answer drew nothing into the new panel');
    assert.equal(await page.evaluate(() => PellumSharing.current().path), '/home/ana/Pellum/other.md');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
