// Settings › Automations: the signed `meeting.ready` webhooks and which meetings are
// sent. Every change command answers the new state, which is drawn as it is; a failed
// change leaves the saved state drawn. The signing secret is fetched only to be copied
// and never shown.
import { PellumPanelKit } from './panel-kit.js';
import { provide } from './bridge.js';
import * as PellumClipboard from './clipboard.js';
import { PellumErrors } from './user-errors.js';
import { errorInPlace } from './pellum.js';
import { PellumDuration } from './duration.js';

(function () {
  'use strict';

  var kit = PellumPanelKit;
  var call = kit.call, el = kit.el, rowText = kit.rowText, button = kit.button, joinStartUp = kit.joinStartUp;

  var LENGTHS = [
    { secs: 0, label: 'Any length' },
    { secs: 60, label: '1 minute' },
    { secs: 120, label: '2 minutes' },
    { secs: 300, label: '5 minutes' },
    { secs: 600, label: '10 minutes' },
  ];
  var REMOVE_ASK_MS = 4000;

  var model = {
    state: null,
    error: null,
    status: null, // {text, tone}: the webhooks card's line
    condStatus: null,
    form: null, // {id|null} while the form is open
    formError: null,
    results: {}, // webhook id → {text, tone}: the last test, under its row
    removing: {}, // webhook id → timer while its Remove asks
    savedPeople: false,
    seq: 0,
  };

  function shown() {
    var panel = document.getElementById('panel-automations');
    return !!panel && !panel.hidden && document.body.dataset.mode === 'settings';
  }

  function reason(error) {
    return PellumErrors.text(error);
  }

  function whenText(stamp) {
    var at = new Date(stamp);
    if (!stamp || !Number.isFinite(at.getTime())) return '';
    var now = new Date();
    var mins = Math.floor((now.getTime() - at.getTime()) / 60000);
    if (mins < 1) return 'just now';
    if (mins < 60) return mins + ' min ago';
    if (at.toDateString() === now.toDateString())
      return 'today at ' + PellumDuration.clock(at);
    return PellumDuration.date(at, { day: 'numeric', month: 'short' });
  }

  function pill(hook) {
    if (!hook.enabled) return { tone: 'off', text: 'Off' };
    var last = hook.last;
    if (!last) return { tone: 'neutral', text: 'Not sent yet' };
    var when = whenText(last.at);
    if (last.ok) return { tone: 'ready', text: (last.test ? 'Test sent' : 'Delivered') + (when ? ' · ' + when : '') };
    return { tone: 'denied', text: 'Failed · ' + (last.status ? last.status : 'no answer') };
  }

  function normalizePeople(text) {
    return String(text || '')
      .split(',')
      .map(function (t) {
        return t.trim();
      })
      .filter(Boolean);
  }

  function conditions() {
    var s = model.state || {};
    return {
      only_meetings: !!s.only_meetings,
      min_duration_secs: Number(s.min_duration_secs) || 0,
      calendar_only: !!s.calendar_only,
      match_any: Array.isArray(s.match_any) ? s.match_any.slice() : [],
      send_restricted: !!s.send_restricted,
    };
  }

  function load() {
    var seq = ++model.seq;
    return call('cmd_automations_state', {}).then(
      function (state) {
        if (seq !== model.seq) return;
        model.state = state || {};
        model.error = null;
        draw();
      },
      function (error) {
        if (seq !== model.seq) return;
        model.error = error;
        draw();
      },
    );
  }

  // A change command's answer is the new state; only the newest answer draws.
  function change(name, args) {
    var seq = ++model.seq;
    return call(name, args).then(function (state) {
      if (seq === model.seq && state && typeof state === 'object' && Array.isArray(state.webhooks)) model.state = state;
      return state;
    });
  }

  function setStatus(text, tone) {
    model.status = text ? { text: text, tone: tone || 'done' } : null;
  }

  // The clipboard takes a write only while the click is handled (WebKit refuses one made
  // after an await), so the write starts here and the row's text follows into it.
  function copyFrom(btn, fetch, back) {
    btn.disabled = true;
    PellumClipboard.copyPromised(
      Promise.resolve()
        .then(fetch)
        .then(function (text) {
          return typeof text === 'string' ? text : '';
        }),
    )
      .then(
        function () {
          btn.textContent = 'Copied ✓';
          setTimeout(function () {
            if (btn.isConnected) btn.textContent = back;
          }, 1800);
        },
        function () {
          setStatus('Pellum could not copy. Try again.', 'error');
          draw();
        },
      )
      .finally(function () {
        btn.disabled = false;
      });
  }

  // The test's own answer decides the sentence: the meeting it used is named, and a
  // test that found nothing sendable says why instead of sending restricted notes.
  function testSentence(result) {
    result = result || {};
    var title = String(result.meeting_title || '').trim();
    if (!title) return { text: noMeetingSentence(), tone: 'attention' };
    if (result.ok) {
      var text = 'Test sent from “' + title + '” · ' + (result.status || 200) + ' OK.';
      if (result.skip_reason) text += ' Outside a test this meeting would not be sent: ' + result.skip_reason + '.';
      return { text: text, tone: 'done' };
    }
    if (result.status)
      return { text: 'The receiver refused the test (' + result.status + '). Check the URL and the secret in the receiver, then Send test.', tone: 'error' };
    return { text: 'The receiver didn’t answer. Check the URL and that it is running, then Send test.', tone: 'error' };
  }

  function noMeetingSentence() {
    return conditions().send_restricted
      ? 'There’s no finished meeting to send yet. Finish a meeting, then Send test.'
      : 'No meeting could be sent without restricted content: every finished meeting is restricted or private. Finish one that isn’t, or turn on Send restricted meetings.';
  }

  function noMeetingError(error) {
    var text = PellumErrors.isShaped(error) ? String(error.message || '') : String(error || '');
    return /no finished meeting/i.test(text);
  }

  function sendTest(hook, btn) {
    btn.disabled = true;
    btn.textContent = 'Sending test…';
    var done = function (sentence) {
      model.results[hook.id] = sentence;
      return load();
    };
    call('cmd_automations_test', { id: hook.id })
      .then(
        function (result) {
          return done(testSentence(result));
        },
        function (error) {
          if (noMeetingError(error)) return done({ text: noMeetingSentence(), tone: 'attention' });
          return done({ text: PellumErrors.text(error), tone: 'error' });
        },
      )
      .finally(function () {
        draw();
      });
  }

  function askRemove(hook, btn) {
    var name = String(hook.name || '');
    if (model.removing[hook.id]) {
      clearTimeout(model.removing[hook.id]);
      delete model.removing[hook.id];
      btn.disabled = true;
      change('cmd_automations_remove', { id: hook.id }).then(
        function () {
          delete model.results[hook.id];
          setStatus('Removed ' + name + '. Its secret is deleted too.');
          draw();
        },
        function (error) {
          setStatus(error, 'error');
          draw();
        },
      );
      return;
    }
    btn.textContent = 'Remove ' + name + '?';
    model.removing[hook.id] = setTimeout(function () {
      delete model.removing[hook.id];
      if (btn.isConnected) btn.textContent = 'Remove';
    }, REMOVE_ASK_MS);
  }

  function hookRow(hook) {
    var name = String(hook.name || '');
    var url = String(hook.url || '');
    var p = pill(hook);
    var toggle = el('input', { type: 'checkbox', attrs: { role: 'switch', 'aria-label': 'Send to ' + name, 'data-i18n-skip': '' } });
    toggle.checked = !!hook.enabled;
    toggle.addEventListener('change', function () {
      var on = toggle.checked;
      toggle.disabled = true;
      change('cmd_automations_set_enabled', { id: hook.id, enabled: on }).then(
        function () {
          draw();
        },
        function (error) {
          toggle.checked = !on;
          toggle.disabled = false;
          setStatus('Could not change ' + name + ': ' + reason(error), 'error');
          draw();
        },
      );
    });
    var test = button('Send test', function () {
      sendTest(hook, test);
    });
    var secret = button('Copy signing secret', function () {
      copyFrom(secret, function () {
        return call('cmd_automations_secret', { id: hook.id });
      }, 'Copy signing secret');
    }, 'text-button');
    var edit = button('Edit', function () {
      model.form = { id: hook.id };
      model.formError = null;
      draw();
      document.getElementById('automations-name')?.focus();
    }, 'text-button');
    var remove = button(model.removing[hook.id] ? 'Remove ' + name + '?' : 'Remove', function () {
      askRemove(hook, remove);
    }, 'text-button danger');
    // The hook's name, address and state each a paragraph: a plain span in this row of
    // boxes is held by no accessible node of its own.
    var row = el('div', { className: 'settings-row webhook-row', attrs: { 'data-webhook': String(hook.id) } }, [
      el('div', { className: 'webhook-info' }, [
        el('p', {}, [el('strong', { className: 'webhook-name', text: name, skip: true })]),
        el('p', { className: 'webhook-url', text: url, skip: true, attrs: { title: url } }),
        el('p', { className: 'pill', text: p.text, attrs: { 'data-tone': p.tone } }),
      ]),
      el('div', { className: 'webhook-actions' }, [el('span', { className: 'switch' }, [toggle]), test, secret, edit, remove]),
    ]);
    var result = model.results[hook.id];
    var out = [row];
    if (result)
      out.push(el('p', { className: 'status-line webhook-result', text: result.text, skip: true, attrs: { 'data-tone': result.tone, 'data-result-for': String(hook.id) } }));
    return out;
  }

  function formBlock() {
    var editing = model.form.id ? (model.state.webhooks || []).find(function (h) {
      return h.id === model.form.id;
    }) : null;
    var name = el('input', { id: 'automations-name', skip: true, attrs: { maxlength: '60', autocomplete: 'off' } });
    var url = el('input', { id: 'automations-url', skip: true, attrs: { type: 'url', autocomplete: 'off', spellcheck: 'false' } });
    name.value = editing ? String(editing.name || '') : '';
    url.value = editing ? String(editing.url || '') : '';
    var submit = button(editing ? 'Save' : 'Add webhook', null, 'btn btn-primary', 'automations-submit');
    submit.type = 'submit';
    var form = el('form', { className: 'card webhook-form', id: 'automations-form' }, [
      el('h4', { text: editing ? 'Edit ' + String(editing.name || '') : 'New webhook', skip: !!editing }),
      el('label', {}, [el('span', { text: 'Name' }), name]),
      el('label', {}, [el('span', { text: 'URL' }), url, el('small', { text: 'Use https. Plain http works only for this computer (localhost).' })]),
      el('p', { text: 'Every request is signed: the X-Pellum-Signature header carries an HMAC-SHA256, keyed with the secret, of the X-Pellum-Timestamp value, a full stop and the body. You can copy the secret once the webhook is added.' }),
      model.formError ? el('p', { className: 'status-line form-error', text: PellumErrors.text(model.formError), attrs: { 'data-tone': 'error', role: 'alert' } }) : null,
      el('div', { className: 'webhook-form-actions' }, [
        button('Cancel', function () {
          model.form = null;
          model.formError = null;
          draw();
        }, 'btn', 'automations-cancel'),
        submit,
      ]),
    ]);
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      var n = name.value.trim();
      var u = url.value.trim();
      submit.disabled = true;
      submit.textContent = editing ? 'Saving…' : 'Adding…';
      var request = editing
        ? change('cmd_automations_update', { id: editing.id, name: n, url: u })
        : change('cmd_automations_add', { name: n, url: u });
      request.then(
        function () {
          model.form = null;
          model.formError = null;
          setStatus(editing ? 'Saved ' + n + '.' : 'Added ' + n + '. Copy its signing secret into the receiver, then Send test.');
          draw();
        },
        function (error) {
          model.formError = error;
          draw();
          var again = document.getElementById(editing ? 'automations-url' : 'automations-name');
          var field = document.getElementById('automations-name');
          if (field) field.value = n;
          var link = document.getElementById('automations-url');
          if (link) link.value = u;
          if (again) again.focus();
        },
      );
    });
    return form;
  }

  function saveConditions(next, control) {
    if (control) control.disabled = true;
    return change('cmd_automations_save_conditions', { conditions: next }).then(
      function () {
        model.condStatus = null;
        draw();
      },
      function (error) {
        model.condStatus = { text: 'Could not save: ' + reason(error), tone: 'error' };
        draw();
        throw error;
      },
    );
  }

  function switchRow(key, title, help, id) {
    var box = el('input', { type: 'checkbox', id: id, attrs: { role: 'switch' } });
    box.checked = !!conditions()[key];
    box.addEventListener('change', function () {
      var next = conditions();
      next[key] = box.checked;
      if (key === 'send_restricted') {
        var warn = document.getElementById('automations-restricted-warning');
        if (warn) warn.hidden = !box.checked;
      }
      saveConditions(next, box).catch(function () {});
    });
    return el('label', { className: 'settings-row switch-row' }, [rowText(title, help), el('span', { className: 'switch' }, [box])]);
  }

  function conditionsCard() {
    var c = conditions();
    var length = el('select', { id: 'automations-length' });
    var known = LENGTHS.some(function (l) {
      return l.secs === c.min_duration_secs;
    });
    var choices = LENGTHS.slice();
    if (!known) {
      var mins = Math.round(c.min_duration_secs / 60);
      choices.push({ secs: c.min_duration_secs, label: mins + ' minutes' });
    }
    choices.forEach(function (l) {
      var o = el('option', { text: l.label });
      o.value = String(l.secs);
      length.append(o);
    });
    length.value = String(c.min_duration_secs);
    length.addEventListener('change', function () {
      var next = conditions();
      next.min_duration_secs = Number(length.value);
      saveConditions(next, length).catch(function () {});
    });
    var people = el('input', { id: 'automations-people', skip: true, attrs: { autocomplete: 'off', 'aria-label': 'Only with these people or tags' } });
    people.value = c.match_any.join(', ');
    var save = button(model.savedPeople ? 'Saved ✓' : 'Save', null, model.savedPeople ? 'saved-state' : 'btn', 'automations-people-save');
    function differs() {
      return normalizePeople(people.value).join('\n') !== conditions().match_any.join('\n');
    }
    function sync() {
      if (differs()) {
        model.savedPeople = false;
        save.textContent = 'Save';
        save.className = 'btn';
      }
      save.disabled = !differs();
    }
    function commit() {
      if (!differs()) return;
      var next = conditions();
      next.match_any = normalizePeople(people.value);
      saveConditions(next, save).then(
        function () {
          model.savedPeople = true;
          draw();
        },
        function () {},
      );
    }
    save.addEventListener('click', commit);
    people.addEventListener('input', sync);
    people.addEventListener('keydown', function (event) {
      if (event.key === 'Enter') {
        event.preventDefault();
        commit();
      }
    });
    save.disabled = !differs();
    var warning = el('p', {
      className: 'status-line',
      id: 'automations-restricted-warning',
      text: 'Restricted meetings will be sent to every webhook above.',
      attrs: { 'data-tone': 'attention' },
    });
    warning.hidden = !c.send_restricted;
    var card = el('div', { className: 'card settings-group automations-conditions' }, [
      switchRow('only_meetings', 'Only meetings', 'Skip dictations, voice memos and notes without a call.', 'automations-only-meetings'),
      el('label', { className: 'settings-row' }, [rowText('Minimum length'), length]),
      switchRow('calendar_only', 'Only calendar meetings', 'Linked to a calendar event.', 'automations-calendar-only'),
      el('div', { className: 'settings-row' }, [
        rowText('Only with these people or tags', 'Comma-separated email addresses, names or tags. Empty sends every meeting.'),
        el('div', { className: 'automations-people-row' }, [people, save]),
      ]),
      switchRow('send_restricted', 'Send restricted meetings', 'Off keeps restricted meetings on this computer.', 'automations-send-restricted'),
      warning,
    ]);
    if (model.condStatus)
      card.append(el('p', { className: 'status-line', text: model.condStatus.text, attrs: { 'data-tone': model.condStatus.tone, role: 'alert' } }));
    return card;
  }

  function draw() {
    var root = document.getElementById('automations');
    if (!root) return;
    var keep = document.activeElement && root.contains(document.activeElement) ? document.activeElement.id : '';
    var nodes = [];
    if (model.error) {
      nodes.push(
        el('p', {
          className: 'status-line',
          text: 'Pellum could not read automations: ' + reason(model.error),
          attrs: { 'data-tone': 'error', role: 'alert' },
        }),
      );
    }
    if (!model.state) {
      root.replaceChildren.apply(root, nodes);
      return;
    }
    var hooks = Array.isArray(model.state.webhooks) ? model.state.webhooks : [];
    var card = el('div', { className: 'card settings-group automations-webhooks', id: 'automations-webhooks' }, [
      el('p', { text: 'When a meeting’s notes and speakers are final, Pellum sends them, signed, to each place you add here. Nothing is sent from restricted meetings unless you allow it below.' }),
    ]);
    if (!hooks.length) card.append(el('p', { className: 'automations-empty', text: 'No webhooks yet. Add one to send each finished meeting as JSON.' }));
    hooks.forEach(function (hook) {
      hookRow(hook).forEach(function (n) {
        card.append(n);
      });
    });
    if (model.form) card.append(formBlock());
    var actions = el('div', { className: 'automations-actions' });
    if (!model.form)
      actions.append(button('Add webhook', function () {
        model.form = { id: null };
        model.formError = null;
        draw();
        document.getElementById('automations-name')?.focus();
      }, 'btn', 'automations-add'));
    if (hooks.length) {
      var sample = button('Copy sample payload', function () {
        copyFrom(sample, function () {
          return call('cmd_automations_sample_payload', {});
        }, 'Copy sample payload');
      }, 'text-button', 'automations-sample');
      actions.append(sample);
    }
    card.append(actions);
    if (model.status) {
      var line = el('p', { className: 'status-line', id: 'automations-status', attrs: { role: 'status' } });
      if (model.status.tone === 'error') errorInPlace(line, model.status.text);
      else {
        line.dataset.tone = model.status.tone;
        line.textContent = model.status.text;
        line.setAttribute('data-i18n-skip', '');
      }
      card.append(line);
    }
    nodes.push(
      el('h3', { className: 'settings-group-title', text: 'Webhooks' }),
      card,
      el('h3', { className: 'settings-group-title', text: 'Which meetings' }),
      conditionsCard(),
      el('h3', { className: 'settings-group-title', text: 'What is sent' }),
      el('div', { className: 'card settings-group' }, [
        el('p', { text: 'Each finished meeting is sent once as a meeting.ready event: its id, title, time, real duration, calendar event, attendees, summary, decisions, open questions, commitments and action items (your own in my_action_items). Never the audio or the transcript.' }),
      ]),
    );
    root.replaceChildren.apply(root, nodes);
    if (keep) {
      var again = document.getElementById(keep);
      if (again) again.focus({ preventScroll: true });
    }
  }

  function watch() {
    var panel = document.getElementById('panel-automations');
    if (!panel) return;
    var was = false;
    function check() {
      var now = shown();
      if (now && !was) load();
      was = now;
    }
    new MutationObserver(check).observe(panel, { attributes: true, attributeFilter: ['hidden'] });
    new MutationObserver(check).observe(document.body, { attributes: true, attributeFilter: ['data-mode'] });
  }

  joinStartUp('automations', watch);

  provide({ PellumAutomations: Object.freeze({ load: load }) });
})();
