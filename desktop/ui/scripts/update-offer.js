// The stored update offer: semantic-version precedence and the start-up restore. An offer
// survives a restart only while it is strictly newer than the running build, so a
// downgrade or a stale banner never shows; development builds never restore one.
export const OrvaneUpdateOffer = (function () {
  var STORAGE_KEY = 'orvane-pending-update';
  var IDENT = '(?:0|[1-9]\\d*|\\d*[A-Za-z-][0-9A-Za-z-]*)';
  var VERSION = new RegExp(
    '^(0|[1-9]\\d*)\\.(0|[1-9]\\d*)\\.(0|[1-9]\\d*)' +
      '(?:-(' + IDENT + '(?:\\.' + IDENT + ')*))?' +
      '(?:\\+[0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*)?$',
  );

  function parse(text) {
    var m = VERSION.exec(String(text === null || text === undefined ? '' : text).trim());
    if (!m) return null;
    return { core: [m[1], m[2], m[3]], pre: m[4] === undefined ? [] : m[4].split('.') };
  }

  // Digit strings without leading zeros: the longer is larger, equal lengths compare as text.
  function compareDigits(a, b) {
    if (a.length !== b.length) return a.length < b.length ? -1 : 1;
    return a === b ? 0 : a < b ? -1 : 1;
  }

  function compareIdentifiers(a, b) {
    var an = /^\d+$/.test(a);
    var bn = /^\d+$/.test(b);
    if (an && bn) return compareDigits(a, b);
    if (an !== bn) return an ? -1 : 1;
    return a === b ? 0 : a < b ? -1 : 1;
  }

  // -1, 0 or 1; null when either side is not a semantic version.
  function compare(a, b) {
    var x = parse(a);
    var y = parse(b);
    if (!x || !y) return null;
    for (var i = 0; i < 3; i++) {
      var c = compareDigits(x.core[i], y.core[i]);
      if (c !== 0) return c;
    }
    if (!x.pre.length || !y.pre.length) {
      if (x.pre.length === y.pre.length) return 0;
      return x.pre.length ? -1 : 1;
    }
    for (var j = 0; j < Math.min(x.pre.length, y.pre.length); j++) {
      var d = compareIdentifiers(x.pre[j], y.pre[j]);
      if (d !== 0) return d;
    }
    if (x.pre.length === y.pre.length) return 0;
    return x.pre.length < y.pre.length ? -1 : 1;
  }

  // Shows the stored offer when it is still worth showing, else forgets it. Never throws:
  // start-up must go on whatever storage holds.
  function restore(options) {
    var storage = options && options.storage;
    var app = (options && options.app) || {};
    var show = options && options.show;
    try {
      var raw = storage.getItem(STORAGE_KEY);
      if (raw === null || raw === undefined) return false;
      var offer;
      try {
        offer = JSON.parse(raw);
      } catch (e) {
        storage.removeItem(STORAGE_KEY);
        return false;
      }
      var dev = String(app.name || '').indexOf('Dev') !== -1;
      if (!offer || typeof offer !== 'object' || dev || compare(offer.version, app.version) !== 1) {
        storage.removeItem(STORAGE_KEY);
        return false;
      }
      if (typeof show === 'function') show(offer);
      return true;
    } catch (e) {
      return false;
    }
  }

  return Object.freeze({ compare: compare, restore: restore, STORAGE_KEY: STORAGE_KEY });
})();
