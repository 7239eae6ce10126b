// One way for every page to show an error to a person: a plain sentence, never a
// command to run, a path, a status code or a stack; the record's code, id and scrubbed
// detail behind "Show details" when the error is a shaped UserError.
import { copyText } from './clipboard.js';

export const PellumErrors = (function () {
  var GENERIC_ERROR = 'Something went wrong. Pellum saved the details.';

  var ACTION_LABELS = Object.freeze({
    retry: 'Retry',
    open_summary_settings: 'Open summary settings',
    allow_keychain: 'Allow access',
    choose_notes_provider: 'Choose how to write notes',
    open_recording_setup: 'Open recording setup',
    open_calendar_settings: 'Open calendar settings',
    open_cloud_settings: 'Open Cloud settings',
    open_system_settings: 'Open System Settings',
  });

  // Text a person should not be shown as it is. "/home/" is the Linux form of the
  // home-folder paths.
  var TECHNICAL_TEXT = new RegExp(
    [
      'provider_error',
      "engine '",
      '\\bErr\\(',
      'panicked',
      '\\bHTTP \\d{3}\\b',
      '/Users/',
      '/Volumes/',
      '/private/',
      '/home/',
      '~/',
      '\\b(?:sk-ant-|sk-or-|sk-proj-|sk-|AIza|gsk_|xai-)[A-Za-z0-9-]{6,}',
      '::',
      'produced nothing',
      'resummarize',
      '\\bos error\\b',
      '\\berrno\\b',
      '\\bunwrap\\b',
      'stack backtrace',
      'ScreenCaptureKit',
      'AVFoundation',
      'CoreAudio',
      'NSError',
      'OSStatus',
      '\\bsentinel\\b',
      '\\bPID\\b',
      '\\b0x[0-9a-f]{4,}\\b',
      'https?://',
      '\\{"',
      'error sending request',
      '\\bENOENT\\b',
      '\\bEACCES\\b',
      '\\bEPERM\\b',
      'No such file',
      'Operation not permitted',
      '\\bundefined\\b',
      '\\[object ',
    ].join('|'),
    'i',
  );

  var VERBS = ['setup', 'record', 'sensitive', 'live', 'stop', 'process', 'watch', 'note'];
  var DIRECTIVES = ['run', 'execute', 'command', 'fix'];
  var EXECUTABLE = /^((?:.*[\/\\])?)(orvane|pellum|rm)(\.exe)?$/i;
  var EXPLICIT_ARGUMENT = /^(?:-{1,2}(?:\w|$)|\/|~\/|\.\/|\.\.\/|[A-Za-z]:\\|["'])/;
  var SENTENCE_END = /[.!?;]["'`)\]}>]*$/;
  var ANSI = /\x1b\[[0-?]*[ -\/]*[@-~]/g;

  function isShaped(error) {
    return !!error && typeof error === 'object' && typeof error.code === 'string' && typeof error.message === 'string';
  }

  // A shaped failure that names no remedy (a build with no update address, a tree its
  // package manager updates) is not mended by trying again: no Retry is offered for it.
  function isFinal(error) {
    return isShaped(error) && !error.action;
  }

  // A start refused because Pellum already records: it holds only while something does.
  function refusedWhileRecording(error) {
    return isShaped(error) && error.code === 'recording.already_recording';
  }

  // A start refused because a sensitive meeting runs: it holds only while one does.
  function refusedWhileHeld(error) {
    return isShaped(error) && error.code === 'recording.sensitive_meeting';
  }

  function looksTechnical(value) {
    return typeof value === 'string' && TECHNICAL_TEXT.test(value);
  }

  function wordOf(raw) {
    var w = raw.replace(/^[(\[{<]+/, '');
    w = w.replace(/[)\]}>]+([.,!?;:]?)$/, '$1');
    w = w.replace(/^[`"']/, '').replace(/[`"']([.,!?;:]?)$/, '$1');
    w = w.replace(/^\*\*/, '').replace(/\*\*([.,!?;:]?)$/, '$1');
    return w.replace(/[.,!?;:]$/, '');
  }

  function token(raw, start, quote, inner) {
    return { raw: raw, start: start, end: start + raw.length, quote: quote, inner: inner, word: wordOf(raw) };
  }

  // A quoted group from `at` (which holds the quote), with backslash escapes; double
  // and single quotes stay on one line. Returns the index after the closing quote.
  function closeQuote(text, at) {
    var q = text[at];
    for (var i = at + 1; i < text.length; i++) {
      var c = text[i];
      if (c === '\\') {
        i++;
        continue;
      }
      if (c === '\n' && q !== '`') return -1;
      if (c === q) return i + 1;
    }
    return -1;
  }

  function tokenize(text) {
    var tokens = [];
    var i = 0;
    while (i < text.length) {
      if (/\s/.test(text[i])) {
        i++;
        continue;
      }
      var start = i;
      var j = i;
      while (j < text.length && '([{<'.indexOf(text[j]) >= 0) j++;
      var made = null;
      if (j < text.length && '`"\''.indexOf(text[j]) >= 0) {
        var close = closeQuote(text, j);
        // An apostrophe inside a word is not a quote; only a group standing alone is.
        if (close > 0 && (close === text.length || /[\s)\]}>.,!?;:]/.test(text[close]))) {
          var k = close;
          while (k < text.length && ')]}>'.indexOf(text[k]) >= 0) k++;
          if (k < text.length && '.,!?;:'.indexOf(text[k]) >= 0) k++;
          if (k === text.length || /\s/.test(text[k])) {
            made = token(text.slice(start, k), start, text[j], text.slice(j + 1, close - 1));
            i = k;
          }
        }
      }
      if (!made) {
        var e = start;
        while (e < text.length && !/\s/.test(text[e])) e++;
        made = token(text.slice(start, e), start, null, null);
        i = e;
      }
      tokens.push(made);
    }
    return tokens;
  }

  function lineBreakBetween(text, a, b) {
    return text.slice(a, b).indexOf('\n') >= 0;
  }

  function endsSentence(t) {
    return SENTENCE_END.test(t.raw);
  }

  function previousWithWord(tokens, index) {
    for (var i = index - 1; i >= 0; i--) if (tokens[i].word !== '') return i;
    return -1;
  }

  // Spoken quotes ("Run "pellum setup --model x"") are looked into when something
  // directs them or when they are a whole clause of their own.
  function splitQuoted(text, tokens) {
    var out = [];
    for (var i = 0; i < tokens.length; i++) {
      var t = tokens[i];
      if (!t.quote || t.quote === '`' || !/ /.test(t.inner)) {
        out.push(t);
        continue;
      }
      var p = previousWithWord(tokens, i);
      var prev = p >= 0 ? tokens[p] : null;
      var directed = prev && DIRECTIVES.indexOf(prev.word.toLowerCase()) >= 0;
      var startsClause = !prev || endsSentence(prev) || lineBreakBetween(text, prev.end, t.start);
      var rest = text.slice(t.end);
      var endsClause = /^[ \t]*(?:\n|$)/.test(rest) || endsSentence(t);
      if (!directed && !(startsClause && endsClause)) {
        out.push(t);
        continue;
      }
      var re = /\S+/g;
      var m;
      while ((m = re.exec(t.raw))) out.push(token(m[0], t.start + m.index, null, null));
    }
    return out;
  }

  function fold(tokens) {
    var out = [];
    var pendingStart = -1;
    for (var i = 0; i < tokens.length; i++) {
      var t = tokens[i];
      if (/^[(\[{<]+$/.test(t.raw)) {
        if (pendingStart < 0) pendingStart = t.start;
        continue;
      }
      if (/^[)\]}>]+[.,!?;:]?$/.test(t.raw) && out.length) {
        var prev = out[out.length - 1];
        prev.raw = prev.raw + ' ' + t.raw;
        prev.end = t.end;
        continue;
      }
      if (pendingStart >= 0) {
        t.start = pendingStart;
        pendingStart = -1;
      }
      out.push(t);
    }
    return out;
  }

  function commandCopy(input) {
    var text = String(input == null ? '' : input).replace(ANSI, '');
    var tokens = fold(splitQuoted(text, tokenize(text)));
    var spans = [];
    var i = 0;
    while (i < tokens.length) {
      var t = tokens[i];
      var backtick = t.quote === '`' && commandCopy(t.inner).command;
      var exe = !backtick && t.quote !== '`' ? EXECUTABLE.exec(t.word) : null;
      if (!backtick && !exe) {
        i++;
        continue;
      }
      var own = exe && exe[2].toLowerCase() !== 'rm';
      var clauseFrom = i;
      if (own) {
        var verb = tokens[i + 1];
        if (!verb || VERBS.indexOf(verb.word.toLowerCase()) < 0) {
          i++;
          continue;
        }
        clauseFrom = i + 1;
      }
      // The clause runs to the end of its sentence or line.
      var last = clauseFrom;
      while (
        last + 1 < tokens.length &&
        !endsSentence(tokens[last]) &&
        !lineBreakBetween(text, tokens[last].end, tokens[last + 1].start)
      )
        last++;
      var args = tokens.slice(clauseFrom + 1, last + 1);
      var p = previousWithWord(tokens, i);
      var prev = p >= 0 ? tokens[p] : null;
      var directed = !!prev && DIRECTIVES.indexOf(prev.word.toLowerCase()) >= 0;
      var somethingToRemove = backtick || own || args.length > 0;
      var lineStart = Math.max(text.lastIndexOf('\n', t.start - 1) + 1, 0);
      var before = text.slice(lineStart, t.start);
      var alone = /^[ \t]*$/.test(before.replace(/^.*[.!?;]["'`)\]}>]*[ \t]+/, '')) && args.length <= 1;
      var removable =
        somethingToRemove &&
        (backtick ||
          directed ||
          (exe && (exe[1] !== '' || !!exe[3])) ||
          (args.length > 0 && EXPLICIT_ARGUMENT.test(args[0].raw)) ||
          alone);
      if (!removable) {
        i++;
        continue;
      }
      var from = directed ? prev.start : t.start;
      var tryAgain = /(?:^|[\n.!?][ \t]*)(Try again\.[ \t]*\n+[ \t]*)$/.exec(text.slice(0, from));
      if (tryAgain) from -= tryAgain[1].length;
      var to = tokens[last].end;
      while (to < text.length && (text[to] === ' ' || text[to] === '\t')) to++;
      spans.push([from, to]);
      i = last + 1;
    }
    if (!spans.length) return { command: false, safe: text };
    var safe = '';
    var at = 0;
    spans.forEach(function (s) {
      if (s[0] > at) safe += text.slice(at, s[0]);
      at = Math.max(at, s[1]);
    });
    safe += text.slice(at);
    return { command: true, safe: safe.trim() };
  }

  function text(error, clean) {
    var first = typeof error === 'string' ? error : error && typeof error.message === 'string' ? error.message : '';
    var stripped = commandCopy(first);
    var shown = first;
    if (stripped.command || looksTechnical(first)) {
      shown = typeof clean === 'function' ? clean(stripped.safe, first) : stripped.safe;
      if (typeof shown !== 'string') shown = '';
    }
    shown = commandCopy(shown).safe.trim();
    if (!shown || looksTechnical(shown)) return GENERIC_ERROR;
    return shown.replace(/\bOrvane\b/g, 'Pellum');
  }

  function detailLine(error) {
    var parts = [error.code];
    if (error.id !== undefined && error.id !== null && String(error.id) !== '') parts.push('id ' + error.id);
    if (typeof error.detail === 'string') parts.push(commandCopy(error.detail).safe);
    return parts
      .filter(function (p) {
        return typeof p === 'string' && p.trim() !== '';
      })
      .join(' · ');
  }

  function details(error) {
    if (!isShaped(error)) return null;
    var line = detailLine(error);
    var box = document.createElement('details');
    box.className = 'error-details';
    var summary = document.createElement('summary');
    summary.textContent = 'Show details';
    var para = document.createElement('p');
    para.className = 'small';
    // Codes and ids are data, not English to translate.
    para.setAttribute('data-i18n-skip', '');
    para.textContent = line;
    var copy = document.createElement('button');
    copy.type = 'button';
    copy.className = 'text-button';
    copy.textContent = 'Copy details';
    copy.addEventListener('click', function () {
      var failed = function () {
        copy.textContent = 'Couldn’t copy';
      };
      copyText(line).then(function () {
        copy.textContent = 'Copied';
      }, failed);
    });
    box.append(summary, para, copy);
    return box;
  }

  // `tag` is the sentence's element: a span, or a paragraph where the target lays its
  // children out as boxes and a span's words would belong to no accessible node.
  function render(target, error, extra, tag) {
    if (!target) return;
    var sentence = document.createElement(tag || 'span');
    sentence.textContent = text(error);
    var nodes = [sentence];
    if (extra) nodes = nodes.concat(Array.isArray(extra) ? extra : [extra]);
    var more = details(error);
    if (more) nodes.push(more);
    target.replaceChildren.apply(target, nodes);
  }

  return Object.freeze({
    GENERIC_ERROR: GENERIC_ERROR,
    TECHNICAL_TEXT: TECHNICAL_TEXT,
    ACTION_LABELS: ACTION_LABELS,
    isShaped: isShaped,
    isFinal: isFinal,
    refusedWhileRecording: refusedWhileRecording,
    refusedWhileHeld: refusedWhileHeld,
    looksTechnical: looksTechnical,
    text: text,
    details: details,
    render: render,
  });
})();
