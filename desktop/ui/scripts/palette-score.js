// The command palette's scorer: a deterministic fuzzy match of a command against the
// typed query. A lower score tuple ranks first; ties keep the order the application
// listed the commands in. No document access, so it also runs on its own.
export const PellumPaletteScore = (function (root) {
  // [class, position] of a query against one title, or null.
  function titleScore(title, q) {
    if (title === q) return [0, 0];
    if (title.startsWith(q)) return [1, 0];
    let offset = 0;
    for (const word of title.split(/\s+/)) {
      if (word && word.startsWith(q)) return [2, offset];
      offset += word.length + 1;
    }
    const at = title.indexOf(q);
    if (at >= 0) return [3, at];
    let first = -1;
    let from = 0;
    for (const ch of q) {
      const found = title.indexOf(ch, from);
      if (found < 0) return null;
      if (first < 0) first = found;
      from = found + ch.length;
    }
    return [4, first];
  }

  // [class, position, registry index], or null when the command does not match. The
  // title is matched as the palette shows it (`shown`, the interface language's) and as
  // the application wrote it, the better of the two counting.
  function score(command, query, index, shown) {
    const q = String(query || '').trim().toLowerCase();
    if (!q) return [99, 0, index];
    const title = String((command && command.title) || '').toLowerCase();
    const titles = [title];
    const shownTitle = shown ? String(shown(command) || '').toLowerCase() : '';
    if (shownTitle && shownTitle !== title) titles.unshift(shownTitle);
    let best = null;
    for (const t of titles) {
      const s = titleScore(t, q);
      if (s && (!best || s[0] < best[0] || (s[0] === best[0] && s[1] < best[1]))) best = s;
    }
    if (best) return [best[0], best[1], index];
    const keywords = Array.isArray(command && command.keywords) ? command.keywords : [];
    for (let k = 0; k < keywords.length; k++) {
      if (String(keywords[k]).toLowerCase().includes(q)) return [5, k, index];
    }
    return null;
  }

  function compare(a, b) {
    for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] - b[i];
    return 0;
  }

  // The matching commands, best first; `shown` gives a command's title as shown.
  function rank(commands, query, shown) {
    const scored = [];
    (commands || []).forEach((command, index) => {
      const s = score(command, query, index, shown);
      if (s) scored.push({ command, score: s });
    });
    scored.sort((a, b) => compare(a.score, b.score));
    return scored.map((x) => x.command);
  }

  // Fixed samples the page checks at load; a failure is only logged.
  function selfCheck() {
    const sample = [
      { id: 'start-recording', title: 'Start recording', keywords: [] },
      { id: 'stop-recording', title: 'Stop recording', keywords: [] },
      { id: 'open-settings', title: 'Open settings', keywords: ['preferences', 'record defaults'] },
      { id: 'search-transcripts', title: 'Search transcripts...', keywords: [] },
    ];
    const rec = rank(sample, 'rec').map((c) => c.id);
    const srh = rank(sample, 'srh').map((c) => c.id);
    return (
      rec.join() === 'stop-recording,start-recording,open-settings' && srh[0] === 'search-transcripts'
    );
  }

  return Object.freeze({ score, compare, rank, selfCheck });
})(typeof window !== 'undefined' ? window : globalThis);
