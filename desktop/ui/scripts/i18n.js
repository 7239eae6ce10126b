// The pages' translation runtime. Pages are written in English and the English text
// is its own key: every text node, placeholder, title and aria-label whose English
// value is in a catalog (window.__ORVANE_I18N, which the locale files fill) is shown
// in the current locale, and a mutation observer does the same for what the page
// adds later. Each translated node remembers its English source, so switching back
// is lossless. Nothing outside the catalogs is touched; user data lives in elements
// marked data-i18n-skip. `window.OrvaneI18n` stays reachable from outside the page
// (the desktop program's tests switch the locale through it). A change of locale is
// told to the page with "pellum:locale", so what it writes into skipped elements in its
// own words (through `t`) is written again. The desktop tells every window when the
// language is changed in Settings ("ui:language"), so each window open then follows it,
// whichever window the change was made in.
import '../locales/zh-CN.js';
import '../locales/pt-BR.js';
import { listen, shell } from './bridge.js';

(function () {
  var LOCALES = ['en', 'zh-CN', 'pt-BR'];
  var CATALOG_TAGS = ['zh-CN', 'pt-BR'];
  var CJK_LOCALES = ['zh-CN'];
  var STORAGE_KEY = 'orvane.ui.language';
  var CJK_CLASS = 'i18n-cjk-font';
  var SKIP_SELECTOR = 'script, style, noscript, textarea, template, [data-i18n-skip], .xterm';
  var SKIP_TAGS = { script: 1, style: 1, noscript: 1, textarea: 1, template: 1 };
  var ATTRIBUTES = ['placeholder', 'title', 'aria-label'];
  var CJK_FONTS =
    '.' +
    CJK_CLASS +
    " { --font-sans: 'Geist', -apple-system, BlinkMacSystemFont, \"PingFang SC\", \"Microsoft YaHei\", " +
    '"Noto Sans CJK SC", sans-serif; ' +
    "--font-display: 'Instrument Serif', ui-serif, \"Iowan Old Style\", Georgia, \"Songti SC\", \"SimSun\", serif; " +
    "--font-mono: 'Geist Mono', 'SF Mono', Menlo, Consolas, monospace; }";

  // The compiled catalogs: an exact map and the patterns that compile.
  var registry = window.__ORVANE_I18N || {};
  var catalogs = {};
  CATALOG_TAGS.forEach(function (tag) {
    var entry = registry[tag] || {};
    var strings = new Map();
    var source = entry.strings || {};
    Object.keys(source).forEach(function (key) {
      strings.set(key, source[key]);
    });
    var patterns = [];
    (entry.patterns || []).forEach(function (rule) {
      try {
        patterns.push({ re: new RegExp(rule.re), to: String(rule.to) });
      } catch (e) {
        // A rule that does not compile is left out.
      }
    });
    catalogs[tag] = { strings: strings, patterns: patterns };
  });

  // Whether a text is translatable is asked across all catalogs, so a node captured
  // in English can still be translated after a switch.
  var translatableCache = new Map();
  function translatable(text) {
    var known = translatableCache.get(text);
    if (known !== undefined) return known;
    var found = false;
    for (var i = 0; i < CATALOG_TAGS.length && !found; i++) {
      var catalog = catalogs[CATALOG_TAGS[i]];
      if (catalog.strings.has(text)) found = true;
      for (var j = 0; j < catalog.patterns.length && !found; j++) found = catalog.patterns[j].re.test(text);
    }
    if (text.length <= 400) {
      if (translatableCache.size > 5000) translatableCache.clear();
      translatableCache.set(text, found);
    }
    return found;
  }

  // A pattern's variable part that is itself one of the catalog's sentences (a reason
  // after "Could not save this setting: ") is translated too, one level deep; a single
  // word there is more likely a name (an app, a title) and stays as it is. A whole
  // sentence there (one that ends as one) that the catalog lacks leaves the pattern out:
  // such a text is translated whole or shown whole in English, never half.
  function sentence(part) {
    return typeof part === 'string' && part.trim().split(/\s+/).length >= 3;
  }

  function wholeSentence(part) {
    return sentence(part) && /[.!?\u2026]$/.test(part.trim());
  }

  // The translation, or null when the catalog has none for the whole text.
  function wholeLookup(text, locale, nested) {
    var catalog = catalogs[locale];
    if (!catalog) return null;
    var exact = catalog.strings.get(text);
    if (exact !== undefined) return exact;
    for (var i = 0; i < catalog.patterns.length; i++) {
      var rule = catalog.patterns[i];
      var groups = text.match(rule.re);
      if (!groups) continue;
      var whole = true;
      var expanded = rule.to.replace(/\$(\d)/g, function (all, n) {
        var part = groups[Number(n)];
        if (typeof part !== 'string') return '';
        if (!sentence(part)) return part;
        var translated = nested ? null : wholeLookup(part, locale, true);
        if (translated !== null) return translated;
        if (wholeSentence(part)) whole = false;
        return part;
      });
      if (whole) return text.slice(0, groups.index) + expanded + text.slice(groups.index + groups[0].length);
    }
    return null;
  }

  function lookup(text, locale) {
    var found = wholeLookup(text, locale, false);
    return found === null ? text : found;
  }

  function normalize(text) {
    return text.trim().replace(/\s+/g, ' ');
  }

  function supported(locale) {
    return LOCALES.indexOf(locale) >= 0;
  }

  function readStored() {
    try {
      var value = window.localStorage.getItem(STORAGE_KEY);
      return supported(value) ? value : null;
    } catch (e) {
      return null;
    }
  }

  function store(locale) {
    try {
      window.localStorage.setItem(STORAGE_KEY, locale);
    } catch (e) {
      // The locale still applies to this page.
    }
  }

  var current = readStored() || 'en';
  var textRecords = new WeakMap();
  var attributeRecords = new WeakMap();

  // One native selector match per element: cheaper than reading tag, attribute and
  // class list one by one.
  function skippedElement(el) {
    // Most elements carry no attribute at all: their tag alone decides.
    if (!el.hasAttributes()) return SKIP_TAGS[el.localName] === 1;
    return el.matches(SKIP_SELECTOR);
  }

  function insideSkipped(el) {
    return !!(el && el.closest && el.closest(SKIP_SELECTOR));
  }

  // Whether a node's raw text is translatable, remembered by the raw text so a page
  // walked again does not trim and normalize every text it already knows.
  var rawCache = new Map();
  function rawTranslatable(value) {
    var known = rawCache.get(value);
    if (known !== undefined) return known;
    var trimmed = value.trim();
    known = !!trimmed && translatable(normalize(trimmed));
    // Long texts (transcripts, notes) are not worth keeping.
    if (value.length <= 400) {
      if (rawCache.size > 10000) rawCache.clear();
      rawCache.set(value, known);
    }
    return known;
  }

  // Where one English text has two senses ("Keep recording": go on recording, or keep
  // the file), the element names the catalog entry of its own with `data-i18n-key`; in
  // English, or where a catalog lacks that entry, its text shows as written.
  function keyOf(node) {
    var el = node.parentElement;
    return el ? el.getAttribute('data-i18n-key') : null;
  }

  function keyedLookup(key, en) {
    var catalog = catalogs[current];
    var found = catalog ? catalog.strings.get(key) : undefined;
    return found === undefined ? en : found;
  }

  function handleText(node) {
    var value = node.nodeValue;
    var record = textRecords.get(node);
    var key = keyOf(node);
    if (!record || value !== record.rendered) {
      // New, or replaced by the page since: capture the English text afresh.
      if (!key && !rawTranslatable(value)) {
        if (record) textRecords.delete(node);
        return;
      }
      var trimmed = value.trim();
      var start = value.indexOf(trimmed);
      record = {
        en: normalize(trimmed),
        lead: value.slice(0, start),
        trail: value.slice(start + trimmed.length),
        rendered: value,
      };
      textRecords.set(node, record);
    }
    var out = record.lead + (key ? keyedLookup(key, record.en) : lookup(record.en, current)) + record.trail;
    if (out !== value) node.nodeValue = out;
    record.rendered = out;
  }

  function handleAttribute(el, name) {
    var value = el.getAttribute(name);
    var records = attributeRecords.get(el);
    var record = records && records[name];
    if (value === null) {
      if (record) delete records[name];
      return;
    }
    if (!record || value !== record.rendered) {
      var en = normalize(value);
      if (!en || !translatable(en)) {
        if (record) delete records[name];
        return;
      }
      if (!records) {
        records = {};
        attributeRecords.set(el, records);
      }
      record = records[name] = { en: en, rendered: value };
    }
    var out = lookup(record.en, current);
    if (out !== value) el.setAttribute(name, out);
    record.rendered = out;
  }

  function handleAttributes(el) {
    if (!el.hasAttributes()) return;
    for (var i = 0; i < ATTRIBUTES.length; i++) if (el.hasAttribute(ATTRIBUTES[i])) handleAttribute(el, ATTRIBUTES[i]);
  }

  // A skipped element's own placeholder is the page's hint, never the user's text, so it
  // is translated; the element's content, title and label are not.
  function handlePlaceholderOf(el) {
    if (el.hasAttribute('placeholder')) handleAttribute(el, 'placeholder');
  }

  // Walks without a node filter (a call into script per node would cost more than
  // the work itself); a skipped element's subtree is stepped over by hand.
  function walk(root) {
    if (root.nodeType === 3) {
      if (root.parentElement && !insideSkipped(root.parentElement)) handleText(root);
      return;
    }
    if (root.nodeType !== 1) return;
    if (insideSkipped(root)) {
      if (skippedElement(root) && !insideSkipped(root.parentElement)) handlePlaceholderOf(root);
      return;
    }
    handleAttributes(root);
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    var node = walker.nextNode();
    while (node) {
      if (node.nodeType === 3) {
        handleText(node);
      } else if (skippedElement(node)) {
        handlePlaceholderOf(node);
        var next = walker.nextSibling();
        while (!next && walker.parentNode()) next = walker.nextSibling();
        node = next;
        continue;
      } else {
        handleAttributes(node);
      }
      node = walker.nextNode();
    }
  }

  function cjk(locale) {
    return CJK_LOCALES.indexOf(locale) >= 0;
  }

  function markBody() {
    if (!document.body) return;
    document.body.classList.toggle(CJK_CLASS, cjk(current));
  }

  function applyLocale(locale) {
    var before = current;
    current = supported(locale) ? locale : 'en';
    document.documentElement.lang = current;
    if (cjk(current) && !document.querySelector('style[data-i18n-font]')) {
      var style = document.createElement('style');
      style.setAttribute('data-i18n-font', '');
      style.textContent = CJK_FONTS;
      (document.head || document.documentElement).appendChild(style);
    }
    markBody();
    // The walk covers whatever the page changed since the last records, and its own
    // writes need no record at all, so the observer is off while it runs.
    if (observer) {
      observer.takeRecords();
      observer.disconnect();
    }
    walk(document.documentElement);
    if (observer) observe();
    // What a page writes itself in its own words (dates, texts beside the user's)
    // is written again in the new language.
    if (current !== before) window.dispatchEvent(new CustomEvent('pellum:locale', { detail: { locale: current } }));
  }

  function handleMutations(mutations) {
    for (var i = 0; i < mutations.length; i++) {
      var m = mutations[i];
      if (m.type === 'childList') {
        for (var j = 0; j < m.addedNodes.length; j++) walk(m.addedNodes[j]);
      } else if (m.type === 'characterData') {
        var node = m.target;
        // The runtime's own writes come back here: a node still showing what was
        // written needs nothing.
        var record = textRecords.get(node);
        if (record && record.rendered === node.nodeValue) continue;
        if (node.nodeType === 3 && node.parentElement && !insideSkipped(node.parentElement)) handleText(node);
      } else if (m.type === 'attributes') {
        var el = m.target;
        if (!el.isConnected) continue;
        if (!insideSkipped(el)) handleAttribute(el, m.attributeName);
        else if (m.attributeName === 'placeholder' && !insideSkipped(el.parentElement)) handleAttribute(el, 'placeholder');
      }
    }
  }

  function observe() {
    observer.observe(document.documentElement, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
      attributeFilter: ATTRIBUTES,
    });
  }
  // Started at once, so nodes are translated while the body is still being parsed.
  var observer = new MutationObserver(handleMutations);
  observe();

  function askDesktop() {
    if (!shell || typeof shell.invoke !== 'function') return;
    var answer;
    try {
      answer = shell.invoke('cmd_get_ui_language');
    } catch (e) {
      return;
    }
    Promise.resolve(answer).then(
      function (locale) {
        if (!supported(locale)) return;
        store(locale);
        if (locale !== current) applyLocale(locale);
      },
      function () {
        // The cached or English locale stays.
      },
    );
  }

  function followDesktop() {
    listen('ui:language', function (event) {
      var locale = event && event.payload;
      if (!supported(locale)) return;
      store(locale);
      if (locale !== current) applyLocale(locale);
    }).catch(function () {
      // This page keeps the language it has.
    });
  }

  function boot() {
    applyLocale(current);
    followDesktop();
    askDesktop();
  }

  window.OrvaneI18n = Object.freeze({
    setLocale: function (locale) {
      if (!supported(locale)) return;
      store(locale);
      applyLocale(locale);
    },
    getLocale: function () {
      return current;
    },
    t: function (text) {
      if (typeof text !== 'string') return text;
      return lookup(normalize(text), current);
    },
    // Whether the catalogs hold `text` (exactly or by a pattern): a page's own sentence,
    // where outside words would hold none.
    known: function (text) {
      return typeof text === 'string' && translatable(normalize(text));
    },
  });

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot, { once: true });
  else boot();
})();

export const OrvaneI18n = window.OrvaneI18n;
