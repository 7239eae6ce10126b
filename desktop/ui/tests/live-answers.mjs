// Pages whose answers change while the test runs (a status poll that goes from
// recording to idle): the harness's shim with its answer table kept on the page, so
// `setAnswers(page, {...})` changes what the next invoke gets. Everything else (the
// grants, the refusals, the recorded calls) is the shim's own.
import assert from 'node:assert/strict';
import { grants, reachRegions, requestsSettled, serverBase, theBrowser, trackRequests, watchPage } from './harness.mjs';
import { shimScript, violationRecorder } from './shim.mjs';

const LOOKUP = 'const answer = answers[name];';
const OP_LOOKUP = 'const answer = answers[`op:${name}`];';

export async function openLive(label, path, answers = {}, setup = async () => {}) {
  const script = shimScript({ label, grants, answers: {} });
  assert.ok(script.includes(LOOKUP), 'the shim still looks answers up by name');
  assert.ok(script.includes(OP_LOOKUP), 'the shim still looks operation answers up by name');
  // The names asked are also kept in session storage, so a test sees them across a reload.
  const live = script.replace(
    LOOKUP,
    `try { sessionStorage.setItem('__asked', JSON.stringify([...JSON.parse(sessionStorage.getItem('__asked') || '[]'), name])); } catch (e) {}
    const answer = window.__liveAnswers[name];`,
  ).replace(OP_LOOKUP, 'const answer = window.__liveAnswers[`op:${name}`];');
  const context = await theBrowser().newContext();
  const page = await context.newPage();
  trackRequests(page);
  const problems = [];
  watchPage(page, problems);
  page.on('response', (r) => r.status() >= 400 && problems.push(`status ${r.status()}: ${r.url()}`));
  await page.addInitScript(violationRecorder);
  await page.addInitScript((a) => {
    window.__liveAnswers = a;
  }, answers);
  await page.addInitScript(live);
  await reachRegions(page, path);
  await setup(page);
  await page.goto(new URL(path, serverBase()).href, { waitUntil: 'load' });
  return { context, page, problems };
}

// Replaces some answers; the rest stay.
export const setAnswers = (page, answers) => page.evaluate((a) => Object.assign(window.__liveAnswers, a), answers);

// A page that reads what a case varies only as it loads (its language, the record it
// shows, a stored setting) is reloaded per case instead of opened in a new window, which
// costs several times more. `caseAnswers` is a setup step that lays the case's answers
// over the opening ones before the page's scripts run; `reloadWith` empties both storages
// as a new window finds them, keeps the case's answers in session storage (a reload keeps
// it) beside the case's stored values, waits for what the page is still loading, and
// reloads.
export const caseAnswers = (page) =>
  page.addInitScript(() => Object.assign(window.__liveAnswers, JSON.parse(sessionStorage.getItem('__caseAnswers') || '{}')));

export async function reloadWith(page, answers = {}, storage = {}) {
  await page.evaluate(
    ([a, s]) => {
      localStorage.clear();
      sessionStorage.clear();
      sessionStorage.setItem('__caseAnswers', JSON.stringify(a));
      for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
    },
    [answers, storage],
  );
  await requestsSettled(page);
  await page.reload({ waitUntil: 'load' });
}

// `reloadWith` for a window whose clock stands still: the page loads again with its
// clock at `at`, where a new window's stood once loaded, rather than where the case
// before left it. Only the date moves: no timer of the page being left runs.
export async function reloadAt(page, at, answers = {}, storage = {}) {
  await page.clock.setSystemTime(at);
  await reloadWith(page, answers, storage);
}

// Every command name asked since the page first opened, reloads included.
export const askedAcrossReloads = (page) => page.evaluate(() => JSON.parse(sessionStorage.getItem('__asked') || '[]'));

export const calls = (page, name) =>
  page.evaluate((n) => window.__pellumShellCalls.filter((c) => !n || c.name === n), name);

// Every command the page invoked is one its window may invoke and one of the desktop's.
export async function assertGranted(page, label) {
  const names = [...new Set((await calls(page)).filter((c) => c.name).map((c) => c.name))];
  const refused = names.filter((n) => !grants[label].commands.includes(n));
  assert.deepEqual(refused, [], `${label} invoked commands outside its grants`);
}

// A text that runs script or builds markup if it is ever parsed as HTML.
export const SENTINEL = '<img src=x onerror="window.__ran=1"><script>window.__ran=1</script><b>bold</b>';

