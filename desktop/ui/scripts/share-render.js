// The page readers open from a shared link, drawn from the stored share record. The
// hosted notes page runs this same file, so the preview in the app cannot drift from
// what readers see. Every piece of the owner's text is escaped exactly once; the only
// markup made here is paragraphs, list items, small headings and the page's own frame.
export const PellumShareRender = (function (root) {
  var MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  var DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

  function escape(value) {
    return String(value === null || value === undefined ? '' : value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  function count(n) {
    return Number(n).toLocaleString('en-US');
  }

  function plural(n, one, many) {
    return count(n) + ' ' + (n === 1 ? one : many);
  }

  // The calendar day a timestamp starts with: a stamp carrying the meeting's own offset
  // keeps its local day, so it is read from the text, never through a time zone.
  function dayOf(stamp) {
    var m = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(stamp || ''));
    if (!m) return null;
    var year = Number(m[1]);
    var month = Number(m[2]);
    var day = Number(m[3]);
    if (month < 1 || month > 12 || day < 1 || day > 31) return null;
    return { year: year, month: month, day: day };
  }

  function shortDate(stamp) {
    var d = dayOf(stamp);
    return d ? MONTHS[d.month - 1] + ' ' + d.day : '';
  }

  function longDate(stamp) {
    var d = dayOf(stamp);
    return d ? MONTHS[d.month - 1] + ' ' + d.day + ', ' + d.year : '';
  }

  function weekdayDate(stamp) {
    var d = dayOf(stamp);
    if (!d) return '';
    var weekday = new Date(Date.UTC(d.year, d.month - 1, d.day)).getUTCDay();
    return DAYS[weekday] + ', ' + longDate(stamp);
  }

  function durationText(value) {
    if (typeof value === 'string') return value.trim();
    var secs = Number(value);
    if (!Number.isFinite(secs) || secs <= 0) return '';
    var minutes = Math.round(secs / 60);
    if (minutes < 1) return Math.round(secs) + ' s';
    if (minutes < 60) return minutes + ' min';
    var hours = Math.floor(minutes / 60);
    var rest = minutes % 60;
    return rest ? hours + ' h ' + rest + ' min' : hours + ' h';
  }

  function texts(list) {
    return Array.isArray(list) ? list : [];
  }

  function nameOf(person) {
    if (person && typeof person === 'object') return String(person.name || person.email || '').trim();
    return String(person === null || person === undefined ? '' : person).trim();
  }

  function transcriptText(value) {
    if (Array.isArray(value)) {
      return value
        .map(function (seg) {
          if (!seg || typeof seg !== 'object') return String(seg || '');
          var who = seg.speaker ? String(seg.speaker) + ': ' : '';
          return who + String(seg.text || '');
        })
        .join('\n');
    }
    return typeof value === 'string' ? value : '';
  }

  function wordCount(text) {
    var words = String(text).trim().split(/\s+/).filter(Boolean);
    return words.length;
  }

  // Owner text as blocks: paragraphs at blank lines, "- ", "* " and "• " lines as list
  // items ("[ ]" / "[x]" marks done), "#" lines as small headings, other lines joined
  // with line breaks. Double asterisks are dropped rather than turned into bold.
  function blocks(text) {
    var out = [];
    var paragraphs = String(text || '')
      .replace(/\r\n?/g, '\n')
      .replace(/\*\*/g, '')
      .split(/\n\s*\n/);
    paragraphs.forEach(function (paragraph) {
      var lines = paragraph.split('\n');
      var plain = [];
      var items = [];
      function flushPlain() {
        if (plain.length) out.push('<p dir="auto">' + plain.map(escape).join('<br>') + '</p>');
        plain = [];
      }
      function flushItems() {
        if (items.length) out.push('<ul>' + items.join('') + '</ul>');
        items = [];
      }
      lines.forEach(function (raw) {
        var line = raw.trim();
        if (!line) return;
        var item = /^(?:- |\* |• )(.*)$/.exec(line);
        var heading = /^#+\s*(.*?)\s*#*\s*$/.exec(line);
        if (item) {
          flushPlain();
          var body = item[1];
          var mark = /^\[( |x|X)\]\s*/.exec(body);
          if (mark) {
            var done = mark[1] !== ' ';
            body = body.slice(mark[0].length);
            items.push(
              '<li dir="auto" data-done="' + done + '"><span class="share-check" aria-hidden="true">' +
                (done ? '☑' : '☐') + '</span> ' + escape(body) + '</li>',
            );
          } else items.push('<li dir="auto">' + escape(body) + '</li>');
        } else if (heading && line.charAt(0) === '#') {
          flushPlain();
          flushItems();
          if (heading[1]) out.push('<h4 dir="auto">' + escape(heading[1]) + '</h4>');
        } else {
          flushItems();
          plain.push(line);
        }
      });
      flushPlain();
      flushItems();
    });
    return out.join('');
  }

  function section(name, body) {
    return '<section class="share-section"><h2>' + name + '</h2>' + body + '</section>';
  }

  function byline(share) {
    var name = String(share.shared_by || '').trim();
    return name ? 'Shared by ' + name : 'Shared from Pellum';
  }

  function contentsList(content) {
    var parts = [];
    if (String(content.summary || '').trim()) parts.push('Summary');
    var decisions = texts(content.decisions).length;
    if (decisions) parts.push(plural(decisions, 'decision', 'decisions'));
    var actions = texts(content.action_items).length;
    if (actions) parts.push(plural(actions, 'action item', 'action items'));
    if (String(content.notes || '').trim()) parts.push('Notes');
    var people = texts(content.participants).filter(nameOf).length;
    if (people) parts.push(plural(people, 'attendee', 'attendees'));
    if (transcriptText(content.transcript).trim()) parts.push('Transcript');
    return parts;
  }

  function actionItem(item) {
    var done = !!(item && item.done);
    var text = item && typeof item === 'object' ? item.text : item;
    var owner = item && item.owner ? String(item.owner) : '';
    var due = item && item.due ? longDate(item.due) || String(item.due) : '';
    var meta = [owner, due ? 'Due ' + due : ''].filter(Boolean).join(' · ');
    return (
      '<li data-done="' + done + '"><span class="share-check" aria-hidden="true">' + (done ? '☑' : '☐') +
      '</span> <span class="share-hidden">' + (done ? 'Done: ' : 'To do: ') + '</span><span dir="auto">' +
      escape(text) + '</span>' + (meta ? ' <span class="share-owner" dir="auto">' + escape(meta) + '</span>' : '') +
      '</li>'
    );
  }

  function logoMarkup(logo) {
    // Only an inline picture may become an image: a web address would tell a third
    // party who opened the link, and anything else is not a picture at all.
    if (typeof logo !== 'string' || !/^data:image\/[a-z0-9.+-]+[;,]/i.test(logo)) return '';
    return '<img class="share-logo" alt="" src="' + escape(logo) + '">';
  }

  function view(share) {
    share = share && typeof share === 'object' ? share : {};
    var content = share.content && typeof share.content === 'object' ? share.content : {};
    var title = String(content.title || '').trim() || String(share.title || '').trim() || 'Meeting notes';
    var by = byline(share);
    var sharedLong = longDate(share.shared_at);
    var bylineText = sharedLong ? by + ' · ' + sharedLong : by;

    var description = [by, shortDate(share.shared_at)].filter(Boolean);
    var contents = contentsList(content);
    if (contents.length) description.push(contents.join(', '));

    var meta = [weekdayDate(content.started_at), durationText(content.duration)];
    var people = texts(content.participants).map(nameOf).filter(Boolean);
    if (people.length) meta.push(plural(people.length, 'attendee', 'attendees'));
    meta = meta.filter(Boolean);

    var html = [];
    html.push(logoMarkup(share.logo || content.logo));
    html.push('<p class="share-byline" dir="auto">' + escape(bylineText) + '</p>');
    html.push('<h1 class="share-title" dir="auto">' + escape(title) + '</h1>');
    if (meta.length) html.push('<p class="share-meta" dir="auto">' + escape(meta.join(' · ')) + '</p>');
    if (String(content.summary || '').trim()) html.push(section('Summary', blocks(content.summary)));
    var decisions = texts(content.decisions).filter(function (d) {
      return String(d || '').trim();
    });
    if (decisions.length)
      html.push(
        section(
          'Decisions',
          '<ul>' +
            decisions
              .map(function (d) {
                return '<li dir="auto">' + escape(String(d).replace(/\*\*/g, '')) + '</li>';
              })
              .join('') +
            '</ul>',
        ),
      );
    var actions = texts(content.action_items);
    if (actions.length) html.push(section('Action items', '<ul class="share-actions">' + actions.map(actionItem).join('') + '</ul>'));
    if (String(content.notes || '').trim()) html.push(section('Notes', blocks(content.notes)));
    if (people.length)
      html.push(
        section(
          'Attendees',
          '<ul>' +
            people
              .map(function (p) {
                return '<li dir="auto">' + escape(p) + '</li>';
              })
              .join('') +
            '</ul>',
        ),
      );
    var transcript = transcriptText(content.transcript);
    if (transcript.trim())
      html.push(
        '<section class="share-section"><details class="share-transcript"><summary><h2>Transcript</h2> <span class="share-words">' +
          plural(wordCount(transcript), 'word', 'words') + '</span></summary>' + blocks(transcript) + '</details></section>',
      );

    var footer = 'Read-only copy';
    if (sharedLong) footer += ' · Shared ' + sharedLong;
    var updatedLong = longDate(share.updated_at);
    if (updatedLong && updatedLong !== sharedLong) footer += '; updated ' + updatedLong;
    var until = longDate(share.expires_at);
    if (until) footer += ' · Available until ' + until;

    return {
      title: title,
      description: description.join(' · '),
      by: bylineText,
      article: html.join(''),
      footer: footer,
    };
  }

  return Object.freeze({
    view: view,
    shortDate: shortDate,
    longDate: longDate,
    escape: escape,
  });
})(typeof globalThis !== 'undefined' ? globalThis : this);
