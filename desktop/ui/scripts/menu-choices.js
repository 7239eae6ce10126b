// A page's menus (<select>) read anew where WebKit would keep stale items for them. Its
// accessibility tree builds a menu's items when an assistive technology first looks at
// the menu and never again: a menu filled or refilled after that (the models a provider
// lists, the microphones), or first seen while it stood behind a modal dialog or in an
// inert part of the page, offered such a reader no item at all. Drawing the menu's box
// again builds its items anew: after its choices change, and for the menus of a part
// that comes back to readers (a modal dialog closed, a part no longer inert). A menu
// that has the keyboard is drawn again once it lets it go, so the user's choosing is
// never interrupted.

const MODAL = 'dialog, [aria-modal="true"]';
const changed = new Set();
const waiting = new WeakSet();
let queued = false;

const modalShown = (modal) => (modal.matches('dialog') ? modal.open : modal.checkVisibility());
const shownModals = () => new Set([...document.querySelectorAll(MODAL)].filter(modalShown));
let modals = shownModals();

function drawAgain(menu) {
  const display = menu.style.getPropertyValue('display');
  const priority = menu.style.getPropertyPriority('display');
  menu.style.setProperty('display', 'none', 'important');
  void menu.offsetHeight;
  if (display) menu.style.setProperty('display', display, priority);
  else menu.style.removeProperty('display');
}

function drawChanged() {
  queued = false;
  for (const menu of changed) {
    if (!menu.isConnected) continue;
    if (document.activeElement !== menu) drawAgain(menu);
    else if (!waiting.has(menu)) {
      waiting.add(menu);
      menu.addEventListener(
        'blur',
        () => {
          waiting.delete(menu);
          drawAgain(menu);
        },
        { once: true },
      );
    }
  }
  changed.clear();
}

new MutationObserver((records) => {
  let modalsMoved = false;
  for (const record of records) {
    const target = record.target;
    if (record.type !== 'attributes') {
      const node = target.nodeType === Node.ELEMENT_NODE ? target : target.parentElement;
      const menu = node && node.closest('select');
      if (menu) changed.add(menu);
    } else if (record.attributeName === 'inert') {
      if (!target.inert) for (const menu of target.querySelectorAll('select')) changed.add(menu);
    } else if (target.matches(MODAL) || target.querySelector(MODAL)) modalsMoved = true;
  }
  if (modalsMoved) {
    const now = shownModals();
    const closed = [...modals].some((modal) => !now.has(modal));
    modals = now;
    if (closed)
      for (const menu of document.querySelectorAll('select'))
        if (![...now].some((modal) => modal.contains(menu))) changed.add(menu);
  }
  if (changed.size && !queued) {
    queued = true;
    queueMicrotask(drawChanged);
  }
}).observe(document.documentElement, {
  childList: true,
  subtree: true,
  characterData: true,
  attributes: true,
  attributeFilter: ['inert', 'class', 'hidden', 'open', 'style'],
});
