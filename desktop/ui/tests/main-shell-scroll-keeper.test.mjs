// The scroll keeper: a background redraw that shortens the page does not lose the
// person's place (it comes back as the content grows again), while the person's own
// scrolling, scrolls the page asks for and the engine's anchoring are left alone; a
// list is redrawn only when it changed, and the focus stays on the same item.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openMain } from './main-support.mjs';

useBrowser();

// A tall list in Today's view, redrawn the way a background load would.
const tallPage = (page) =>
  page.evaluate(() => {
    const host = document.getElementById('home-view');
    const list = document.createElement('div');
    list.id = 'k-list';
    for (let i = 0; i < 80; i++) {
      const row = document.createElement('p');
      row.textContent = `Row ${i}`;
      row.style.height = '40px';
      list.append(row);
    }
    host.append(list);
  });
const scrollY = (page) => page.evaluate(() => Math.round(window.scrollY));
// Scroll events arrive with the next frame; timers run on the page's clock.
const settle = async (page, ms = 200) => {
  await page.waitForTimeout(30);
  await page.clock.runFor(ms);
  await page.waitForTimeout(30);
};

test('a redraw that shortens the page gets the place back as the content grows again', async () => {
  const { context, page, problems } = await openMain({}, { width: 1000, height: 600 });
  try {
    await tallPage(page);
    await page.evaluate(() => window.scrollTo(0, 1500));
    await settle(page, 1000);
    assert.equal(await scrollY(page), 1500);
    // The list is emptied (the engine clamps the offset), then drawn again later.
    await page.evaluate(() => {
      window.__rows = document.getElementById('k-list').innerHTML;
      document.getElementById('k-list').replaceChildren();
    });
    await settle(page, 100);
    assert.ok((await scrollY(page)) < 1500);
    await page.evaluate(() => {
      const list = document.getElementById('k-list');
      for (let i = 0; i < 80; i++) {
        const row = document.createElement('p');
        row.textContent = `Row ${i}`;
        row.style.height = '40px';
        list.append(row);
      }
    });
    await settle(page, 300);
    assert.equal(await scrollY(page), 1500);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the person, the page and the engine’s anchoring move the place', async () => {
  const { context, page, problems } = await openMain({}, { width: 1000, height: 600 });
  try {
    await tallPage(page);
    // The person's wheel.
    await page.mouse.move(600, 300);
    await page.mouse.wheel(0, 400);
    await settle(page, 1000);
    const afterWheel = await scrollY(page);
    assert.ok(afterWheel > 0, 'the wheel scrolled');
    // A scroll the page asks for lands where it asked.
    await page.evaluate(() => document.querySelector('#k-list p:nth-child(60)').scrollIntoView({ block: 'start' }));
    await settle(page, 1000);
    const asked = await scrollY(page);
    assert.ok(asked > afterWheel + 1000);
    // Content added above: the engine keeps the reference row still; that is accepted.
    const before = await page.evaluate(() => document.querySelector('#k-list p:nth-child(62)').getBoundingClientRect().top);
    await page.evaluate(() => {
      const extra = document.createElement('div');
      extra.style.height = '300px';
      document.getElementById('k-list').prepend(extra);
    });
    await settle(page, 1000);
    const after = await page.evaluate(() => document.querySelector('#k-list p:nth-child(63)').getBoundingClientRect().top);
    assert.ok(Math.abs(after - before) < 2, `the row stayed put (${before} → ${after})`);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('replace redraws only a changed list and gives the focus back to the same item', async () => {
  const { context, page, problems } = await openMain({});
  try {
    const result = await page.evaluate(() => {
      const host = document.createElement('ul');
      host.id = 'k-rows';
      document.getElementById('home-view').append(host);
      const rows = (names) =>
        names.map((name) => {
          const li = document.createElement('li');
          const b = document.createElement('button');
          b.type = 'button';
          b.setAttribute('aria-label', `Open ${name}`);
          b.textContent = name;
          li.append(b);
          return li;
        });
      const out = [];
      out.push(PellumScrollKeeper.replace(host, rows(['Standup', 'Retro']), { n: 2 }));
      const first = host.firstChild;
      host.querySelectorAll('button')[1].focus();
      out.push(PellumScrollKeeper.replace(host, rows(['Standup', 'Retro']), { n: 2 }));
      out.push(host.firstChild === first);
      // Same markup, other data: redrawn.
      out.push(PellumScrollKeeper.replace(host, rows(['Standup', 'Retro']), { n: 3 }));
      out.push(host.firstChild === first);
      out.push(document.activeElement.getAttribute('aria-label'));
      // A new row above: the focus follows its item, not its position.
      out.push(PellumScrollKeeper.replace(host, rows(['Planning', 'Standup', 'Retro']), { n: 3 }));
      out.push(document.activeElement.getAttribute('aria-label'));
      return out;
    });
    assert.deepEqual(result, [true, false, true, true, false, 'Open Retro', true, 'Open Retro']);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
