// What the capture-spine tests share (console-status.test.mjs, console-capture.test.mjs):
// the console opened with stand-ins for the header elements another region owns, cues
// recorded instead of played, the other regions' entry points recorded, and the
// missing translations among this region's own texts.
import { openConsole, withStorage } from './console-support.mjs';
import { missingTranslations, setAnswers, calls } from './live-answers.mjs';

// A library of one meeting: an empty one shows the first-run card, which hides the
// capture footer and marks its own activation nudge.
const LIBRARY = [{ path: '/m/standup.md', title: 'Standup', date: '2026-03-02T09:00:00Z', content_type: 'meeting', badges: [] }];

// The header's pill and jobs chip are the shell's markup: a page without them yet gets
// stand-ins. Cues are recorded instead of played; the other regions' entry points are
// recorded too.
export async function openStatusConsole(answers = {}, { storage = {}, start = true } = {}) {
  const opened = await openConsole({ cmd_list_meetings: { value: LIBRARY }, ...answers }, {
    setup: async (page) => {
      await withStorage(storage)(page);
      await page.addInitScript(() => {
        window.__cues = [];
        HTMLMediaElement.prototype.play = function () {
          window.__cues.push(this.src.replace(/^.*\/audio\//, ''));
          return Promise.resolve();
        };
      });
    },
  });
  await opened.page.evaluate(() => {
    const header = document.getElementById('console-header');
    if (!document.getElementById('status-pill')) {
      const pill = document.createElement('span');
      pill.id = 'status-pill';
      pill.textContent = 'idle';
      header.append(pill);
    }
    if (!document.getElementById('jobs-count')) {
      const chip = document.createElement('button');
      const count = document.createElement('span');
      count.id = 'jobs-count';
      count.textContent = '0';
      chip.append('Jobs ', count);
      header.append(chip);
    }
    window.__regions = [];
    for (const name of ['openMeeting', 'loadMeetings', 'openJobsCenter']) {
      window[name] = (...args) => window.__regions.push([name, ...args]);
    }
  });
  if (start) {
    await opened.page.evaluate(() => startStatusPolling());
    await opened.page.clock.runFor(50);
  }
  return opened;
}

// The missing translations among the texts of this region (the rest of the page has
// its own owners).
export async function missingHere(page) {
  const missing = await missingTranslations(page);
  const here = new Set(
    await page.evaluate(() => {
      const out = [];
      const norm = (t) => t.trim().replace(/\s+/g, ' ');
      for (const root of document.querySelectorAll('#capture-bars, #quick-note, #capture-footer, #consent-overlay, #status-pill')) {
        for (const el of [root, ...root.querySelectorAll('*')]) {
          for (const a of ['placeholder', 'title', 'aria-label']) if (el.getAttribute(a)) out.push(norm(el.getAttribute(a)));
          for (const n of el.childNodes) if (n.nodeType === Node.TEXT_NODE && norm(n.nodeValue)) out.push(norm(n.nodeValue));
        }
      }
      return out;
    }),
  );
  return missing.filter((m) => here.has(m.replace(/^[^:]+: /, '')));
}

// One poll now, and the status it reads.
export const poll = async (page) => {
  await page.evaluate(() => pollStatusNow());
  await page.clock.runFor(10);
};
export const show = async (page, status) => {
  await setAnswers(page, { cmd_capture_status: { value: status } });
  await poll(page);
};
export const statusReads = async (page) => (await calls(page, 'cmd_capture_status')).length;
export const regions = (page, name) => page.evaluate((n) => window.__regions.filter((r) => r[0] === n), name);
export const cues = (page) => page.evaluate(() => window.__cues);
export const hidden = (page, sel) => page.locator(sel).evaluate((el) => el.hidden);
