// The dashboard's page in a real browser (Debian's chromium, headless, driven by
// playwright-core) against the real `pellum dashboard` on a fixture library, with the
// page's clock fixed: the metrics, the sections and their date groups, "more
// meetings", the empty state, the missing-folder banner, a title that is markup shown
// as text, a click that opens the note through a stand-in `xdg-open`, and the load
// error without the token.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const binary = process.env.PELLUM_BINARY;
const executablePath = process.env.CHROMIUM || '/usr/bin/chromium';
const now = new Date('2026-03-12T12:00:00Z');

let browser;
const running = [];
const homes = [];

before(async () => {
  browser = await chromium.launch({
    executablePath,
    headless: true,
    args: ['--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu'],
  });
});

after(async () => {
  for (const child of running) child.kill('SIGTERM');
  if (browser) await browser.close();
  for (const root of homes) fs.rmSync(root, { recursive: true, force: true });
});

// A temporary home with its own data folder, settings, meetings folder and opener.
function makeHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-dashboard-page-'));
  homes.push(root);
  const meetings = path.join(root, 'meetings');
  fs.mkdirSync(path.join(root, 'data'), { recursive: true });
  fs.mkdirSync(path.join(root, 'bin'));
  const opened = path.join(root, 'opened.log');
  fs.writeFileSync(path.join(root, 'bin', 'xdg-open'), `#!/bin/sh\nprintf '%s:%s\\n' "$#" "$1" >> '${opened}'\n`,
                   { mode: 0o755 });
  const home = { root, meetings, opened, config: path.join(root, 'config.toml') };
  useMeetings(home, meetings);
  return home;
}

function useMeetings(home, folder) {
  fs.writeFileSync(home.config, `output_dir = "${folder}"\n`);
}

// A note every reader takes: the front matter given, with a type when it gives none.
function writeNote(home, name, frontmatter, body = 'Body text.\n') {
  const file = path.join(home.meetings, name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const typed = /^type:/m.test(frontmatter) ? frontmatter : `${frontmatter}type: meeting\n`;
  fs.writeFileSync(file, `---\n${typed}---\n\n${body}`);
  return fs.realpathSync(file);
}

// Starts the dashboard and resolves with its address once it announces it.
function startDashboard(home) {
  const child = spawn(binary, ['dashboard', '--no-open', '--port', '0'], {
    env: {
      HOME: home.root,
      ORVANE_DATA_DIR: path.join(home.root, 'data'),
      ORVANE_HOME: path.join(home.root, 'data'),
      ORVANE_CONFIG_PATH: home.config,
      XDG_CONFIG_HOME: path.join(home.root, '.config'),
      XDG_DATA_HOME: path.join(home.root, '.local', 'share'),
      XDG_STATE_HOME: path.join(home.root, '.local', 'state'),
      XDG_CACHE_HOME: path.join(home.root, '.cache'),
      PATH: `${path.join(home.root, 'bin')}:/usr/bin:/bin`,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  running.push(child);
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`no address announced: ${seen}`)), 30000);
    child.stderr.on('data', (chunk) => {
      seen += chunk;
      const match = seen.match(/Pellum dashboard: (http:\/\/127\.0\.0\.1:\d+\/)#([0-9a-f]{64})\n/);
      if (match) {
        clearTimeout(timer);
        resolve({ base: match[1], token: match[2], url: `${match[1]}#${match[2]}` });
      }
    });
    child.on('exit', (code) => reject(new Error(`dashboard ended (${code}): ${seen}`)));
  });
}

