// The capture meter (`PellumWave`): the microphone grows up from one line, the call
// down from it, silence is a dot. The pure helpers run without a page; `mount` binds a
// `[data-capture-wave]` element, which either polls `cmd_capture_levels` through one
// shared loop per page or is fed levels by its page (`data-wave-source="push"`).
import { shell } from './bridge.js';

export const PellumWave = (function (root) {
  const FAST_MS = 80;
  const SLOW_MS = 1000;
  const REDUCED_MS = 250;
  const SILENCE_MS = 10000;
  const SPEAKING = 3;
  const FLOOR = 2;
  const LABEL_MS = 1500;
  const REDUCED_LIT = 0.7;
  const GAP_MS = 2000;
  const DEFAULT_BARS = 14;
  const MIN_BARS = 4;
  const PUSH_MS = 80;
  const REDUCED_WINDOW = 4;

  const STATES = ['silence', 'you', 'call', 'both', 'call-not-heard', 'mic-not-heard', 'paused'];
  const NOTICES = {
    call: 'No sound from the call yet. Check call audio in Settings.',
    mic: 'No sound from your microphone yet. Check your microphone in Settings.',
  };
  const DEMO = {
    mic: [3, 6, 9, 5, 8, 10, 7, 4, 8, 6, 9, 5, 3, 7, 9, 6, 4, 2].map((v) => v * 5),
    call: [5, 8, 4, 9, 6, 7, 10, 5, 3, 8, 6, 9, 4, 7, 5, 8, 6, 3].map((v) => v * 5),
  };

  const clamp = (level) => {
    const n = Number(level);
    return Number.isFinite(n) ? Math.min(100, Math.max(0, n)) : 0;
  };
  const present = (level) => level !== undefined && level !== null && Number.isFinite(Number(level));

  // Height of a bar as a fraction of its half; below the floor it is a dot.
  function scale(level) {
    const n = clamp(level);
    if (n < FLOOR) return 0;
    return Math.min(1, Math.pow(Math.min(n, 60) / 60, 0.7));
  }

  // Which lane is quiet while the other one talks: "call" (checked first), "mic" or null.
  // `track` holds {since, lastSound, lastLoud} per tracked source: when it was last heard
  // (at the speaking level) and last loud.
  function silentLane(track, now) {
    if (!track || !track.mic || !track.call) return null;
    const quiet = (t) => now - Math.max(t.lastSound ?? -Infinity, t.since) >= SILENCE_MS;
    const loud = (t) => t.lastLoud !== null && t.lastLoud !== undefined && now - t.lastLoud <= SILENCE_MS;
    if (quiet(track.call) && loud(track.mic)) return 'call';
    if (quiet(track.mic) && loud(track.call)) return 'mic';
    return null;
  }

  function meterState({ paused = false, silent = null, mic, call } = {}) {
    if (paused) return 'paused';
    const you = scale(mic) > 0;
    const them = scale(call) > 0;
    if (silent === 'call' && you) return 'call-not-heard';
    if (silent === 'mic' && them) return 'mic-not-heard';
    if (you && them) return 'both';
    if (you) return 'you';
    if (them) return 'call';
    return 'silence';
  }

  // Indices lit from the centre outward, ties to the lower index.
  function centreOrder(columns) {
    const centre = (columns - 1) / 2;
    return Array.from({ length: columns }, (_, i) => i).sort((a, b) => Math.abs(a - centre) - Math.abs(b - centre) || a - b);
  }

  function litCount(level, columns) {
    let lit = Math.round(scale(level) * columns);
    if (lit > 0 && (columns - lit) % 2 === 1) lit += 1;
    return Math.min(lit, columns);
  }

  // The columns to draw: per column {up, down} scales (0 is a dot). Histories are
  // oldest first and `columns` long.
  function columnsOf(mic, call, { columns = DEFAULT_BARS, reduced = false, paused = false } = {}) {
    const out = Array.from({ length: columns }, () => ({ up: 0, down: 0 }));
    if (paused) return out;
    if (reduced) {
      const peak = (h) => Math.max(0, ...h.slice(-REDUCED_WINDOW));
      const order = centreOrder(columns);
      order.slice(0, litCount(peak(mic), columns)).forEach((i) => (out[i].up = REDUCED_LIT));
      order.slice(0, litCount(peak(call), columns)).forEach((i) => (out[i].down = REDUCED_LIT));
      return out;
    }
    for (let i = 0; i < columns; i++) {
      out[i].up = scale(mic[mic.length - columns + i] ?? 0);
      out[i].down = scale(call[call.length - columns + i] ?? 0);
    }
    return out;
  }

  // The design gallery's fixed drawing of one state.
  function stillColumns(state, columns = DEFAULT_BARS) {
    const names = {
      you: ['mic'],
      both: ['mic', 'call'],
      'call-not-heard': ['mic'],
      call: ['call'],
      'mic-not-heard': ['call'],
    }[state] || [];
    const tail = (series) => series.slice(-columns);
    const none = new Array(columns).fill(0);
    return columnsOf(names.includes('mic') ? tail(DEMO.mic) : none, names.includes('call') ? tail(DEMO.call) : none, {
      columns,
      paused: state === 'paused',
    });
  }

  const demoLevels = () => ({ mic: DEMO.mic.slice(), call: DEMO.call.slice() });

  // ---- The page side -------------------------------------------------------------

  const hasDocument = typeof document !== 'undefined';
  const instances = new WeakMap();
  const polled = new Set();
  let reads = 0;
  let rateSince = Date.now();

  const reducedMotion = () => {
    try {
      if (document.documentElement.dataset.reduceMotion === 'true') return true;
      return !!(root.matchMedia && root.matchMedia('(prefers-reduced-motion: reduce)').matches);
    } catch (e) {
      return false;
    }
  };

  function minFraction(el) {
    const v = parseFloat(getComputedStyle(el).getPropertyValue('--wave-min'));
    return Number.isFinite(v) && v > 0 ? v : 0;
  }

  function createMeter(el) {
    const columns = Math.max(MIN_BARS, parseInt(el.getAttribute('data-wave-bars'), 10) || DEFAULT_BARS);
    const half = el.getAttribute('data-wave-half') === 'you';
    const pushed = el.getAttribute('data-wave-source') === 'push';
    const scopeSel = el.getAttribute('data-wave-scope');
    const noticeSel = el.getAttribute('data-wave-notice');
    const box = el.querySelector('.wave-bars') || el.appendChild(document.createElement('span'));
    box.classList.add('wave-bars');
    el.setAttribute('role', 'img');

    const bars = [];
    box.replaceChildren();
    for (let i = 0; i < columns; i++) {
      const col = document.createElement('span');
      col.className = 'wave-col';
      const up = document.createElement('span');
      up.className = 'wave-bar wave-up';
      col.append(up);
      let down = null;
      if (!half) {
        down = document.createElement('span');
        down.className = 'wave-bar wave-down';
        col.append(down);
      }
      box.append(col);
      bars.push({ col, up, down, last: null });
    }

    let mic = new Array(columns).fill(0);
    let call = new Array(columns).fill(0);
    let track = {};
    let lastReading = null;
    let paused = false;
    let state = 'silence';
    let lastReducedDraw = -Infinity;
    let peak = { mic: undefined, call: undefined };
    let lastCommit = -Infinity;
    let commitTimer = null;

    const notice = () => (noticeSel ? document.querySelector(noticeSel) : null);
    const scope = () => (scopeSel ? document.querySelector(scopeSel) : null);

    function paint(cols) {
      const min = minFraction(el);
      cols.forEach((c, i) => {
        const b = bars[i];
        const key = `${Math.round(c.up * 100)}:${Math.round(c.down * 100)}`;
        if (b.last === key) return;
        b.last = key;
        setBar(b.up, c.up, min);
        if (b.down) setBar(b.down, c.down, min);
        const rest = c.up === 0 && (half || c.down === 0);
        if (b.col.classList.contains('rest') !== rest) b.col.classList.toggle('rest', rest);
      });
    }
    function setBar(bar, s, min) {
      const rest = s === 0;
      if (bar.classList.contains('rest') !== rest) bar.classList.toggle('rest', rest);
      bar.style.transform = rest ? '' : `scaleY(${Math.max(s, min)})`;
    }

    function label(now) {
      if (paused) return 'Stopping';
      const parts = [];
      for (const [name, word] of [
        ['mic', 'Microphone'],
        ['call', 'Call audio'],
      ]) {
        const t = track[name];
        if (!t) continue;
        const loud = t.lastLoud !== null && now - t.lastLoud <= LABEL_MS;
        parts.push(`${word}: ${loud ? 'sound detected' : 'silent'}`);
      }
      return parts.join('. ');
    }

    function render(now, newest) {
      const reduced = reducedMotion();
      const silent = silentLane(track, now);
      state = meterState({ paused, silent, mic: newest.mic, call: newest.call });
      if (!reduced || paused || now - lastReducedDraw >= REDUCED_MS) {
        if (reduced) lastReducedDraw = now;
        paint(columnsOf(mic, call, { columns, reduced, paused }));
      }
      el.setAttribute('data-wave-state', state);
      el.setAttribute('data-reduced', reduced ? 'true' : 'false');
      el.setAttribute('aria-label', label(now));
      const n = notice();
      if (n) {
        const text = state === 'call-not-heard' ? NOTICES.call : state === 'mic-not-heard' ? NOTICES.mic : '';
        if (n.textContent !== text) n.textContent = text;
        n.hidden = !text;
      }
    }

    // One reading: levels 0..100, absent (undefined) for a source that is not there.
    function push(levels = {}) {
      const now = performance.now();
      if (lastReading !== null && now - lastReading > GAP_MS) track = {};
      lastReading = now;
      const newest = {};
      for (const name of ['mic', 'call']) {
        if (!present(levels[name]) || (half && name === 'call')) {
          delete track[name];
          continue;
        }
        const level = clamp(levels[name]);
        newest[name] = level;
        const t = track[name] || (track[name] = { since: now, lastSound: null, lastLoud: null });
        // A side is heard when it speaks, as its label says "sound detected": a faint
        // floor under the speaking level (a line's hiss) is the silence the label names.
        if (level >= SPEAKING) t.lastSound = t.lastLoud = now;
      }
      mic = mic.slice(1).concat(newest.mic ?? 0);
      call = call.slice(1).concat(newest.call ?? 0);
      render(now, newest);
    }

    function commit() {
      commitTimer = null;
      lastCommit = performance.now();
      const levels = { mic: peak.mic, call: peak.call };
      peak = { mic: undefined, call: undefined };
      push(levels);
    }

    // Pushed levels: the peak of each source since the last column, at most one column
    // per 80 ms, so a short loud blip is never lost.
    function feed(micLevel, callLevel) {
      const keep = (old, v) => (present(v) ? Math.max(old ?? 0, clamp(v)) : old);
      peak = { mic: keep(peak.mic, micLevel), call: keep(peak.call, callLevel) };
      if (commitTimer) return;
      const wait = lastCommit + PUSH_MS - performance.now();
      if (wait <= 0) commit();
      else commitTimer = setTimeout(commit, wait);
    }

    function reset() {
      mic = new Array(columns).fill(0);
      call = new Array(columns).fill(0);
      track = {};
      lastReading = null;
      peak = { mic: undefined, call: undefined };
      if (commitTimer) clearTimeout(commitTimer);
      commitTimer = null;
      state = 'silence';
      paint(columnsOf(mic, call, { columns }));
      el.setAttribute('data-wave-state', state);
      el.removeAttribute('aria-label');
      const n = notice();
      if (n) {
        n.textContent = '';
        n.hidden = true;
      }
    }

    function setPaused(on) {
      paused = !!on;
      el.classList.toggle('paused', paused);
      render(performance.now(), { mic: mic[columns - 1], call: call[columns - 1] });
    }

    function still(name) {
      state = STATES.includes(name) ? name : 'silence';
      paint(stillColumns(state, columns));
      el.setAttribute('data-wave-state', state);
    }

    function shown() {
      if (document.visibilityState === 'hidden') return false;
      const s = scope();
      return !(s && (s.hidden || s.closest('[hidden]')));
    }

    // A polled answer: not recording hides and resets the meter unless it is stopping.
    function answer(levels) {
      if (!levels || !levels.recording) {
        if (!paused) {
          if (!el.hidden) el.hidden = true;
          reset();
        }
        return false;
      }
      if (el.hidden) el.hidden = false;
      if (!paused) push({ mic: levels.mic, call: levels.call });
      return true;
    }

    const meter = {
      push,
      feed,
      setPaused,
      reset,
      still,
      get state() {
        return state;
      },
      get paused() {
        return paused;
      },
      columns,
      pushed,
      shown,
      answer,
      scopeElement: scope,
    };
    reset();
    return meter;
  }

  // ---- The shared levels loop --------------------------------------------------------

  let timer = null;
  let inFlight = false;
  let observer = null;

  function anyShown() {
    for (const m of polled) if (m.shown()) return true;
    return false;
  }

  function schedule(ms) {
    if (timer) clearTimeout(timer);
    timer = setTimeout(tick, ms);
  }

  function tick() {
    timer = null;
    if (inFlight || !anyShown()) return;
    inFlight = true;
    reads += 1;
    const done = (levels) => {
      inFlight = false;
      let recording = false;
      for (const m of polled) if (m.shown() && m.answer(levels)) recording = true;
      if (anyShown()) schedule(recording ? FAST_MS : SLOW_MS);
    };
    const asked = shell && typeof shell.invoke === 'function' ? shell.invoke('cmd_capture_levels') : Promise.reject();
    Promise.resolve(asked).then(done, () => done(null));
  }

  // Visibility and scope changes wake the loop at once.
  function wake() {
    if (inFlight) return;
    if (anyShown()) schedule(0);
    else if (timer) {
      clearTimeout(timer);
      timer = null;
    }
  }

  function watchScope(meter) {
    const s = meter.scopeElement();
    if (!s) return;
    if (!observer) observer = new MutationObserver(wake);
    observer.observe(s, { attributes: true, attributeFilter: ['hidden'] });
  }

  function mount(el) {
    if (!el) return null;
    let meter = instances.get(el);
    if (meter) return meter;
    meter = createMeter(el);
    instances.set(el, meter);
    if (!meter.pushed) {
      polled.add(meter);
      watchScope(meter);
      wake();
    }
    return meter;
  }

  const of = (el) => (el ? instances.get(el) || null : null);

  function rate() {
    const now = Date.now();
    const seconds = Math.max(0.001, (now - rateSince) / 1000);
    const value = reads / seconds;
    reads = 0;
    rateSince = now;
    return value;
  }

  if (hasDocument) {
    document.addEventListener('visibilitychange', wake);
  }

  return Object.freeze({
    FAST_MS,
    SLOW_MS,
    REDUCED_MS,
    SILENCE_MS,
    SPEAKING,
    FLOOR,
    LABEL_MS,
    REDUCED_LIT,
    GAP_MS,
    DEFAULT_BARS,
    MIN_BARS,
    PUSH_MS,
    STATES,
    NOTICES,
    scale,
    silentLane,
    meterState,
    columnsOf,
    stillColumns,
    demoLevels,
    mount,
    of,
    rate,
  });
})(typeof window !== 'undefined' ? window : globalThis);
