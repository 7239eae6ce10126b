// The line that copied notes end with (`PellumTranscriptLink`): a link to the meeting's
// transcript on the web, only when the meeting is synced and has a transcript. The
// cloud state of each path is remembered from the last `cmd_cloud_meeting_states`
// answer the page saw; the transcript itself is never part of a copy.
export const PellumTranscriptLink = (function (root) {
  const states = new Map();

  // Remembers the states of an answer (path → {state, web_url}).
  function remember(answer) {
    if (!answer || typeof answer !== 'object') return;
    for (const [path, record] of Object.entries(answer)) {
      if (record && typeof record === 'object') states.set(path, { state: String(record.state || ''), web_url: String(record.web_url || '') });
    }
  }

  const stateOf = (path) => states.get(path) || null;
  const forget = (path) => states.delete(path);

  // The web link of the transcript, or '' when there is none to give.
  function decide(hasTranscript, cloud) {
    if (!hasTranscript || !cloud || cloud.state !== 'synced') return '';
    const base = String(cloud.web_url || '').replace(/\/+$/, '');
    if (!/^https:\/\//i.test(base)) return '';
    return `${base}/transcript`;
  }

  // The copy line: plain text names the link, Markdown links it; '' without a link.
  function line(link, { plain = false } = {}) {
    if (!link) return '';
    return plain ? `Full transcript: ${link}` : `[Full transcript →](${link})`;
  }

  // Asks the states of some paths and remembers them; a failure leaves what was known.
  async function load(invoke, paths) {
    const list = (paths || []).filter(Boolean);
    if (!list.length) return;
    try {
      remember(await invoke('cmd_cloud_meeting_states', { paths: list }));
    } catch (_) {
      // Unknown stays unknown: copies simply carry no link.
    }
  }

  return Object.freeze({ remember, stateOf, forget, decide, line, load });
})(typeof window !== 'undefined' ? window : globalThis);
