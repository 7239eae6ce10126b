// The cloud sync state in words: a tone, a short line for chips and a longer one for
// the popover, from the cloud status record; unknown states give empty words.
import { PellumErrors } from './user-errors.js';
import { PellumDuration } from './duration.js';

export const PellumCloudWords = (function () {
  function counted(n, one, many) {
    return n + ' ' + (n === 1 ? one : many);
  }

  function number(value) {
    var n = Number(value);
    return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
  }

  function ago(timestamp, now) {
    if (timestamp === null || timestamp === undefined || timestamp === '') return '';
    var at = timestamp instanceof Date ? timestamp.getTime() : Date.parse(String(timestamp));
    if (!Number.isFinite(at)) return '';
    var reference = now === undefined ? Date.now() : now instanceof Date ? now.getTime() : Number(now);
    if (!Number.isFinite(reference)) return '';
    var d = Math.max(0, Math.round((reference - at) / 60000));
    if (d < 1) return 'just now';
    if (d < 60) return d + ' min ago';
    var hr = Math.round(d / 60);
    if (hr < 24) return hr + ' h ago';
    return PellumDuration.date(at, { day: 'numeric', month: 'short' });
  }

  function words(tone, line, long) {
    return { tone: tone, line: line, long: long === undefined ? line : long };
  }

  function describe(status, now) {
    var indicator = status && typeof status === 'object' ? status.indicator : null;
    var kind = indicator && typeof indicator === 'object' ? indicator.kind : 'unavailable';
    switch (kind) {
      case 'signed_out':
        return words('off', '', 'Not signed in');
      case 'signing_in':
        return words('busy', 'Signing in…');
      case 'sync_off':
        return words('off', 'Signed in · Sync off');
      case 'syncing': {
        var syncing = number(indicator.notes);
        return words('busy', syncing > 0 ? 'Syncing ' + counted(syncing, 'note', 'notes') + '…' : 'Syncing…');
      }
      case 'pending': {
        var waiting = number(indicator.notes !== undefined ? indicator.notes : indicator.pending);
        return words('warn', counted(waiting, 'note', 'notes') + ' waiting to sync');
      }
      case 'up_to_date': {
        var scope = status.standalone_notes === false ? 'Meeting notes up to date' : 'Up to date';
        var when = ago(indicator.at, now);
        return words('ok', when ? scope + ' · ' + when : scope);
      }
      case 'offline': {
        var changes = number(indicator.pending);
        var long = 'Offline · will sync when you’re back';
        if (changes > 0) long += ' (' + counted(changes, 'change', 'changes') + ' waiting)';
        return words('warn', 'Offline · will sync later', long);
      }
      case 'error': {
        var errors = PellumErrors;
        var detail =
          errors && status.sync_error ? errors.text(status.sync_error) : 'Pellum couldn’t sync your notes this time.';
        return words('error', 'Sync didn’t finish', detail);
      }
      default:
        return words('off', '', '');
    }
  }

  function methodText(method) {
    if (method === 'google') return 'Google account';
    if (method === 'email') return 'Email sign-in';
    return '';
  }

  return Object.freeze({ describe: describe, ago: ago, methodText: methodText });
})();
