// The shared page scripts evaluated without a page (as the tray's twin reads the
// duration cases): durations against the shared cases, error sentences without
// commands, paths or codes, note line times and the cloud state in words. The
// recall contract's type file is checked against the JSON it comes from.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { importsOf, pageModule, uiDir } from './page-modules.mjs';
import { contractsDir, renderRecallChatDts } from './recall-dts.mjs';

test('the countdown gives every shared case its expected text', async () => {
  const { PellumDuration } = await pageModule('duration.js');
  const cases = JSON.parse(fs.readFileSync(path.join(uiDir, 'contracts', 'duration-cases.json'), 'utf8'));
  assert.equal(cases.length, 23);
  for (const c of cases) {
    assert.equal(
      PellumDuration.countdown(c.seconds, { ongoing: c.ongoing, compact: c.compact }),
      c.expected,
      JSON.stringify(c),
    );
  }
  assert.equal(PellumDuration.countdown(Number.NaN), '');
});

test('elapsed times, day labels, clock times and starts-in texts', async () => {
  const { PellumDuration: D } = await pageModule('duration.js');
  assert.deepEqual([4503, 5, 0, -3, 59.9, 'x'].map(D.elapsed), ['1:15:03', '0:05', '0:00', '0:00', '0:59', '0:00']);
  const now = new Date(2026, 0, 5, 10, 0); // a Monday
  assert.deepEqual(
    [new Date(2026, 0, 5, 23, 59), new Date(2026, 0, 4, 9), new Date(2026, 0, 6, 0, 1), new Date(2026, 0, 8, 9), new Date(2026, 0, 20, 9)].map(
      (d) => D.dayLabel(d, now),
    ),
    ['Today', 'Today', 'Tomorrow', 'Thu', 'Jan 20'],
  );
  assert.equal(D.clock('not a date'), '');
  assert.equal(D.startsIn('not a date', now), '');
  D.setHourCycle('h23');
  assert.equal(D.clock(new Date(2026, 0, 5, 15, 7)), '15:07');
  D.setHourCycle('h12');
  assert.equal(D.clock(new Date(2026, 0, 5, 15, 7)), '3:07 PM');
  D.setHourCycle('h99');
  assert.equal(D.clock(new Date(2026, 0, 5, 15, 7)), '3:07 PM', 'an unknown cycle keeps the last one');
  assert.equal(D.startsIn(new Date(2026, 0, 5, 10, 45), now), 'in 45 min');
  assert.equal(D.startsIn(new Date(2026, 0, 5, 22, 0), now), 'in 12h');
  assert.equal(D.startsIn(new Date(2026, 0, 6, 9, 0), now), 'Tomorrow 9:00 AM');
});

test('error sentences lose the commands they tell the reader to run', async () => {
  const { PellumErrors: E } = await pageModule('user-errors.js');
  const generic = E.GENERIC_ERROR;
  const cases = [
    // an engine's "rm" then own setup command: the clause goes, the rest stays
    [
      'The base model looks truncated. A previous download was probably interrupted. Fix: rm "models/base.bin" && pellum setup --model base',
      'The base model looks truncated. A previous download was probably interrupted.',
    ],
    // nothing else left: the generic sentence
    ['Fix: rm "models/base.bin" && pellum setup --model base', generic],
    // a directive word and a backtick command: removed whole, the word included
    ['The model is missing. Run `pellum setup --model base` and try again.', 'The model is missing.'],
    ['Recording failed; execute `orvane record --intent call`.', 'Recording failed;'],
    // "Try again." directly above a multi-line command goes with it
    ['Download failed.\nTry again.\n`pellum setup\n  --model base`', 'Download failed.'],
    // "Try again." before prose stays
    ['Download failed. Try again.\nThe network was down.', 'Download failed. Try again.\nThe network was down.'],
    // a command on its own line, an explicit argument, a path to the program
    ['Pellum is not ready.\npellum setup', 'Pellum is not ready.'],
    ['The recorder stopped. pellum record --intent call', 'The recorder stopped.'],
    ['Start it with ./bin/pellum live now.', 'Start it with'],
    // spoken quotes after a directive word are looked into
    ['Setup is incomplete. Run "pellum setup --model base".', 'Setup is incomplete.'],
    // prose that names the program or a verb without telling anyone to run it stays
    ['Use the pellum app to record a call.', 'Use the pellum app to record a call.'],
    ['Pellum record failed to start because the microphone is busy.', 'Pellum record failed to start because the microphone is busy.'],
    ['Don’t remove the file; it is needed.', 'Don’t remove the file; it is needed.'],
    // terminal colours are stripped before anything else
    ['\u001b[31mModel missing.\u001b[0m Run pellum setup', 'Model missing.'],
    // the old name becomes the new one
    ['Orvane could not reach the calendar.', 'Pellum could not reach the calendar.'],
  ];
  for (const [input, want] of cases) assert.equal(E.text(input), want, input);
});

