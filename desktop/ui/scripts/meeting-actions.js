// The meeting actions (`PellumMeetingActions`): which conferencing application a link
// belongs to and which actions a meeting offers, shared by the meeting prompt, the
// Today view and the popover so that one action never has two names. It also holds the
// one rule of when a meeting recording cannot start (`recordingHeld`), which every page
// and window that offers one follows, as the tray does.
export const PellumMeetingActions = (function (root) {
  const APPS = Object.freeze({
    teams: Object.freeze({ name: 'Microsoft Teams', icon: 'assets/meeting-apps/teams.svg' }),
    meet: Object.freeze({ name: 'Google Meet', icon: 'assets/meeting-apps/meet.svg' }),
    zoom: Object.freeze({ name: 'Zoom', icon: 'assets/meeting-apps/zoom.svg' }),
  });

  const LABELS = Object.freeze({
    record: 'Record',
    joinOnly: 'Join without recording',
    linkOnly: 'Only open the link',
    notes: 'Open notes',
    notesOnly: 'Open notes only',
    stop: 'Stop',
  });

  // The desktop's own recognizer of meeting links follows the same host rules.
  const TEAMS_HOSTS = ['teams.microsoft.com', 'teams.live.com'];
  const MEET_HOST = 'meet.google.com';
  const ZOOM_DOMAINS = ['zoom.us', 'zoomgov.com'];

  const within = (host, domain) => host === domain || host.endsWith('.' + domain);

  function providerForUrl(url) {
    if (typeof url !== 'string' || !url) return null;
    let parsed;
    try {
      parsed = new URL(url);
    } catch (e) {
      return null;
    }
    if (parsed.protocol !== 'https:') return null;
    const host = parsed.hostname.toLowerCase();
    if (TEAMS_HOSTS.some((d) => within(host, d))) return 'teams';
    if (host === MEET_HOST) return 'meet';
    if (ZOOM_DOMAINS.some((d) => within(host, d))) return 'zoom';
    return null;
  }

  const appFor = (provider) => (Object.prototype.hasOwnProperty.call(APPS, provider) ? APPS[provider] : null);

  const joinRecordLabel = (app) => (app && app.name ? 'Join ' + app.name + ' & record' : 'Join & record');

  // Nothing records beside a sensitive meeting: while one runs (the capture status's
  // `sensitive`, as the tray reads the same session), every control that starts a
  // meeting recording is off, and it is on again once the meeting ended.
  function recordingHeld(status) {
    return Boolean(status && status.sensitive && typeof status.sensitive === 'object' && status.sensitive.active);
  }

  // Why a held control is off, for its tooltip.
  const HELD_REASON = 'Stop the sensitive meeting to record.';

  function model({ url, recording = 'none', ended = false, linkOpened = false, held = false } = {}) {
    const link = typeof url === 'string' && url.length > 0;
    const app = link ? appFor(providerForUrl(url)) : null;
    const notes = { action: 'notes', label: LABELS.notes };
    if (ended) return { primary: null, secondary: null, stop: false, notes, app };
    if (recording === 'this') return { primary: null, secondary: null, stop: true, notes, app };
    if (recording === 'other') {
      return { primary: null, secondary: link ? { action: 'join', label: LABELS.joinOnly } : null, stop: false, notes, app };
    }
    const disabled = Boolean(held);
    if (link && !linkOpened) {
      return {
        primary: { action: 'join-record', label: joinRecordLabel(app), disabled },
        secondary: { action: 'join', label: LABELS.joinOnly },
        stop: false,
        notes,
        app,
      };
    }
    return { primary: { action: 'record', label: LABELS.record, disabled }, secondary: null, stop: false, notes, app: null };
  }

  return Object.freeze({ APPS, LABELS, HELD_REASON, providerForUrl, appFor, joinRecordLabel, recordingHeld, model });
})(typeof window !== 'undefined' ? window : globalThis);
