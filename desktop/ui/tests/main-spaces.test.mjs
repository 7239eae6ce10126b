// Spaces in the main window against the live mock: the sidebar group and its New space
// field, the Library narrowed to a space, Settings › Spaces (save only when changed,
// reorder, delete with its count, create), and a spaces file from a newer version that
// is shown but never changed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { calls, setAnswers, assertGranted, missingTranslations } from './live-answers.mjs';
import { openMain, spyOn, regionCalls } from './main-support.mjs';

useBrowser();

const M = (n) => `/home/ana/Pellum/meetings/m${n}.md`;
const space = (id, name, extra = {}) => ({ id, name, color: 'blue', description: '', keywords: [], people: [], created_at: '', count: 0, ...extra });
const STATE = {
  version: 1,
  spaces: [space('acme', 'Acme', { count: 2, keywords: ['renewal'] }), space('beta', 'Beta', { color: 'sage', count: 1 }), space('gamma', 'Gamma')],
  assignments: { [M(1)]: 'acme', [M(2)]: 'acme', [M(3)]: 'beta' },
  dismissed: {},
  read_only: false,
};
const row = (n) => ({ path: M(n), title: `Meeting ${n}`, date: '2026-02-10', duration: '30 min', content_type: 'meeting', capture_origin: null });
const clean = (problems) => problems.filter((p) => !p.includes('floating-appearance'));

async function withSpaces(answers = {}, options = {}) {
  return openMain(
    {
      cmd_spaces_state: { value: STATE },
      cmd_search: { value: [row(1), row(2), row(3), row(4)] },
      cmd_spaces_suggest: { value: null },
      ...answers,
    },
    options,
  );
}

