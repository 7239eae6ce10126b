// The stored update offer's version rule and its restore at start-up, in node alone: the
// script is the module the console imports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './page-modules.mjs';

const { OrvaneUpdateOffer: offers } = await pageModule('update-offer.js');

test('versions compare with full semantic-version precedence, invalid ones answer null', () => {
  const cases = [
    ['1.2.0-beta.2', '1.2.0-beta.10', -1],
    ['1.2.0', '1.2.0-rc.1', 1],
    ['1.0.0-alpha', '1.0.0-alpha.1', -1],
    ['1.0.0-alpha.1', '1.0.0-alpha.beta', -1],
    ['1.0.0-beta', '1.0.0-Beta', 1],
    ['1.0.0-rc.1', '1.0.0-1', 1],
    ['10.0.0', '9.99.99', 1],
    ['123456789012345678901.0.0', '123456789012345678900.0.0', 1],
    ['1.2.3+build.5', '1.2.3+other', 0],
    ['1.2.3', '1.2.3', 0],
    ['01.2.0', '1.2.0', null],
    ['1.02.0', '1.2.0', null],
    ['1.2.0-01', '1.2.0', null],
    ['1.2', '1.2.0', null],
    ['v1.2.0', '1.2.0', null],
    ['1.2.0-', '1.2.0', null],
    [null, '1.2.0', null],
  ];
  for (const [a, b, want] of cases) assert.equal(offers.compare(a, b), want, `${a} against ${b}`);
});

function storage(entries) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    removeItem: (k) => map.delete(k),
  };
}

test('a stored offer is shown only when strictly newer and not on a development build', () => {
  const cases = [
    { stored: { version: '1.2.0-beta.2' }, app: { name: 'Pellum', version: '1.2.0-beta.10' }, shown: false },
    { stored: { version: '1.2.0' }, app: { name: 'Pellum', version: '1.2.0-rc.1' }, shown: true },
    { stored: { version: '1.2.0' }, app: { name: 'Pellum', version: '1.2.0' }, shown: false },
    { stored: { version: '01.2.0' }, app: { name: 'Pellum', version: '1.0.0' }, shown: false },
    { stored: { version: '2.0.0' }, app: { name: 'Pellum Dev', version: '1.0.0' }, shown: false },
    { stored: '{not json', app: { name: 'Pellum', version: '1.0.0' }, shown: false },
  ];
  for (const c of cases) {
    const raw = typeof c.stored === 'string' ? c.stored : JSON.stringify(c.stored);
    const s = storage({ 'orvane-pending-update': raw });
    const seen = [];
    offers.restore({ storage: s, app: c.app, show: (o) => seen.push(o) });
    assert.equal(seen.length === 1, c.shown, raw);
    assert.equal(s.map.has('orvane-pending-update'), c.shown, `${raw}: kept only when shown`);
  }
});

test('restore never throws, whatever storage does', () => {
  const broken = { getItem: () => { throw new Error('denied'); }, removeItem: () => {} };
  assert.equal(offers.restore({ storage: broken, app: { version: '1.0.0' }, show: () => {} }), false);
  assert.equal(Object.isFrozen(offers), true);
});
