// The time of each line of a note that records: stored as "[4:23] text" (minutes
// into the recording, not limited to 59) or "[before] text" (written before the
// recording started), shown as the text alone with one stamp per line beside it; and
// that stored text as a meeting detail carries it. Pure functions; no document access.
export const PellumNoteTimes = (function () {
  var STAMP = /^\[(before|\d+:\d{2})\] ?/;

  function lines(text) {
    return String(text == null ? '' : text).split('\n');
  }

  function stampAt(stamps, i) {
    return (stamps && typeof stamps[i] === 'string' && stamps[i]) || '';
  }

  function parse(stored) {
    var stamps = [];
    var value = lines(stored).map(function (line) {
      var m = STAMP.exec(line);
      stamps.push(m ? m[1] : '');
      return m ? line.slice(m[0].length) : line;
    });
    return { value: value.join('\n'), stamps: stamps };
  }

  function serialize(value, stamps) {
    return lines(value)
      .map(function (line, i) {
        var stamp = stampAt(stamps, i);
        return stamp && line.trim() ? '[' + stamp + '] ' + line : line;
      })
      .join('\n');
  }

  function clock(seconds) {
    var value = Number(seconds);
    var s = Number.isFinite(value) ? Math.max(0, Math.floor(value)) : 0;
    var rest = s % 60;
    return Math.floor(s / 60) + ':' + (rest < 10 ? '0' : '') + rest;
  }

  // The stamps after an edit: unchanged lines at the top and bottom keep theirs, a
  // line edited in place keeps its slot's, new lines start empty; then blank lines
  // lose their stamp and untimed text takes `now` (null when nothing records).
  function restamp(beforeText, beforeStamps, afterText, now) {
    var old = lines(beforeText);
    var next = lines(afterText);
    var top = 0;
    while (top < old.length && top < next.length && old[top] === next[top]) top++;
    var bottom = 0;
    while (
      bottom < old.length - top &&
      bottom < next.length - top &&
      old[old.length - 1 - bottom] === next[next.length - 1 - bottom]
    )
      bottom++;
    var oldMiddleEnd = old.length - bottom;
    var stamps = next.map(function (line, j) {
      if (j < top) return stampAt(beforeStamps, j);
      if (j >= next.length - bottom) return stampAt(beforeStamps, j - next.length + old.length);
      return j < oldMiddleEnd ? stampAt(beforeStamps, j) : '';
    });
    return stamps.map(function (stamp, j) {
      if (!next[j].trim()) return '';
      if (stamp) return stamp;
      return typeof now === 'string' && now ? now : '';
    });
  }

  function asPrep(value, stamps) {
    return lines(value).map(function (line, i) {
      var stamp = stampAt(stamps, i);
      if (stamp) return stamp;
      return line.trim() ? 'before' : '';
    });
  }

  function labels(stamps) {
    var seenPrep = false;
    return (stamps || []).map(function (stamp) {
      if (stamp !== 'before') return stamp || '';
      if (seenPrep) return '';
      seenPrep = true;
      return 'Prep';
    });
  }

  // A note's stored text as a meeting detail carries it: the "- " items of its "Notes"
  // section. Both ways follow the rule the program saves lines by: each line trimmed,
  // its "- " or "* " dropped, blank lines and a lone "-" left out.
  var NOTES = 'Notes';
  function points(text) {
    var kept = [];
    lines(text).forEach(function (line) {
      var point = line.trim();
      if (point.indexOf('- ') === 0 || point.indexOf('* ') === 0) point = point.slice(2).trim();
      if (point && point !== '-') kept.push(point);
    });
    return kept;
  }

  function notesSection(detail) {
    var sections = detail && Array.isArray(detail.sections) ? detail.sections : [];
    return sections.find(function (s) {
      return s && s.heading === NOTES;
    });
  }

  function fromDetail(detail) {
    var section = notesSection(detail);
    return points(section && typeof section.content === 'string' ? section.content : '').join('\n');
  }

  // The detail after a save of `stored`: its Notes section as the program now sends it;
  // a note without one gets it first, as the program writes it.
  function intoDetail(detail, stored) {
    if (!detail) return;
    var content = points(stored)
      .map(function (point) {
        return '- ' + point;
      })
      .join('\n');
    var section = notesSection(detail);
    if (section) section.content = content;
    else {
      if (!Array.isArray(detail.sections)) detail.sections = [];
      detail.sections.unshift({ heading: NOTES, display_heading: NOTES, content: content });
    }
  }

  return Object.freeze({
    fromDetail: fromDetail,
    intoDetail: intoDetail,
    parse: parse,
    serialize: serialize,
    clock: clock,
    restamp: restamp,
    asPrep: asPrep,
    labels: labels,
  });
})();