test('technical texts become the generic sentence; plain ones and shaped records pass', async () => {
  const { PellumErrors: E } = await pageModule('user-errors.js');
  const technical = [
    'Could not open /home/ana/.pellum/config.json',
    'Could not open /Users/ana/notes.md',
    'The provider answered HTTP 503',
    'thread panicked at src/main.rs',
    'engine \'whisper\' produced nothing',
    'Bad key sk-ant-abcdef123456 rejected',
    'error sending request for url',
    'ENOENT while reading',
    'value was undefined',
    'code 0xdeadbeef',
    '{"error":"x"}',
    'Failed: [object Object]',
  ];
  for (const t of technical) {
    assert.equal(E.looksTechnical(t), true, t);
    assert.equal(E.text(t), E.GENERIC_ERROR, t);
  }
  const plain = ['The microphone is busy.', 'HTTP is fine', 'Try again in a minute.', 'Call in 5 minutes'];
  for (const t of plain) assert.equal(E.text(t), t, t);
  assert.equal(E.text({ code: 'mic_busy', message: 'The microphone is busy.' }), 'The microphone is busy.');
  assert.equal(E.text(new Error('Disk is full.')), 'Disk is full.');
  for (const odd of [null, undefined, 42, {}, [], '', '   ']) assert.equal(E.text(odd), E.GENERIC_ERROR, String(odd));
  assert.equal(E.isShaped({ code: 'x', message: 'y' }), true);
  assert.equal(E.isShaped({ code: 'x' }), false);
  assert.equal(E.isShaped('x'), false);
  // A clean function sees what is left and the original, for technical or stripped text.
  const seen = [];
  assert.equal(
    E.text('Failed at /Users/ana/x', (safe, first) => (seen.push([safe, first]), 'Could not open the file.')),
    'Could not open the file.',
  );
  assert.deepEqual(seen, [['Failed at /Users/ana/x', 'Failed at /Users/ana/x']]);
});

test('note line times: parse, serialize, restamp after edits, prep and labels', async () => {
  const { PellumNoteTimes: N } = await pageModule('note-times.js');
  const parsed = N.parse('[before] agenda\n[4:23] first point\n[75:03]no space\nplain\n[4:2] short\n[x] bracket');
  assert.deepEqual(
    { value: parsed.value, stamps: [...parsed.stamps] },
    {
      value: 'agenda\nfirst point\nno space\nplain\n[4:2] short\n[x] bracket',
      stamps: ['before', '4:23', '75:03', '', '', ''],
    },
  );
  assert.equal(N.serialize('a\n\nb\nc', ['0:05', '0:06', '', 'before']), '[0:05] a\n\nb\n[before] c');
  assert.deepEqual([5, 4503, -1, 59.7].map(N.clock), ['0:05', '75:03', '0:00', '0:59']);

  // Two lines, the first stamped; the second edited and a third added.
  const before = 'first\nsecond';
  const stamps = ['0:05', ''];
  assert.deepEqual([...N.restamp(before, stamps, 'first\nsecond, edited\nthird', '1:10')], ['0:05', '1:10', '1:10']);
  assert.deepEqual([...N.restamp(before, stamps, 'first\nsecond, edited\nthird', null)], ['0:05', '', '']);
  // An emptied line loses its stamp; an unchanged bottom keeps its own after an insert.
  assert.deepEqual([...N.restamp('a\nb\nc', ['0:01', '0:02', '0:03'], 'a\n\nc', '0:09')], ['0:01', '', '0:03']);
  assert.deepEqual([...N.restamp('a\nc', ['0:01', '0:03'], 'a\nb\nc', '0:09')], ['0:01', '0:09', '0:03']);
  // A line edited in place keeps its time.
  assert.deepEqual([...N.restamp('a\nb', ['0:01', '0:02'], 'a\nbe', '0:09')], ['0:01', '0:02']);

  assert.deepEqual([...N.asPrep('x\n\ny', ['', '', '0:04'])], ['before', '', '0:04']);
  assert.deepEqual([...N.labels(['before', 'before', '3:00', ''])], ['Prep', '', '3:00', '']);

  // The stored text to and from a detail's Notes section, by the program's rule.
  const notes = (content) => ({ heading: 'Notes', display_heading: 'Notes', content });
  const detail = { sections: [{ heading: 'Summary', content: '- not hers' }, notes('- [0:05] a\n\n-\n* b\n  - c ')] };
  assert.equal(N.fromDetail(detail), '[0:05] a\nb\nc');
  assert.equal(N.fromDetail({}), '');
  N.intoDetail(detail, '[0:05] a\n\nb\n- d');
  assert.deepEqual(detail.sections[1], notes('- [0:05] a\n- b\n- d'));
  const bare = { sections: [{ heading: 'Summary', content: 'x' }] };
  N.intoDetail(bare, 'first');
  assert.deepEqual(bare.sections.map((s) => s.heading), ['Notes', 'Summary'], 'a note without one gets it first');
  assert.equal(N.fromDetail(bare), 'first');
});

