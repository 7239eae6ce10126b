// The foundation's files as the embedded table serves them: every key present under
// its own media type (not the root page's fallback), fonts that decode as WOFF2 and
// load as their faces, sound cues with the format, length, peak and chunks they are
// made to, images at their sizes, icons with their names, and the libraries defining
// the globals the pages use.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { open, serverBase, useBrowser } from './harness.mjs';

useBrowser();

const FONTS = [
  ['/fonts/Geist-Regular.woff2', 'Geist', '400', 'normal'],
  ['/fonts/Geist-Medium.woff2', 'Geist', '500', 'normal'],
  ['/fonts/Geist-SemiBold.woff2', 'Geist', '600', 'normal'],
  ['/fonts/GeistMono-Regular.woff2', 'Geist Mono', '400', 'normal'],
  ['/fonts/GeistMono-Medium.woff2', 'Geist Mono', '500', 'normal'],
  ['/fonts/InstrumentSerif-Regular.woff2', 'Instrument Serif', '400', 'normal'],
  ['/fonts/InstrumentSerif-Italic.woff2', 'Instrument Serif', '400', 'italic'],
];

// key, samples, peak, LIST/INFO chunk
const CUES = [
  ['/audio/cue-start.wav', 26460, 0.44, true],
  ['/audio/cue-stop.wav', 26460, 0.38, true],
  ['/audio/cue-complete.wav', 26460, 0.79, true],
  ['/audio/cue-error.wav', 26460, 0.79, true],
  ['/audio/dictation-cue-start.wav', 5072, 0.1, false],
  ['/audio/dictation-cue-complete.wav', 7717, 0.1, false],
  ['/audio/dictation-cue-error.wav', 8820, 0.1, false],
];

const IMAGES = [
  ['/assets/app-icon.png', 1024, 1024],
  ['/assets/app-mark-light.png', 1024, 1024],
  ['/assets/pellum/parrot.png', 1312, 1199],
  ['/assets/pellum/parrot-320.png', 320, 292],
  ['/assets/pellum/parrot-96.png', 96, 87],
];

const MEETING_APPS = [
  ['/assets/meeting-apps/meet.svg', 'Google Meet'],
  ['/assets/meeting-apps/teams.svg', 'Microsoft Teams'],
  ['/assets/meeting-apps/zoom.svg', 'Zoom'],
];
const PROVIDERS = [
  ['/assets/providers/anthropic.svg', 'Anthropic'],
  ['/assets/providers/google.svg', 'Google'],
  ['/assets/providers/ollama.svg', 'Ollama'],
  ['/assets/providers/openai.svg', 'OpenAI'],
  ['/assets/providers/openrouter.svg', 'OpenRouter'],
];

const OTHER_KEYS = {
  'text/css': ['/styles/tokens.css', '/styles/theme-tokens.css', '/styles/ui-zoom-tokens.css', '/vendor/xterm/xterm.css'],
  'text/javascript': [
    '/scripts/theme-init.js',
    '/scripts/ui-zoom.js',
    '/scripts/i18n.js',
    '/scripts/user-errors.js',
    '/scripts/duration.js',
    '/scripts/note-times.js',
    '/scripts/legal-links.js',
    '/scripts/cloud-words.js',
    '/locales/pt-BR.js',
    '/locales/zh-CN.js',
    '/vendor/xterm/xterm.js',
    '/vendor/xterm/xterm-addon-fit.js',
    '/vendor/marked.min.js',
    '/vendor/qrcode.js',
  ],
  'application/json': ['/contracts/duration-cases.json', '/contracts/recall-chat.json'],
  'text/plain': [
    '/contracts/recall-chat.d.ts',
    '/contracts/recall-controller.d.ts',
    '/assets/meeting-apps/NOTICE.txt',
    '/assets/providers/NOTICE.txt',
    '/fonts/NOTICE.txt',
  ],
};

async function fetchKey(key) {
  const r = await fetch(new URL(key, serverBase()));
  return { status: r.status, type: r.headers.get('content-type') ?? '', bytes: Buffer.from(await r.arrayBuffer()) };
}

test('every key is served under its own media type', async () => {
  const byType = structuredClone(OTHER_KEYS);
  byType['font/woff2'] = FONTS.map((f) => f[0]);
  byType['audio/wav'] = CUES.map((c) => c[0]);
  byType['image/png'] = IMAGES.map((i) => i[0]);
  byType['image/svg+xml'] = [...MEETING_APPS, ...PROVIDERS].map((i) => i[0]);
  for (const [type, keys] of Object.entries(byType)) {
    for (const key of keys) {
      const got = await fetchKey(key);
      assert.equal(got.status, 200, key);
      assert.ok(got.type.startsWith(type), `${key}: ${got.type}`);
      assert.ok(got.bytes.length > 0, key);
    }
  }
  const fonts = (await fetchKey('/fonts/NOTICE.txt')).bytes.toString();
  assert.match(fonts, /SIL OPEN FONT LICENSE Version 1\.1/);
  assert.match((await fetchKey('/assets/providers/NOTICE.txt')).bytes.toString(), /CC0-1\.0/);
});

