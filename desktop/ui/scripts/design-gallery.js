// The design gallery: with ?theme= it draws every shared piece in that theme; without
// it, the header with one way into each theme. The meters are the live meter module
// drawn still from its own states, so they read no levels; nothing here asks the desktop.
import { PellumWave } from './capture-wave.js';
import { PellumErrors } from './user-errors.js';

(function () {
  const THEMES = new Set(['light', 'dark']);
  const theme = new URLSearchParams(location.search).get('theme');
  const root = document.documentElement;
  const $ = (id) => document.getElementById(id);

  const METER_STATES = ['silence', 'you', 'call', 'both', 'call-not-heard', 'paused'];
  const SIZES = [
    { name: 'dock', bars: 14, compact: false, states: METER_STATES },
    { name: 'pill', bars: 10, compact: true, states: METER_STATES },
    { name: 'dictation', bars: 9, compact: true, half: 'you', states: ['silence', 'you'] },
  ];
  const SWATCHES = ['--paper', '--surface', '--surface-sunken', '--ink', '--ink-2', '--ink-3', '--line', '--blue', '--blue-soft', '--sage', '--amber-soft', '--red'];

  function meter(state, size) {
    const el = document.createElement('span');
    el.setAttribute('data-capture-wave', '');
    el.setAttribute('data-wave-source', 'push');
    el.setAttribute('data-wave-still', state);
    el.setAttribute('data-wave-bars', String(size.bars));
    if (size.half) el.setAttribute('data-wave-half', size.half);
    if (size.compact) el.classList.add('compact');
    return el;
  }

  function buildMeters() {
    const box = $('meters');
    for (const size of SIZES) {
      for (const state of size.states) {
        const cell = document.createElement('div');
        cell.className = 'dg-meter';
        const label = document.createElement('span');
        label.className = 'dg-meter-label';
        label.textContent = `${size.name} · ${state}`;
        cell.append(label, meter(state, size));
        box.append(cell);
      }
    }
    const dock = document.querySelector('[data-gallery-wave]');
    if (dock) dock.replaceWith(meter(dock.getAttribute('data-gallery-wave'), { bars: 14, compact: true }));
  }

  // Every element marked data-wave-still is drawn by the live meter code in its state.
  function drawMeters() {
    if (!PellumWave) return;
    for (const el of document.querySelectorAll('[data-wave-still]')) {
      const m = PellumWave.mount(el);
      if (m) m.still(el.getAttribute('data-wave-still'));
    }
  }

  function buildSwatches() {
    const box = $('swatches');
    for (const token of SWATCHES) {
      const cell = document.createElement('div');
      cell.className = 'dg-swatch';
      const chip = document.createElement('span');
      chip.style.background = `var(${token})`;
      const name = document.createElement('code');
      name.textContent = token;
      cell.append(chip, name);
      box.append(cell);
    }
  }

  function buildError() {
    const target = $('error-example');
    const error = { code: 'summary_failed', message: 'Pellum couldn’t write the summary this time.', id: 'e-4821', detail: 'the provider timed out' };
    if (PellumErrors) PellumErrors.render(target, error);
    else target.textContent = error.message;
  }

  if (THEMES.has(theme)) {
    root.dataset.theme = theme;
    $('gallery').hidden = false;
    buildMeters();
    buildSwatches();
    buildError();
    drawMeters();
    setTimeout(() => window.scrollTo(0, 0), 200);
  } else {
    $('header').hidden = false;
  }
})();
