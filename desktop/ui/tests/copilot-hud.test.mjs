// The Coach card in chromium on the mock transport with a fake clock: what it says
// about screen sharing on a desktop that cannot hide windows, the state presentations,
// suggestions shown as text, their freshness, and Pause and Dismiss.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { deliver, open, useBrowser } from './harness.mjs';
import { SENTINEL, assertGranted, assertTranslated, callsOf, catalogs, settle, setup, until } from './pill-support.mjs';

useBrowser();

const linux = { platform: 'linux', folderRevealLabel: 'Show in Folder' };
const listening = { active: true, state: 'Listening', paused: false, limitation: '', detail: '', nudge: null };

async function openHud(answers = {}, options = {}) {
  const opened = await open(
    'copilot-hud',
    'copilot-hud.html',
    {
      cmd_desktop_capabilities: { value: linux },
      cmd_copilot_surface_status: { value: listening },
      cmd_get_ui_language: { value: 'en' },
      ...answers,
    },
    setup(options),
  );
  await until(opened.page, () => document.documentElement.dataset.scriptsLoaded === 'true');
  await until(opened.page, () => window.__pellumShellCalls.some((c) => c.name === 'cmd_copilot_surface_status'));
  await settle(opened.page);
  return opened;
}

const view = (page) =>
  page.evaluate(() => {
    const t = (id) => document.getElementById(id).textContent;
    return {
      state: t('state-label'),
      icon: t('icon'),
      headline: t('headline'),
      footer: t('footer'),
      header: [t('privacy'), document.getElementById('brand').getAttribute('aria-label')],
      pause: [t('pause'), document.getElementById('pause').disabled],
      pauseTitle: document.getElementById('pause').title,
      dismiss: document.getElementById('dismiss').disabled,
      nudge: document.getElementById('card').classList.contains('has-nudge')
        ? [t('kind-icon'), t('kind-label'), t('nudge-text'), t('chip')]
        : null,
    };
  });

test('the card promises hiding from screen sharing only where the desktop says windows can be hidden', async () => {
  const off = { active: false, state: 'Off', nudge: null };
  const shown = ['Shows in screen shares', 'Pellum Coach, shows in screen shares'];
  for (const [caps, footer, header] of [
    [{ value: linux }, 'Coach is visible in screen sharing.', shown],
    [{ error: 'Command cmd_desktop_capabilities is not bound in this program' }, 'Coach is visible in screen sharing.', shown],
    [{ value: { platform: 'macos' } }, 'Coach stays hidden from screen sharing.', ['Private', 'Pellum Coach, private']],
  ]) {
    const { context, page } = await openHud({ cmd_desktop_capabilities: caps, cmd_copilot_surface_status: { value: off } });
    try {
      const v = await view(page);
      assert.equal(v.footer, footer, JSON.stringify(caps));
      assert.deepEqual(v.header, header, JSON.stringify(caps));
    } finally {
      await context.close();
    }
  }
});

test('listening shows the first-use footer until the first suggestion, then the screen sharing line', async () => {
  const { context, page } = await openHud();
  try {
    // Not "private to you": this desktop shows the card in a screen share.
    assert.equal((await view(page)).footer, 'Pause anytime; the meeting keeps going.');
    await deliver(page, 'copilot:nudge', { id: 'n1', kind: 'say', text: 'Ask about the budget', created_ts: new Date().toISOString(), ttl_ms: 60000 });
    await deliver(page, 'copilot:state', listening);
    assert.equal((await view(page)).footer, 'Coach is visible in screen sharing.');
  } finally {
    await context.close();
  }
});

test('state presentations: any case, unknown states, arming and degraded causes', async () => {
  const { context, page } = await openHud();
  try {
    for (const [snap, state, icon, headline] of [
      [{ state: 'LISTENING' }, 'Listening', '∿', 'Listening for a useful moment'],
      [{ state: 'Rebooting' }, 'Degraded', '!', 'Coach is temporarily limited'],
      [{ state: 'Arming', detail: 'Context READY, warming the model' }, 'Arming', '◌', 'Starting your private model'],
      [{ state: 'Arming', detail: '' }, 'Arming', '···', 'Loading meeting context'],
      [{ state: 'Degraded', limitation: 'Ollama: connection refused' }, 'Degraded', '!', 'Coach can’t reach its private model'],
      [{ state: 'Degraded', limitation: 'no past meeting found' }, 'Degraded', '!', 'Past meeting context isn’t available'],
      [{ state: 'Degraded', detail: 'audio stalled' }, 'Degraded', '!', 'Coach isn’t receiving the conversation'],
      [{ state: 'Thinking' }, 'Thinking', '···', 'Considering the latest turn'],
      [{}, 'Off', '—', 'Coach is off'],
    ]) {
      await deliver(page, 'copilot:state', { active: true, ...snap });
      const v = await view(page);
      assert.deepEqual([v.state, v.icon, v.headline], [state, icon, headline], JSON.stringify(snap));
    }
  } finally {
    await context.close();
  }
});