// The English texts a person sees on the page now (text, placeholder, title and
// aria-label outside skipped elements) that either catalog lacks, exactly or by pattern.
// `roots` (element ids) limits the look to one region's elements; read the page in
// English, since the texts are compared with the English keys.
export const missingTranslations = (page, roots = null) =>
  page.evaluate((ids) => {
    const skip = 'script, style, noscript, textarea, template, [data-i18n-skip], .xterm';
    const norm = (t) => t.trim().replace(/\s+/g, ' ');
    const seen = new Set();
    const starts = ids ? ids.map((id) => document.getElementById(id)).filter(Boolean) : [document.documentElement];
    for (const start of starts) {
      const walker = document.createTreeWalker(start, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
      for (let n = walker.currentNode; n; n = walker.nextNode()) {
        if (n.nodeType === Node.ELEMENT_NODE) {
          if (n.closest(skip)) continue;
          for (const a of ['placeholder', 'title', 'aria-label']) if (n.getAttribute(a)) seen.add(norm(n.getAttribute(a)));
        } else if (n.parentElement && !n.parentElement.closest(skip) && norm(n.nodeValue)) seen.add(norm(n.nodeValue));
      }
    }
    const missing = [];
    for (const tag of ['pt-BR', 'zh-CN']) {
      const c = window.__ORVANE_I18N[tag];
      for (const text of seen) {
        const known = text in c.strings || (c.patterns || []).some((p) => new RegExp(p.re).test(text));
        if (!known && /[A-Za-z]/.test(text)) missing.push(`${tag}: ${text}`);
      }
    }
    return missing;
  }, roots);

// A left-out file's sentence ({warning, reason}) in the parts the Library shows: the path
// as the sentence writes it, the words after it up to the command the sentence ends
// with, that command, and the front matter reader's words among them (another
// program's, never in a catalog).
export function leftOutParts({ warning, reason }) {
  const at = reason.endsWith('`') ? reason.lastIndexOf(' with `') : -1;
  const detail = /, so it is left out \((.*)\); /.exec(reason);
  return {
    path: warning.slice(0, warning.length - reason.length - 2),
    words: at < 0 ? reason : reason.slice(0, at + ' with '.length),
    command: at < 0 ? '' : reason.slice(at + ' with '.length),
    detail: detail ? detail[1] : '',
  };
}

// The parts of each of `texts` either catalog cannot say: the text itself when no string
// or pattern takes it, else each part a pattern fills in that is a sentence (three words
// or more, which the runtime looks up in turn) and none takes, unless it is one of
// `outside` (words of another program's, never in a catalog).
export const sentenceGaps = (page, texts, outside = []) =>
  page.evaluate(
    ([all, kept]) => {
      const known = (c, text) => text in c.strings || (c.patterns || []).some((p) => new RegExp(p.re).test(text));
      const sentence = (part) => typeof part === 'string' && part.trim().split(/\s+/).length >= 3;
      const gaps = [];
      for (const tag of ['pt-BR', 'zh-CN']) {
        const c = window.__ORVANE_I18N[tag];
        for (const raw of all) {
          const text = raw.trim().replace(/\s+/g, ' ');
          if (text in c.strings) continue;
          const rule = (c.patterns || []).find((p) => new RegExp(p.re).test(text));
          if (!rule) {
            gaps.push(`${tag}: ${text}`);
            continue;
          }
          for (const part of text.match(new RegExp(rule.re)).slice(1))
            if (sentence(part) && !kept.includes(part) && !known(c, part)) gaps.push(`${tag}: ${part} (in “${text}”)`);
        }
      }
      return gaps;
    },
    [texts, outside],
  );

// What a floating window writes in its own words stands beside the user's in skipped
// elements, so the runtime's look at unskipped text misses it. `wordsGaps` reads every
// text a person sees now, skipped elements too, apart from `data` (the test's own
// titles, names and other texts from outside): in English, those neither catalog knows,
// exactly or by pattern; in another language, those still shown in English although the
// language's catalog has them.
export const wordsGaps = (page, data = []) =>
  page.evaluate((outside) => {
    const norm = (t) => t.trim().replace(/\s+/g, ' ');
    const seen = new Set();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
    for (let n = walker.currentNode; n; n = walker.nextNode()) {
      if (n.nodeType === Node.ELEMENT_NODE) {
        if (n.closest('script, style, textarea') || !n.checkVisibility()) continue;
        for (const a of ['placeholder', 'title', 'aria-label']) if (n.getAttribute(a)) seen.add(norm(n.getAttribute(a)));
      } else if (n.parentElement && n.parentElement.checkVisibility() && norm(n.nodeValue)) seen.add(norm(n.nodeValue));
    }
    const shown = [...seen].filter((t) => /[A-Za-z]/.test(t) && !outside.some((d) => t.includes(d)));
    const known = (c, text) => text in c.strings || (c.patterns || []).some((p) => new RegExp(p.re).test(text));
    const locale = window.OrvaneI18n.getLocale();
    const gaps = [];
    if (locale === 'en') {
      for (const tag of ['pt-BR', 'zh-CN'])
        for (const text of shown) if (!known(window.__ORVANE_I18N[tag], text)) gaps.push(`${tag} lacks: ${text}`);
    } else {
      for (const text of shown)
        if (known(window.__ORVANE_I18N[locale], text) && window.OrvaneI18n.t(text) !== text) gaps.push(`${locale} shows: ${text}`);
    }
    return gaps;
  }, data);

// The program's refusal of a permission read asked while another one runs (its record,
// as desktop/settings' rows test holds it): the check is under way, nothing failed.
export const PERMISSIONS_STILL_CHECKING = {
  code: 'permissions.check_failed',
  area: 'permissions',
  message: 'Pellum couldn’t check its permissions. Retry in a moment.',
  action: 'retry',
  detail: 'check Permission checks is still checking. Pellum limited this check to one background worker; try again after the current check finishes.',
  id: 'err-1',
  transient: false,
};
