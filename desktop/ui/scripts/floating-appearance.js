// The main window's appearance and reduced-motion settings on a floating window's root
// element, read before the first paint and again whenever the main window changes them
// (the windows share one origin, so its writes arrive here as storage events). Storage
// that throws counts as absent.
(function () {
  var APPEARANCE = 'pellum.appearance';
  var REDUCE_MOTION = 'pellum.reduceMotion';
  var root = document.documentElement;

  function read(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }

  function apply() {
    var appearance = read(APPEARANCE);
    if (appearance === 'light' || appearance === 'dark') root.setAttribute('data-theme', appearance);
    else root.removeAttribute('data-theme');
    if (read(REDUCE_MOTION) === 'true') root.setAttribute('data-reduce-motion', 'true');
    else root.removeAttribute('data-reduce-motion');
  }

  apply();
  window.addEventListener('storage', function (event) {
    if (event.key === null || event.key === APPEARANCE || event.key === REDUCE_MOTION) apply();
  });
})();