// The chunks of a RIFF/WAVE file, in order.
function chunks(bytes) {
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
  assert.equal(bytes.readUInt32LE(4), bytes.length - 8);
  assert.equal(bytes.toString('latin1', 8, 12), 'WAVE');
  const out = [];
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    out.push({ id, size, body: bytes.subarray(at + 8, at + 8 + size) });
    at += 8 + size + (size % 2);
  }
  return out;
}

test('each cue is 16-bit mono PCM at 44,100 Hz with its sample count, peak and chunks', async () => {
  for (const [key, samples, peak, withList] of CUES) {
    const { bytes } = await fetchKey(key);
    const list = chunks(bytes);
    assert.deepEqual(
      list.map((c) => c.id),
      withList ? ['fmt ', 'LIST', 'data'] : ['fmt ', 'data'],
      key,
    );
    const fmt = list[0].body;
    assert.deepEqual(
      [fmt.readUInt16LE(0), fmt.readUInt16LE(2), fmt.readUInt32LE(4), fmt.readUInt16LE(14)],
      [1, 1, 44100, 16],
      key,
    );
    if (withList) {
      assert.equal(list[1].size, 26, key);
      assert.equal(list[1].body.toString('latin1', 0, 8), 'INFOISFT', key);
    }
    const data = list.at(-1).body;
    assert.equal(data.length, samples * 2, key);
    assert.equal(bytes.length, (withList ? 78 : 44) + samples * 2, key);
    let loudest = 0;
    for (let i = 0; i < data.length; i += 2) loudest = Math.max(loudest, Math.abs(data.readInt16LE(i)));
    assert.ok(Math.abs(loudest / 32768 - peak) < 0.005, `${key}: peak ${loudest / 32768}`);
  }
});

test('images are PNG at their sizes, icons carry the names they show', async () => {
  for (const [key, width, height] of IMAGES) {
    const { bytes } = await fetchKey(key);
    assert.equal(bytes.toString('latin1', 1, 4), 'PNG', key);
    assert.equal(bytes.toString('latin1', 12, 16), 'IHDR', key);
    assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [width, height], key);
  }
  for (const [key, name] of MEETING_APPS) {
    const svg = (await fetchKey(key)).bytes.toString();
    assert.match(svg, /viewBox="0 0 24 24"/, key);
    assert.match(svg, /role="img"/, key);
    assert.ok(svg.includes(`aria-label="${name}"`), key);
  }
  for (const [key, name] of PROVIDERS) {
    const svg = (await fetchKey(key)).bytes.toString();
    assert.match(svg, /viewBox="0 0 24 24"/, key);
    assert.ok(svg.includes(`<title>${name}</title>`), key);
  }
});

test('the fonts decode and load as their faces, and the libraries define their globals', async () => {
  const { context, page, problems } = await open('main', 'index.html');
  try {
    for (const [key, family, weight, style] of FONTS) {
      const { bytes } = await fetchKey(key);
      assert.equal(bytes.toString('latin1', 0, 4), 'wOF2', key);
      const loaded = await page.evaluate(
        async ([key, family, weight, style]) => {
          const face = new FontFace(family, `url(${key})`, { weight, style });
          await face.load();
          document.fonts.add(face);
          // A page that declares the same face loads its own copy too before the check.
          await document.fonts.load(`${style} ${weight} 16px "${family}"`);
          return [face.status, document.fonts.check(`${style} ${weight} 16px "${family}"`)];
        },
        [key, family, weight, style],
      );
      assert.deepEqual(loaded, ['loaded', true], key);
    }
    const globals = await page.evaluate(async () => {
      for (const src of ['/vendor/xterm/xterm.js', '/vendor/xterm/xterm-addon-fit.js', '/vendor/marked.min.js', '/vendor/qrcode.js']) {
        await new Promise((resolve, reject) => {
          const s = document.createElement('script');
          s.src = src;
          s.addEventListener('load', resolve);
          s.addEventListener('error', () => reject(new Error(src)));
          document.head.append(s);
        });
      }
      const qr = window.qrcode(0, 'M');
      qr.addData('pellum');
      qr.make();
      return {
        terminal: typeof window.Terminal,
        fit: typeof window.FitAddon?.FitAddon,
        markdown: window.marked.parse('# Hi'),
        qr: qr.getModuleCount(),
      };
    });
    assert.deepEqual(globals, { terminal: 'function', fit: 'function', markdown: '<h1>Hi</h1>\n', qr: 21 });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