test('a suggestion is shown as text with its kind; nothing in it runs or is translated', async () => {
  const { context, page } = await openHud(
    { cmd_get_ui_language: { value: 'pt-BR' } },
    { storage: { 'orvane.ui.language': 'pt-BR' } },
  );
  const pt = catalogs()['pt-BR'].strings;
  try {
    const now = new Date().toISOString();
    for (const [nudge, want] of [
      [{ id: 'a', kind: 'Hold', text: SENTINEL, sourceChip: 'Agenda', createdTs: now, ttlMs: 60000 }, ['—', 'Hold', SENTINEL, 'From Agenda']],
      [{ id: 'b', kind: 'shout', text: 'Pause', created_ts: now, ttl_ms: 60000 }, ['↑', 'Say', 'Pause', 'From Live transcript']],
    ]) {
      await deliver(page, 'copilot:nudge', nudge);
      await settle(page);
      const v = await view(page);
      // The kind label is ours (translated); the suggestion's own text is not.
      assert.deepEqual(v.nudge.slice(0, 3), [want[0], pt[want[1]], want[2]]);
      assert.equal(v.dismiss, false, 'Dismiss is enabled while a suggestion shows');
    }
    assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#nudge-text *').length), 0);
    assert.equal((await view(page)).pause[0], pt.Pause, 'the card itself is translated');
  } finally {
    await context.close();
  }
});

test('a suggestion with a ten-second life fades to 0.82 and is then dropped back to listening', async () => {
  const { context, page } = await openHud();
  try {
    const created = await page.evaluate(() => new Date().toISOString());
    await deliver(page, 'copilot:nudge', { id: 'n', kind: 'ask', text: 'Who owns this?', created_ts: created, ttl_ms: 10000 });
    const opacity = () => page.evaluate(() => Number(document.getElementById('card').style.getPropertyValue('--nudge-opacity')));
    assert.equal(await opacity(), 1);
    await page.clock.runFor(5000);
    await settle(page);
    assert.ok(Math.abs((await opacity()) - 0.91) < 0.01, String(await opacity()));
    assert.equal(await page.evaluate(() => document.getElementById('card').dataset.age), 'settled');
    await page.clock.runFor(5000);
    await settle(page);
    const v = await view(page);
    assert.deepEqual([v.state, v.nudge, v.dismiss], ['Listening', null, false]);
  } finally {
    await context.close();
  }
});

test('while paused a suggestion does not show; Pause is off while Coach is inactive', async () => {
  const { context, page } = await openHud({
    cmd_copilot_surface_status: { value: { active: true, state: 'Paused', paused: true, nudge: null } },
  });
  try {
    await deliver(page, 'copilot:nudge', { id: 'x', kind: 'say', text: 'Now', created_ts: new Date().toISOString(), ttl_ms: 5000 });
    let v = await view(page);
    assert.deepEqual([v.state, v.nudge, v.dismiss, v.pause], ['Paused', null, false, ['Resume', false]]);
    assert.equal(v.pauseTitle, 'Resume coaching; recording keeps going');
    await deliver(page, 'copilot:state', { active: false, state: 'Listening', paused: false });
    v = await view(page);
    assert.deepEqual(v.pause, ['Pause', true]);
    assert.equal(v.pauseTitle, 'Pause coaching; recording keeps going');
  } finally {
    await context.close();
  }
});