test('the cloud sync state in words', async () => {
  const { PellumCloudWords: C } = await pageModule('cloud-words.js');
  const now = Date.parse('2026-01-05T10:00:00Z');
  const cases = [
    [{ indicator: { kind: 'pending', notes: 1 } }, 'warn', '1 note waiting to sync', '1 note waiting to sync'],
    [{ indicator: { kind: 'pending', notes: 3 } }, 'warn', '3 notes waiting to sync', '3 notes waiting to sync'],
    [{ indicator: { kind: 'signed_out' } }, 'off', '', 'Not signed in'],
    [{ indicator: { kind: 'signing_in' } }, 'busy', 'Signing in…', 'Signing in…'],
    [{ indicator: { kind: 'sync_off' } }, 'off', 'Signed in · Sync off', 'Signed in · Sync off'],
    [{ indicator: { kind: 'syncing', notes: 2 } }, 'busy', 'Syncing 2 notes…', 'Syncing 2 notes…'],
    [{ indicator: { kind: 'syncing', notes: 0 } }, 'busy', 'Syncing…', 'Syncing…'],
    [
      { indicator: { kind: 'up_to_date', at: '2026-01-05T09:55:00Z' }, standalone_notes: false },
      'ok',
      'Meeting notes up to date · 5 min ago',
      'Meeting notes up to date · 5 min ago',
    ],
    [{ indicator: { kind: 'up_to_date', at: 'garbage' }, standalone_notes: true }, 'ok', 'Up to date', 'Up to date'],
    [
      { indicator: { kind: 'offline', pending: 1 } },
      'warn',
      'Offline · will sync later',
      'Offline · will sync when you’re back (1 change waiting)',
    ],
    [{ indicator: { kind: 'offline' } }, 'warn', 'Offline · will sync later', 'Offline · will sync when you’re back'],
    [{ indicator: { kind: 'error' } }, 'error', 'Sync didn’t finish', 'Pellum couldn’t sync your notes this time.'],
    [
      { indicator: { kind: 'error' }, sync_error: { code: 'net', message: 'Sync failed: HTTP 502' } },
      'error',
      'Sync didn’t finish',
      'Something went wrong. Pellum saved the details.',
    ],
    [{ indicator: { kind: 'unavailable' } }, 'off', '', ''],
    [{ indicator: { kind: 'martian' } }, 'off', '', ''],
    [{}, 'off', '', ''],
    [null, 'off', '', ''],
  ];
  for (const [status, tone, line, long] of cases) {
    assert.deepEqual({ ...C.describe(status, now) }, { tone, line, long }, JSON.stringify(status));
  }
  assert.deepEqual(
    ['2026-01-05T09:59:50Z', '2026-01-05T09:30:00Z', '2026-01-05T07:00:00Z', '2026-01-05T10:05:00Z', 'nope', ''].map((t) =>
      C.ago(t, now),
    ),
    ['just now', '30 min ago', '3 h ago', 'just now', '', ''],
  );
  assert.notEqual(C.ago('2026-01-01T10:00:00Z', now), '');
  assert.deepEqual(['google', 'email', 'apple', undefined].map(C.methodText), ['Google account', 'Email sign-in', '', '']);
});

