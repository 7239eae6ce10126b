// Settings › Automations in the main window: webhook rows and their pills (outside names
// and addresses as text), the add form, the switch that flips back, what a test answers
// (the meeting it used, why it would be skipped, and no sendable meeting when restricted
// ones are kept back), the two-press Remove, the conditions, the secret copied and never
// shown, and translations.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
import { openMain, NOW } from './main-support.mjs';
import { calls, setAnswers, assertGranted, missingTranslations, SENTINEL } from './live-answers.mjs';

useBrowser();

const ago = (m) => new Date(NOW.getTime() - m * 60000).toISOString();
const CONDITIONS = { only_meetings: true, min_duration_secs: 120, calendar_only: false, match_any: [], send_restricted: false };
const hook = (id, over = {}) => ({ id, name: `Hook ${id}`, url: `https://hooks.example/${id}`, enabled: true, last: null, ...over });
const state = (webhooks, over = {}) => ({ webhooks, ...CONDITIONS, ...over });

async function openAutomations(answers, options) {
  const opened = await openMain(answers, options);
  opened.page.setDefaultTimeout(5000);
  await opened.page.evaluate(() => {
    show('settings', false);
    for (const p of document.querySelectorAll('.settings-panel')) p.hidden = p.dataset.section !== 'automations';
  });
  await opened.page.waitForSelector('#automations-webhooks');
  return opened;
}

const pills = (page) => page.$$eval('.webhook-row .pill', (l) => l.map((p) => p.textContent));