async function openPage(url) {
  const context = await browser.newContext({ timezoneId: 'UTC', locale: 'en-US' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.clock.setFixedTime(now);
  await page.goto(url);
  return { page, context, errors };
}

async function openedLines(home, count) {
  for (let i = 0; i < 300; i++) {
    const text = fs.existsSync(home.opened) ? fs.readFileSync(home.opened, 'utf8') : '';
    const lines = text.split('\n').filter(Boolean);
    if (lines.length >= count) return lines;
    await new Promise((r) => setTimeout(r, 50));
  }
  return [];
}

const markupTitle = '<img src=x onerror="window.__ran=1">';

function fixtureLibrary(home) {
  const notes = {};
  notes.standup = writeNote(home, 'standup.md',
    'title: Standup\ndate: 2026-03-12T09:05:00Z\nduration: "45:30"\ntags: [roadmap, hiring]\n' +
    'attendees: [Ann, Bo]\nspeaker_map:\n  - {speaker_label: SPEAKER_1, name: Ann, confidence: high, source: llm}\n' +
    '  - {speaker_label: SPEAKER_2, name: Bo, confidence: high, source: llm}\n' +
    'decisions:\n  - text: Ship v2\n  - text: Hire a designer\n' +
    'action_items:\n  - task: Write the brief\n    assignee: Ann\n    due: 2026-03-01\n    status: open\n' +
    '  - task: Book the room\n    assignee: Bo\n    status: Done\n  - task: Send notes\n    assignee: Ann\n' +
    '    due: 2026-04-01\n    status: open\n',
    '# Standup\nWe talked about the launch.\n');
  notes.markup = writeNote(home, 'markup.md', `title: '${markupTitle}'\ndate: 2026-03-11T15:30:00Z\ntags: [roadmap]\n`);
  writeNote(home, 'planning.md', 'title: Planning\ndate: 2026-03-09T10:00:00Z\n' +
    'speaker_map:\n  - {speaker_label: SPEAKER_1, name: Cy, confidence: high, source: llm}\n');
  writeNote(home, 'retro.md', 'title: Retro\ndate: 2026-03-03T10:00:00Z\n');
  for (let day = 20; day >= 14; day--)
    writeNote(home, `feb-${day}.md`, `title: February ${day}\ndate: 2026-02-${day}T10:00:00Z\n`);
  writeNote(home, 'older.md', 'title: Older\ndate: 2025-01-15T10:00:00Z\n');
  writeNote(home, 'idea.md', 'title: Idea\ntype: memo\ndate: 2026-03-10T08:00:00Z\nduration: 1m 30s\n');
  return notes;
}

test('the populated view: metrics, sections, date groups and more meetings', async () => {
  const home = makeHome();
  fixtureLibrary(home);
  const address = await startDashboard(home);
  const { page, context, errors } = await openPage(address.url);
  await page.locator('#view').waitFor({ state: 'visible' });

  assert.equal(await page.title(), 'Pellum — Meeting Intelligence');
  assert.equal(await page.locator('#loading').isHidden(), true);
  assert.equal(await page.locator('#banner').isHidden(), true);
  assert.equal(await page.textContent('#stat-meetings'), '12');
  assert.equal(await page.textContent('#stat-memos'), '1');
  assert.equal(await page.textContent('#stat-hours'), '47m');
  assert.equal(await page.textContent('#stat-people'), '3');
  assert.equal(await page.textContent('#summary'), '13 recordings \u00b7 47m captured');

  const tile = async (id) => [await page.textContent(`#${id} .value`), await page.textContent(`#${id} .context`)];
  assert.deepEqual(await tile('metric-decisions'), ['2', 'across 12 meetings']);
  assert.deepEqual(await tile('metric-open'), ['2', '1 overdue']);
  assert.deepEqual(await tile('metric-people'), ['3', 'in conversation']);
  assert.deepEqual(await tile('metric-overdue'), ['1', 'needs attention']);
  assert.equal(await page.locator('#metric-overdue .value').evaluate((e) => e.classList.contains('alert')), true);

  // Recent Meetings: the first ten under their date headings, then the control.
  const groups = () => page.locator('#meetings .group').allTextContents();
  assert.deepEqual(await groups(), ['Today', 'Yesterday', 'This Week', 'Last Week', 'February 2026']);
  assert.equal(await page.locator('#meetings .row').count(), 10);
  assert.equal(await page.textContent('#meetings h3 .count'), '12');
  const first = page.locator('#meetings .row').first();
  assert.equal(await first.locator('.when').innerHTML(), 'Mar 12<br>9:05');
  assert.equal(await first.locator('.title').textContent(), 'Standup');
  assert.equal(await first.locator('.meta').textContent(), '45:30 \u00b7 2 speakers');
  assert.deepEqual(await first.locator('.tag').allTextContents(), ['2 decisions', '3 actions']);
  assert.equal(await first.getAttribute('title'), '# StandupWe talked about the launch.');
  assert.equal(await first.getAttribute('tabindex'), '0');
  await page.getByRole('button', { name: '2 more meetings' }).click();
  assert.equal(await page.locator('#meetings .row').count(), 12);
  assert.deepEqual((await groups()).slice(-2), ['February 2026', 'January 2025']);

  // Voice memos, decisions, topics and actions.
  assert.deepEqual(await page.locator('#memos .row .title').allTextContents(), ['Idea']);
  assert.deepEqual(await page.locator('#memos .row .tag').allTextContents(), ['memo']);
  assert.deepEqual(await page.locator('#decisions .decision-item > div:first-child').allTextContents(),
                   ['Ship v2', 'Hire a designer']);
  assert.equal(await page.locator('#decisions .item-meta').first().textContent(), 'Mar 12 \u00b7 Standup');
  assert.deepEqual(await page.locator('#topics .topic span:first-child').allTextContents(), ['roadmap', 'hiring']);
  assert.deepEqual(await page.locator('#topics .bar').evaluateAll((bars) => bars.map((b) => b.style.width)),
                   ['80px', '40px']);
  assert.deepEqual(await page.locator('#actions .task').allTextContents(),
                   ['Write the brief', 'Send notes', 'Book the room']);
  assert.equal(await page.locator('#actions .action-item.overdue .item-meta').textContent(),
               'Mar 12 \u00b7 Standup \u00b7 overdue');
  assert.equal(await page.locator('#actions .action-item.done .task').textContent(), 'Book the room');
  assert.equal(await page.textContent('#actions h3 .count'), '2');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a title that is markup shows as text, and a click opens the note with the token', async () => {
  const home = makeHome();
  const notes = fixtureLibrary(home);
  const address = await startDashboard(home);
  const { page, context, errors } = await openPage(address.url);
  await page.locator('#view').waitFor({ state: 'visible' });

  const row = page.locator('#meetings .row').nth(1);
  assert.equal(await row.locator('.title').textContent(), markupTitle);
  assert.equal(await page.locator('#meetings img').count(), 0);
  assert.equal(await page.evaluate(() => window.__ran), undefined);

  const posted = page.waitForRequest((r) => r.url().includes('/api/open'));
  await row.click();
  const request = await posted;
  assert.equal(request.method(), 'POST');
  assert.equal(request.headers()['x-pellum-token'], address.token);
  assert.equal(new URL(request.url()).searchParams.get('path'), notes.markup);
  assert.equal((await request.response()).status(), 200);
  assert.deepEqual(await openedLines(home, 1), [`1:${notes.markup}`]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('only memos: the view with no meetings yet', async () => {
  const home = makeHome();
  writeNote(home, 'idea.md', 'title: Idea\ntype: memo\ndate: 2026-03-10T08:00:00Z\n');
  const address = await startDashboard(home);
  const { page, context } = await openPage(address.url);
  await page.locator('#view').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#meetings .none'), 'No meetings yet.');
  assert.deepEqual(await page.locator('#memos .row .title').allTextContents(), ['Idea']);
  assert.equal(await page.textContent('#decisions .none'), 'No decisions extracted yet.');
  assert.equal(await page.textContent('#topics .none'), 'Topics appear as you tag meetings.');
  assert.equal(await page.textContent('#actions .none'), 'No open action items.');
  assert.deepEqual(await page.locator('.metric .context').allTextContents(), ['', 'all clear', '', '']);
  await context.close();
});

test('an empty folder shows the empty state; a missing one adds the banner', async () => {
  const empty = makeHome();
  fs.mkdirSync(empty.meetings, { recursive: true });
  let address = await startDashboard(empty);
  let { page, context } = await openPage(address.url);
  await page.locator('#empty').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#empty h2'), 'Your conversation memory starts here.');
  assert.equal(await page.textContent('#empty pre'), '$ pellum record\n$ pellum dictate\n$ pellum watch');
  assert.equal(await page.locator('#banner').isHidden(), true);
  assert.equal(await page.locator('#view').isHidden(), true);
  await context.close();

  const missing = makeHome();
  const gone = path.join(missing.root, 'gone');
  useMeetings(missing, gone);
  address = await startDashboard(missing);
  ({ page, context } = await openPage(address.url));
  await page.locator('#empty').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#banner'),
               `\u26a0 Meetings directory not found: ${gone}. Using default ~/meetings/.`);
  assert.equal(await page.textContent('#stat-meetings'), '\u2014');
  await context.close();
});

test('without the token the page shows the load error', async () => {
  const home = makeHome();
  fixtureLibrary(home);
  const address = await startDashboard(home);
  const { page, context } = await openPage(address.base);
  await page.locator('#banner').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#banner'), '\u26a0 Failed to load: HTTP 403');
  assert.equal(await page.locator('#empty').isVisible(), true);
  assert.equal(await page.locator('#loading').isHidden(), true);
  await context.close();
});
