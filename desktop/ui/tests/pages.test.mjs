// The desktop program's pages as the embedded table serves them (pellum-ui-serve, the
// same lookup and policy as the desktop's content scheme), in Debian's chromium
// headless driven by playwright-core, with the shell replaced by the shim. Each
// window's pages load under the policy with every script they link; a script the
// table did not list and a request to another origin are refused, and the policy
// admits no eval (the build refuses pages that call it: a script the test evaluates
// itself is exempt from the page's policy, so the browser cannot show it); the shim
// answers a window's granted commands and refuses the rest.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { grants, open, useBrowser } from './harness.mjs';
import { importsOf } from './page-modules.mjs';

const uiDir = process.env.PELLUM_UI_DIR || path.join(import.meta.dirname, '..');

useBrowser();

test('every window page loads under the policy with all the scripts it links', async () => {
  for (const [label, grant] of Object.entries(grants)) {
    for (const path of grant.pages) {
      const { context, page, problems, scripts, response } = await open(label, path);
      try {
        const policy = response.headers()['content-security-policy'];
        assert.match(policy, /^default-src 'none'; script-src 'self' 'sha256-/);
        assert.doesNotMatch(policy, /unsafe-eval|script-src[^;]*unsafe-inline/);
        assert.deepEqual(await page.evaluate(() => window.__policyViolations), [], `${label} ${path}`);
        for (const s of scripts) {
          assert.equal(s.status(), 200, s.url());
          assert.match(s.headers()['content-type'], /^text\/javascript/, s.url());
        }
        assert.deepEqual(problems, [], `${label} ${path}`);
      } finally {
        await context.close();
      }
    }
  }
});

test('a page inside a folder reaches the scripts it links through ../', async () => {
  const { context, scripts, problems } = await open('palette', 'palette/index.html');
  try {
    assert.ok(scripts.length > 0, 'the palette links scripts');
    for (const s of scripts) assert.ok(!new URL(s.url()).pathname.startsWith('/palette/'), s.url());
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('an inline script without its digest and a request to another origin are refused', async () => {
  const { context, page } = await open('main', 'index.html');
  try {
    const outcome = await page.evaluate(async () => {
      const s = document.createElement('script');
      s.textContent = 'window.__unlisted = true;';
      document.head.append(s);
      let fetchResult;
      try {
        await fetch('http://127.0.0.2:9/');
        fetchResult = 'fetched';
      } catch (e) {
        fetchResult = e.name;
      }
      await new Promise((r) => setTimeout(r, 0));
      return { ran: window.__unlisted === true, fetchResult };
    });
    assert.deepEqual(outcome, { ran: false, fetchResult: 'TypeError' });
    const directives = (await page.evaluate(() => window.__policyViolations)).map((v) => v.directive);
    assert.ok(directives.includes('script-src-elem'), directives.join());
    assert.ok(directives.includes('connect-src'), directives.join());
  } finally {
    await context.close();
  }
});

test('the shim answers the window its granted commands and refuses the rest', async () => {
  const answers = {
    cmd_webview_alive: { value: true },
    cmd_scale_window: { error: { code: 'zoom_out_of_range', message: 'Zoom is out of range' } },
  };
  const main = await open('main', 'index.html', answers);
  const menubar = await open('menubar', 'menubar.html', answers);
  try {
    const ask = (page, name) =>
      page.evaluate((n) => window.pellumShell.invoke(n, {}).then((v) => ({ v }), (e) => ({ e })), name);
    assert.deepEqual(await ask(main.page, 'cmd_webview_alive'), { v: true });
    assert.deepEqual(await ask(main.page, 'cmd_scale_window'), {
      e: { code: 'zoom_out_of_range', message: 'Zoom is out of range' },
    });
    assert.deepEqual(await ask(main.page, 'cmd_recording_pill_fit'), {
      e: 'Command cmd_recording_pill_fit is not allowed in this window',
    });
    assert.deepEqual(await ask(menubar.page, 'cmd_webview_alive'), {
      e: 'Command cmd_webview_alive is not allowed in this window',
    });
    const emitted = await menubar.page.evaluate(() =>
      window.pellumShell.emit('uizoom:changed', {}).then(() => 'sent', (e) => e));
    assert.equal(emitted, 'Event uizoom:changed may not be emitted from this window');
  } finally {
    await main.context.close();
    await menubar.context.close();
  }
});

// A command the main window names but is not granted would only fail in the real
// program, where the mock's answers do not reach: every literal invoke in the scripts its
// pages link or import is in its grants. Scripts the small windows link too hold sections those
// windows run, so they are left to their own tests.
test('every command the main window invokes by name is granted to it', () => {
  // A page's scripts: those it links and, for a module, what it imports.
  const scriptsOf = (page) => {
    const html = readFileSync(path.join(uiDir, page), 'utf8');
    const base = path.dirname(path.join(uiDir, page));
    const found = new Set();
    const follow = (file) => {
      if (found.has(file) || file.includes(`${path.sep}vendor${path.sep}`)) return;
      found.add(file);
      for (const spec of importsOf(readFileSync(file, 'utf8'))) follow(path.resolve(path.dirname(file), spec));
    };
    for (const [, src] of html.matchAll(/<script[^>]*\ssrc="([^"]+)"/g)) follow(path.resolve(base, src));
    for (const [, body] of html.matchAll(/<script type="module">([\s\S]*?)<\/script>/g))
      for (const spec of importsOf(body)) follow(path.resolve(base, spec));
    return [...found];
  };
  const shared = new Set(
    Object.entries(grants)
      .filter(([label]) => label !== 'main')
      .flatMap(([, grant]) => grant.pages.flatMap(scriptsOf)),
  );
  for (const page of grants.main.pages) {
    const missing = new Set();
    for (const file of scriptsOf(page).filter((f) => !shared.has(f))) {
      const source = readFileSync(file, 'utf8');
      for (const [, name] of source.matchAll(/\binvoke\(\s*['"](cmd_\w+)['"]/g)) {
        if (!grants.main.commands.includes(name)) missing.add(`${name} (${path.relative(uiDir, file)})`);
      }
    }
    assert.deepEqual([...missing], [], page);
  }
});

// The names a page's own scripts add to `window` by the time the document has loaded
// (before the harness mirrors the regions there for the other tests): read from a
// listener on window's capture phase, which runs before any listener on the document.
const namesAddedOnLoad = (page) =>
  page.addInitScript(() => {
    const before = new Set(Object.getOwnPropertyNames(window));
    window.addEventListener(
      'DOMContentLoaded',
      () => (window.__addedOnLoad = Object.getOwnPropertyNames(window).filter((n) => !before.has(n))),
      { capture: true, once: true },
    );
  });

test('the console and the main window add nothing to window but the vendor libraries’ names and the translations', async () => {
  // xterm and its fit add-on and theme, marked, qrcode; the locale catalogs and the
  // translation runtime the program's own tests switch the language through.
  const allowed = new Set(['Terminal', 'FitAddon', 'getOrvaneTheme', 'ORVANE_XTERM_THEME', 'ORVANE_XTERM_THEME_QUERY', 'marked', 'qrcode', '__ORVANE_I18N', 'OrvaneI18n']);
  for (const path of ['index.html', 'pellum.html']) {
    const { context, page, problems } = await open('main', path, {}, namesAddedOnLoad);
    try {
      await page.waitForFunction(() => Array.isArray(window.__addedOnLoad));
      // The harness's own names (the shim's and this test's) start with two underscores.
      const own = (await page.evaluate(() => window.__addedOnLoad)).filter((n) => !allowed.has(n) && !n.startsWith('__pellum') && n !== '__addedOnLoad');
      assert.deepEqual(own, [], path);
      assert.deepEqual(problems, [], path);
    } finally {
      await context.close();
    }
  }
});