test('the sidebar lists the spaces; one narrows the Library, its header and search', { timeout: 60000 }, async () => {
  const { context, page, problems } = await withSpaces();
  try {
    const items = page.locator('#spaces-list .space-item');
    assert.deepEqual(await items.evaluateAll((b) => b.map((x) => x.getAttribute('aria-label'))), [
      'Acme, 2 meetings',
      'Beta, 1 meeting',
      'Gamma, 0 meetings',
    ]);
    await items.nth(0).click();
    await page.clock.runFor(20);
    assert.equal(await page.evaluate(() => [pellum.view, pellum.space].join()), 'saved,acme');
    assert.equal(await items.nth(0).getAttribute('aria-current'), 'page');
    assert.equal(await page.locator('#lib-status').innerText(), '2 meetings in Acme');
    assert.equal(await page.locator('#lib-rows > .meeting-row').count(), 2);
    assert.equal(await page.locator('#lib-title').innerText(), 'Acme');
    assert.equal(await page.locator('#lib-segments').isHidden(), true);
    assert.equal(await page.locator('#lib-all').isVisible(), true);
    assert.equal(await page.locator('#lib-search').getAttribute('placeholder'), 'Search in Acme');
    assert.doesNotMatch(await page.locator('#lib-rows .row-meta').first().innerText(), /Acme/, 'the narrowed space is not repeated');

    await page.locator('#lib-search').fill('zzz');
    await page.locator('#lib-search').press('Enter');
    await setAnswers(page, { cmd_search: { value: [] } });
    await page.locator('#lib-search').press('Enter');
    await page.clock.runFor(20);
    assert.equal(await page.locator('#lib-status').innerText(), 'Nothing in Acme matches “zzz”.');

    await page.locator('#lib-search').fill('');
    await items.nth(2).click();
    await page.clock.runFor(20);
    assert.equal(await page.locator('#lib-empty-space').isVisible(), true);
    assert.equal(await page.locator('#lib-empty-title').innerText(), 'No meetings in Gamma yet');
    await page.locator('#lib-browse-all').click();
    await page.clock.runFor(20);
    assert.equal(await page.evaluate(() => pellum.space), null);
    assert.equal(await page.locator('#lib-status').innerText(), 'No saved meetings yet.');
    assert.deepEqual(await missingTranslations(page, ['spaces-group', 'library-header', 'saved-view']), []);
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('the New space field: Enter creates and opens the space, Escape and an empty Enter close it', { timeout: 60000 }, async () => {
  // A new space, as the program answers it: without a count of meetings.
  const { count, ...created } = space('delta', 'Delta');
  const { context, page, problems } = await withSpaces({ cmd_spaces_create: { value: created } });
  try {
    await page.locator('#spaces-new').click();
    assert.equal(await page.locator('#spaces-name').evaluate((e) => e === document.activeElement), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#spaces-field').isHidden(), true);
    assert.equal(await page.locator('#spaces-new').evaluate((e) => e === document.activeElement), true, 'focus returns');

    await page.locator('#spaces-add').click();
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#spaces-field').isHidden(), true, 'Enter with nothing closes it');
    assert.equal(await page.evaluate(() => closeNewSpaceField()), false);

    await page.locator('#spaces-new').click();
    await page.keyboard.type('  Delta ');
    await setAnswers(page, { cmd_spaces_state: { value: { ...STATE, spaces: [...STATE.spaces, created] } } });
    await page.keyboard.press('Enter');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_spaces_create')).map((c) => c.args), [{ name: 'Delta' }]);
    assert.equal(await page.locator('#notice').innerText(), 'Created Delta.');
    assert.equal(await page.evaluate(() => [pellum.view, pellum.space].join()), 'saved,delta');

    await setAnswers(page, { cmd_spaces_create: { error: 'A space named Delta already exists.' } });
    await page.locator('#spaces-new').click();
    await page.keyboard.type('Delta');
    await page.keyboard.press('Enter');
    await page.clock.runFor(20);
    assert.equal(await page.locator('#spaces-field-line').innerText(), 'A space named Delta already exists.');
    assert.equal(await page.locator('#spaces-name').inputValue(), 'Delta', 'a failure keeps the field');
    await assertGranted(page, 'main');
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('a space made for a meeting files that meeting and stays where it is; in the icon rail Settings opens instead', { timeout: 60000 }, async () => {
  const { count, ...created } = space('delta', 'Delta');
  const { context, page, problems } = await withSpaces(
    { cmd_spaces_create: { value: created }, cmd_spaces_assign: { value: null } },
    { setup: spyOn(['openSettings', 'refreshOpenMeeting']) },
  );
  try {
    await page.evaluate((path) => openNewSpaceField({ assignPath: path }), M(4));
    await page.keyboard.type('Delta');
    await page.keyboard.press('Enter');
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_spaces_assign')).map((c) => c.args), [{ path: M(4), spaceId: 'delta', fromSuggestion: false }]);
    assert.equal(await page.locator('#notice').innerText(), 'Moved to Delta.');
    assert.equal(await page.evaluate(() => pellum.view), 'home', 'no navigation');
    assert.equal((await regionCalls(page, 'refreshOpenMeeting')).length, 1, 'the open meeting is read again');

    await page.setViewportSize({ width: 700, height: 700 });
    await page.clock.runFor(20);
    await page.evaluate(() => (document.body.dataset.sidebar = 'rail'));
    await page.locator('#spaces-new').click({ force: true });
    assert.deepEqual((await regionCalls(page, 'openSettings')).map((c) => c.args), [['spaces']]);
    assert.equal(await page.locator('#spaces-field').isHidden(), true);
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('Settings › Spaces: Save only for a change, the update sent, reordering, deleting with the count kept', { timeout: 60000 }, async () => {
  const { context, page, problems } = await withSpaces({
    // The space as it is saved: the count of its meetings belongs to the state, not to it.
    cmd_spaces_update: { value: (({ count, ...saved }) => saved)(space('acme', 'Acme Corp')) },
    cmd_spaces_reorder: { value: null },
    cmd_spaces_delete: { value: 2 },
  });
  try {
    // The settings region selects sections; here the panel is simply shown.
    await page.evaluate(() => {
      show('settings');
      document.getElementById('panel-spaces').hidden = false;
    });
    const form = page.locator('#spaces-forms .space-form').nth(0);
    const save = form.locator('.space-save');
    assert.equal(await save.innerText(), 'Saved ✓');
    assert.equal(await save.isDisabled(), true);
    await form.locator('.space-words').fill('renewal , , pricing ');
    assert.equal(await save.innerText(), 'Save');
    await form.locator('.space-words').fill('renewal');
    assert.equal(await save.innerText(), 'Saved ✓', 'back to what is stored');
    await form.locator('.space-name').fill('Acme Corp');
    await form.locator('.space-description').fill('  Renewals  ');
    await form.locator('.space-words').fill('renewal, pricing,');
    await form.locator('.space-people').fill('bruno@acme.test, Caio');
    await form.locator('.space-colour').selectOption('red');
    await save.click();
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_spaces_update')).map((c) => c.args), [
      {
        id: 'acme',
        update: { name: 'Acme Corp', description: 'Renewals', color: 'red', keywords: ['renewal', 'pricing'], people: ['bruno@acme.test', 'Caio'] },
      },
    ]);

    const forms = page.locator('#spaces-forms .space-form');
    assert.equal(await forms.nth(0).locator('.space-up').isDisabled(), true);
    assert.equal(await forms.nth(2).locator('.space-down').isDisabled(), true);
    await forms.nth(1).locator('.space-up').click();
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_spaces_reorder')).map((c) => c.args), [{ ids: ['beta', 'acme', 'gamma'] }]);

    await forms.nth(0).locator('.space-delete').click();
    assert.equal(
      await forms.nth(0).locator('.space-confirm p').innerText(),
      'Delete Acme? Its 2 meetings stay in your Library, with no space.',
    );
    await forms.nth(0).locator('.space-confirm').getByText('Delete space').click();
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_spaces_delete')).map((c) => c.args), [{ id: 'acme' }]);
    assert.equal(await page.locator('#spaces-settings-line').innerText(), 'Deleted Acme. Its 2 meetings stay in your Library, with no space.');

    await page.locator('#spaces-create').click();
    assert.equal(await page.locator('#spaces-settings-line').innerText(), 'Give the space a name.');
    assert.equal((await calls(page, 'cmd_spaces_create')).length, 0);
    assert.deepEqual(await missingTranslations(page, ['panel-spaces']), []);
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('a spaces file from a newer version is shown but nothing can change it', { timeout: 60000 }, async () => {
  const { context, page, problems } = await withSpaces({ cmd_spaces_state: { value: { ...STATE, version: 2, read_only: true } } });
  try {
    assert.equal(await page.locator('#spaces-list .space-item').count(), 3, 'still read');
    assert.equal(await page.locator('#spaces-line').innerText(), 'Saved by a newer Pellum. Update to change spaces.');
    assert.equal(await page.locator('#spaces-new').isDisabled(), true);
    assert.equal(await page.locator('#spaces-add').isDisabled(), true);
    assert.equal(await page.locator('#spaces-settings-lock').innerText(), 'Saved by a newer Pellum. Update to change spaces.');
    const enabled = await page
      .locator('#panel-spaces')
      .evaluate((panel) => [...panel.querySelectorAll('input, textarea, select, button')].filter((c) => !c.disabled).length);
    assert.equal(enabled, 0, 'every control of Settings › Spaces is disabled');
    await page.evaluate(() => openLibrary());
    await page.clock.runFor(50);
    assert.equal((await calls(page, 'cmd_spaces_suggest')).length, 0, 'no suggestions for a file that cannot change');
    assert.equal(await page.locator('#lib-rows .suggest-pill').count(), 0);
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('a failed read of the spaces says so in the sidebar', { timeout: 60000 }, async () => {
  const { context, page, problems } = await withSpaces({ cmd_spaces_state: { error: 'The spaces file is locked.' } });
  try {
    assert.equal(await page.locator('#spaces-line').innerText(), 'Couldn’t load your spaces. The spaces file is locked.');
    assert.equal(await page.locator('#spaces-empty').isHidden(), true);
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});

test('a meeting’s space chip: Move to, No space, the suggestion and its Not now; hidden for a newer file', { timeout: 60000 }, async () => {
  const N = '/home/ana/Pellum/notes/n.md';
  const detail = { path: N, title: 'Plan', sections: [{ heading: 'Notes', display_heading: 'Notes', content: '- words' }], content_type: 'note' };
  const filed = (id) => ({ ...STATE, assignments: id ? { ...STATE.assignments, [N]: id } : STATE.assignments });
  const { context, page, problems } = await withSpaces(
    {
      cmd_spaces_assign: { value: null },
      cmd_spaces_dismiss: { value: null },
      cmd_spaces_suggest: { value: { space_id: 'beta', reasons: ['Bo usually joins', 'renewal'] } },
      cmd_save_note: { value: null },
      cmd_draft_save: { value: null },
      cmd_draft_load: { value: '' },
    },
    { setup: spyOn(['openSettings']) },
  );
  try {
    await page.evaluate(async (d) => {
      show('result');
      pellum.detail = d;
      await showNoteCanvas(d);
    }, detail);
    await page.clock.runFor(20);
    const chip = page.locator('#note-space .space-chip-button');
    assert.equal(await chip.getAttribute('aria-label'), 'No space. Add to a space');
    assert.equal(await page.locator('#note-space .space-suggest-text').innerText(), 'Add to Beta? · Bo usually joins · renewal');
    assert.deepEqual((await calls(page, 'cmd_spaces_suggest')).map((c) => c.args), [{ path: N }]);

    // Not now: hidden, dismissed, focus back on the chip.
    await page.locator('#note-space .space-suggest-later').click();
    assert.equal(await page.locator('#note-space .space-suggest').isHidden(), true);
    assert.deepEqual((await calls(page, 'cmd_spaces_dismiss')).map((c) => c.args), [{ path: N, spaceId: 'beta' }]);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('space-chip-button')), true);

    // Move to: every space, "No space" only once filed, then Manage spaces; the menu
    // opens whole inside the note's column.
    await chip.click();
    const cut = await page.evaluate(() => {
      const panel = document.querySelector('#note-space .menu-panel');
      const box = panel.getBoundingClientRect();
      const column = document.getElementById('note-canvas').getBoundingClientRect();
      const hidden = [...panel.querySelectorAll('button')].filter((b) => {
        const r = b.getBoundingClientRect();
        return !b.contains(document.elementFromPoint(r.left + 4, r.top + r.height / 2));
      });
      return { inside: box.left >= column.left && box.right <= column.right, hidden: hidden.map((b) => b.textContent), box: [box.left, box.right], column: [column.left, column.right] };
    });
    assert.deepEqual([cut.inside, cut.hidden], [true, []], JSON.stringify(cut));
    assert.deepEqual(await page.locator('#note-space .menu-item').allInnerTexts(), ['Acme', 'Beta', 'Gamma', 'New space…', 'Manage spaces']);
    await setAnswers(page, { cmd_spaces_state: { value: filed('acme') } });
    await page.locator('#note-space .space-move').nth(0).click();
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_spaces_assign')).map((c) => c.args), [{ path: N, spaceId: 'acme', fromSuggestion: false }]);
    assert.equal(await page.locator('#notice').innerText(), 'Moved to Acme.');
    assert.equal(await chip.getAttribute('aria-label'), 'Space: Acme. Move to another space');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('space-chip-button')), true, 'the focus stays on the chip');
    await chip.click();
    assert.deepEqual(await page.locator('#note-space .space-move').evaluateAll((b) => b.map((x) => x.getAttribute('aria-pressed'))), ['true', 'false', 'false']);
    await setAnswers(page, { cmd_spaces_state: { value: filed(null) } });
    await page.locator('#note-space .space-none').click();
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_spaces_assign')).at(-1).args, { path: N, spaceId: null, fromSuggestion: false });
    assert.equal(await page.locator('#notice').innerText(), 'Removed from its space. The meeting stays in your Library.');

    // Accepting the suggestion moves it with fromSuggestion.
    await setAnswers(page, { cmd_spaces_state: { value: filed('beta') } });
    await page.locator('#note-space .space-suggest-accept').click();
    await page.clock.runFor(20);
    assert.deepEqual((await calls(page, 'cmd_spaces_assign')).at(-1).args, { path: N, spaceId: 'beta', fromSuggestion: true });
    await chip.click();
    await page.locator('#note-space .space-manage').click();
    assert.deepEqual((await regionCalls(page, 'openSettings')).map((c) => c.args), [['spaces']]);
    assert.deepEqual(await missingTranslations(page, ['note-space']), []);

    // A newer version's file: no chip at all.
    await setAnswers(page, { cmd_spaces_state: { value: { ...filed('beta'), read_only: true } } });
    await page.evaluate(() => loadSpaces());
    assert.equal(await page.locator('#note-space').isHidden(), true);
    await assertGranted(page, 'main');
    assert.deepEqual(clean(problems), []);
  } finally {
    await context.close();
  }
});