test('webhook rows show outside names and addresses as text, with a pill for each delivery state', async () => {
  const hooks = [
    hook('a', { name: SENTINEL, url: `https://hooks.example/${SENTINEL}` }),
    hook('b', { enabled: false, last: { ok: true, test: false, at: ago(1) } }),
    hook('c', { last: { ok: true, test: false, at: ago(0.2) } }),
    hook('d', { last: { ok: true, test: true, at: ago(5) } }),
    hook('e', { last: { ok: false, test: false, at: ago(3), status: 500 } }),
    hook('f', { last: { ok: false, test: false, at: ago(3), status: null } }),
  ];
  const { context, page, problems } = await openAutomations({ cmd_automations_state: { value: state(hooks) } });
  try {
    assert.deepEqual(await pills(page), ['Not sent yet', 'Off', 'Delivered · just now', 'Test sent · 5 min ago', 'Failed · 500', 'Failed · no answer']);
    assert.equal(await page.innerText('[data-webhook="a"] .webhook-name'), SENTINEL);
    assert.equal(await page.getAttribute('[data-webhook="a"] .webhook-url', 'title'), `https://hooks.example/${SENTINEL}`);
    assert.equal(await page.locator('#automations img, #automations b').count(), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.isVisible('#automations-sample'), true);
    assert.deepEqual(await missingTranslations(page, ['automations']), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('without webhooks: the empty line, no sample; the form adds with trimmed fields and keeps itself on a refusal', async () => {
  const { context, page, problems } = await openAutomations({
    cmd_automations_state: { value: state([]) },
    cmd_automations_add: { error: { code: 'automations.bad_url', message: 'Use an https address.' } },
  });
  try {
    assert.match(await page.innerText('#automations-webhooks'), /No webhooks yet\. Add one to send each finished meeting as JSON\./);
    assert.equal(await page.locator('#automations-sample').count(), 0);
    await page.click('#automations-add');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'automations-name');
    assert.deepEqual(await missingTranslations(page, ['automations']), []);
    await page.fill('#automations-name', '  CRM  ');
    await page.fill('#automations-url', ' http://crm.example/in ');
    await page.click('#automations-submit');
    await page.waitForSelector('#automations-form .form-error');
    assert.equal(await page.innerText('#automations-form .form-error'), 'Use an https address.');
    assert.equal(await page.inputValue('#automations-name'), 'CRM', 'the form stays with what was typed');

    await setAnswers(page, { cmd_automations_add: { value: state([hook('n', { name: 'CRM' })]) } });
    await page.fill('#automations-url', 'https://crm.example/in');
    await page.click('#automations-submit');
    await page.waitForSelector('text=Added CRM. Copy its signing secret into the receiver, then Send test.');
    assert.equal(await page.locator('#automations-form').count(), 0);
    assert.deepEqual((await calls(page, 'cmd_automations_add')).map((c) => c.args), [
      { name: 'CRM', url: 'http://crm.example/in' },
      { name: 'CRM', url: 'https://crm.example/in' },
    ]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a switch that could not change flips back and says why', async () => {
  const { context, page, problems } = await openAutomations({
    cmd_automations_state: { value: state([hook('a')]) },
    cmd_automations_set_enabled: { error: 'The settings file is locked.' },
  });
  try {
    await page.click('[data-webhook="a"] input[role="switch"]');
    await page.waitForSelector('#automations-status');
    assert.equal(await page.isChecked('[data-webhook="a"] input[role="switch"]'), true);
    assert.equal(await page.innerText('#automations-status'), 'Could not change Hook a: The settings file is locked.');
    assert.deepEqual((await calls(page, 'cmd_automations_set_enabled'))[0].args, { id: 'a', enabled: false });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Send test words what the test answers, naming the meeting it used', async () => {
  const cases = [
    {
      name: 'sent, and would be skipped outside a test',
      answer: { value: { ok: true, status: 204, error: null, meeting_title: 'Weekly', skip_reason: 'it is shorter than 2 minutes', state: CONDITIONS } },
      says: 'Test sent from “Weekly” · 204 OK. Outside a test this meeting would not be sent: it is shorter than 2 minutes.',
    },
    {
      name: 'refused',
      answer: { value: { ok: false, status: 401, error: 'unauthorized', meeting_title: 'Weekly', skip_reason: null, state: CONDITIONS } },
      says: 'The receiver refused the test (401). Check the URL and the secret in the receiver, then Send test.',
    },
    {
      name: 'no answer',
      answer: { value: { ok: false, status: null, error: 'connection refused', meeting_title: 'Weekly', skip_reason: null, state: CONDITIONS } },
      says: 'The receiver didn’t answer. Check the URL and that it is running, then Send test.',
    },
    {
      name: 'only restricted meetings, kept back',
      answer: { error: 'no finished meeting in /home/ana/Pellum yet' },
      says: 'No meeting could be sent without restricted content: every finished meeting is restricted or private. Finish one that isn’t, or turn on Send restricted meetings.',
    },
    {
      name: 'no meeting at all, restricted ones allowed',
      conditions: { send_restricted: true },
      answer: { error: 'no finished meeting in /home/ana/Pellum yet' },
      says: 'There’s no finished meeting to send yet. Finish a meeting, then Send test.',
    },
  ];
  for (const c of cases) {
    const { context, page, problems } = await openAutomations({
      cmd_automations_state: { value: state([hook('a')], c.conditions) },
      cmd_automations_test: c.answer,
    });
    try {
      await page.click('[data-webhook="a"] button:text("Send test")');
      await page.waitForSelector('[data-result-for="a"]');
      assert.equal(await page.innerText('[data-result-for="a"]'), c.says, c.name);
      assert.doesNotMatch(await page.innerText('#automations'), /\/home\//, 'no path reaches the page');
      assert.deepEqual((await calls(page, 'cmd_automations_test'))[0].args, { id: 'a' });
      assert.ok((await calls(page, 'cmd_automations_state')).length >= 2, 'the pill is read again after a test');
      assert.deepEqual(problems, [], c.name);
    } finally {
      await context.close();
    }
  }
});

test('Remove asks by its own label; a second press within 4 s removes, after 4 s it asks again', async () => {
  const { context, page, problems } = await openAutomations({
    cmd_automations_state: { value: state([hook('a')]) },
    cmd_automations_remove: { value: state([]) },
  });
  try {
    const remove = '[data-webhook="a"] button.danger';
    await page.click(remove);
    assert.equal(await page.innerText(remove), 'Remove Hook a?');
    await page.clock.runFor(4100);
    assert.equal(await page.innerText(remove), 'Remove');
    await page.click(remove);
    assert.equal((await calls(page, 'cmd_automations_remove')).length, 0, 'the late press only asked again');
    await page.clock.runFor(2000);
    await page.click(remove);
    await page.waitForSelector('text=Removed Hook a. Its secret is deleted too.');
    assert.deepEqual((await calls(page, 'cmd_automations_remove'))[0].args, { id: 'a' });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('conditions: every save sends all five, the restricted warning shows at once, the people field saves only a change', async () => {
  const { context, page, problems } = await openAutomations({
    cmd_automations_state: { value: state([hook('a')], { min_duration_secs: 2700 }) },
    cmd_automations_save_conditions: { value: state([hook('a')], { send_restricted: true, min_duration_secs: 2700 }) },
  });
  try {
    const lengths = await page.$$eval('#automations-length option', (l) => l.map((o) => o.textContent));
    assert.deepEqual(lengths, ['Any length', '1 minute', '2 minutes', '5 minutes', '10 minutes', '45 minutes']);
    assert.equal(await page.inputValue('#automations-length'), '2700');
    assert.equal(await page.isVisible('#automations-restricted-warning'), false);
    await page.click('#automations-send-restricted');
    assert.equal(await page.isVisible('#automations-restricted-warning'), true, 'shown before the answer');
    assert.deepEqual((await calls(page, 'cmd_automations_save_conditions'))[0].args, {
      conditions: { ...CONDITIONS, min_duration_secs: 2700, send_restricted: true },
    });

    assert.equal(await page.isDisabled('#automations-people-save'), true);
    await page.fill('#automations-people', ' , ');
    assert.equal(await page.isDisabled('#automations-people-save'), true, 'an empty list is no change');
    await setAnswers(page, {
      cmd_automations_save_conditions: { value: state([hook('a')], { send_restricted: true, min_duration_secs: 2700, match_any: ['ana@example.com', 'sales'] }) },
    });
    await page.fill('#automations-people', 'ana@example.com,  sales ,');
    await page.press('#automations-people', 'Enter');
    await page.waitForFunction(() => document.querySelector('#automations-people-save').textContent === 'Saved ✓');
    assert.deepEqual((await calls(page, 'cmd_automations_save_conditions')).at(-1).args.conditions.match_any, ['ana@example.com', 'sales']);

    await setAnswers(page, { cmd_automations_save_conditions: { error: 'disk full' } });
    await page.click('#automations-calendar-only');
    await page.waitForSelector('text=Could not save: disk full');
    assert.equal(await page.isChecked('#automations-calendar-only'), false, 'the saved state is drawn again');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// The desktop's web view takes a clipboard write only while the click is handled, and
// its answers to the page's calls come in a later task: a page that waits for a row and
// then writes is refused there, as here.
const webkitClipboard = async (page) => {
  await page.addInitScript(() => {
    window.__copied = [];
    let inClick = false;
    addEventListener('click', () => (inClick = true), true);
    addEventListener('click', () => (inClick = false));
    const refused = () => Promise.reject(new DOMException('Write is not allowed outside a click', 'NotAllowedError'));
    Object.defineProperty(navigator, 'clipboard', {
      value: {
        writeText: (t) => (inClick ? (window.__copied.push(String(t)), Promise.resolve()) : refused()),
        write: (items) =>
          inClick
            ? items[0].getType('text/plain').then((blob) => blob.text()).then((t) => void window.__copied.push(t))
            : refused(),
      },
    });
    const answer = window.__pellumShellInvoke;
    window.__pellumShellInvoke = (name, args) =>
      new Promise((done) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done(answer(name, args));
        channel.port2.postMessage(0);
      });
  });
};

test('the signing secret and the sample are fetched only to be copied, copied from the click, and never shown', async () => {
  const { context, page, problems } = await openAutomations(
    {
      cmd_automations_state: { value: state([hook('a')]) },
      cmd_automations_secret: { value: 'whsec_TOPSECRET' },
      cmd_automations_sample_payload: { value: '{"event":"meeting.ready"}' },
    },
    { setup: webkitClipboard },
  );
  try {
    assert.equal((await calls(page, 'cmd_automations_secret')).length, 0);
    await page.click('[data-webhook="a"] button:text("Copy signing secret")');
    await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Copied ✓'));
    assert.deepEqual(await page.evaluate(() => window.__copied), ['whsec_TOPSECRET']);
    assert.doesNotMatch(await page.content(), /TOPSECRET/);
    await page.click('#automations-sample');
    await page.waitForFunction(() => document.querySelector('#automations-sample').textContent === 'Copied ✓');
    assert.deepEqual(await page.evaluate(() => window.__copied), ['whsec_TOPSECRET', '{"event":"meeting.ready"}']);
    assert.equal(await page.evaluate(() => document.getElementById('automations-status')), null, 'no failure said');
    await assertGranted(page, 'main');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
