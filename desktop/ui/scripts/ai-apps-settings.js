// Settings › Connected AI apps: which AI agent applications on this computer may read
// the meetings the person shares, through Pellum's connector. An application's
// settings file is changed only after a confirmation that shows exactly what changes,
// and the confirming command says so (`confirmed` true). The section builds itself.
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

  var PILLS = {
    connected: { tone: 'ready', text: 'Connected' },
    not_connected: { tone: 'neutral', text: 'Not connected' },
    outdated: { tone: 'missing', text: 'Needs update' },
    unreadable: { tone: 'denied', text: 'Can’t read settings' },
  };
  var SHARE_LIMIT = 100;

  var state = { apps: null, shared: null, running: null, again: false, busy: false, status: null, tone: '' };

  function host() {
    return document.getElementById('ai-apps');
  }

  function shown() {
    var panel = document.getElementById('panel-ai-apps');
    return !!panel && !panel.hidden && document.body.dataset.mode === 'settings';
  }

  function when(stamp) {
    var at = new Date(stamp);
    if (!stamp || !Number.isFinite(at.getTime())) return '';
    var now = new Date();
    var time = PellumDuration.clock(at);
    if (at.toDateString() === now.toDateString()) return 'today at ' + time;
    return PellumDuration.date(at, { day: 'numeric', month: 'short' }) + ', ' + time;
  }

  function say(text, tone) {
    state.status = text;
    state.tone = tone || 'neutral';
    drawStatus();
  }

  function drawStatus() {
    var line = document.getElementById('ai-apps-status');
    if (!line) return;
    if (!state.status) {
      line.hidden = true;
      line.replaceChildren();
      return;
    }
    line.hidden = false;
    if (state.tone === 'error') errorInPlace(line, state.status);
    else {
      line.dataset.tone = state.tone;
      line.textContent = state.status;
    }
  }

  // Both lists together, one refresh at a time; a request during one runs once after it.
  function refresh() {
    if (state.running) {
      state.again = true;
      return state.running;
    }
    state.running = Promise.all([call('cmd_pellum_ai_apps', {}), call('cmd_pellum_mcp_shared', {})])
      .then(
        function (answers) {
          state.apps = answers[0] && typeof answers[0] === 'object' ? answers[0] : {};
          state.shared = Array.isArray(answers[1]) ? answers[1] : [];
          state.failed = null;
        },
        function (error) {
          state.failed = error;
        },
      )
      .then(function () {
        state.running = null;
        draw();
        if (state.again) {
          state.again = false;
          return refresh();
        }
        return undefined;
      });
    return state.running;
  }

  function copy(btn, text, back) {
    var done = function (ok) {
      if (ok) {
        btn.textContent = 'Copied ✓';
        setTimeout(function () {
          if (btn.isConnected) btn.textContent = back;
        }, 1800);
      } else say('Pellum could not copy. Select the text and copy it yourself.', 'error');
    };
    try {
      PellumClipboard.copyText(text).then(
        function () {
          done(true);
        },
        function () {
          done(false);
        },
      );
    } catch (e) {
      done(false);
    }
  }

  // --- the confirmation dialog -------------------------------------------------------

  // Answers true only for the confirm button; Cancel, Escape and closing answer false.
  function confirmDialog(title, paragraphs, entry, confirmLabel, danger) {
    var dialog = document.getElementById('ai-apps-dialog');
    if (!dialog) {
      dialog = el('dialog', { className: 'ai-apps-dialog', id: 'ai-apps-dialog', attrs: { 'aria-labelledby': 'ai-apps-dialog-title' } });
      dialog.addEventListener('keydown', function (event) {
        if (event.key === 'Escape') event.stopPropagation();
      });
      document.body.append(dialog);
    }
    return new Promise(function (resolve) {
      var answered = false;
      function answer(value) {
        if (answered) return;
        answered = true;
        if (dialog.open) dialog.close();
        resolve(value);
      }
      var cancel = button('Cancel', function () {
        answer(false);
      });
      cancel.id = 'ai-apps-dialog-cancel';
      var ok = button(confirmLabel, function () {
        answer(true);
      }, danger ? 'btn btn-danger danger' : 'btn btn-primary');
      ok.id = 'ai-apps-dialog-confirm';
      var nodes = [el('h2', { id: 'ai-apps-dialog-title', text: title })];
      paragraphs.forEach(function (p) {
        nodes.push(p instanceof Node ? p : el('p', { text: p }));
      });
      if (entry) nodes.push(el('pre', { className: 'ai-apps-entry', text: entry, skip: true }));
      nodes.push(el('div', { className: 'ai-apps-dialog-actions' }, [cancel, ok]));
      dialog.replaceChildren.apply(dialog, nodes);
      dialog.onclose = function () {
        answer(false);
      };
      dialog.showModal();
      cancel.focus();
    });
  }

  function withHint(sentence, hint) {
    return hint ? sentence + ' ' + hint : sentence;
  }

  function connect(app, btn) {
    if (state.busy) return;
    state.busy = true;
    btn.disabled = true;
    var name = String(app.name || app.id);
    call('cmd_pellum_ai_app_preview', { app: app.id })
      .then(function (preview) {
        preview = preview || {};
        var file = String(preview.config_path || app.config_path || '');
        var kept = Number(preview.other_servers_kept) || 0;
        var where = preview.creates_file
          ? 'Pellum will create ' + file + ' with this entry.'
          : 'Pellum will add this entry to ' + file + '.' +
            (kept === 1
              ? ' Your other connection stays as it is, and a backup is saved next to the file.'
              : kept > 1
                ? ' Your other ' + kept + ' connections stay as they are, and a backup is saved next to the file.'
                : ' A backup is saved next to the file.');
        return confirmDialog(
          'Connect ' + name + '?',
          [where, name + ' will be able to read only the meetings you share below, and sends what it reads to its own AI provider.'],
          String(preview.entry || ''),
          'Connect ' + name,
          false,
        ).then(function (yes) {
          if (!yes) return say('Nothing changed in ' + name + '.');
          return call('cmd_pellum_ai_app_connect', { app: app.id, confirmed: true }).then(function (receipt) {
            say(withHint(name + ' is connected.', (receipt && receipt.restart_hint) || app.restart_hint || ''), 'done');
          });
        });
      })
      .catch(function (error) {
        say(error, 'error');
      })
      .finally(function () {
        state.busy = false;
        refresh();
      });
  }

  function disconnect(app, btn) {
    if (state.busy) return;
    state.busy = true;
    btn.disabled = true;
    var name = String(app.name || app.id);
    confirmDialog(
      'Disconnect ' + name + '?',
      ['Pellum will remove its entry from ' + String(app.config_path || '') + ' and keep a backup next to the file. Nothing else in ' + name + ' changes.'],
      '',
      'Disconnect',
      true,
    )
      .then(function (yes) {
        if (!yes) return say(name + ' is still connected.');
        return call('cmd_pellum_ai_app_disconnect', { app: app.id, confirmed: true }).then(function (receipt) {
          say(withHint(name + ' is disconnected.', (receipt && receipt.restart_hint) || app.restart_hint || ''), 'done');
        });
      })
      .catch(function (error) {
        say(error, 'error');
      })
      .finally(function () {
        state.busy = false;
        refresh();
      });
  }

  function appRow(app, ready) {
    var pill = PILLS[app.connection] || PILLS.not_connected;
    var name = String(app.name || app.id || '');
    var detail = '';
    if (app.connection === 'unreadable') detail = 'Its settings file could not be read, so Pellum will not change it.';
    else if (app.connection === 'outdated') detail = 'Its Pellum entry points to another copy of Pellum. Connect again to use this one.';
    else if (app.last_used) detail = 'Last read ' + when(app.last_used);
    else if (app.connection === 'connected') detail = 'Connected. Not used yet.';
    var actions = el('div', { className: 'ai-app-actions' });
    var extra = null;
    var connected = app.connection === 'connected';
    if (app.connection !== 'unreadable') {
      if (app.writable) {
        if (connected) {
          var off = button('Disconnect', function () {
            disconnect(app, off);
          });
          actions.append(off);
        } else {
          var on = button(app.connection === 'outdated' ? 'Update…' : 'Connect…', function () {
            connect(app, on);
          }, 'btn btn-primary');
          on.disabled = !ready;
          actions.append(on);
        }
      } else if (app.connect_command || app.disconnect_command) {
        var command = connected ? app.disconnect_command : app.connect_command;
        var label = connected ? 'Copy disconnect command' : 'Copy command';
        if (command) {
          var copyBtn = button(label, function () {
            copy(copyBtn, String(command), label);
          });
          actions.append(copyBtn);
        }
        if (!connected && app.connect_command)
          extra = el('div', { className: 'ai-app-command' }, [
            el('code', { text: String(app.connect_command), skip: true }),
            el('p', {}, [el('small', { text: withHint('Paste it in Terminal.', app.restart_hint || '') })]),
          ]);
      }
    }
    return el('div', { className: 'settings-row ai-app-row', attrs: { 'data-app': String(app.id || '') } }, [
      // Each line of the app's row a paragraph: its words are the row's own otherwise,
      // which no accessible node holds.
      el('div', { className: 'ai-app-info' }, [
        el('p', {}, [el('strong', { text: name, skip: true })]),
        el('p', { className: 'pill', text: pill.text, attrs: { 'data-tone': pill.tone } }),
        detail ? el('p', { className: 'ai-app-detail', text: detail }) : null,
        extra,
      ]),
      actions,
    ]);
  }

  function sharedGroup() {
    var shared = state.shared || [];
    var title = 'Shared with AI apps' + (shared.length ? ' · ' + shared.length + ' of ' + SHARE_LIMIT : '');
    var card = el('div', { className: 'card settings-group ai-apps-shared', id: 'ai-apps-shared' });
    if (!shared.length)
      card.append(el('p', { text: 'No meetings are shared. AI apps can’t read anything. To share one, open it and choose More actions ▸ Let connected AI apps read this meeting.' }));
    shared.forEach(function (meeting) {
      var name = String(meeting.title || '').trim();
      var stop = button('Stop sharing', function () {
        if (state.busy) return;
        state.busy = true;
        stop.disabled = true;
        call('cmd_pellum_set_mcp_meeting', { path: meeting.path, selected: false })
          .then(
            function () {
              say('“' + (name || 'Untitled meeting') + '” is no longer shared.', 'done');
            },
            function (error) {
              say(error, 'error');
            },
          )
          .finally(function () {
            state.busy = false;
            refresh();
          });
      });
      card.append(
        el('div', { className: 'settings-row', attrs: { 'data-path': String(meeting.path || ''), 'data-cloud-unmarked': '' } }, [
          rowText(
            name || 'Untitled meeting',
            meeting.archived
              ? 'Moved into the archive, so no longer shared'
              : meeting.available === false
                ? 'Moved or deleted'
                : meeting.date
                  ? PellumDuration.date(meeting.date, { day: 'numeric', month: 'short', year: 'numeric' })
                  : '',
            { title: !!name, line: meeting.available !== false },
          ),
          stop,
        ]),
      );
    });
    if (shared.length) {
      var all = button('Stop sharing all', function () {
        if (state.busy) return;
        state.busy = true;
        confirmDialog(
          shared.length === 1 ? 'Stop sharing this meeting?' : 'Stop sharing all ' + shared.length + ' meetings?',
          ['AI apps won’t be able to read any meeting from their next request. Your meetings stay in Pellum, and you can share them again one by one.'],
          '',
          'Stop sharing all',
          true,
        )
          .then(function (yes) {
            if (!yes) return say('Nothing changed.');
            return call('cmd_pellum_mcp_stop_sharing_all', {}).then(function () {
              say('No meetings are shared now.', 'done');
            });
          })
          .catch(function (error) {
            say(error, 'error');
          })
          .finally(function () {
            state.busy = false;
            refresh();
          });
      }, 'btn danger');
      all.id = 'ai-apps-stop-all';
      card.append(all);
    }
    return [el('h3', { className: 'settings-group-title', text: title }), card];
  }

  function draw() {
    var root = host();
    if (!root) return;
    var nodes = [];
    var data = state.apps || {};
    var ready = data.server_ready !== false;
    var card = el('div', { className: 'card settings-group ai-apps-card', id: 'ai-apps-card' });
    if (state.failed)
      card.append(
        el('p', {
          className: 'status-line',
          text: 'Pellum could not check connected AI apps: ' + PellumErrors.text(state.failed),
          attrs: { 'data-tone': 'error', role: 'alert' },
        }),
      );
    if (state.apps && !ready)
      card.append(el('p', { className: 'status-line', text: 'This copy of Pellum does not include its AI connector. Install Pellum from its download to connect AI apps.', attrs: { 'data-tone': 'attention' } }));
    else if (data.server_path_unstable)
      card.append(el('p', { className: 'status-line', text: 'Move Pellum to a lasting folder first. AI apps keep the location Pellum has now, and it may change.', attrs: { 'data-tone': 'attention' } }));
    (Array.isArray(data.apps) ? data.apps : []).forEach(function (app) {
      card.append(appRow(app, ready));
    });
    (Array.isArray(data.other_clients) ? data.other_clients : []).forEach(function (client) {
      var last = when(client.last_seen);
      card.append(
        el('div', { className: 'settings-row ai-app-row' }, [
          el('div', { className: 'ai-app-info' }, [
            el('p', {}, [el('strong', { text: String(client.name || ''), skip: true })]),
            el('p', { className: 'pill', text: 'Used Pellum', attrs: { 'data-tone': 'neutral' } }),
            el('p', {}, [el('small', {}, [last ? el('span', { text: 'Last read ' + last + '.' }) : null, last ? ' ' : null, el('span', { text: 'Remove it in that app’s settings.' })])]),
          ]),
        ]),
      );
    });
    if (data.json_snippet) {
      var copySettings = button('Copy settings', function () {
        copy(copySettings, String(data.json_snippet), 'Copy settings');
      });
      card.append(
        el('div', { className: 'settings-row' }, [
          rowText('Other apps', 'For VS Code, Windsurf and other apps that read MCP settings as JSON.'),
          copySettings,
        ]),
      );
    }
    card.append(el('p', { className: 'status-line', id: 'ai-apps-status', attrs: { role: 'status', hidden: '' } }));
    var refreshBtn = button('Refresh', function () {
      refresh();
    }, 'quiet-button');
    refreshBtn.id = 'ai-apps-refresh';
    nodes.push(
      el('p', { className: 'ai-apps-intro', text: 'AI apps you connect can only read the meetings you share here: never record, edit, send or share more. What they read goes to their own AI provider.' }),
      el('div', { className: 'settings-group-head' }, [el('h3', { className: 'settings-group-title', text: 'Apps on this computer' }), refreshBtn]),
      card,
    );
    if (state.shared) nodes.push.apply(nodes, sharedGroup());
    root.replaceChildren.apply(root, nodes);
    drawStatus();
  }

  function watch() {
    var panel = document.getElementById('panel-ai-apps');
    if (!panel) return;
    var was = false;
    function check() {
      var now = shown();
      if (now && !was) refresh();
      was = now;
    }
    new MutationObserver(check).observe(panel, { attributes: true, attributeFilter: ['hidden'] });
    new MutationObserver(check).observe(document.body, { attributes: true, attributeFilter: ['data-mode'] });
    window.addEventListener('focus', function () {
      if (shown()) refresh();
    });
  }

  joinStartUp('ai-apps', watch);

  provide({ PellumAiApps: Object.freeze({ refresh: refresh }) });
})();
