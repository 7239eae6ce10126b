// The mock transport's own checks, which every page test leans on: an answer a test fakes
// is held to what the program sends that row (a key it never sends, a value of another
// type, a row its test never asks, a refusal of another shape), whoever makes the answer,
// and a page that reads a key the program never sends is caught; each is a fault that
// fails the test it happens in. A page that asks the desktop nothing hosts the calls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { open, takeAnswerFaults, useBrowser } from './harness.mjs';
import { programAnswer } from './shim.mjs';

useBrowser();

const host = (answers) => open('main', 'design-gallery.html', answers);
const WHATS_NEW = { show: false, version: '1.2.0', previousVersion: '1.1.0', releases: [] };
const release = (over) => ({ version: '1.2.0', highlights: [], smaller: [], body: '', ...over });

// The faults the shim reports while the page runs `run`: they reach the harness as console
// messages, in order, so a last message of the page's own says all of them are in.
const END = '[answer contract] (end of the step)';
async function faultsOf(page, run, arg) {
  await page.waitForSelector('html[data-scripts-loaded="true"]');
  takeAnswerFaults();
  await page.evaluate(run, arg);
  const ended = page.waitForEvent('console', (m) => m.text() === END);
  await page.evaluate((end) => console.error(end), END);
  await ended;
  return takeAnswerFaults().filter((f) => f !== END);
}

test('a fake answer is held to what the program sends, made by the table or by a wrapper of the transport', async () => {
  const marker = '[answer contract] the test answers';
  const cases = [
    ['the program’s own answer', 'cmd_needs_setup', programAnswer('cmd_needs_setup'), []],
    ['a key it never sends', 'cmd_get_whats_new', { ...WHATS_NEW, link: 'https://example.com' }, [`${marker} cmd_get_whats_new.link, which the program does not send`]],
    ['a value of another type', 'cmd_get_whats_new', { ...WHATS_NEW, show: 'yes' }, [`${marker} cmd_get_whats_new.show as string, which the program sends only as boolean`]],
    [
      'a key deep in a list',
      'cmd_get_whats_new',
      { ...WHATS_NEW, releases: [release({ highlights: [{ title: 'Search', detail: 'faster', image: 'x.png' }] })] },
      [`${marker} cmd_get_whats_new.releases[].highlights[].image, which the program does not send`],
    ],
    ['null where the program never answers null', 'cmd_get_whats_new', null, [`${marker} cmd_get_whats_new as null, which the program sends only as object`]],
    ['a row its test never asks', 'cmd_start_dictation', null, [`${marker} cmd_start_dictation, which the program's test never asks (desktop/app/tests/page_answers_test.cpp)`]],
  ];
  for (const [name, row, value, want] of cases) {
    for (const by of ['table', 'wrapper']) {
      const { context, page } = await host(by === 'table' ? { [row]: { value } } : {});
      try {
        const faults = await faultsOf(page, async ([row, value, by]) => {
          if (by === 'wrapper') {
            const program = window.__pellumShellInvoke;
            window.__pellumShellInvoke = (name, args) => (name === row ? Promise.resolve(value) : program(name, args));
          }
          await window.pellumShell.invoke(row, {});
        }, [row, value, by]);
        assert.deepEqual(faults, want, `${name}, answered by the ${by}`);
      } finally {
        await context.close();
      }
    }
  }
});

test('a refusal is held to the shape of the program’s refusals', async () => {
  for (const [name, error, want] of [
    ['a sentence', 'The model is not ready.', []],
    ['a record', { code: 'model_missing', message: 'The model is not ready.', area: 'setup', transient: false }, []],
    ['a number', 42, ["[answer contract] the test answers cmd_needs_setup's refusal as number, which the program sends only as object or string"]],
    ['a record with a key it never sends', { message: 'No.', hint: 'later' }, ["[answer contract] the test answers cmd_needs_setup's refusal.hint, which the program does not send"]],
  ]) {
    const { context, page } = await host({ cmd_needs_setup: { error } });
    try {
      const faults = await faultsOf(page, () => window.pellumShell.invoke('cmd_needs_setup', {}).catch(() => {}));
      assert.deepEqual(faults, want, name);
    } finally {
      await context.close();
    }
  }
});

test('a page that reads a key the program never sends is caught, at any depth and by `in`', async () => {
  const reads = [
    ['keys it sends', () => [window.__answer.hasModel, window.__answer.activation.phase, window.__answer.activation.milestones.modelReadyAt], []],
    ['a key at the top', () => window.__answer.hasModels, ['cmd_needs_setup.hasModels']],
    ['a key inside', () => window.__answer.activation.milestones.modelReady, ['cmd_needs_setup.activation.milestones.modelReady']],
    ['a key asked with in', () => 'needs_setup' in window.__answer, ['cmd_needs_setup.needs_setup']],
  ];
  for (const [name, read, want] of reads) {
    const { context, page } = await host({ cmd_needs_setup: { value: programAnswer('cmd_needs_setup') } });
    try {
      await faultsOf(page, async () => (window.__answer = await window.pellumShell.invoke('cmd_needs_setup', {})));
      const faults = await faultsOf(page, read);
      assert.deepEqual(
        faults,
        want.map((where) => `[answer contract] the page reads ${where}, which the program does not send`),
        name,
      );
    } finally {
      await context.close();
    }
  }
});
