// The menu-bar popover: what is happening now, the next meetings, the last meeting with
// its copy buttons, the command rows and the update strip. Everything is read again from
// the desktop on every poll, so a reopened popover is current within a second.
import { invoke, shell } from './bridge.js';
import { copyText } from './clipboard.js';
import { PellumDuration } from './duration.js';
import { PellumMeetingActions } from './meeting-actions.js';
import { PellumErrors } from './user-errors.js';
import { OrvaneI18n } from './i18n.js';

export const PellumMenubar = (function () {
  const STATUS_MS = 1000;
  const CALENDAR_MS = 60000;
  const CALENDAR_BUSY_MS = 2000;
  const UPDATE_REDRAW_MS = 60000;
  const INFO_NOTICE_MS = 3000;
  const COPIED_MS = 1600;
  const RESULT_MS = 120000;
  const SILENT_CHECK_EVERY_MS = 6 * 3600 * 1000;
  const SILENT_CHECK_GAP_MS = 5 * 60 * 1000;
  // What a build without an update address says, the program's own sentence for it.
  const NOT_CHECKED_HERE =
    'This copy of Pellum has no update address, so it doesn’t check for updates itself. Update it the way it was installed: through your system’s package manager, or with a newer build.';
  const INCOMPLETE_SUMMARY =
    'Your transcript and any written notes were saved. The summary is incomplete. Open the meeting to review or retry.';
  const isMac = document.documentElement.dataset.platform === 'macos';
  const $ = (id) => document.getElementById(id);

  const errorText = (e) => PellumErrors.text(e);
  // The popover's own words where they stand beside the user's (skipped by the runtime).
  const tr = (text) => OrvaneI18n.t(text);
  const D = PellumDuration;
  const clockText = (d) => D.clock(d);
  const elapsedText = (secs) => D.elapsed(secs);
  const countdownText = (secs, ongoing) => D.countdown(secs, { ongoing });
  const startsInText = (start, now) => D.startsIn(start, now);
  const dayLabel = (d, now) => D.dayLabel(d, now);

  // Page state.
  const state = {
    status: null,
    statusFailures: 0,
    phase: 'idle',
    calendar: null,
    calendarFailed: false,
    calendarLoaded: false,
    lastMeeting: null,
    lastPath: null,
    detail: null,
    lastRequest: 0,
    result: null, // { output, until }
    lastSeenResult: undefined, // identity of the last result seen; undefined until the first read
    busy: new Set(),
    stopSent: false,
    version: null,
    // `retry`: whether the failure in `error` is one a second check can mend;
    // `uncheckable`: the build has no update address (its capabilities say so).
    update: { checking: false, installing: false, offer: null, checkedAt: 0, error: '', retry: true, uncheckable: false },
  };

  // ----- capture status -----

  const lifecycleOf = (s) => {
    if (s.lifecycle) return s.lifecycle;
    if (s.stopping) return 'stopping';
    if (s.recording) return 'recording';
    if (s.processing) return 'processing';
    return 'idle';
  };
  const phaseOf = (s) => {
    const life = lifecycleOf(s);
    if (life === 'stopping' || life === 'recording') return life;
    if (s.starting) return 'starting';
    return life === 'processing' ? 'processing' : 'idle';
  };
  const identity = (o) =>
    o ? JSON.stringify([o.kind ?? '', o.path ?? '', o.title ?? '', o.detail ?? '', o.jobId ?? '']) : '';

  async function readStatus() {
    let s;
    try {
      s = await invoke('cmd_capture_status');
    } catch (e) {
      state.statusFailures += 1;
      if (state.statusFailures >= 3) showNotice('hero-notice', 'Couldn’t refresh the recording status.', 'error', 0, 'status');
      return;
    }
    if (!s || typeof s !== 'object') s = {};
    if (state.statusFailures >= 3) hideNotice('hero-notice', 'status');
    state.statusFailures = 0;
    const before = state.phase;
    const phase = phaseOf(s);
    const output = s.latestOutput || null;
    state.status = s;
    state.phase = phase;
    if (phase !== 'recording' && phase !== 'stopping') state.stopSent = false;
    if (phase !== 'idle') {
      state.result = null;
    } else if (before === 'recording' || before === 'stopping' || before === 'processing') {
      state.result = { output, until: Date.now() + RESULT_MS };
      state.lastSeenResult = identity(output);
      loadLastMeeting();
    } else if (state.lastSeenResult === undefined) {
      // What the status carried when the popover opened is not news.
      state.lastSeenResult = identity(output);
    } else if (output && identity(output) !== state.lastSeenResult) {
      state.result = { output, until: Date.now() + RESULT_MS };
      state.lastSeenResult = identity(output);
    } else if (!output && state.result && state.result.output) {
      const detail = state.result.output.detail || '';
      if (detail.startsWith(INCOMPLETE_SUMMARY)) state.result = null;
    }
    if (state.lastSeenResult === undefined) state.lastSeenResult = identity(output);
    render();
  }

  // ----- calendar -----

  const validDate = (v) => {
    if (v === undefined || v === null || v === '') return null;
    const d = new Date(v);
    return Number.isNaN(d.getTime()) ? null : d;
  };

  function upcoming(now) {
    const events = (state.calendar && Array.isArray(state.calendar.events) && state.calendar.events) || [];
    const list = [];
    for (const e of events) {
      const start = validDate(e.start);
      if (!start) continue;
      const end = validDate(e.end);
      if (end ? end.getTime() <= now : start.getTime() <= now) continue;
      list.push({ e, start, end, ongoing: start.getTime() <= now });
    }
    list.sort((a, b) => (a.ongoing === b.ongoing ? a.start - b.start : a.ongoing ? -1 : 1));
    return list;
  }

  // No calendar, failed, or missing access, as the snapshot says.
  function judgeCalendar() {
    const c = state.calendar;
    if (state.calendarFailed) return { none: false, failed: true, access: false };
    if (!c) return { none: false, failed: false, access: false };
    if (Array.isArray(c.sources)) {
      const enabled = c.sources.filter((s) => s.enabled !== false);
      const none = enabled.every((s) => s.state === 'not_connected');
      const connected = enabled.filter((s) => s.state !== 'not_connected');
      const working = enabled.some((s) => s.state === 'ok' || s.state === 'updating' || s.updating);
      const failed = !none && connected.length > 0 && !working;
      const failing = connected.filter((s) => s.state !== 'ok' && s.state !== 'updating');
      const access = failed && failing.length > 0 && failing.every((s) => s.id === 'macos' && s.state === 'no_permission');
      return { none, failed, access };
    }
    const provider = c.provider;
    const none = !provider || (provider === 'google' && !(Array.isArray(c.accounts) && c.accounts.length));
    if (none) return { none: true, failed: false, access: false };
    const mac = provider === 'macos';
    const failed = !!c.error || (mac && c.access !== 'FullAccess');
    return { none: false, failed, access: failed && mac && !c.error };
  }

  let calendarTimer = 0;
  async function readCalendar() {
    clearTimeout(calendarTimer);
    try {
      const c = await invoke('cmd_calendar_snapshot');
      state.calendar = c && typeof c === 'object' ? c : {};
      state.calendarFailed = false;
    } catch (e) {
      state.calendarFailed = true;
    }
    state.calendarLoaded = true;
    const c = state.calendar;
    const busy =
      !state.calendarFailed &&
      c &&
      (c.updating === true || (Array.isArray(c.sources) && c.sources.some((s) => s.enabled !== false && s.updating)));
    calendarTimer = setTimeout(readCalendar, busy ? CALENDAR_BUSY_MS : CALENDAR_MS);
    render();
  }

  const PROVIDERS = [
    { name: 'Google Meet', hosts: ['meet.google.com'], sub: false },
    { name: 'Zoom', hosts: ['zoom.us', 'zoom.com'], sub: true },
    { name: 'Microsoft Teams', hosts: ['teams.microsoft.com', 'teams.live.com'], sub: true },
    { name: 'Webex', hosts: ['webex.com'], sub: true },
  ];
  function providerName(url) {
    let host;
    try {
      host = new URL(url).hostname.toLowerCase();
    } catch (e) {
      return '';
    }
    for (const p of PROVIDERS) {
      if (p.hosts.some((h) => host === h || (p.sub && host.endsWith(`.${h}`)))) return p.name;
    }
    return '';
  }

  function joinRecordLabel(url) {
    const A = PellumMeetingActions;
    if (A) return A.joinRecordLabel(A.appFor(A.providerForUrl(url)));
    return 'Join & record';
  }

  // The recording event handed to the desktop with `record`.
  function recordEvent(item, now) {
    if (!item) return null;
    const e = item.e;
    const text = (v) => (typeof v === 'string' ? v : '');
    return {
      id: text(e.id),
      calendar_id: text(e.calendar_id),
      calendar_name: text(e.calendar_name),
      account: text(e.account),
      title: text(e.title) || 'Meeting',
      start: item.start.toISOString(),
      end: item.end ? item.end.toISOString() : '',
      minutes_until: Math.floor((item.start.getTime() - now) / 60000),
      attendees: Array.isArray(e.attendees) ? e.attendees.slice() : [],
      url: typeof e.url === 'string' && e.url ? e.url : null,
    };
  }

  // ----- last meeting -----

  const NOT_MEETINGS = new Set(['dictation', 'note', 'standalone-note', 'standalone_note']);
  async function loadLastMeeting() {
    const request = ++state.lastRequest;
    let list;
    try {
      list = await invoke('cmd_list_meetings', { limit: 20, meetingsOnly: true });
    } catch (e) {
      if (request !== state.lastRequest) return;
      showNotice('last-notice', 'Couldn’t load your last meeting.', 'error');
      return;
    }
    if (request !== state.lastRequest) return;
    const items = Array.isArray(list) ? list : (list && Array.isArray(list.items) && list.items) || [];
    const meeting =
      items.find((m) => !NOT_MEETINGS.has(String(m.content_type ?? '').toLowerCase())) || null;
    state.lastMeeting = meeting;
    renderLast();
    if (!meeting || meeting.path === state.lastPath) return;
    state.lastPath = meeting.path;
    state.detail = null;
    renderLast();
    try {
      const detail = await invoke('cmd_get_meeting_detail', { path: meeting.path });
      if (request !== state.lastRequest) return;
      state.detail = detail || {};
    } catch (e) {
      if (request !== state.lastRequest) return;
      state.lastPath = null;
      showNotice('last-notice', `Couldn’t open these notes: ${errorText(e)}`, 'error');
    }
    renderLast();
  }

  const TRANSCRIPT_HEADING = /^(full\s+)?(transcript|transcription|transcripción|transcripcion)(\s*\(.*\))?$/i;
  const DECISIONS_HEADING = /^(decisions|decisiones)$/i;
  const TASKS_HEADING = /^(action items|tasks|acciones|tareas)$/i;
  // The owner texts that name nobody, as the core's one rule (is_unassigned) lists them.
  const NO_ASSIGNEE = new Set(['-', '\u2013', '\u2014', 'unassigned', 'unknown', 'none', 'n/a', 'tbd', 'tba', 'nobody', 'no one']);

  const sectionsOf = (d) =>
    (Array.isArray(d && d.sections) ? d.sections : []).filter(
      (s) => String(s.content ?? '').trim() && !TRANSCRIPT_HEADING.test(String(s.heading ?? '').trim()),
    );
  const itemLine = (a) => {
    const who = String(a.assignee ?? '').trim();
    return `- ${a.task ?? ''}${who && !NO_ASSIGNEE.has(who.toLowerCase()) ? ` — ${who}` : ''}`;
  };

  function notesText(d) {
    const sections = sectionsOf(d);
    const blocks = sections.map((s) => `## ${s.heading}\n\n${String(s.content).trim()}`);
    const decisions = Array.isArray(d && d.decisions) ? d.decisions : [];
    const items = Array.isArray(d && d.action_items) ? d.action_items : [];
    const heading = (re) => sections.some((s) => re.test(String(s.heading ?? '').trim()));
    if (decisions.length && !heading(DECISIONS_HEADING))
      blocks.push(`## Decisions\n\n${decisions.map((x) => `- ${x.text ?? ''}`).join('\n')}`);
    if (items.length && !heading(TASKS_HEADING)) blocks.push(`## Action items\n\n${items.map(itemLine).join('\n')}`);
    return blocks.join('\n\n');
  }

  function actionItemsText(d) {
    const tasks = sectionsOf(d).filter((s) => TASKS_HEADING.test(String(s.heading ?? '').trim()));
    if (tasks.length) return tasks.map((s) => String(s.content).trim()).join('\n\n');
    const items = Array.isArray(d && d.action_items) ? d.action_items : [];
    return items.map(itemLine).join('\n');
  }

  async function copy(button, make) {
    const text = state.detail ? make(state.detail) : '';
    if (!text.trim()) {
      showNotice('last-notice', 'There is nothing to copy yet.', 'error');
      return;
    }
    try {
      await copyText(text);
    } catch (e) {
      showNotice('last-notice', `Couldn’t copy to the clipboard: ${errorText(e && e.message ? e.message : e)}`, 'error');
      return;
    }
    const label = button.dataset.label || button.textContent;
    button.dataset.label = label;
    button.textContent = 'Copied ✓';
    clearTimeout(button._copied);
    button._copied = setTimeout(() => {
      button.textContent = label;
    }, COPIED_MS);
  }

  // The day a past meeting took place: the day label looks ahead and calls every past
  // day "Today".
  const pastDayLabel = (d, now) => {
    const midnight = (x) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
    const days = Math.round((midnight(now) - midnight(d)) / 86400000);
    if (days <= 0) return 'Today';
    if (days === 1) return 'Yesterday';
    const sameYear = d.getFullYear() === now.getFullYear();
    return PellumDuration.date(d, sameYear ? { month: 'short', day: 'numeric' } : { month: 'short', day: 'numeric', year: 'numeric' });
  };

  function renderLast() {
    const m = state.lastMeeting;
    $('last-body').hidden = !m;
    $('last-empty').hidden = !!m;
    if (!m) return;
    $('last-title').textContent = m.title || tr('Untitled meeting');
    const parts = [];
    const date = validDate(m.date);
    if (date) {
      const day = pastDayLabel(date, new Date());
      const words = day === 'Today' || day === 'Yesterday' ? tr(`${day}, {time}`) : `${day}, {time}`;
      parts.push(words.replace('{time}', clockText(date)));
    }
    if (m.duration !== undefined && m.duration !== null && m.duration !== '')
      parts.push(typeof m.duration === 'number' ? tr(`${Math.max(1, Math.round(m.duration / 60))} min`) : String(m.duration));
    $('last-meta').textContent = parts.join(' · ');
    const d = state.detail;
    const summary = d ? notesText(d).trim() : '';
    const tasks = d ? actionItemsText(d).trim() : '';
    $('copy-summary').disabled = !summary;
    $('copy-actions').disabled = !tasks;
    if (d && !summary && !tasks) showNotice('last-notice', 'No summary or tasks in these notes yet.', 'info', 0, 'hint');
    else hideNotice('last-notice', 'hint');
  }

  // ----- notices -----

  function showNotice(id, text, tone = 'error', ms = tone === 'info' ? INFO_NOTICE_MS : 0, tag = '') {
    const el = $(id);
    el.textContent = text;
    el.dataset.tone = tone;
    el.dataset.tag = tag;
    el.hidden = false;
    clearTimeout(el._timer);
    if (ms) el._timer = setTimeout(() => (el.hidden = true), ms);
  }
  function hideNotice(id, tag) {
    const el = $(id);
    if (tag === undefined || el.dataset.tag === tag) el.hidden = true;
  }

  // ----- actions -----

  const BUSY_LABELS = { stop: 'Stopping…', join: 'Opening…', 'join-record': 'Opening…', record: 'Opening…', paste: 'Pasting…' };

  // Runs one action of one button at a time; the redraw keeps a running button disabled.
  async function run(key, work, noticeId = 'hero-notice') {
    if (state.busy.has(key)) return;
    state.busy.add(key);
    render();
    try {
      await work();
    } catch (e) {
      showNotice(noticeId, errorText(e), 'error');
    } finally {
      state.busy.delete(key);
      render();
    }
  }
  const menubarAction = (action, event = null) => invoke('cmd_menubar_action', { action, event });

  function heroButtons(specs) {
    const box = $('hero-actions');
    box.replaceChildren();
    for (const s of specs) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = `mb-btn${s.primary ? ' mb-btn-primary' : ''}`;
      b.dataset.key = s.key;
      const busy = state.busy.has(s.key);
      b.textContent = busy && BUSY_LABELS[s.key] ? BUSY_LABELS[s.key] : s.label;
      if (s.labelSkip) b.setAttribute('data-i18n-skip', '');
      b.disabled = !!s.disabled || busy;
      if (busy) b.setAttribute('aria-busy', 'true');
      if (s.title) b.title = s.title;
      if (s.run) b.addEventListener('click', () => run(s.key, s.run));
      box.append(b);
    }
  }

  const openPellum = { key: 'open', label: 'Open Pellum', run: () => menubarAction('open') };
  const stopRecording = async () => {
    await invoke('cmd_stop_recording');
    state.stopSent = true;
    await readStatus();
  };
  const keepRecording = async () => {
    await menubarAction('keep-recording');
    await readStatus();
  };

  // ----- hero card -----

  function setHero({ tone, badge, title, meta, elapsed = null, mascot = true, buttons }) {
    const hero = $('hero');
    hero.dataset.state = tone;
    $('hero-badge-text').textContent = badge;
    $('hero-title').textContent = title;
    $('hero-meta').textContent = meta;
    const el = $('hero-elapsed');
    el.hidden = elapsed === null;
    el.textContent = elapsed === null ? '' : elapsed;
    $('hero-mascot').hidden = !mascot;
    heroButtons(buttons);
  }

  function elapsedOf(s) {
    if (typeof s.recordingStartedAt === 'number') return elapsedText(Date.now() / 1000 - s.recordingStartedAt);
    return typeof s.elapsed === 'string' && s.elapsed ? s.elapsed : '0:00';
  }

  function renderLater(items) {
    const box = $('later-list');
    box.replaceChildren();
    $('later').hidden = items.length === 0;
    const now = new Date();
    let group = '';
    for (const item of items) {
      const label = dayLabel(item.start, now);
      const day = label === 'Today' || label === 'Tomorrow' ? tr(label) : D.date(item.start, { month: 'short', day: 'numeric' });
      if (day !== group) {
        group = day;
        const h = document.createElement('h3');
        h.className = 'mb-later-day';
        h.textContent = day;
        box.append(h);
      }
      // The time and the title each a paragraph: a plain span in this row of boxes is
      // held by no accessible node of its own.
      const row = document.createElement('div');
      row.className = 'mb-later-row';
      const time = document.createElement('p');
      time.className = 'mb-later-time';
      time.textContent = clockText(item.start);
      const title = document.createElement('p');
      title.className = 'mb-later-title';
      title.setAttribute('data-i18n-skip', '');
      title.textContent = item.e.title || tr('Meeting');
      row.append(time, title);
      box.append(row);
    }
  }

  function render() {
    const s = state.status || {};
    const now = Date.now();
    const meetings = upcoming(now);
    const phase = state.phase;
    // Nothing records beside a sensitive meeting: every start is off while one runs.
    const sensitive = PellumMeetingActions.recordingHeld(s);
    // Record sends the hero's meeting as its event, and none while something records.
    const recordButton = (extra = {}, heroMeeting = null) => ({
      key: 'record',
      label: 'Record',
      run: () => menubarAction('record', phase === 'idle' && heroMeeting ? recordEvent(heroMeeting, Date.now()) : null),
      ...extra,
      disabled: Boolean(extra.disabled) || sensitive,
      title: sensitive ? PellumMeetingActions.HELD_REASON : extra.title,
    });
    $('panel').dataset.phase = phase;
    // Later holds only meetings still to come, never the hero's: a meeting under way is
    // the hero's (or the one recorded), never later.
    const laterThanNow = (hero = null) => meetings.filter((m) => m !== hero && !m.ongoing).slice(0, 2);

    if (phase === 'stopping') {
      setHero({
        tone: 'recording', badge: tr('Stopping…'), title: tr('Saving your meeting'), meta: tr('Saving your audio…'),
        elapsed: elapsedOf(s), mascot: false,
        buttons: [{ key: 'stop', label: 'Stopping…', disabled: true }, openPellum],
      });
      renderLater(laterThanNow());
    } else if (phase === 'recording' && s.callEndCountdown) {
      const left = Math.max(0, Math.round(Number(s.callEndCountdown.secondsLeft) || 0));
      setHero({
        tone: 'recording', badge: tr('Recording'), title: tr('The call ended'), meta: tr(`Stopping in ${left} s`),
        elapsed: elapsedOf(s), mascot: false,
        buttons: [
          { key: 'keep', label: 'Keep recording', run: keepRecording },
          { key: 'stop', label: 'Stop now', disabled: state.stopSent, run: stopRecording },
        ],
      });
      renderLater(laterThanNow());
    } else if (phase === 'recording' || phase === 'starting') {
      const recording = phase === 'recording';
      setHero({
        tone: 'recording', badge: tr(recording ? 'Recording' : 'Starting…'), title: tr('Recording your meeting'),
        meta: tr(recording ? 'Stop when you’re done to save your notes.' : 'Getting your microphone ready…'),
        elapsed: recording ? elapsedOf(s) : null, mascot: false,
        buttons: recording
          ? [{ key: 'stop', label: 'Stop', disabled: state.stopSent, run: stopRecording }, openPellum]
          : [openPellum],
      });
      renderLater(laterThanNow());
    } else if (s.callEndStopped) {
      setHero({
        tone: 'attention', badge: tr('Stopped'), title: tr('The call ended'),
        meta: tr('Your notes are on the way. Undo to go on recording the same call.'),
        buttons: [{ key: 'keep', label: 'Undo', run: keepRecording }, openPellum],
      });
      renderLater([]);
    } else if (phase === 'processing') {
      setHero({
        tone: 'processing', badge: tr(s.processingStageLabel || 'Processing'), title: tr('Preparing your notes…'),
        meta: s.processingTitle || tr('You can close this. Pellum keeps working.'),
        buttons: [recordButton({ disabled: true }), openPellum],
      });
      renderLater([]);
    } else if (state.result && now < state.result.until) {
      const o = state.result.output;
      const kind = o ? o.kind : 'saved';
      let badge = 'Needs attention';
      let tone = 'attention';
      let meta = (o && o.detail) || 'Open Pellum to see what happened.';
      if (kind === 'note-kept') [badge, tone, meta] = ['Note saved ✓', 'saved', (o && o.detail) || ''];
      else if (kind === 'transcript-saved') [badge, tone, meta] = ['Transcript saved ✓', 'saved', (o && o.detail) || ''];
      else if (!o || kind === 'saved')
        [badge, tone, meta] = ['Notes ready ✓', 'saved', isMac ? 'Saved on this Mac.' : 'Saved on this computer.'];
      setHero({
        tone, badge: tr(badge), title: (o && o.title) || (state.lastMeeting && state.lastMeeting.title) || tr('Your meeting'), meta: tr(meta),
        buttons: [{ ...openPellum, primary: true }, recordButton()],
      });
      renderLater([]);
    } else if (meetings.length) {
      const m = meetings[0];
      const e = m.e;
      let when;
      if (m.ongoing) {
        when = m.end ? `Now · ${countdownText((m.end.getTime() - now) / 1000, true)}` : 'Now';
      } else {
        const t = startsInText(m.start, new Date(now));
        when = t === 'now' ? 'Starting now' : t.charAt(0).toUpperCase() + t.slice(1);
      }
      const badge = [tr(when), e.calendar_name].filter(Boolean).join(' · ');
      const range = m.end ? `${clockText(m.start)} – ${clockText(m.end)}` : clockText(m.start);
      const meta = [range, e.url ? providerName(e.url) : ''].filter(Boolean).join(' · ');
      const link = typeof e.url === 'string' && /^https:\/\//i.test(e.url) ? e.url : '';
      const buttons = link
        ? [
            {
              key: 'join-record', label: joinRecordLabel(link), primary: true, disabled: sensitive,
              title: sensitive ? PellumMeetingActions.HELD_REASON : undefined,
              run: async () => {
                await invoke('cmd_open_meeting_url', { url: link });
                await menubarAction('record', recordEvent(m, Date.now()));
              },
            },
            {
              key: 'join', label: 'Join without recording',
              run: async () => {
                await invoke('cmd_open_meeting_url', { url: link });
                await menubarAction('close');
              },
            },
          ]
        : [recordButton({ primary: true }, m)];
      setHero({ tone: 'now', badge, title: e.title || tr('Meeting'), meta, buttons });
      renderLater(laterThanNow(m));
    } else {
      renderLater([]);
      const judged = judgeCalendar();
      const settings = {
        key: 'settings',
        run: () => menubarAction(judged.none && !judged.failed ? 'settings-calendars' : 'settings'),
      };
      if (!state.calendarLoaded) {
        setHero({ tone: 'empty', badge: '', title: 'Pellum', meta: tr('Checking your calendar…'), buttons: [recordButton()] });
      } else if (judged.failed) {
        setHero({
          tone: 'attention', badge: tr('Calendar'),
          title: tr(judged.access ? 'Allow calendar access' : 'Couldn’t read your calendar'),
          meta: tr(
            judged.access
              ? 'Turn it on in System Settings. You can still record.'
              : 'Check the connection in Settings. You can still record.',
          ),
          buttons: [{ ...settings, label: 'Open Settings' }, recordButton()],
        });
      } else if (judged.none) {
        setHero({
          tone: 'empty', badge: tr('No calendar'), title: tr('Connect a calendar'),
          meta: tr('See your next meeting here. You can record anytime.'),
          buttons: [{ ...settings, label: 'Connect calendar', primary: true }, recordButton()],
        });
      } else {
        setHero({
          tone: 'empty', badge: tr('Free'), title: tr('No more meetings today'), meta: tr('You can record anytime.'),
          buttons: [recordButton()],
        });
      }
    }
    renderUpdate();
  }

  // ----- update strip -----

  const storedNumber = (key) => {
    try {
      const v = Number(window.localStorage.getItem(key));
      return Number.isFinite(v) ? v : 0;
    } catch (e) {
      return 0;
    }
  };
  const storeNumber = (key, value) => {
    try {
      window.localStorage.setItem(key, String(value));
    } catch (e) {
      // Storage refused: the next check simply runs again.
    }
  };
  const agoText = (ms) => {
    const min = Math.floor(Math.max(0, Date.now() - ms) / 60000);
    if (min < 1) return 'just now';
    if (min < 60) return `${min} min ago`;
    return `${Math.floor(min / 60)} h ago`;
  };

  function renderUpdate() {
    const strip = $('update');
    const u = state.update;
    strip.hidden = !state.version;
    if (!state.version) return;
    const button = $('update-button');
    button.hidden = true;
    button.disabled = false;
    button.removeAttribute('title');
    let text;
    if (u.uncheckable) text = NOT_CHECKED_HERE;
    else if (u.installing) text = `Installing Pellum ${u.offer || ''}…`;
    else if (u.checking) text = 'Checking…';
    else if (u.offer) {
      text = `Update available · ${u.offer}`;
      button.hidden = false;
      button.textContent = 'Install';
      if (state.phase !== 'idle') {
        button.disabled = true;
        button.title = 'Finish what Pellum is doing first.';
      }
    } else if (u.error) {
      text = u.error;
      button.hidden = !u.retry;
      button.textContent = 'Check';
    } else if (u.checkedAt) {
      // The frame is the catalog's pattern; the time since is a text of its own.
      text = `Pellum ${state.version} · Up to date · checked ${tr(agoText(u.checkedAt))}`;
      button.hidden = false;
      button.textContent = 'Check';
    } else {
      text = `Pellum ${state.version}`;
      button.hidden = false;
      button.textContent = 'Check';
    }
    $('update-text').textContent = text;
  }

  async function checkForUpdates(silent) {
    const u = state.update;
    if (u.checking || u.installing || u.uncheckable) return;
    if (silent) storeNumber('pellum.update.attempt', Date.now());
    u.checking = true;
    if (!silent) u.error = '';
    renderUpdate();
    try {
      const answer = (await invoke('cmd_check_for_updates')) || {};
      u.offer = answer.available && answer.available.version ? String(answer.available.version) : null;
      u.checkedAt = Date.now();
      u.error = '';
      if (silent) storeNumber('pellum.update.checked', Date.now());
    } catch (e) {
      // What checking again cannot mend is said after a silent check too, with no Check
      // to press.
      const final = PellumErrors.isFinal(e);
      if (!silent || final) {
        u.error = errorText(e);
        u.retry = !final;
      }
    } finally {
      u.checking = false;
      renderUpdate();
    }
  }

  function maybeSilentCheck() {
    if (!state.version || state.update.checking || state.update.installing || state.update.uncheckable) return;
    if (navigator.onLine === false) return;
    const now = Date.now();
    if (now - storedNumber('pellum.update.checked') < SILENT_CHECK_EVERY_MS) return;
    if (now - storedNumber('pellum.update.attempt') < SILENT_CHECK_GAP_MS) return;
    checkForUpdates(true);
  }

  async function updateButton() {
    const u = state.update;
    if (u.offer && !u.checking) {
      u.installing = true;
      renderUpdate();
      try {
        await invoke('cmd_install_update');
      } catch (e) {
        // A refusal is said in its own words; Check is offered only where a second try
        // can go otherwise.
        u.installing = false;
        u.error = errorText(e);
        u.retry = !PellumErrors.isFinal(e);
        u.offer = null;
        renderUpdate();
      }
      return;
    }
    checkForUpdates(false);
  }

  // ----- rows and keys -----

  function wireRows() {
    const rows = [
      ['row-paste', 'paste', 'paste-last-dictation'],
      ['row-new-note', 'new-note', 'new-note'],
      ['row-open', 'open-row', 'open'],
      ['row-settings', 'settings-row', 'settings'],
      ['row-quit', 'quit', 'quit'],
    ];
    for (const [id, key, action] of rows) {
      const b = $(id);
      const label = b.querySelector('.mb-row-label');
      const base = label.textContent;
      b.addEventListener('click', async () => {
        if (state.busy.has(key)) return;
        state.busy.add(key);
        b.disabled = true;
        if (key === 'paste') label.textContent = 'Pasting…';
        try {
          await menubarAction(action);
        } catch (e) {
          showNotice('hero-notice', errorText(e), 'error');
        } finally {
          state.busy.delete(key);
          b.disabled = false;
          label.textContent = base;
        }
      });
    }
    const modifier = isMac ? '⌘' : 'Ctrl+';
    for (const k of document.querySelectorAll('kbd[data-key]')) k.textContent = modifier + k.dataset.key;
    $('copy-summary').addEventListener('click', (e) => copy(e.currentTarget, notesText));
    $('copy-actions').addEventListener('click', (e) => copy(e.currentTarget, actionItemsText));
    $('update-button').addEventListener('click', updateButton);
  }

  const KEY_ROWS = { ',': 'row-settings', o: 'row-open', n: 'row-new-note', q: 'row-quit' };
  function onKey(e) {
    if (e.key === 'Escape') {
      e.preventDefault();
      menubarAction('close').catch(() => {});
      return;
    }
    if (!(e.metaKey || e.ctrlKey) || e.altKey || e.shiftKey) return;
    const id = KEY_ROWS[e.key.toLowerCase()];
    if (!id) return;
    e.preventDefault();
    $(id).click();
  }

  // ----- boot -----

  // Whether this build can check at all is known before the strip shows: a build
  // without an update address never offers Check.
  async function readCapabilities() {
    try {
      const c = await invoke('cmd_desktop_capabilities');
      state.update.uncheckable = !!c && c.supportsUpdateCheck === false;
    } catch (e) {
      state.update.uncheckable = false;
    }
  }

  async function readVersion() {
    const capabilities = readCapabilities();
    try {
      const app = shell && shell.app;
      const v = app && typeof app.version === 'function' ? await app.version() : null;
      state.version = typeof v === 'string' && v ? v : null;
    } catch (e) {
      state.version = null;
    }
    await capabilities;
    renderUpdate();
    maybeSilentCheck();
  }

  function boot() {
    wireRows();
    document.addEventListener('keydown', onKey);
    window.addEventListener('pellum:clock', render);
    window.addEventListener('pellum:locale', () => (render(), renderLast()));
    window.addEventListener('focus', maybeSilentCheck);
    document.addEventListener('visibilitychange', () => document.visibilityState === 'visible' && maybeSilentCheck());
    if (shell) {
      shell.listen('calendar-updated', () => readCalendar());
      shell.listen('artifacts:changed', () => loadLastMeeting());
    }
    render();
    readStatus();
    readCalendar();
    loadLastMeeting();
    readVersion();
    setInterval(readStatus, STATUS_MS);
    setInterval(renderUpdate, UPDATE_REDRAW_MS);
  }

  boot();
  return { notesText, actionItemsText, providerName, judgeCalendar, recordEvent };
})();
