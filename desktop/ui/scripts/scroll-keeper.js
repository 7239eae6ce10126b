// Background redraws (the calendar every minute, artifacts:changed, cloud marks) must
// not move the page or take the focus. `keep(scroller)`: a scroll offset changes only
// through the person or through a scroll the page asks for; any other change is undone.
// `replace(container, nodes, data)`: a list is redrawn only when it really changed, and
// the focus goes back to the same item afterwards.
export const PellumScrollKeeper = (function () {
  const INPUT_WINDOW_MS = 800;
  const SETTLE_MS = 150;
  const RETRY_MS = 5000;
  const ANCHOR_MAX_DOWN_PX = 200;

  const kept = new Map(); // scroller element → its remembered place
  let inputUntil = 0;
  let pointerHeld = false;
  let keyAt = -Infinity;
  let asking = 0; // > 0 while the page's own scroll or focus call runs
  const rawSet = {}; // the engine's own offset setters: undoing is not a page scroll

  const now = () => performance.now();
  const personActive = () => pointerHeld || now() < inputUntil;
  const touched = () => {
    inputUntil = now() + INPUT_WINDOW_MS;
  };

  const docScroller = () => document.scrollingElement || document.documentElement;
  const offsetOf = (el) => ({ top: el.scrollTop, left: el.scrollLeft });

  function viewportOf(el) {
    if (el === docScroller()) return { left: 0, top: 0, width: window.innerWidth, height: window.innerHeight };
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  }

  function pinned(el) {
    for (let n = el; n && n.nodeType === Node.ELEMENT_NODE; n = n.parentElement) {
      const position = getComputedStyle(n).position;
      if (position === 'fixed' || position === 'sticky') return true;
    }
    return false;
  }

  // The element on screen that stands for the place: 60 % across, 30 % down (at most 200 px).
  function pickAnchor(scroller, place) {
    const v = viewportOf(scroller);
    const x = v.left + v.width * 0.6;
    const y = v.top + Math.min(v.height * 0.3, ANCHOR_MAX_DOWN_PX);
    const el = document.elementFromPoint(x, y);
    if (!el || !scroller.contains(el) || el === scroller || pinned(el)) {
      place.anchor = null;
      return;
    }
    place.anchor = { el, top: el.getBoundingClientRect().top };
  }

  function settle(scroller, place) {
    place.offset = offsetOf(scroller);
    place.retryUntil = 0;
    clearTimeout(place.settleTimer);
    place.settleTimer = setTimeout(() => pickAnchor(scroller, place), SETTLE_MS);
  }

  // A change that only keeps the reference element still is the engine's own anchoring.
  function anchorHeld(place) {
    const a = place.anchor;
    return !!a && a.el.isConnected && Math.abs(a.el.getBoundingClientRect().top - a.top) < 1;
  }

  function restore(scroller, place) {
    rawSet.scrollTop.call(scroller, place.offset.top);
    rawSet.scrollLeft.call(scroller, place.offset.left);
    const reached = Math.abs(scroller.scrollTop - place.offset.top) < 1;
    if (reached) {
      place.retryUntil = 0;
      return;
    }
    // The content is still short: try again while it grows back.
    if (!place.retryUntil) place.retryUntil = now() + RETRY_MS;
    if (now() < place.retryUntil) {
      clearTimeout(place.retryTimer);
      place.retryTimer = setTimeout(() => {
        if (place.retryUntil && !personActive()) restore(scroller, place);
      }, 50);
    } else {
      settle(scroller, place);
    }
  }

  function onScroll(scroller) {
    const place = kept.get(scroller);
    if (!place) return;
    const at = offsetOf(scroller);
    if (at.top === place.offset.top && at.left === place.offset.left) return;
    if (personActive() || asking > 0 || anchorHeld(place)) return settle(scroller, place);
    restore(scroller, place);
  }

  function keep(scroller) {
    const el = !scroller || scroller === window || scroller === document ? docScroller() : scroller;
    if (kept.has(el)) return;
    const place = { offset: offsetOf(el), anchor: null, retryUntil: 0, settleTimer: 0, retryTimer: 0 };
    kept.set(el, place);
    settle(el, place);
  }

  // Scrolls the page asks for: their landing place becomes the new place.
  function asked(fn, owner = null) {
    return function (...args) {
      asking += 1;
      try {
        return fn.apply(owner || this, args);
      } finally {
        asking -= 1;
        for (const [el, place] of kept) settle(el, place);
      }
    };
  }
  for (const name of ['scrollTo', 'scrollBy', 'scroll']) {
    if (typeof window[name] === 'function') window[name] = asked(window[name], window);
    if (typeof Element.prototype[name] === 'function') Element.prototype[name] = asked(Element.prototype[name]);
  }
  Element.prototype.scrollIntoView = asked(Element.prototype.scrollIntoView);
  for (const prop of ['scrollTop', 'scrollLeft']) {
    const d = Object.getOwnPropertyDescriptor(Element.prototype, prop);
    rawSet[prop] = d.set;
    Object.defineProperty(Element.prototype, prop, { ...d, set: asked(d.set) });
  }
  // A focus call scrolls only when it does not say preventScroll.
  const focus = HTMLElement.prototype.focus;
  HTMLElement.prototype.focus = function (options) {
    if (options && options.preventScroll) {
      asking += 1;
      try {
        return focus.call(this, options);
      } finally {
        asking -= 1;
      }
    }
    return asked(focus).call(this, options);
  };

  // The person's input opens a short window in which scrolling is theirs.
  for (const type of ['wheel', 'touchstart', 'touchmove']) window.addEventListener(type, touched, { capture: true, passive: true });
  window.addEventListener(
    'keydown',
    () => {
      keyAt = now();
      touched();
    },
    true,
  );
  window.addEventListener(
    'pointerdown',
    () => {
      pointerHeld = true;
      touched();
    },
    true,
  );
  const released = () => {
    pointerHeld = false;
    touched();
  };
  window.addEventListener('pointerup', released, true);
  window.addEventListener('pointercancel', released, true);
  // Focus moved by assistive technology arrives without a key press or a focus call.
  window.addEventListener(
    'focusin',
    () => {
      if (asking === 0 && now() - keyAt > INPUT_WINDOW_MS) touched();
    },
    true,
  );

  document.addEventListener(
    'scroll',
    (event) => {
      const target = event.target === document ? docScroller() : event.target;
      if (!kept.has(target) && target instanceof Element && personActive()) keep(target);
      onScroll(target);
    },
    true,
  );

  keep(docScroller());

  // --- redrawing lists ---------------------------------------------------------

  const drawn = new WeakMap(); // container → {markup, data, count}

  function focusKey(el) {
    return {
      tag: el.tagName,
      label: el.getAttribute('aria-label'),
      path: el.getAttribute('data-path'),
      id: el.id || null,
    };
  }

  function findFocus(container, key) {
    for (const el of container.getElementsByTagName(key.tag)) {
      if (key.label !== null && el.getAttribute('aria-label') === key.label) return el;
      if (key.path !== null && el.getAttribute('data-path') === key.path) return el;
      if (key.id && el.id === key.id) return el;
    }
    return null;
  }

  // Answers true when it redrew.
  function replace(container, nodes, data) {
    if (!container) return false;
    const list = Array.from(nodes || []);
    const markup = list.map((n) => (n.nodeType === Node.ELEMENT_NODE ? n.outerHTML : n.textContent)).join('\u0000');
    let dataKey;
    try {
      dataKey = JSON.stringify(data === undefined ? null : data);
    } catch {
      dataKey = String(Math.random());
    }
    const last = drawn.get(container);
    if (last && last.markup === markup && last.data === dataKey && last.count === list.length && container.childNodes.length === list.length) return false;
    const active = document.activeElement;
    const key = active && container.contains(active) && active !== container ? focusKey(active) : null;
    container.replaceChildren(...list);
    drawn.set(container, { markup, data: dataKey, count: list.length });
    if (key) findFocus(container, key)?.focus({ preventScroll: true });
    return true;
  }

  return Object.freeze({ keep, replace });
})();
