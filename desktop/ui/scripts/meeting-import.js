// Settings › Import: meetings from a Granola export. The desktop reads the chosen file
// on this computer and answers a preview; nothing is saved until Import is pressed, and
// then only the ticked new meetings. The page never sees a path: the file stays behind
// the preview's token. Also answers whether a summary provider sends text off this
// computer, which the meeting view asks before regenerating an imported meeting.
import { PellumPanelKit } from './panel-kit.js';
import { PellumDuration } from './duration.js';
import { provide } from './bridge.js';
import { PellumErrors } from './user-errors.js';
import { errorInPlace } from './pellum.js';

(function () {
  'use strict';

  var kit = PellumPanelKit;
  var call = kit.call, el = kit.el, button = kit.button, joinStartUp = kit.joinStartUp;

  var PILLS = {
    new: { tone: 'ready', text: 'New' },
    existing: { tone: 'neutral', text: 'Already in Pellum' },
    conflict: { tone: 'missing', text: 'Changed since import' },
    duplicate: { tone: 'neutral', text: 'Listed twice' },
  };

  var model = { preview: null, checked: [], busy: false, status: null, detail: [], report: null, error: null };

  function meetings(n) {
    return n + ' ' + (n === 1 ? 'meeting' : 'meetings');
  }

  function items() {
    return model.preview && Array.isArray(model.preview.items) ? model.preview.items : [];
  }

  // The keys to import: a meeting listed twice shares its key with the first listing,
  // so each key goes once and only rows in the new state count.
  function selectedKeys() {
    var keys = [];
    items().forEach(function (item, i) {
      if (item.state === 'new' && model.checked[i] && keys.indexOf(item.key) < 0) keys.push(item.key);
    });
    return keys;
  }

  function sourceName() {
    var p = model.preview || {};
    var item = items().find(function (i) {
      return i.sourceLabel;
    });
    var file = (p.files || []).find(function (f) {
      return f.sourceLabel;
    });
    return (item && item.sourceLabel) || (file && file.sourceLabel) || 'Granola';
  }

  function dayOf(stamp) {
    var at = new Date(stamp);
    return Number.isFinite(at.getTime()) ? at : null;
  }

  function dayText(at) {
    return PellumDuration.date(at, { day: 'numeric', month: 'short', year: 'numeric' });
  }

  function describe(preview) {
    var list = items();
    var counts = preview.counts || {};
    var source = sourceName();
    if (!list.length) {
      model.status = { text: 'No meetings found.', tone: 'neutral' };
      model.detail = [(preview.problems || []).length ? 'Nothing in the file could be imported. See what failed below.' : 'This export has no meetings to import.'];
      return;
    }
    var total = Number(counts.total) || list.length;
    var existing = Number(counts.existing) || 0;
    var head = 'Found ' + meetings(total) + ' from ' + source + (existing ? ', ' + existing + ' already in Pellum' : '') + '.';
    var detail = [];
    var days = list.map(function (i) {
      return dayOf(i.date);
    }).filter(Boolean).sort(function (a, b) {
      return a - b;
    });
    if (days.length) {
      var first = dayText(days[0]);
      var last = dayText(days[days.length - 1]);
      detail.push(first === last ? first + '.' : first + ' to ' + last + '.');
    }
    var conflicts = Number(counts.conflicts) || 0;
    if (conflicts)
      detail.push(
        conflicts === 1
          ? '1 conflict: changed in ' + source + ' since you imported it. Pellum keeps your copy.'
          : conflicts + ' conflicts: changed in ' + source + ' since you imported them. Pellum keeps your copy.',
      );
    var duplicates = Number(counts.duplicates) || 0;
    if (duplicates) detail.push(meetings(duplicates) + ' listed twice; imported once.');
    detail.push(source + ' notes are kept as written. Participants and duration aren’t in the export.');
    var importable = list.some(function (i) {
      return i.state === 'new';
    });
    model.status = { text: head, tone: 'neutral' };
    model.detail = detail;
    model.review = importable ? 'Review the list, then import. Nothing is saved until you do.' : 'Every meeting in this export is already in Pellum.';
  }

  function choose(btn) {
    if (model.busy) return;
    var before = { status: model.status, detail: model.detail, review: model.review, report: model.report };
    model.busy = true;
    model.error = null;
    model.report = null;
    model.status = { text: 'Choose the CSV file from your Granola export…', tone: 'progress' };
    model.detail = [];
    model.review = '';
    draw();
    call('cmd_import_choose_files', {})
      .then(
        function (preview) {
          if (!preview) {
            // A cancelled dialog puts back what was there.
            model.status = before.status;
            model.detail = before.detail;
            model.review = before.review;
            model.report = before.report;
            return;
          }
          model.preview = preview;
          model.checked = items().map(function (i) {
            return i.state === 'new';
          });
          describe(preview);
        },
        function (error) {
          model.status = null;
          model.error = { lead: 'Couldn’t read the export', error: error };
        },
      )
      .finally(function () {
        model.busy = false;
        draw();
      });
  }

  function listOf(value) {
    return Array.isArray(value) ? value : [];
  }

  function countOf(value) {
    return Array.isArray(value) ? value.length : Number(value) || 0;
  }

  function apply() {
    var keys = selectedKeys();
    if (model.busy || !keys.length || !model.preview) return;
    model.busy = true;
    model.error = null;
    model.status = { text: 'Importing ' + meetings(keys.length) + '…', tone: 'progress' };
    draw();
    call('cmd_import_apply', { token: model.preview.token, selected: keys })
      .then(
        function (report) {
          report = report || {};
          var imported = countOf(report.imported);
          var skipped = countOf(report.skipped);
          var text = [imported ? 'Imported ' + meetings(imported) + '. They’re in your Library.' : 'No meetings were imported.'];
          if (skipped) text.push(meetings(skipped) + ' skipped: already in Pellum.');
          model.status = { text: text, tone: imported ? 'done' : 'neutral' };
          model.detail = [];
          model.review = '';
          model.report = listOf(report.failed);
          model.preview = null;
          model.checked = [];
        },
        function (error) {
          model.status = null;
          model.error = { lead: 'Nothing was imported', error: error };
        },
      )
      .finally(function () {
        model.busy = false;
        draw();
      });
  }

  function cancel() {
    if (model.busy) return;
    model.preview = null;
    model.checked = [];
    model.detail = [];
    model.review = '';
    model.report = null;
    model.status = { text: 'Nothing was imported.', tone: 'neutral' };
    draw();
  }

  function itemRow(item, i) {
    var box = el('input', { type: 'checkbox', attrs: { 'data-index': String(i) } });
    var importable = item.state === 'new';
    box.checked = importable && !!model.checked[i];
    box.disabled = !importable || model.busy;
    box.addEventListener('change', function () {
      model.checked[i] = box.checked;
      draw();
    });
    var pill = PILLS[item.state] || PILLS.existing;
    var at = dayOf(item.date);
    var when = at ? PellumDuration.date(at, { day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit' }) : '';
    return el('label', { className: 'import-item', attrs: { 'data-state': String(item.state || '') } }, [
      box,
      el('span', { className: 'import-title', text: String(item.title || '').trim() || 'Untitled meeting', skip: !!String(item.title || '').trim() }),
      el('span', { className: 'import-date', text: when, skip: true }),
      el('span', { className: 'pill', text: pill.text, attrs: { 'data-tone': pill.tone } }),
    ]);
  }

  function draw() {
    var root = document.getElementById('meeting-import');
    if (!root) return;
    root.setAttribute('aria-busy', model.busy ? 'true' : 'false');
    var nodes = [];
    var pick = button('Choose export file…', function () {
      choose(pick);
    }, model.preview ? 'btn' : 'btn btn-primary', 'import-choose');
    pick.disabled = model.busy;
    nodes.push(
      el('div', { className: 'card settings-group import-intro' }, [
        el('p', { text: 'Bring your meetings from Granola: export your notes there, open the zip it emails you, and choose the CSV file inside. Pellum reads it on this computer and shows what it found before saving anything.' }),
        pick,
      ]),
    );
    if (model.status) nodes.push(el('p', { className: 'status-line', id: 'import-status', text: model.status.text, attrs: { 'data-tone': model.status.tone, role: 'status' } }));
    if (model.error) {
      var line = el('p', { className: 'status-line', id: 'import-error', attrs: { role: 'alert' } });
      errorInPlace(line, model.error.error, model.error.lead);
      nodes.push(line);
    }
    (model.detail || []).forEach(function (text) {
      nodes.push(el('p', { className: 'import-detail', text: text }));
    });
    var list = items();
    if (model.preview && list.length) {
      var newRows = list.map(function (item, i) {
        return item.state === 'new' ? i : -1;
      }).filter(function (i) {
        return i >= 0;
      });
      var ticked = newRows.filter(function (i) {
        return model.checked[i];
      }).length;
      var all = el('input', { type: 'checkbox', id: 'import-select-all' });
      all.checked = newRows.length > 0 && ticked === newRows.length;
      all.indeterminate = ticked > 0 && ticked < newRows.length;
      all.disabled = !newRows.length || model.busy;
      all.addEventListener('change', function () {
        newRows.forEach(function (i) {
          model.checked[i] = all.checked;
        });
        draw();
      });
      var card = el('div', { className: 'card settings-group import-list', id: 'import-list' }, [
        el('label', { className: 'import-select-all' }, [all, el('span', { text: 'Select all new meetings' })]),
      ]);
      list.forEach(function (item, i) {
        card.append(itemRow(item, i));
      });
      nodes.push(card);
    }
    var problems = model.preview && Array.isArray(model.preview.problems) ? model.preview.problems : [];
    if (problems.length) {
      var fold = el('details', { className: 'import-problems', id: 'import-problems' }, [
        el('summary', { text: problems.length === 1 ? '1 part of the export couldn’t be read' : problems.length + ' parts of the export couldn’t be read' }),
      ]);
      problems.forEach(function (p) {
        var where = [p.file, p.location].filter(Boolean).join(' · ');
        fold.append(el('div', { className: 'import-problem' }, [el('strong', { text: where, skip: true }), el('span', { text: PellumErrors.text(p.message), skip: true })]));
      });
      nodes.push(fold);
    }
    if (model.review) nodes.push(el('p', { className: 'import-review', text: model.review }));
    if (model.preview && list.length) {
      var n = selectedKeys().length;
      var go = button('Import ' + meetings(n), apply, 'btn btn-primary', 'import-apply');
      go.disabled = !n || model.busy;
      var stop = button('Cancel', cancel, 'btn', 'import-cancel');
      stop.disabled = model.busy;
      nodes.push(el('div', { className: 'import-actions' }, [stop, go]));
    }
    if (model.report && model.report.length) {
      var failed = el('div', { className: 'import-failed', id: 'import-failed' }, [
        el('strong', { text: (model.report.length === 1 ? '1 meeting' : model.report.length + ' meetings') + ' couldn’t be saved:' }),
      ]);
      var ul = el('ul');
      model.report.forEach(function (f) {
        ul.append(el('li', {}, [el('span', { text: String(f.title || '') + ': ', skip: true }), el('span', { text: PellumErrors.text(f.reason), skip: true })]));
      });
      failed.append(ul);
      nodes.push(failed);
    }
    var keep = document.activeElement && root.contains(document.activeElement) ? document.activeElement : null;
    var keepIndex = keep && keep.getAttribute('data-index');
    var keepId = keep && keep.id;
    root.replaceChildren.apply(root, nodes);
    var again = keepIndex !== null && keepIndex !== undefined && keepIndex !== ''
      ? root.querySelector('input[data-index="' + keepIndex + '"]')
      : keepId
        ? document.getElementById(keepId)
        : null;
    if (again && !again.disabled) again.focus({ preventScroll: true });
  }

  function isLocalHost(host) {
    var h = String(host || '').toLowerCase().replace(/^\[|\]$/g, '');
    return h === 'localhost' || h === '127.0.0.1' || h === '::1';
  }

  // Whether a summary provider sends the meeting's text off this computer: a phrase
  // naming where, or null when it stays here.
  function cloudProvider(provider) {
    provider = provider || {};
    var name = String(provider.provider || '').toLowerCase();
    if (name === 'openai') return 'OpenAI, in the cloud';
    if (name === 'openrouter') return 'OpenRouter, in the cloud';
    if (name === 'anthropic') return 'Anthropic, in the cloud';
    if (name === 'custom') return 'the custom provider in your settings, which may be off this computer';
    if (name === 'ollama') {
      var address = String(provider.ollamaUrl || 'http://127.0.0.1:11434');
      var host;
      try {
        host = new URL(/^[a-z]+:\/\//i.test(address) ? address : 'http://' + address).hostname;
      } catch (e) {
        host = address;
      }
      return isLocalHost(host) ? null : 'Ollama at ' + host + ', off this computer';
    }
    return null;
  }

  joinStartUp('import', draw);

  provide({ PellumMeetingImport: Object.freeze({ cloudProvider: cloudProvider, choose: function () {
    choose(document.getElementById('import-choose'));
  } }) });
})();
