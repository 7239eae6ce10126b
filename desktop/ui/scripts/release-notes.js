// The release notes as both windows' What's New draws them: of each release its
// highlights (a title and a line each) and its smaller things folded below them; notes
// written before highlights existed come as a body, drawn as the caller draws it (the
// main window its "- " lines as the highlights' list, the console its Markdown). Every
// value is set as text.

export const PellumReleaseNotes = (() => {
  const words = (value) => (typeof value === 'string' ? value.trim() : '');
  const list = (value) => (Array.isArray(value) ? value : []);

  // The "- " lines of a body.
  const bodyLines = (body) =>
    words(body)
      .split('\n')
      .map((line) => line.trim())
      .filter((line) => line.startsWith('- '))
      .map((line) => line.slice(2).trim())
      .filter(Boolean);

  const highlightsOf = (release) => list(release.highlights).filter((h) => h && (words(h.title) || words(h.detail)));

  // The releases of a What's New answer that have anything to show.
  function releasesOf(notes) {
    return list(notes && notes.releases).filter(
      (r) => r && (highlightsOf(r).length || list(r.smaller).some((s) => words(s)) || words(r.body)),
    );
  }

  function item(...children) {
    const li = document.createElement('li');
    li.append(...children);
    return li;
  }

  // A list of the release's own words, as the highlights are listed.
  function notesList(items) {
    const ul = document.createElement('ul');
    ul.className = 'whats-new-highlights';
    ul.setAttribute('data-i18n-skip', '');
    ul.append(...items);
    return ul;
  }

  // The body's "- " lines as the list where highlights would stand.
  function bodyList(release) {
    const lines = bodyLines(release.body);
    return lines.length ? notesList(lines.map((line) => item(line))) : null;
  }

  // One release: its version as a heading when `titled` (several are shown), its highlights
  // or else its body (`drawBody(release)` answers the node, or null), then its smaller
  // things under a fold.
  function releaseBlock(release, { titled = false, drawBody = bodyList } = {}) {
    const block = document.createElement('section');
    block.className = 'whats-new-release';
    if (titled) {
      const h = document.createElement('h3');
      h.textContent = `Pellum ${words(release.version)}`;
      block.append(h);
    }
    const highlights = highlightsOf(release);
    const above = highlights.length
      ? notesList(
          highlights.map((h) => {
            const title = document.createElement('strong');
            title.textContent = words(h.title);
            const detail = document.createElement('p');
            detail.textContent = words(h.detail);
            return item(title, detail);
          }),
        )
      : words(release.body)
        ? drawBody(release)
        : null;
    if (above) block.append(above);
    const smaller = list(release.smaller).map(words).filter(Boolean);
    if (smaller.length) {
      const fold = document.createElement('details');
      fold.className = 'whats-new-smaller';
      const summary = document.createElement('summary');
      // The lines of an older body stand where highlights would.
      summary.textContent = above ? 'And a few smaller things' : 'Smaller things';
      const ul = document.createElement('ul');
      ul.setAttribute('data-i18n-skip', '');
      for (const s of smaller) ul.append(item(s));
      fold.append(summary, ul);
      block.append(fold);
    }
    return block;
  }

  return Object.freeze({ releasesOf, releaseBlock });
})();