test('the recall chat type file is the one generated from its JSON contract', () => {
  const contract = JSON.parse(fs.readFileSync(path.join(contractsDir, 'recall-chat.json'), 'utf8'));
  assert.deepEqual(Object.keys(contract.types), ['text', 'thinking', 'stream_event', 'assistant', 'result']);
  assert.match(contract.description, /Recall wire contract/);
  assert.equal(fs.readFileSync(path.join(contractsDir, 'recall-chat.d.ts'), 'utf8'), renderRecallChatDts(contract));
});

// The pages' scripts as the pages name them: every page file (the tests aside) with the
// scripts it links, classic or module, and its inline blocks.
function pageFiles() {
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory() && !['tests', 'vendor', 'node_modules'].includes(entry.name)) walk(full);
      else if (entry.name.endsWith('.html')) found.push(full);
    }
  };
  walk(uiDir);
  return found.map((file) => {
    const html = fs.readFileSync(file, 'utf8');
    const tags = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)].map(([, attrs, body]) => ({
      module: /\btype="module"/.test(attrs),
      src: /\bsrc="([^"]+)"/.exec(attrs)?.[1] ?? null,
      body,
    }));
    return { page: path.relative(uiDir, file), dir: path.dirname(file), tags };
  });
}

const ownScript = (file) => file.startsWith(uiDir + path.sep) && !file.includes(`${path.sep}vendor${path.sep}`);

// Every module a page loads, with what it imports, and the classic scripts it links.
function loadedScripts() {
  const modules = new Set();
  const classic = [];
  const follow = (file) => {
    if (modules.has(file)) return;
    modules.add(file);
    for (const spec of importsOf(fs.readFileSync(file, 'utf8'))) follow(path.resolve(path.dirname(file), spec));
  };
  for (const { page, dir, tags } of pageFiles()) {
    for (const tag of tags) {
      if (tag.src && tag.module) follow(path.resolve(dir, tag.src));
      else if (tag.src) classic.push([path.resolve(dir, tag.src), page]);
      else if (tag.module) for (const spec of importsOf(tag.body)) follow(path.resolve(dir, spec));
    }
  }
  return { modules, classic };
}

test('the pages load their own scripts as modules; the vendor libraries alone stay classic', () => {
  const { modules, classic } = loadedScripts();
  const wrong = classic.filter(([file]) => ownScript(file)).map(([file, page]) => `${page}: ${path.relative(uiDir, file)}`);
  assert.deepEqual(wrong, [], 'linked as a classic script');
  const inline = pageFiles().flatMap(({ page, tags }) => tags.filter((t) => !t.src && !t.module && t.body.trim()).map(() => page));
  assert.deepEqual(inline, [], 'an inline classic script');
  for (const file of modules) assert.ok(fs.existsSync(file), `${path.relative(uiDir, file)} is imported but missing`);
  assert.ok(modules.has(path.join(uiDir, 'scripts', 'bridge.js')), 'the bridge is loaded');
});

// The names declared at the top of each file, with the files declaring each twice or more.
function declaredTwice(files) {
  const owners = new Map();
  for (const file of files) {
    const source = fs.readFileSync(file, 'utf8');
    for (const m of source.matchAll(/^(?:export\s+)?(?:async\s+)?(?:function\*?|const|let|var|class)\s+([\w$]+)/gm)) {
      owners.set(m[1], [...(owners.get(m[1]) ?? []), path.relative(uiDir, file)]);
    }
  }
  return [...owners].filter(([, files]) => files.length > 1).map(([name, files]) => `${name}: ${files.join(', ')}`);
}

test('a top-level name is declared in one module only', () => {
  assert.deepEqual(declaredTwice(loadedScripts().modules), []);
});

