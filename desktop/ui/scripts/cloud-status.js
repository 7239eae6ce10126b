// The cloud account as the main window shows it everywhere but Settings: one reader of
// the cloud status that every cloud panel follows, the account chip in the sidebar with
// its popover, and the cloud mark on meeting rows and on the open meeting. The desktop
// owns all cloud state; this file only words it and sends one command per click.
import { PellumPanelKit } from './panel-kit.js';
import { listen, provide, regionCall } from './bridge.js';
import * as PellumClipboard from './clipboard.js';
import { PellumCloudWords } from './cloud-words.js';
import { PellumErrors } from './user-errors.js';
import { $, pellumWarn, failWith } from './pellum.js';

(function () {
  'use strict';

  var kit = PellumPanelKit;
  var call = kit.call, joinStartUp = kit.joinStartUp;

  var MARKS = {
    synced: { label: 'In Pellum Cloud', icon: 'cloud-check' },
    pending: { label: 'Waiting to sync to Pellum Cloud', icon: 'cloud-arrow' },
    private: { label: 'Private: never leaves this computer', icon: 'lock' },
    local_only: { label: 'Standalone note sync is off', icon: 'screen' },
    failed: { label: 'Couldn’t sync this version to Pellum Cloud', icon: 'cloud-alert' },
  };
  var ICONS = {
    'cloud-check': 'M7 18h10a4 4 0 0 0 .5-8 6 6 0 0 0-11.5 1.5A3.3 3.3 0 0 0 7 18zm2.5-4 2 2 3.5-4',
    'cloud-arrow': 'M7 18h10a4 4 0 0 0 .5-8 6 6 0 0 0-11.5 1.5A3.3 3.3 0 0 0 7 18zm5-2v-5m-2 2 2-2 2 2',
    lock: 'M7 11h10v9H7zm2 0V8a3 3 0 0 1 6 0v3',
    screen: 'M4 5h16v11H4zm5 15h6m-3-4v4',
    'cloud-alert': 'M7 18h10a4 4 0 0 0 .5-8 6 6 0 0 0-11.5 1.5A3.3 3.3 0 0 0 7 18zm5-7v3m0 2v.5',
  };

  var status = null;
  var readSeq = 0;
  var followers = [];
  var markSeq = 0;
  var openSeq = 0;
  var openPath = '';
  var openState = null;

  function words(record) {
    return PellumCloudWords.describe(record);
  }

  function syncOn(record) {
    return !!(record && record.available && record.phase === 'signed_in' && record.enabled);
  }

  // Reads the status; only the newest read may draw. `quiet`: a failure is only logged
  // (the chip's reads are silent; Settings › Cloud shows account errors itself).
  function read(options) {
    var seq = ++readSeq;
    var retry = !!(options && options.retry);
    return call('cmd_cloud_status', { retry: retry }).then(
      function (record) {
        if (seq !== readSeq) return status;
        accept(record);
        return status;
      },
      function (error) {
        if (seq === readSeq && typeof pellumWarn === 'function') pellumWarn('cloud status', error);
        if (seq === readSeq) followers.forEach(function (fn) {
          try {
            fn(status, error);
          } catch (e) {
            console.error('[pellum] cloud follower failed:', e);
          }
        });
        throw error;
      },
    );
  }

  function accept(record) {
    var wasOn = syncOn(status);
    status = record && typeof record === 'object' ? record : null;
    drawChip();
    followers.forEach(function (fn) {
      try {
        fn(status, null);
      } catch (e) {
        console.error('[pellum] cloud follower failed:', e);
      }
    });
    if (syncOn(status) !== wasOn) refreshMarks();
  }

  function follow(fn) {
    followers.push(fn);
    if (status) fn(status, null);
  }

  // --- chip and popover ------------------------------------------------------------

  var $ = function (id) {
    return document.getElementById(id);
  };

  function drawChip() {
    var host = $('cloud-chip-host');
    var chip = $('cloud-chip');
    if (!host || !chip) return;
    var record = status;
    host.hidden = !record || !record.available;
    if (host.hidden) {
      closePopover(false);
      return;
    }
    var w = words(record);
    var avatar = $('cloud-chip-avatar');
    var name = $('cloud-chip-email');
    var line = $('cloud-chip-line');
    chip.dataset.phase = record.phase || 'signed_out';
    chip.dataset.tone = w.tone;
    if (record.phase === 'signed_in') {
      var email = String(record.email || '');
      avatar.hidden = false;
      avatar.textContent = email ? email.charAt(0).toUpperCase() : '?';
      name.textContent = email;
      name.setAttribute('data-i18n-skip', '');
      line.hidden = !w.line;
      line.textContent = w.line;
      // The tooltip holds the e-mail, so it sits on the e-mail's own element, which the
      // translator leaves alone.
      name.title = [email, w.long].filter(Boolean).join(' · ');
      chip.setAttribute('aria-haspopup', 'true');
    } else {
      avatar.hidden = true;
      name.removeAttribute('data-i18n-skip');
      name.textContent = record.phase === 'signed_out' || !record.phase ? 'Sign in to read your notes on the web' : 'Pellum Cloud';
      line.hidden = true;
      name.removeAttribute('title');
      chip.removeAttribute('aria-haspopup');
      closePopover(false);
    }
    if (!$('cloud-popover').hidden) drawPopover();
  }

  function drawPopover(message) {
    var pop = $('cloud-popover');
    var record = status || {};
    var w = words(record);
    var kind = record.indicator && record.indicator.kind;
    $('cloud-pop-email').textContent = String(record.email || '');
    $('cloud-pop-method').textContent = PellumCloudWords.methodText(record.method);
    $('cloud-pop-line').textContent = w.long;
    $('cloud-pop-sync').hidden = !!record.enabled;
    $('cloud-pop-retry').hidden = !(kind === 'error' || kind === 'offline');
    var note = $('cloud-pop-error');
    if (message !== undefined) {
      if (message) PellumErrors.render(note, message);
      note.hidden = !message;
    }
    pop.dataset.tone = w.tone;
  }

  function openPopover() {
    var pop = $('cloud-popover');
    drawPopover('');
    pop.hidden = false;
    $('cloud-chip').setAttribute('aria-expanded', 'true');
    var first = pop.querySelector('button:not([hidden]):not([disabled])');
    if (first) first.focus();
  }

  function closePopover(focusChip) {
    var pop = $('cloud-popover');
    if (!pop || pop.hidden) return;
    pop.hidden = true;
    $('cloud-chip').setAttribute('aria-expanded', 'false');
    if (focusChip) $('cloud-chip').focus();
  }

  function popAction(button, name, args, after) {
    if (button.disabled) return;
    button.disabled = true;
    call(name, args)
      .then(
        function () {
          drawPopover('');
          if (after) after();
        },
        function (error) {
          drawPopover(error);
        },
      )
      .finally(function () {
        button.disabled = false;
        read().catch(function () {});
      });
  }

  function wireChip() {
    var chip = $('cloud-chip');
    if (!chip) return;
    chip.addEventListener('click', function () {
      if (!status || status.phase !== 'signed_in') {
        regionCall('openSettings', 'cloud');
        return;
      }
      if ($('cloud-popover').hidden) openPopover();
      else closePopover(true);
    });
    $('cloud-popover').addEventListener('keydown', function (event) {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      closePopover(true);
    });
    document.addEventListener(
      'pointerdown',
      function (event) {
        var host = $('cloud-chip-host');
        if (host && !event.composedPath().includes(host)) closePopover(false);
      },
      true,
    );
    $('cloud-pop-sync').addEventListener('click', function (e) {
      popAction(e.currentTarget, 'cmd_cloud_set_enabled', { enabled: true });
    });
    $('cloud-pop-retry').addEventListener('click', function (e) {
      popAction(e.currentTarget, 'cmd_cloud_sync_now', {});
    });
    $('cloud-pop-web').addEventListener('click', function (e) {
      popAction(e.currentTarget, 'cmd_cloud_open_web', { url: null });
    });
    $('cloud-pop-settings').addEventListener('click', function () {
      closePopover(false);
      regionCall('openSettings', 'cloud');
    });
    $('cloud-pop-signout').addEventListener('click', function (e) {
      popAction(e.currentTarget, 'cmd_cloud_sign_out', {}, function () {
        closePopover(true);
      });
    });
  }

  // --- marks -----------------------------------------------------------------------

  function markNode(state) {
    var mark = MARKS[state];
    if (!mark) return null;
    var span = document.createElement('span');
    span.className = 'cloud-mark';
    span.dataset.cloudState = state;
    span.setAttribute('role', 'img');
    span.setAttribute('aria-label', mark.label);
    span.title = mark.label;
    var svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    var path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    path.setAttribute('d', ICONS[mark.icon]);
    svg.append(path);
    span.append(svg);
    return span;
  }

  // A row's title: the element the list marks for it, else the row itself.
  function titleOf(row) {
    return row.querySelector('[data-cloud-title], .meeting-row-title, .row-title') || row;
  }

  function listedRows() {
    return Array.prototype.filter.call(document.querySelectorAll('[data-path]'), function (row) {
      return !row.closest('#result-view') && !row.closest('[data-cloud-unmarked]');
    });
  }

  function setMark(target, state) {
    if (!target) return;
    var old = target.querySelector(':scope > .cloud-mark');
    var next = markNode(state);
    if (old && next && old.dataset.cloudState === state) return;
    if (old) old.remove();
    if (next) target.append(next);
  }

  function clearMarks() {
    Array.prototype.forEach.call(document.querySelectorAll('.cloud-mark'), function (m) {
      m.remove();
    });
  }

  function refreshMarks() {
    var seq = ++markSeq;
    if (!syncOn(status)) {
      clearMarks();
      return Promise.resolve();
    }
    var rows = listedRows();
    var paths = [];
    rows.forEach(function (row) {
      var p = row.getAttribute('data-path');
      if (p && paths.indexOf(p) < 0) paths.push(p);
    });
    if (openPath && paths.indexOf(openPath) < 0) paths.push(openPath);
    if (!paths.length) return Promise.resolve();
    return call('cmd_cloud_meeting_states', { paths: paths }).then(
      function (states) {
        if (seq !== markSeq || !syncOn(status)) return;
        states = states && typeof states === 'object' ? states : {};
        rows.forEach(function (row) {
          if (!row.isConnected) return;
          var entry = states[row.getAttribute('data-path')];
          setMark(titleOf(row), entry && entry.state);
        });
        if (openPath && Object.prototype.hasOwnProperty.call(states, openPath)) acceptOpen(states[openPath]);
      },
      function (error) {
        if (typeof pellumWarn === 'function') pellumWarn('cloud marks', error);
      },
    );
  }

  function openTitle() {
    return document.querySelector('#result-view [data-cloud-meeting-title]') || document.querySelector('#result-view h1');
  }

  function acceptOpen(entry) {
    openState = entry && typeof entry === 'object' ? { state: entry.state || null, web_url: entry.web_url || null } : null;
    setMark(openTitle(), openState && openState.state);
    document.dispatchEvent(new CustomEvent('pellum:meeting-cloud-state', { detail: { path: openPath, state: openState } }));
  }

  function refreshOpen() {
    var seq = ++openSeq;
    if (!openPath) return Promise.resolve();
    if (!syncOn(status)) {
      acceptOpen(null);
      return Promise.resolve();
    }
    var path = openPath;
    return call('cmd_cloud_meeting_states', { paths: [path] }).then(
      function (states) {
        if (seq !== openSeq || path !== openPath) return;
        acceptOpen(states && states[path]);
      },
      function (error) {
        if (typeof pellumWarn === 'function') pellumWarn('cloud mark', error);
      },
    );
  }

  // The items the meeting's More actions menu adds while the open meeting is synced.
  function webItems() {
    if (!openState || openState.state !== 'synced' || !openState.web_url) return [];
    var url = openState.web_url;
    var open = document.createElement('button');
    open.type = 'button';
    open.className = 'menu-item';
    open.textContent = 'Open on the web';
    open.addEventListener('click', function () {
      call('cmd_cloud_open_web', { url: url }).catch(function (error) {
        failWith('', error);
      });
    });
    var copy = document.createElement('button');
    copy.type = 'button';
    copy.className = 'menu-item';
    copy.textContent = 'Copy link for me';
    copy.title = 'Only you can open it after signing in. To let others read these notes, use Share.';
    copy.addEventListener('click', function () {
      var done = function (ok) {
        copy.textContent = ok ? 'Copied ✓' : 'Couldn’t copy';
        setTimeout(function () {
          copy.textContent = 'Copy link for me';
        }, 1600);
      };
      try {
        PellumClipboard.copyText(url).then(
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
    });
    return [open, copy];
  }

  function onPageEvent(name, fn) {
    window.addEventListener(name, fn);
    document.addEventListener(name, function (event) {
      if (!event.bubbles) fn(event);
    });
  }

  joinStartUp('cloud-status', function () {
    wireChip();
    listen('cloud://changed', function () {
      read().catch(function () {});
    });
    onPageEvent('pellum:meetings-rendered', function () {
      refreshMarks();
    });
    onPageEvent('pellum:meeting-opened', function (event) {
      openPath = event.detail && event.detail.path ? String(event.detail.path) : '';
      openState = null;
      refreshOpen();
    });
    onPageEvent('pellum:note-saved', function (event) {
      var path = event.detail && event.detail.path ? String(event.detail.path) : '';
      refreshMarks();
      if (path && path === openPath) refreshOpen();
    });
    window.addEventListener('focus', function () {
      read().catch(function () {});
    });
    setInterval(drawChip, 60000);
    read().catch(function () {});
  });

  provide({ PellumCloudStatus: Object.freeze({
    read: read,
    follow: follow,
    status: function () {
      return status;
    },
    syncOn: function () {
      return syncOn(status);
    },
    refreshMarks: refreshMarks,
    meetingState: function (path) {
      return path && path === openPath ? openState : null;
    },
    webItems: webItems,
  }) });
})();
