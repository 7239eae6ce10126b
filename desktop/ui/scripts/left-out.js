// A file of the meetings folder the Library leaves out, named as both windows name it:
// the program's sentence for it ("{path}: {what is wrong}, so it is left out; {the way
// out} with `{command}`"), its path and its command kept as written (never through the
// catalogs, whose look-up would also fold their spaces), the words between in the
// interface's language.

// The nodes of `file`'s sentence ({path, warning, reason}: `reason` is the sentence after
// its path), to put in a list item. Without a reason the sentence is shown whole, as
// the program wrote it.
export function leftOutNodes(file) {
  const skipped = (text) => {
    const span = document.createElement('span');
    span.textContent = text;
    span.setAttribute('data-i18n-skip', '');
    return span;
  };
  const warning = String(file.warning);
  const reason = typeof file.reason === 'string' ? file.reason : '';
  if (!reason || !warning.endsWith(reason) || warning.length < reason.length + 2) return [skipped(warning)];
  // The way out ends the sentence with its command: "… with `pellum delete … --force`".
  const at = reason.endsWith('`') ? reason.lastIndexOf(' with `') : -1;
  const words = document.createElement('span');
  words.textContent = at < 0 ? reason : reason.slice(0, at + ' with '.length);
  // The path as the sentence shows it, its controls escaped.
  const nodes = [skipped(warning.slice(0, warning.length - reason.length - 2)), document.createTextNode(': '), words];
  if (at >= 0) nodes.push(skipped(reason.slice(at + ' with '.length)));
  return nodes;
}