test('the bridge, the duration reader, the clipboard writer and the check reader each exist once', () => {
  const sources = fs
    .readdirSync(path.join(uiDir, 'scripts'))
    .map((name) => [`scripts/${name}`, fs.readFileSync(path.join(uiDir, 'scripts', name), 'utf8')]);
  for (const { page, tags } of pageFiles()) tags.forEach((t, i) => !t.src && sources.push([`${page} block ${i}`, t.body]));
  const rules = [
    ['scripts/bridge.js', 'reads the shell', /\bpellumShell\b/],
    ['scripts/bridge.js', 'defines its own command call', /\b(?:const|let|var)\s+(?:invoke|listen)\s*=|^(?:export\s+)?(?:async\s+)?function\s+(?:invoke|listen|regionCall|pellumCall)\b/m],
    ['scripts/duration.js', 'reads m:ss itself', /\*\s*60\s*\+|split\(\s*':'\s*\)/],
    ['scripts/clipboard.js', 'writes the clipboard itself', /navigator\.clipboard\.write|execCommand\(\s*['"]copy/],
    // The program's checks run one at a time; a page reads one through readCheck, which
    // waits for a check still running rather than showing it as failed.
    ['scripts/checks.js', 'asks a check without waiting for one still running', /\binvoke\(\s*['"]cmd_(?:macos_permission_rows|permission_center)['"]/],
  ];
  for (const [owner, what, pattern] of rules) {
    const others = sources.filter(([name, source]) => name !== owner && pattern.test(source)).map(([name]) => name);
    assert.deepEqual(others, [], what);
  }
});

// Every date and time a page shows is written through the duration module, which writes
// it in the interface's language: a page that formats one itself (a fixed locale, the
// system's, month names or AM/PM of its own) shows English or the system's language
// whatever the user chose. The shared notes page is the one left out: readers of a
// shared link get it in its own words.
test('the pages write their dates and times through the duration module alone', () => {
  const sources = fs
    .readdirSync(path.join(uiDir, 'scripts'))
    .map((name) => [`scripts/${name}`, fs.readFileSync(path.join(uiDir, 'scripts', name), 'utf8')]);
  for (const { page, tags } of pageFiles()) tags.forEach((t, i) => !t.src && sources.push([`${page} block ${i}`, t.body]));
  const forms = [
    ['a locale date or time string', /\.toLocale(?:Date|Time)String\(/],
    ['a date formatter', /\bIntl\.DateTimeFormat\(/],
    ['a date through toLocaleString', /\.toLocaleString\(\s*(?:\)|[^)]*\b(?:month|hour|weekday|dateStyle|timeStyle)\b)/],
    ['month names of its own', /['"`](?:Jan|January)['"`]/],
    ['AM and PM of its own', /['"`] ?AM['"`]\s*:\s*['"`] ?PM['"`]/],
  ];
  const own = new Set(['scripts/duration.js', 'scripts/share-render.js']);
  const found = [];
  for (const [name, source] of sources)
    for (const [what, form] of forms) if (!own.has(name) && form.test(source)) found.push(`${name}: ${what}`);
  assert.deepEqual(found, []);
});

test('dates and clock times read in the interface’s language', async () => {
  const { PellumDuration: D } = await pageModule('duration.js');
  const at = new Date(2026, 11, 28, 4, 56);
  const locale = { value: 'en' };
  globalThis.window = { OrvaneI18n: { getLocale: () => locale.value } };
  try {
    const read = () => [D.date(at, { month: 'short', day: 'numeric', year: 'numeric' }), D.clock(at)];
    D.setHourCycle('h12');
    assert.deepEqual(read(), ['Dec 28, 2026', '4:56 AM']);
    for (const language of ['pt-BR', 'zh-CN']) {
      locale.value = language;
      const [day, clock] = read();
      assert.ok(!/Dec|AM|PM/.test(day + clock), `${language}: ${day} ${clock}`);
      assert.equal(day, new Intl.DateTimeFormat(language, { month: 'short', day: 'numeric', year: 'numeric' }).format(at));
      assert.match(clock, /4:56/);
    }
    // A 24-hour clock is the language's own; the date's time of day takes the same cycle.
    locale.value = 'pt-BR';
    D.setHourCycle('h23');
    const h23 = (options) => new Intl.DateTimeFormat('pt-BR', { ...options, hourCycle: 'h23' }).format(at);
    assert.equal(D.clock(at), h23({ hour: 'numeric', minute: '2-digit' }));
    const withDay = { day: 'numeric', month: 'short', hour: 'numeric', minute: '2-digit' };
    assert.equal(D.date(at, withDay), h23(withDay));
    D.setHourCycle('h12');
  } finally {
    delete globalThis.window;
  }
});