test('Pause and Dismiss: answers are rendered, a failed pause degrades calmly, a failed dismiss keeps the suggestion', async () => {
  const nudge = { id: 'k', kind: 'say', text: 'Summarise', created_ts: new Date('2026-03-02T10:00:01Z').toISOString(), ttl_ms: 60000 };
  const { context, page } = await openHud({
    cmd_copilot_surface_status: { value: { ...listening, state: 'Nudge', nudge } },
    cmd_pause_copilot_surface: { error: 'Coach model server stopped' },
    cmd_dismiss_copilot_nudge: { error: 'busy' },
  });
  try {
    await page.click('#dismiss');
    await until(page, () => document.getElementById('dismiss').textContent === 'Dismiss' && !document.getElementById('dismiss').disabled);
    assert.equal((await view(page)).nudge[2], 'Summarise');
    await page.click('#pause');
    await until(page, () => document.getElementById('state-label').textContent === 'Degraded');
    const v = await view(page);
    assert.equal(v.headline, 'Coach can’t reach its private model');
    assert.equal((await callsOf(page, 'cmd_pause_copilot_surface')).length, 1);
  } finally {
    await context.close();
  }
  const failed = await openHud({ cmd_copilot_surface_status: { error: 'transcript stream closed' } });
  try {
    const v = await view(failed.page);
    assert.deepEqual([v.state, v.headline, v.pause[1]], ['Degraded', 'Coach isn’t receiving the conversation', true]);
  } finally {
    await failed.context.close();
  }
});

test('Dismiss is never disabled: with no suggestion on show it closes Coach, in every state', async () => {
  for (const snap of [
    listening,
    { active: true, state: 'Paused', paused: true, nudge: { id: 'p', kind: 'say', text: 'kept', created_ts: new Date().toISOString(), ttl_ms: 60000 } },
    { active: true, state: 'Degraded', limitation: 'Ollama: connection refused', nudge: null },
    { active: false, state: 'Off', nudge: null },
  ]) {
    const { context, page } = await openHud({
      cmd_copilot_surface_status: { value: snap },
      cmd_dismiss_copilot_nudge: { value: { active: false, state: 'Off', nudge: null } },
    });
    try {
      const before = await page.evaluate(() => [document.getElementById('dismiss').disabled, document.getElementById('dismiss').title]);
      assert.deepEqual(before, [false, 'Close Coach; your recording keeps going'], snap.state);
      await page.click('#dismiss');
      await until(page, () => document.getElementById('state-label').textContent === 'Off');
      assert.equal((await callsOf(page, 'cmd_dismiss_copilot_nudge')).length, 1, snap.state);
      assert.equal((await view(page)).dismiss, false, 'the Off card can still be closed');
    } finally {
      await context.close();
    }
  }
});

test('the card invokes only granted commands and its texts are in both catalogs', () => {
  assertGranted('copilot-hud', ['copilot-hud.html']);
  assertTranslated([
    'Coach',
    'Private',
    'Pellum Coach, private',
    'Pause',
    'Resume',
    'Dismiss',
    'Pausing…',
    'Resuming…',
    'Clearing…',
    'Pause coaching; recording keeps going',
    'Resume coaching; recording keeps going',
    'Dismiss this suggestion',
    'Close Coach; your recording keeps going',
    'Closing…',
    'Shows in screen shares',
    'Pellum Coach, shows in screen shares',
    'Pause anytime; the meeting keeps going.',
    'Arming',
    'Listening',
    'Thinking',
    'Nudge',
    'Paused',
    'Degraded',
    'Off',
    'Coach is visible in screen sharing.',
    'Coach stays hidden from screen sharing.',
    'Private to you · Pause anytime; the meeting keeps going.',
    'Starting your private model',
    'Meeting context is ready. Advice begins in a moment.',
    'Everything stays on this computer while Coach gets ready.',
    'Loading meeting context',
    'Coach is getting the conversation ready before it offers advice.',
    'Listening for a useful moment',
    'Coach stays quiet until there’s something worth saying.',
    'Considering the latest turn',
    'Listening stays active while Coach decides whether to interrupt.',
    'Your recording and transcription continue uninterrupted.',
    'Coaching is paused',
    'Recording and transcription continue. Resume whenever you want advice again.',
    'Only Coach is paused; the meeting keeps going.',
    'Your meeting remains safe and keeps recording.',
    'Fresh advice is ready',
    'Dismiss it when you’re done.',
    'Dismiss clears this suggestion only; Pause stops new coaching.',
    'Coach is off',
    'Start Coach when you want private, in-the-moment guidance.',
    'Past meeting context isn’t available',
    'Coach can’t reach its private model',
    'Coach isn’t receiving the conversation',
    'Coach is temporarily limited',
    'From Live transcript',
    'Say',
    'Ask',
    'Clarify',
    'Hold',
    'Watch',
  ]);
});
