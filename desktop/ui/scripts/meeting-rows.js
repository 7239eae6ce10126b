// The one meeting row of the main window (Today's Recent, the Library, a space, search
// results): a pure row model over people records, the row builder, and the drawer that
// reconciles a list by path so background refreshes never empty it, move the page or
// drop the focus. Suggestions, origins and opening are the caller's (hooks in `options`).
import { provided } from './bridge.js';
import { PellumDuration } from './duration.js';

export const PellumMeetingRows = (function () {
  var SEP = ' · ';

  function people() {
    return provided('PellumPeople');
  }

  function str(value) {
    return typeof value === 'string' ? value : value == null ? '' : String(value);
  }

  function domainOf(email) {
    var P = people();
    if (P && typeof P.domainOf === 'function') return str(P.domainOf(email)).toLowerCase();
    var at = str(email).lastIndexOf('@');
    return at < 0 ? '' : str(email).slice(at + 1).trim().toLowerCase();
  }

  function isPublicDomain(domain) {
    var P = people();
    return !!(P && typeof P.isPublicDomain === 'function' && P.isPublicDomain(domain));
  }

  // People of a meeting: the identities when the note has them, else its attendee texts.
  function meetingPeople(meeting) {
    var P = people();
    if (P && typeof P.fromMeeting === 'function') {
      var got = P.fromMeeting(meeting);
      if (Array.isArray(got)) return got;
    }
    var ids = Array.isArray(meeting && meeting.attendee_identities) ? meeting.attendee_identities : [];
    if (ids.length) {
      return ids.map(function (p) {
        return { name: str(p && p.name).trim(), email: str(p && p.email).trim(), me: !!(p && p.is_self) };
      });
    }
    var texts = Array.isArray(meeting && meeting.attendees) ? meeting.attendees : [];
    return texts
      .map(function (t) {
        var text = str(t).trim();
        var m = /^(.*?)\s*<([^>]+)>$/.exec(text);
        if (m) return { name: m[1].trim(), email: m[2].trim(), me: false };
        return text.indexOf('@') > 0 ? { name: '', email: text, me: false } : { name: text, email: '', me: false };
      })
      .filter(function (p) {
        return p.name || p.email;
      });
  }

  // People records mark the person as `me` (the people line) or `is_self` (identities).
  function isSelf(p) {
    return !!(p && (p.me === true || p.is_self === true));
  }

  function shownName(p) {
    return str(p && p.name).trim() || str(p && p.email).trim();
  }

  function firstName(p) {
    var name = str(p && p.name).trim();
    if (name && name.indexOf('@') < 0) return name.split(/\s+/)[0];
    if (name) return name.slice(0, name.indexOf('@'));
    var email = str(p && p.email).trim();
    var at = email.indexOf('@');
    return at > 0 ? email.slice(0, at) : email;
  }

  function initials(p) {
    var P = people();
    var value = shownName(p);
    if (P && typeof P.initials === 'function') return str(P.initials(value));
    var base = value.indexOf('@') > 0 ? value.slice(0, value.indexOf('@')).split(/[._+\-]+/) : value.split(/\s+/);
    return base
      .filter(Boolean)
      .slice(0, 2)
      .map(function (w) {
        return w.charAt(0).toUpperCase();
      })
      .join('');
  }

  function colourIndex(p) {
    var P = people();
    var value = str(p && p.email).trim() || str(p && p.name).trim();
    if (P && typeof P.colourIndex === 'function') return Number(P.colourIndex(value)) || 0;
    var h = 0;
    var lower = value.toLowerCase();
    for (var i = 0; i < lower.length; i++) h = (h * 31 + lower.charCodeAt(i)) >>> 0;
    return h % 5;
  }

  // Everyone but the person, the counterpart organization's people first: the most
  // frequent domain that is neither public nor one of the person's own (a tie goes to the
  // one invited first).
  function counterparts(list, ctx) {
    var own = ((ctx && ctx.ownDomains) || []).map(function (d) {
      return str(d).toLowerCase();
    });
    var others = (list || []).filter(function (p) {
      return !isSelf(p);
    });
    var counts = new Map();
    others.forEach(function (p) {
      var d = domainOf(p.email);
      if (!d || own.indexOf(d) >= 0 || isPublicDomain(d)) return;
      counts.set(d, (counts.get(d) || 0) + 1);
    });
    var org = '';
    var best = 0;
    counts.forEach(function (n, d) {
      if (n > best) {
        best = n;
        org = d;
      }
    });
    if (!org) return { people: others, organization: '' };
    var first = others.filter(function (p) {
      return domainOf(p.email) === org;
    });
    var rest = others.filter(function (p) {
      return domainOf(p.email) !== org;
    });
    return { people: first.concat(rest), organization: org };
  }

  // The names line: "Me" alone, one name, up to three first names with " & ", or the
  // first two, " & " and the count of the rest. As parts, each [text, outside]: the
  // people's names are theirs, the line's own words ("Me", "& 2 others") the page's.
  function namesParts(list, ctx) {
    var c = counterparts(list, ctx).people;
    if (!c.length) return (list || []).length ? [['Me', false]] : [];
    if (c.length === 1) return [[shownName(c[0]), true]];
    var names = c.map(firstName);
    if (c.length <= 3) return [[names.slice(0, -1).join(', ') + ' & ' + names[names.length - 1], true]];
    return [[names[0] + ', ' + names[1], true], [' & ' + (c.length - 2) + ' others', false]];
  }

  function namesLine(list, ctx) {
    return namesParts(list, ctx)
      .map(function (part) {
        return part[0];
      })
      .join('');
  }

  function contentType(meeting) {
    return str((meeting && (meeting.content_type || meeting.contentType)) || 'meeting');
  }

  function parseDate(text) {
    var value = str(text);
    if (!value) return null;
    var date = /^\d{4}-\d{2}-\d{2}$/.test(value) ? new Date(value + 'T12:00:00') : new Date(value);
    return Number.isNaN(date.getTime()) ? null : date;
  }

  // The clock time for a time of day today, otherwise the day label, both in the
  // interface's language and the desktop's hour cycle.
  function when(meeting, now) {
    var text = str(meeting && meeting.date);
    var date = parseDate(text);
    if (!date) return '';
    var at = now instanceof Date ? now : new Date();
    var hasTime = /T\d{2}:\d{2}/.test(text);
    var today = date.getFullYear() === at.getFullYear() && date.getMonth() === at.getMonth() && date.getDate() === at.getDate();
    if (hasTime && today) return PellumDuration.clock(date);
    var day = { month: 'short', day: 'numeric' };
    if (date.getFullYear() !== at.getFullYear()) day.year = 'numeric';
    return PellumDuration.date(date, day);
  }

  // A search snippet as plain text: headings, list marks, speaker stamps and emphasis go;
  // a snippet with double backticks or backslashes is kept as written.
  function plainSnippet(markdown) {
    var text = str(markdown);
    if (text.indexOf('``') >= 0 || text.indexOf('\\') >= 0) return text.trim();
    return text
      .split('\n')
      .map(function (line) {
        return line
          .replace(/^\s*#{1,6}\s+/, '')
          .replace(/^\s*(?:[-*+]|\d+[.)])\s+/, '')
          .replace(/^\s*\[SPEAKER_[^\]]*\](?:\s*\[?\d{1,2}:\d{2}(?::\d{2})?\]?)?:?\s*/, '')
          .replace(/(\*\*|__)(.+?)\1/g, '$2')
          .replace(/(\*|_)(\S(?:.*?\S)?)\1/g, '$2');
      })
      .join(' ')
      .replace(/\s+/g, ' ')
      .trim();
  }

  // What a row shows, in one text: the row is rebuilt only when this changes.
  function rowKey(meeting, ctx) {
    var c = ctx || {};
    var space = c.space || null;
    return JSON.stringify([
      meeting,
      space ? [space.id, space.name, space.color] : null,
      !!(c.logos && !(meeting && meeting.private)),
      c.when || '',
      c.ownDomains || [],
      c.origin || '',
      c.narrowedTo || '',
      c.file || '',
    ]);
  }

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text != null) node.textContent = text;
    return node;
  }

  function avatar(meeting, list, ctx, origin) {
    var box = el('span', 'row-avatar');
    box.setAttribute('aria-hidden', 'true');
    var type = contentType(meeting);
    if (origin && (type === 'note' || type === 'memo')) {
      box.dataset.icon = origin === 'Watch' ? 'watch' : 'phone';
      return box;
    }
    var c = counterparts(list, ctx);
    var faces = c.people.length ? c.people.slice(0, 2) : list.slice(0, 1);
    if (!faces.length) {
      box.dataset.icon = type === 'meeting' ? 'meeting' : 'note';
      return box;
    }
    box.dataset.faces = String(faces.length);
    faces.forEach(function (p) {
      var face = el('span', 'row-face', initials(p));
      face.setAttribute('data-i18n-skip', '');
      face.dataset.colour = String(colourIndex(p));
      box.appendChild(face);
    });
    if (ctx && ctx.logos && !meeting.private && c.organization && typeof ctx.logoFor === 'function') {
      // The logo replaces the faces only once it has loaded, so the row keeps its size.
      Promise.resolve(ctx.logoFor(c.organization)).then(function (src) {
        if (typeof src !== 'string' || !/^data:image\//.test(src)) return;
        var img = new Image();
        img.alt = '';
        img.className = 'row-logo';
        img.onload = function () {
          box.replaceChildren(img);
          box.dataset.faces = 'logo';
        };
        img.src = src;
      }, function () {});
    }
    return box;
  }

  // One row: avatar, the open button with title and meta line, the snippet, and on the
  // right the "when" text and the suggestion slot.
  function build(meeting, ctx) {
    var c = ctx || {};
    var type = contentType(meeting);
    var origin = c.origin || '';
    var list = meetingPeople(meeting);
    var row = el('li', 'meeting-row');
    row.dataset.path = str(meeting.path);
    row.dataset.type = type;
    row.appendChild(avatar(meeting, list, c, origin));

    var open = el('button', 'row-open');
    open.type = 'button';
    open.dataset.path = str(meeting.path);
    var head = el('span', 'row-head');
    var title = el('span', 'row-title', str(meeting.title) || (type === 'note' ? 'Untitled note' : 'Untitled meeting'));
    if (str(meeting.title)) title.setAttribute('data-i18n-skip', '');
    head.appendChild(title);
    if (origin) {
      var device = el('span', 'row-badge', origin);
      device.setAttribute('data-i18n-skip', '');
      head.appendChild(device);
    }
    else if (type === 'note') head.appendChild(el('span', 'row-badge', 'Note'));
    open.appendChild(head);

    var meta = el('span', 'row-meta');
    // Each part of the line is its pieces, [text, outside] each.
    var parts = [];
    var names = namesParts(list, c);
    if (type === 'note' && !counterparts(list, c).people.length) parts.push([['Me', false]]);
    else if (names.length) parts.push(names);
    else if (type === 'meeting') parts.push([['Speakers not identified', false]]);
    if (type !== 'note' && str(meeting.duration)) parts.push([[str(meeting.duration), true]]);
    if (origin && type === 'memo') parts.push([['quick note', false]]);
    else if (origin) parts.push([['from ' + origin, false]]);
    if (c.space && c.space.id !== c.narrowedTo) parts.push([[str(c.space.name), true]]);
    if (c.file) parts.push([[c.file, true]]);
    parts.forEach(function (part, i) {
      if (i) meta.appendChild(document.createTextNode(SEP));
      part.forEach(function (piece) {
        var span = el('span', '', piece[0]);
        if (piece[1]) span.setAttribute('data-i18n-skip', '');
        meta.appendChild(span);
      });
    });
    var everyone = list.map(shownName).filter(Boolean).join(', ');
    // The names' tooltip sits on an empty layer over the line, so the line's own words
    // ("Me", "quick note", "from …") still translate while the names never do.
    if (everyone) {
      var tip = el('span', 'row-meta-tip');
      tip.title = everyone;
      tip.setAttribute('data-i18n-skip', '');
      tip.setAttribute('aria-hidden', 'true');
      meta.appendChild(tip);
    }
    open.appendChild(meta);
    if (meeting.snippet) {
      var snippet = el('span', 'row-snippet', plainSnippet(meeting.snippet));
      snippet.setAttribute('data-i18n-skip', '');
      open.appendChild(snippet);
    }
    row.appendChild(open);

    var side = el('span', 'row-side');
    var whenText = el('span', 'row-when', c.when || '');
    whenText.setAttribute('data-i18n-skip', '');
    side.appendChild(whenText);
    side.appendChild(el('span', 'row-suggestion'));
    row.appendChild(side);
    return row;
  }

  // The file a row's meeting lies in, with as many of its folders as tell it from the
  // other files of `paths`.
  function fileName(path, paths) {
    var parts = path.split('/');
    var tail = function (p, n) {
      return p.split('/').slice(-n).join('/');
    };
    for (var n = 1; n < parts.length; n++) {
      var own = tail(path, n);
      var alone = paths.every(function (other) {
        return other === path || tail(other, n) !== own;
      });
      if (alone) return own;
    }
    return path;
  }

  // A note and its copies (a file manager's, a sync tool's) would be rows alike, in
  // their order of Tab and to a screen reader: each such row says which file it is.
  function twinFiles(list) {
    var groups = new Map();
    list.forEach(function (meeting) {
      var path = str(meeting && meeting.path);
      if (!path) return;
      var key = JSON.stringify([str(meeting.title), str(meeting.date), contentType(meeting)]);
      if (!groups.has(key)) groups.set(key, []);
      if (groups.get(key).indexOf(path) < 0) groups.get(key).push(path);
    });
    var out = new Map();
    groups.forEach(function (paths) {
      if (paths.length < 2) return;
      paths.forEach(function (path) {
        out.set(path, fileName(path, paths));
      });
    });
    return out;
  }

  // Reconciles `container` with `meetings`: rows whose key is unchanged stay (with what
  // was added to them since), the others are built, and nothing moves that need not.
  // options: emptyText, context(meeting) → row context, decorate(row, meeting, fresh).
  function draw(container, meetings, options) {
    var o = options || {};
    var list = Array.isArray(meetings) ? meetings : [];
    var existing = new Map();
    Array.prototype.forEach.call(container.querySelectorAll(':scope > .meeting-row'), function (row) {
      existing.set(row.dataset.path, row);
    });
    var active = document.activeElement;
    var focusedPath = null;
    var focusedSelector = '';
    existing.forEach(function (row, path) {
      if (active && row.contains(active)) {
        focusedPath = path;
        focusedSelector = active.classList.contains('row-open') ? '.row-open' : '';
      }
    });
    var wanted = [];
    var built = 0;
    var seen = new Set();
    var twins = twinFiles(list);
    list.forEach(function (meeting) {
      var path = str(meeting && meeting.path);
      if (!path || seen.has(path)) return;
      seen.add(path);
      var ctx = typeof o.context === 'function' ? o.context(meeting) : {};
      if (twins.has(path)) ctx = Object.assign({}, ctx, { file: twins.get(path) });
      var key = rowKey(meeting, ctx);
      var row = existing.get(path);
      var fresh = false;
      if (!row || row.dataset.key !== key) {
        row = build(meeting, ctx);
        row.dataset.key = key;
        fresh = true;
        built++;
      }
      if (typeof o.decorate === 'function') o.decorate(row, meeting, fresh);
      wanted.push(row);
    });
    var emptyText = o.emptyText || 'No saved meetings yet.';
    var keep = new Set(wanted);
    Array.prototype.slice.call(container.children).forEach(function (child) {
      var sameEmpty = !wanted.length && child.classList.contains('rows-empty') && child.textContent === emptyText;
      if (!keep.has(child) && !sameEmpty) child.remove();
    });
    var ref = container.firstElementChild;
    wanted.forEach(function (row) {
      if (row === ref) ref = ref.nextElementSibling;
      else container.insertBefore(row, ref);
    });
    if (!wanted.length && !container.querySelector(':scope > .rows-empty')) {
      container.appendChild(el('li', 'rows-empty', emptyText));
    }
    if (focusedPath && !(document.activeElement && container.contains(document.activeElement))) {
      var again = wanted.find(function (row) {
        return row.dataset.path === focusedPath;
      });
      var target = again && (again.querySelector(focusedSelector || '.row-open') || again.querySelector('.row-open'));
      if (target) target.focus({ preventScroll: true });
    }
    container.dispatchEvent(new CustomEvent('pellum:meetings-rendered', { bubbles: true, detail: { built: built } }));
    return built;
  }

  return Object.freeze({
    meetingPeople: meetingPeople,
    counterparts: counterparts,
    namesLine: namesLine,
    initials: initials,
    colourIndex: colourIndex,
    contentType: contentType,
    when: when,
    plainSnippet: plainSnippet,
    rowKey: rowKey,
    build: build,
    draw: draw,
  });
})();
