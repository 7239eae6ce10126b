// Sharing a meeting by link: the Share menu of the open meeting with its panel (one
// state machine per open meeting), the preview of the page readers open, and the
// list of every active link for Settings › Cloud. Making a link publishes outside this
// computer, so it is a button after a choice of parts, never a switch.
import { PellumPanelKit } from './panel-kit.js';
import { PellumDuration } from './duration.js';
import { listen, provide, regionCall } from './bridge.js';
import * as PellumClipboard from './clipboard.js';
import { PellumErrors } from './user-errors.js';
import { PellumShareRender } from './share-render.js';

(function () {
  'use strict';

  var kit = PellumPanelKit;
  var call = kit.call, el = kit.el, button = kit.button, joinStartUp = kit.joinStartUp;

  var PARTS = [
    { key: 'summary', label: 'Summary', absent: 'Pellum hasn’t written one yet.' },
    { key: 'decisions', label: 'Decisions', absent: 'None in this meeting.' },
    { key: 'action_items', label: 'Action items', absent: 'None in this meeting.' },
    { key: 'notes', label: 'Notes', absent: 'You didn’t write any.' },
    { key: 'participants', label: 'Attendee names', help: 'Names of the people in this meeting.', absent: 'No attendees are listed.' },
    { key: 'transcript', label: 'Transcript', help: 'Everything that was said, by everyone. Check it before sharing.', absent: 'There’s no transcript.' },
  ];
  // Names alone are nothing to share: a page with only attendees would publish who met.
  var CONTENT_PARTS = ['summary', 'decisions', 'action_items', 'notes', 'transcript'];
  var EXPIRY = [
    { value: '7', label: 'In 7 days' },
    { value: '30', label: 'In 30 days' },
    { value: '90', label: 'In 90 days' },
    { value: 'never', label: 'Never' },
  ];
  var BUSY = {
    loading: 'Checking…',
    creating: 'Creating the link…',
    unknown_create: 'We couldn’t confirm the link. Checking…',
    updating: 'Updating the shared copy…',
    stopping: 'Stopping…',
  };
  var DRAFT_MODES = ['draft', 'expired', 'stopped', 'creating', 'unknown_create'];
  var ACTIVE_MODES = ['active', 'updating'];
  var CONFIRM_MODES = ['confirm_stop', 'stopping'];

  function partList(value) {
    if (Array.isArray(value)) return value.filter(function (k) {
      return typeof k === 'string';
    });
    if (value && typeof value === 'object') return Object.keys(value).filter(function (k) {
      return value[k] === true;
    });
    return [];
  }

  // Only a link at an address the program takes for a service is ever shown or copied:
  // https, or plain http to this computer's own loopback (localhost or 127.0.0.1, with a
  // port), never with a user name or password, which must never reach a reader.
  function safeUrl(value) {
    if (typeof value !== 'string' || !value) return '';
    try {
      var url = new URL(value);
      if (url.username || url.password) return '';
      var loopback = url.protocol === 'http:' && (url.hostname === 'localhost' || url.hostname === '127.0.0.1') && url.port !== '';
      if (url.protocol !== 'https:' && !loopback) return '';
      return url.href;
    } catch (e) {
      return '';
    }
  }

  function dateText(stamp) {
    var at = new Date(stamp);
    if (!stamp || !Number.isFinite(at.getTime())) return '';
    var day = { month: 'short', day: 'numeric' };
    if (at.getFullYear() !== new Date().getFullYear()) day.year = 'numeric';
    return PellumDuration.date(at, day);
  }

  function lostAnswer(error) {
    if (!PellumErrors.isShaped(error)) return true;
    return error.code === 'network.offline' || error.code === 'cloud.share_failed';
  }

  function openCloudSettings() {
    regionCall('openSettings', 'cloud');
  }

  // An error with its action ("Sign in" for an expired session) and Retry.
  function errorLine(error, retry) {
    var line = el('div', { className: 'status-line share-error', attrs: { 'data-tone': 'error', role: 'alert' } });
    var extra = [];
    if (PellumErrors.isShaped(error) && error.code === 'cloud.session_expired')
      extra.push(button('Sign in', openCloudSettings, 'text-button'));
    if (retry) extra.push(button('Retry', retry, 'text-button'));
    PellumErrors.render(line, error, extra);
    return line;
  }

  // Whether the text reached the clipboard.
  function copyText(text) {
    return PellumClipboard.copyText(text).then(
      function () {
        return true;
      },
      function () {
        return false;
      },
    );
  }

  // The copy starts while the click is handled, with the text promised for later; the
  // promise gives null when there is no link.
  function promisedCopy(promised) {
    return PellumClipboard.copyPromised(promised).then(
      function () {
        return true;
      },
      function () {
        return false;
      },
    );
  }

  function flash(btn, label, ms, back) {
    if (!btn) return;
    btn.textContent = label;
    setTimeout(function () {
      if (btn.isConnected) btn.textContent = back;
    }, ms);
  }

  // Keeps only the markup the renderer makes; the renderer escapes already, this is
  // the second wall should a future change ever let text through as tags.
  var ALLOWED = { P: 1, BR: 1, UL: 1, LI: 1, H1: 1, H2: 1, H4: 1, SECTION: 1, SPAN: 1, DETAILS: 1, SUMMARY: 1, IMG: 1 };
  var ALLOWED_ATTRS = { class: 1, dir: 1, 'data-done': 1, 'aria-hidden': 1, alt: 1 };
  function inertArticle(markup) {
    var doc = new DOMParser().parseFromString('<body>' + markup + '</body>', 'text/html');
    var all = Array.prototype.slice.call(doc.body.querySelectorAll('*'));
    all.forEach(function (node) {
      if (!ALLOWED[node.tagName]) {
        node.remove();
        return;
      }
      Array.prototype.slice.call(node.attributes).forEach(function (a) {
        var keep = ALLOWED_ATTRS[a.name] || (node.tagName === 'IMG' && a.name === 'src' && /^data:image\//i.test(a.value));
        if (!keep) node.removeAttribute(a.name);
      });
      if (node.tagName === 'IMG' && !node.hasAttribute('src')) node.remove();
    });
    return Array.prototype.map.call(doc.body.childNodes, function (n) {
      return document.importNode(n, true);
    });
  }

  // --- the panel of one open meeting -------------------------------------------------

  function SharePanel(host, detail) {
    this.host = host;
    this.path = detail && detail.path ? String(detail.path) : '';
    this.alive = true;
    this.seq = 0;
    this.mode = 'loading';
    this.state = null;
    this.error = null;
    this.note = '';
    this.choice = null; // {include: [], expiry: '30', name: ''}: kept while the panel lives
    this.build();
  }

  SharePanel.prototype.build = function () {
    var self = this;
    this.menu = el('details', { className: 'menu share-menu', id: 'share-menu' });
    this.summary = el('summary', { className: 'btn', id: 'share-button' });
    this.panel = el('div', { className: 'menu-panel share-panel', id: 'share-panel', attrs: { tabindex: '-1', role: 'group', 'aria-label': 'Share' } });
    this.menu.append(this.summary, this.panel);
    this.dialog = this.buildDialog();
    this.menu.append(this.dialog);
    this.host.replaceChildren(this.menu);
    this.drawButton();
    this.menu.addEventListener('toggle', function () {
      if (self.menu.open) self.opened();
      else self.closed();
    });
    this.menu.addEventListener('keydown', function (event) {
      if (event.key !== 'Escape' || self.dialog.open) return;
      event.preventDefault();
      event.stopPropagation();
      self.menu.open = false;
      self.summary.focus();
    });
  };

  SharePanel.prototype.drawButton = function () {
    var active = this.state && this.state.share && this.state.share.status === 'active';
    this.summary.replaceChildren();
    if (active) this.summary.append(el('span', { className: 'share-dot', attrs: { 'aria-hidden': 'true' } }));
    this.summary.append(document.createTextNode(active ? 'Shared' : 'Share'));
    if (active) this.summary.title = 'Shared: anyone with the link can read these notes';
    else this.summary.removeAttribute('title');
  };

  SharePanel.prototype.opened = function () {
    this.panel.focus({ preventScroll: true });
    this.load(true);
  };

  SharePanel.prototype.closed = function () {
    if (this.mode === 'confirm_stop') this.setMode('active');
  };

  SharePanel.prototype.fresh = function (seq) {
    return this.alive && seq === this.seq;
  };

  SharePanel.prototype.load = function (focusAfter) {
    var self = this;
    var seq = ++this.seq;
    this.error = null;
    this.note = '';
    this.setMode('loading');
    return call('cmd_share_state', { meetingPath: this.path }).then(
      function (state) {
        if (!self.fresh(seq)) return;
        self.accept(state);
        if (focusAfter) self.focusFirst();
      },
      function (error) {
        if (!self.fresh(seq)) return;
        self.error = { error: error, retry: function () { self.load(true); } };
        self.setMode('error');
      },
    );
  };

  SharePanel.prototype.classify = function (state) {
    return classify(state);
  };

  SharePanel.prototype.accept = function (state) {
    this.state = state && typeof state === 'object' ? state : {};
    if (!this.choice) {
      var has = partList(this.state.has);
      var include = partList(this.state.include).filter(function (k) {
        return has.indexOf(k) >= 0;
      });
      this.choice = { include: include, expiry: '30', name: String(this.state.suggested_name || '').slice(0, 80) };
    }
    var share = this.state.share;
    if (share && share.status === 'active' && !this.activeSeen) {
      // An active link's own parts are what the panel starts from.
      this.activeSeen = true;
      var kept = partList(share.include);
      if (kept.length) this.choice.include = kept;
    }
    this.drawButton();
    this.setMode(classify(this.state));
  };

  SharePanel.prototype.setMode = function (mode) {
    this.mode = mode;
    this.render();
  };

  SharePanel.prototype.focusFirst = function () {
    var first = this.panel.querySelector('button:not([disabled]), input:not([disabled]), select:not([disabled])');
    if (first) first.focus({ preventScroll: true });
  };

  SharePanel.prototype.reasonText = function () {
    var state = this.state || {};
    var share = state.share || {};
    switch (this.mode) {
      case 'unavailable':
        return 'Pellum Cloud isn’t available in this version yet, so notes can’t be shared.';
      case 'signed_out':
        return 'Sharing publishes a read-only copy of these notes to Pellum Cloud. Your other meetings stay on this computer, and sync stays off.';
      case 'ineligible': {
        var stopped = share.status === 'stopped' && share.stop_reason === 'private';
        if (state.eligibility === 'private')
          return stopped ? 'Sharing stopped because this meeting is now private.' : 'Private meetings never leave this computer, so they can’t be shared.';
        if (state.eligibility === 'out_of_cloud')
          return stopped
            ? 'Sharing stopped because this meeting is now in a space kept out of Pellum Cloud.'
            : 'This meeting is in a space kept out of Pellum Cloud, so it can’t be shared.';
        if (state.eligibility === 'not_meeting') return stopped ? 'Sharing stopped. Only meetings can be shared.' : 'Only meetings can be shared.';
        return 'There’s nothing to share yet. Once Pellum has written notes or has a transcript, you can share them here.';
      }
      case 'expired': {
        var on = dateText(share.expires_at);
        return on ? 'This link expired on ' + on + '.' : 'This link expired.';
      }
      case 'stopped':
        return share.stop_reason === 'abuse' ? 'Pellum Cloud stopped this link.' : '';
      default:
        return '';
    }
  };

  SharePanel.prototype.render = function () {
    var self = this;
    var mode = this.mode;
    var nodes = [];
    var busy = BUSY[mode];
    this.panel.setAttribute('aria-busy', busy ? 'true' : 'false');
    var reason = this.reasonText();
    if (reason) nodes.push(el('p', { className: 'share-reason', text: reason }));
    if (mode === 'signed_out')
      nodes.push(
        el('div', { className: 'share-actions' }, [
          button('Sign in to share', function () {
            self.menu.open = false;
            openCloudSettings();
          }, 'btn btn-primary'),
          button('Not now', function () {
            self.menu.open = false;
            self.summary.focus();
          }, 'quiet-button'),
        ]),
      );
    if (ACTIVE_MODES.indexOf(mode) >= 0 || CONFIRM_MODES.indexOf(mode) >= 0) nodes.push.apply(nodes, this.liveBlocks());
    if (ACTIVE_MODES.indexOf(mode) >= 0) {
      if (this.state.share.outdated)
        nodes.push(el('p', { className: 'share-outdated', text: 'You’ve edited these notes since sharing. People with the link still see the earlier copy.' }));
      nodes.push(this.includeBlock());
      nodes.push(this.activeActions());
    }
    if (CONFIRM_MODES.indexOf(mode) >= 0) nodes.push(this.confirmBlock());
    if (DRAFT_MODES.indexOf(mode) >= 0) {
      nodes.push(this.includeBlock(), this.expiryBlock(), this.nameBlock());
      nodes.push(el('p', { className: 'share-footer', text: 'Anyone with the link can read a copy of these notes. Edits you make later aren’t included until you update it.' }));
      nodes.push(this.createBlock());
    }
    if (busy) nodes.push(el('p', { className: 'status-line', text: busy, attrs: { 'data-tone': 'progress', role: 'status' } }));
    if (this.note) nodes.push(el('p', { className: 'status-line share-note', text: this.note, attrs: { 'data-tone': 'done', role: 'status' } }));
    if (this.error && !busy) nodes.push(errorLine(this.error.error, this.error.retry));
    this.panel.replaceChildren.apply(this.panel, nodes);
    this.refreshControls();
  };

  SharePanel.prototype.liveBlocks = function () {
    var self = this;
    var share = this.state.share || {};
    var url = safeUrl(share.url);
    var out = [];
    out.push(
      el('div', { className: 'share-live' }, [
        el('strong', { text: 'Link is on' }),
        el('span', { text: 'Anyone with the link can read these notes.' }),
      ]),
    );
    if (url) {
      var field = el('input', { className: 'share-link', id: 'share-link', skip: true, attrs: { readonly: '', 'aria-label': 'Link' } });
      field.value = url;
      field.addEventListener('focus', function () {
        field.select();
      });
      var copy = button('Copy link', function () {
        copyText(url).then(function (ok) {
          if (ok) flash(copy, 'Copied ✓', 2000, 'Copy link');
          else {
            self.note = '';
            self.panel.querySelector('.share-copy-failed')?.remove();
            copy.after(el('p', { className: 'status-line share-copy-failed', text: 'Couldn’t copy. Select the link and press Ctrl+C.', attrs: { 'data-tone': 'error' } }));
            field.focus();
            field.select();
          }
        });
      });
      copy.id = 'share-copy';
      out.push(el('div', { className: 'share-link-row' }, [field, copy]));
    } else out.push(el('p', { className: 'share-elsewhere', text: 'This link was made on another computer. Copy it there, or stop sharing and create a new one here.' }));
    var expires = dateText(share.expires_at);
    out.push(el('p', { className: 'share-meta', text: expires ? 'Expires ' + expires : 'Never expires' }));
    return out;
  };

  SharePanel.prototype.includeBlock = function () {
    var self = this;
    var has = partList(this.state.has);
    var list = el('fieldset', { className: 'share-include' }, [el('legend', { text: 'What’s included' })]);
    PARTS.forEach(function (part) {
      var present = has.indexOf(part.key) >= 0;
      var box = el('input', { type: 'checkbox', attrs: { 'data-part': part.key } });
      box.checked = present && self.choice.include.indexOf(part.key) >= 0;
      box.disabled = !present;
      box.addEventListener('change', function () {
        var set = self.choice.include.filter(function (k) {
          return k !== part.key;
        });
        if (box.checked) set.push(part.key);
        self.choice.include = PARTS.map(function (p) {
          return p.key;
        }).filter(function (k) {
          return set.indexOf(k) >= 0;
        });
        self.changedParts = true;
        self.note = '';
        self.refreshControls();
      });
      var help = present ? part.help : part.absent;
      list.append(
        el('label', { className: 'share-part' }, [box, el('span', { text: part.label }), help ? el('small', { text: help }) : null]),
      );
    });
    list.append(el('p', { className: 'share-audio', text: 'Audio is never shared.' }));
    list.append(el('p', { className: 'share-pick-hint', text: 'Choose at least one part to share.', attrs: { hidden: '' } }));
    return list;
  };

  SharePanel.prototype.expiryBlock = function () {
    var self = this;
    var select = el('select', { id: 'share-expiry' });
    EXPIRY.forEach(function (e) {
      var option = el('option', { text: e.label });
      option.value = e.value;
      select.append(option);
    });
    select.value = this.choice.expiry;
    select.addEventListener('change', function () {
      self.choice.expiry = select.value;
    });
    return el('label', { className: 'share-field' }, [el('span', { text: 'Link expires' }), select]);
  };

  SharePanel.prototype.nameBlock = function () {
    var self = this;
    var input = el('input', { id: 'share-name', skip: true, attrs: { maxlength: '80', autocomplete: 'name' } });
    input.value = this.choice.name;
    input.addEventListener('input', function () {
      self.choice.name = input.value;
    });
    return el('label', { className: 'share-field' }, [
      el('span', { text: 'Name on the page' }),
      input,
      el('small', { text: 'Readers see “Shared by” this name. Leave it empty to show only “Shared from Pellum”. Never your email.' }),
    ]);
  };

  SharePanel.prototype.createBlock = function () {
    var self = this;
    var create = button('Create link', function () {
      self.create();
    }, 'btn btn-primary');
    create.id = 'share-create';
    var preview = button('Preview what readers see', function () {
      self.openPreview();
    }, 'text-button');
    preview.id = 'share-preview-button';
    return el('div', { className: 'share-actions' }, [create, preview]);
  };

  SharePanel.prototype.partsDiffer = function () {
    var kept = partList(this.state.share && this.state.share.include).slice().sort().join(',');
    return kept !== this.choice.include.slice().sort().join(',');
  };

  SharePanel.prototype.updateApplies = function () {
    var share = this.state && this.state.share;
    return !!(share && share.status === 'active' && (share.outdated || this.partsDiffer()));
  };

  SharePanel.prototype.activeActions = function () {
    var self = this;
    var update = button('Update shared copy', function () {
      self.update();
    }, 'btn btn-primary');
    update.id = 'share-update';
    var preview = button('Preview', function () {
      self.openPreview();
    }, 'text-button');
    preview.id = 'share-preview-button';
    var stop = button('Stop sharing', function () {
      self.setMode('confirm_stop');
      self.panel.querySelector('#share-stop-cancel')?.focus();
    }, 'btn danger');
    stop.id = 'share-stop';
    return el('div', { className: 'share-actions' }, [
      el('p', { className: 'share-changed', text: 'People with the link keep seeing the current copy until you update it.', attrs: { hidden: '' } }),
      update,
      preview,
      stop,
    ]);
  };

  SharePanel.prototype.confirmBlock = function () {
    var self = this;
    var busy = this.mode === 'stopping';
    var cancel = button('Cancel', function () {
      self.setMode('active');
    });
    cancel.id = 'share-stop-cancel';
    var confirm = button('Stop sharing', function () {
      self.stop();
    }, 'btn btn-danger danger');
    confirm.id = 'share-stop-confirm';
    cancel.disabled = confirm.disabled = busy;
    return el('div', { className: 'share-confirm', attrs: { role: 'group' } }, [
      el('strong', { text: 'Stop sharing these notes?' }),
      el('p', { text: 'The link stops working right away. Anyone who already saved or copied the text keeps it.' }),
      el('div', { className: 'share-actions' }, [cancel, confirm]),
    ]);
  };

  // The enabled states that follow the choice, changed in place so focus stays put.
  SharePanel.prototype.refreshControls = function () {
    var busy = !!BUSY[this.mode];
    var none = !this.choice || this.choice.include.length === 0;
    var hint = this.panel.querySelector('.share-pick-hint');
    if (hint) hint.hidden = !none;
    var create = this.panel.querySelector('#share-create');
    if (create) create.disabled = none || busy;
    var preview = this.panel.querySelector('#share-preview-button');
    if (preview) preview.disabled = none || busy;
    var update = this.panel.querySelector('#share-update');
    if (update) {
      update.hidden = !this.updateApplies();
      update.disabled = none || busy;
    }
    var changed = this.panel.querySelector('.share-changed');
    if (changed) changed.hidden = !(this.changedParts && this.partsDiffer());
    var stop = this.panel.querySelector('#share-stop');
    if (stop) stop.disabled = busy;
    Array.prototype.forEach.call(this.panel.querySelectorAll('input[data-part]'), function (box) {
      if (busy) box.disabled = true;
    });
    var fields = this.panel.querySelectorAll('#share-expiry, #share-name');
    Array.prototype.forEach.call(fields, function (f) {
      f.disabled = busy;
    });
  };

  SharePanel.prototype.args = function () {
    var name = this.choice.name.trim();
    return { meetingPath: this.path, include: this.choice.include.slice(), ownerName: name || null };
  };

  SharePanel.prototype.create = function () {
    var self = this;
    if (this.choice.include.length === 0 || BUSY[this.mode]) return;
    var seq = ++this.seq;
    var give;
    var promised = new Promise(function (resolve) {
      give = resolve;
    });
    var copying = promisedCopy(promised);
    var args = this.args();
    args.expiresDays = this.choice.expiry === 'never' ? null : Number(this.choice.expiry);
    this.error = null;
    this.note = '';
    this.setMode('creating');
    function landed(state) {
      self.accept(state);
      var share = self.state.share;
      var url = share && share.status === 'active' ? safeUrl(share.url) : '';
      give(url || null);
      if (!url) return;
      copying.then(function (ok) {
        if (!self.fresh(seq)) return;
        if (ok) flash(self.panel.querySelector('#share-copy'), 'Copied ✓', 2000, 'Copy link');
        else {
          self.note = 'Link ready. Use Copy link to copy it.';
          self.render();
        }
      });
    }
    call('cmd_share_create', args).then(
      function (state) {
        if (!self.fresh(seq)) return give(null);
        landed(state);
      },
      function (error) {
        if (!self.fresh(seq)) return give(null);
        if (!lostAnswer(error)) {
          give(null);
          self.error = { error: error, retry: function () { self.create(); } };
          self.setMode(classify(self.state));
          return;
        }
        // The link may exist: ask before ever creating a second one.
        self.setMode('unknown_create');
        call('cmd_share_state', { meetingPath: self.path }).then(
          function (state) {
            if (!self.fresh(seq)) return give(null);
            if (state && state.share && state.share.status === 'active') return landed(state);
            give(null);
            self.state = state || self.state;
            self.error = { error: error, retry: function () { self.create(); } };
            self.setMode(classify(self.state));
          },
          function () {
            if (!self.fresh(seq)) return give(null);
            give(null);
            self.error = { error: error, retry: function () { self.create(); } };
            self.setMode(classify(self.state) === 'active' ? 'active' : 'draft');
          },
        );
      },
    );
  };

  SharePanel.prototype.update = function () {
    var self = this;
    if (this.choice.include.length === 0 || BUSY[this.mode]) return;
    var seq = ++this.seq;
    this.error = null;
    this.note = '';
    this.setMode('updating');
    call('cmd_share_update', this.args()).then(
      function (state) {
        if (!self.fresh(seq)) return;
        self.changedParts = false;
        self.activeSeen = false;
        self.note = 'Shared copy updated';
        self.accept(state);
      },
      function (error) {
        if (!self.fresh(seq)) return;
        self.error = { error: error, retry: function () { self.update(); } };
        self.setMode('active');
      },
    );
  };

  SharePanel.prototype.stop = function () {
    var self = this;
    var seq = ++this.seq;
    this.error = null;
    this.setMode('stopping');
    call('cmd_share_stop', { meetingPath: this.path }).then(
      function (state) {
        if (!self.fresh(seq)) return;
        self.activeSeen = false;
        self.accept(state);
        if (self.mode !== 'active') {
          self.note = 'Sharing stopped.';
          self.render();
        }
      },
      function (error) {
        if (!self.fresh(seq)) return;
        self.error = { error: error, retry: function () { self.stop(); } };
        self.setMode('confirm_stop');
      },
    );
  };

  // --- the preview -----------------------------------------------------------------

  SharePanel.prototype.buildDialog = function () {
    var self = this;
    var dialog = el('dialog', { className: 'share-preview', id: 'share-preview', attrs: { 'aria-labelledby': 'share-preview-title' } });
    this.previewIntro = el('p', { className: 'share-preview-intro' });
    this.previewBody = el('div', { className: 'share-preview-body' });
    this.previewClose = button('Close', function () {
      dialog.close();
    });
    this.previewPrimary = button('Create link', function () {
      var wasUpdate = self.previewPrimary.dataset.action === 'update';
      dialog.close();
      if (wasUpdate) self.update();
      else self.create();
    }, 'btn btn-primary');
    this.previewPrimary.id = 'share-preview-primary';
    dialog.append(
      el('h2', { id: 'share-preview-title', text: 'What readers will see' }),
      this.previewIntro,
      this.previewBody,
      el('div', { className: 'share-actions' }, [this.previewClose, this.previewPrimary]),
    );
    // The dialog sits inside the menu, so its clicks count as inside; its keys stop
    // here so the menu behind it stays open.
    dialog.addEventListener('keydown', function (event) {
      event.stopPropagation();
    });
    dialog.addEventListener('close', function () {
      self.previewSeq = (self.previewSeq || 0) + 1;
      var back = self.panel.querySelector('#share-preview-button');
      if (back) back.focus({ preventScroll: true });
    });
    return dialog;
  };

  SharePanel.prototype.openPreview = function () {
    var self = this;
    if (this.choice.include.length === 0) return;
    var share = this.state && this.state.share;
    var active = !!(share && share.status === 'active');
    var seq = (this.previewSeq = (this.previewSeq || 0) + 1);
    this.previewIntro.textContent = active
      ? 'How the page reads with the parts you picked. People with the link keep seeing the earlier copy until you update it.'
      : 'The page people open from your link: read-only, without audio, with only what you picked. Nothing is shared until you create the link.';
    var update = active && this.updateApplies();
    this.previewPrimary.hidden = active && !update;
    this.previewPrimary.textContent = update ? 'Update shared copy' : 'Create link';
    this.previewPrimary.dataset.action = update ? 'update' : 'create';
    this.previewPrimary.disabled = true;
    this.previewBody.replaceChildren(el('p', { className: 'status-line', text: 'Preparing the preview…', attrs: { 'data-tone': 'progress' } }));
    if (!this.dialog.open) this.dialog.showModal();
    this.previewClose.focus();
    var include = this.choice.include.slice();
    var typed = this.choice.name.trim();
    var expiry = this.choice.expiry;
    call('cmd_share_preview', { meetingPath: this.path, include: include }).then(
      function (content) {
        if (self.previewSeq !== seq || !self.alive) return;
        var render = PellumShareRender;
        if (!render || typeof render.view !== 'function') {
          self.previewBody.replaceChildren(el('p', { text: 'The preview isn’t available in this version.' }));
          return;
        }
        var now = new Date();
        var expires = active
          ? share.expires_at || null
          : expiry === 'never'
            ? null
            : new Date(now.getTime() + Number(expiry) * 86400000).toISOString();
        var page = render.view({
          content: content || {},
          title: (content && content.title) || '',
          shared_by: active && !typed ? share.owner_name || '' : typed,
          shared_at: active && share.created_at ? share.created_at : now.toISOString(),
          updated_at: now.toISOString(),
          expires_at: expires,
        });
        var article = el('article', { className: 'share-page', skip: true });
        article.append.apply(article, inertArticle(page.article));
        article.append(el('footer', { className: 'share-page-footer', text: page.footer }));
        self.previewBody.replaceChildren(article);
        self.previewPrimary.disabled = false;
        if (!self.previewPrimary.hidden) self.previewPrimary.focus();
      },
      function (error) {
        if (self.previewSeq !== seq || !self.alive) return;
        self.previewBody.replaceChildren(errorLine(error, function () {
          self.openPreview();
        }));
      },
    );
  };

  SharePanel.prototype.destroy = function () {
    this.alive = false;
    this.seq++;
    if (this.dialog.open) this.dialog.close();
    this.host.replaceChildren();
  };

  function classify(state) {
    if (!state || typeof state !== 'object' || !state.available) return 'unavailable';
    if (!state.signed_in) return 'signed_out';
    if (state.eligibility && state.eligibility !== 'shareable') return 'ineligible';
    var share = state.share;
    if (share && share.status === 'active') return 'active';
    var has = partList(state.has);
    var content = CONTENT_PARTS.some(function (k) {
      return has.indexOf(k) >= 0;
    });
    if (!content) return 'ineligible';
    if (share && share.status === 'expired') return 'expired';
    if (share && share.status === 'stopped') return 'stopped';
    return 'draft';
  }

  // --- the links list of Settings › Cloud ------------------------------------------

  function LinksList(host) {
    this.host = host;
    this.seq = 0;
    this.busy = false;
    this.data = null;
    this.error = null;
    this.asking = null; // share id whose stop is asked in its row, or 'all'
    this.note = '';
  }

  LinksList.prototype.load = function () {
    var self = this;
    var seq = ++this.seq;
    return call('cmd_share_list', {}).then(
      function (data) {
        if (seq !== self.seq) return;
        self.data = data || {};
        self.error = null;
        self.render();
      },
      function (error) {
        if (seq !== self.seq) return;
        self.error = { error: error, retry: function () { self.load(); } };
        self.render();
      },
    );
  };

  LinksList.prototype.run = function (name, args, done) {
    var self = this;
    if (this.busy) return;
    this.busy = true;
    var seq = ++this.seq;
    this.render();
    call(name, args).then(
      function (data) {
        self.busy = false;
        if (seq !== self.seq) return;
        self.data = data || self.data;
        self.asking = null;
        self.error = null;
        self.note = done;
        self.render();
      },
      function (error) {
        self.busy = false;
        if (seq !== self.seq) return;
        self.error = { error: error, retry: function () { self.run(name, args, done); } };
        self.render();
      },
    );
  };

  LinksList.prototype.render = function () {
    var self = this;
    var shares = this.data && Array.isArray(this.data.shares) ? this.data.shares : [];
    var nodes = [];
    if (this.data && shares.length === 0)
      nodes.push(el('p', { className: 'share-links-empty', text: 'You haven’t shared any notes. Open a meeting and choose Share to create a read-only link.' }));
    shares.forEach(function (share) {
      var url = safeUrl(share.url);
      var parts = [];
      if (partList(share.include).indexOf('transcript') >= 0) parts.push('Includes transcript');
      var expires = dateText(share.expires_at);
      parts.push(expires ? 'Expires ' + expires : 'Never expires');
      var row = el('div', { className: 'settings-row share-link-item', attrs: { 'data-share-id': String(share.id) } });
      var info = el('div', {}, [
        el('div', { className: 'share-link-title', text: String(share.title || '').trim() || 'Untitled meeting', skip: !!String(share.title || '').trim() }),
        el('small', { text: parts.join(' · ') }),
      ]);
      var actions = el('div', { className: 'share-actions' });
      if (self.asking === share.id) {
        actions.append(
          el('span', { text: 'Stop sharing? The link stops working right away.' }),
          button('Cancel', function () {
            self.asking = null;
            self.render();
          }),
          button('Stop sharing', function () {
            self.run('cmd_share_stop_link', { shareId: share.id }, 'Sharing stopped.');
          }, 'btn btn-danger danger'),
        );
      } else {
        var copy = button('Copy link', function () {
          var done = function (ok) {
            if (ok) flash(copy, 'Copied ✓', 2000, 'Copy link');
            else {
              self.note = 'Couldn’t copy the link. Open the meeting and use Copy link there.';
              self.render();
            }
          };
          if (!url) return done(false);
          copyText(url).then(done);
        });
        copy.disabled = self.busy || !url;
        var stop = button('Stop sharing', function () {
          self.asking = share.id;
          self.note = '';
          self.render();
        }, 'btn danger');
        stop.disabled = self.busy;
        actions.append(copy, stop);
      }
      row.append(info, actions);
      nodes.push(row);
    });
    if (shares.length) {
      if (this.asking === 'all') {
        nodes.push(
          el('div', { className: 'share-confirm' }, [
            el('strong', { text: 'Stop all ' + shares.length + ' links?' }),
            el('p', { text: 'They stop working right away.' }),
            button('Cancel', function () {
              self.asking = null;
              self.render();
            }),
            button('Stop sharing all', function () {
              self.run('cmd_share_stop_all', {}, 'All links stopped.');
            }, 'btn btn-danger danger'),
          ]),
        );
      } else {
        var all = button('Stop sharing all', function () {
          self.asking = 'all';
          self.note = '';
          self.render();
        }, 'btn danger');
        all.id = 'share-links-stop-all';
        all.disabled = this.busy;
        nodes.push(all);
      }
    }
    if (this.note) nodes.push(el('p', { className: 'status-line', text: this.note, attrs: { role: 'status' } }));
    if (this.error) nodes.push(errorLine(this.error.error, this.error.retry));
    this.host.setAttribute('aria-busy', this.busy ? 'true' : 'false');
    this.host.replaceChildren.apply(this.host, nodes);
  };

  // --- the page's one panel --------------------------------------------------------

  var current = null;

  function open(detail) {
    var host = document.getElementById('share-host');
    if (!host) return null;
    var path = detail && detail.path ? String(detail.path) : '';
    if (current && current.path === path && current.alive) {
      host.hidden = false;
      return current;
    }
    if (current) current.destroy();
    current = path ? new SharePanel(host, detail) : null;
    host.hidden = !current;
    return current;
  }

  function close() {
    var host = document.getElementById('share-host');
    if (current) current.destroy();
    current = null;
    if (host) host.hidden = true;
  }

  joinStartUp('sharing', function () {
    listen('cloud://changed', function () {
      if (current && current.menu.open) current.load(false);
    });
  });

  provide({ PellumSharing: Object.freeze({
    open: open,
    close: close,
    current: function () {
      return current;
    },
    createPanel: function (host, detail) {
      return new SharePanel(host, detail);
    },
    createLinksList: function (host) {
      return new LinksList(host);
    },
    classify: classify,
    safeUrl: safeUrl,
  }) });
})();
