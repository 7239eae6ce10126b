// The shared scripts that touch a page, in chromium on the root page: an error shown
// as text with its details behind "Show details" and their copy button, the legal
// links opened through the desktop, and the clock's hour cycle asked once at load.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { invoked, open, useBrowser } from './harness.mjs';
import { caseAnswers, openLive, reloadWith } from './live-answers.mjs';

useBrowser();

const renderInto = (page, error, withExtra = false) =>
  page.evaluate(
    ([error, withExtra]) => {
      const box = document.createElement('div');
      box.id = 'err';
      document.body.append(box);
      const extra = document.createElement('button');
      extra.textContent = 'Retry';
      window.PellumErrors.render(box, error, withExtra ? [extra] : undefined);
      return {
        tags: [...box.children].map((c) => c.tagName.toLowerCase()),
        text: box.querySelector('span').textContent,
        summary: box.querySelector('details.error-details > summary')?.textContent ?? null,
        line: box.querySelector('details p.small')?.textContent ?? null,
      };
    },
    [error, withExtra],
  );

test('a shaped error shows its sentence, extra nodes and its details; free text shows no details', async () => {
  const { context, page, problems } = await open('main', 'index.html');
  try {
    const shaped = await renderInto(
      page,
      { code: 'model_missing', message: 'The model is missing.', id: 42, detail: 'whisper base. Run `pellum setup --model base`' },
      true,
    );
    assert.deepEqual(shaped, {
      tags: ['span', 'button', 'details'],
      text: 'The model is missing.',
      summary: 'Show details',
      line: 'model_missing · id 42 · whisper base.',
    });
    const noId = await renderInto(page, { code: 'busy', message: 'The microphone is busy.', detail: '' });
    assert.equal(noId.line, 'busy');
    const free = await renderInto(page, 'The microphone is busy.');
    assert.deepEqual(free.tags, ['span']);
    // Outside text is shown as text, never as markup.
    const sentinel = '<img src=x id=boom><script>window.__ran=1</script>';
    const marked = await renderInto(page, { code: 'x', message: sentinel });
    assert.equal(marked.text, sentinel);
    assert.equal(await page.evaluate(() => [document.getElementById('boom'), window.__ran ?? null]).then(String), ',');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('"Copy details" copies the line and says so, or says it could not', async () => {
  for (const [allowed, label] of [
    [true, 'Copied'],
    [false, 'Couldn’t copy'],
  ]) {
    const { context, page } = await open('main', 'index.html');
    try {
      if (allowed) await context.grantPermissions(['clipboard-read', 'clipboard-write']);
      else
        await page.evaluate(() =>
          Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('no')) } }),
        );
      await renderInto(page, { code: 'c1', message: 'Nope.', id: 'abc' });
      await page.click('#err summary');
      await page.click('#err button.text-button');
      await page.waitForFunction((l) => document.querySelector('#err button.text-button').textContent === l, label, {
        timeout: 30000,
      });
      if (allowed) assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'c1 · id abc');
    } finally {
      await context.close();
    }
  }
});

test('legal links open through the desktop, and show their address when that fails', async () => {
  const cases = [
    { answer: { value: null }, which: 'privacy', text: 'Privacy', url: /^https:\/\/.+\/privacy\/$/ },
    { answer: { error: 'Command cmd_open_meeting_url is not bound in this program' }, which: 'terms', text: /\/terms\/$/, url: /\/terms\/$/ },
  ];
  const { context, page } = await openLive('main', 'index.html', {}, caseAnswers);
  try {
    for (const c of cases) {
      await reloadWith(page, { cmd_open_meeting_url: c.answer });
      await page.evaluate((which) => {
        const a = document.createElement('a');
        a.href = '#elsewhere';
        a.dataset.legal = which;
        a.innerHTML = `<span>${which === 'privacy' ? 'Privacy' : 'Terms'}</span>`;
        document.body.append(a);
      }, c.which);
      await page.click('[data-legal] span');
      const calls = await invoked(page, 'cmd_open_meeting_url');
      assert.equal(calls.length, 1);
      assert.match(calls[0].args.url, c.url);
      const shown = () => page.evaluate(() => document.querySelector('[data-legal]').textContent);
      if (typeof c.text === 'string') assert.equal(await shown(), c.text);
      else {
        await page.waitForFunction(() => !/^Terms$/.test(document.querySelector('[data-legal]').textContent), null, {
          timeout: 30000,
        });
        assert.match(await shown(), c.text);
        assert.doesNotMatch(await shown(), /^https:/);
      }
      assert.equal(new URL(page.url()).hash, '', 'the page did not follow the link');
    }
  } finally {
    await context.close();
  }
});

test('the clock follows the hour cycle the desktop reports, and keeps the default on an error', async () => {
  const cases = [
    [{ value: 'h23' }, '15:07', true],
    [{ value: 'h11' }, '3:07 PM', false],
    [{ error: 'no' }, '3:07 PM', false],
  ];
  const { context, page } = await openLive('main', 'index.html', {}, async (p) => {
    await caseAnswers(p);
    await p.addInitScript(() => {
      window.__clockEvents = 0;
      window.addEventListener('pellum:clock', () => window.__clockEvents++);
    });
  });
  try {
    for (const [answer, want, event] of cases) {
      await reloadWith(page, { cmd_clock_hour_cycle: answer });
      if (event) await page.waitForFunction(() => window.__clockEvents > 0, null, { timeout: 30000 });
      const got = await page.evaluate(() => [window.PellumDuration.clock(new Date(2026, 0, 5, 15, 7)), window.__clockEvents]);
      assert.deepEqual(got, [want, event ? 1 : 0], JSON.stringify(answer));
      assert.equal((await invoked(page, 'cmd_clock_hour_cycle')).length, 1);
    }
  } finally {
    await context.close();
  }
});
