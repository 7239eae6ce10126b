// The console's list pane against the live mock with the clock paused, shared by its
// files: the meetings it opens with, the pane opened on them, and readers for the calls
// between regions and the texts either catalog lacks.
import { openConsole, NOW } from './console-support.mjs';
import { missingTranslations } from './live-answers.mjs';

export const hoursAgo = (h) => new Date(NOW.getTime() - h * 3600000).toISOString();

export const MEETINGS = [
  { path: '/m/standup.md', title: 'Standup', date: hoursAgo(1), content_type: 'meeting', badges: ['recorded'] },
  { path: '/m/idea.md', title: '', date: hoursAgo(2), content_type: 'memo', badges: [] },
  { path: '/m/pricing.md', title: 'Pricing review', date: hoursAgo(24), content_type: 'meeting', badges: ['prepped', 'debriefed'] },
  { path: '/m/old.md', title: 'Kickoff', date: '2026-02-20T15:05:00Z', content_type: 'dictation', badges: [] },
];

// The page's region globals the other tasks provide, recorded instead.
export async function recordRegionCalls(page) {
  await page.evaluate(() => {
    window.__region = [];
    for (const name of ['openMeeting', 'openRecallOnMeeting', 'openRecall', 'restoreRecallPhase', 'startMeetingRecording']) {
      window[name] = (...args) => {
        window.__region.push([name, ...args]);
        return Promise.resolve(true);
      };
    }
  });
}

// The catalogs' gaps among the texts of the list pane's library (the rest of the page
// belongs to other regions).
export async function libraryUntranslated(page) {
  const mine = await page.evaluate(() => {
    const texts = new Set();
    const norm = (t) => t.trim().replace(/\s+/g, ' ');
    for (const root of document.querySelectorAll('#list-header-library, #meeting-list-region')) {
      for (const n of root.querySelectorAll('*')) {
        for (const a of ['placeholder', 'title', 'aria-label']) if (n.getAttribute(a)) texts.add(norm(n.getAttribute(a)));
        for (const c of n.childNodes) if (c.nodeType === 3 && norm(c.nodeValue)) texts.add(norm(c.nodeValue));
      }
    }
    return [...texts];
  });
  return (await missingTranslations(page)).filter((m) => mine.includes(m.replace(/^[^:]+: /, '')));
}

// The list region scrolls within a fixed height, as the pane gives it, and as the
// program's WebKit scrolls it: without Chromium's scroll anchoring, which would keep a
// row in place by itself when something is drawn above it.
export const fixRegionHeight = (page, px) =>
  page.evaluate((h) => {
    const region = document.getElementById('meeting-list-region');
    region.style.height = `${h}px`;
    region.style.flex = 'none';
    region.style.overflowAnchor = 'none';
  }, px);

// Runs what the console's start-up runs for the library: the setup state, then the list.
export async function startLibrary(page) {
  await page.evaluate(() => refreshSetupState().then(() => loadMeetings()));
  await page.clock.runFor(50);
}

export async function library(answers = {}, options = {}) {
  const opened = await openConsole(answers, options);
  await recordRegionCalls(opened.page);
  await startLibrary(opened.page);
  return opened;
}
