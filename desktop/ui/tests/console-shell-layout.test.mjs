// The console's panes against the mock with a paused clock: the list-pane collapse rule at
// its widths, the Recall and workspace ratios kept and read back clamped, the split handle
// and the workspace restore.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openConsole, withStorage, NOW } from './console-support.mjs';
import { calls } from './live-answers.mjs';
import { spyOn, both, regionCalls, layout, openRecallPane, openDocumentPane, resize } from './console-shell-support.mjs';

useBrowser();


test('a stored collapse with no second pane shows the list expanded and disabled; opening Recall collapses it', async () => {
  const { context, page } = await openConsole({}, { setup: withStorage({ 'orvane.sidebarCollapsed': 'true' }) });
  try {
    assert.deepEqual(await layout(page), {
      collapsed: false,
      overlay: false,
      disabled: true,
      title: 'Open another pane to collapse the list',
    });
    await openRecallPane(page);
    assert.deepEqual(await layout(page), { collapsed: true, overlay: false, disabled: false, title: 'Expand list pane' });
    assert.equal(await page.isVisible('#expand-rail'), true);
    assert.equal(await page.isVisible('#split-handle'), false, 'no split handle while collapsed');
    await openRecallPane(page, false);
    assert.equal((await layout(page)).collapsed, false, 'closing the pane expands the list again');
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.sidebarCollapsed')), 'true', 'the stored choice stays');
  } finally {
    await context.close();
  }
});

test('with a document at 800 px the list collapses by itself and the document floats; 1000 px expands it unless collapsed by hand', async () => {
  const { context, page } = await openConsole({}, { width: 800 });
  try {
    await openDocumentPane(page);
    assert.deepEqual(await layout(page), { collapsed: true, overlay: true, disabled: false, title: 'Expand list pane' });
    await resize(page, 1000);
    assert.deepEqual(await layout(page), { collapsed: false, overlay: false, disabled: false, title: 'Collapse list pane' });

    // By hand: it stays collapsed through every width.
    await resize(page, 800);
    assert.equal((await layout(page)).collapsed, true);
    await page.evaluate(() => toggleListPane()); // an explicit expand
    await page.click('#collapse-button'); // and an explicit collapse
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.sidebarCollapsed')), 'true');
    await resize(page, 1000);
    assert.equal((await layout(page)).collapsed, true);
  } finally {
    await context.close();
  }
});

test('an explicit expand at 700 px holds until the window is wider than the threshold; the next narrowing collapses again', async () => {
  const { context, page } = await openConsole({}, { width: 700 });
  try {
    await openRecallPane(page);
    assert.equal((await layout(page)).collapsed, true, 'collapsed automatically under 720 px');
    const pinned = await page.evaluate(() => {
      const b = document.getElementById('collapse-button');
      return b.classList.contains('pinned') && b.style.top !== '' && Number.isInteger(parseFloat(b.style.left));
    });
    assert.equal(pinned, true, 'the collapse button is pinned where it stood');
    await page.click('#expand-rail');
    assert.equal((await layout(page)).collapsed, false);
    assert.equal(await page.evaluate(() => document.body.classList.contains('sidebar-expanded-session')), true);
    await resize(page, 690);
    assert.equal((await layout(page)).collapsed, false, 'the session override holds while narrow');
    await resize(page, 760);
    assert.equal(await page.evaluate(() => document.body.classList.contains('sidebar-expanded-session')), false);
    await resize(page, 700);
    assert.equal((await layout(page)).collapsed, true, 'narrowing again collapses automatically');
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.sidebarCollapsed')), 'false');
  } finally {
    await context.close();
  }
});

test('a stored Recall ratio is read back clamped and written back: 0.9 as 0.667, 0.0 and junk as 0.5', async () => {
  for (const [stored, want] of [
    ['0.9', '0.667'],
    ['0.0', '0.500'],
    ['wide', '0.500'],
    ['0.333', '0.333'],
  ]) {
    const { context, page } = await openConsole({}, { setup: withStorage({ 'orvane.recallRatio': stored }) });
    try {
      const got = await page.evaluate(() => [
        consoleState.recallRatio.toFixed(3),
        localStorage.getItem('orvane.recallRatio'),
        document.body.style.getPropertyValue('--recall-width'),
      ]);
      assert.deepEqual(got, [want, want, `${(Number(want) * 100).toFixed(1)}%`], stored);
    } finally {
      await context.close();
    }
  }
});

test('the workspace ratio is clamped, stored and persisted again only when clamping moved it', async () => {
  const state = (ratio) => ({
    value: { recallExpanded: false, recallPhase: '', recallRatio: ratio, currentMeetingPath: '', openArtifactPath: '' },
  });
  for (const [ratio, stored, persisted] of [
    [0.9, '0.667', [0.667]],
    [0, '0.500', [0.5]],
    [0.4, '0.400', []],
  ]) {
    const { context, page } = await openConsole({ cmd_get_recall_workspace_state: state(ratio) });
    try {
      await page.clock.runFor(100);
      assert.equal(await page.evaluate(() => localStorage.getItem('orvane.recallRatio')), stored);
      const sent = await calls(page, 'cmd_set_recall_workspace_state');
      assert.deepEqual(sent.map((c) => c.args.recallRatio), persisted, String(ratio));
      for (const c of sent)
        assert.deepEqual(Object.keys(c.args).sort(), ['currentMeetingPath', 'openArtifactPath', 'recallExpanded', 'recallPhase', 'recallRatio']);
    } finally {
      await context.close();
    }
  }
});

