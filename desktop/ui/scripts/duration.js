// Countdowns, clock times, day labels and elapsed times in one wording for every page,
// and the one reader of "m:ss" and "h:mm:ss" texts. The countdown rounds up to whole
// minutes so its text only ever counts down. Also evaluates without a page (the shared
// cases in contracts/duration-cases.json). At load it asks the desktop once for the
// clock's hour cycle and tells the page with "pellum:clock" so times re-render.
import { invoke, shell } from './bridge.js';

export const PellumDuration = (function () {
  var hourCycle = null;

  function countdown(seconds, options) {
    var ongoing = !!(options && options.ongoing);
    var compact = !!(options && options.compact);
    var value = Number(seconds);
    if (!Number.isFinite(value)) return '';
    var c = Math.ceil(value / 60);
    if (!ongoing && c <= 1) return 'now';
    var n = Math.max(1, c);
    var span;
    if (n < 60) {
      span = n + (compact ? 'm' : ' min');
    } else {
      var h = Math.floor(n / 60);
      var r = n % 60;
      span = r > 0 ? h + 'h ' + r + 'm' : h + 'h';
    }
    return ongoing ? span + ' left' : 'in ' + span;
  }

  function toDate(value) {
    var d = value instanceof Date ? value : new Date(value);
    return Number.isFinite(d.getTime()) ? d : null;
  }

  // Dates and times read in the interface's language, English where the page has none
  // and where there is no page at all.
  function uiLocale() {
    var i18n = typeof window === 'undefined' ? null : window.OrvaneI18n;
    return (i18n && i18n.getLocale()) || 'en';
  }

  // A time of day takes the desktop's hour cycle; on a 12-hour clock a language other
  // than English names the part of the day in its own words ("da manhã", "凌晨"), where
  // its plain 12-hour form may keep the English AM and PM.
  function withClock(options) {
    if (!options || options.hour === undefined) return options;
    var out = Object.assign({}, options);
    delete out.hour12;
    if (hourCycle) out.hourCycle = hourCycle;
    if (hourCycle === 'h12' && uiLocale() !== 'en') out.dayPeriod = 'short';
    return out;
  }

  // Formatters are dear to build and a list asks for one a row: one per language, kind
  // and hour cycle.
  var formats = {};
  function format(kind, options) {
    var key = uiLocale() + '|' + (hourCycle || '') + '|' + kind;
    if (!formats[key]) formats[key] = new Intl.DateTimeFormat(uiLocale(), withClock(options));
    return formats[key];
  }
  function clockFormat() {
    return format('clock', { hour: 'numeric', minute: '2-digit' });
  }

  function clock(value) {
    var d = toDate(value);
    if (!d) return '';
    // The narrow no-break space some ICU versions put before AM/PM reads as a space.
    return clockFormat().format(d).replace(/[\u202f\u00a0]/g, ' ');
  }

  function midnight(d) {
    return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  }

  function dayLabel(start, now) {
    var s = toDate(start);
    var n = toDate(now === undefined ? new Date() : now);
    if (!s || !n) return '';
    var days = Math.round((midnight(s) - midnight(n)) / 86400000);
    if (days <= 0) return 'Today';
    if (days === 1) return 'Tomorrow';
    if (days < 7) return format('weekday', { weekday: 'short' }).format(s);
    return format('month-day', { month: 'short', day: 'numeric' }).format(s);
  }

  function startsIn(start, now) {
    var s = toDate(start);
    var n = toDate(now === undefined ? new Date() : now);
    if (!s || !n) return '';
    var seconds = (s.getTime() - n.getTime()) / 1000;
    if (seconds <= 12 * 3600) return countdown(seconds);
    return dayLabel(s, n) + ' ' + clock(s);
  }

  function two(n) {
    return n < 10 ? '0' + n : String(n);
  }

  function elapsed(seconds) {
    var value = Number(seconds);
    var s = Number.isFinite(value) ? Math.max(0, Math.floor(value)) : 0;
    var h = Math.floor(s / 3600);
    var m = Math.floor((s % 3600) / 60);
    var rest = s % 60;
    return h > 0 ? h + ':' + two(m) + ':' + two(rest) : m + ':' + two(rest);
  }

  // Seconds of "m:ss" or "h:mm:ss" (minutes not limited when there are no hours; a
  // later part over 59 is no time), or null.
  function seconds(text) {
    var m = /^\s*(\d+):(\d{2})(?::(\d{2}))?\s*$/.exec(String(text == null ? '' : text));
    if (!m) return null;
    var parts = [m[1], m[2], m[3]].filter(function (p) {
      return p !== undefined;
    }).map(Number);
    if (parts.slice(1).some(function (p) {
      return p > 59;
    }))
      return null;
    return parts.reduce(function (total, p) {
      return total * 60 + p;
    }, 0);
  }

  function setHourCycle(value) {
    if (value === 'h12' || value === 'h23') hourCycle = value;
  }

  return Object.freeze({
    countdown: countdown,
    clock: clock,
    // A date, and its time of day when `options` ask for the hour, in the interface's
    // language: every page's dates and times are written here.
    date: function (value, options) {
      var d = toDate(value);
      return d ? format('date' + JSON.stringify(options), options).format(d).replace(/[\u202f\u00a0]/g, ' ') : '';
    },
    startsIn: startsIn,
    elapsed: elapsed,
    seconds: seconds,
    dayLabel: dayLabel,
    setHourCycle: setHourCycle,
  });
})();

// The hour cycle, asked once per page; the locale's default clock stays on an error.
if (shell) {
  invoke('cmd_clock_hour_cycle').then(
    (answer) => {
      if (answer !== 'h12' && answer !== 'h23') return;
      PellumDuration.setHourCycle(answer);
      window.dispatchEvent(new CustomEvent('pellum:clock', { detail: { hourCycle: answer } }));
    },
    () => {},
  );
}
