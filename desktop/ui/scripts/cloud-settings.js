// Settings › Cloud (sign-in by phase, sync, the AI notes status, shared links, deleting
// cloud data) and the Pellum AI notes card that Notes & AI mounts, with its consent
// dialog. Publishes `PellumAiNotes`: whether hosted AI notes are on, announced to the
// page as `pellum:ai-notes` whenever that changes.
import { PellumPanelKit } from './panel-kit.js';
import { listen, provide, regionCall, regionHas } from './bridge.js';
import { PellumCloudWords } from './cloud-words.js';
import { PellumErrors } from './user-errors.js';
import { pellumWarn, pellumBus, errorInPlace } from './pellum.js';

(function () {
  'use strict';

  var kit = PellumPanelKit;
  var call = kit.call, el = kit.el, rowText = kit.rowText, button = kit.button, joinStartUp = kit.joinStartUp;

  var RESEND_WAIT_MS = 30000;

  var view = {
    phase: null,
    busy: false,
    lastSentAt: 0,
    resendTimer: 0,
    error: null, // {error, retry}: shown in the account card
    accountNote: '',
    dataNote: '',
    dataError: null,
    syncError: null,
    confirming: null, // 'data' | 'account'
    offerShown: false,
    links: null,
  };
  var aiOn = false;
  var aiCards = [];

  function status() {
    return regionHas('PellumCloudStatus.status') ? regionCall('PellumCloudStatus.status') : null;
  }

  function reread(retry) {
    if (!regionHas('PellumCloudStatus.read')) return Promise.resolve(null);
    return regionCall('PellumCloudStatus.read', { retry: !!retry }).catch(function (error) {
      view.error = { error: error, retry: function () { reread(false); } };
      render();
      return null;
    });
  }

  function counted(n, one, many) {
    return n + ' ' + (n === 1 ? one : many);
  }

  function ago(at) {
    return PellumCloudWords.ago(at);
  }

  // An error in place with its own action (an allow_keychain error rereads the status
  // with retry, so it is the Retry) or Retry, each action set apart from the text.
  function errorLine(error, retry) {
    var line = el('div', { className: 'status-line cloud-error', attrs: { 'data-tone': 'error', role: 'alert' } });
    var actions = [];
    var keyring = PellumErrors.isShaped(error) && error.action === 'allow_keychain';
    if (keyring)
      actions.push(button(PellumErrors.ACTION_LABELS.allow_keychain, function () {
        reread(true);
      }, 'text-button'));
    if (PellumErrors.isShaped(error) && error.code === 'cloud.session_expired')
      actions.push(button('Sign in', function () {
        regionCall('openSettings', 'cloud');
      }, 'text-button'));
    if (retry && !keyring) actions.push(button('Retry', retry, 'text-button'));
    var extra = [];
    actions.forEach(function (action) {
      extra.push(document.createTextNode(' '), action);
    });
    PellumErrors.render(line, error, extra);
    return line;
  }

  // The status's own error and the page's last one, once when they say the same.
  function errorLines(record) {
    var lines = [];
    var own = record && record.error;
    if (own) lines.push(errorLine(own, function () { reread(true); }));
    if (view.error && !(own && PellumErrors.text(own) === PellumErrors.text(view.error.error)))
      lines.push(errorLine(view.error.error, view.error.retry));
    return lines;
  }

  // One command at a time: the control that started it stays disabled until it ends.
  function run(control, name, args, options) {
    options = options || {};
    if (view.busy || (control && control.disabled)) return Promise.resolve(undefined);
    view.busy = true;
    if (control) control.disabled = true;
    markBusy();
    return call(name, args)
      .then(
        function (result) {
          if (options.ok) options.ok(result);
          return result;
        },
        function (error) {
          if (options.fail) options.fail(error);
          else view.error = { error: error, retry: function () { run(null, name, args, options); } };
          return undefined;
        },
      )
      .finally(function () {
        view.busy = false;
        if (control) control.disabled = false;
        markBusy();
        if (options.reread !== false) reread(false).then(render);
        else render();
      });
  }

  function markBusy() {
    var host = document.getElementById('cloud-settings');
    if (host) host.setAttribute('aria-busy', view.busy ? 'true' : 'false');
  }

  // --- AI notes wording, shared by both cards --------------------------------------

  function aiLine(record) {
    var ai = (record && record.ai_notes) || {};
    if (ai.own_key) return ['Your own key in Notes & AI writes your notes, so Pellum AI notes stay out of the way.'];
    if (!ai.on) return ['Off. Pellum writes notes only with a provider you add yourself.'];
    var usage = ai.usage || {};
    var parts = [];
    if (usage.last && usage.last.wrote === false) {
      var when = ago(usage.last.at);
      parts.push('Pellum AI notes couldn’t write your last meeting’s notes' + (when ? ' ' + when : '') + '. Its transcript is saved.');
    }
    var written = Number(usage.written_this_month) || 0;
    parts.push(
      written > 0
        ? 'Pellum AI wrote notes for ' + counted(written, 'meeting', 'meetings') + ' this month.'
        : 'Pellum AI will write the notes of your next meeting.',
    );
    return parts;
  }

  function announceAi(record) {
    var ai = record && record.ai_notes;
    var on = !!(record && record.phase === 'signed_in' && ai && ai.on && !ai.own_key);
    if (on === aiOn) return;
    aiOn = on;
    document.dispatchEvent(new CustomEvent('pellum:ai-notes', { detail: { on: on } }));
  }

  // --- the consent dialog ------------------------------------------------------------

  var consentAnswer = null;

  // Answers true when the person chose "Turn on"; Escape and closing count as keep.
  function askConsent(whatsSent) {
    var dialog = document.getElementById('ai-consent');
    if (!dialog) return Promise.resolve(false);
    document.getElementById('ai-consent-title').textContent = whatsSent ? 'What Pellum AI notes send' : 'Turn on Pellum AI notes?';
    document.getElementById('ai-consent-keep').hidden = !!whatsSent;
    document.getElementById('ai-consent-on').hidden = !!whatsSent;
    document.getElementById('ai-consent-close').hidden = !whatsSent;
    if (consentAnswer) consentAnswer(false);
    return new Promise(function (resolve) {
      consentAnswer = resolve;
      dialog.returnValue = '';
      if (!dialog.open) dialog.showModal();
      (whatsSent ? document.getElementById('ai-consent-close') : document.getElementById('ai-consent-keep')).focus();
    });
  }

  function wireConsent() {
    var dialog = document.getElementById('ai-consent');
    if (!dialog) return;
    function answer(value) {
      var give = consentAnswer;
      consentAnswer = null;
      if (dialog.open) dialog.close();
      if (give) give(value);
    }
    document.getElementById('ai-consent-on').addEventListener('click', function () {
      answer(true);
    });
    document.getElementById('ai-consent-keep').addEventListener('click', function () {
      answer(false);
    });
    document.getElementById('ai-consent-close').addEventListener('click', function () {
      answer(false);
    });
    dialog.addEventListener('keydown', function (event) {
      // Escape is a "keep": the dialog closes here, and the page behind does not leave Settings.
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        answer(false);
      }
    });
    dialog.addEventListener('close', function () {
      // The close event comes a task later: one left from an earlier answer must not
      // answer a question asked since.
      if (consentAnswer && !dialog.open) answer(false);
    });
  }

  function setAiNotes(on, box, note) {
    var record = status() || {};
    var ai = record.ai_notes || {};
    var args = on ? { enabled: true, consent: ai.consent_version || null } : { enabled: false };
    box.disabled = true;
    return call('cmd_cloud_set_ai_notes', args).then(
      function () {
        note('');
        return reread(false);
      },
      function (error) {
        box.checked = !on;
        note(error);
      },
    ).finally(function () {
      box.disabled = false;
    });
  }

  function turnOn(box, note) {
    var ai = (status() || {}).ai_notes || {};
    if (!ai.needs_consent) return setAiNotes(true, box, note);
    return askConsent(false).then(function (yes) {
      if (yes) return setAiNotes(true, box, note);
      box.checked = false;
      note('Nothing changed. Notes stay on this computer.', 'neutral');
      return undefined;
    });
  }

  // --- the Notes & AI card -----------------------------------------------------------

  function mountCard(host) {
    if (!host) return;
    var card = { host: host };
    aiCards.push(card);
    drawCard(card);
  }

  function drawCard(card) {
    var record = status();
    var host = card.host;
    host.hidden = !record || !record.available;
    if (host.hidden) return host.replaceChildren();
    var title = el('h3', { className: 'settings-group-title', text: 'Pellum AI notes' });
    var group = el('div', { className: 'card settings-group ai-notes-card' });
    if (record.phase !== 'signed_in') {
      group.append(
        el('div', { className: 'settings-row' }, [
          rowText('Write my notes with Pellum AI'),
          button('Sign in', function () {
            regionCall('openSettings', 'cloud');
          }, 'btn', 'ai-notes-sign-in'),
        ]),
      );
      host.replaceChildren(title, group);
      return;
    }
    var ai = record.ai_notes || {};
    var box = el('input', { type: 'checkbox', id: 'ai-notes-switch', attrs: { role: 'switch' } });
    box.checked = !!ai.on;
    var line = el('p', { className: 'status-line ai-notes-line', sentences: aiLine(record), attrs: { 'data-tone': 'neutral' } });
    var note = el('p', { className: 'status-line ai-notes-note', attrs: { hidden: '' } });
    function say(message, tone) {
      note.hidden = !message;
      if (!message) return;
      if (tone === 'neutral') {
        note.dataset.tone = 'neutral';
        note.textContent = message;
      } else errorInPlace(note, message);
    }
    box.addEventListener('change', function () {
      if (box.checked) turnOn(box, say);
      else setAiNotes(false, box, say);
    });
    group.append(
      el('label', { className: 'settings-row switch-row' }, [
        rowText(
          'Write my notes with Pellum AI',
          'Pellum writes your meeting notes, with nothing to set up. The text of the meeting goes to Pellum’s service; audio never leaves this computer.',
        ),
        el('span', { className: 'switch' }, [box]),
      ]),
      el('div', { className: 'settings-row' }, [
        line,
        button('What’s sent', function () {
          askConsent(true);
        }, 'text-button', 'ai-notes-whats-sent'),
      ]),
      note,
    );
    host.replaceChildren(title, group);
  }

  // --- Settings › Cloud --------------------------------------------------------------

  function panelShown() {
    var panel = document.getElementById('panel-cloud');
    return !!panel && !panel.hidden && document.body.dataset.mode === 'settings';
  }

  function render() {
    var host = document.getElementById('cloud-settings');
    if (!host) return;
    var record = status();
    var phase = !record ? 'loading' : !record.available ? 'unavailable' : record.phase || 'signed_out';
    var active = document.activeElement;
    var keepId = active && host.contains(active) ? active.id : '';
    var typedEmail = document.getElementById('cloud-email');
    var emailText = typedEmail ? typedEmail.value : '';
    var typedCode = document.getElementById('cloud-code');
    var codeText = typedCode ? typedCode.value : '';
    view.phase = phase;
    var nodes = [];
    if (phase === 'loading') nodes.push(el('p', { className: 'status-line', text: 'Checking…', attrs: { 'data-tone': 'progress' } }));
    else if (phase === 'unavailable') nodes.push(el('p', { text: 'Pellum Cloud isn’t available in this version yet. Everything keeps working on this computer.' }));
    else if (phase === 'signed_out') nodes.push(signedOut(emailText));
    else if (phase === 'signing_in') nodes.push(signingIn());
    else if (phase === 'email_sent') nodes.push(emailSent(record, codeText));
    else if (phase === 'signed_in') nodes.push.apply(nodes, signedIn(record));
    if (phase !== 'signed_in') nodes.push.apply(nodes, errorLines(record));
    if (view.accountNote && phase !== 'signed_in') nodes.push(el('p', { className: 'status-line', text: view.accountNote, attrs: { 'data-tone': 'done', role: 'status' } }));
    nodes.push(
      el('p', { className: 'cloud-legal' }, [
        el('a', { text: 'Privacy policy', attrs: { href: '#', 'data-legal': 'privacy' } }),
        document.createTextNode(' · '),
        el('a', { text: 'Terms', attrs: { href: '#', 'data-legal': 'terms' } }),
      ]),
    );
    host.replaceChildren.apply(host, nodes.filter(Boolean));
    markBusy();
    if (keepId) {
      var again = document.getElementById(keepId);
      if (again && !again.disabled) again.focus({ preventScroll: true });
    }
    maybeOffer(record);
  }

  function signedOut(emailText) {
    var email = el('input', { id: 'cloud-email', type: 'email', skip: true, attrs: { autocomplete: 'email', 'aria-label': 'Email' } });
    email.value = emailText;
    var send = button('Email me a link', function () {
      var value = email.value.trim();
      if (!value) {
        email.focus();
        return;
      }
      run(send, 'cmd_cloud_send_email', { email: value }, {
        ok: function () {
          view.error = null;
          view.lastSentAt = Date.now();
          startResendClock();
          view.focusCode = true;
        },
      });
    }, 'btn', 'cloud-send');
    email.addEventListener('keydown', function (event) {
      if (event.key === 'Enter') send.click();
    });
    return el('div', { className: 'card settings-group cloud-signin' }, [
      el('p', { text: 'Sign in to read your meeting notes in a browser and share read-only links. Audio never leaves this computer, and private meetings stay here.' }),
      button('Continue with Google', function (e) {
        run(e.currentTarget, 'cmd_cloud_sign_in', { provider: 'google' });
      }, 'btn btn-primary', 'cloud-google'),
      el('p', { text: 'Or get a sign-in link by email' }),
      el('div', { className: 'cloud-email-row' }, [email, send]),
    ]);
  }

  function signingIn() {
    return el('div', { className: 'card settings-group' }, [
      el('strong', { text: 'Finish signing in in your browser' }),
      el('p', { text: 'Pellum opened your browser. Come back here when it says you’re signed in.' }),
      // The cancel works while the sign-in it cancels is still running, so it is never held by it.
      button('Cancel', function (e) {
        var b = e.currentTarget;
        b.disabled = true;
        call('cmd_cloud_cancel_sign_in', {}).then(
          function () {
            reread(false);
          },
          function (error) {
            b.disabled = false;
            view.error = { error: error, retry: null };
            render();
          },
        );
      }, 'btn', 'cloud-cancel'),
    ]);
  }

  function resendLeft() {
    return Math.max(0, Math.ceil((view.lastSentAt + RESEND_WAIT_MS - Date.now()) / 1000));
  }

  function startResendClock() {
    clearInterval(view.resendTimer);
    view.resendTimer = setInterval(function () {
      var left = resendLeft();
      var b = document.getElementById('cloud-resend');
      if (b) {
        b.textContent = left > 0 ? 'Resend in ' + left + ' s' : 'Resend email';
        b.disabled = left > 0 || view.busy;
      }
      if (left <= 0) clearInterval(view.resendTimer);
    }, 1000);
  }

  function emailSent(record, codeText) {
    var email = String(record.pending_email || record.email || '');
    var code = el('input', {
      id: 'cloud-code',
      skip: true,
      attrs: { inputmode: 'numeric', maxlength: '10', autocomplete: 'one-time-code', 'aria-label': 'Code from the email' },
    });
    code.value = codeText;
    var signIn = button('Sign in', function () {
      var value = code.value.trim();
      if (!value) {
        code.focus();
        return;
      }
      run(signIn, 'cmd_cloud_verify_code', { code: value }, {
        ok: function () {
          view.error = null;
          var field = document.getElementById('cloud-code');
          if (field) field.value = '';
        },
      });
    }, 'btn btn-primary', 'cloud-verify');
    code.addEventListener('keydown', function (event) {
      if (event.key === 'Enter') signIn.click();
    });
    var left = resendLeft();
    var resend = button(left > 0 ? 'Resend in ' + left + ' s' : 'Resend email', function () {
      if (resendLeft() > 0) return;
      run(resend, 'cmd_cloud_send_email', { email: email }, {
        ok: function () {
          view.error = null;
          view.lastSentAt = Date.now();
          view.accountNote = 'Sent again. Use the newest email.';
          startResendClock();
        },
      });
    }, 'btn', 'cloud-resend');
    resend.disabled = left > 0;
    var intro = el('p', {}, [
      document.createTextNode('We sent a sign-in link to '),
      el('strong', { text: email, skip: true }),
      document.createTextNode('. Open it on this computer, or type the code from the email.'),
    ]);
    var node = el('div', { className: 'card settings-group cloud-email-sent' }, [
      intro,
      el('label', { className: 'cloud-code-row' }, [el('span', { text: 'Code from the email' }), code, signIn]),
      el('p', { text: 'It can take a minute. Check your spam folder, and use the newest email.' }),
      el('div', { className: 'cloud-actions' }, [
        resend,
        button('Use another email', function (e) {
          run(e.currentTarget, 'cmd_cloud_cancel_sign_in', {});
        }, 'text-button', 'cloud-other-email'),
      ]),
    ]);
    if (view.focusCode) {
      view.focusCode = false;
      setTimeout(function () {
        var field = document.getElementById('cloud-code');
        if (field) field.focus();
      }, 0);
    }
    return node;
  }

  function syncLine(record) {
    if (record.syncing) return ['Syncing…'];
    if (!record.enabled) return record.last_synced_at ? ['Sync is off. Nothing new leaves this computer.'] : [];
    var parts = [];
    var when = ago(record.last_synced_at);
    if (when) parts.push('Last synced ' + when + '.');
    var inCloud = Number(record.in_cloud) || 0;
    if (inCloud > 0) parts.push(counted(inCloud, 'note', 'notes') + ' in Pellum Cloud.');
    var pending = Number(record.pending) || 0;
    if (pending > 0) parts.push(counted(pending, 'change', 'changes') + ' waiting to sync.');
    var rejected = Number(record.rejected) || 0;
    if (rejected > 0) parts.push(counted(rejected, 'note', 'notes') + ' couldn’t be synced.');
    return parts.length ? parts : ['Getting ready to sync…'];
  }

  function signedIn(record) {
    var w = PellumCloudWords.describe(record);
    var method = PellumCloudWords.methodText(record.method);
    var email = String(record.email || '');
    var header = el('div', { className: 'card settings-group cloud-account', id: 'cloud-account' }, [
      el('span', { className: 'cloud-avatar', text: email ? email.charAt(0).toUpperCase() : '?', skip: true, attrs: { 'aria-hidden': 'true' } }),
      el('div', {}, [el('strong', { text: email, skip: true }), el('small', { sentences: [method, w.long].filter(Boolean).reduce(function (all, t) {
        return all.length ? all.concat(['·', t]) : [t];
      }, []) })]),
      button('Sign out', function (e) {
        run(e.currentTarget, 'cmd_cloud_sign_out', {});
      }, 'btn', 'cloud-sign-out'),
    ]);
    header.append.apply(header, errorLines(record));
    if (view.accountNote) header.append(el('p', { className: 'status-line', text: view.accountNote, attrs: { 'data-tone': 'done', role: 'status' } }));

    // Sync card.
    var syncBox = el('input', { type: 'checkbox', id: 'cloud-sync', attrs: { role: 'switch' } });
    syncBox.checked = !!record.enabled;
    syncBox.disabled = view.busy;
    syncBox.addEventListener('change', function () {
      var on = syncBox.checked;
      run(syncBox, 'cmd_cloud_set_enabled', { enabled: on }, {
        ok: function () {
          view.syncError = null;
        },
        fail: function (error) {
          syncBox.checked = !on;
          view.syncError = error;
        },
      });
    });
    var sync = el('div', { className: 'card settings-group cloud-sync-card' }, [
      el('label', { className: 'settings-row switch-row' }, [
        rowText('Sync my meeting notes'),
        el('span', { className: 'switch' }, [syncBox]),
      ]),
    ]);
    if (record.enabled) {
      var standalone = el('input', { type: 'checkbox', id: 'cloud-standalone', attrs: { role: 'switch' } });
      standalone.checked = record.standalone_notes !== false;
      standalone.disabled = view.busy;
      standalone.addEventListener('change', function () {
        var on = standalone.checked;
        run(standalone, 'cmd_cloud_set_enabled', { enabled: true, includeStandaloneNotes: on }, {
          ok: function () {
            view.syncError = null;
          },
          fail: function (error) {
            standalone.checked = !on;
            view.syncError = error;
          },
        });
      });
      sync.append(
        el('label', { className: 'settings-row switch-row' }, [
          rowText(
            'Include standalone notes',
            'Syncs notes written without recording, including later edits. Turning it off removes their cloud copies at the next sync, never the originals. Private notes and excluded spaces stay on this computer.',
          ),
          el('span', { className: 'switch' }, [standalone]),
        ]),
      );
    }
    var line = syncLine(record);
    var lineRow = el('div', { className: 'settings-row' });
    if (line.length) lineRow.append(el('p', { className: 'status-line', id: 'cloud-sync-line', sentences: line, attrs: { 'data-tone': record.syncing ? 'progress' : 'neutral' } }));
    if (record.enabled && !record.syncing)
      lineRow.append(button('Sync now', function (e) {
        run(e.currentTarget, 'cmd_cloud_sync_now', {}, {
          fail: function (error) {
            view.syncError = error;
          },
          ok: function () {
            view.syncError = null;
          },
        });
      }, 'btn', 'cloud-sync-now'));
    if (lineRow.childNodes.length) sync.append(lineRow);
    if (record.sync_error) sync.append(errorLine(record.sync_error, function () { run(null, 'cmd_cloud_sync_now', {}); }));
    if (view.syncError) sync.append(errorLine(view.syncError, null));

    // AI notes status.
    var ai = el('div', { className: 'card settings-group cloud-ai-card' }, [
      el('div', { className: 'settings-row' }, [
        el('p', { className: 'status-line', id: 'cloud-ai-line', sentences: aiLine(record), attrs: { 'data-tone': 'neutral' } }),
        button('Change in Notes & AI', function () {
          regionCall('openSettings', 'ai');
          var box = document.getElementById('ai-notes-switch');
          if (box) box.focus();
        }, 'text-button', 'cloud-ai-change'),
      ]),
    ]);

    // Shared links: one list kept across redraws, so its rows and questions stay.
    var linksHost = linksList() ? linksList().host : null;

    return [
      el('h3', { className: 'settings-group-title', text: 'Account' }),
      header,
      el('h3', { className: 'settings-group-title', text: 'Sync' }),
      sync,
      el('h3', { className: 'settings-group-title', text: 'AI notes' }),
      ai,
      el('h3', { className: 'settings-group-title', text: 'Shared links' }),
      linksHost,
      el('h3', { className: 'settings-group-title', text: 'Your cloud data' }),
      dataCard(record),
    ];
  }

  function dataCard(record) {
    var card = el('div', { className: 'card settings-group cloud-data', id: 'cloud-data' });
    var n = Number(record.in_cloud) || 0;
    if (view.confirming === 'data') {
      card.append(
        el('strong', { text: n > 0 ? 'Delete ' + counted(n, 'note', 'notes') + ' from Pellum Cloud?' : 'Delete everything in Pellum Cloud?' }),
        el('p', { text: 'The meetings on this computer stay. Sync turns off, and shared links stop working.' }),
        el('div', { className: 'cloud-actions' }, [
          button('Cancel', function () {
            view.confirming = null;
            render();
          }, 'btn', 'cloud-data-cancel'),
          button('Delete cloud data', function (e) {
            run(e.currentTarget, 'cmd_cloud_delete_data', {}, {
              ok: function (deleted) {
                view.confirming = null;
                view.dataError = null;
                var count = Number(deleted) || 0;
                view.dataNote = 'Deleted ' + counted(count, 'note', 'notes') + ' from Pellum Cloud. Sync is off; your notes and meetings on this computer are untouched.';
              },
              fail: function (error) {
                view.dataError = error;
              },
            });
          }, 'btn btn-danger danger', 'cloud-data-confirm'),
        ]),
      );
    } else if (view.confirming === 'account') {
      card.append(
        el('strong', { text: 'Delete your data and your account?' }),
        el('p', { text: 'Pellum Cloud removes your meetings, your email, your Google name and picture and your sign-in history, and this computer signs out. Service logs and backups clear on their own within days. Shared links stop working. The meetings on this computer stay.' }),
        el('div', { className: 'cloud-actions' }, [
          button('Cancel', function () {
            view.confirming = null;
            render();
          }, 'btn', 'cloud-account-cancel'),
          button('Delete account', function (e) {
            run(e.currentTarget, 'cmd_cloud_delete_account', {}, {
              ok: function (result) {
                view.confirming = null;
                if (result && result.account_deleted)
                  view.accountNote = 'Deleted your Pellum Cloud account and cloud notes. This computer is signed out; your notes and meetings here are untouched.';
              },
              fail: function (error) {
                view.confirming = null;
                view.error = { error: error, retry: null };
              },
            });
          }, 'btn btn-danger danger', 'cloud-account-confirm'),
        ]),
      );
    } else {
      card.append(
        el('div', { className: 'cloud-actions' }, [
          button('Delete my cloud data', function () {
            view.confirming = 'data';
            view.dataNote = '';
            render();
            document.getElementById('cloud-data-cancel')?.focus();
          }, 'btn danger', 'cloud-delete-data'),
          button('Delete my data and account', function () {
            view.confirming = 'account';
            view.dataNote = '';
            render();
            document.getElementById('cloud-account-cancel')?.focus();
          }, 'btn danger', 'cloud-delete-account'),
        ]),
      );
    }
    if (view.dataNote) card.append(el('p', { className: 'status-line', text: view.dataNote, attrs: { 'data-tone': 'done', role: 'status' } }));
    if (view.dataError) card.append(errorLine(view.dataError, null));
    return card;
  }

  // Once after signing in, with Settings › Cloud in front, the offer opens by itself;
  // a decline (Escape included) is told to the desktop so it is never repeated.
  function maybeOffer(record) {
    var ai = record && record.ai_notes;
    if (!record || record.phase !== 'signed_in' || !ai || !ai.offer || ai.on || view.offerShown || !panelShown()) return;
    view.offerShown = true;
    askConsent(false).then(function (yes) {
      if (yes) {
        call('cmd_cloud_set_ai_notes', { enabled: true, consent: ai.consent_version || null }).then(
          function () {
            reread(false);
          },
          function (error) {
            view.error = { error: error, retry: null };
            render();
          },
        );
      } else {
        call('cmd_cloud_ai_notes_offered', {}).then(
          function () {
            reread(false);
          },
          function (error) {
            if (typeof pellumWarn === 'function') pellumWarn('AI notes offer', error);
          },
        );
      }
    });
  }

  function linksList() {
    if (!view.links && regionHas('PellumSharing.createLinksList'))
      view.links = regionCall('PellumSharing.createLinksList', el('div', { className: 'card settings-group cloud-links', id: 'cloud-links' }));
    return view.links;
  }

  function sectionOpened() {
    view.error = null;
    reread(false);
    linksList();
    var record = status();
    if (view.links && record && record.phase === 'signed_in') view.links.load();
  }

  function watchPanel() {
    var panel = document.getElementById('panel-cloud');
    if (!panel) return;
    var shown = false;
    function check() {
      var now = panelShown();
      if (now && !shown) sectionOpened();
      shown = now;
    }
    new MutationObserver(check).observe(panel, { attributes: true, attributeFilter: ['hidden'] });
    new MutationObserver(check).observe(document.body, { attributes: true, attributeFilter: ['data-mode'] });
    pellumBus.on('show', check);
    window.addEventListener('focus', function () {
      if (panelShown()) reread(false);
    });
  }

  joinStartUp('cloud-settings', function () {
    wireConsent();
    watchPanel();
    if (regionHas('PellumCloudStatus.follow'))
      regionCall('PellumCloudStatus.follow', function (record, error) {
        if (error) return;
        var wasSignedIn = view.phase === 'signed_in';
        announceAi(record);
        aiCards.forEach(drawCard);
        render();
        if (!wasSignedIn && record && record.phase === 'signed_in' && panelShown() && view.links) view.links.load();
      });
    listen('cloud://changed', function () {
      if (view.links && panelShown()) view.links.load();
    });
  });

  provide({ PellumAiNotes: Object.freeze({
    enabled: function () {
      return aiOn;
    },
    mount: mountCard,
    line: aiLine,
    showWhatsSent: function () {
      return askConsent(true);
    },
  }) });
})();
