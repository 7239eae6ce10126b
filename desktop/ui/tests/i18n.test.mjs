// The translation runtime in chromium on the root page: whitespace kept through a
// translation and back, what is never translated, patterns with their plural and
// singular rules, an element that names its own entry, text the page replaces,
// attributes, the CJK font class, and the boot order between the stored locale and the desktop's answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { deliver, grants, open, useBrowser } from './harness.mjs';
import { caseAnswers, openLive, reloadWith } from './live-answers.mjs';

useBrowser();

const stored = (locale) => async (page) => {
  if (locale) await page.addInitScript((l) => localStorage.setItem('orvane.ui.language', l), locale);
};

// Puts test markup into the page (the observer sees it as the page adding nodes).
const inject = (page, html) =>
  page.evaluate((h) => {
    const box = document.createElement('section');
    box.id = 'fixture';
    box.innerHTML = h;
    document.body.append(box);
  }, html);

const texts = (page, selector) =>
  page.$$eval(selector, (els) => els.map((e) => e.textContent));

const setLocale = (page, locale) => page.evaluate((l) => window.OrvaneI18n.setLocale(l), locale);

// Lets the observer run on what the page changed.
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 0)));

test('a text keeps its surrounding whitespace through a translation and back', async () => {
  const { context, page, problems } = await open('main', 'index.html');
  try {
    await inject(page, '<button class="t">\n    Copy   details  \n</button><span class="t"> Today</span>');
    await setLocale(page, 'pt-BR');
    await settle(page);
    assert.deepEqual(await texts(page, '.t'), ['\n    Copiar detalhes  \n', ' Hoje']);
    await setLocale(page, 'zh-CN');
    await settle(page);
    assert.deepEqual(await texts(page, '.t'), ['\n    复制详细信息  \n', ' 今天']);
    await setLocale(page, 'en');
    await settle(page);
    assert.deepEqual(await texts(page, '.t'), ['\n    Copy details  \n', ' Today']);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('patterns fill in the variable part, with the singular and plural rules', async () => {
  const { context, page } = await open('main', 'index.html', {}, stored('pt-BR'));
  try {
    await inject(
      page,
      ['Stopping in 5s', '12 utterances', '1 utterance', 'Error: disk full', 'Stopping in soon']
        .map((t) => `<p class="t">${t}</p>`)
        .join(''),
    );
    await settle(page);
    assert.deepEqual(await texts(page, '.t'), ['Parando em 5s', '12 falas', '1 fala', 'Erro: disk full', 'Stopping in soon']);
    await setLocale(page, 'zh-CN');
    await settle(page);
    assert.deepEqual(await texts(page, '.t'), ['5 秒后停止', '12 条发言', '1 条发言', '错误：disk full', 'Stopping in soon']);
    assert.deepEqual(
      await page.evaluate(() => [window.OrvaneI18n.t('  Copy \n details '), window.OrvaneI18n.t('Unknown words')]),
      ['复制详细信息', 'Unknown words'],
    );
  } finally {
    await context.close();
  }
});

// One English text of two senses reads by the entry its element names: the empty
// recording card's "Keep recording" keeps the file, the call-end bar's goes on recording.
test('a text whose element names its entry reads by that entry, and as written where there is none', async () => {
  const { context, page } = await open('main', 'index.html', {}, stored('pt-BR'));
  try {
    await inject(
      page,
      '<button class="t" data-i18n-key="Keep recording [keep the file]">Keep recording</button>' +
        '<button class="t">Keep recording</button><button class="t" data-i18n-key="No such entry">Dismiss</button>',
    );
    await settle(page);
    assert.deepEqual(await texts(page, '.t'), ['Manter a gravação', 'Continuar gravando', 'Dismiss']);
    await setLocale(page, 'zh-CN');
    await settle(page);
    assert.deepEqual(await texts(page, '.t'), ['保留录音', '继续录制', 'Dismiss']);
    await setLocale(page, 'en');
    await settle(page);
    assert.deepEqual(await texts(page, '.t'), ['Keep recording', 'Keep recording', 'Dismiss']);
  } finally {
    await context.close();
  }
});

// A reason after a pattern's fixed words is translated when it is one of the catalog's
// sentences; a single word there (an app, a title) stays as it was written.
test('a pattern’s variable part is translated when it is a sentence of the catalog', async () => {
  const { context, page } = await open('main', 'index.html', {}, stored('pt-BR'));
  try {
    await inject(
      page,
      [
        'Could not save this setting: Pellum config exists but is malformed at line 2, column 4.',
        'Could not save this setting: disk full',
        'Error: Today',
        // A sentence the catalog lacks inside a pattern: the whole text stays English.
        'Could not save this setting: the disk filled up just now.',
        'It’s on the shelf by the door.',
        'It’s Ana',
        'It’s Ana Maria Souza',
        'It’s in your meetings, kept on this computer.',
      ]
        .map((t) => `<p class="t">${t}</p>`)
        .join(''),
    );
    await settle(page);
    assert.deepEqual(await texts(page, '.t'), [
      'Não foi possível salvar este ajuste: O arquivo de configuração do Pellum existe, mas está malformado na linha 2, coluna 4.',
      'Não foi possível salvar este ajuste: disk full',
      'Erro: Today',
      'Could not save this setting: the disk filled up just now.',
      'It’s on the shelf by the door.',
      'É Ana',
      'É Ana Maria Souza',
      'Está nas suas reuniões, guardada neste computador.',
    ]);
  } finally {
    await context.close();
  }
});

test('skipped content stays English: text areas, data-i18n-skip, the terminal and what is added inside them', async () => {
  const { context, page } = await open('main', 'index.html', {}, stored('pt-BR'));
  try {
    await inject(
      page,
      `<textarea class="t">Today</textarea>
       <div data-i18n-skip><span class="t">Today</span><b class="t">Error: disk full</b></div>
       <div class="xterm"><span class="t">Copied</span></div>
       <h2 data-i18n-skip class="t" title="Retry">Retry</h2>
       <p class="t">Hello from a meeting</p>
       <div><em><b data-i18n-skip class="t">Copied</b></em></div>
       <p class="t">Today</p>`,
    );
    await settle(page);
    assert.deepEqual(await texts(page, '.t'), [
      'Today',
      'Today',
      'Error: disk full',
      'Copied',
      'Retry',
      'Hello from a meeting',
      'Copied',
      'Hoje',
    ]);
    assert.equal(await page.getAttribute('#fixture h2', 'title'), 'Retry');
    // Text the page adds or changes later inside skipped elements is left alone too.
    await page.evaluate(() => {
      const skip = document.querySelector('#fixture [data-i18n-skip]');
      skip.append(document.createTextNode('Copied'));
      skip.querySelector('span').firstChild.nodeValue = 'Retry';
      document.querySelector('#fixture .xterm span').textContent = 'Today';
    });
    await settle(page);
    assert.deepEqual(
      await page.evaluate(() => [
        document.querySelector('#fixture [data-i18n-skip]').textContent,
        document.querySelector('#fixture .xterm').textContent,
      ]),
      ['RetryError: disk fullCopied', 'Today'],
    );
  } finally {
    await context.close();
  }
});

// The page's own hint in a skipped field is still the page's text; a field inside a
// skipped element keeps everything.
test('a skipped text area shows its placeholder translated, nothing else of it', async () => {
  const { context, page } = await open('main', 'index.html', {}, stored('pt-BR'));
  try {
    await inject(
      page,
      `<textarea id="own" placeholder="Today" title="Retry" data-i18n-skip>Today</textarea>
       <div data-i18n-skip><input id="inner" placeholder="Today"></div>`,
    );
    await settle(page);
    const read = () =>
      page.evaluate(() => {
        const own = document.getElementById('own');
        return [own.placeholder, own.title, own.value, document.getElementById('inner').placeholder];
      });
    assert.deepEqual(await read(), ['Hoje', 'Retry', 'Today', 'Today']);
    await page.evaluate(() => document.getElementById('own').setAttribute('placeholder', 'Copy details'));
    await settle(page);
    assert.equal((await read())[0], 'Copiar detalhes');
    await setLocale(page, 'en');
    assert.deepEqual(await read(), ['Copy details', 'Retry', 'Today', 'Today']);
  } finally {
    await context.close();
  }
});

test('text the page replaces is captured afresh, and attributes translate by the same rule', async () => {
  const { context, page } = await open('main', 'index.html', {}, stored('pt-BR'));
  try {
    await inject(
      page,
      '<button id="b">Retry</button><input id="i" placeholder=" Show   details " title="Copied" aria-label="Meeting 4">',
    );
    await settle(page);
    const state = () =>
      page.evaluate(() => {
        const i = document.getElementById('i');
        return [
          document.getElementById('b').textContent,
          i.getAttribute('placeholder'),
          i.getAttribute('title'),
          i.getAttribute('aria-label'),
        ];
      });
    assert.deepEqual(await state(), ['Tentar novamente', 'Mostrar detalhes', 'Copiado', 'Meeting 4']);

    await page.evaluate(() => {
      document.getElementById('b').firstChild.nodeValue = 'Copied';
      document.getElementById('i').setAttribute('title', 'Today');
    });
    await settle(page);
    assert.deepEqual(await state(), ['Copiado', 'Mostrar detalhes', 'Hoje', 'Meeting 4']);

    await page.evaluate(() => {
      document.getElementById('b').textContent = 'Ana’s standup';
    });
    await settle(page);
    await setLocale(page, 'en');
    await settle(page);
    assert.deepEqual(await state(), ['Ana’s standup', 'Show details', 'Today', 'Meeting 4']);
  } finally {
    await context.close();
  }
});

// A switch walks the page with the observer off: what the page did just before it and
// just after it, in the same turn, is still translated, and the observer keeps working.
test('a switch in the middle of the page\'s own changes misses none of them', async () => {
  const { context, page } = await open('main', 'index.html');
  try {
    await page.evaluate(() => {
      const add = (text, skip) => {
        const p = document.createElement('p');
        p.className = 't';
        if (skip) p.setAttribute('data-i18n-skip', '');
        p.textContent = text;
        document.body.append(p);
        return p;
      };
      const before = add('Copy details');
      add('Today', true);
      window.OrvaneI18n.setLocale('pt-BR');
      before.firstChild.nodeValue = 'Today';
      add('Copy details');
    });
    await settle(page);
    assert.deepEqual(await texts(page, '.t'), ['Hoje', 'Today', 'Copiar detalhes']);
    await inject(page, '<p class="t">Today</p>');
    await settle(page);
    assert.deepEqual(await texts(page, '.t'), ['Hoje', 'Today', 'Copiar detalhes', 'Hoje']);
    await setLocale(page, 'en');
    assert.deepEqual(await texts(page, '.t'), ['Today', 'Today', 'Copy details', 'Today']);
  } finally {
    await context.close();
  }
});

test('the CJK font class is on the body exactly while the locale is zh-CN', async () => {
  const { context, page } = await open('main', 'index.html', {}, stored('zh-CN'));
  try {
    const look = () =>
      page.evaluate(() => ({
        cls: document.body.classList.contains('i18n-cjk-font'),
        styles: document.querySelectorAll('style[data-i18n-font]').length,
        sans: getComputedStyle(document.body).getPropertyValue('--font-sans'),
      }));
    const zh = await look();
    assert.equal(zh.cls, true);
    assert.equal(zh.styles, 1);
    assert.match(zh.sans, /Noto Sans CJK SC/);
    await setLocale(page, 'pt-BR');
    assert.equal((await look()).cls, false);
    await setLocale(page, 'zh-CN');
    await setLocale(page, 'fr');
    const again = await look();
    assert.deepEqual([again.cls, again.styles], [true, 1], 'an unsupported locale changes nothing');
  } finally {
    await context.close();
  }
});

test('boot shows the stored locale first, then the desktop setting once it answers', async () => {
  // The locale the page passes through, in order, from the first script on.
  const watchLang = async (page) => {
    await page.addInitScript(() => {
      window.__langs = [];
      new MutationObserver(() => {
        const l = document.documentElement.lang;
        if (window.__langs[window.__langs.length - 1] !== l) window.__langs.push(l);
      }).observe(document, { subtree: true, attributes: true, attributeFilter: ['lang'] });
    });
  };
  const cases = [
    { name: 'desktop differs', stored: 'zh-CN', answer: { value: 'pt-BR' }, langs: ['zh-CN', 'pt-BR'], kept: 'pt-BR' },
    { name: 'desktop fails', stored: 'zh-CN', answer: { error: 'no config' }, langs: ['zh-CN'], kept: 'zh-CN' },
    { name: 'unsupported answer', stored: 'pt-BR', answer: { value: 'AUTO' }, langs: ['pt-BR'], kept: 'pt-BR' },
    { name: 'nothing stored', stored: null, answer: { value: 'zh-CN' }, langs: ['en', 'zh-CN'], kept: 'zh-CN' },
    { name: 'bad stored value', stored: 'klingon', answer: { value: 'en' }, langs: ['en'], kept: 'en' },
  ];
  // One window, loaded again per case with the case's answer and stored locale.
  const { context, page } = await openLive('main', 'index.html', {}, async (p) => {
    await caseAnswers(p);
    await watchLang(p);
  });
  try {
    for (const c of cases) {
      await reloadWith(page, { cmd_get_ui_language: c.answer }, c.stored ? { 'orvane.ui.language': c.stored } : {});
      await page.waitForFunction(() => window.OrvaneI18n.getLocale() !== undefined, null, { timeout: 30000 });
      await page.waitForFunction((kept) => window.OrvaneI18n.getLocale() === kept, c.kept, { timeout: 30000 });
      await settle(page);
      assert.equal(await page.evaluate(() => window.OrvaneI18n.getLocale()), c.kept, c.name);
      assert.deepEqual(await page.evaluate(() => window.__langs), c.langs, c.name);
      assert.equal(
        (await page.evaluate(() => window.__pellumShellCalls.filter((x) => x.name === 'cmd_get_ui_language'))).length,
        1,
        c.name,
      );
    }
  } finally {
    await context.close();
  }
});

// The desktop tells every window when the language changes in Settings: each page of
// every window the program opens follows it, away from English and back, and one it
// does not know changes nothing.
test('every window’s page follows the language the desktop announces, both ways', async () => {
  const windows = Object.entries(grants).flatMap(([label, grant]) => grant.pages.map((page) => [label, page]));
  assert.ok(windows.length >= 12);
  const reads = (page) => page.evaluate(() => [document.documentElement.lang, window.OrvaneI18n && window.OrvaneI18n.getLocale()]);
  for (const [label, path] of windows) {
    const { context, page } = await open(label, path, { cmd_get_ui_language: { value: 'en' } });
    try {
      await page.waitForFunction(() => window.OrvaneI18n !== undefined, null, { timeout: 30000 });
      for (const [told, shown] of [['pt-BR', 'pt-BR'], ['klingon', 'pt-BR'], ['zh-CN', 'zh-CN'], ['en', 'en']]) {
        await deliver(page, 'ui:language', told);
        await settle(page);
        assert.deepEqual(await reads(page), [shown, shown], `${label} ${path} told ${told}`);
      }
    } finally {
      await context.close();
    }
  }
});