test('dragging the split handle sets the ratio within its bounds; release keeps it, a double click resets to a half', async () => {
  const { context, page } = await openConsole({}, { width: 1000 });
  try {
    await openRecallPane(page);
    assert.equal(await page.isVisible('#split-handle'), true);
    const box = await page.locator('#split-handle').boundingBox();
    await page.mouse.move(box.x + 3, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(100, box.y + 100);
    assert.equal(await page.evaluate(() => document.body.style.getPropertyValue('--recall-width')), '66.7%', 'held at 0.667');
    await page.mouse.move(600, box.y + 100);
    assert.equal(await page.evaluate(() => document.body.style.getPropertyValue('--recall-width')), '40.0%');
    await page.mouse.up();
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.recallRatio')), '0.400');
    assert.deepEqual((await calls(page, 'cmd_set_recall_workspace_state')).map((c) => c.args.recallRatio), [0.4]);
    await page.dblclick('#split-handle');
    assert.equal(await page.evaluate(() => localStorage.getItem('orvane.recallRatio')), '0.500');
  } finally {
    await context.close();
  }
});

test('workspace restore: Recall after 500 ms with its phase, then the document or the meeting after 650 ms', async () => {
  const names = ['openRecall', 'restoreRecallPhase', 'openDocumentPath', 'openMeeting'];
  const state = (s) => ({ value: { recallExpanded: false, recallPhase: '', recallRatio: 0.5, currentMeetingPath: '', openArtifactPath: '', ...s } });
  const claude = { cmd_list_agents: { value: [{ name: 'claude', path: '/usr/bin/claude' }] } };
  const cases = [
    // A home that never kept a workspace answers its defaults, which win over this page's
    // own copy.
    { name: 'a fresh home, stored expanded', answers: { ...claude, cmd_get_recall_workspace_state: state({ recallPhase: 'recall', currentMeetingPath: null, openArtifactPath: null }) }, stored: { 'orvane.recallExpanded': 'true' }, want: [] },
    { name: 'a failed read is no state', answers: { ...claude, cmd_get_recall_workspace_state: { error: 'broken' } }, stored: { 'orvane.recallExpanded': 'true' }, want: [['openRecall', 500]] },
    {
      name: 'Recall with its phase and a document',
      answers: { ...claude, cmd_get_recall_workspace_state: state({ recallExpanded: true, recallPhase: 'terminal', openArtifactPath: '/m/a.md', currentMeetingPath: '/m/b.md' }) },
      want: [['openRecall', 500], ['restoreRecallPhase', 500, 'terminal'], ['openDocumentPath', 650, '/m/a.md']],
    },
    { name: 'a meeting', answers: { ...claude, cmd_get_recall_workspace_state: state({ currentMeetingPath: '/m/b.md' }) }, want: [['openMeeting', 650, '/m/b.md']] },
    {
      name: 'the configured agent is not installed',
      answers: { cmd_list_agents: { value: [{ name: 'codex' }] }, cmd_get_recall_workspace_state: state({ recallExpanded: true }) },
      want: [],
    },
    {
      name: 'a failed agent list counts as available',
      answers: { cmd_list_agents: { error: 'no' }, cmd_get_recall_workspace_state: state({ recallExpanded: true }) },
      want: [['openRecall', 500]],
    },
  ];
  for (const c of cases) {
    const { context, page } = await openConsole(c.answers, { setup: both(withStorage(c.stored || {}), spyOn(names)) });
    try {
      await page.clock.runFor(449);
      assert.deepEqual(await regionCalls(page), [], `${c.name}: nothing before 500 ms`);
      await page.clock.runFor(400);
      const got = (await regionCalls(page)).map((r) => [r.name, r.at - NOW.getTime(), ...r.args]);
      assert.deepEqual(got, c.want, c.name);
    } finally {
      await context.close();
    }
  }
});

test('in a narrow window the header chips never cover the wordmark', async () => {
  for (const width of [360, 520, 1000]) {
    const { context, page } = await openConsole({}, { width });
    try {
      const covered = await page.evaluate(() => {
        const name = document.querySelector('#console-header .brand-name').getBoundingClientRect();
        return [...document.querySelectorAll('#console-header .header-chips > *')]
          .filter((chip) => chip.offsetParent !== null)
          .filter((chip) => {
            const r = chip.getBoundingClientRect();
            return r.left < name.right && r.right > name.left && r.top < name.bottom && r.bottom > name.top;
          })
          .map((chip) => chip.id || chip.textContent);
      });
      assert.deepEqual(covered, [], `${width} px`);
    } finally {
      await context.close();
    }
  }
});
